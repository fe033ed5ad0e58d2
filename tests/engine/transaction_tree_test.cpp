// The display tree of the current period: days with their rows latest first and timeless rows numbered,
// the three kind headings, split nodes with their members and balances, category nodes linked into their
// hierarchy (ancestors without rows, loops from merged copies), the other group-by fields, and ghost rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tx_collection_fixture.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

std::vector<uint64_t> RowIDs(const NodeList& nodes) {
  std::vector<uint64_t> ids;
  for (const NodePtr& n : nodes)
    if (n->Type == Node::kTransaction) ids.push_back(n->Transaction->Header.ID);
  return ids;
}

// The IDs of the category or split nodes among the nodes, in order.
std::vector<uint64_t> GroupIDs(const NodeList& nodes) {
  std::vector<uint64_t> ids;
  for (const NodePtr& n : nodes) {
    if (n->Type == Node::kCategory) ids.push_back(n->Category->Header.ID);
    if (n->Type == Node::kSplit) ids.push_back(n->Split->Header.ID);
  }
  return ids;
}

// Every node of the tree once, or a failure when one is met twice.
size_t CountNodes(const NodeList& nodes, std::set<const Node*>& seen) {
  size_t n = 0;
  for (const NodePtr& node : nodes) {
    if (!seen.insert(node.get()).second) {
      ADD_FAILURE() << "a node is in the tree twice";
      return n;
    }
    n += 1 + CountNodes(node->Children, seen);
  }
  return n;
}

class TreeTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    a = Account();
    b = Account();
  }
  NodeList Tree(bool byDays, int32_t groupBy) { return Tx().GetTree(byDays, groupBy, 0, {}); }
  std::function<void(TTransaction&)> In(uint64_t category) {
    return [category](TTransaction& t) { t.Categories.CategoryID = category; };
  }

  uint64_t a = 0;
  uint64_t b = 0;
};

TEST_F(TreeTest, DaysComeInDateOrderEachWithItsRowsLatestFirst) {
  const QDate first = kToday - 2;
  const uint64_t evening = Stored(Row(first, Hours(18), a, 1, 0, 0));
  const uint64_t morning = Stored(Row(first, Hours(9), a, 1, 0, 0));
  const uint64_t noon = Stored(Row(first, Hours(12), a, 1, 0, 0));
  // Timeless rows: the query numbers them 0, 1 and 2, and the tree turns the first into 1.
  std::vector<uint64_t> timeless;
  for (int i = 0; i < 3; ++i) timeless.push_back(Stored(Row(kToday, QTime(0), a, 1, 0, 0)));
  Stored(Row(kToday - 40, Hours(9), a, 1, 0, 0));  // before the period

  for (int32_t groupBy : {0, 1, 7, -1}) {
    SCOPED_TRACE(groupBy);
    const NodeList days = Tree(true, groupBy);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0]->Type, Node::kDay);
    EXPECT_EQ(days[0]->Date, first);
    EXPECT_EQ(RowIDs(days[0]->Children), (std::vector<uint64_t>{evening, noon, morning}));
    EXPECT_EQ(days[1]->Date, kToday);
    const NodeList& rows = days[1]->Children;
    ASSERT_EQ(RowIDs(rows), (std::vector<uint64_t>{timeless[2], timeless[1], timeless[0]}));
    EXPECT_EQ(rows[0]->Transaction->Data.Time, QTime(2));
    EXPECT_EQ(rows[1]->Transaction->Data.Time, QTime(1));
    EXPECT_EQ(rows[2]->Transaction->Data.Time, QTime(1));
  }
}

TEST_F(TreeTest, KindHeadingsComeIncomeExpensesTransfersAlsoWhenEmpty) {
  for (int32_t groupBy : {0, 3}) {
    const NodeList empty = Tree(false, groupBy);
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[0]->Type, Node::kIncome);
    EXPECT_EQ(empty[1]->Type, Node::kExpenses);
    EXPECT_EQ(empty[2]->Type, Node::kTransfers);
    for (const NodePtr& heading : empty) EXPECT_TRUE(heading->Children.empty());
  }

  const uint64_t transfer = Stored(Row(kToday - 3, Hours(9), a, 5, b, 5));
  const uint64_t expense1 = Stored(Row(kToday - 2, Hours(9), a, 5, 0, 0));
  const uint64_t income = Stored(Row(kToday - 1, Hours(9), 0, 0, b, 5));
  const uint64_t expense2 = Stored(Row(kToday, Hours(9), b, 5, 0, 0));
  const NodeList kinds = Tree(false, 0);
  EXPECT_EQ(RowIDs(kinds[0]->Children), (std::vector<uint64_t>{income}));
  EXPECT_EQ(RowIDs(kinds[1]->Children), (std::vector<uint64_t>{expense1, expense2}));
  EXPECT_EQ(RowIDs(kinds[2]->Children), (std::vector<uint64_t>{transfer}));

  // Before login the query hands out nothing.
  TestDB closed;
  EXPECT_TRUE(closed.Transactions().GetTree(true, 2, 0, {}).empty());
  const NodeList headings = closed.Transactions().GetTree(false, 3, 0, {});
  ASSERT_EQ(headings.size(), 3u);
  for (const NodePtr& heading : headings) EXPECT_TRUE(heading->Children.empty());
}

TEST_F(TreeTest, SplitNodesGatherTheirRowsWithTheTimeAndBalanceOfTheRowThatMadeThem) {
  const QDate day = kToday - 1;
  const uint64_t split = Split(day, Hours(1), kOwner, U"receipt");
  auto member = [&](uint64_t s) { return [s](TTransaction& t) { t.Data.SplitID = s; }; };
  const uint64_t before = Stored(Row(day, Hours(10), a, 1, 0, 0));
  const uint64_t s1 = Stored(Row(day, Hours(11), a, 2, 0, 0), member(split));
  const uint64_t s2 = Stored(Row(day, Hours(12), a, 4, 0, 0), member(split));
  const uint64_t s3 = Stored(Row(day, Hours(13), 0, 0, a, 8), member(split));
  const uint64_t after = Stored(Row(day, Hours(14), a, 16, 0, 0));
  const uint64_t lost = 777777;  // names no split
  const uint64_t o1 = Stored(Row(kToday, Hours(9), a, 32, 0, 0), member(lost));

  const NodeList days = Tree(true, 2);
  ASSERT_EQ(days.size(), 2u);
  const NodeList& rows = days[0]->Children;
  EXPECT_EQ(RowIDs(rows), (std::vector<uint64_t>{after, before}));
  ASSERT_EQ(GroupIDs(rows), (std::vector<uint64_t>{split}));
  const Node& node = *rows.back();
  EXPECT_EQ(RowIDs(node.Children), (std::vector<uint64_t>{s3, s2, s1}));
  // The split's last row in query order: its time, and the running balance after it.
  EXPECT_EQ(node.Split->Data.Time, Hours(13));
  EXPECT_DOUBLE_EQ(node.Balance, -1 - 2 - 4 + 8);
  EXPECT_DOUBLE_EQ(node.Children[0]->Transaction->Balance, -1 - 2 - 4 + 8);
  EXPECT_DOUBLE_EQ(rows[0]->Transaction->Balance, -1 - 2 - 4 + 8 - 16);
  // The rows of a lost split still come together, under a split without an ID.
  ASSERT_EQ(days[1]->Children.size(), 1u);
  const Node& orphan = *days[1]->Children[0];
  EXPECT_EQ(orphan.Type, Node::kSplit);
  EXPECT_EQ(orphan.Split->Header.ID, 0u);
  EXPECT_EQ(RowIDs(orphan.Children), (std::vector<uint64_t>{o1}));

  // Under the kind headings a split of mixed kinds gives one node per heading; each takes the first row.
  const NodeList kinds = Tree(false, 2);
  ASSERT_EQ(GroupIDs(kinds[0]->Children), (std::vector<uint64_t>{split}));
  ASSERT_EQ(GroupIDs(kinds[1]->Children), (std::vector<uint64_t>{0, split}));
  const Node& expenses = *kinds[1]->Children.back();
  EXPECT_EQ(RowIDs(expenses.Children), (std::vector<uint64_t>{s1, s2}));
  EXPECT_EQ(expenses.Split->Data.Time, Hours(11));
  EXPECT_DOUBLE_EQ(expenses.Balance, -1 - 2);
  EXPECT_EQ(RowIDs(kinds[1]->Children), (std::vector<uint64_t>{before, after}));
}

TEST_F(TreeTest, CategoryNodesFollowTheRowsAndHangUnderTheirAncestors) {
  // top > middle > leaf, and top > sibling; only leaf and sibling hold rows. other holds rows of its own
  // and has a child with rows.
  const uint64_t top = Category(2, U"top");
  const uint64_t middle = Category(top, U"middle");
  const uint64_t other = Category(2, U"other");
  const uint64_t leaf = Category(middle, U"leaf");
  const uint64_t sibling = Category(top, U"sibling");
  const uint64_t child = Category(other, U"child");
  const uint64_t missing = 888888;

  const uint64_t plain = Stored(Row(kToday, Hours(8), a, 1, 0, 0));
  const uint64_t inMissing = Stored(Row(kToday, Hours(9), a, 1, 0, 0), In(missing));
  const uint64_t inLeaf = Stored(Row(kToday, Hours(10), a, 1, 0, 0), In(leaf));
  const uint64_t inSibling = Stored(Row(kToday, Hours(11), a, 1, 0, 0), In(sibling));
  const uint64_t inChild = Stored(Row(kToday, Hours(12), a, 1, 0, 0), In(child));
  const uint64_t inOther = Stored(Row(kToday, Hours(13), a, 1, 0, 0), In(other));
  const uint64_t inLeaf2 = Stored(Row(kToday, Hours(14), a, 1, 0, 0), In(leaf));

  const NodeList kinds = Tree(false, 3);
  const NodeList& expenses = kinds[1]->Children;
  // Rows without a loaded category stay first; then the unplaced nodes in ascending ID.
  EXPECT_EQ(RowIDs(expenses), (std::vector<uint64_t>{plain, inMissing}));
  ASSERT_EQ(GroupIDs(expenses), (std::vector<uint64_t>{top, other}));
  const Node& topNode = *expenses[2];
  EXPECT_TRUE(topNode.Children.size() == 2 && RowIDs(topNode.Children).empty());
  EXPECT_EQ(GroupIDs(topNode.Children), (std::vector<uint64_t>{middle, sibling}));
  const Node& middleNode = *topNode.Children[0];
  EXPECT_TRUE(middleNode.Attached);
  ASSERT_EQ(GroupIDs(middleNode.Children), (std::vector<uint64_t>{leaf}));
  EXPECT_EQ(RowIDs(middleNode.Children[0]->Children), (std::vector<uint64_t>{inLeaf, inLeaf2}));
  EXPECT_EQ(RowIDs(topNode.Children[1]->Children), (std::vector<uint64_t>{inSibling}));
  // A node's own rows come before its subordinate category nodes.
  const Node& otherNode = *expenses[3];
  EXPECT_FALSE(otherNode.Attached);
  EXPECT_EQ(RowIDs(otherNode.Children), (std::vector<uint64_t>{inOther}));
  ASSERT_EQ(GroupIDs(otherNode.Children), (std::vector<uint64_t>{child}));
  EXPECT_EQ(RowIDs(otherNode.Children[1]->Children), (std::vector<uint64_t>{inChild}));
  EXPECT_TRUE(kinds[0]->Children.empty());
}

TEST_F(TreeTest, EachGroupByCodeGathersByItsOwnField) {
  const uint64_t category = Category(2);
  const uint64_t family = Category(2);
  const uint64_t payee = Category(7);
  const uint64_t project = Category(2);
  const uint64_t tagged = Stored(Row(kToday, Hours(9), a, 1, 0, 0), [&](TTransaction& t) {
    t.Categories = TCategories{category, family, payee, project};
  });
  const uint64_t bare = Stored(Row(kToday, Hours(10), a, 1, 0, 0));

  struct Case {
    int32_t code;
    uint64_t group;
  };
  for (const Case& c : {Case{3, category}, Case{4, family}, Case{5, payee}, Case{6, project}}) {
    SCOPED_TRACE(c.code);
    const NodeList days = Tree(true, c.code);
    ASSERT_EQ(days.size(), 1u);
    const NodeList& rows = days[0]->Children;
    EXPECT_EQ(RowIDs(rows), (std::vector<uint64_t>{bare}));
    ASSERT_EQ(GroupIDs(rows), (std::vector<uint64_t>{c.group}));
    EXPECT_EQ(RowIDs(rows[1]->Children), (std::vector<uint64_t>{tagged}));
  }
}

TEST_F(TreeTest, CategoryLoopsFromMergedCopiesEndAndMakeNoCycle) {
  // x and y under each other, both with rows; p and q under each other without rows, with r below p;
  // s its own parent.
  const uint64_t x = Category(2);
  const uint64_t y = Category(x);
  ASSERT_EQ(Category(y, U"", 0, kOwner, x), x);
  const uint64_t p = Category(2);
  const uint64_t q = Category(p);
  ASSERT_EQ(Category(q, U"", 0, kOwner, p), p);
  const uint64_t r = Category(p);
  const uint64_t s = 555555;  // below every ID the store makes
  ASSERT_EQ(Category(s, U"", 0, kOwner, s), s);

  std::vector<uint64_t> rows;
  for (uint64_t c : {x, y, r, s}) rows.push_back(Stored(Row(kToday, Hours(9), a, 1, 0, 0), In(c)));

  std::weak_ptr<Node> watched;
  {
    const NodeList kinds = Tree(false, 3);
    const NodeList& expenses = kinds[1]->Children;
    std::set<const Node*> seen;
    // Headings, the four category nodes with rows, the two rowless ancestors and the four rows.
    EXPECT_EQ(CountNodes(kinds, seen), 3u + 4 + 2 + 4);
    // Each loop is cut where it would close: x (linked first) under y, p under q.
    ASSERT_EQ(GroupIDs(expenses), (std::vector<uint64_t>{s, y, q}));
    EXPECT_EQ(RowIDs(expenses[0]->Children), (std::vector<uint64_t>{rows[3]}));
    EXPECT_EQ(GroupIDs(expenses[0]->Children), (std::vector<uint64_t>{}));
    EXPECT_EQ(RowIDs(expenses[1]->Children), (std::vector<uint64_t>{rows[1]}));
    ASSERT_EQ(GroupIDs(expenses[1]->Children), (std::vector<uint64_t>{x}));
    EXPECT_EQ(RowIDs(expenses[1]->Children[1]->Children), (std::vector<uint64_t>{rows[0]}));
    ASSERT_EQ(GroupIDs(expenses[2]->Children), (std::vector<uint64_t>{p}));
    EXPECT_EQ(GroupIDs(expenses[2]->Children[0]->Children), (std::vector<uint64_t>{r}));
    watched = expenses[1];
  }
  // Nothing keeps the nodes alive once the caller drops the tree.
  EXPECT_TRUE(watched.expired());
}

TEST_F(TreeTest, GhostRowsOfAScheduleCarryItsIDAndGoWithIt) {
  TSchedule weekly;
  weekly.ScheduleType = 2;
  weekly.Day = 7;
  weekly.BeginDate = kToday + 1;
  const uint64_t scheduled = Tx().Add(Row(kToday, Hours(9), a, 3, 0, 0, U"Gym"), weekly);
  ASSERT_NE(scheduled, 0u);

  NodeList days = Tree(true, 2);
  ASSERT_EQ(days.size(), 5u);  // days 1, 8, 15, 22 and 29 of the period's remaining 30
  for (size_t i = 0; i < days.size(); ++i) {
    EXPECT_EQ(days[i]->Date, kToday + 1 + 7 * static_cast<int64_t>(i));
    ASSERT_EQ(days[i]->Children.size(), 1u);
    const TTransaction& ghost = *days[i]->Children[0]->Transaction;
    EXPECT_TRUE(ghost.IsGhost);
    EXPECT_EQ(ghost.Header.ID, scheduled);
    EXPECT_EQ(ghost.Name, U"Gym");
    EXPECT_DOUBLE_EQ(ghost.Balance, -3.0 * static_cast<double>(i + 1));
  }
  EXPECT_TRUE(Tx().Delete(days[2]->Children[0]->Transaction->Header.ID));
  EXPECT_TRUE(Tree(true, 2).empty());
}

}  // namespace
