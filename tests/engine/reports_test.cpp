// The report queries: account balances with cleared and expected figures and group marks, the planned next
// occurrences of schedules, the events of a period and the planned events, the balance history day by day,
// and the small counts.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "ledger_fixture.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

class ReportTest : public LedgerTest {
 protected:
  // With `kOther` as owner and `hidden` set, the group, and through it the accounts in it, is out
  // of sight for `kUser` but not for user 0.
  uint64_t Group(uint32_t image, uint64_t owner = 0, bool hidden = false) {
    TAccGroup g;
    g.Data.ImageIndex = image;
    return Put(g, owner, hidden);
  }
  // Group 0 stands for no group. `visible` is the account's own display mark and has nothing to do
  // with access rights.
  uint64_t InGroup(uint64_t group, double initial = 0, bool visible = true) {
    return Account(usd, initial, [&](TAccount& a) {
      a.Data.GroupID = group;
      a.Data.Visible = visible;
    });
  }
  // Belongs to `kOther` and is hidden, so `kUser` does not see it while user 0 does.
  uint64_t Hidden() {
    return Account(usd, 0, [](TAccount& a) { a.SetAccess(false, true, kOther); });
  }
  // The transaction is hidden only through the category passed in, which therefore has to be a
  // hidden one.
  static void HiddenCategory(TTransaction& t, uint64_t category) { t.Categories.CategoryID = category; }
};

// Keeps the order of the list, so comparing the result checks the order of a query as well as its
// contents.
template <class T>
std::vector<uint64_t> IDs(const std::vector<T>& list) {
  std::vector<uint64_t> ids;
  for (const T& e : list) ids.push_back(e.Header.ID);
  return ids;
}

using V = std::vector<uint64_t>;

// Amounts are worked out per account for a limit ten days ahead. What has happened up to today
// goes into the balance, what follows up to the limit into the expected figures, and entries with
// something hidden from the user into neither, except for a transfer's visible side.
TEST_F(ReportTest, AccountBalancesWithExpectedFiguresUpToTheLimitAndGroupMarks) {
  const uint64_t g1 = Group(5);
  const uint64_t g2 = Group(9);
  const uint64_t secretGroup = Group(1, kOther, true);
  const uint64_t secret = Category(0, kOther, true);
  // Made in another order than they are shown in.
  const uint64_t e = InGroup(g2);
  const uint64_t b = InGroup(g1);
  const uint64_t c = InGroup(0, 7, false);
  const uint64_t a = InGroup(g1, 100);
  const uint64_t h = Hidden();
  // The account itself is not hidden, but its group is, which keeps it out of the user's list.
  InGroup(secretGroup);

  Tx(today - 5, a, 10, 0, 0);
  Tx(today - 4, 0, 0, a, 5, [](TTransaction& t) { t.Data.Cleared = 0; });
  Tx(today - 3, a, 20, h, 20);  // one side the user sees: counts there
  Tx(today - 2, a, 99, 0, 0, [&](TTransaction& t) { HiddenCategory(t, secret); });
  Tx(today + 5, 0, 0, a, 30, [](TTransaction& t) { t.Data.Cleared = 0; });
  Tx(today + 40, a, 1000, 0, 0);                  // after the limit
  Scheduled(today + 1, 7, b, 3, 0, 0);            // ghosts on days 1 and 8 up to the limit
  Scheduled(today - 1, 30, 0, 0, e, 4);           // posted now, the next after the limit

  // `SetSortOrder` takes no user and works for the current one, so the user must be set before the
  // orders.
  db.SetCurrentUser(kUser);
  for (auto [id, order] : {std::pair{a, 1u}, {c, 2u}, {b, 3u}, {e, 4u}}) db.SetSortOrder(id, order, false);

  QDate limit = today + 10;
  // Starts with a leftover element; the query has to clear the list, or the ID comparison fails.
  std::vector<TAccount> out(1);
  ASSERT_TRUE(db.GetAccountBalances(out, true, true, limit));
  ASSERT_EQ(IDs(out), (V{a, c, b, e}));
  struct Figures {
    double balance, cleared, income, expense;
  };
  // For `a`: 100 - 10 + 5 - 20 = 75, and 70 without the uncleared 5; the 30 on day 5 is expected
  // income. For `b`: two ghosts of 3 make -6. For `e`: the posted 4 counts as cleared, and its
  // next occurrence on day 29 is past the limit.
  const Figures expected[] = {{75, 70, 30, 0}, {7, 7, 0, 0}, {0, 0, 0, -6}, {4, 4, 0, 0}};
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(out[i].Balance, expected[i].balance);
    EXPECT_DOUBLE_EQ(out[i].ClearedBalance, expected[i].cleared);
    EXPECT_DOUBLE_EQ(out[i].ExpectedIncome, expected[i].income);
    EXPECT_DOUBLE_EQ(out[i].ExpectedExpense, expected[i].expense);
  }
  // A group mark on the first account of each run; the account without a group does not break the run.
  EXPECT_TRUE(out[0].HasGroup && out[0].DrawGroupImage);
  EXPECT_EQ(out[0].GroupImage, 5u);
  EXPECT_FALSE(out[1].HasGroup || out[1].DrawGroupImage);
  EXPECT_TRUE(out[2].HasGroup);
  EXPECT_FALSE(out[2].DrawGroupImage);
  EXPECT_TRUE(out[3].HasGroup && out[3].DrawGroupImage);
  EXPECT_EQ(out[3].GroupImage, 9u);

  // The limit decides what is expected: before the ghosts and the posted one after today, nothing.
  limit = today;
  db.GetAccountBalances(out, true, true, limit);
  EXPECT_DOUBLE_EQ(out[0].ExpectedIncome, 0);
  EXPECT_DOUBLE_EQ(out[2].ExpectedExpense, 0);
  // Moving the limit changes the expected figures but not the balance.
  EXPECT_DOUBLE_EQ(out[0].Balance, 75);

  // Without balances every figure is 0; without `all` only the accounts marked visible.
  db.GetAccountBalances(out, false, false, limit);
  // `c` was made with `visible` false and drops out. That puts `b` right after `a` in the same
  // group, so `b` still gets no mark.
  ASSERT_EQ(IDs(out), (V{a, b, e}));
  for (const TAccount& account : out) {
    EXPECT_EQ(account.Balance, 0);
    EXPECT_EQ(account.ClearedBalance, 0);
    EXPECT_EQ(account.ExpectedIncome, 0);
    EXPECT_EQ(account.ExpectedExpense, 0);
    EXPECT_TRUE(account.HasGroup);
  }
  EXPECT_FALSE(out[1].DrawGroupImage);

  // The owner sees the hidden account and the one in the hidden group as well.
  db.SetCurrentUser(0);
  db.GetAccountBalances(out, true, false, limit);
  // The four from before, the hidden account and the one in the hidden group. The display orders
  // were set for the other user, so only the number is checked.
  EXPECT_EQ(out.size(), 6u);
}

// The set is `a` and `b`, reported in dollars with a euro worth 2. The opening balance is 100 + 20
// - 10 = 110, since the uncleared 1000 in February is left out. The three switches add transfers
// within the set, loan payments and uncleared entries of the period to the result.
TEST_F(ReportTest, BalanceHistoryDayByDay) {
  const uint64_t a = Account(usd, 100);
  const uint64_t b = Account(eur, 10);  // 20 dollars
  const uint64_t c = Account(usd, 1000);
  const uint64_t secret = Category(0, kOther, true);
  auto uncleared = [](TTransaction& t) { t.Data.Cleared = 0; };
  Tx(D(2024, 2, 20), a, 10, 0, 0);
  Tx(D(2024, 2, 25), a, 1000, 0, 0, uncleared);
  Tx(D(2024, 3, 3), 0, 0, a, 50);
  // Takes 20 dollars from `a` and brings 15 euros, 30 dollars, to `b`. The balance rises by 10
  // either way; the day's change includes it only with `internal`, 60 instead of 50.
  Tx(D(2024, 3, 3), a, 20, b, 15);  // within the set: -20 + 30
  // The balance falls to 165 in both runs. Without `loans` the day shows no change and no expense,
  // yet it is marked as touched.
  Tx(D(2024, 3, 5), a, 5, 0, 0, [](TTransaction& t) { t.Data.LoanID = 9; });
  Tx(D(2024, 3, 8), c, 7, 0, 0);
  // `c` is outside the set, so this is income of 4 and not an internal transfer; the payment from
  // `c` on day 8 leaves no trace.
  Tx(D(2024, 3, 10), c, 4, a, 4);
  Tx(D(2024, 3, 12), a, 9, 0, 0, [&](TTransaction& t) { t.Categories.PayeeID = secret; });
  Tx(D(2024, 3, 20), a, 30, 0, 0, uncleared);
  Scheduled(D(2024, 3, 25), 100, 0, 0, b, 1);  // a ghost of 2 dollars
  Tx(D(2024, 4, 2), a, 100, 0, 0);
  db.SetCurrentUser(kUser);

  struct Day {
    int day;
    double balance, change, incomes, expenses;
    bool touched;
  };
  // Passes the two dates the wrong way round and expects them back swapped. The map starts with a
  // day of 1999 that must be gone, leaving one record for each of the 31 days, quiet ones
  // included. The listed days are a selection.
  auto check = [&](bool internal, bool loans, bool futureUncleared, const std::vector<Day>& days) {
    std::set<uint64_t> accounts{a, b};
    uint64_t currency = usd;
    QDate begin = D(2024, 3, 31);
    QDate end = D(2024, 3, 1);
    std::map<QDate, TBalanceDay> out{{D(1999, 1, 1), {}}};
    db.QueryBalanceHistory(accounts, currency, begin, end, out, internal, loans, futureUncleared);
    EXPECT_EQ(begin, D(2024, 3, 1));
    EXPECT_EQ(end, D(2024, 3, 31));
    // A failure here leaves the lambda, not the test; the day checks after it need the full map,
    // as `at` throws for a missing day.
    ASSERT_EQ(out.size(), 31u);
    EXPECT_EQ(out.begin()->first, D(2024, 3, 1));
    for (const Day& d : days) {
      SCOPED_TRACE(d.day);
      const TBalanceDay& r = out.at(D(2024, 3, d.day));
      EXPECT_DOUBLE_EQ(r.Balance, d.balance);
      EXPECT_DOUBLE_EQ(r.Change, d.change);
      EXPECT_DOUBLE_EQ(r.Incomes, d.incomes);
      EXPECT_DOUBLE_EQ(r.Expenses, d.expenses);
      EXPECT_EQ(r.Touched, d.touched);
    }
  };
  check(false, false, false,
        {{1, 110, 0, 0, 0, false},
         {2, 110, 0, 0, 0, false},
         {3, 170, 50, 50, 0, true},
         {4, 170, 0, 0, 0, false},
         {5, 165, 0, 0, 0, true},
         {8, 165, 0, 0, 0, false},
         {10, 169, 4, 4, 0, true},
         {12, 169, 0, 0, 0, false},
         {20, 169, 0, 0, 0, false},
         {25, 171, 2, 2, 0, true},
         {31, 171, 0, 0, 0, false}});
  // With all three switches on, the uncleared 30 on day 20 brings the balance to 139 and the ghost
  // to 141. Day 3 still ends at 170, so the uncleared 1000 before the period stays out even now.
  check(true, true, true,
        {{3, 170, 60, 60, 0, true},
         {5, 165, -5, 0, -5, true},
         {20, 139, -30, 0, -30, true},
         {31, 141, 0, 0, 0, false}});

  // An empty set becomes every account the user sees.
  std::set<uint64_t> accounts;
  uint64_t currency = usd;
  QDate begin = D(2024, 3, 1), end = D(2024, 3, 1);
  std::map<QDate, TBalanceDay> out;
  db.QueryBalanceHistory(accounts, currency, begin, end, out, false, false, false);
  EXPECT_EQ(accounts, (std::set<uint64_t>{a, b, c}));
  // The 110 of `a` and `b` plus the 1000 of `c`, whose payments come later in the month.
  EXPECT_DOUBLE_EQ(out.at(begin).Balance, 1110);

  // A period of billions of days gets records for 1900 to 2199 only.
  begin = QDate::FromVal(INT32_MIN);
  end = QDate::FromVal(INT32_MAX);
  // `accounts` was filled by the call before, so this one runs with the same three accounts.
  db.QueryBalanceHistory(accounts, currency, begin, end, out, false, false, false);
  EXPECT_EQ(out.size(), static_cast<size_t>(TQuenzDB::kLastHistoryDay - TQuenzDB::kFirstHistoryDay + 1));
  EXPECT_EQ(out.begin()->first, D(1900, 1, 1));
  // The plain opening balances, 100 + 20 + 1000, as no transaction is that old.
  EXPECT_DOUBLE_EQ(out.begin()->second.Balance, 1120);
  EXPECT_EQ(out.rbegin()->first, D(2199, 12, 31));
}

// One row per visible schedule, in the order they were made. Schedules that touch a hidden account
// or a hidden family are missing, and one that has ended still gets a row, but without a date.
TEST_F(ReportTest, PlannedTransactionsAreTheNextOccurrences) {
  const uint64_t a = Account(usd, 0);
  const uint64_t e = Account(eur, 0);
  const uint64_t h = Hidden();
  const uint64_t secret = Category(0, kOther, true);
  const uint64_t tag = Category();
  const uint64_t weekly = Scheduled(today - 3, 7, e, 10, 0, 0, [](TScheduledTransaction& s) { s.Name = U"Rent"; });
  const uint64_t ended = Scheduled(today - 20, 30, a, 1, 0, 0, [&](TScheduledTransaction& s) {
    s.Schedule.End = true;
    s.Schedule.EndDate = today - 10;
  });
  const uint64_t checked = Scheduled(today + 2, 7, 0, 0, a, 5, [&](TScheduledTransaction& s) {
    s.Data.CustomCheckBox = true;
    s.Tags = {tag};
  });
  Scheduled(today + 1, 7, h, 1, 0, 0);
  Scheduled(today + 1, 7, a, 1, 0, 0, [&](TScheduledTransaction& s) { s.Categories.FamilyID = secret; });
  db.SetCurrentUser(kUser);

  struct Q {
    std::set<uint64_t> accounts{};
    std::vector<uint64_t> tags{};
    bool checkBox = false, status = false, active = false;
  };
  auto run = [&](Q q) {
    std::vector<TTransaction> out(1);
    uint64_t currency = usd;
    // `status` switches the filter on and `active` is the value it looks for; with `status` false,
    // as in the first run, `active` has no effect.
    const uint64_t n = db.QueryPlannedTransactions(out, currency, q.accounts, {}, {}, {}, {}, q.tags, q.checkBox,
                                                   true, false, 0, q.status, q.active);
    // EXPECT and not ASSERT, because a fatal check cannot be used in a lambda that returns a
    // value.
    EXPECT_EQ(n, out.size());
    return out;
  };
  std::vector<TTransaction> rows = run({});
  ASSERT_EQ(rows.size(), 3u);
  std::set<uint64_t> seen;
  for (const TTransaction& t : rows) {
    EXPECT_TRUE(t.IsGhost);
    EXPECT_TRUE(seen.insert(t.Header.ID).second);
    // The rows are made up for the answer: their IDs differ from one another and belong to no
    // stored entry in any group.
    for (uint32_t g = 0; g < kGroupCount; ++g) EXPECT_EQ(db.GetEntry(t.Header.ID, g), nullptr);
  }
  EXPECT_EQ(rows[0].ScheduleID, weekly);
  EXPECT_EQ(rows[0].Data.Date, today + 4);  // posted on day -3, next on day 4
  // 10 euros going out, in dollars: -20.
  EXPECT_DOUBLE_EQ(rows[0].Amount, -20);
  EXPECT_EQ(rows[0].Name, U"Rent");
  // The name is filled in, but without the ID of the schedule's text entry, so the row does not
  // share it.
  EXPECT_EQ(rows[0].Data.NameID, 0u);
  EXPECT_EQ(rows[1].Data.Date.Val, 0);  // no next occurrence
  // Not begun yet, so the next occurrence is the begin date itself.
  EXPECT_EQ(rows[2].Data.Date, today + 2);
  EXPECT_DOUBLE_EQ(rows[2].Amount, 5);

  auto schedules = [](const std::vector<TTransaction>& list) {
    V ids;
    for (const TTransaction& t : list) ids.push_back(t.ScheduleID);
    return ids;
  };
  EXPECT_EQ(schedules(run({.status = true, .active = true})), (V{weekly, checked}));
  EXPECT_EQ(schedules(run({.status = true, .active = false})), (V{ended}));
  EXPECT_EQ(schedules(run({.checkBox = true})), (V{checked}));
  EXPECT_EQ(schedules(run({.tags = {tag}})), (V{checked}));
  // The weekly schedule runs on the euro account and drops out.
  EXPECT_EQ(schedules(run({.accounts = {a}})), (V{ended, checked}));
  // The account set counts only its own side.
  const std::vector<TTransaction> inA = run({.accounts = {a, h}});
  EXPECT_DOUBLE_EQ(inA[0].Amount, -1);
}

// The period is 5 to 25 March, again passed in reverse. Stored events come in the order they were
// made, not by date, and the ghosts of schedules follow them.
TEST_F(ReportTest, EventsOfAPeriodAndPlannedEvents) {
  const uint64_t secret = Category(0, kOther, true);
  const uint64_t tag = Category();
  const uint64_t one = Event(D(2024, 3, 10), [](TEvent& e) { e.Name = U"One"; });
  const uint64_t overdue = Event(D(2024, 3, 1));
  Event(D(2024, 3, 2), [](TEvent& e) { e.Data.EventFlag = 0; });
  Event(D(2024, 3, 12), [&](TEvent& e) { e.Categories.ProjectID = secret; });
  const uint64_t coded = Event(D(2024, 3, 14), [](TEvent& e) {
    e.Data.FirstCode = 3;
    e.Data.SecondCode = 5;
  });
  // Same codes as `coded` but with `EventFlag` 0: the pair shows that the code filters act on
  // flagged events.
  const uint64_t unflagged = Event(D(2024, 3, 13), [](TEvent& e) {
    e.Data.EventFlag = 0;
    e.Data.FirstCode = 3;
    e.Data.SecondCode = 5;
  });
  Event(D(2024, 3, 26));
  TScheduledEvent ping;
  ping.Schedule.ScheduleType = 2;
  ping.Schedule.Day = 5;
  // Every five days from the 17th: the 17th and 22nd fall in the period, the 27th does not.
  ping.Schedule.BeginDate = D(2024, 3, 17);
  ping.Name = U"Ping";
  ping.Tags = {tag};
  const uint64_t pingID = Put(ping);
  TScheduledEvent over = ping;  // ended before it began: never occurs
  over.Schedule.End = true;
  over.Schedule.EndDate = D(2024, 3, 1);
  over.Schedule.BeginDate = D(2024, 3, 10);
  over.Tags.clear();
  const uint64_t overID = Put(over);
  db.SetCurrentUser(kUser);

  struct Q {
    std::vector<uint64_t> tags{};
    bool second = false, first = false, keepOverdue = false, withoutTexts = false;
  };
  auto run = [&](Q q) {
    std::vector<TEvent> out(1);
    QDate begin = D(2024, 3, 25);
    QDate end = D(2024, 3, 5);
    EXPECT_TRUE(db.QueryEvents(out, begin, end, {}, {}, {}, {}, q.tags, q.second, 2, q.first, 1, q.keepOverdue,
                               q.withoutTexts));
    EXPECT_EQ(begin, D(2024, 3, 5));
    EXPECT_EQ(end, D(2024, 3, 25));
    return out;
  };
  std::vector<TEvent> events = run({});
  // The 14th stands before the 13th, as made. Both ghosts carry the ID of their schedule, so the
  // same ID appears twice.
  ASSERT_EQ(IDs(events), (V{one, coded, unflagged, pingID, pingID}));
  EXPECT_EQ(events[0].Name, U"One");
  EXPECT_TRUE(events[3].IsGhost);
  EXPECT_EQ(events[3].Data.Date, D(2024, 3, 17));
  EXPECT_EQ(events[4].Data.Date, D(2024, 3, 22));
  EXPECT_EQ(events[4].Name, U"Ping");
  // Adds the flagged event of 1 March. The one of 2 March has `EventFlag` 0 and stays out.
  EXPECT_EQ(IDs(run({.keepOverdue = true})), (V{one, overdue, coded, unflagged, pingID, pingID}));
  EXPECT_EQ(IDs(run({.first = true})), (V{one, unflagged, pingID, pingID}));
  EXPECT_EQ(IDs(run({.second = true})), (V{one, unflagged, pingID, pingID}));
  events = run({.tags = {tag}, .withoutTexts = true});
  // The ghosts match by the tag of their schedule, even though texts are not loaded.
  ASSERT_EQ(IDs(events), (V{pingID, pingID}));
  EXPECT_TRUE(events[0].Name.empty());

  // The next occurrence of each schedule as an event of its own.
  auto planned = [&](bool status, bool active) {
    std::vector<TEvent> out(1);
    EXPECT_TRUE(db.QueryPlannedEvents(out, {}, {}, {}, {}, {}, false, 0, false, 0, status, active));
    return out;
  };
  events = planned(false, false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ScheduleID, pingID);
  EXPECT_EQ(events[0].Data.Date, D(2024, 3, 17));
  EXPECT_TRUE(events[0].IsGhost);
  // Unlike the ghosts of a period, a planned event has an ID of its own and leads back to its
  // schedule through `ScheduleID`.
  EXPECT_NE(events[0].Header.ID, pingID);
  EXPECT_EQ(events[0].Name, U"Ping");
  // `over` has no occurrence, so its date is 0; that also makes it the inactive one below.
  EXPECT_EQ(events[1].Data.Date.Val, 0);
  ASSERT_EQ(planned(true, true).size(), 1u);
  ASSERT_EQ(planned(true, false).size(), 1u);
  EXPECT_EQ(planned(true, false)[0].ScheduleID, overID);
}

// Both counts run for a user who does not see `secret`, and the uncleared one again for user 0,
// who does.
TEST_F(ReportTest, CountsOfWhatIsDue) {
  const uint64_t a = Account(usd, 0);
  const uint64_t secret = Category(0, kOther, true);
  auto uncleared = [](TTransaction& t) { t.Data.Cleared = 0; };
  auto inSplit = [](TTransaction& t) {
    t.Data.Cleared = 0;
    t.Data.SplitID = 555;
  };
  Tx(today - 3, a, 1, 0, 0, inSplit);
  // Shares `SplitID` 555 with the one above, so the two count as one item.
  Tx(today - 3, a, 2, 0, 0, inSplit);
  Tx(today, a, 3, 0, 0, uncleared);
  Tx(today - 1, a, 4, 0, 0);
  Tx(today + 1, a, 5, 0, 0, uncleared);
  Tx(today - 1, a, 6, 0, 0, [&](TTransaction& t) {
    t.Data.Cleared = 0;
    t.Categories.CategoryID = secret;
  });

  Event(today);
  Event(today - 30);
  Event(today + 1);
  Event(today, [](TEvent& e) { e.Data.FirstCode = 2; });
  Event(today, [](TEvent& e) { e.Data.EventFlag = 0; });
  Event(today, [&](TEvent& e) { e.Categories.CategoryID = secret; });
  TScheduledEvent due;
  due.Schedule.ScheduleType = 2;
  due.Schedule.Day = 10;
  due.Schedule.BeginDate = today - 12;  // posted on days -12 and -2
  Put(due);
  db.SetCurrentUser(kUser);

  // The split and today's entry. Cleared, future and hidden ones do not count.
  EXPECT_EQ(db.CountUnclearedDue(), 2u);
  // Today's plain event, the one 30 days old and the two posted by the schedule. Those with
  // `FirstCode` 2, with `EventFlag` 0, with a hidden category or dated tomorrow do not count.
  EXPECT_EQ(db.CountDueEvents(), 4u);
  // Asked again on purpose: the occurrences already posted must not be posted a second time and
  // raise the count.
  EXPECT_EQ(db.CountDueEvents(), 4u);
  db.SetCurrentUser(0);
  // The uncleared entry in the hidden category comes on top for user 0.
  EXPECT_EQ(db.CountUnclearedDue(), 3u);
}

// Each switch requires an account on its side of the schedule, so with both set just the transfer
// is left, and with neither all three visible schedules are listed.
TEST_F(ReportTest, VisibleScheduledTransactionsBySide) {
  const uint64_t a = Account(usd, 0);
  const uint64_t b = Account(usd, 0);
  const uint64_t h = Hidden();
  const uint64_t secret = Category(0, kOther, true);
  const uint64_t out = Scheduled(today, 7, a, 1, 0, 0);
  const uint64_t in = Scheduled(today, 7, 0, 0, a, 1);
  const uint64_t transfer = Scheduled(today, 7, a, 1, b, 1);
  Scheduled(today, 7, a, 1, h, 1);  // one side hidden is enough
  Scheduled(today, 7, a, 1, 0, 0, [&](TScheduledTransaction& s) { s.Categories.PayeeID = secret; });
  db.SetCurrentUser(kUser);

  auto run = [&](bool withdrawOnly, bool targetOnly) {
    std::vector<TScheduledTransaction> list(1);
    const uint64_t n = db.GetVisibleScheduledTransactions(list, withdrawOnly, targetOnly);
    EXPECT_EQ(n, list.size());
    return IDs(list);
  };
  EXPECT_EQ(run(false, false), (V{out, in, transfer}));
  EXPECT_EQ(run(true, false), (V{out, transfer}));
  EXPECT_EQ(run(false, true), (V{in, transfer}));
  EXPECT_EQ(run(true, true), (V{transfer}));
}

}  // namespace
