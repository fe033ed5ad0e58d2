// The report queries besides the period query of transactions: account balances with cleared and expected
// figures, the next occurrence of every schedule, the events of a period, a day-by-day balance history, and
// the small counts of what is due.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account.h"
#include "database.h"
#include "event.h"
#include "transaction.h"

namespace quenz {

namespace {

// True when IsChildCategory accepts the ID under at least one entry of the list. The list entry
// goes in as the first argument and the tested ID as the second, so the two must not be swapped.
// An empty list covers nothing, which is why the callers test for emptiness themselves.
bool Covered(TQuenzDB& db, const std::vector<uint64_t>& list, uint64_t id) {
  for (uint64_t f : list)
    if (db.IsChildCategory(f, id)) return true;
  return false;
}

// An empty list passes everything.
bool Passes(TQuenzDB& db, const std::vector<uint64_t>& list, uint64_t id) {
  return list.empty() || Covered(db, list, id);
}

// The four lists are joined by "and", the entries within one list by "or". With categories {5} and
// payees {7, 8}, an entry must be covered by 5 and also by 7 or 8, while the two empty lists ask
// nothing of it.
bool PassesCategoryLists(TQuenzDB& db, const TCategories& c, const std::vector<uint64_t>& categories,
                         const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                         const std::vector<uint64_t>& projects) {
  return Passes(db, categories, c.CategoryID) && Passes(db, families, c.FamilyID) &&
         Passes(db, payees, c.PayeeID) && Passes(db, projects, c.ProjectID);
}

// One covered tag is enough. An entry without tags fails every non-empty list, so its tags must
// have been loaded before this is called.
bool PassesTags(TQuenzDB& db, const std::vector<uint64_t>& tags, const std::vector<uint64_t>& entryTags) {
  return tags.empty() ||
         std::any_of(entryTags.begin(), entryTags.end(), [&](uint64_t tag) { return Covered(db, tags, tag); });
}

// What one report needs to know of the accounts and categories its entries name, looked up once each: the
// store does not change while the entries are worked through.
class Facts {
 public:
  // The currency is the one that Amount converts into. Callers that only ask what is hidden pass 0
  // and never use the rates.
  Facts(TQuenzDB& db, uint64_t currencyID) : db_(db), currencyID_(currencyID) {}

  // Hidden through its accounts: both hidden, or the only one it has.
  bool AccountsHidden(uint64_t w, uint64_t a) {
    // ID 0 means that side has no account, and the test for it keeps 0 from being looked up and
    // cached. A transfer between a hidden and a visible account is not hidden by this rule.
    const bool withdrawHidden = w != 0 && Account(w).Hidden;
    const bool targetHidden = a != 0 && Account(a).Hidden;
    return (withdrawHidden && targetHidden) || (withdrawHidden && a == 0) || (targetHidden && w == 0);
  }
  bool CategoriesHidden(const TCategories& c) {
    return CategoryHidden(c.CategoryID) || CategoryHidden(c.FamilyID) || CategoryHidden(c.PayeeID) ||
           CategoryHidden(c.ProjectID);
  }
  bool Hidden(const TTransaction& t) {
    return AccountsHidden(t.Data.WithdrawAccountID, t.Data.TargetAccountID) || CategoriesHidden(t.Categories);
  }
  // The signed effect on the account set, in the display currency.
  double Amount(const TTransaction& t, const std::set<uint64_t>& accounts) {
    // Each side is converted at its own account's rate, and a side outside the set adds nothing.
    // With both sides in the set, 100 withdrawn at rate 1 and 110 received at rate 0.9 give -100 +
    // 99 = -1, so a transfer within the set need not come to zero.
    double amount = 0;
    const uint64_t w = t.Data.WithdrawAccountID;
    const uint64_t a = t.Data.TargetAccountID;
    if (w != 0 && accounts.count(w) != 0) amount -= t.Data.WithdrawAmount * Account(w).Rate;
    if (a != 0 && accounts.count(a) != 0) amount += t.Data.TargetAmount * Account(a).Rate;
    return amount;
  }

 private:
  struct AccountFacts {
    bool Hidden = false;
    double Rate = 1.0;
  };

  // Asks the store on the first request for an ID and the map after that. The returned reference
  // survives later insertions, because an unordered_map does not move its elements when it grows.
  const AccountFacts& Account(uint64_t id) {
    auto it = accounts_.find(id);
    if (it != accounts_.end()) return it->second;
    AccountFacts facts;
    TAccount account;
    // An account that cannot be read still gets an entry, with its rate asked for currency 0, so a
    // dangling ID is also looked up just once.
    const uint64_t currency = db_.GetAccount(id, account, false) ? account.Data.CurrencyID : 0;
    facts.Rate = db_.GetExRate(currency, currencyID_);
    facts.Hidden = db_.IsAccountHidden(id);
    return accounts_.emplace(id, facts).first->second;
  }
  bool CategoryHidden(uint64_t id) {
    if (id == 0) return false;
    auto it = categories_.find(id);
    if (it != categories_.end()) return it->second;
    return categories_.emplace(id, db_.IsCategoryHidden(id)).first->second;
  }

  TQuenzDB& db_;
  uint64_t currencyID_;
  std::unordered_map<uint64_t, AccountFacts> accounts_;
  std::unordered_map<uint64_t, bool> categories_;
};

// The filters that events and scheduled events share, the date aside.
bool EventPasses(TQuenzDB& db, Facts& facts, const TEvent& e, const std::vector<uint64_t>& categories,
                 const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                 const std::vector<uint64_t>& projects, bool secondCodeFilter, uint8_t secondCode,
                 bool firstCodeFilter, uint8_t firstCode) {
  // The two code filters apply only to events with EventFlag set; one without the flag passes
  // both, whatever its codes hold. Tags are left to the callers, since they have to be loaded
  // first.
  const bool flagged = e.Data.EventFlag != 0;
  if (secondCodeFilter && flagged && e.Data.SecondCode != secondCode) return false;
  if (firstCodeFilter && flagged && e.Data.FirstCode != firstCode) return false;
  if (!PassesCategoryLists(db, e.Categories, categories, families, payees, projects)) return false;
  return !facts.CategoriesHidden(e.Categories);
}

// Whether the status filter keeps a schedule with or without a next occurrence.
bool StatusKept(bool statusFilter, bool active, QDate next) {
  // With the filter on, active keeps schedules that have a next day and inactive keeps those whose
  // next day is 0.
  if (!statusFilter) return true;
  return active ? next.Val != 0 : next.Val == 0;
}

// About 27 years. A schedule whose next occurrence lies beyond this counts as having none, and so
// as inactive for StatusKept.
constexpr int64_t kPlanningDays = 10000;

// The first day a schedule will still occur within the planning days; day 0 when none.
QDate NextOccurrence(TSchedule schedule, QDate today) {
  // The call has to be given both lists, but only its return value is used here. The schedule is a
  // copy, so the caller's record stays as it is.
  std::vector<QDate> due;
  std::vector<QDate> future;
  return TQuenzDB::GetOccurrences(schedule, today + kPlanningDays, due, future, true);
}

// QueryBalanceHistory depends on the date being the first key, as it stops at the first row past
// its end. The later keys give rows of one day a fixed order.
void SortByDateTimeSplitID(std::vector<TTransaction>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TTransaction& a, const TTransaction& b) {
    if (a.Data.Date != b.Data.Date) return a.Data.Date < b.Data.Date;
    if (a.Data.Time != b.Data.Time) return a.Data.Time < b.Data.Time;
    if (a.Data.SplitID != b.Data.SplitID) return a.Data.SplitID < b.Data.SplitID;
    return a.Header.ID < b.Header.ID;
  });
}

}  // namespace

// ---- Account balances -----------------------------------------------------------------------------------

bool TQuenzDB::GetAccountBalances(std::vector<TAccount>& out, bool all, bool withBalances, QDate& limit) {
  out.clear();
  std::vector<TAccount> accounts;
  GetAccounts(accounts, true);
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const TAccount& a, const TAccount& b) { return a.Order < b.Order; });

  // Totals of one account in its own currency, without any rate applied. Balance and Cleared come
  // from stored rows dated up to today, Income and Expense from what is still expected.
  // Withdrawals are subtracted, so Expense is negative for positive amounts.
  struct Sums {
    double Balance = 0;
    double Cleared = 0;
    double Income = 0;
    double Expense = 0;
  };
  std::unordered_map<uint64_t, Sums> sums;
  if (withBalances) {
    const QDate today = QDate::Today();
    std::vector<TTransaction> ghosts;
    // Comes before the stored transactions are read, so that anything this call adds to the store
    // is among them. The ghosts exist only in this list and are appended to the rows afterwards.
    PostScheduledTransactions(limit, ghosts);
    std::vector<TTransaction> rows;
    GetTransactions(rows, false);
    for (TTransaction& g : ghosts) rows.push_back(std::move(g));

    Facts facts(*this, 0);
    for (const TTransaction& t : rows) {
      if (facts.Hidden(t)) continue;
      const uint64_t w = t.Data.WithdrawAccountID;
      const uint64_t a = t.Data.TargetAccountID;
      // A ghost counts as expected even when it is dated today or earlier, and never enters the
      // balance. With today as day 100 and the limit at day 130, a stored withdrawal of 50 on day
      // 120 makes Expense -50, one on day 140 is dropped, and one on day 100 lowers Balance.
      if (t.IsGhost || t.Data.Date > today) {
        if (t.Data.Date > limit) continue;
        if (w != 0) sums[w].Expense -= t.Data.WithdrawAmount;
        if (a != 0) sums[a].Income += t.Data.TargetAmount;
        continue;
      }
      if (w != 0) {
        sums[w].Balance -= t.Data.WithdrawAmount;
        if (t.Data.Cleared != 0) sums[w].Cleared -= t.Data.WithdrawAmount;
      }
      if (a != 0) {
        sums[a].Balance += t.Data.TargetAmount;
        if (t.Data.Cleared != 0) sums[a].Cleared += t.Data.TargetAmount;
      }
    }
  }

  // Accounts are left out only after the sums are made, so a visible account still shows its
  // transfers with accounts that are not listed.
  for (TAccount& account : accounts)
    if ((all || account.Data.Visible) && !IsAccountHidden(account)) out.push_back(std::move(account));
  // Already in display order; equal orders keep the order of the sort above.

  uint64_t previousGroup = 0;
  // Tells "no group seen yet" apart from a previous group ID. The image is drawn for the first
  // account of each run of equal groups: groups 4, 4, 7, 4 give true, false, true, true. Accounts
  // without a group do not end a run.
  bool hadGroup = false;
  for (TAccount& account : out) {
    if (withBalances) {
      // An account without any rows gets a fresh entry of zeros here, so its balance is just the
      // initial one.
      const Sums& s = sums[account.Header.ID];
      account.Balance = account.Data.InitialBalance + s.Balance;
      account.ClearedBalance = account.Data.InitialBalance + s.Cleared;
      account.ExpectedIncome = s.Income;
      account.ExpectedExpense = s.Expense;
    } else {
      account.Balance = account.ClearedBalance = account.ExpectedIncome = account.ExpectedExpense = 0;
    }
    TAccGroup group;
    // A group ID whose group cannot be read is treated like no group at all.
    if (account.Data.GroupID != 0 && GetAccountGroup(account.Data.GroupID, group, false)) {
      account.HasGroup = true;
      account.GroupImage = group.Data.ImageIndex;
      account.DrawGroupImage = !hadGroup || group.Header.ID != previousGroup;
      previousGroup = group.Header.ID;
      hadGroup = true;
    } else {
      account.HasGroup = false;
      account.GroupImage = 0;
      account.DrawGroupImage = false;
    }
  }
  return true;
}

// ---- Planned transactions and events ---------------------------------------------------------------------

uint64_t TQuenzDB::QueryPlannedTransactions(std::vector<TTransaction>& out, uint64_t& currencyID,
                                            std::set<uint64_t>& accounts, const std::vector<uint64_t>& categories,
                                            const std::vector<uint64_t>& families,
                                            const std::vector<uint64_t>& payees,
                                            const std::vector<uint64_t>& projects,
                                            const std::vector<uint64_t>& tags, bool checkBoxFilter,
                                            bool checkBoxValue, bool clearedFilter, uint32_t clearedValue,
                                            bool statusFilter, bool active) {
  out.clear();
  // The set belongs to the caller: an empty one is filled in place and then serves both the
  // account filter and the amounts below.
  if (accounts.empty()) GetVisibleAccountIDs(accounts, true);
  const QDate today = QDate::Today();
  {
    // These ghosts are thrown away. The call is made for its effect on the store, and so must come
    // before the schedules are read.
    std::vector<TTransaction> ghosts;
    PostScheduledTransactions(today, ghosts);
  }

  std::vector<TScheduledTransaction> schedules;
  GetScheduledTransactions(schedules, false);
  Facts facts(*this, currencyID);
  for (TScheduledTransaction& s : schedules) {
    if (checkBoxFilter && s.Data.CustomCheckBox != checkBoxValue) continue;
    // As the period query compares it: a byte widened with its sign.
    if (clearedFilter && static_cast<uint32_t>(static_cast<int8_t>(s.Data.Cleared)) != clearedValue) continue;
    // One side in the set is enough for a schedule to stay.
    if (accounts.count(s.Data.WithdrawAccountID) == 0 && accounts.count(s.Data.TargetAccountID) == 0) continue;
    if (!PassesCategoryLists(*this, s.Categories, categories, families, payees, projects)) continue;
    if (facts.Hidden(s)) continue;
    // Loaded only now because the tag filter is the first to need it; schedules dropped by the
    // tests above never cost a load.
    s.LoadTexts(*this);
    if (!PassesTags(*this, tags, s.Tags)) continue;

    const QDate next = NextOccurrence(s.Schedule, today);
    if (!StatusKept(statusFilter, active, next)) continue;

    TTransaction row;
    s.MakeTransaction(row, false);
    // Without the status filter a schedule with no further occurrence is returned too, and its row
    // then carries day 0.
    row.Data.Date = next;
    row.Header.ID = NewID();
    row.IsGhost = true;
    // Worked out from the finished row, so it covers only the sides that are in the account set
    // and is in the display currency.
    row.Amount = facts.Amount(row, accounts);
    out.push_back(std::move(row));
  }
  return out.size();
}

bool TQuenzDB::QueryEvents(std::vector<TEvent>& out, QDate& begin, QDate& end,
                           const std::vector<uint64_t>& categories, const std::vector<uint64_t>& families,
                           const std::vector<uint64_t>& payees, const std::vector<uint64_t>& projects,
                           const std::vector<uint64_t>& tags, bool secondCodeFilter, uint8_t secondCode,
                           bool firstCodeFilter, uint8_t firstCode, bool keepOverdue, bool withoutTexts) {
  out.clear();
  const QDate today = QDate::Today();
  // Swaps the caller's own variables, which therefore come back in order.
  if (end < begin) std::swap(begin, end);

  std::vector<TEvent> ghosts;
  // Ghosts are made up to the end of the period, and before GetEvents so that events stored by
  // this call are read as well.
  PostScheduledEvents(end, ghosts);
  std::vector<TEvent> events;
  GetEvents(events, false);
  for (TEvent& g : ghosts) events.push_back(std::move(g));

  Facts facts(*this, 0);
  for (TEvent& e : events) {
    const QDate date = e.Data.Date;
    if (date < begin || date > end) {
      // Lets in events from before the period that are flagged, have FirstCode 1 and are not later
      // than today. With a period of days 200 to 230 and today at 210, such an event on day 190 is
      // kept; with today at 180 it is not.
      const bool overdue = keepOverdue && e.Data.EventFlag != 0 && e.Data.FirstCode == 1 && date < begin &&
                           date <= today;
      if (!overdue) continue;
    }
    if (!EventPasses(*this, facts, e, categories, families, payees, projects, secondCodeFilter, secondCode,
                     firstCodeFilter, firstCode))
      continue;
    // Without texts, the tags are loaded only when there is a tag filter to test them. With an
    // empty filter PassesTags never looks at them, and the returned events have had nothing loaded
    // here.
    if (!withoutTexts) {
      e.LoadTexts(*this);
    } else if (!tags.empty()) {
      e.LoadTags(*this);
    }
    if (!PassesTags(*this, tags, e.Tags)) continue;
    out.push_back(std::move(e));
  }
  return true;
}

bool TQuenzDB::QueryPlannedEvents(std::vector<TEvent>& out, const std::vector<uint64_t>& categories,
                                  const std::vector<uint64_t>& families, const std::vector<uint64_t>& payees,
                                  const std::vector<uint64_t>& projects, const std::vector<uint64_t>& tags,
                                  bool secondCodeFilter, uint8_t secondCode, bool firstCodeFilter,
                                  uint8_t firstCode, bool statusFilter, bool active) {
  out.clear();
  const QDate today = QDate::Today();
  {
    // As with planned transactions, only the effect on the store is wanted, before the schedules
    // are read.
    std::vector<TEvent> ghosts;
    PostScheduledEvents(today, ghosts);
  }

  std::vector<TScheduledEvent> schedules;
  GetScheduledEvents(schedules, false);
  Facts facts(*this, 0);
  for (TScheduledEvent& s : schedules) {
    if (!EventPasses(*this, facts, s, categories, families, payees, projects, secondCodeFilter, secondCode,
                     firstCodeFilter, firstCode))
      continue;
    s.LoadTexts(*this);
    if (!PassesTags(*this, tags, s.Tags)) continue;
    // The occurrences are worked out last, for schedules that passed the other filters.
    const QDate next = NextOccurrence(s.Schedule, today);
    if (!StatusKept(statusFilter, active, next)) continue;

    TEvent event;
    s.MakeEvent(event, false);
    // Day 0 when nothing is to come, which happens only if the status filter is off or asks for
    // inactive schedules.
    event.Data.Date = next;
    event.Header.ID = NewID();
    event.IsGhost = true;
    out.push_back(std::move(event));
  }
  return true;
}

// ---- Balance history ------------------------------------------------------------------------------------

void TQuenzDB::QueryBalanceHistory(std::set<uint64_t>& accounts, uint64_t& currencyID, QDate& begin, QDate& end,
                                   std::map<QDate, TBalanceDay>& out, bool withInternalTransfers, bool withLoans,
                                   bool withFutureUncleared) {
  out.clear();
  if (end < begin) std::swap(begin, end);
  if (accounts.empty()) GetVisibleAccountIDs(accounts, true);

  std::vector<TTransaction> ghosts;
  PostScheduledTransactions(end, ghosts);
  std::vector<TTransaction> rows;
  GetTransactions(rows, false);
  for (TTransaction& g : ghosts) rows.push_back(std::move(g));
  const QDate today = QDate::Today();

  // The running balance starts from the initial balances of the set, converted to the display
  // currency. An account that cannot be read adds nothing.
  double balance = 0;
  for (uint64_t id : accounts) {
    TAccount account;
    if (GetAccount(id, account, false))
      balance += account.Data.InitialBalance * GetExRate(account.Data.CurrencyID, currencyID);
  }

  SortByDateTimeSplitID(rows);
  Facts facts(*this, currencyID);
  // The balance carried into the period. It stays at the initial sum when no counted row is dated
  // before begin.
  double beforeBegin = balance;
  for (const TTransaction& t : rows) {
    const QDate date = t.Data.Date;
    // Correct only because the rows were sorted by date just above.
    if (date > end) break;
    // Uncleared rows count only when they lie after today and the caller asked for them; an
    // uncleared row of today or earlier is always left out.
    if (t.Data.Cleared == 0 && !(withFutureUncleared && date > today)) continue;
    if (facts.Hidden(t)) continue;
    const double delta = facts.Amount(t, accounts);
    // The balance takes in every row that gets this far. The options for loans and internal
    // transfers affect only Change, Incomes and Expenses below, so a day's Change may differ from
    // the step in its Balance.
    balance += delta;
    if (date < begin) {
      beforeBegin = balance;
      continue;
    }

    const bool withdrawIn = accounts.count(t.Data.WithdrawAccountID) != 0;
    const bool targetIn = accounts.count(t.Data.TargetAccountID) != 0;
    // Creates the day's record on its first row. Later rows of the day overwrite Balance, so it
    // ends as the balance after the last one, while the other figures add up.
    TBalanceDay& day = out[date];
    if (withdrawIn || targetIn) day.Touched = true;
    day.Balance = balance;
    const bool internal = withdrawIn && targetIn;
    if ((withLoans || t.Data.LoanID == 0) && (!internal || withInternalTransfers)) {
      day.Change += delta;
      // Both sides are in the set, so delta is the difference left by the two amounts and their
      // rates. The -1 of a transfer worth 100 out and 99 in goes to Expenses.
      if (internal) {
        (delta > 0 ? day.Incomes : day.Expenses) += delta;
      } else if (targetIn) {
        day.Incomes += delta;
      } else if (withdrawIn) {
        day.Expenses += delta;
      }
    }
  }

  // Days without a transaction repeat the balance of the day before, within the days records are made for.
  const int32_t first = std::max(begin.Val, kFirstHistoryDay);
  const int32_t last = std::min(end.Val, kLastHistoryDay);
  // Starts from the balance before the period, so that leading days without a row have a value to
  // repeat.
  double previous = beforeBegin;
  for (int32_t v = first; v <= last; ++v) {
    // try_emplace leaves days that already have a record alone and makes the missing ones. For
    // days 10 to 13 with 500 carried in and one withdrawal of 50 on day 11, the balances are 500,
    // 450, 450, 450. Days made here keep Touched as a new record has it.
    auto [it, made] = out.try_emplace(QDate::FromVal(v));
    if (made) it->second.Balance = previous;
    previous = it->second.Balance;
  }
}

// ---- Small lists and counts -------------------------------------------------------------------------------

uint64_t TQuenzDB::GetVisibleScheduledTransactions(std::vector<TScheduledTransaction>& out, bool withdrawSideOnly,
                                                   bool targetSideOnly) {
  out.clear();
  std::vector<TScheduledTransaction> schedules;
  GetScheduledTransactions(schedules, false);
  Facts facts(*this, 0);
  for (TScheduledTransaction& s : schedules) {
    // With both options set, only schedules that have both accounts remain.
    if (withdrawSideOnly && s.Data.WithdrawAccountID == 0) continue;
    if (targetSideOnly && s.Data.TargetAccountID == 0) continue;
    // Stricter than Facts::AccountsHidden: one hidden side is enough to drop the schedule, even
    // when the other account is visible.
    if (IsAccountHidden(s.Data.WithdrawAccountID) || IsAccountHidden(s.Data.TargetAccountID)) continue;
    if (facts.CategoriesHidden(s.Categories)) continue;
    out.push_back(std::move(s));
  }
  return out.size();
}

uint64_t TQuenzDB::CountUnclearedDue() {
  const QDate today = QDate::Today();
  std::vector<TTransaction> rows;
  uint64_t currency = UserSettings.DefaultCurrencyID;
  // The period is the single day today. These are local variables because the query takes its
  // period, currency and accounts as variables of the caller.
  QDate begin = today;
  QDate end = today;
  std::set<uint64_t> accounts;
  const std::vector<uint64_t> none;
  QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, true, 0,
                    true, true, false);
  uint64_t count = 0;
  // The transactions of one split count as one item, as insert reports true only for the first of
  // them. Split IDs 0, 0, 5, 5, 9 give 4: two single transactions and two splits.
  std::set<uint64_t> splits;
  for (const TTransaction& t : rows) {
    if (t.Data.SplitID == 0) {
      ++count;
    } else if (splits.insert(t.Data.SplitID).second) {
      ++count;
    }
  }
  return count;
}

uint64_t TQuenzDB::CountDueEvents() {
  const QDate today = QDate::Today();
  {
    // Dropped unused, so the count covers stored events only; the call comes first so that those
    // it stores are included.
    std::vector<TEvent> ghosts;
    PostScheduledEvents(today, ghosts);
  }
  std::vector<TEvent> events;
  GetEvents(events, false);
  Facts facts(*this, 0);
  // Counts flagged events with FirstCode 1 up to and including today, with no lower bound on the
  // date, so old ones go on counting until their flag or code changes.
  uint64_t count = 0;
  for (const TEvent& e : events)
    if (e.Data.Date <= today && e.Data.EventFlag != 0 && e.Data.FirstCode == 1 &&
        !facts.CategoriesHidden(e.Categories))
      ++count;
  return count;
}

}  // namespace quenz
