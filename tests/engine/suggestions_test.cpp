// The suggestion builders: distinct names newest first within a limit, the side and category filters and the
// names of schedules; the description indexes by kind (and category) with their recent uses; the categories
// under a root with and without their deeper levels; parent chains that loop; CRC-32 and the absolute value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <zlib.h>

#include "collections_fixture.h"
#include "suggestions.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// One char per code point, so the result is right for ASCII alone, which the names in these tests
// are.
std::string Utf8(const std::u32string& s) { return std::string(s.begin(), s.end()); }

// Joins the names with single spaces. An unnamed item at the front leaves no trace in the result,
// so a leftover default item shows only in the list's size.
template <class List>
std::string Names(const List& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : " ") + Utf8(item.Name);
  return out;
}

// Puts two accounts beside what the base fixture sets up. Side picks which of them a transaction
// touches; Named and Scheduled store the result and return its ID.
class SuggestionsTest : public CollectionsTest {
 protected:
  void SetUp() override {
    CollectionsTest::SetUp();
    wallet = Account(U"Wallet");
    bank = Account(U"Bank");
  }

  // 'e' expense, 'i' income, 't' transfer, '-' no account at all.
  TTransaction Side(char side) {
    // Account ID 0 stands for no account on that side: 'e' gives (wallet, 0), 'i' gives (0, bank),
    // 't' gives both and '-' gives (0, 0).
    const uint64_t from = side == 'e' || side == 't' ? wallet : 0;
    const uint64_t to = side == 'i' || side == 't' ? bank : 0;
    return Transaction(from, to, 1, 1, today);
  }
  // The date given here replaces the one Side put in, so that the order of storing and the order
  // of dates can differ.
  uint64_t Named(std::u32string name, char side, QDate date, uint64_t category = 0, Access a = {}) {
    TTransaction t = Side(side);
    t.Name = std::move(name);
    t.Data.Date = date;
    t.Categories.CategoryID = category;
    return Put(t, a);
  }
  uint64_t Scheduled(std::u32string name, char side, uint64_t category = 0) {
    TScheduledTransaction s;
    s.Data = Side(side).Data;
    s.Name = std::move(name);
    s.Categories.CategoryID = category;
    return Put(s);
  }
  uint64_t Pictured(std::u32string name, uint64_t parent, uint32_t image) {
    TCategory c;
    c.Name = std::move(name);
    c.Data.RootID = parent;
    c.Data.ImageIndex = image;
    return Put(c);
  }
  // Rewrites a stored category's parent, as a merge of two copies can.
  void Reparent(uint64_t id, uint64_t parent) {
    // Works on a copy, as the store hands out a const entry. The copy keeps its ID, so Put writes
    // it over the stored category. The ID must belong to a category already stored.
    TCategory c = *static_cast<const TCategory*>(db.GetEntry(id, kGroupMain));
    c.Data.RootID = parent;
    Put(c);
  }

  uint64_t wallet = 0;
  uint64_t bank = 0;
};

// ---- Name suggestions ---------------------------------------------------------------------------------------

TEST_F(SuggestionsTest, NamesNewestDistinctFirstWithinTheLimit) {
  const uint64_t food = Pictured(U"Food", 2, 12);
  db.SetSortOrder(food, 5, false);
  // Stored out of date order, so that the ID order and the date order disagree.
  const uint64_t d = Named(U"D", 'e', today - 1);
  Named(U"C", 'e', today - 2, kMissing);
  const uint64_t newerA = Named(U"A", 'e', today - 3, food);
  Named(U"B", 'e', today - 4);
  const uint64_t olderA = Named(U"A", 'e', today - 5);
  Named(U"", 'e', today);  // never a suggestion

  // Both lists start with a leftover item: the call must empty them, b included, though there are
  // no schedules for it.
  std::list<TNameSuggestion> a{TNameSuggestion{}}, b{TNameSuggestion{}};
  // The limit counts distinct names in date order, newest first: the empty name is passed over,
  // then D, C and A fill the three places, and B and the older A are not reached. The result is
  // then listed by name, not by date.
  db.GetNameSuggestions(a, b, 3, 0, false, false);
  EXPECT_EQ(Names(a), "A C D");
  EXPECT_TRUE(b.empty());
  ASSERT_EQ(a.size(), 3u);
  const TNameSuggestion& first = a.front();
  EXPECT_EQ(first.ID, newerA);
  EXPECT_EQ(first.WithdrawAccountID, wallet);
  EXPECT_EQ(first.TargetAccountID, 0u);
  EXPECT_EQ(std::tie(first.CategoryID, first.ImageIndex, first.Order), std::make_tuple(food, 12u, 5u));
  EXPECT_EQ(first.CategoryName, U"Food");
  const TNameSuggestion& missing = *std::next(a.begin());
  EXPECT_EQ(std::tie(missing.CategoryID, missing.ImageIndex, missing.Order), std::make_tuple(0ull, 0u, 0u));
  EXPECT_TRUE(missing.CategoryName.empty());
  EXPECT_EQ(a.back().ID, d);

  db.GetNameSuggestions(a, b, 1, 0, false, false);
  EXPECT_EQ(Names(a), "D");
  // Without a limit the walk runs in ID order: the A stored last is the one taken.
  db.GetNameSuggestions(a, b, 0, 0, false, false);
  EXPECT_EQ(Names(a), "A B C D");
  EXPECT_EQ(a.front().ID, olderA);
}

// Fruit lies below Food, so a filter on Food must climb from the transaction's category to match
// it. Car shares root 2 but not Food.
TEST_F(SuggestionsTest, NamesBySideAndCategoryAndTheNamesOfSchedules) {
  const uint64_t food = Category(U"Food", 2);
  const uint64_t fruit = Category(U"Fruit", food);
  const uint64_t car = Category(U"Car", 2);
  Named(U"Exp", 'e', today, fruit);
  Named(U"Other", 'e', today, car);
  Named(U"Inc", 'i', today);
  Named(U"Xfer", 't', today);
  Named(U"None", '-', today);
  Scheduled(U"Rent", 'e', car);
  Scheduled(U"Rent", 'e');  // schedules are not made distinct
  Scheduled(U"Pay", 'i');
  Scheduled(U"Move", 't');
  Scheduled(U"", 'e');

  struct Case {
    bool expense, income;
    uint64_t category;
    std::string a, b;
  };
  // Both flags off means no side filter; one flag picks that side without transfers, and both
  // together pick transfers alone. The transaction with no account appears only where neither flag
  // is set.
  const Case cases[] = {
      {false, false, 0, "Exp Inc None Other Xfer", "Move Pay Rent Rent"},
      {true, false, 0, "Exp Other", "Rent Rent"},
      {false, true, 0, "Inc", "Pay"},
      {true, true, 0, "Xfer", "Move"},
      {false, false, food, "Exp", "Move Pay Rent Rent"},  // the category filter leaves the schedules alone
      {true, false, fruit, "Exp", "Rent Rent"},
      {false, true, food, "", "Pay"},
      {false, false, 3, "", "Move Pay Rent Rent"},
  };
  for (const Case& c : cases) {
    std::list<TNameSuggestion> a, b;
    db.GetNameSuggestions(a, b, 0, c.category, c.expense, c.income);
    EXPECT_EQ(Names(a), c.a) << c.expense << c.income << " " << c.category;
    EXPECT_EQ(Names(b), c.b) << c.expense << c.income << " " << c.category;
  }
}

// Distinctness goes by the exact name, while the order ignores case: a comes before B although its
// code is higher. The income b adds nothing here, but has its own entry in the index, which keeps
// kinds apart.
TEST_F(SuggestionsTest, NamesDifferingInCaseAreDistinctButSortTogether) {
  Named(U"b", 'e', today);
  Named(U"B", 'e', today);
  Named(U"a", 'e', today);
  Named(U"b", 'i', today);
  std::list<TNameSuggestion> a, b;
  db.GetNameSuggestions(a, b, 0, 0, false, false);
  EXPECT_EQ(Names(a), "a B b");

  // The index is in exact order within each kind.
  std::list<TSuggestion> index;
  EXPECT_EQ(db.GetDescriptionIndex(index), 4u);
  EXPECT_EQ(Names(index), "B a b b");
  EXPECT_EQ(index.back().Kind, kSuggestionIncome);
}

// ---- Description indexes ----------------------------------------------------------------------------------

TEST_F(SuggestionsTest, DescriptionIndexKeepsTheLatestEntryPerKindAndName) {
  const uint64_t food = Category(U"Food", 2);
  // The date decides between two transactions of one kind and name, so this one is kept, with its
  // category.
  const uint64_t laterLunch = Named(U"Lunch", 'e', today - 1, food);
  Named(U"Lunch", 'e', today - 10);  // stored later, dated earlier
  const uint64_t income = Named(U"Lunch", 'i', today - 20);
  Named(U"Rent", 'e', today);
  const uint64_t rent = Scheduled(U"Rent", 'e');  // a schedule over any transaction
  const uint64_t move = Named(U"Move", '-', today);
  const uint64_t transfer = Named(U"Move", 't', today);
  Named(U"", 'e', today);

  std::list<TSuggestion> out(1);  // appended to, not emptied
  EXPECT_EQ(db.GetDescriptionIndex(out), 5u);
  ASSERT_EQ(out.size(), 6u);
  out.pop_front();
  // Ordered by kind first and name second: expense Lunch and Rent, income Lunch and Move, transfer
  // Move.
  EXPECT_EQ(Names(out), "Lunch Rent Lunch Move Move");
  std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> got;
  for (const TSuggestion& s : out) got.emplace_back(s.Kind, s.ID, s.CategoryID);
  EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>{
                     {kSuggestionExpense, laterLunch, food},
                     {kSuggestionExpense, rent, 0},
                     {kSuggestionIncome, income, 0},
                     {kSuggestionIncome, move, 0},  // no account at all counts as an income
                     {kSuggestionTransfer, transfer, 0},
                 }));
}

// Four transactions are stored and three stay visible to the second user, yet two of those are
// left out of the indexes. Half has one hidden account, and Below has a category that lies under a
// hidden one.
TEST_F(SuggestionsTest, DescriptionIndexesLeaveOutWhatTheUserMayNotSee) {
  const uint64_t secretAccount = Account(U"Secret", 0, 0, 0, true, kForeignHidden);
  const uint64_t secretCategory = Category(U"Secret", 2, kForeignHidden);
  const uint64_t inner = Category(U"Inner", secretCategory);
  Named(U"Shown", 'e', today);
  TTransaction t = Side('t');
  t.Data.WithdrawAccountID = secretAccount;  // the transfer itself stays visible through its other side
  t.Name = U"Half";
  Put(t);
  Named(U"Below", 'e', today, inner);
  Named(U"Own", 'e', today, 0, kForeignHidden);
  LoginAs(kUser);

  std::vector<TTransaction> visible;
  db.GetTransactions(visible, false);
  ASSERT_EQ(visible.size(), 3u);
  std::list<TSuggestion> out;
  std::vector<TSuggestion> recent;
  EXPECT_EQ(db.GetDescriptionIndex(out), 1u);
  EXPECT_EQ(Names(out), "Shown");
  EXPECT_EQ(db.GetRecentDescriptions(out, recent), 1u);
  EXPECT_EQ(Names(out), "Shown");
  EXPECT_EQ(Names(recent), "Shown");
}

// Here the key is kind, category and name. Schedules feed the full list (Plan) but not the recent
// one, and unlike in GetDescriptionIndex the schedule for Coffee gives way to a transaction.
TEST_F(SuggestionsTest, RecentDescriptionsCountUsesWithinSixtyDays) {
  const uint64_t food = Category(U"Food", 2);
  Scheduled(U"Coffee", 'e', food);
  Scheduled(U"Plan", 'e');
  Named(U"Coffee", 'e', today - 1, food);
  Named(U"Coffee", 'e', today - 2, food);
  const uint64_t lastCoffee = Named(U"Coffee", 'e', today - 59, food);  // stored last: it wins
  const uint64_t plainCoffee = Named(U"Coffee", 'e', today - 3);        // another category, another key
  Named(U"Old", 'e', today - 60);
  Named(U"Old", 'i', today - 61);

  // Both outputs start with leftovers and are replaced, where GetDescriptionIndex appends.
  std::list<TSuggestion> out(2);
  std::vector<TSuggestion> recent(3);
  EXPECT_EQ(db.GetRecentDescriptions(out, recent), 5u);
  EXPECT_EQ(Names(out), "Coffee Old Plan Coffee Old");
  std::vector<std::tuple<uint32_t, uint64_t, std::string>> keys;
  for (const TSuggestion& s : out) keys.emplace_back(s.Kind, s.CategoryID, Utf8(s.Name));
  EXPECT_EQ(keys, (std::vector<std::tuple<uint32_t, uint64_t, std::string>>{
                      {kSuggestionExpense, 0, "Coffee"},
                      {kSuggestionExpense, 0, "Old"},
                      {kSuggestionExpense, 0, "Plan"},
                      {kSuggestionExpense, food, "Coffee"},
                      {kSuggestionIncome, 0, "Old"},
                  }));
  EXPECT_EQ(std::next(out.begin(), 3)->ID, lastCoffee);

  // Uses counts the repeats after the first use in the window: three Coffees with Food give 2, a
  // single one gives 0. Day 59 back is inside and day 60 is outside, so neither Old appears.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(std::tie(recent[0].ID, recent[0].CategoryID, recent[0].Uses), std::make_tuple(lastCoffee, food, 2u));
  EXPECT_EQ(std::tie(recent[1].ID, recent[1].CategoryID, recent[1].Uses),
            std::make_tuple(plainCoffee, uint64_t{0}, 0u));
}

// ---- Categories -------------------------------------------------------------------------------------------

class CategorySuggestionsTest : public SuggestionsTest {
 protected:
  // Builds small trees below the roots 2, 3, 4 and 7, and one category whose parent does not
  // exist.
  void SetUp() override {
    SuggestionsTest::SetUp();
    food = Pictured(U"Food", 2, 40);
    fruit = Category(U"Fruit", food);
    Category(U"Apple", fruit);
    const uint64_t salary = Category(U"Salary", 3);
    Category(U"Bonus", salary);
    const uint64_t gifts = Category(U"Gifts", 4);
    Category(U"Cards", gifts);
    const uint64_t shop = Category(U"Shop", 7);
    Category(U"Corner", shop);
    Category(U"Orphan", kMissing);
  }
  // Starts from a list with one item: n equals the size afterwards only if the call emptied it.
  std::string Suggested(uint64_t root, bool withAncestors) {
    std::list<TSuggestion> out(1);
    const size_t n = db.GetCategorySuggestions(root, withAncestors, out);
    EXPECT_EQ(n, out.size());
    return Names(out);
  }
  std::string Under(uint64_t root) {
    std::list<TCategory> out(1);
    EXPECT_TRUE(db.GetCategoriesUnder(root, out));
    return Names(out);
  }

  uint64_t food = 0;
  uint64_t fruit = 0;
};

TEST_F(CategorySuggestionsTest, CategoriesByParentAndWithTheirDeeperLevels) {
  struct Case {
    uint64_t root;
    bool withAncestors;
    std::string expected;
  };
  const std::string all = "Food Fruit Apple Salary Bonus Gifts Cards Shop Corner Orphan";
  // Root 0 takes in everything, the orphan too. Roots 2 and 3 each bring in what hangs under 4,
  // and 4 brings in what hangs under 2 and 3, while 7 stands apart. Without the flag the list
  // stops at direct children: Food gives Fruit, and Apple joins once the flag is set.
  const Case cases[] = {
      {0, false, all},
      {0, true, all},
      {2, false, "Food Gifts"},
      {2, true, "Food Fruit Apple Gifts Cards"},
      {3, false, "Salary Gifts"},
      {3, true, "Salary Bonus Gifts Cards"},
      {4, false, "Food Salary Gifts"},
      {4, true, "Food Fruit Apple Salary Bonus Gifts Cards"},
      {7, true, "Shop Corner"},
      {food, false, "Fruit"},
      {food, true, "Fruit Apple"},
      {fruit, true, "Apple"},
      {kMissing, true, "Orphan"},
  };
  for (const Case& c : cases) EXPECT_EQ(Suggested(c.root, c.withAncestors), c.expected) << c.root << c.withAncestors;

  std::list<TSuggestion> out;
  ASSERT_EQ(db.GetCategorySuggestions(2, false, out), 2u);
  // CategoryID of a category suggestion holds its parent, here root 2, not the category itself.
  const TSuggestion& item = out.front();
  EXPECT_EQ(std::tie(item.Kind, item.ID, item.CategoryID, item.ImageIndex),
            std::make_tuple(kSuggestionCategory, food, uint64_t{2}, 40u));
}

TEST_F(CategorySuggestionsTest, CategoriesUnderARootWithTheirTexts) {
  // Inner is open to others but lies under the hidden Secret. The owner sees both; the second user
  // sees neither, and asking for what is under Secret gives nothing.
  const uint64_t secret = Category(U"Secret", food, kForeignHidden);
  Category(U"Inner", secret);
  db.SetSortOrder(fruit, 3, false);

  EXPECT_EQ(Under(food), "Fruit Apple Secret Inner");
  std::list<TCategory> out;
  db.GetCategoriesUnder(food, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().Name, U"Fruit");
  EXPECT_EQ(out.front().Order, 3u);  // display orders are per user: the owner's

  LoginAs(kUser);
  const std::string bothSides = "Food Fruit Apple Salary Bonus Gifts Cards";
  // GetCategoriesUnder makes no difference between 2, 3 and 4, whereas GetCategorySuggestions
  // leaves Salary out for 2 and Food out for 3.
  EXPECT_EQ(Under(2), bothSides);
  EXPECT_EQ(Under(3), bothSides);
  EXPECT_EQ(Under(4), bothSides);
  EXPECT_EQ(Under(food), "Fruit Apple");
  EXPECT_EQ(Under(7), "Shop Corner");
  EXPECT_EQ(Under(secret), "");
}

// Parent chains that loop, as a merge of two copies that each moved a category under the other leaves them:
// every builder ends, and no loop lies under a root of the trees.
TEST_F(CategorySuggestionsTest, ParentChainsThatLoopEnd) {
  const uint64_t x = Category(U"X", 2);
  const uint64_t y = Category(U"Y", x);
  const uint64_t w = Category(U"W", y);
  // Now X lies under Y and Y under X, so neither reaches root 2 any more; W hangs from the loop
  // without being part of it.
  Reparent(x, y);
  // A long loop as a damaged file may bring it, each member below the one before.
  constexpr uint64_t kFirst = 5000000;
  constexpr uint64_t kLength = 100;
  for (uint64_t i = 0; i < kLength; ++i) {
    auto link = std::make_unique<TCategory>();
    link->Header.ID = kFirst + i;
    // The parent is the next ID, and the remainder closes the ring: 5000000 has parent 5000001,
    // and 5000099 has parent 5000000.
    link->Data.RootID = kFirst + (i + 1) % kLength;
    // Put straight into the table. The key is read while link still owns the entry: std::move is a
    // cast, and the pointer changes hands in the assignment.
    db.Entries[kGroupMain][link->Header.ID] = std::move(link);
  }
  Named(U"OnW", 'e', today, w);
  Named(U"OnLoop", 'e', today, kFirst);
  Named(U"OnFruit", 'e', today, fruit);

  for (uint64_t root : {uint64_t{2}, uint64_t{4}}) {
    EXPECT_EQ(Suggested(root, true), root == 2 ? "Food Fruit Apple Gifts Cards"
                                               : "Food Fruit Apple Salary Bonus Gifts Cards");
    EXPECT_EQ(Under(root), "Food Fruit Apple Salary Bonus Gifts Cards");
  }
  LoginAs(kUser);  // the hidden test walks the chains as well
  EXPECT_EQ(Under(2), "Food Fruit Apple Salary Bonus Gifts Cards");
  std::list<TNameSuggestion> a, b;
  // OnFruit alone reaches root 2. The climbs from W and from the ring have to give up instead of
  // going round.
  db.GetNameSuggestions(a, b, 0, 2, false, false);
  EXPECT_EQ(Names(a), "OnFruit");
  // A loop does not hide a member met on the way: the climb from W goes to Y and then X, where it
  // matches.
  db.GetNameSuggestions(a, b, 0, x, false, false);
  EXPECT_EQ(Names(a), "OnW");
}

// ---- Small helpers ----------------------------------------------------------------------------------------

TEST(Crc32, StandardCheckValueAndAgreementWithZlib) {
  // 0xCBF43926 is the check value published for CRC-32 over these nine digits. No bytes give 0,
  // and so does a null pointer, even with a length of 5.
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(check.data(), 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 5), 0u);

  std::vector<uint8_t> bytes(1000);
  // The i >> 3 term keeps the bytes from repeating with a period of 256, which i * 167 alone would
  // do.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 167 + (i >> 3));
  for (size_t n : {size_t{1}, size_t{2}, size_t{255}, size_t{256}, bytes.size()})
    EXPECT_EQ(Crc32(bytes.data(), n), crc32(0, bytes.data(), static_cast<uInt>(n))) << n;
}

TEST(AbsValue, ClearsTheSignOfNegativesOnly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double cases[][2] = {{-2.5, 2.5}, {3.0, 3.0}, {0.0, 0.0}, {-kInf, kInf}, {kInf, kInf}, {-1e-310, 1e-310}};
  for (const auto& c : cases) EXPECT_EQ(AbsValue(c[0]), c[1]) << c[0];
  // Negative zero keeps its sign, unlike with std::fabs. EXPECT_EQ could not show it, since 0.0 ==
  // -0.0; NaN equals nothing and needs isnan.
  EXPECT_TRUE(std::signbit(AbsValue(-0.0)));
  EXPECT_TRUE(std::isnan(AbsValue(std::nan(""))));
}

}  // namespace
