// The transactions collection over the database object: plain and scheduled transactions behind one
// interface, the display tree of the current period, and the descriptions for the name suggestions.
#include "transactions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "category.h"
#include "database.h"
#include "split.h"
#include "splits.h"
#include "typed_access.h"

namespace quenz {

// ---- Store operations of the database class ----------------------------------------------------------------

uint64_t TQuenzDB::AddTransaction(const TTransaction& transaction) { return typed::AddTyped(*this, transaction); }

uint64_t TQuenzDB::AddScheduledTransaction(const TScheduledTransaction& scheduled) {
  return typed::AddTyped(*this, scheduled);
}

// ---- Changes ------------------------------------------------------------------------------------------------

namespace {

TScheduledTransaction MakeScheduled(TScheduledTransaction scheduled, const TTransaction& transaction,
                                    const TSchedule& schedule) {
  scheduled.AssignTransaction(transaction);
  scheduled.Schedule = schedule;
  return scheduled;
}

}  // namespace

uint64_t Transactions::Add(const TTransaction& transaction, const TSchedule& schedule) {
  if (IsReadOnly(transaction)) return 0;
  if (schedule.ScheduleType == 0) return db_->AddTransaction(transaction);
  return db_->AddScheduledTransaction(MakeScheduled(TScheduledTransaction{}, transaction, schedule));
}

uint64_t Transactions::Update(const TTransaction& transaction, const TSchedule& schedule) {
  const uint64_t id = transaction.Header.ID;
  if (IsReadOnly(id) || IsReadOnly(transaction)) return 0;

  // The members of a split share its date and time: a change of either moves the split, and the split
  // moves its other members (and this one, whose new version is saved below).
  if (transaction.Data.SplitID != 0) {
    TSplit split = db_->Splits().Get(transaction.Data.SplitID);
    if (split.Header.ID != 0 &&
        (split.Data.Date != transaction.Data.Date || split.Data.Time != transaction.Data.Time)) {
      split.Data.Date = transaction.Data.Date;
      split.Data.Time = transaction.Data.Time;
      db_->Splits().Update(split);
    }
  }

  // A plain transaction and a scheduled transaction under one ID would shadow each other in every read
  // by ID, and deleting by ID would reach only the plain one. An ID that a plain transaction holds stays
  // that transaction's: without a schedule it is updated in place, and a schedule becomes a new scheduled
  // transaction beside it.
  if (id != 0 && db_->HasEntry(id, kGroupTransactions)) {
    if (schedule.ScheduleType == 0) return db_->ModifyTransaction(transaction);
    return db_->AddScheduledTransaction(MakeScheduled(TScheduledTransaction{}, transaction, schedule));
  }

  TScheduledTransaction scheduled;
  const bool isScheduled = db_->GetScheduledTransaction(id, scheduled, true);
  if (!isScheduled && schedule.ScheduleType == 0) return db_->ModifyTransaction(transaction);
  // The stored schedule is always replaced by the one passed: with type 0 the entry no longer recurs.
  TScheduledTransaction updated = MakeScheduled(std::move(scheduled), transaction, schedule);
  updated.SetID(id);
  return db_->ModifyScheduledTransaction(updated);
}

TTransaction Transactions::Get(uint64_t id) {
  TTransaction result;
  if (db_->GetTransaction(id, result, true)) return result;
  TScheduledTransaction scheduled;
  if (db_->GetScheduledTransaction(id, scheduled, true)) {
    scheduled.MakeTransaction(result, true);
    result.SetID(scheduled.Header.ID);
  }
  return result;
}

bool Transactions::Delete(uint64_t id) {
  if (IsReadOnly(id)) return false;
  if (db_->DeleteEntry(kGroupTransactions, id)) return true;
  // Only a scheduled transaction: the ID may also name an account, a category or a split, which share
  // the group.
  if (typed::StoredAs<TScheduledTransaction>(*db_, id, kGroupMain, kTypeScheduledTransaction) == nullptr)
    return false;
  return db_->DeleteEntry(kGroupMain, id);
}

// ---- Visibility ---------------------------------------------------------------------------------------------

bool Transactions::IsReadOnly(uint64_t id) { return db_->IsTransactionOrSplitReadOnly(id); }
bool Transactions::IsReadOnly(const TTransaction& transaction) {
  return db_->IsTransactionOrSplitReadOnly(transaction);
}
bool Transactions::IsHidden(uint64_t id) { return db_->IsTransactionHidden(id); }
bool Transactions::IsHidden(const TTransactionRecord& transaction) { return db_->IsTransactionHidden(transaction); }

// ---- Descriptions ---------------------------------------------------------------------------------------------

std::vector<TDescriptionItem> Transactions::GetDescriptions() {
  std::vector<TTransaction> rows;
  db_->GetTransactions(rows, false);

  // Category, then kind, then name (by character code, so case and accents count); the highest ID wins.
  std::map<uint64_t, std::map<uint32_t, std::map<std::u32string, uint64_t>>> names;
  for (const TTransaction& t : rows) {
    if (IsHidden(t)) continue;
    std::u32string name = db_->GetString(t.Data.NameID);
    if (name.empty()) continue;
    const uint32_t kind = t.Data.WithdrawAccountID == 0 ? 1 : t.Data.TargetAccountID == 0 ? 0 : 2;
    names[t.Categories.CategoryID][kind][std::move(name)] = t.Header.ID;
  }

  std::vector<TDescriptionItem> result;
  for (const auto& [categoryID, kinds] : names) {
    // A category that no longer loads leaves its rows without a category name or icon.
    TCategory category;
    db_->GetCategory(categoryID, category, true);
    for (const auto& [kind, byName] : kinds) {
      for (const auto& [name, entryID] : byName) {
        TDescriptionItem item;
        item.Type = kind;
        item.EntryID = entryID;
        item.Name = name;
        item.CategoryID = category.Header.ID;
        item.CategoryImage = category.Data.ImageIndex;
        item.CategoryName = category.Name;
        result.push_back(std::move(item));
      }
    }
  }
  return result;
}

// ---- Display tree ---------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kBySplit = 2;
constexpr int32_t kByCategory = 3;
constexpr int32_t kByFamily = 4;
constexpr int32_t kByPayee = 5;
constexpr int32_t kByProject = 6;

uint64_t GroupKey(const TTransaction& t, int32_t groupBy) {
  switch (groupBy) {
    case kBySplit:
      return t.Data.SplitID;
    case kByCategory:
      return t.Categories.CategoryID;
    case kByFamily:
      return t.Categories.FamilyID;
    case kByPayee:
      return t.Categories.PayeeID;
    case kByProject:
      return t.Categories.ProjectID;
    default:
      return 0;
  }
}

using GroupMap = std::map<uint64_t, NodePtr>;

// Puts the category nodes of one heading under the nodes of their parents, carrying each chain up to the
// first ancestor that already has a placed node or to the first parent that is no stored category, and
// adding nodes for ancestors that hold no rows of their own. Parent chains may loop (a merge of copies
// that moved categories under each other): a node is never put below a node of its own subtree, so the
// tree stays a tree and its shared pointers free each other.
void LinkCategories(TQuenzDB& db, GroupMap& nodes) {
  // For each placed node, the node it was put under; every chain of it ends at a node not placed yet,
  // the top of that subtree. Shortened as it is walked, so that deep hierarchies stay cheap.
  std::unordered_map<uint64_t, uint64_t> placedUnder;
  auto top = [&placedUnder](uint64_t id) {
    uint64_t root = id;
    for (auto up = placedUnder.find(root); up != placedUnder.end(); up = placedUnder.find(root)) root = up->second;
    while (id != root) {
      auto up = placedUnder.find(id);
      id = up->second;
      up->second = root;
    }
    return root;
  };

  // Nodes made for ancestors land in the map while it is walked; the walk that made one has linked it.
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    uint64_t id = it->first;
    for (uint32_t steps = 0; steps < TQuenzDB::kMaxParentSteps; ++steps) {
      NodePtr node = nodes.at(id);
      if (node->Attached) break;
      const uint64_t parentID = node->Category->Data.RootID;
      auto parent = nodes.find(parentID);
      if (parent == nodes.end()) {
        TCategory category;
        if (!db.GetCategory(parentID, category, false)) break;  // a fixed root, 0 or a missing parent
        parent = nodes.emplace(parentID, std::make_shared<Node>(std::make_shared<TCategory>(std::move(category))))
                     .first;
      } else if (top(parentID) == id) {
        break;  // the parent lies in this node's own subtree: the chain loops here
      }
      parent->second->Children.push_back(node);
      node->Attached = true;
      placedUnder[id] = parentID;
      id = parentID;
    }
  }
}

// Gathers the rows of one top-level node by the group-by field: rows without a key stay, the others move
// into split or category nodes, which follow the rows that stayed in ascending ID order.
void GroupRows(TQuenzDB& db, Node& heading, int32_t groupBy) {
  GroupMap groups;
  std::set<uint64_t> unloadable;
  NodeList stay;
  for (NodePtr& row : heading.Children) {
    const uint64_t key = GroupKey(*row->Transaction, groupBy);
    if (key == 0 || unloadable.count(key) != 0) {
      stay.push_back(std::move(row));
      continue;
    }
    auto group = groups.find(key);
    if (group == groups.end()) {
      NodePtr made;
      if (groupBy == kBySplit) {
        // A split ID that names no split still gathers its rows, under a split with ID 0.
        auto split = std::make_shared<TSplit>();
        db.GetSplit(key, *split, false);
        split->Data.Time = row->Transaction->Data.Time;
        made = std::make_shared<Node>(std::move(split));
        made->Balance = row->Transaction->Balance;
      } else {
        auto category = std::make_shared<TCategory>();
        if (!db.GetCategory(key, *category, false)) {
          unloadable.insert(key);
          stay.push_back(std::move(row));
          continue;
        }
        made = std::make_shared<Node>(std::move(category));
      }
      group = groups.emplace(key, std::move(made)).first;
    }
    group->second->Children.push_back(std::move(row));
  }
  heading.Children = std::move(stay);

  if (groupBy != kBySplit) LinkCategories(db, groups);
  for (auto& [id, node] : groups)
    if (!node->Attached) heading.Children.push_back(node);
}

}  // namespace

NodeList Transactions::GetTree(bool byDays, int32_t groupBy, uint64_t currencyID,
                               const std::set<uint64_t>& accounts) {
  std::vector<TTransaction> rows;
  uint64_t currency = currencyID;
  QDate begin = db_->Interval.BeginDate;
  QDate end = db_->Interval.EndDate;
  std::set<uint64_t> accountSet = accounts;
  const std::vector<uint64_t> none;
  db_->QueryTransactions(rows, currency, begin, end, accountSet, none, none, none, none, none, false, false, false,
                         0, false, false, false);

  NodeList result;
  if (byDays) {
    Node* day = nullptr;
    uint32_t untimed = 0;
    for (TTransaction& t : rows) {
      if (day == nullptr || t.Data.Date != day->Date) {
        auto node = std::make_shared<Node>(Node::kDay);
        node->Date = t.Data.Date;
        day = node.get();
        result.push_back(std::move(node));
        untimed = 0;
      }
      if (t.Data.Time.Val == 0) t.Data.Time = QTime(++untimed);
      day->Children.push_back(std::make_shared<Node>(std::make_shared<TTransaction>(std::move(t))));
    }
    // A day lists its rows from the last to the first.
    for (NodePtr& d : result) std::reverse(d->Children.begin(), d->Children.end());
  } else {
    auto income = std::make_shared<Node>(Node::kIncome);
    auto expenses = std::make_shared<Node>(Node::kExpenses);
    auto transfers = std::make_shared<Node>(Node::kTransfers);
    for (TTransaction& t : rows) {
      Node& heading = t.IsTransfer() ? *transfers : t.Data.WithdrawAccountID == 0 ? *income : *expenses;
      heading.Children.push_back(std::make_shared<Node>(std::make_shared<TTransaction>(std::move(t))));
    }
    result = {std::move(income), std::move(expenses), std::move(transfers)};
  }

  if (groupBy >= kBySplit && groupBy <= kByProject)
    for (NodePtr& heading : result) GroupRows(*db_, *heading, groupBy);
  return result;
}

}  // namespace quenz
