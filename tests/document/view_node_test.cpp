/*
 * Checks the rows that are built from the engine's node trees for display. A tree from GetTree
 * becomes ViewNode rows; filterNodes then chooses the shown rows and totals them, calculate
 * repeats the totals after an edit, and sorting reorders what is shown. Shown rows and totals
 * therefore need a filterNodes call first, while AllNodes can be read straight after the build. A
 * small document gives exact numbers, a generated one is compared with the engine's records, and
 * hand-made rows cover sorting, searching and very deep trees. The document fixtures pin the
 * clock, time zone and language and put them back afterwards.
 */
#include "view_node.h"

#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "accounts.h"
#include "categories.h"
#include "clock.h"
#include "conversions.h"
#include "currencies.h"
#include "database.h"
#include "generator.h"
#include "localized_string.h"
#include "splits.h"
#include "transactions.h"

namespace {

// Takes the month as people write it and passes it on counted from 0: Day(2024, 3, 5) gives the
// engine month 2 for March.
quenz::QDate Day(int year, int month, int day) { return quenz::QDate(year, month - 1, day); }

// The engine's clock at noon UTC of a fixed day, in UTC, put back afterwards.
class FixedNow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    if (const char* tz = std::getenv("TZ")) savedZone_ = std::string(tz);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SetStringTableLanguages({QStringLiteral("en")});
  }
  // Undoes SetUp: the empty optional ends the pinned time, and tzset must run after the variable
  // is restored so that the C library reads the zone again.
  void TearDown() override {
    quenz::clock::SetForTesting(std::nullopt);
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    SetStringTableLanguages({QStringLiteral("en")});
  }
  static void At(int64_t seconds) { quenz::clock::SetForTesting(seconds); }

 private:
  // Empty when TZ wasn't set at all. That differs from TZ set to an empty string, so TearDown
  // removes the variable in the first case and restores it in the second.
  std::optional<std::string> savedZone_;
};

// A small document made through the engine's own operations: the built-in currencies with a rate, a group
// of two accounts in two currencies, both category trees, a payee, and March 2024 as the period.
class SmallDocument : public FixedNow {
 protected:
  // The steps depend on one another: the currencies must be known before the accounts that use
  // them, the group before its members, and Food before Groceries, its child.
  void SetUp() override {
    FixedNow::SetUp();
    // Val counts days, so the product is midnight in seconds and 12 * 3600 moves it to noon. The
    // time is pinned before the document is made and its entries are saved.
    At(int64_t{Day(2024, 3, 20).Val} * 86400 + 12 * 3600);
    quenz::InputStream noTemplate;
    db.NewFromTemplate(noTemplate);
    ASSERT_TRUE(db.Opened);
    // Currency IDs are looked up by code. Both fields start at 0, so the two asserts below stop
    // the test if a currency is missing or not enabled.
    for (const quenz::TCurrency& c : db.Currencies().GetEnabled()) {
      if (c.GetCode() == U"USD") usd = c.Header.ID;
      if (c.GetCode() == U"EUR") eur = c.Header.ID;
    }
    ASSERT_NE(usd, 0u);
    ASSERT_NE(eur, 0u);
    db.UserSettings.DefaultCurrencyID = usd;
    // One euro is worth 2.5 dollars in this direction; the group balance test relies on both this
    // rate and its inverse.
    ASSERT_TRUE(db.SetExRate(eur, usd, 2.5));
    main = db.Accounts().GetDefaultAccountID();
    ASSERT_NE(main, 0u);

    auto group = std::make_unique<quenz::TAccGroup>();
    group->Name = U"Savings";
    group->Data.CurrencyID = usd;
    group->Data.ImageIndex = 12;
    // SaveEntry is handed a pointer of the base type, so ownership moves out of `group`, which is
    // null from here on.
    std::unique_ptr<quenz::TBaseEntry> entry = std::move(group);
    savings = db.SaveEntry(entry, db.Now());
    ASSERT_NE(savings, 0u);
    cash = AddAccount(U"Cash", usd, 10, savings, 3);
    euros = AddAccount(U"Euro card", eur, 100, savings, 4);

    // The second argument is the parent. Groceries lies inside Food, so that totals can be
    // followed through two levels; the tests find Food under expenses and Salary under income, and
    // use Shop as a payee.
    food = db.Categories().AddByName(U"Food", 2);
    groceries = db.Categories().AddByName(U"Groceries", food);
    salary = db.Categories().AddByName(U"Salary", 3);
    shop = db.Categories().AddByName(U"Shop", 7);
    ASSERT_TRUE(food && groceries && salary && shop);
    // The transactions that the tests add to this document are dated inside this period.
    db.Interval = quenz::TimeInterval(Day(2024, 3, 1), Day(2024, 3, 31));
  }

  // Returns the new account's ID. A failure is reported with EXPECT because the ASSERT macros
  // can't be used in a function that returns a value.
  uint64_t AddAccount(const std::u32string& name, uint64_t currency, double initial, uint64_t group, uint32_t icon) {
    quenz::TAccount a;
    a.Name = name;
    a.Data.CurrencyID = currency;
    a.Data.InitialBalance = initial;
    a.Data.GroupID = group;
    a.Data.ImageIndex = icon;
    const uint64_t id = db.Accounts().Add(a);
    EXPECT_NE(id, 0u);
    return id;
  }

  // Adds a one-off transaction and returns its ID. An account of 0 means that side is absent: only
  // `from` makes an expense, only `to` an income, and both a transfer. The hour becomes
  // milliseconds, so 9 gives 32400000. Rows are cleared unless `tweak` says otherwise; it runs
  // last and can override any field set here.
  uint64_t Add(const std::u32string& name, quenz::QDate date, uint32_t hour, uint64_t from, double out, uint64_t to,
               double in, const std::function<void(quenz::TTransaction&)>& tweak = {}) {
    quenz::TTransaction t;
    t.Name = name;
    t.Data.Date = date;
    t.Data.Time = quenz::QTime(hour * 3600000);
    t.Data.WithdrawAccountID = from;
    t.Data.WithdrawAmount = out;
    t.Data.TargetAccountID = to;
    t.Data.TargetAmount = in;
    t.Data.Cleared = 1;
    // Calling an empty std::function throws, and empty is the default here.
    if (tweak) tweak(t);
    const uint64_t id = db.Transactions().Add(t, quenz::TSchedule{});
    EXPECT_NE(id, 0u);
    return id;
  }

  // GoogleTest makes a new fixture object for each test, so the document and the IDs below aren't
  // carried from one test to another.
  quenz::DataBase db;
  uint64_t usd = 0, eur = 0, main = 0, savings = 0, cash = 0, euros = 0;
  uint64_t food = 0, groceries = 0, salary = 0, shop = 0;
};

// Makes a `tweak` for Add that sets category, cleared flag and quantity. The values are captured
// by copy because the returned function outlives this call's parameters.
std::function<void(quenz::TTransaction&)> In(uint64_t category, bool cleared = true, double quantity = 1) {
  return [=](quenz::TTransaction& t) {
    t.Categories.CategoryID = category;
    t.Data.Cleared = cleared ? 1 : 0;
    t.Data.Quantity = quantity;
  };
}

// GetTree gives a list of top nodes; this puts their rows under one parent so that a test can
// filter, total and search them in one call. That parent stands for no engine node.
ViewNodePtr Root(const quenz::NodeList& tree, quenz::DataBase& db) {
  return ViewNode::create(ViewNode::initWithNodes(tree, db));
}

// Every row below `root` (itself excluded) through AllNodes, depth first.
void Walk(const ViewNodePtr& root, const std::function<void(const ViewNodePtr&)>& visit) {
  for (const ViewNodePtr& c : root->AllNodes) {
    visit(c);
    Walk(c, visit);
  }
}

// Finds the first match depth first, or null. Unlike findNodeByID it also sees rows that are
// filtered out or not filtered yet. The type is compared too, so that a row of another kind with
// the same ID isn't taken.
ViewNodePtr FindAll(const ViewNodePtr& root, uint64_t id, int32_t type) {
  ViewNodePtr found;
  Walk(root, [&](const ViewNodePtr& n) {
    if (!found && n->ID == id && n->Type == type) found = n;
  });
  return found;
}

TEST_F(SmallDocument, TransactionRowsCopyTheEngineFieldsAndNames) {
  const uint64_t bread = Add(U"Bread", Day(2024, 3, 5), 9, main, 4.5, 0, 0, [&](quenz::TTransaction& t) {
    t.Categories.CategoryID = groceries;
    t.Categories.PayeeID = shop;
    t.Comment = U"corner shop";
    t.Data.Cleared = 0;
  });
  const uint64_t move = Add(U"To cash", Day(2024, 3, 5), 10, main, 20, cash, 20);
  ViewNodePtr root = Root(db.Transactions().GetTree(true, 0, usd, {}), db);
  // An empty filter shows all the rows; without this call FilteredNodes would still be empty.
  root->filterNodes(QString());

  ASSERT_EQ(root->FilteredNodes.size(), 1u);
  const ViewNodePtr day = root->FilteredNodes[0];
  EXPECT_EQ(day->Type, ViewNode::kDay);
  EXPECT_EQ(day->ID, 0u);
  EXPECT_TRUE(day->Cleared);
  EXPECT_EQ(day->Date, dateWithQDate(Day(2024, 3, 5)));
  EXPECT_EQ(day->parent(), root);
  ASSERT_EQ(day->AllNodes.size(), 2u);

  const ViewNodePtr b = root->findNodeByID(bread);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Type, ViewNode::kTransaction);
  EXPECT_EQ(b->parent(), day);
  EXPECT_EQ(b->Name, QStringLiteral("Bread"));
  EXPECT_EQ(b->Comment, QStringLiteral("corner shop"));
  EXPECT_FALSE(b->Cleared);
  // A transaction's date includes its time of day, here nine hours in milliseconds, whereas the
  // day row above has the date alone.
  EXPECT_EQ(b->Date, dateWithDateTime(Day(2024, 3, 5), quenz::QTime(9 * 3600000)));
  EXPECT_EQ(b->CategoryID, groceries);
  EXPECT_EQ(b->CategoryName, QStringLiteral("Groceries"));
  EXPECT_EQ(b->PayeeID, shop);
  EXPECT_EQ(b->PayeeName, QStringLiteral("Shop"));
  EXPECT_EQ(b->WithdrawAccountName, QStringLiteral("Main"));
  EXPECT_EQ(b->TargetAccountName, QString(u""_qs));
  EXPECT_FALSE(b->TargetAccountName.isNull()) << "a row built from a tree has empty, not null, names";
  EXPECT_EQ(b->WithdrawAmount, 4.5);
  EXPECT_EQ(b->Amount, b->Transaction->Amount);
  // The row must have the engine's amount, sign included; only its size is fixed here, at the 4.5
  // withdrawn.
  EXPECT_EQ(std::abs(b->Amount), 4.5);
  EXPECT_EQ(b->Balance, b->Transaction->Balance);

  const ViewNodePtr m = root->findNodeByID(move);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->WithdrawAccountName, QStringLiteral("Main"));
  EXPECT_EQ(m->TargetAccountName, QStringLiteral("Cash"));
  // SetUp gave Cash the icon 3. This transfer has no category, so the category fields below stay
  // 0.
  EXPECT_EQ(m->TargetAccountIcon, 3u);
  EXPECT_EQ(m->CategoryID, 0u);
  EXPECT_EQ(m->CategoryIcon, 0u);
  // Shown latest first, as the engine's day lists them.
  EXPECT_EQ(day->FilteredNodes[0], m);
  // row() is the position among the parent's shown rows: the transfer at 10 o'clock comes before
  // the bread at 9.
  EXPECT_EQ(m->row(), 0);
  EXPECT_EQ(b->row(), 1);
}

TEST_F(SmallDocument, ADeletedPayeeLeavesAnEmptyName) {
  const uint64_t id = Add(U"Paper", Day(2024, 3, 7), 9, main, 3, 0, 0, [&](quenz::TTransaction& t) {
    t.Categories.PayeeID = shop;
  });
  // Deleted by the store itself, as a merged deletion does: the transaction still names the payee.
  ASSERT_TRUE(db.DeleteEntry(quenz::kGroupMain, shop));
  ViewNodePtr root = Root(db.Transactions().GetTree(true, 0, usd, {}), db);
  root->filterNodes(QString());
  const ViewNodePtr row = root->findNodeByID(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Transaction->Categories.PayeeID, shop) << "the record still names it";
  // The row doesn't copy the payee ID blindly. When the payee can't be found, ID, name and icon
  // are all cleared together, although the engine's record keeps its reference.
  EXPECT_EQ(row->PayeeID, 0u);
  EXPECT_EQ(row->PayeeName, QString(u""_qs));
  EXPECT_EQ(row->PayeeIcon, 0u);
}

TEST_F(SmallDocument, SplitRowsAreNamedOrCalledSplit) {
  quenz::TSplit unnamed;
  unnamed.Data.Date = Day(2024, 3, 8);
  unnamed.Data.AccountID = main;
  const uint64_t s1 = db.Splits().Add(unnamed);
  quenz::TSplit named = unnamed;
  named.Name = U"Receipt 17";
  const uint64_t s2 = db.Splits().Add(named);
  ASSERT_TRUE(s1 && s2);
  for (uint64_t split : {s1, s2}) {
    // Two rows per split, at 10 and 11 o'clock, so that the split's total and balance come from
    // more than one row.
    for (int i = 0; i < 2; ++i) {
      Add(U"Item", Day(2024, 3, 8), 10 + i, main, 2, 0, 0, [&](quenz::TTransaction& t) { t.Data.SplitID = split; });
    }
  }
  for (const char* language : {"en", "ru"}) {
    SetStringTableLanguages({QString::fromLatin1(language)});
    // The tree and its rows are made anew for each language, so that the name of the unnamed split
    // is looked up with that language set.
    ViewNodePtr root = Root(db.Transactions().GetTree(true, 2, usd, {}), db);
    root->filterNodes(QString());
    const ViewNodePtr a = root->findNodeByID(s1);
    const ViewNodePtr b = root->findNodeByID(s2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Type, ViewNode::kSplit);
    EXPECT_EQ(a->Name, LocalizedString(23009, QStringLiteral("Split")));
    EXPECT_EQ(b->Name, QStringLiteral("Receipt 17"));
    EXPECT_EQ(a->AllNodes.size(), 2u);
    EXPECT_EQ(a->Balance, a->AllNodes.front()->Balance) << "the split's balance is that of its last row";
    EXPECT_EQ(a->Amount, a->AllNodes[0]->Amount + a->AllNodes[1]->Amount);
  }
  // The loop ends with Russian set. Fixing the Russian word here shows that the comparison inside
  // it didn't merely match one English fallback with another.
  EXPECT_EQ(LocalizedString(23009, QStringLiteral("Split")), QStringLiteral(u"Разбивка"));
}

TEST_F(SmallDocument, TotalsCountClearedRowsOnly) {
  const uint64_t bread = Add(U"Bread", Day(2024, 3, 5), 9, main, 100, 0, 0, In(groceries, false));
  const uint64_t milk = Add(U"Milk", Day(2024, 3, 6), 9, main, 50, 0, 0, In(groceries, true));
  const uint64_t bonus = Add(U"Bonus", Day(2024, 3, 6), 10, 0, 0, main, 30, In(salary, true));
  // With these arguments the rows are grouped by category under headings instead of by day.
  ViewNodePtr root = Root(db.Transactions().GetTree(false, 3, usd, {}), db);

  // Before the first filtering nothing is totalled.
  const ViewNodePtr g0 = FindAll(root, groceries, ViewNode::kCategory);
  ASSERT_TRUE(g0);
  EXPECT_EQ(g0->Amount, 0);
  EXPECT_TRUE(g0->FilteredNodes.empty());

  root->filterNodes(QString());
  const ViewNodePtr g = root->findNodeByID(groceries);
  const ViewNodePtr f = root->findNodeByID(food);
  ASSERT_TRUE(g && f);
  EXPECT_EQ(g->parent(), f) << "a category without rows of its own holds its child category";
  const ViewNodePtr milkRow = root->findNodeByID(milk);
  ASSERT_TRUE(milkRow);
  EXPECT_EQ(std::abs(milkRow->Amount), 50);
  // Bread (100, not cleared) and milk (50, cleared) are both in Groceries, so its total has the
  // size 50, and Food passes the same total upwards.
  EXPECT_EQ(g->Amount, milkRow->Amount) << "the uncleared 100 shows but does not count";
  EXPECT_EQ(f->Amount, g->Amount);
  EXPECT_EQ(g->Quantity, 1);
  ASSERT_TRUE(root->findNodeByID(bread));

  // The headings: income first, then expenses and transfers.
  ASSERT_EQ(root->FilteredNodes.size(), 3u);
  EXPECT_EQ(root->FilteredNodes[0]->Type, ViewNode::kIncome);
  EXPECT_EQ(root->FilteredNodes[1]->Type, ViewNode::kExpenses);
  EXPECT_EQ(root->FilteredNodes[2]->Type, ViewNode::kTransfers);
  EXPECT_EQ(root->FilteredNodes[1]->Amount, milkRow->Amount);
  EXPECT_EQ(root->FilteredNodes[0]->Amount, root->findNodeByID(bonus)->Amount);
  EXPECT_EQ(root->Amount, milkRow->Amount + root->findNodeByID(bonus)->Amount);

  // An edit in place, then the totals again.
  root->findNodeByID(bread)->Cleared = true;
  // Totals aren't updated when a field is edited; calculate sums the shown rows again without
  // filtering anew. Groceries now counts both rows, 150 in size, and `g` is still the same row.
  root->calculate();
  EXPECT_EQ(g->Amount, milkRow->Amount + root->findNodeByID(bread)->Amount);
}

TEST_F(SmallDocument, FilteringByName) {
  Add(U"Bread", Day(2024, 3, 5), 9, main, 10, 0, 0, In(groceries));
  Add(U"White BREAD", Day(2024, 3, 6), 9, main, 20, 0, 0, In(groceries));
  const uint64_t tea = Add(U"Tea", Day(2024, 3, 7), 9, main, 30, 0, 0, In(food));
  // 0xD800 is half of a surrogate pair and no character by itself, so a strict conversion would
  // lose or replace it.
  const uint64_t odd = Add(std::u32string{U'x', 0xD800, U'y'}, Day(2024, 3, 7), 10, main, 1, 0, 0, In(food));

  ViewNodePtr root = Root(db.Transactions().GetTree(true, 0, usd, {}), db);
  root->filterNodes(QStringLiteral("bread"));
  ASSERT_EQ(root->FilteredNodes.size(), 2u) << "the day of the tea disappears";
  // Days run from earliest to latest, 5 March before 6 March, unlike the rows inside a day.
  EXPECT_EQ(root->FilteredNodes[0]->FilteredNodes[0]->Name, QStringLiteral("Bread"));
  EXPECT_EQ(root->FilteredNodes[1]->FilteredNodes[0]->Name, QStringLiteral("White BREAD"));
  EXPECT_EQ(root->findNodeByID(tea), nullptr) << "a filtered-out row is not found";
  // The total follows the filter: 10 and 20 count, while the tea at 30 and the odd row at 1 are
  // hidden.
  EXPECT_EQ(std::abs(root->Amount), 30);

  root->filterNodes(QStringLiteral("nothing like it"));
  EXPECT_TRUE(root->FilteredNodes.empty());
  EXPECT_EQ(root->Amount, 0) << "no row shown, no total";

  // The text of a row with a lone surrogate is kept as stored and still searched.
  root->filterNodes(QStringLiteral("X"));
  const ViewNodePtr row = root->findNodeByID(odd);
  ASSERT_TRUE(row);
  EXPECT_EQ(getwstring(row->Name), (std::u32string{U'x', 0xD800, U'y'}));
  // Only the text meant for display replaces the lone surrogate, with U+FFFD; the stored name
  // above still converts back unchanged.
  EXPECT_EQ(displayString(row->Name), QStringLiteral(u"x\uFFFDy"));

  // A null and an empty string both mean no filter. Walk leaves out the root, so `shown` counts
  // only the four transactions, while the three days are checked on the root itself.
  for (const QString& all : {QString(), QString(u""_qs)}) {
    root->filterNodes(all);
    size_t shown = 0;
    Walk(root, [&](const ViewNodePtr& n) { shown += n->FilteredNodes.size(); });
    EXPECT_EQ(root->FilteredNodes.size(), 3u);
    EXPECT_EQ(shown, 4u);
  }

  // By categories: a category's own name is not searched.
  ViewNodePtr byCategory = Root(db.Transactions().GetTree(false, 3, usd, {}), db);
  byCategory->filterNodes(QStringLiteral("Groceries"));
  for (const ViewNodePtr& heading : byCategory->FilteredNodes) EXPECT_TRUE(heading->FilteredNodes.empty());
  EXPECT_TRUE(byCategory->FilteredNodes.empty());
  // Tea is directly in Food, so Expenses and Food stay as its headings, while Groceries, with no
  // match of its own, goes.
  byCategory->filterNodes(QStringLiteral("tea"));
  ASSERT_EQ(byCategory->FilteredNodes.size(), 1u);
  EXPECT_EQ(byCategory->FilteredNodes[0]->Type, ViewNode::kExpenses);
  EXPECT_TRUE(byCategory->findNodeByID(food));
  EXPECT_FALSE(byCategory->findNodeByID(groceries)) << "the category without a matching row disappears";
}

// The price is the amount divided by the quantity, given only when the quantity is positive and
// exactly one side has an account: 30 / 3 = 10 for the income and 12 / 4 = 3 for the expense. A
// zero or negative quantity, or a transfer, gives 0.
TEST_F(SmallDocument, PricesPerUnit) {
  struct Case {
    const char* name;
    // In `from` and `to`, 0 means no account, 1 the main account and 2 the cash account; the real
    // IDs are known only at run time and are put in below.
    uint64_t from;
    double out;
    uint64_t to;
    double in;
    double quantity;
    double price;
  };
  const Case cases[] = {
      {"income", 0, 0, 1, 30, 3, 10},      {"income without quantity", 0, 0, 1, 30, 0, 0},
      {"expense", 1, 12, 0, 0, 4, 3},      {"expense, negative quantity", 1, 12, 0, 0, -2, 0},
      {"transfer", 1, 12, 2, 12, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = Add(std::u32string(c.name, c.name + std::strlen(c.name)), Day(2024, 3, 9), 9,
                            c.from ? main : 0, c.out, c.to == 1 ? main : (c.to == 2 ? cash : 0), c.in,
                            In(0, true, c.quantity));
    ViewNodePtr root = Root(db.Transactions().GetTree(true, 0, usd, {}), db);
    // The row is looked up through AllNodes, because nothing is shown before the first filtering
    // and the price must already be there.
    const ViewNodePtr row = FindAll(root, id, ViewNode::kTransaction);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Quantity, c.quantity);
    EXPECT_EQ(row->Price, c.price) << "from the build itself";
    root->filterNodes(QString());
    EXPECT_EQ(row->Price, c.price) << "and again after filtering";
    // Removed again so that the next case starts from a document without this transaction.
    ASSERT_TRUE(db.Transactions().Delete(id));
  }
}

TEST_F(SmallDocument, GroupBalanceThroughExchangeRates) {
  ViewNodePtr root = Root(db.Accounts().GetTree(), db);
  const ViewNodePtr group = FindAll(root, savings, ViewNode::kAccountGroup);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Name, QStringLiteral("Savings"));
  ASSERT_EQ(group->AllNodes.size(), 2u);
  EXPECT_EQ(FindAll(root, euros, ViewNode::kAccount)->Balance, 100);
  EXPECT_EQ(FindAll(root, cash, ViewNode::kAccount)->Balance, 10);
  // The balance is there without a call to filterNodes: 100 * 2.5 + 10 = 260, in the group's own
  // currency.
  EXPECT_DOUBLE_EQ(group->Balance, 260) << "100 EUR at 2.5 and 10 USD";
  const ViewNodePtr mainRow = FindAll(root, main, ViewNode::kAccount);
  ASSERT_TRUE(mainRow);
  EXPECT_EQ(mainRow->Name, QStringLiteral("Main"));
  EXPECT_EQ(mainRow->parent(), root);

  // In euros the same group totals the other way round.
  auto group2 = std::make_unique<quenz::TAccGroup>();
  group2->Name = U"Abroad";
  group2->Data.CurrencyID = eur;
  std::unique_ptr<quenz::TBaseEntry> entry = std::move(group2);
  const uint64_t abroad = db.SaveEntry(entry, db.Now());
  AddAccount(U"Dollars", usd, 50, abroad, 0);
  AddAccount(U"Euros", eur, 5, abroad, 0);
  // The rows show the accounts as they were when built, so the new group appears only in a new
  // tree.
  root = Root(db.Accounts().GetTree(), db);
  // Dollars are converted with the inverse of the stored rate: 50 / 2.5 + 5 = 25.
  EXPECT_DOUBLE_EQ(FindAll(root, abroad, ViewNode::kAccountGroup)->Balance, 50 / 2.5 + 5);
}

TEST(ViewNode, EmptyRowsAndSearch) {
  ViewNodePtr empty = ViewNode::create();
  EXPECT_EQ(empty->Type, 0);
  EXPECT_FALSE(empty->Cleared);
  EXPECT_TRUE(empty->Name.isNull());
  // The search starts with the row itself, and a new row has ID 0.
  EXPECT_EQ(empty->findNodeByID(0), empty);
  EXPECT_EQ(empty->findNodeByID(5), nullptr);
  // A row without a parent has no position.
  EXPECT_EQ(empty->row(), -1);

  quenz::DataBase db;
  EXPECT_EQ(ViewNode::initWithNode(nullptr, db)->Type, 0) << "a null node gives an empty row";

  auto day = std::make_shared<quenz::Node>(quenz::Node::kDay);
  // A date before 1970 checks that the conversion also handles times before the Unix epoch.
  day->Date = Day(1969, 7, 20);
  const ViewNodePtr row = ViewNode::initWithNode(day, db);
  EXPECT_EQ(row->Type, ViewNode::kDay);
  EXPECT_TRUE(row->Cleared);
  EXPECT_EQ(row->Date, dateWithQDate(Day(1969, 7, 20)));
  EXPECT_EQ(row->findNodeByID(0), row) << "a day row has ID 0 and finds itself";
}

TEST(ViewNode, SortingOrdersShownRowsAtEveryLevel) {
  ViewNodePtr root = ViewNode::create();
  // Makes a row without an engine record. It is marked cleared because the totals, which the day
  // rows are sorted by below, leave out uncleared rows.
  auto make = [](QString name, double amount, uint64_t id) {
    ViewNodePtr n = ViewNode::create();
    n->Type = ViewNode::kTransaction;
    n->Name = std::move(name);
    n->Amount = amount;
    n->ID = id;
    n->Cleared = true;
    return n;
  };
  ViewNodePtr g1 = ViewNode::create({make(u"b"_qs, 2, 1), make(u"A"_qs, 2, 2), make(u"c"_qs, 1, 3)});
  g1->ID = 10;
  g1->Type = ViewNode::kDay;
  ViewNodePtr g2 = ViewNode::create({make(u"z"_qs, 5, 4)});
  g2->ID = 11;
  g2->Type = ViewNode::kDay;
  root = ViewNode::create({g2, g1});
  // Sorting works on FilteredNodes, so the rows must be shown first; this also totals g1 as 2 + 2
  // + 1 = 5, equal to g2.
  root->filterNodes(QString());

  auto ids = [](const ViewNodePtr& n) {
    std::vector<uint64_t> out;
    for (const ViewNodePtr& c : n->FilteredNodes) out.push_back(c->ID);
    return out;
  };
  root->sortChildredUsingDescriptors({{u"Name"_qs, true}});
  EXPECT_EQ(ids(g1), (std::vector<uint64_t>{2, 1, 3})) << "texts ignore case by default";
  root->sortChildredUsingDescriptors({{u"Name"_qs, true, Qt::CaseSensitive}});
  EXPECT_EQ(ids(g1), (std::vector<uint64_t>{2, 1, 3}));
  // Rows 1 and 2 tie at 2, and the second descriptor decides: names descending put "b" before "A".
  // Row 3, at 1, comes last.
  root->sortChildredUsingDescriptors({{u"Amount"_qs, false}, {u"Name"_qs, false}});
  EXPECT_EQ(ids(g1), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(ids(root), (std::vector<uint64_t>{11, 10})) << "the day rows total 5 and 5: their order stays";
  root->sortChildredUsingDescriptors({{u"ID"_qs, true}});
  EXPECT_EQ(ids(root), (std::vector<uint64_t>{10, 11}));
  root->sortChildredUsingDescriptors({{u"NoSuchKey"_qs, false}});
  EXPECT_EQ(ids(g1), (std::vector<uint64_t>{1, 2, 3})) << "an unknown key keeps the order";
  EXPECT_EQ(g1->AllNodes[0]->ID, 1u) << "sorting leaves AllNodes in the engine's order";
  EXPECT_EQ(g1->AllNodes[2]->ID, 3u);
  // The position is counted in the sorted, shown list, where row 3 is third.
  EXPECT_EQ(root->findNodeByID(3)->row(), 2);
}

TEST(ViewNode, ADeepCategoryChainNeedsNoDeepStack) {
  // A chain of categories far deeper than any stack would hold as recursion, as a damaged file could give.
  constexpr int kDepth = 300000;
  auto top = std::make_shared<quenz::Node>(quenz::Node::kExpenses);
  // A plain pointer is enough to walk down, since each new node is owned by its parent's Children
  // before `at` moves to it.
  quenz::Node* at = top.get();
  for (int i = 0; i < kDepth; ++i) {
    auto category = std::make_shared<quenz::TCategory>();
    category->Header.ID = 1000 + static_cast<uint64_t>(i);
    auto child = std::make_shared<quenz::Node>(category);
    at->Children.push_back(child);
    at = child.get();
  }
  auto t = std::make_shared<quenz::TTransaction>();
  t->Header.ID = 7;
  t->Amount = -5;
  t->Name = U"deep";
  at->Children.push_back(std::make_shared<quenz::Node>(t));

  quenz::DataBase db;
  ViewNodePtr root = ViewNode::initWithNode(top, db);
  // Drops the test's own hold on the engine tree; the rows must do without it from here on.
  top.reset();
  root->filterNodes(QString());
  // The single amount at the bottom has to be carried up through all 300000 categories.
  EXPECT_EQ(root->Amount, -5);
  root->calculate();
  root->sortChildredUsingDescriptors({{u"Name"_qs, true}});
  const ViewNodePtr deepest = root->findNodeByID(7);
  ASSERT_TRUE(deepest);
  // The last category made has i = 299999, hence the ID 300999.
  EXPECT_EQ(deepest->parent()->ID, 1000u + kDepth - 1);
  root->filterNodes(QStringLiteral("nothing"));
  EXPECT_TRUE(root->FilteredNodes.empty());
  root.reset();  // and released without recursion
  EXPECT_EQ(deepest->parent(), nullptr) << "the tree is gone; the row kept by the caller stays valid";
}

// Rows from the trees of a generated document: they mirror the engine nodes one for one, and their totals
// and balances agree with sums computed here from the engine records.
class GeneratedDocument : public FixedNow {
 protected:
  void SetUp() override {
    FixedNow::SetUp();
    // The clock is set to the generator's own reference time before generating, so that the result
    // doesn't depend on the day the test runs.
    At(quenz::bench::ReferenceNowSeconds());
    quenz::bench::GeneratorOptions options;
    options.Transactions = 3000;
    options.Years = 2;
    options.Accounts = 12;
    options.AccountGroups = 3;
    options.Categories = 40;
    options.Payees = 20;
    options.ScheduledTransactions = 0;
    options.ExRates = 50;
    ASSERT_TRUE(quenz::bench::Generate(options, db, info));
    db.Interval = quenz::TimeInterval(quenz::QDate(2024, 9, 1), info.LastDay);  // the last four months
  }

  // Checks the rows against the engine nodes; returns how many rows it compared.
  size_t Mirror(const ViewNodePtr& row, const quenz::NodePtr& node) {
    EXPECT_EQ(row->Type, node->Type);
    EXPECT_EQ(row->AllNodes.size(), node->Children.size());
    // Counts this row; the calls for its children add theirs, so the result is the size of the
    // whole subtree.
    size_t n = 1;
    switch (node->Type) {
      case quenz::Node::kTransaction: {
        const quenz::TTransaction& t = *node->Transaction;
        EXPECT_EQ(row->ID, t.Header.ID);
        EXPECT_EQ(getwstring(row->Name), db.GetString(t.Data.NameID));
        EXPECT_EQ(row->Amount, t.Amount);
        EXPECT_EQ(row->Cleared, t.Data.Cleared != 0);
        EXPECT_EQ(getQDate(row->Date), t.Data.Date);
        quenz::TAccount a;
        // The name is compared only when the engine finds the account; an income has no account on
        // this side.
        if (db.GetAccount(t.Data.WithdrawAccountID, a, true)) {
          EXPECT_EQ(getwstring(row->WithdrawAccountName), a.Name);
        }
        // The same rule as in PricesPerUnit: a positive quantity and one side without an account.
        // Transfers and rows without a quantity aren't compared.
        if (t.Data.Quantity > 0 && t.Data.WithdrawAccountID == 0) {
          EXPECT_EQ(row->Price, row->TargetAmount / t.Data.Quantity);
        } else if (t.Data.Quantity > 0 && t.Data.TargetAccountID == 0) {
          EXPECT_EQ(row->Price, row->WithdrawAmount / t.Data.Quantity);
        }
        break;
      }
      case quenz::Node::kSplit:
        EXPECT_EQ(row->ID, node->Split->Header.ID);
        EXPECT_EQ(row->Balance, node->Balance);
        break;
      case quenz::Node::kCategory:
        EXPECT_EQ(row->ID, node->Category->Header.ID);
        EXPECT_EQ(getwstring(row->Name), db.GetString(node->Category->Data.NameID));
        break;
      // The other kinds are checked by type, number of children and the children themselves.
      default:
        break;
    }
    // Bounded by both sizes, so a difference already reported above doesn't lead to reading past
    // the end of the shorter list.
    for (size_t i = 0; i < node->Children.size() && i < row->AllNodes.size(); ++i) {
      EXPECT_EQ(row->AllNodes[i]->parent(), row);
      n += Mirror(row->AllNodes[i], node->Children[i]);
    }
    return n;
  }

  // The total of a node as the rows should show it with every row shown: its cleared children's totals.
  static double Total(const quenz::NodePtr& node, size_t& uncleared) {
    // A transaction without children returns its amount even when uncleared, and is counted in
    // `uncleared`; leaving it out of the sum is up to the parent. An empty heading gives 0.
    if (node->Children.empty()) {
      if (node->Type == quenz::Node::kTransaction && node->Transaction->Data.Cleared == 0) ++uncleared;
      return node->Type == quenz::Node::kTransaction ? node->Transaction->Amount : 0.0;
    }
    double sum = 0;
    for (const quenz::NodePtr& c : node->Children) {
      const double t = Total(c, uncleared);
      // Headings always count, since the uncleared rows below them were already left out. Children
      // of -100 uncleared and -50 cleared give -50.
      if (c->Type != quenz::Node::kTransaction || c->Transaction->Data.Cleared != 0) sum += t;
    }
    return sum;
  }

  quenz::DataBase db;
  quenz::bench::GeneratedInfo info;
};

TEST_F(GeneratedDocument, TransactionTreesByDaysCategoriesAndPayees) {
  struct Case {
    bool byDays;
    int32_t groupBy;
  };
  for (const Case c : {Case{true, 2}, Case{false, 3}, Case{false, 5}}) {
    SCOPED_TRACE(std::to_string(c.byDays) + " " + std::to_string(c.groupBy));
    const quenz::NodeList tree = db.Transactions().GetTree(c.byDays, c.groupBy, info.HomeCurrencyID, {});
    ASSERT_FALSE(tree.empty());
    ViewNodePtr root = Root(tree, db);
    size_t rows = 0;
    for (size_t i = 0; i < tree.size(); ++i) rows += Mirror(root->AllNodes[i], tree[i]);
    // Makes sure that the comparison covered a real number of rows and not a nearly empty tree.
    EXPECT_GT(rows, 300u);

    root->filterNodes(QString());
    size_t uncleared = 0;
    double all = 0;
    for (size_t i = 0; i < tree.size(); ++i) {
      const double total = Total(tree[i], uncleared);
      // With no filter the headings keep the tree's order, so index i means the same heading on
      // both sides. The tolerance grows with the total, about 0.001 at 1000, and the added 1 keeps
      // it above zero for totals near 0.
      EXPECT_NEAR(root->FilteredNodes[i]->Amount, total, 1e-6 * (1 + std::abs(total)));
      all += total;
    }
    EXPECT_GT(uncleared, 0u) << "the generated period holds uncleared rows, which must not count";
    EXPECT_NEAR(root->Amount, all, 1e-6 * (1 + std::abs(all)));

    // Filtering by a word of one row's name: exactly the rows whose names hold it stay, with their headings.
    ViewNodePtr probe;
    Walk(root, [&](const ViewNodePtr& n) {
      if (!probe && n->Type == ViewNode::kTransaction && n->Name.size() > 3) probe = n;
    });
    ASSERT_TRUE(probe);
    // Takes at most four letters of the first word and turns them to upper case, so that the
    // filter must ignore case to find even the row they came from: "Bread shop" would give "BREA".
    const QString word = probe->Name.section(u' ', 0, 0).left(4).toUpper();
    size_t matching = 0;
    // The expected count is taken from all the rows before filtering, independently of what
    // filterNodes decides.
    Walk(root, [&](const ViewNodePtr& n) {
      if (n->Type == ViewNode::kTransaction && n->Name.contains(word, Qt::CaseInsensitive)) ++matching;
    });
    root->filterNodes(word);
    size_t shown = 0;
    // Goes through the shown rows only, with a list of rows still to visit instead of recursion;
    // the order doesn't matter for counting.
    std::vector<ViewNodePtr> stack = root->FilteredNodes;
    while (!stack.empty()) {
      ViewNodePtr n = stack.back();
      stack.pop_back();
      if (n->Type == ViewNode::kTransaction) {
        ++shown;
        EXPECT_TRUE(n->Name.contains(word, Qt::CaseInsensitive));
      } else {
        EXPECT_FALSE(n->FilteredNodes.empty()) << "a heading without matching rows is dropped";
      }
      stack.insert(stack.end(), n->FilteredNodes.begin(), n->FilteredNodes.end());
    }
    EXPECT_EQ(shown, matching);
    EXPECT_TRUE(root->findNodeByID(probe->ID));
  }
}

TEST_F(GeneratedDocument, AccountGroupsTotalTheirAccountsInTheGroupCurrency) {
  const quenz::NodeList tree = db.Accounts().GetTree();
  ViewNodePtr root = Root(tree, db);
  size_t groups = 0;
  size_t foreign = 0;
  for (size_t i = 0; i < tree.size(); ++i) {
    Mirror(root->AllNodes[i], tree[i]);
    const quenz::NodePtr& node = tree[i];
    // Accounts outside any group are still compared by Mirror but have no group total to check.
    if (node->Type != quenz::Node::kAccountGroup) continue;
    ++groups;
    double expected = 0;
    for (const quenz::NodePtr& account : node->Children) {
      // The rate converts from the account's currency into the group's. Accounts with a rate other
      // than 1 are counted, because without them the test would pass even if the rows ignored
      // exchange rates.
      const double rate = db.GetExRate(account->Account->Data.CurrencyID, node->Group->Data.CurrencyID);
      if (rate != 1.0) ++foreign;
      expected += account->Account->Balance * rate;
      EXPECT_EQ(FindAll(root, account->Account->Header.ID, ViewNode::kAccount)->Balance, account->Account->Balance);
    }
    EXPECT_NEAR(root->AllNodes[i]->Balance, expected, 1e-6 * (1 + std::abs(expected)));
  }
  EXPECT_GT(groups, 0u);
  EXPECT_GT(foreign, 0u) << "some group holds an account in another currency";
}

}  // namespace
