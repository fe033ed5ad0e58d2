// The period query of transactions: the opening balance, what the user may not see, the order of the rows and
// the numbering of rows without a time, the running balance and the filters, amounts in a display currency,
// unposted occurrences up to the end of the period and the loan rows; the plain reads of transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "category.h"
#include "clock_fixture.h"
#include "currency.h"
#include "db_fixture.h"
#include "query_fixture.h"
#include "split.h"
#include "transaction.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Checks the period query on small stores whose balances can be worked out by hand. A test fills
// the store through Account, Category and Tx, sets a Query, whose defaults cover 30 days either
// side of today with the filters off, and reads the rows back through Run. Run passes the dates
// and the account set on by reference, so the query may put the dates in order and fill an empty
// set, and a Query used again carries those values along. The fixture fixes the clock and starts
// as user 0 until a test switches.
struct Query {
  uint64_t currency = 0;
  QDate begin = kToday - 30;
  QDate end = kToday + 30;
  std::set<uint64_t> accounts;
  std::vector<uint64_t> categories, families, payees, projects, tags;
  bool checkBoxFilter = false;
  bool checkBoxValue = false;
  bool clearedFilter = false;
  uint32_t clearedValue = 0;
  bool keepUncleared = false;
  bool withoutTexts = false;
  bool loanRowsOnly = false;
};

std::vector<uint64_t> IDs(const std::vector<TTransaction>& rows) {
  std::vector<uint64_t> ids;
  for (const TTransaction& t : rows) ids.push_back(t.Header.ID);
  return ids;
}

// The store starts with two currencies, one euro being worth two dollars, so conversions can be
// checked in the head.
class QueryTest : public FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    At(kToday);
    db.SetCurrentUser(0);
    usd = Put(TCurrency{});
    eur = Put(TCurrency{});
    ASSERT_TRUE(db.SetExRate(eur, usd, 2.0));
  }

  template <class T>
  uint64_t Put(T entry, uint64_t owner = 0, bool hidden = false, uint64_t id = 0) {
    entry.SetAccess(false, hidden, owner);
    // 0 asks for a new ID. A given one replaces the stored entry with that ID or, as the sorting
    // test needs, creates one under it.
    entry.Header.ID = id;
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db.SaveEntry(e, db.Now());
  }
  uint64_t Account(uint64_t currency, double initial, uint64_t owner = 0, bool hidden = false) {
    TAccount a;
    a.Data.CurrencyID = currency;
    a.Data.InitialBalance = initial;
    return Put(a, owner, hidden);
  }
  uint64_t Category(uint64_t parent, uint64_t owner = 0, bool hidden = false) {
    TCategory c;
    c.Data.RootID = parent;
    return Put(c, owner, hidden);
  }
  // Cleared, with a time of day, unless the tweak says otherwise.
  uint64_t Tx(QDate date, uint64_t from, double out, uint64_t to, double in,
              const std::function<void(TTransaction&)>& tweak = {}, uint64_t id = 0) {
    TTransaction t;
    t.Data.Date = date;
    // One hour. A time other than 0 keeps the row out of the numbering of untimed rows.
    t.Data.Time = QTime(3600000);
    t.Data.WithdrawAccountID = from;
    t.Data.WithdrawAmount = out;
    t.Data.TargetAccountID = to;
    t.Data.TargetAmount = in;
    t.Data.Cleared = 1;
    t.Name = U"row";
    // Runs before Put, whose arguments are read from the header, so access set by a tweak is kept.
    if (tweak) tweak(t);
    const uint64_t stored = Put(t, t.Header.OwnerID, t.Header.Hidden, id);
    if (!t.Tags.empty()) t.SaveTags(stored, db);
    return stored;
  }

  std::vector<TTransaction> Run(Query& q) {
    // Starts with a stray row, so a query that appended instead of replacing would show in the
    // results.
    std::vector<TTransaction> out(1);
    const uint64_t n = db.QueryTransactions(out, q.currency, q.begin, q.end, q.accounts, q.categories, q.families,
                                            q.payees, q.projects, q.tags, q.checkBoxFilter, q.checkBoxValue,
                                            q.clearedFilter, q.clearedValue, q.keepUncleared, q.withoutTexts,
                                            q.loanRowsOnly);
    EXPECT_EQ(n, out.size());
    return out;
  }

  QueryDB db;
  uint64_t usd = 0;
  uint64_t eur = 0;
};

auto Uncleared = [](TTransaction& t) { t.Data.Cleared = 0; };

TEST_F(QueryTest, OpeningBalanceTakesClearedAndFutureRowsBeforeThePeriod) {
  const uint64_t a = Account(usd, 100);
  const uint64_t b = Account(usd, 1000);
  Tx(kToday - 20, a, 10, 0, 0);                          // cleared: moves the opening balance
  const uint64_t pastUncleared = Tx(kToday - 20, a, 7, 0, 0, Uncleared);
  Tx(kToday - 20, 0, 0, b, 5);                           // another account: moves nothing
  const uint64_t in1 = Tx(kToday - 1, 0, 0, a, 30);
  const uint64_t in2 = Tx(kToday, a, 4, 0, 0, Uncleared);  // not cleared, not in the future
  const uint64_t in3 = Tx(kToday + 3, a, 6, 0, 0, Uncleared);
  Tx(kToday + 6, a, 1000, 0, 0, Uncleared);  // after the end
  const uint64_t future = Tx(kToday + 12, 0, 0, a, 1);

  Query q;
  q.currency = usd;
  // The opening balance is 100 - 10 = 90; then 30 brings 120, the uncleared 4 of today leaves it
  // there, and the planned 6 of three days ahead makes 114.
  q.begin = kToday - 5;
  q.end = kToday + 5;
  q.accounts = {a};
  std::vector<TTransaction> rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{in1, in2, in3}));
  EXPECT_DOUBLE_EQ(rows[0].Amount, 30);
  EXPECT_DOUBLE_EQ(rows[0].Balance, 120);
  EXPECT_DOUBLE_EQ(rows[1].Amount, -4);
  EXPECT_DOUBLE_EQ(rows[1].Balance, 120);
  EXPECT_DOUBLE_EQ(rows[2].Amount, -6);
  EXPECT_DOUBLE_EQ(rows[2].Balance, 114);

  // An uncleared row before the period is kept on request, with the balance it would have met.
  q.keepUncleared = true;
  rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{pastUncleared, in1, in2, in3}));
  EXPECT_DOUBLE_EQ(rows[0].Amount, -7);
  // It comes first and shows the opening 90, as its 7 is not subtracted.
  EXPECT_DOUBLE_EQ(rows[0].Balance, 90);
  EXPECT_DOUBLE_EQ(rows[3].Balance, 114);

  // A period wholly in the future: uncleared rows between today and its start count as planned.
  q = Query{};
  q.currency = usd;
  q.begin = kToday + 10;
  q.end = kToday + 20;
  q.accounts = {a};
  rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{future}));
  // Together -885. The uncleared 7 and 4 are missing since neither is dated after today, while the
  // uncleared 6 and 1000 count.
  EXPECT_DOUBLE_EQ(rows[0].Balance, 100 - 10 + 30 - 6 - 1000 + 1);
}

TEST_F(QueryTest, DatesAreOrderedInPlaceAndAnEmptySetBecomesEveryAccountTheUserSees) {
  TAccount unmarked;
  // Visible off does not keep an account out of the default set; that takes being hidden from the
  // user.
  unmarked.Data.Visible = false;
  unmarked.Data.InitialBalance = 5;
  const uint64_t a = Account(usd, 1);
  const uint64_t off = Put(unmarked);
  const uint64_t hidden = Account(usd, 1000, kOther, true);
  const uint64_t row = Tx(kToday - 2, 0, 0, off, 2);
  db.SetCurrentUser(kUser);

  Query q;
  // Given in reverse, so begin is the later day. The query must order the two before it asks for
  // occurrences, or the limit noted would be three days ago instead of today.
  q.begin = kToday;
  q.end = kToday - 3;
  std::vector<TTransaction> rows = Run(q);
  EXPECT_EQ(q.begin, kToday - 3);
  EXPECT_EQ(q.end, kToday);
  EXPECT_EQ(db.limits, (std::vector<QDate>{kToday}));
  EXPECT_EQ(q.accounts, (std::set<uint64_t>{a, off}));
  EXPECT_FALSE(q.accounts.count(hidden));
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{row}));
  // Both initial balances go in, 1 and 5, then the row's 2, which makes 8. With the hidden account
  // it would be 1008.
  EXPECT_DOUBLE_EQ(rows[0].Balance, 1 + 5 + 2);

  // Before login nothing is handed out.
  QueryDB fresh;
  // No user is set on this store; besides the count of 0, the two rows already in the vector must
  // be gone.
  std::vector<TTransaction> out(2);
  uint64_t currency = 0;
  QDate begin = kToday - 1, end = kToday + 1;
  std::set<uint64_t> accounts;
  EXPECT_EQ(fresh.QueryTransactions(out, currency, begin, end, accounts, {}, {}, {}, {}, {}, false, false, false,
                                    0, false, false, false),
            0u);
  EXPECT_TRUE(out.empty());
}

TEST_F(QueryTest, RowsHiddenFromTheUserAreLeftOut) {
  const uint64_t a = Account(usd, 0);
  const uint64_t hidden = Account(usd, 0, kOther, true);
  const uint64_t hidden2 = Account(usd, 0, kOther, true);
  const uint64_t secret = Category(2, kOther, true);
  // Not hidden itself, but below a hidden category, which is enough to hide the row that has it as
  // payee.
  const uint64_t below = Category(secret);
  const QDate d = kToday - 1;
  Tx(d, hidden, 5, 0, 0);                   // expense from a hidden account
  Tx(d, 0, 0, hidden, 5);                   // income to it
  Tx(d, hidden, 5, hidden2, 5);             // between two hidden accounts
  const uint64_t transfer = Tx(d, hidden, 3, a, 3);  // one side visible: stays
  Tx(d, a, 1, 0, 0, [&](TTransaction& t) { t.Categories.PayeeID = below; });
  Tx(d, a, 1, 0, 0, [](TTransaction& t) { t.SetAccess(false, true, kOther); });
  const uint64_t own = Tx(d, a, 2, 0, 0, [](TTransaction& t) { t.SetAccess(false, true, kUser); });
  db.SetCurrentUser(kUser);

  Query q;
  q.accounts = {a, hidden};
  std::vector<TTransaction> rows = Run(q);
  std::vector<uint64_t> expected{transfer, own};
  // Both rows share date, time and split, so they come in ID order; sorting here avoids relying on
  // how IDs are handed out.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(IDs(rows), expected);
  // The hidden side is in the set, so the transfer nets out.
  EXPECT_DOUBLE_EQ(rows[0].Amount + rows[1].Amount, -2);

  db.SetCurrentUser(0);
  // All seven rows show because one side of each is a or hidden, even the transfer to hidden2.
  EXPECT_EQ(Run(q).size(), 7u) << "the owner sees every row of the set";
}

// Repeated queries read the store as it is now: every change to the transactions and every change of user
// shows in the next query, in the opening balance as in the rows.
TEST_F(QueryTest, RepeatedQueriesFollowEveryChangeOfTheStore) {
  const uint64_t a = Account(usd, 100);
  const uint64_t before = Tx(kToday - 20, a, 10, 0, 0);
  const uint64_t row = Tx(kToday - 1, 0, 0, a, 30);
  Query q;
  q.currency = usd;
  q.begin = kToday - 5;
  q.end = kToday + 5;
  q.accounts = {a};
  // Gives -1 for no rows, a value no step below expects, instead of reading from an empty vector.
  auto firstBalance = [&]() {
    const std::vector<TTransaction> rows = Run(q);
    return rows.empty() ? -1.0 : rows.front().Balance;
  };
  ASSERT_DOUBLE_EQ(firstBalance(), 120);

  // A saved change of amount and of date: out of the opening balance, into the period.
  TTransaction changed;
  ASSERT_TRUE(db.GetTransaction(before, changed, false));
  changed.Data.WithdrawAmount = 50;
  // Saved under its old ID, so it replaces the row. The opening balance drops to 100 - 50 = 50,
  // and 30 brings 80.
  Put(changed, 0, false, before);
  EXPECT_DOUBLE_EQ(firstBalance(), 80);
  changed.Data.Date = kToday - 2;
  Put(changed, 0, false, before);
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before, row}));

  // Deleted, then back through undo, then gone again through redo.
  db.BeginUndo(1);
  // Belongs to the undo step just begun, which Undo and Redo then take back and repeat; the row
  // returns under the same ID.
  ASSERT_TRUE(db.DeleteEntry(kGroupTransactions, row));
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before}));
  db.Undo();
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before, row}));
  db.Redo();
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before}));

  // A row another user keeps hidden goes with the change of user, and comes back with the owner.
  const uint64_t secret = Tx(kToday, a, 5, 0, 0, [](TTransaction& t) { t.SetAccess(false, true, kOther); });
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before, secret}));
  db.SetCurrentUser(kUser);
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before}));
  db.SetCurrentUser(0);
  EXPECT_EQ(IDs(Run(q)), (std::vector<uint64_t>{before, secret}));

  // Cleared away entirely.
  db.Clear();
  q.accounts = {a};
  EXPECT_TRUE(Run(q).empty());
}

// The IDs are given by hand, and neither the order of saving nor the ID alone would produce the
// expected list.
TEST_F(QueryTest, RowsAreSortedAndTimelessOnesNumberedPerDay) {
  const uint64_t a = Account(usd, 0);
  const QDate d = kToday - 3;
  auto at = [](uint32_t ms, uint64_t split = 0) {
    return [ms, split](TTransaction& t) {
      t.Data.Time = QTime(ms);
      t.Data.SplitID = split;
    };
  };
  // The amounts are powers of two, so a balance tells exactly which rows went into it: 41 is 32 +
  // 8 + 1.
  Tx(d, 0, 0, a, 1, at(0), 60);
  Tx(d, 0, 0, a, 2, at(5000), 30);
  Tx(d, 0, 0, a, 4, at(0, 9), 40);
  Tx(d, 0, 0, a, 8, at(0), 50);
  Tx(d + 1, 0, 0, a, 16, at(0), 80);
  Tx(d - 1, 0, 0, a, 32, at(0), 70);
  Tx(d + 1, 0, 0, a, 64, at(3), 81);

  Query q;
  q.accounts = {a};
  const std::vector<TTransaction> rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{70, 50, 60, 40, 30, 80, 81}));
  // IDs 50 and 60 tie on time 0 and split 0 and go by ID; 40 follows because of its split 9. They
  // are numbered 0, 1 and 2, then 30 keeps its 5000, and the next day starts at 0 again.
  const std::vector<uint32_t> times{0, 0, 1, 2, 5000, 0, 3};
  const std::vector<double> balances{32, 40, 41, 45, 47, 63, 127};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Data.Time.Val, times[i]) << i;
    EXPECT_DOUBLE_EQ(rows[i].Balance, balances[i]) << i;
  }
  const TTransaction* stored = static_cast<const TTransaction*>(db.GetEntry(50, kGroupTransactions));
  EXPECT_EQ(stored->Data.Time.Val, 0u) << "the stored entries are not changed";
}

TEST_F(QueryTest, EachFilterDropsRowsAfterTheyMovedTheBalance) {
  const uint64_t a = Account(usd, 0);
  const uint64_t b = Account(usd, 0);
  const uint64_t outside = Account(usd, 0);
  const uint64_t food = Category(2);
  const uint64_t bread = Category(food);
  const uint64_t fuel = Category(2);
  const uint64_t family = Category(7);
  const uint64_t payee = Category(7);
  const uint64_t project = Category(7);
  const uint64_t tagTop = Category(2);
  const uint64_t tagChild = Category(tagTop);
  const QDate d = kToday - 10;

  const uint64_t r1 = Tx(d, 0, 0, a, 10, [&](TTransaction& t) {
    t.Categories.CategoryID = food;
    t.Data.CustomCheckBox = true;
  });
  const uint64_t r2 = Tx(d + 1, a, 3, 0, 0, [&](TTransaction& t) {
    // The order is category, family, payee, project. Past and uncleared, the 3 does not move the
    // balance.
    t.Categories = {bread, family, 0, 0};
    t.Data.Cleared = 0;
  });
  const uint64_t r3 = Tx(d + 2, a, 4, 0, 0, [&](TTransaction& t) {
    t.Categories = {fuel, 0, payee, 0};
    t.Tags = {tagChild};
  });
  const uint64_t r4 = Tx(d + 3, 0, 0, a, 8, [&](TTransaction& t) {
    t.Categories.ProjectID = project;
    t.Data.Cleared = 2;
    t.Data.CustomCheckBox = true;
  });
  // In the food category but from an account outside the set, so no case expects it and its 100
  // touches no balance.
  Tx(d + 4, outside, 100, 0, 0, [&](TTransaction& t) { t.Categories.CategoryID = food; });
  const uint64_t r6 = Tx(d + 5, 0, 0, b, 1, [&](TTransaction& t) {
    // The filter value 0xFFFFFFFF in the case named cleared -1 must find this 0xFF, both being -1
    // when read as signed numbers of their own width.
    t.Data.Cleared = 0xFF;
    t.Tags = {tagTop};
  });
  // One map serves all cases, since the filters come after the running sum: 10, left alone by the
  // uncleared 3, then 10 - 4 = 6, 6 + 8 = 14 and 14 + 1 = 15.
  const std::map<uint64_t, double> balance{{r1, 10}, {r2, 10}, {r3, 6}, {r4, 14}, {r6, 15}};

  struct Case {
    const char* what;
    std::function<void(Query&)> set;
    std::vector<uint64_t> rows;
  };
  // Two IDs in one list are alternatives, while a category and the check box must both match.
  // Category 0 finds rows without a category, and a parent finds its children's rows too.
  const std::vector<Case> cases = {
      {"none", [](Query&) {}, {r1, r2, r3, r4, r6}},
      {"category with its children", [&](Query& q) { q.categories = {food}; }, {r1, r2}},
      {"category: both sides", [&](Query& q) { q.categories = {4}; }, {r1, r2, r3}},
      {"category 0", [&](Query& q) { q.categories = {0}; }, {r4, r6}},
      {"category: either of two", [&](Query& q) { q.categories = {bread, fuel}; }, {r2, r3}},
      {"family", [&](Query& q) { q.families = {family}; }, {r2}},
      {"payee", [&](Query& q) { q.payees = {payee}; }, {r3}},
      {"project", [&](Query& q) { q.projects = {project}; }, {r4}},
      {"tag with its children", [&](Query& q) { q.tags = {tagTop}; }, {r3, r6}},
      {"tag", [&](Query& q) { q.tags = {tagChild}; }, {r3}},
      {"check box set",
       [](Query& q) {
         q.checkBoxFilter = true;
         q.checkBoxValue = true;
       },
       {r1, r4}},
      {"check box clear", [](Query& q) { q.checkBoxFilter = true; }, {r2, r3, r6}},
      {"cleared 0", [](Query& q) { q.clearedFilter = true; }, {r2}},
      {"cleared 1",
       [](Query& q) {
         q.clearedFilter = true;
         q.clearedValue = 1;
       },
       {r1, r3}},
      {"cleared -1",
       [](Query& q) {
         q.clearedFilter = true;
         q.clearedValue = 0xFFFFFFFF;
       },
       {r6}},
      {"category and check box",
       [&](Query& q) {
         q.categories = {food};
         q.checkBoxFilter = true;
         q.checkBoxValue = true;
       },
       {r1}},
  };
  for (const Case& c : cases) {
    for (const bool withoutTexts : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withoutTexts ? ", without texts" : ""));
      Query q;
      q.accounts = {a, b};
      q.withoutTexts = withoutTexts;
      c.set(q);
      const std::vector<TTransaction> rows = Run(q);
      EXPECT_EQ(IDs(rows), c.rows);
      for (const TTransaction& t : rows) {
        EXPECT_DOUBLE_EQ(t.Balance, balance.at(t.Header.ID)) << t.Header.ID;
        EXPECT_EQ(t.Name, withoutTexts ? U"" : U"row");
      }
    }
  }
}

TEST_F(QueryTest, AmountsAreConvertedThroughStoredRates) {
  const uint64_t a = Account(usd, 10);
  const uint64_t e = Account(eur, 5);
  const uint64_t transfer = Tx(kToday - 1, a, 10, e, 5);
  const uint64_t income = Tx(kToday - 1, 0, 0, e, 3);
  // Both sides are the same account, so the row nets to 0 yet must still be listed.
  const uint64_t local = Tx(kToday - 1, a, 7, a, 7);

  struct Case {
    const char* what;
    uint64_t currency;
    std::set<uint64_t> accounts;
    double opening;
    std::map<uint64_t, double> amounts;
  };
  // The transfer is 10 dollars out and 5 euros in. In dollars both sides give -10 + 5 * 2 = 0 and
  // the euro side alone 10; in euros the dollar side gives -10 / 2 = -5. Currency 0 leaves the
  // amounts unconverted, so 5 stays 5.
  const std::vector<Case> cases = {
      {"both accounts, in dollars", usd, {a, e}, 20, {{transfer, 0}, {income, 6}, {local, 0}}},
      {"the euro account, in dollars", usd, {e}, 10, {{transfer, 10}, {income, 6}}},
      {"the dollar account, in euros", eur, {a}, 5, {{transfer, -5}, {local, 0}}},
      {"no display currency", 0, {e}, 5, {{transfer, 5}, {income, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query q;
    q.currency = c.currency;
    q.accounts = c.accounts;
    const std::vector<TTransaction> rows = Run(q);
    ASSERT_EQ(rows.size(), c.amounts.size());
    double running = c.opening;
    for (const TTransaction& t : rows) {
      EXPECT_DOUBLE_EQ(t.Amount, c.amounts.at(t.Header.ID)) << t.Header.ID;
      running += t.Amount;
      EXPECT_DOUBLE_EQ(t.Balance, running) << t.Header.ID;
    }
  }
}

TEST_F(QueryTest, UnpostedOccurrencesComeAsGhostRowsUpToTheEnd) {
  const uint64_t a = Account(usd, 100);
  const uint64_t tag = Category(2);
  TScheduledTransaction rent;
  rent.Data.WithdrawAccountID = a;
  rent.Data.WithdrawAmount = 20;
  rent.Data.Cleared = 0;
  rent.Name = U"Rent";
  const uint64_t id = Put(rent);
  // Tags go in after the first save, which gives the ID they are stored under.
  rent.Tags = {tag};
  rent.SaveTags(id, db);
  const uint64_t posted = Tx(kToday - 1, a, 1, 0, 0);

  ASSERT_TRUE(db.GetScheduledTransaction(id, rent, false));
  // With the end at 70 days ahead, the first two fall within the period and the third lies beyond
  // it. The fixture hands out all three whatever the limit, so the query must cut the last one off
  // itself.
  for (const QDate date : {kToday + 30, kToday + 61, kToday + 91}) {
    TTransaction g;
    rent.MakeTransaction(g, true);
    // An occurrence goes by the ID of its schedule, so several rows of one answer may share an ID.
    g.Header.ID = id;
    g.IsGhost = true;
    g.Data.Date = date;
    db.ghosts.push_back(g);
  }

  Query q;
  q.currency = usd;
  q.begin = kToday + 70;
  q.end = kToday - 5;
  q.accounts = {a};
  std::vector<TTransaction> rows = Run(q);
  EXPECT_EQ(db.limits, (std::vector<QDate>{kToday + 70}));
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{posted, id, id}));
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].IsGhost);
    EXPECT_EQ(rows[i].ScheduleID, id);
    EXPECT_EQ(rows[i].Name, U"Rent");
    EXPECT_DOUBLE_EQ(rows[i].Amount, -20);
  }
  EXPECT_EQ(rows[1].Data.Date, kToday + 30);
  EXPECT_EQ(rows[2].Data.Date, kToday + 61);
  // Uncleared, but planned: they count into the balance.
  EXPECT_DOUBLE_EQ(rows[2].Balance, 100 - 1 - 20 - 20);

  // Their tags are their schedule's.
  q.tags = {2};
  // Tag 2 is the parent of the tag on the schedule, and the posted row has no tag, so the two
  // ghosts remain. Tags are still filled in with the texts left out.
  q.withoutTexts = true;
  rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{id, id}));
  EXPECT_EQ(rows[0].Tags, (std::vector<uint64_t>{tag}));
}

TEST_F(QueryTest, LoanRowsOnlyIgnoresThePeriodAndTheAccountSet) {
  const uint64_t a = Account(usd, 0);
  const uint64_t other = Account(usd, 0);
  const uint64_t hidden = Account(usd, 0, kOther, true);
  auto loan = [](TTransaction& t) { t.Data.LoanID = 5; };
  // More than a year either side of today, far outside the default period, and saved later date
  // first, so the rows have to be sorted by date.
  const uint64_t late = Tx(kToday + 400, a, 1, 0, 0, loan);
  const uint64_t early = Tx(kToday - 400, 0, 0, other, 1, loan);
  Tx(kToday, a, 1, 0, 0);
  // A loan row from a hidden account stays out even in this mode.
  Tx(kToday, hidden, 1, 0, 0, loan);
  db.SetCurrentUser(kUser);

  Query q;
  q.accounts = {a};
  q.loanRowsOnly = true;
  const std::vector<TTransaction> rows = Run(q);
  ASSERT_EQ(IDs(rows), (std::vector<uint64_t>{early, late}));
  for (const TTransaction& t : rows) {
    // This mode works out no amounts and brings no texts, although withoutTexts is off.
    EXPECT_DOUBLE_EQ(t.Amount, 0);
    EXPECT_DOUBLE_EQ(t.Balance, 0);
    EXPECT_TRUE(t.Name.empty());
  }
}

TEST_F(QueryTest, SplitMembersAndSingleReads) {
  const uint64_t a = Account(usd, 0);
  const uint64_t split = Put(TSplit{});
  auto in = [split](TTransaction& t) { t.Data.SplitID = split; };
  const uint64_t second = Tx(kToday, a, 2, 0, 0, in, 900);
  const uint64_t first = Tx(kToday, a, 1, 0, 0, in, 800);
  Tx(kToday, a, 3, 0, 0, [split](TTransaction& t) {
    t.Data.SplitID = split;
    t.SetAccess(false, true, kOther);
  });
  Tx(kToday, a, 4, 0, 0);
  db.SetCurrentUser(kUser);

  std::vector<TTransaction> members(3);
  // Split 0 is what rows outside a split carry, such as the one of 4 above, so asking for it must
  // give none instead of all of those. The vector is emptied even then.
  EXPECT_EQ(db.GetSplitTransactions(0, members, false), 0u);
  EXPECT_TRUE(members.empty());
  EXPECT_EQ(db.GetSplitTransactions(split, members, false), 2u);
  EXPECT_EQ(IDs(members), (std::vector<uint64_t>{first, second}));
  EXPECT_TRUE(members[0].Name.empty());
  db.GetSplitTransactions(split, members, true);
  EXPECT_EQ(members[0].Name, U"row");

  TTransaction t;
  t.Data.WithdrawAmount = 42;
  // A failed read leaves the caller's transaction as it was, hence the 42.
  EXPECT_FALSE(db.GetTransaction(split, t, true)) << "a split is no transaction";
  EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 42);
  ASSERT_TRUE(db.GetTransaction(second, t, true));
  EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 2);
  EXPECT_EQ(t.Name, U"row");
}

}  // namespace

namespace {

// With the real scheduler: a weekly schedule posts what fell due and shows the weeks to come as ghosts.
TEST_F(FixedClockTest, QueryPostsDueOccurrencesAndShowsTheRestAsGhosts) {
  const QDate today(2024, 5, 15);
  At(today);
  TestDB db;
  db.SetCurrentUser(0);
  TAccount account;
  account.Data.InitialBalance = 100;
  std::unique_ptr<TBaseEntry> e = std::make_unique<TAccount>(account);
  const uint64_t a = db.SaveEntry(e, db.Now());

  TScheduledTransaction weekly;
  weekly.Data.WithdrawAccountID = a;
  weekly.Data.WithdrawAmount = 10;
  weekly.Schedule.ScheduleType = 2;
  weekly.Schedule.Day = 7;
  // Due every 7 days from 14 days ago: -14, -7, 0, 7 and 14 from today; the next, 21, lies past
  // the end at 20.
  weekly.Schedule.BeginDate = today - 14;
  e = std::make_unique<TScheduledTransaction>(weekly);
  const uint64_t schedule = db.SaveEntry(e, db.Now());
  const uint32_t undoBefore = db.GetUndoIndex();

  std::vector<TTransaction> rows;
  uint64_t currency = 0;
  QDate begin = today - 30, end = today + 20;
  std::set<uint64_t> accounts;
  const std::vector<uint64_t> none;
  db.QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, false, 0,
                       false, false, false);
  ASSERT_EQ(rows.size(), 5u);  // 14 and 7 days ago and today posted; in 7 and 14 days as ghosts
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(rows[i].IsGhost) << i;
    // The difference is 14, 7 and 0, so the unsigned arithmetic does not wrap before the cast.
    EXPECT_EQ(rows[i].Data.Date, today - static_cast<int64_t>(14 - 7 * i));
    EXPECT_TRUE(db.HasEntry(rows[i].Header.ID, kGroupTransactions));
  }
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_TRUE(rows[i].IsGhost) << i;
    EXPECT_EQ(rows[i].Header.ID, schedule);
    EXPECT_EQ(rows[i].Data.Date, today + static_cast<int64_t>(7 * (i - 2)));
  }
  // Five times 10 off the initial 100: the two ghosts count as well as the posted rows.
  EXPECT_DOUBLE_EQ(rows[4].Balance, 100 - 5 * 10);
  EXPECT_EQ(db.GetUndoIndex(), undoBefore) << "posting is never undoable";

  // A second query posts nothing more.
  db.QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, false, 0,
                       false, false, false);
  EXPECT_EQ(rows.size(), 5u);
  // Still the three posted ones; ghosts are not stored, and a repeated query may not post the same
  // day twice.
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), 3u);
}

}  // namespace
