// The categories collection and the database's operations on category trees: children, ancestors, moves
// and deletions. Two copies of a database can each move a category under the other's, and a merge of them
// closes the parent chain into a loop; every operation here ends on such chains, and none closes a new one.
#include "categories.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "budget.h"
#include "database.h"
#include "event.h"
#include "loan.h"
#include "transaction.h"
#include "typed_access.h"

namespace quenz {

namespace {

using typed::LoopGuard;
using typed::StoredCategory;

// IDs below this are fixed roots and never stored entries.
constexpr uint64_t kFirstEntryID = 101;
constexpr uint64_t kBothSides = 4;

bool Names(const TCategories& c, uint64_t id) {
  return c.CategoryID == id || c.FamilyID == id || c.PayeeID == id || c.ProjectID == id;
}

// Gives every entry of one kind that names the old category the new ID instead. Each is read again with
// its texts before it is saved, since the listed copy has none and saving it would wipe them.
template <class T>
void ReplaceIn(TQuenzDB& db, bool (TQuenzDB::*list)(std::vector<T>&, bool),
               bool (TQuenzDB::*read)(uint64_t, T&, bool), uint64_t (TQuenzDB::*save)(const T&),
               uint64_t oldID, uint64_t newID) {
  std::vector<T> entries;
  (db.*list)(entries, false);
  for (const T& listed : entries) {
    if (!Names(listed.Categories, oldID)) continue;
    T entry;
    if (!(db.*read)(listed.Header.ID, entry, true)) continue;
    if (TQuenzDB::ReplaceCategoryID(oldID, newID, entry.Categories)) (db.*save)(entry);
  }
}

void ReplaceEverywhere(TQuenzDB& db, uint64_t oldID, uint64_t newID) {
  ReplaceIn(db, &TQuenzDB::GetTransactions, &TQuenzDB::GetTransaction, &TQuenzDB::ModifyTransaction, oldID,
            newID);
  ReplaceIn(db, &TQuenzDB::GetScheduledTransactions, &TQuenzDB::GetScheduledTransaction,
            &TQuenzDB::ModifyScheduledTransaction, oldID, newID);
  ReplaceIn(db, &TQuenzDB::GetLoans, &TQuenzDB::GetLoan, &TQuenzDB::ModifyLoan, oldID, newID);
  ReplaceIn(db, &TQuenzDB::GetBudgets, &TQuenzDB::GetBudget, &TQuenzDB::ModifyBudget, oldID, newID);
  ReplaceIn(db, &TQuenzDB::GetEvents, &TQuenzDB::GetEvent, &TQuenzDB::ModifyEvent, oldID, newID);
  ReplaceIn(db, &TQuenzDB::GetScheduledEvents, &TQuenzDB::GetScheduledEvent, &TQuenzDB::ModifyScheduledEvent,
            oldID, newID);
}

// What the entries of a deleted category are given: its parent, or 0 for a fixed root. A parent that the
// same deletion has already removed (a chain that looped) or the category itself gives 0 too, so that no
// entry is left naming a deleted category.
uint64_t Replacement(const TCategory& deleted, const std::set<uint64_t>& removed) {
  const uint64_t parent = deleted.Data.RootID;
  if (parent < kFirstEntryID || parent == deleted.Header.ID || removed.count(parent) != 0) return 0;
  return parent;
}

// Finds the top of a node's tree among the links made so far, shortening the paths it walks.
uint64_t TopOf(std::unordered_map<uint64_t, uint64_t>& linkedUnder, uint64_t id) {
  uint64_t top = id;
  for (auto it = linkedUnder.find(top); it != linkedUnder.end(); it = linkedUnder.find(top)) top = it->second;
  while (id != top) {
    auto it = linkedUnder.find(id);
    id = it->second;
    it->second = top;
  }
  return top;
}

}  // namespace

// ---- Database operations ----------------------------------------------------------------------------------

bool TQuenzDB::GetCategories(std::vector<TCategory>& out, bool loadTexts) {
  return typed::ListTyped(*this, kTypeCategory, kGroupMain, out, loadTexts);
}

uint64_t TQuenzDB::GetTopParent(uint64_t id, uint64_t rootID) {
  uint64_t top = 0;
  uint64_t current = id;
  // A chain that comes round to itself (two copies moved categories under each other) has no top: 0, as
  // for a chain longer than the step limit.
  LoopGuard guard(id);
  for (uint32_t steps = 0; current != rootID; ++steps) {
    if (steps == kMaxParentSteps) return 0;
    const TCategory* category = StoredCategory(*this, current);
    if (category == nullptr) break;
    top = current;
    current = category->Data.RootID;
    if (!guard.Step(current)) return 0;
  }
  return top;
}

bool TQuenzDB::HasChildren(uint64_t id) {
  std::vector<const TBaseEntry*> found;
  GetEntries(kTypeCategory, kGroupMain, found);
  return std::any_of(found.begin(), found.end(), [id](const TBaseEntry* e) {
    const auto* category = dynamic_cast<const TCategory*>(e);
    return category != nullptr && category->Data.RootID == id;
  });
}

bool TQuenzDB::GetChildCategories(uint64_t parentID, std::vector<TCategory>& out, bool loadTextsAndSort) {
  GetCategories(out, false);
  std::erase_if(out, [&](const TCategory& c) {
    const uint64_t root = c.Data.RootID;
    bool child;
    if (parentID == kBothSides) {
      child = root == 2 || root == 3 || root == kBothSides;
    } else if (parentID == 2 || parentID == 3) {
      child = root == parentID || root == kBothSides;
    } else {
      child = root == parentID;
    }
    return !child || IsCategoryHidden(c);
  });
  if (loadTextsAndSort) {
    for (TCategory& c : out) c.LoadTexts(*this);
    std::stable_sort(out.begin(), out.end(),
                     [](const TCategory& a, const TCategory& b) { return a.Order < b.Order; });
  }
  return true;
}

bool TQuenzDB::DeleteCategory(uint64_t id, bool recursive) {
  TCategory top;
  if (!GetCategory(id, top, true)) return false;

  if (!recursive) {
    std::vector<TCategory> children;
    GetChildCategories(id, children, true);
    const uint64_t parent = top.Data.RootID;
    for (TCategory& child : children) {
      // On a chain that loops, moving the child up would put it below itself: it keeps the deleted ID as
      // its parent instead, as a hidden child does.
      const uint64_t childID = child.Header.ID;
      if (childID == id || parent == childID || IsChildCategory(childID, parent)) continue;
      child.Data.RootID = parent;
      ModifyCategory(child);
    }
    ReplaceEverywhere(*this, id, Replacement(top, {}));
    return DeleteEntry(kGroupMain, id);
  }

  // Depth first without recursion, so that a deep chain from a damaged file cannot exhaust the stack; each
  // category is taken once, so that a chain that loops ends after deleting each of its categories.
  struct Pending {
    TCategory Category;
    std::vector<TCategory> Children;
    size_t Next = 0;
  };
  std::set<uint64_t> taken;
  std::set<uint64_t> removed;
  std::vector<Pending> stack;
  auto take = [&](TCategory category) {
    taken.insert(category.Header.ID);
    Pending pending{std::move(category), {}, 0};
    GetChildCategories(pending.Category.Header.ID, pending.Children, true);
    stack.push_back(std::move(pending));
  };
  take(std::move(top));
  bool deleted = false;
  while (!stack.empty()) {
    Pending& pending = stack.back();
    if (pending.Next < pending.Children.size()) {
      TCategory child = std::move(pending.Children[pending.Next++]);
      if (taken.count(child.Header.ID) == 0) take(std::move(child));
      continue;
    }
    const TCategory category = std::move(pending.Category);
    stack.pop_back();
    ReplaceEverywhere(*this, category.Header.ID, Replacement(category, removed));
    deleted = DeleteEntry(kGroupMain, category.Header.ID);
    if (deleted) removed.insert(category.Header.ID);
  }
  // The category asked for is the last one finished.
  return deleted;
}

uint32_t TQuenzDB::GetCategoryImage(uint64_t id) {
  const TCategory* category = StoredCategory(*this, id);
  return category == nullptr ? 0 : category->Data.ImageIndex;
}

bool TQuenzDB::ReplaceCategoryID(uint64_t oldID, uint64_t newID, TCategories& c) {
  for (uint64_t* field : {&c.CategoryID, &c.FamilyID, &c.PayeeID, &c.ProjectID}) {
    if (*field != oldID) continue;
    *field = newID;
    return true;
  }
  return false;
}

bool TQuenzDB::IsInCategories(const std::vector<uint64_t>& ids, uint64_t id) {
  return std::any_of(ids.begin(), ids.end(), [&](uint64_t ancestor) { return IsChildCategory(ancestor, id); });
}

uint64_t TQuenzDB::AddCategory(const TCategory& entry) { return typed::AddTyped(*this, entry); }

// ---- The collection ---------------------------------------------------------------------------------------

uint64_t Categories::Add(const TCategory& category) {
  if (IsReadOnly(category)) return 0;
  return db_->AddCategory(category);
}

uint64_t Categories::Update(const TCategory& category) {
  if (IsReadOnly(category)) return 0;
  // A parent that is the category itself or lies below it would close the chain into a loop.
  const uint64_t id = category.Header.ID;
  const uint64_t parent = category.Data.RootID;
  if (id != 0 && (parent == id || db_->IsChildCategory(id, parent))) return 0;
  return db_->ModifyCategory(category);
}

TCategory Categories::Get(uint64_t id) {
  TCategory category;
  db_->GetCategory(id, category, true);
  return category;
}

bool Categories::Delete(uint64_t id, bool recursive) {
  if (IsReadOnly(id)) return false;
  return db_->DeleteCategory(id, recursive);
}

uint64_t Categories::AddByName(const std::u32string& name, uint64_t parentID) {
  if (name.empty() || IsReadOnly(parentID)) return 0;
  TCategory category;
  category.Name = name;
  category.Data.RootID = parentID;
  return Add(category);
}

uint64_t Categories::GetTopParent(uint64_t id, uint64_t rootID) { return db_->GetTopParent(id, rootID); }

bool Categories::IsChild(uint64_t ancestorID, uint64_t id) { return db_->IsChildCategory(ancestorID, id); }

bool Categories::HasChildren(uint64_t id) { return db_->HasChildren(id); }

void Categories::GetSharedCategories(CategoryList& out) {
  out.clear();
  std::vector<const TBaseEntry*> found;
  db_->GetEntries(kTypeCategory, kGroupMain, found);
  out.reserve(found.size());
  for (const TBaseEntry* e : found)
    if (const auto* category = dynamic_cast<const TCategory*>(e))
      out.push_back(std::make_shared<TCategory>(*category));
}

CategoryList Categories::GetSubtree(uint64_t parentID) {
  CategoryList all;
  GetSharedCategories(all);
  CategoryList subtree;
  for (std::shared_ptr<TCategory>& c : all) {
    const uint64_t id = c->Header.ID;
    if (id == parentID || IsHidden(*c) || !IsChild(parentID, id)) continue;
    subtree.push_back(std::move(c));
  }
  return subtree;
}

NodeList Categories::GetTree(uint64_t rootID) {
  CategoryList all;
  GetSharedCategories(all);
  std::map<uint64_t, NodePtr> nodes;
  for (std::shared_ptr<TCategory>& c : all) {
    if (IsHidden(*c)) continue;
    const uint64_t id = c->Header.ID;
    nodes.emplace(id, std::make_shared<Node>(std::move(c)));
  }

  // Each node is linked at most once, while it is still the top of its own tree; linking it below a node
  // of that same tree (its own descendant, on a chain that loops) would make a cycle of shared pointers
  // that is never freed, so such a node stays unattached.
  std::unordered_map<uint64_t, uint64_t> linkedUnder;
  for (auto& [id, node] : nodes) {
    const uint64_t parentID = node->Category->Data.RootID;
    auto parent = nodes.find(parentID);
    if (parent == nodes.end() || TopOf(linkedUnder, parentID) == id) continue;
    parent->second->Children.push_back(node);
    node->Attached = true;
    linkedUnder.emplace(id, parentID);
  }

  NodeList result;
  for (auto& [id, node] : nodes) {
    if (node->Attached) continue;
    const uint64_t parentID = node->Category->Data.RootID;
    if (parentID == rootID || (rootID == kBothSides && (parentID == 2 || parentID == 3)))
      result.push_back(node);
  }
  return result;
}

bool Categories::IsReadOnly(uint64_t id) { return db_->IsCategoryReadOnly(id); }
bool Categories::IsReadOnly(const TCategories& categories) { return db_->IsCategoryReadOnly(categories); }
bool Categories::IsReadOnly(const TCategory& category) { return db_->IsCategoryReadOnly(category); }
bool Categories::IsHidden(uint64_t id) { return db_->IsCategoryHidden(id); }
bool Categories::IsHidden(const TCategories& categories) { return db_->IsCategoryHidden(categories); }
bool Categories::IsHidden(const TCategory& category) { return db_->IsCategoryHidden(category); }

}  // namespace quenz
