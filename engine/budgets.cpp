// Budget periods and the evaluation of budgets and loans over the transactions of the period query.
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account.h"
#include "budget.h"
#include "database.h"
#include "loan.h"
#include "transaction.h"

namespace quenz {

namespace {

QDate ClampToPeriodDays(QDate d) {
  return QDate::FromVal(std::clamp(d.Val, TBudget::kFirstPeriodDay, TBudget::kLastPeriodDay));
}

// The latest day on or before d that falls on the first day of the week.
QDate WeekStart(QDate d, int firstDay) { return d - ((d.DayOfWeek() - firstDay + 7) % 7); }

// The day before the first of the month `months` after the given one. Taken from the next month's first
// day rather than from the table of month lengths, whose leap rule has no century exception: February 2100
// would end on 1 March and share that day with the March period. A first day beyond the range of counts is
// held at its last count, and the period ends there.
QDate MonthsEnd(int year, int month, int months) {
  const QDate next(year, month + months, 1);
  return next.Val == INT32_MAX ? next : next - 1;
}

bool Covered(TQuenzDB& db, const std::vector<uint64_t>& list, uint64_t id) {
  for (uint64_t f : list)
    if (db.IsChildCategory(f, id)) return true;
  return false;
}

bool AnyCovered(TQuenzDB& db, const std::vector<uint64_t>& list, const std::vector<uint64_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](uint64_t id) { return Covered(db, list, id); });
}

// An empty list passes everything.
bool Passes(TQuenzDB& db, const std::vector<uint64_t>& list, uint64_t id) {
  return list.empty() || Covered(db, list, id);
}

bool PassesCategoryLists(TQuenzDB& db, const TCategories& c, const std::vector<uint64_t>& categories,
                         const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                         const std::vector<uint64_t>& projects) {
  return Passes(db, categories, c.CategoryID) && Passes(db, families, c.FamilyID) &&
         Passes(db, payees, c.PayeeID) && Passes(db, projects, c.ProjectID);
}

// A ratio of figures from the store, which may hold any bit pattern: 0 rather than a division by zero or a
// value that is no number.
double Ratio(double part, double whole) {
  if (whole == 0) return 0;
  const double r = part / whole;
  return std::isfinite(r) ? r : 0;
}

// A budget's filter items, by kind.
struct FilterSets {
  std::set<uint64_t> includeAccounts;
  std::set<uint64_t> excludeAccounts;
  std::vector<uint64_t> include[6];
  std::vector<uint64_t> exclude[6];

  explicit FilterSets(const TBudget& b) {
    for (const TBudgetFilter& f : b.Filters) {
      const uint8_t kind = f.Data.Kind;
      if (kind == TBudgetFilter::kAccount) {
        (f.Data.Exclude ? excludeAccounts : includeAccounts).insert(f.Data.ItemID);
      } else if (kind < 6) {
        (f.Data.Exclude ? exclude : include)[kind].push_back(f.Data.ItemID);
      }
    }
  }
};

// The transaction's field that a filter kind other than accounts and tags names.
uint64_t FieldOf(const TTransaction& t, uint8_t kind) {
  switch (kind) {
    case TBudgetFilter::kCategory:
      return t.Categories.CategoryID;
    case TBudgetFilter::kFamily:
      return t.Categories.FamilyID;
    case TBudgetFilter::kPayee:
      return t.Categories.PayeeID;
    case TBudgetFilter::kProject:
      return t.Categories.ProjectID;
    default:
      return 0;
  }
}

// Whether the budget counts the transaction.
bool Counts(TQuenzDB& db, const TBudget& b, const FilterSets& f, TTransaction& t, QDate today) {
  const TBudget::TData& d = b.Data;
  if (t.Data.Date < b.FirstDate || t.Data.Date > b.LastDate) return false;
  if (d.ClearedOnly && t.Data.Cleared == 0 && t.Data.Date <= today) return false;
  if (d.CheckedOnly && !t.Data.CustomCheckBox) return false;
  if (d.UncheckedOnly && t.Data.CustomCheckBox) return false;

  const uint64_t w = t.Data.WithdrawAccountID;
  const uint64_t a = t.Data.TargetAccountID;
  if (t.IsTransfer() && !d.IncludeTransfers) return false;
  if (t.Data.LoanID != 0 && !d.IncludeLoans) return false;
  if (!t.IsTransfer() && w != 0 && !d.IncludeExpenses) return false;
  if (!t.IsTransfer() && a != 0 && !d.IncludeIncomes) return false;

  if (!f.includeAccounts.empty() && f.includeAccounts.count(w) == 0 && f.includeAccounts.count(a) == 0)
    return false;
  if (f.excludeAccounts.count(w) != 0 || f.excludeAccounts.count(a) != 0) return false;

  static constexpr uint8_t kFieldKinds[] = {TBudgetFilter::kCategory, TBudgetFilter::kFamily,
                                            TBudgetFilter::kPayee, TBudgetFilter::kProject};
  for (uint8_t kind : kFieldKinds) {
    const uint64_t id = FieldOf(t, kind);
    if (!f.include[kind].empty() && !Covered(db, f.include[kind], id)) return false;
    if (Covered(db, f.exclude[kind], id)) return false;
  }
  const std::vector<uint64_t>& includeTags = f.include[TBudgetFilter::kTag];
  const std::vector<uint64_t>& excludeTags = f.exclude[TBudgetFilter::kTag];
  if (!includeTags.empty() || !excludeTags.empty()) {
    // An occurrence not posted yet shows the tags of its schedule.
    if (!t.Loaded) t.LoadTags(t.IsGhost ? t.ScheduleID : t.Header.ID, db);
    if (!includeTags.empty() && !AnyCovered(db, includeTags, t.Tags)) return false;
    if (AnyCovered(db, excludeTags, t.Tags)) return false;
  }
  return true;
}

// The first period of the list whose end is on or after the date; the periods follow each other.
TBudgetPeriod* PeriodOf(std::vector<TBudgetPeriod>& periods, QDate date) {
  auto it = std::lower_bound(periods.begin(), periods.end(), date,
                             [](const TBudgetPeriod& p, QDate d) { return p.EndDate < d; });
  return it == periods.end() ? nullptr : &*it;
}

// Planned figures with the carry, and each counted transaction's share of its period's plan. Returns the
// planned figure of the last period.
double Plan(std::vector<TBudgetPeriod>& periods, double carry, double s, bool rollover) {
  double last = carry;
  for (TBudgetPeriod& p : periods) {
    if (rollover) p.Planned = carry;
    p.Difference = p.Planned - p.Actual;
    double running = 0;
    for (TTransaction& t : p.Transactions) {
      running += t.Amount;
      t.Percent = Ratio(running, p.Planned);
      t.Remainder = running - p.Planned;
    }
    last = p.Planned;
    carry = p.Difference + s;
  }
  return last;
}

void Evaluate(TQuenzDB& db, TBudget& b, std::vector<TTransaction>& rows, QDate today) {
  const FilterSets filters(b);
  // Rates by account, from its currency into the budget's.
  std::unordered_map<uint64_t, double> rates;
  auto rate = [&](uint64_t accountID) {
    auto it = rates.find(accountID);
    if (it != rates.end()) return it->second;
    TAccount account;
    const uint64_t currency = db.GetAccount(accountID, account, false) ? account.Data.CurrencyID : 0;
    return rates.emplace(accountID, db.GetExRate(currency, b.Data.CurrencyID)).first->second;
  };
  auto inSet = [&](uint64_t id) { return filters.includeAccounts.empty() || filters.includeAccounts.count(id); };

  for (TTransaction& t : rows) {
    if (!Counts(db, b, filters, t, today)) continue;
    const uint64_t w = t.Data.WithdrawAccountID;
    const uint64_t a = t.Data.TargetAccountID;
    t.Amount = 0;
    if (w != 0 && inSet(w)) t.Amount -= t.Data.WithdrawAmount * rate(w);
    if (a != 0 && inSet(a)) t.Amount += t.Data.TargetAmount * rate(a);

    const QDate date = t.Data.Date;
    if (date <= b.PastPeriods.back().EndDate) {
      if (TBudgetPeriod* p = PeriodOf(b.PastPeriods, date)) {
        if (date <= today) p->Actual += t.Amount;
        p->Transactions.push_back(t);
      }
    }
    if (date >= b.FuturePeriods.front().BeginDate) {
      if (TBudgetPeriod* p = PeriodOf(b.FuturePeriods, date)) {
        p->Actual += t.Amount;
        p->Transactions.push_back(t);
      }
    }
  }

  const double s = b.SignedAmount();
  const double current = Plan(b.PastPeriods, s, s, b.Data.Rollover);
  Plan(b.FuturePeriods, current, s, b.Data.Rollover);
}

// The current period's Difference against the thresholds of the status filter.
bool StatusKept(const TBudget& b, bool exceeded) {
  const double d = b.PastPeriods.back().Difference;
  const bool expense = b.IsExpense();
  if (exceeded) return expense ? !(d < -0.0001) : !(d > 0.001);
  return expense ? !(d > -0.0001) : !(d < 0.0001);
}

void SetForecast(TBudget& b, QDate today) {
  const TBudgetPeriod& p = b.PastPeriods.back();
  const int64_t length = (p.EndDate - p.BeginDate) + 1;
  // A custom period that has ended is complete: its forecast is what it counted.
  const int64_t elapsed = std::min((today - p.BeginDate) + 1, length);
  if (length > 0 && elapsed > 0) {
    b.Forecast = static_cast<double>(length) * p.Actual / static_cast<double>(elapsed);
  } else {
    b.Forecast = b.IsExpense() ? 0 : p.Planned;
  }
}

}  // namespace

// ---- Budget periods -----------------------------------------------------------------------------------

double TBudget::SignedAmount() const {
  const double amount = std::isfinite(Data.Amount) ? Data.Amount : 0;
  return IsExpense() ? -amount : amount;
}

void TBudget::GetPeriod(QDate date, QDate& begin, QDate& end) const {
  const int firstDay = FirstDayOfWeek < 7 ? FirstDayOfWeek : 0;
  const detail::CivilDate c = detail::CivilFromDays(date.Val);
  switch (Data.PeriodType) {
    case kDay:
      begin = end = date;
      return;
    case kWeek:
      begin = WeekStart(date, firstDay);
      end = begin + 6;
      return;
    case kMonth:
      begin = QDate(c.Year, c.Month, 1);
      end = MonthsEnd(c.Year, c.Month, 1);
      return;
    case kQuarter: {
      const int first = c.Month / 3 * 3;
      begin = QDate(c.Year, first, 1);
      end = MonthsEnd(c.Year, first, 3);
      return;
    }
    case kYear:
      begin = QDate(c.Year, 0, 1);
      end = MonthsEnd(c.Year, 0, 12);
      return;
    case kTwoWeeksEven:
    case kTwoWeeksOdd:
    case kTwoWeeks: {
      // Numbering weeks within each year would make two weeks of one parity meet at many a year's end,
      // and weeks that do not start on Monday straddle two numbers; counting from a fixed week lets the
      // periods take turns everywhere.
      const QDate week = WeekStart(date, firstDay);
      const QDate monday = week + (7 - firstDay) % 7;
      // Weeks counted from 1969-12-29 (day -3), the Monday of the week of 1970-01-01.
      const int64_t index = (static_cast<int64_t>(monday.Val) + 3) / 7;
      const bool even = index % 2 == 0;
      const bool startsHere = Data.PeriodType == kTwoWeeksOdd ? !even : even;
      begin = startsHere ? week : week - 7;
      end = begin + 13;
      return;
    }
    default:
      begin = ClampToPeriodDays(std::min(Data.BeginDate, Data.EndDate));
      end = ClampToPeriodDays(std::max(Data.BeginDate, Data.EndDate));
      return;
  }
}

void TBudget::ClearPeriods() {
  FirstDayOfWeek = 0;
  PastPeriods.clear();
  FuturePeriods.clear();
  FirstDate = QDate();
  LastDate = QDate();
  Forecast = 0;
}

void TBudget::LoadPeriods(TCoreDB& db) {
  ClearPeriods();
  FirstDayOfWeek = db.Header.FirstDayOfWeek < 7 ? db.Header.FirstDayOfWeek : 0;
  const QDate today = QDate::Today();

  QDate begin = Data.BeginDate;
  if (!Data.FixedBegin) {
    auto* quenzDB = dynamic_cast<TQuenzDB*>(&db);
    begin = quenzDB != nullptr ? quenzDB->GetStartDate() : today;
  }
  const QDate end = ClampToPeriodDays(Data.FixedEnd ? Data.EndDate : today);
  begin = ClampToPeriodDays(begin);

  const bool custom = Data.PeriodType == kCustom || Data.PeriodType > kTwoWeeks;
  const double s = SignedAmount();
  auto make = [&](QDate d) {
    TBudgetPeriod p;
    GetPeriod(d, p.BeginDate, p.EndDate);
    p.InRange = custom || (begin <= p.EndDate && end >= p.BeginDate);
    p.Planned = s;
    return p;
  };

  if (custom) {
    // One period whatever today is: walking on from it would only meet it again.
    PastPeriods.push_back(make(today));
    FuturePeriods.push_back(PastPeriods.back());
  } else {
    QDate d = today;
    do {
      PastPeriods.push_back(make(d));
      d = PastPeriods.back().BeginDate - 1;
    } while (begin <= d);
    std::reverse(PastPeriods.begin(), PastPeriods.end());
    d = today;
    do {
      FuturePeriods.push_back(make(d));
      d = FuturePeriods.back().EndDate + 1;
    } while (end >= d);
  }

  FirstDate = Data.FixedBegin ? begin : PastPeriods.front().BeginDate;
  LastDate = Data.FixedEnd ? end : FuturePeriods.back().EndDate;
}

// ---- Budget evaluation ----------------------------------------------------------------------------------

bool TQuenzDB::QueryBudgets(std::vector<TBudget>& out, int32_t periodType, const std::vector<uint64_t>& categories,
                            const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                            const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                            bool statusFilter, bool exceeded, bool kindFilter, bool expenseKind,
                            uint64_t budgetID) {
  out.clear();
  const QDate today = QDate::Today();
  std::vector<TBudget> budgets;
  GetBudgets(budgets, false);

  std::vector<TBudget> kept;
  for (TBudget& b : budgets) {
    if (budgetID != 0 && b.Header.ID != budgetID) continue;
    if (kindFilter && b.IsExpense() != expenseKind) continue;
    if (periodType >= 0) {
      const uint32_t type = b.Data.PeriodType;
      const bool twoWeeks = type == TBudget::kTwoWeeksEven || type == TBudget::kTwoWeeksOdd ||
                            type == TBudget::kTwoWeeks;
      if (periodType == static_cast<int32_t>(TBudget::kTwoWeeks) ? !twoWeeks
                                                                 : type != static_cast<uint32_t>(periodType))
        continue;
    }
    b.LoadTexts(*this);
    if (b.PastPeriods.empty() || b.FuturePeriods.empty()) continue;
    if (!PassesCategoryLists(*this, b.Categories, categories, families, payees, projects)) continue;
    if (!tags.empty() && !AnyCovered(*this, tags, b.Tags)) continue;
    kept.push_back(std::move(b));
  }

  QDate begin = today;
  QDate end = today;
  for (const TBudget& b : kept) {
    begin = std::min(begin, b.FirstDate);
    end = std::max(end, b.LastDate);
  }
  // Also with no budget left: the query posts what has fallen due, as every evaluation does.
  std::vector<TTransaction> rows;
  uint64_t currency = UserSettings.DefaultCurrencyID;
  std::set<uint64_t> accounts;
  const std::vector<uint64_t> none;
  QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, false, 0,
                    false, false, false);

  for (TBudget& b : kept) Evaluate(*this, b, rows, today);

  if (statusFilter) {
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const TBudget& b) { return !StatusKept(b, exceeded); }),
               kept.end());
  }
  for (TBudget& b : kept) SetForecast(b, today);
  out = std::move(kept);
  return true;
}

// ---- Loans ---------------------------------------------------------------------------------------------

bool TQuenzDB::QueryLoans(std::vector<TLoan>& out, const std::vector<uint64_t>& categories,
                          const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                          const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                          bool statusFilter, bool closed, bool directionFilter, bool borrowed, uint64_t loanID) {
  out.clear();
  const QDate today = QDate::Today();
  std::vector<TLoan> loans;
  GetLoans(loans, false);

  std::vector<TLoan> kept;
  QDate end = today;
  for (TLoan& loan : loans) {
    if (loanID != 0 && loan.Header.ID != loanID) continue;
    if (directionFilter && loan.Data.Borrowed != borrowed) continue;
    if (IsCategoryHidden(loan.Categories)) continue;
    if (!PassesCategoryLists(*this, loan.Categories, categories, families, payees, projects)) continue;
    loan.LoadTexts(*this);
    if (!tags.empty() && !AnyCovered(*this, tags, loan.Tags)) continue;
    end = std::max(end, loan.Data.EndDate);
    kept.push_back(std::move(loan));
  }
  if (kept.empty()) return true;

  std::vector<TTransaction> rows;
  uint64_t currency = UserSettings.DefaultCurrencyID;
  QDate begin = QDate::FromVal(0);
  std::set<uint64_t> accounts;
  GetVisibleAccountIDs(accounts, true);
  const std::vector<uint64_t> none;
  QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, false, 0,
                    false, false, true);
  // A row belongs to the first loan that takes it.
  std::vector<bool> taken(rows.size(), false);

  for (TLoan& loan : kept) {
    double principal = loan.Data.Borrowed ? -loan.Data.Amount : loan.Data.Amount;
    loan.Balance = principal;
    loan.Paid = 0;
    double repaid = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (taken[i]) continue;
      TTransaction& t = rows[i];
      if (t.IsTransfer() || t.Data.LoanID != loan.Header.ID) continue;
      if (t.IsGhost && t.Data.Date > loan.Data.EndDate) continue;

      const double amount = t.Data.Amount;
      const bool withdraws = t.Data.WithdrawAccountID != 0;
      const bool past = t.Data.Date <= today;
      t.Amount = withdraws ? -amount : amount;
      const bool opening = loan.Data.TransactionID != 0 && t.Header.ID == loan.Data.TransactionID && !t.IsGhost;
      if (!opening && !(t.Data.Cleared == 0 && past)) {
        if (loan.Data.Borrowed) {
          if (withdraws) {
            repaid -= amount;
            if (past) loan.Paid -= amount;
          } else {
            principal -= amount;
            if (past) loan.Balance -= amount;
          }
        } else if (t.Data.TargetAccountID != 0) {
          repaid += amount;
          if (past) loan.Paid += amount;
        } else {
          principal += amount;
          if (past) loan.Balance += amount;
        }
      }
      t.Percent = Ratio(repaid, principal);
      t.Remainder = principal - repaid;
      loan.Transactions.push_back(t);
      taken[i] = true;
    }
    loan.Remaining = loan.Balance - loan.Paid;
  }

  if (statusFilter) {
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const TLoan& loan) {
                                const bool isClosed =
                                    loan.Data.Borrowed ? loan.Remaining > -1e-9 : loan.Remaining < 1e-9;
                                return isClosed != closed && loan.Header.ID != loanID;
                              }),
               kept.end());
  }
  out = std::move(kept);
  return true;
}

}  // namespace quenz
