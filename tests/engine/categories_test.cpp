// The categories collection: the two category trees, both sides together and the payees; children,
// ancestors and subtrees; adding by name; plain and recursive deletes with the moves of children and of the
// entries that name a deleted category; and parent chains that loop, refused by Update or brought in by a
// merge of two copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "budget.h"
#include "categories.h"
#include "collections_fixture.h"
#include "event.h"
#include "loan.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Narrows each code point to one char instead of encoding it, so names compared through it have to
// stay ASCII.
std::string Utf8(const std::u32string& s) { return std::string(s.begin(), s.end()); }

// Joins the names in the order of the list, so one string comparison checks membership and order
// together.
std::string ListNames(const std::vector<TCategory>& list) {
  std::string out;
  for (const TCategory& c : list) out += (out.empty() ? "" : " ") + Utf8(c.Name);
  return out;
}

// The helpers read through the fixture's own db; a test that works on a second TestDB has to query
// that one directly.
class CategoriesTest : public CollectionsTest {
 protected:
  ICategories& categories() { return db.Categories(); }
  // The tree as "name{children}"; the nodes hold copies without texts, so the names come from the store.
  std::string Shape(const NodeList& nodes) {
    std::string out;
    for (const NodePtr& n : nodes) {
      EXPECT_EQ(n->Type, Node::kCategory);
      EXPECT_TRUE(n->Category->Name.empty());
      if (!out.empty()) out += ' ';
      out += Utf8(categories().Get(n->Category->Header.ID).Name);
      // Braces appear only around children, so a leaf is its bare name: Food over Fruit over Apple
      // reads "Food{Fruit{Apple}}".
      if (!n->Children.empty()) out += '{' + Shape(n->Children) + '}';
    }
    return out;
  }
  // Names without texts come from the store.
  std::string SubtreeNames(const CategoryList& list) {
    std::string out;
    for (const auto& c : list) out += (out.empty() ? "" : " ") + Utf8(categories().Get(c->Header.ID).Name);
    return out;
  }
  uint64_t RootOf(uint64_t id) { return categories().Get(id).Data.RootID; }
  // Hands back all four category fields, so that a comparison also catches a change to a field
  // that should have been left alone.
  TCategories Quad(uint64_t id) {
    TTransaction t;
    db.GetTransaction(id, t, true);
    return t.Categories;
  }
  size_t CategoryCount() {
    std::vector<TCategory> all;
    db.GetCategories(all, false);
    return all.size();
  }
};

// The fixed roots serve as parents here: 2 and 3 are the two category trees, 4 stands for both
// together and 7 for the payees.
TEST_F(CategoriesTest, TreesChildrenAncestorsAndSubtrees) {
  const uint64_t food = Category(U"Food", 2);
  const uint64_t fruit = Category(U"Fruit", food);
  const uint64_t apple = Category(U"Apple", fruit);
  const uint64_t secret = Category(U"Secret", food, kForeignHidden);
  Category(U"Inner", secret);  // hidden through its parent
  const uint64_t salary = Category(U"Salary", 3);
  const uint64_t gifts = Category(U"Gifts", 4);  // both sides
  const uint64_t shop = Category(U"Shop", 7);
  Category(U"Corner", shop);
  // Its parent does not exist, so no walk down from a fixed root reaches it and none of the shapes
  // below lists it.
  Category(U"Orphan", kMissing);
  // These positions run against the order of creation: Secret goes before Fruit and Gifts before
  // Food. Without that, the ID order of the trees and the display order of the child lists could
  // not be told apart.
  db.SetSortOrder(secret, 1, false);
  db.SetSortOrder(fruit, 2, false);
  db.SetSortOrder(food, 2, false);
  db.SetSortOrder(gifts, 1, false);

  // Tree children in ascending ID, not in display order; the category under 4 at the top of 4 only.
  EXPECT_EQ(Shape(categories().GetTree(2)), "Food{Fruit{Apple} Secret{Inner}}");
  EXPECT_EQ(Shape(categories().GetTree(3)), "Salary");
  EXPECT_EQ(Shape(categories().GetTree(4)), "Food{Fruit{Apple} Secret{Inner}} Salary Gifts");
  EXPECT_EQ(Shape(categories().GetTree(7)), "Shop{Corner}");

  std::vector<TCategory> children;
  db.GetChildCategories(2, children, true);
  // Gifts is stored under 4, yet it is listed as a child of 2 and of 3, whereas GetTree shows it
  // under 4 alone.
  EXPECT_EQ(ListNames(children), "Gifts Food");
  // The vector still holds the previous result, so this also requires the call to replace the
  // contents rather than append.
  db.GetChildCategories(3, children, true);
  EXPECT_EQ(ListNames(children), "Salary Gifts");
  db.GetChildCategories(food, children, true);
  EXPECT_EQ(ListNames(children), "Secret Fruit");

  // Apple's stored chain is Fruit, Food, 2 and never names 4; root 4 has to count as an ancestor
  // of whatever lies under 2 or 3.
  EXPECT_TRUE(categories().IsChild(4, apple));
  EXPECT_TRUE(categories().IsChild(4, salary));
  EXPECT_TRUE(categories().IsChild(food, apple));
  // A category counts as its own child, so a caller that needs a true descendant must rule out
  // equality itself.
  EXPECT_TRUE(categories().IsChild(apple, apple));
  EXPECT_FALSE(categories().IsChild(apple, food));
  EXPECT_FALSE(categories().IsChild(2, salary));
  // One match in the list is enough: Salary does not contain Apple, but Fruit does.
  EXPECT_TRUE(db.IsInCategories({salary, fruit}, apple));
  EXPECT_FALSE(db.IsInCategories({salary, shop}, apple));

  // The result is the last category before the given root: Apple leads to Fruit, then Food, whose
  // parent is 2. The root itself and an unknown ID give 0.
  EXPECT_EQ(categories().GetTopParent(apple, 2), food);
  EXPECT_EQ(categories().GetTopParent(food, 2), food);
  EXPECT_EQ(categories().GetTopParent(2, 2), 0u);
  EXPECT_EQ(categories().GetTopParent(kMissing, 2), 0u);
  EXPECT_TRUE(categories().HasChildren(fruit));
  EXPECT_FALSE(categories().HasChildren(apple));

  // The list is flat and depth first, each parent ahead of its descendants, and leaves out the
  // category asked for.
  EXPECT_EQ(SubtreeNames(categories().GetSubtree(food)), "Fruit Apple Secret Inner");
  EXPECT_EQ(SubtreeNames(categories().GetSubtree(4)), "Food Fruit Apple Secret Inner Salary Gifts");
  EXPECT_EQ(SubtreeNames(categories().GetSubtree(7)), "Shop Corner");

  // Another user sees neither the hidden category nor what lies below it, but it still has children.
  LoginAs(kUser);
  EXPECT_EQ(Shape(categories().GetTree(2)), "Food{Fruit{Apple}}");
  EXPECT_EQ(SubtreeNames(categories().GetSubtree(food)), "Fruit Apple");
  db.GetChildCategories(food, children, true);
  EXPECT_EQ(ListNames(children), "Fruit");
  EXPECT_TRUE(categories().HasChildren(secret));
}

TEST_F(CategoriesTest, AddByNameAddUpdateAndGet) {
  const uint64_t locked = Category(U"Locked", 2, kForeignReadOnly);
  const size_t before = CategoryCount();
  EXPECT_EQ(categories().AddByName(U"", 2), 0u);
  EXPECT_EQ(CategoryCount(), before);

  const uint64_t shop = categories().AddByName(U"Shop", 7);
  ASSERT_NE(shop, 0u);
  EXPECT_EQ(categories().Get(shop).Name, U"Shop");
  EXPECT_EQ(RootOf(shop), 7u);
  // An unknown ID yields a category whose ID is 0, which is how callers recognise that nothing was
  // found.
  EXPECT_EQ(categories().Get(kMissing).Header.ID, 0u);

  LoginAs(kUser);
  EXPECT_EQ(categories().AddByName(U"Below", locked), 0u);
  TCategory moved = categories().Get(shop);
  moved.Data.RootID = locked;
  // Update returns the category's ID on success and 0 on refusal; the refused move leaves nothing
  // behind that would hinder the valid one below.
  EXPECT_EQ(categories().Update(moved), 0u) << "into a read-only chain";
  EXPECT_EQ(categories().Add(moved), 0u);
  moved.Data.RootID = 2;
  EXPECT_EQ(categories().Update(moved), shop);
  EXPECT_EQ(RootOf(shop), 2u);
  EXPECT_EQ(categories().Get(shop).Name, U"Shop");

  db.ReadOnly = true;
  EXPECT_EQ(categories().AddByName(U"Any", 7), 0u);
  // Only Shop was added. The empty name, the two adds under Locked and the one in read-only mode
  // must not leave an entry.
  EXPECT_EQ(CategoryCount(), before + 1);
}

// Six kinds of entry name Mid, and between them they use the category, payee, family and project
// fields, so a kind or field missed by the delete shows up here.
TEST_F(CategoriesTest, PlainDeleteMovesChildrenUpAndGivesEntriesTheParent) {
  const uint64_t top = Category(U"Top", 2);
  const uint64_t mid = Category(U"Mid", top);
  const uint64_t leaf = Category(U"Leaf", mid);
  const uint64_t hiddenChild = Category(U"Hidden", mid, kForeignHidden);
  const uint64_t other = Category(U"Other", 2);

  TTransaction named = Transaction(0, 0, 0, 0, today);
  named.Name = U"Lunch";
  named.Tags = {9};
  named.Categories = {mid, 0, 0, mid};  // only the first field that names it changes
  const uint64_t lunch = Put(named);
  TTransaction untouched = Transaction(0, 0, 0, 0, today);
  untouched.Categories = {other, 0, 0, 0};
  const uint64_t untouchedID = Put(untouched);
  // Taken before the delete, to be compared afterwards: an entry that does not name the deleted
  // category must not be modified.
  const uint64_t untouchedStamp = db.GetEntry(untouchedID, kGroupTransactions)->Header.LastModDate;

  TScheduledTransaction scheduled;
  scheduled.Categories.FamilyID = mid;
  scheduled.Name = U"Each month";
  const uint64_t scheduledID = Put(scheduled);
  TLoan loan;
  loan.Categories.PayeeID = mid;
  const uint64_t loanID = Put(loan);
  TBudget budget;
  budget.Categories.ProjectID = mid;
  const uint64_t budgetID = Put(budget);
  TEvent event;
  event.Categories.CategoryID = mid;
  const uint64_t eventID = Put(event);
  TScheduledEvent scheduledEvent;
  scheduledEvent.Categories.CategoryID = mid;
  const uint64_t scheduledEventID = Put(scheduledEvent);

  // The switch of user has to come before the delete, since Hidden is skipped only for a user who
  // cannot see it.
  LoginAs(kUser);
  ASSERT_TRUE(categories().Delete(mid, false));
  EXPECT_FALSE(db.HasEntry(mid, kGroupMain));
  EXPECT_EQ(RootOf(leaf), top);
  EXPECT_EQ(categories().Get(leaf).Name, U"Leaf");
  EXPECT_EQ(RootOf(hiddenChild), mid) << "a child the user does not see stays where it was";

  TTransaction t;
  ASSERT_TRUE(db.GetTransaction(lunch, t, true));
  // From {mid, 0, 0, mid} only the first field moves to Top; the last one keeps naming the deleted
  // category. Name and tags must survive the rewrite.
  EXPECT_EQ(t.Categories, (TCategories{top, 0, 0, mid}));
  EXPECT_EQ(t.Name, U"Lunch");
  EXPECT_EQ(t.Tags, std::vector<uint64_t>{9});
  EXPECT_EQ(db.GetEntry(untouchedID, kGroupTransactions)->Header.LastModDate, untouchedStamp);

  TScheduledTransaction s;
  ASSERT_TRUE(db.GetScheduledTransaction(scheduledID, s, true));
  EXPECT_EQ(s.Categories.FamilyID, top);
  EXPECT_EQ(s.Name, U"Each month");
  TLoan l;
  ASSERT_TRUE(db.GetLoan(loanID, l, false));
  EXPECT_EQ(l.Categories.PayeeID, top);
  TBudget b;
  ASSERT_TRUE(db.GetBudget(budgetID, b, false));
  EXPECT_EQ(b.Categories.ProjectID, top);
  TEvent e;
  ASSERT_TRUE(db.GetEvent(eventID, e, false));
  EXPECT_EQ(e.Categories.CategoryID, top);
  TScheduledEvent se;
  ASSERT_TRUE(db.GetScheduledEvent(scheduledEventID, se, false));
  EXPECT_EQ(se.Categories.CategoryID, top);

  // Below a fixed root the entries are left without a category.
  ASSERT_TRUE(categories().Delete(top, false));
  // Children and entries part ways here: Leaf moves up to the fixed root 2, while Lunch gets 0,
  // because a fixed root is not given to an entry as its category.
  EXPECT_EQ(RootOf(leaf), 2u);
  EXPECT_EQ(Quad(lunch), (TCategories{0, 0, 0, mid}));

  EXPECT_FALSE(categories().Delete(kMissing, false));
  const uint64_t locked = Category(U"Locked", 2, kForeignReadOnly);
  EXPECT_FALSE(categories().Delete(locked, true));
  EXPECT_TRUE(db.HasEntry(locked, kGroupMain));
}

TEST_F(CategoriesTest, RecursiveDeleteRemovesDescendantsFirstAndGivesEntriesTheTopParent) {
  const uint64_t top = Category(U"Top", 2);
  const uint64_t mid = Category(U"Mid", top);
  const uint64_t leaf = Category(U"Leaf", mid);
  const uint64_t deep = Category(U"Deep", leaf);
  const uint64_t sibling = Category(U"Sibling", top);
  // The same value is stored three times: on a descendant of the deleted category, on that
  // category itself, and on a sibling that must stay untouched.
  TTransaction t = Transaction(0, 0, 0, 0, today);
  t.Categories.CategoryID = deep;
  const uint64_t onDeep = Put(t);
  t.Categories.CategoryID = mid;
  const uint64_t onMid = Put(t);
  t.Categories.CategoryID = sibling;
  const uint64_t onSibling = Put(t);

  // Cleared so that the list holds only what the delete below records.
  db.SyncItems.clear();
  ASSERT_TRUE(categories().Delete(mid, true));
  std::vector<uint64_t> order;
  for (const auto& item : db.SyncItems)
    if (item.IsDeleted && item.Type == kTypeCategory) order.push_back(item.ID);
  // Deep lies under Leaf and Leaf under Mid, so children go before their parents and the category
  // asked for goes last.
  EXPECT_EQ(order, (std::vector<uint64_t>{deep, leaf, mid}));
  // The entry on Deep goes straight to Top, the parent of the category where the delete began, not
  // to Leaf or Mid, which are deleted too.
  EXPECT_EQ(Quad(onDeep).CategoryID, top);
  EXPECT_EQ(Quad(onMid).CategoryID, top);
  EXPECT_EQ(Quad(onSibling).CategoryID, sibling);

  ASSERT_TRUE(categories().Delete(top, true));
  EXPECT_FALSE(db.HasEntry(sibling, kGroupMain));
  // This entry was moved to Top by the first delete; Top sits directly under root 2, so now it is
  // left with 0.
  EXPECT_EQ(Quad(onDeep).CategoryID, 0u);
  EXPECT_EQ(Quad(onSibling).CategoryID, 0u);
}

TEST_F(CategoriesTest, UpdateRefusesAParentBelowTheCategoryItself) {
  const uint64_t food = Category(U"Food", 2);
  const uint64_t fruit = Category(U"Fruit", food);
  const uint64_t apple = Category(U"Apple", fruit);
  const uint64_t salary = Category(U"Salary", 3);

  TCategory c = categories().Get(food);
  // The category itself, its child and its grandchild are each refused, since any of them as
  // parent would close a loop.
  for (uint64_t parent : {food, fruit, apple}) {
    c.Data.RootID = parent;
    EXPECT_EQ(categories().Update(c), 0u) << parent;
  }
  EXPECT_EQ(RootOf(food), 2u);
  // Salary lies in the other tree but not below Food, so the move is allowed.
  c.Data.RootID = salary;
  EXPECT_EQ(categories().Update(c), food);
  c = categories().Get(apple);
  c.Data.RootID = food;  // up the chain is fine
  EXPECT_EQ(categories().Update(c), apple);
}

// Each copy moves one category under the other; the merge closes the chain into a loop.
TEST_F(CategoriesTest, LoopFromAMergeEndsTreesWalksAndDeletes) {
  const uint64_t x = Category(U"X", 2);
  const uint64_t y = Category(U"Y", 2);
  const uint64_t w = Category(U"W", x);
  Category(U"Plain", 2);
  TTransaction t = Transaction(0, 0, 0, 0, today);
  t.Categories.CategoryID = x;
  const uint64_t onX = Put(t);
  t.Categories.CategoryID = y;
  const uint64_t onY = Put(t);

  // The copy is taken before either move. Each side then makes a valid change: here X goes under
  // Y, there Y goes under X, and neither Update sees a loop to refuse.
  TestDB copy;
  ASSERT_EQ(copy.LoadBytes(db.SaveToMemory()), 0);
  copy.Login(0);
  TCategory c = categories().Get(x);
  c.Data.RootID = y;
  ASSERT_EQ(categories().Update(c), x);
  c = copy.Categories().Get(y);
  c.Data.RootID = x;
  ASSERT_EQ(copy.Categories().Update(c), y);
  ASSERT_EQ(db.MergeBytes(copy.SaveToMemory()), 0);
  ASSERT_EQ(RootOf(x), y);
  ASSERT_EQ(RootOf(y), x);

  // Neither X nor Y leads to a fixed root any more, so both drop out of the trees, and W with
  // them, as it hangs from X.
  EXPECT_EQ(Shape(categories().GetTree(2)), "Plain");
  EXPECT_EQ(Shape(categories().GetTree(4)), "Plain");
  EXPECT_EQ(SubtreeNames(categories().GetSubtree(2)), "Plain");
  // The walk from W goes X, Y, X and so on without meeting 2; it has to notice the repeat and end
  // with false. Y in the next line is met before anything repeats.
  EXPECT_FALSE(categories().IsChild(2, w));
  EXPECT_TRUE(categories().IsChild(y, w));
  EXPECT_EQ(categories().GetTopParent(w, 2), 0u);

  // The plain delete below breaks the loop, so the recursive one needs its own copy, loaded while
  // the loop is still whole.
  TestDB again;
  ASSERT_EQ(again.LoadBytes(db.SaveToMemory()), 0);
  again.Login(0);

  // Plain: W moves up to Y; Y would be put below itself and keeps the deleted parent, so no loop is left.
  ASSERT_TRUE(categories().Delete(x, false));
  EXPECT_EQ(RootOf(w), y);
  EXPECT_EQ(RootOf(y), x);
  EXPECT_EQ(Quad(onX).CategoryID, y);
  // Y's parent X is gone now, so the walk stops at Y and returns it although 2 was never reached;
  // within the loop the answer was 0.
  EXPECT_EQ(categories().GetTopParent(w, 2), y);

  // Recursive: each category of the loop is deleted once, and no entry is left naming one of them.
  ASSERT_TRUE(again.Categories().Delete(x, true));
  for (uint64_t id : {x, y, w}) EXPECT_FALSE(again.HasEntry(id, kGroupMain)) << id;
  TTransaction read;
  ASSERT_TRUE(again.GetTransaction(onX, read, false));
  // X's parent is Y, which the same delete removes, so there is no category left to hand the entry
  // and it gets 0.
  EXPECT_EQ(read.Categories.CategoryID, 0u);
  ASSERT_TRUE(again.GetTransaction(onY, read, false));
  EXPECT_EQ(read.Categories.CategoryID, 0u);
}

TEST_F(CategoriesTest, CategoryThatIsItsOwnParentIsLeftOutAndDeletes) {
  TCategory self;
  // The ID is set by hand because RootID has to name it before the entry is stored; the assertion
  // below makes sure that Put kept it.
  self.Header.ID = 5000;
  self.Name = U"Self";
  self.Data.RootID = 5000;
  const uint64_t id = Put(self);
  ASSERT_EQ(id, 5000u);
  TTransaction t = Transaction(0, 0, 0, 0, today);
  t.Categories.CategoryID = id;
  const uint64_t named = Put(t);

  EXPECT_EQ(Shape(categories().GetTree(2)), "");
  EXPECT_EQ(categories().GetTopParent(id, 2), 0u);
  EXPECT_TRUE(categories().GetSubtree(2).empty());
  // Each pass loads a fresh copy, because the first delete would leave nothing for the second.
  for (bool recursive : {false, true}) {
    TestDB copy;
    ASSERT_EQ(copy.LoadBytes(db.SaveToMemory()), 0);
    copy.Login(0);
    ASSERT_TRUE(copy.Categories().Delete(id, recursive)) << recursive;
    EXPECT_FALSE(copy.HasEntry(id, kGroupMain));
    TTransaction read;
    ASSERT_TRUE(copy.GetTransaction(named, read, false));
    // A plain delete would hand the entry the parent, but here that is the deleted category
    // itself, so both ways must end at 0.
    EXPECT_EQ(read.Categories.CategoryID, 0u) << recursive;
  }
}

}  // namespace
