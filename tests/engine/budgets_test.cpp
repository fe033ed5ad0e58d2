// Budget periods of every type, the period lists that loading builds, the evaluation of budgets (filters,
// conversion, placement, carry, status and forecast) and of loans (what is paid and what remains).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "budget.h"
#include "ledger_fixture.h"
#include "loan.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

TBudget Periodic(uint32_t type, uint8_t firstDay = 0) {
  TBudget b;
  b.Data.PeriodType = type;
  b.FirstDayOfWeek = firstDay;
  return b;
}

std::pair<QDate, QDate> PeriodOf(const TBudget& b, QDate d) {
  std::pair<QDate, QDate> p;
  b.GetPeriod(d, p.first, p.second);
  return p;
}

TEST(BudgetPeriodTest, EveryTypeAroundMonthQuarterAndYearEndsAndLeapDays) {
  struct Case {
    uint32_t type;
    uint8_t firstDay;
    QDate date, begin, end;
  };
  const Case cases[] = {
      {1, 0, D(2024, 2, 29), D(2024, 2, 29), D(2024, 2, 29)},
      // Weeks from the first day of the week, 2024-03-01 being a Friday.
      {2, 0, D(2024, 3, 1), D(2024, 2, 26), D(2024, 3, 3)},
      {2, 6, D(2024, 5, 15), D(2024, 5, 12), D(2024, 5, 18)},  // Sunday first, a Wednesday
      {2, 6, D(2024, 5, 12), D(2024, 5, 12), D(2024, 5, 18)},  // on the first day itself
      {2, 4, D(2024, 12, 31), D(2024, 12, 27), D(2025, 1, 2)},  // Friday first, across the year's end
      {2, 9, D(2024, 3, 1), D(2024, 2, 26), D(2024, 3, 3)},    // a first day out of range counts as Monday
      {3, 0, D(2024, 2, 29), D(2024, 2, 1), D(2024, 2, 29)},
      {3, 0, D(2023, 2, 28), D(2023, 2, 1), D(2023, 2, 28)},
      {3, 0, D(2024, 12, 31), D(2024, 12, 1), D(2024, 12, 31)},
      {3, 0, D(2025, 1, 1), D(2025, 1, 1), D(2025, 1, 31)},
      {3, 0, D(2024, 4, 30), D(2024, 4, 1), D(2024, 4, 30)},
      // 2100 is no leap year: February ends on the 28th and 1 March belongs to March alone.
      {3, 0, D(2100, 2, 15), D(2100, 2, 1), D(2100, 2, 28)},
      {3, 0, D(2100, 3, 1), D(2100, 3, 1), D(2100, 3, 31)},
      {4, 0, D(2024, 2, 29), D(2024, 1, 1), D(2024, 3, 31)},
      {4, 0, D(2024, 3, 31), D(2024, 1, 1), D(2024, 3, 31)},
      {4, 0, D(2024, 4, 1), D(2024, 4, 1), D(2024, 6, 30)},
      {4, 0, D(2024, 9, 30), D(2024, 7, 1), D(2024, 9, 30)},
      {4, 0, D(2024, 12, 31), D(2024, 10, 1), D(2024, 12, 31)},
      {5, 0, D(2024, 12, 31), D(2024, 1, 1), D(2024, 12, 31)},
      {5, 0, D(2025, 1, 1), D(2025, 1, 1), D(2025, 12, 31)},
      // 2024-05-15 lies in the odd week 19 of 2024 (Monday 13 May).
      {6, 0, D(2024, 5, 15), D(2024, 5, 6), D(2024, 5, 19)},
      {8, 0, D(2024, 5, 15), D(2024, 5, 6), D(2024, 5, 19)},
      {7, 0, D(2024, 5, 15), D(2024, 5, 13), D(2024, 5, 26)},
      {6, 0, D(2024, 5, 20), D(2024, 5, 20), D(2024, 6, 2)},
  };
  for (const Case& c : cases) {
    const auto [begin, end] = PeriodOf(Periodic(c.type, c.firstDay), c.date);
    EXPECT_EQ(begin, c.begin) << "type " << c.type << " day " << c.date.Val;
    EXPECT_EQ(end, c.end) << "type " << c.type << " day " << c.date.Val;
  }

  // Days at the ends of the range of counts still lie in their periods.
  for (uint32_t type = 1; type <= 8; ++type) {
    for (int32_t v : {INT32_MIN, INT32_MAX}) {
      const QDate d = QDate::FromVal(v);
      const auto [begin, end] = PeriodOf(Periodic(type, 3), d);
      EXPECT_TRUE(begin <= d && d <= end) << type << " " << v;
    }
  }

  // The custom period: the budget's own dates whatever the day, in order, within 1970 to 2199.
  TBudget custom = Periodic(0);
  custom.Data.BeginDate = D(2024, 3, 10);
  custom.Data.EndDate = D(2024, 2, 20);
  for (uint32_t type : {0u, 9u, 1000u}) {
    custom.Data.PeriodType = type;
    EXPECT_EQ(PeriodOf(custom, D(2030, 1, 1)), std::make_pair(D(2024, 2, 20), D(2024, 3, 10))) << type;
  }
  custom.Data.BeginDate = QDate::FromVal(INT32_MIN);
  custom.Data.EndDate = QDate::FromVal(INT32_MAX);
  EXPECT_EQ(PeriodOf(custom, D(2024, 1, 1)), std::make_pair(D(1970, 1, 1), D(2199, 12, 31)));
}

// Each day lies in exactly one two-week period: consecutive days share a period or the second begins the
// day after the first's end, every period is 14 days from the first day of the week, and the two types are
// a week apart. Checked across year ends where the week numbers of the year repeat their parity (2012 ends
// in week 53, and 2013's first Monday is in week 1) and for every first day of the week.
TEST(BudgetPeriodTest, TwoWeekPeriodsPartitionTimeForEveryFirstDayAndAcrossYearEnds) {
  for (uint8_t firstDay = 0; firstDay < 7; ++firstDay) {
    for (QDate from : {D(2012, 11, 20), D(2020, 11, 20), D(1969, 12, 1)}) {
      for (uint32_t type : {6u, 7u, 8u}) {
        const TBudget b = Periodic(type, firstDay);
        for (QDate d = from; d < from + 80; d += 1) {
          const auto [begin, end] = PeriodOf(b, d);
          ASSERT_TRUE(begin <= d && d <= end);
          ASSERT_EQ(end - begin, 13);
          ASSERT_EQ(begin.DayOfWeek(), firstDay);
          const auto next = PeriodOf(b, d + 1);
          if (d == end) {
            ASSERT_EQ(next.first, end + 1) << int(firstDay) << " " << d.Val;
          } else {
            ASSERT_EQ(next, std::make_pair(begin, end)) << int(firstDay) << " " << d.Val;
          }
        }
      }
      const auto even = PeriodOf(Periodic(6, firstDay), from);
      const auto odd = PeriodOf(Periodic(7, firstDay), from);
      EXPECT_EQ(std::llabs(even.first - odd.first), 7);
    }
  }
  // With Monday first, the periods of type 6 begin in weeks of an even week number wherever the numbering
  // of the year keeps taking turns, as in 2024 and 2025.
  const TBudget b = Periodic(6, 0);
  for (QDate d = D(2024, 1, 1); d <= D(2025, 12, 31); d += 1) ASSERT_EQ(PeriodOf(b, d).first.WeekOfYear() % 2, 0);
}

class BudgetTest : public LedgerTest {
 protected:
  uint64_t Budget(uint32_t type, double amount, const std::function<void(TBudget&)>& tweak = {}) {
    TBudget b;
    b.Data.PeriodType = type;
    b.Data.Amount = amount;
    b.Data.CurrencyID = usd;
    b.Data.BeginDate = D(2024, 1, 1);
    if (tweak) tweak(b);
    return Put(b);  // with its tags and filters
  }
  TBudget Loaded(uint64_t id) {
    TBudget b;
    EXPECT_TRUE(db.GetBudget(id, b, true));
    return b;
  }
  std::vector<TBudget> Query(uint64_t id = 0, int32_t type = -1) {
    std::vector<TBudget> out(1);
    EXPECT_TRUE(db.QueryBudgets(out, type, {}, {}, {}, {}, {}, false, false, false, false, id));
    return out;
  }
  TBudget One(uint64_t id) {
    std::vector<TBudget> out = Query(id);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? TBudget{} : out[0];
  }
  static TBudgetFilter Filter(uint8_t kind, uint64_t item, bool exclude = false) {
    TBudgetFilter f;
    f.Data.Kind = kind;
    f.Data.ItemID = item;
    f.Data.Exclude = exclude;
    return f;
  }
};

std::vector<std::pair<QDate, QDate>> Spans(const std::vector<TBudgetPeriod>& periods) {
  std::vector<std::pair<QDate, QDate>> spans;
  for (const TBudgetPeriod& p : periods) spans.emplace_back(p.BeginDate, p.EndDate);
  return spans;
}

TEST_F(BudgetTest, LoadingBuildsThePeriodListsAroundToday) {
  const std::pair<QDate, QDate> jan{D(2024, 1, 1), D(2024, 1, 31)}, feb{D(2024, 2, 1), D(2024, 2, 29)},
      mar{D(2024, 3, 1), D(2024, 3, 31)}, apr{D(2024, 4, 1), D(2024, 4, 30)}, may{D(2024, 5, 1), D(2024, 5, 31)};

  db.Header.FirstDayOfWeek = 9;  // read as Monday
  TBudget b = Loaded(Budget(3, 100));
  EXPECT_EQ(b.FirstDayOfWeek, 0);
  EXPECT_EQ(Spans(b.PastPeriods), (std::vector{jan, feb, mar}));
  EXPECT_EQ(Spans(b.FuturePeriods), (std::vector{mar}));
  EXPECT_EQ(b.FirstDate, D(2024, 1, 1));
  EXPECT_EQ(b.LastDate, D(2024, 3, 31));
  for (const TBudgetPeriod& p : b.PastPeriods) {
    EXPECT_TRUE(p.InRange);
    EXPECT_EQ(p.Planned, -100);
    EXPECT_EQ(p.Actual, 0);
  }

  // An open begin starts at the earliest transaction; a fixed end runs the future list up to it. The first
  // period only overlaps the begin, and the first date is that period's begin.
  Tx(D(2023, 12, 20), 0, 0, Account(usd, 0), 1);
  b = Loaded(Budget(3, 100, [](TBudget& x) {
    x.Data.FixedBegin = false;
    x.Data.FixedEnd = true;
    x.Data.EndDate = D(2024, 5, 2);
  }));
  ASSERT_EQ(b.PastPeriods.size(), 4u);
  EXPECT_EQ(Spans(b.FuturePeriods), (std::vector{mar, apr, may}));
  EXPECT_TRUE(b.PastPeriods.front().InRange);
  EXPECT_EQ(b.FirstDate, D(2023, 12, 1));
  EXPECT_EQ(b.LastDate, D(2024, 5, 2));

  // A begin after today and an end before it: still the period of today in each list.
  b = Loaded(Budget(2, 10, [](TBudget& x) {
    x.Data.BeginDate = D(2024, 6, 1);
    x.Data.FixedEnd = true;
    x.Data.EndDate = D(2024, 1, 1);
  }));
  ASSERT_EQ(Spans(b.PastPeriods), (std::vector<std::pair<QDate, QDate>>{{D(2024, 3, 11), D(2024, 3, 17)}}));
  EXPECT_EQ(Spans(b.FuturePeriods), Spans(b.PastPeriods));
  EXPECT_FALSE(b.PastPeriods[0].InRange);

  // Clearing the texts drops the lists.
  b.ClearTexts();
  EXPECT_TRUE(b.PastPeriods.empty() && b.FuturePeriods.empty());
}

TEST_F(BudgetTest, CustomPeriodIsOneWhateverTheOpenEnds) {
  // Ended long ago, with an open end and an open begin before it: walking on would only meet the same period.
  Tx(D(2020, 5, 5), 0, 0, Account(usd, 0), 1);
  for (bool fixedBegin : {true, false}) {
    TBudget b = Loaded(Budget(0, 50, [&](TBudget& x) {
      x.Data.FixedBegin = fixedBegin;
      x.Data.BeginDate = D(2023, 1, 10);
      x.Data.EndDate = D(2023, 2, 9);
    }));
    const std::vector<std::pair<QDate, QDate>> one{{D(2023, 1, 10), D(2023, 2, 9)}};
    EXPECT_EQ(Spans(b.PastPeriods), one);
    EXPECT_EQ(Spans(b.FuturePeriods), one);
    EXPECT_TRUE(b.PastPeriods[0].InRange);
  }
}

TEST_F(BudgetTest, DatesFarOutsideTheCalendarKeepTheListsWithin1970To2199) {
  TBudget b = Loaded(Budget(1, 1, [](TBudget& x) {
    x.Data.BeginDate = QDate::FromVal(INT32_MIN + 5);
    x.Data.FixedEnd = true;
    x.Data.EndDate = QDate::FromVal(INT32_MAX - 5);
  }));
  ASSERT_FALSE(b.PastPeriods.empty());
  EXPECT_EQ(b.PastPeriods.front().BeginDate, D(1970, 1, 1));
  EXPECT_EQ(b.PastPeriods.size(), static_cast<size_t>(today.Val + 1));
  EXPECT_EQ(b.FuturePeriods.back().EndDate, D(2199, 12, 31));
  EXPECT_EQ(b.FirstDate, D(1970, 1, 1));
  EXPECT_EQ(b.LastDate, D(2199, 12, 31));
  EXPECT_EQ(One(Budget(5, 1, [](TBudget& x) { x.Data.BeginDate = QDate::FromVal(INT32_MIN); })).PastPeriods.size(),
            55u);
}

// The month budget of 100 from 1 January, evaluated on 15 March: each past and future period, the
// transactions' running shares, and the forecast of March.
TEST_F(BudgetTest, MonthlyExpenseBudgetOverPastAndFuturePeriods) {
  const uint64_t a = Account(usd, 0);
  Tx(D(2023, 12, 31), a, 999, 0, 0);  // before the first date
  Tx(D(2024, 1, 20), a, 100, 0, 0);
  Tx(D(2024, 2, 10), a, 80, 0, 0);
  const uint64_t m1 = Tx(D(2024, 3, 5), a, 30, 0, 0);
  const uint64_t m2 = Tx(D(2024, 3, 10), a, 50, 0, 0);
  const uint64_t later = Tx(D(2024, 3, 20), a, 15, 0, 0, [](TTransaction& t) { t.Data.Cleared = 0; });
  Tx(D(2024, 4, 2), a, 500, 0, 0);  // after the last date

  for (bool rollover : {false, true}) {
    const TBudget b = One(Budget(3, 100, [&](TBudget& x) { x.Data.Rollover = rollover; }));
    ASSERT_EQ(b.PastPeriods.size(), 3u);
    ASSERT_EQ(b.FuturePeriods.size(), 1u);
    const TBudgetPeriod& jan = b.PastPeriods[0];
    const TBudgetPeriod& feb = b.PastPeriods[1];
    const TBudgetPeriod& mar = b.PastPeriods[2];
    const TBudgetPeriod& future = b.FuturePeriods[0];
    EXPECT_DOUBLE_EQ(jan.Actual, -100);
    EXPECT_DOUBLE_EQ(feb.Actual, -80);
    // The later one is listed in the current period of both lists, but only the future one counts it.
    EXPECT_DOUBLE_EQ(mar.Actual, -80);
    EXPECT_DOUBLE_EQ(future.Actual, -95);
    ASSERT_EQ(mar.Transactions.size(), 3u);
    EXPECT_EQ(mar.Transactions[0].Header.ID, m1);
    EXPECT_EQ(mar.Transactions[1].Header.ID, m2);
    EXPECT_EQ(mar.Transactions[2].Header.ID, later);
    EXPECT_EQ(future.Transactions.size(), 3u);

    const double marPlanned = rollover ? -120 : -100;  // February left 20 over
    EXPECT_DOUBLE_EQ(jan.Planned, -100);
    EXPECT_DOUBLE_EQ(feb.Planned, -100);
    EXPECT_DOUBLE_EQ(feb.Difference, -20);
    EXPECT_DOUBLE_EQ(mar.Planned, marPlanned);
    EXPECT_DOUBLE_EQ(mar.Difference, marPlanned + 80);
    EXPECT_DOUBLE_EQ(future.Planned, marPlanned);
    EXPECT_DOUBLE_EQ(future.Difference, marPlanned + 95);
    EXPECT_DOUBLE_EQ(mar.Transactions[0].Amount, -30);
    EXPECT_DOUBLE_EQ(mar.Transactions[0].Percent, -30 / marPlanned);
    EXPECT_DOUBLE_EQ(mar.Transactions[1].Percent, -80 / marPlanned);
    EXPECT_DOUBLE_EQ(mar.Transactions[1].Remainder, -80 - marPlanned);
    EXPECT_DOUBLE_EQ(mar.Transactions[2].Remainder, -95 - marPlanned);
    EXPECT_DOUBLE_EQ(b.Forecast, 31 * -80.0 / 15);
  }
}

TEST_F(BudgetTest, RolloverCarriesIntoTheFuturePeriods) {
  const uint64_t a = Account(usd, 0);
  Tx(D(2024, 3, 11), a, 4, 0, 0);
  Tx(D(2024, 3, 19), a, 20, 0, 0);
  const TBudget b = One(Budget(2, 10, [](TBudget& x) {
    x.Data.BeginDate = D(2024, 3, 4);
    x.Data.FixedEnd = true;
    x.Data.EndDate = D(2024, 3, 31);
    x.Data.Rollover = true;
  }));
  ASSERT_EQ(b.PastPeriods.size(), 2u);
  ASSERT_EQ(b.FuturePeriods.size(), 3u);
  EXPECT_DOUBLE_EQ(b.PastPeriods[0].Difference, -10);
  EXPECT_DOUBLE_EQ(b.PastPeriods[1].Planned, -20);
  EXPECT_DOUBLE_EQ(b.FuturePeriods[0].Planned, -20);
  EXPECT_DOUBLE_EQ(b.FuturePeriods[0].Difference, -16);
  EXPECT_DOUBLE_EQ(b.FuturePeriods[1].Planned, -26);
  EXPECT_DOUBLE_EQ(b.FuturePeriods[1].Difference, -6);
  EXPECT_DOUBLE_EQ(b.FuturePeriods[2].Planned, -16);
}

// Which transactions a budget counts and with what amount, one case per rule, each on a day of its own that
// its budget's custom period covers alone.
TEST_F(BudgetTest, FiltersAndConversion) {
  struct Case {
    std::string name;
    std::function<void(TBudget&)> budget;
    std::function<void(TTransaction&)> tx;
    double amount;  // what the period counts
  };
  const uint64_t a = Account(usd, 0);
  const uint64_t b = Account(usd, 0);
  const uint64_t e = Account(eur, 0);
  const uint64_t parent = Category();
  const uint64_t child = Category(parent);
  const uint64_t other = Category();
  auto income = [&](TTransaction& t) { std::swap(t.Data.WithdrawAccountID, t.Data.TargetAccountID); };
  auto toEuros = [&](TTransaction& t) { t.Data.TargetAccountID = e; };
  auto transfers = [](TBudget& x) { x.Data.IncludeTransfers = true; };
  auto with = [&](uint8_t kind, uint64_t item, bool exclude = false) {
    return [=](TBudget& x) { x.Filters.push_back(Filter(kind, item, exclude)); };
  };
  const std::vector<Case> cases{
      {"expense", {}, {}, -10},
      {"uncleared in the past", {}, [](TTransaction& t) { t.Data.Cleared = 0; }, 0},
      {"uncleared counted", [](TBudget& x) { x.Data.ClearedOnly = false; },
       [](TTransaction& t) { t.Data.Cleared = 0; }, -10},
      {"income left out", {}, income, 0},
      {"income budget", [](TBudget& x) { x.Data.IncludeIncomes = true; }, income, 3},
      {"in another currency", {}, [&](TTransaction& t) { t.Data.WithdrawAccountID = e; }, -20},
      {"transfer left out", {}, toEuros, 0},
      // Both sides, each from its own currency: -10 dollars, +3 euros.
      {"transfer", transfers, toEuros, -10 + 6},
      {"transfer, one side in the account set",
       [&](TBudget& x) {
         transfers(x);
         with(TBudgetFilter::kAccount, e)(x);
       },
       toEuros, 6},
      {"loan left out", [](TBudget& x) { x.Data.IncludeLoans = false; }, [](TTransaction& t) { t.Data.LoanID = 77; },
       0},
      {"loan", {}, [](TTransaction& t) { t.Data.LoanID = 77; }, -10},
      {"checked only", [](TBudget& x) { x.Data.CheckedOnly = true; }, {}, 0},
      {"checked", [](TBudget& x) { x.Data.CheckedOnly = true; }, [](TTransaction& t) { t.Data.CustomCheckBox = true; },
       -10},
      {"unchecked only", [](TBudget& x) { x.Data.UncheckedOnly = true; },
       [](TTransaction& t) { t.Data.CustomCheckBox = true; }, 0},
      {"other account", with(TBudgetFilter::kAccount, b), {}, 0},
      {"excluded account", with(TBudgetFilter::kAccount, a, true), {}, 0},
      {"category subtree", with(TBudgetFilter::kCategory, parent),
       [&](TTransaction& t) { t.Categories.CategoryID = child; }, -10},
      {"other category", with(TBudgetFilter::kCategory, parent),
       [&](TTransaction& t) { t.Categories.CategoryID = other; }, 0},
      {"excluded payee", with(TBudgetFilter::kPayee, parent, true),
       [&](TTransaction& t) { t.Categories.PayeeID = child; }, 0},
      {"project", with(TBudgetFilter::kProject, other), [&](TTransaction& t) { t.Categories.ProjectID = other; }, -10},
      {"family", with(TBudgetFilter::kFamily, other), {}, 0},
      {"tag", with(TBudgetFilter::kTag, parent), [&](TTransaction& t) { t.Tags = {other, child}; }, -10},
      {"excluded tag", with(TBudgetFilter::kTag, child, true), [&](TTransaction& t) { t.Tags = {child}; }, 0},
      {"filter of a vanished item", with(TBudgetFilter::kAccount, 99999), {}, -10},
  };
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    const QDate day = today - 1 - static_cast<int64_t>(i);
    Tx(day, a, 10, 0, 0, [&](TTransaction& t) {
      t.Data.TargetAmount = 3;
      if (cases[i].tx) cases[i].tx(t);
    });
    ids.push_back(Budget(0, 100, [&](TBudget& x) {
      x.Data.BeginDate = x.Data.EndDate = day;
      x.Data.FixedEnd = true;
      if (cases[i].budget) cases[i].budget(x);
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const TBudget budget = One(ids[i]);
    const TBudgetPeriod& p = budget.PastPeriods.back();
    EXPECT_DOUBLE_EQ(p.Actual, cases[i].amount) << cases[i].name;
    EXPECT_EQ(p.Transactions.size(), cases[i].amount == 0 ? 0u : 1u) << cases[i].name;
  }
}

TEST_F(BudgetTest, QuerySelection) {
  const uint64_t cat = Category();
  const uint64_t sub = Category(cat);
  const uint64_t tag = Category();
  const uint64_t monthly = Budget(3, 1, [&](TBudget& x) { x.Categories.CategoryID = sub; });
  const uint64_t even = Budget(6, 1, [&](TBudget& x) { x.Tags = {tag}; });
  const uint64_t odd = Budget(7, 1, [](TBudget& x) { x.Data.IncludeIncomes = true; });
  const uint64_t two = Budget(8, 1);
  auto ids = [&](int32_t type, std::vector<uint64_t> categories, std::vector<uint64_t> tags, bool kindFilter,
                 bool expense, uint64_t id) {
    std::vector<TBudget> out;
    db.QueryBudgets(out, type, categories, {}, {}, {}, tags, false, false, kindFilter, expense, id);
    std::vector<uint64_t> r;
    for (const TBudget& b : out) r.push_back(b.Header.ID);
    return r;
  };
  using V = std::vector<uint64_t>;
  EXPECT_EQ(ids(-1, {}, {}, false, false, 0), (V{monthly, even, odd, two}));
  EXPECT_EQ(ids(3, {}, {}, false, false, 0), (V{monthly}));
  EXPECT_EQ(ids(7, {}, {}, false, false, 0), (V{odd}));
  EXPECT_EQ(ids(8, {}, {}, false, false, 0), (V{even, odd, two}));
  EXPECT_EQ(ids(-1, {cat}, {}, false, false, 0), (V{monthly}));
  EXPECT_EQ(ids(-1, {}, {tag}, false, false, 0), (V{even}));
  EXPECT_EQ(ids(-1, {}, {}, true, false, 0), (V{odd}));
  EXPECT_EQ(ids(-1, {}, {}, true, true, 0), (V{monthly, even, two}));
  EXPECT_EQ(ids(-1, {}, {}, false, false, even), (V{even}));
}

// The status filter on the current period's difference D: an expense budget is exceeded from D = -0.0001
// on, an income budget up to D = 0.001; between the two thresholds an income budget passes both ways.
TEST_F(BudgetTest, StatusThresholds) {
  struct Case {
    bool expense;
    double actual;
    bool exceeded, notExceeded;  // kept by the filter with `exceeded` set / clear
  };
  const Case cases[] = {
      {true, -99, false, true},        // D -1
      {true, -99.99995, true, false},  // D 0.00005
      {true, -105, true, false},       // D 5
      {false, 99, false, true},        // D 1
      {false, 99.9995, true, true},    // D 0.0005
      {false, 105, true, false},       // D -5
  };
  for (const Case& c : cases) {
    const uint64_t a = Account(usd, 0);
    if (c.actual < 0) {
      Tx(today, a, -c.actual, 0, 0);
    } else {
      Tx(today, 0, 0, a, c.actual);
    }
    const uint64_t id = Budget(3, 100, [&](TBudget& x) {
      x.Data.IncludeIncomes = !c.expense;
      x.Filters.push_back(Filter(TBudgetFilter::kAccount, a));
    });
    for (bool exceeded : {true, false}) {
      std::vector<TBudget> out;
      db.QueryBudgets(out, -1, {}, {}, {}, {}, {}, true, exceeded, false, false, id);
      EXPECT_EQ(out.size(), (exceeded ? c.exceeded : c.notExceeded) ? 1u : 0u) << c.actual << " " << exceeded;
    }
  }
}

TEST_F(BudgetTest, ForecastAndNothingThatIsNoNumber) {
  const uint64_t a = Account(usd, 0);
  Tx(D(2024, 1, 15), a, 40, 0, 0);
  Tx(today, a, 30, 0, 0);
  // Planned 0, or a stored amount that is no number: shares 0, nothing NaN.
  for (double amount : {0.0, std::nan(""), HUGE_VAL}) {
    const TBudget b = One(Budget(3, amount));
    for (const auto* list : {&b.PastPeriods, &b.FuturePeriods}) {
      for (const TBudgetPeriod& p : *list) {
        EXPECT_EQ(p.Planned, 0);
        EXPECT_TRUE(std::isfinite(p.Difference));
        for (const TTransaction& t : p.Transactions) {
          EXPECT_EQ(t.Percent, 0);
          EXPECT_TRUE(std::isfinite(t.Remainder));
        }
      }
    }
    EXPECT_DOUBLE_EQ(b.Forecast, 31 * -30.0 / 15);
  }
  // A custom period that has ended forecasts what it counted; one still to come its plan (income) or 0.
  auto custom = [&](QDate begin, QDate end, bool income) {
    return One(Budget(0, 100, [&](TBudget& x) {
      x.Data.BeginDate = begin;
      x.Data.EndDate = end;
      x.Data.FixedEnd = true;
      x.Data.IncludeIncomes = income;
    }));
  };
  EXPECT_DOUBLE_EQ(custom(D(2024, 1, 1), D(2024, 1, 31), false).Forecast, -40);
  EXPECT_DOUBLE_EQ(custom(D(2024, 4, 1), D(2024, 4, 30), false).Forecast, 0);
  EXPECT_DOUBLE_EQ(custom(D(2024, 4, 1), D(2024, 4, 30), true).Forecast, 100);
}

// ---- Loans ----------------------------------------------------------------------------------------------

class LoanTest : public LedgerTest {
 protected:
  uint64_t Loan(bool borrowed, double amount, const std::function<void(TLoan&)>& tweak = {}) {
    TLoan l;
    l.Data.Borrowed = borrowed;
    l.Data.Amount = amount;
    l.Data.EndDate = D(2025, 1, 1);
    if (tweak) tweak(l);
    return Put(l, l.Header.OwnerID, l.Header.Hidden);
  }
  void Name(uint64_t loan, uint64_t transaction) {
    TLoan l;
    ASSERT_TRUE(db.GetLoan(loan, l, true));
    l.Data.TransactionID = transaction;
    db.ModifyLoan(l);
  }
  // A loan row: its stored Amount is what the loan counts.
  uint64_t Row(uint64_t loan, QDate date, uint64_t from, uint64_t to, double amount, bool cleared = true) {
    return Tx(date, from, amount, to, amount, [&](TTransaction& t) {
      t.Data.LoanID = loan;
      t.Data.Amount = amount;
      t.Data.Cleared = cleared ? 1 : 0;
    });
  }
  std::vector<TLoan> Query(bool statusFilter = false, bool closed = false, uint64_t id = 0) {
    std::vector<TLoan> out(1);
    EXPECT_TRUE(db.QueryLoans(out, {}, {}, {}, {}, {}, statusFilter, closed, false, false, id));
    return out;
  }
};

std::vector<uint64_t> RowIDs(const TLoan& loan) {
  std::vector<uint64_t> ids;
  for (const TTransaction& t : loan.Transactions) ids.push_back(t.Header.ID);
  return ids;
}

TEST_F(LoanTest, BorrowedLoanRepaidIsClosedAndEachRowCountsOnce) {
  const uint64_t a = Account(usd, 0);
  const uint64_t loan = Loan(true, 1000);
  const uint64_t other = Loan(true, 300);
  const uint64_t opening = Row(loan, D(2024, 1, 2), 0, a, 1000);
  Name(loan, opening);
  const uint64_t r1 = Row(loan, D(2024, 2, 1), a, 0, 400);
  const uint64_t r2 = Row(loan, D(2024, 3, 1), a, 0, 600);
  const uint64_t open = Row(loan, D(2024, 3, 5), a, 0, 100, false);  // uncleared: listed, not counted
  const uint64_t ahead = Row(loan, D(2024, 4, 1), a, 0, 50, false);  // after today: in the share only
  Row(loan, D(2024, 2, 2), a, Account(usd, 0), 70);                  // a transfer names no repayment
  const uint64_t o1 = Row(other, D(2024, 2, 3), a, 0, 100);

  for (int pass = 0; pass < 2; ++pass) {  // evaluating again finds the same
    const std::vector<TLoan> loans = Query();
    ASSERT_EQ(loans.size(), 2u);
    const TLoan& l = loans[0];
    EXPECT_EQ(RowIDs(l), (std::vector<uint64_t>{opening, r1, r2, open, ahead}));
    EXPECT_DOUBLE_EQ(l.Balance, -1000);
    EXPECT_DOUBLE_EQ(l.Paid, -1000);
    EXPECT_DOUBLE_EQ(l.Remaining, 0);
    EXPECT_DOUBLE_EQ(l.Transactions[0].Amount, 1000);
    EXPECT_DOUBLE_EQ(l.Transactions[0].Percent, 0);
    EXPECT_DOUBLE_EQ(l.Transactions[1].Amount, -400);
    EXPECT_DOUBLE_EQ(l.Transactions[1].Percent, 0.4);
    EXPECT_DOUBLE_EQ(l.Transactions[1].Remainder, -600);
    EXPECT_DOUBLE_EQ(l.Transactions[3].Percent, 1.0);
    EXPECT_DOUBLE_EQ(l.Transactions[4].Percent, 1.05);
    EXPECT_DOUBLE_EQ(l.Transactions[4].Remainder, 50);
    EXPECT_EQ(RowIDs(loans[1]), (std::vector<uint64_t>{o1}));
    EXPECT_DOUBLE_EQ(loans[1].Remaining, -200);
  }
  // Closed and open: the named loan stays whatever its state.
  std::vector<TLoan> closed = Query(true, true);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Header.ID, loan);
  EXPECT_EQ(Query(true, true, other).size(), 1u);
  ASSERT_EQ(Query(true, false).size(), 1u);
  EXPECT_EQ(Query(true, false)[0].Header.ID, other);
}

TEST_F(LoanTest, LentLoanMoreLendingAndScheduledRepayments) {
  const uint64_t a = Account(usd, 0);
  const uint64_t loan = Loan(false, 500, [](TLoan& l) { l.Data.EndDate = D(2024, 3, 25); });
  // Runs the query on to the end of June.
  const uint64_t later = Loan(true, 10, [](TLoan& l) { l.Data.EndDate = D(2024, 6, 30); });
  Name(loan, Row(loan, D(2024, 1, 5), a, 0, 500));
  Row(loan, D(2024, 2, 1), a, 0, 100);  // lent more
  // Every 10 days from 1 March: two are due and posted, each counted once; one comes as a ghost, and the
  // ghosts after the loan's end are left out.
  Scheduled(D(2024, 3, 1), 10, 0, 0, a, 50, [&](TScheduledTransaction& s) {
    s.Data.LoanID = loan;
    s.Data.Amount = 50;
  });
  const std::vector<TLoan> loans = Query();
  ASSERT_EQ(loans.size(), 2u);
  const TLoan& l = loans[0];
  ASSERT_EQ(l.Transactions.size(), 5u);
  EXPECT_FALSE(l.Transactions[3].IsGhost);
  EXPECT_EQ(l.Transactions[3].Data.Date, D(2024, 3, 11));
  EXPECT_TRUE(l.Transactions[4].IsGhost);
  EXPECT_EQ(l.Transactions[4].Data.Date, D(2024, 3, 21));
  EXPECT_DOUBLE_EQ(l.Balance, 600);
  EXPECT_DOUBLE_EQ(l.Paid, 100);
  EXPECT_DOUBLE_EQ(l.Remaining, 500);
  EXPECT_DOUBLE_EQ(l.Transactions[4].Amount, 50);
  EXPECT_DOUBLE_EQ(l.Transactions[4].Percent, 150.0 / 600);
  EXPECT_DOUBLE_EQ(l.Transactions[4].Remainder, 450);
  EXPECT_TRUE(loans[1].Transactions.empty());
  EXPECT_EQ(loans[1].Header.ID, later);
  EXPECT_DOUBLE_EQ(loans[1].Remaining, -10);
  EXPECT_EQ(Query(true, true).size(), 0u);
  EXPECT_EQ(Query(true, false).size(), 2u);
  // Posting again on the next evaluation adds nothing.
  EXPECT_EQ(Query()[0].Transactions.size(), 5u);
}

TEST_F(LoanTest, SelectionAndVisibility) {
  const uint64_t cat = Category();
  const uint64_t secret = Category(0, kOther, true);
  const uint64_t tag = Category();
  const uint64_t lent = Loan(false, 1, [&](TLoan& l) { l.Categories.PayeeID = cat; });
  const uint64_t borrowed = Loan(true, 1, [&](TLoan& l) { l.Tags = {tag}; });
  Loan(true, 1, [&](TLoan& l) { l.Categories.CategoryID = secret; });
  db.SetCurrentUser(kUser);

  auto ids = [&](std::vector<uint64_t> payees, std::vector<uint64_t> tags, bool direction, bool isBorrowed) {
    std::vector<TLoan> out;
    db.QueryLoans(out, {}, {}, payees, {}, tags, false, false, direction, isBorrowed, 0);
    std::vector<uint64_t> r;
    for (const TLoan& l : out) r.push_back(l.Header.ID);
    return r;
  };
  using V = std::vector<uint64_t>;
  EXPECT_EQ(ids({}, {}, false, false), (V{lent, borrowed}));
  EXPECT_EQ(ids({}, {}, true, true), (V{borrowed}));
  EXPECT_EQ(ids({}, {}, true, false), (V{lent}));
  EXPECT_EQ(ids({cat}, {}, false, false), (V{lent}));
  EXPECT_EQ(ids({}, {tag}, false, false), (V{borrowed}));
}

}  // namespace
