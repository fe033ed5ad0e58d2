// What the current user may see and change: an entry's own flags, and what it inherits from the entries it
// refers to (an account from its group, a category from its ancestors, a transaction from its split, its
// accounts and its categories). Every answer is read from the store as it is now; nothing is cached, so the
// answers never lag behind a change, a merge or a login.
#include <optional>
#include <vector>

#include "account.h"
#include "budget.h"
#include "category.h"
#include "database.h"
#include "loan.h"
#include "split.h"
#include "transaction.h"
#include "typed_access.h"

namespace quenz {

namespace {

using typed::LoopGuard;
using typed::StoredAs;
using typed::StoredCategory;

// Only called once owner mode has been answered for: the owner owns nothing but sees and changes everything.
bool Foreign(const TQuenzDB& db, const THeader& h) { return h.OwnerID != db.CurrentUserID; }
bool OwnHidden(const TQuenzDB& db, const THeader& h) { return h.Hidden && Foreign(db, h); }
bool OwnReadOnly(const TQuenzDB& db, const THeader& h) { return h.ReadOnly && Foreign(db, h); }

// The first step of every write-protection test: a read-only database protects everything, and the owner
// may change everything else. No answer when the entries themselves must decide.
std::optional<bool> WriteOpening(const TQuenzDB& db) {
  if (db.ReadOnly) return true;
  if (db.CurrentUserID == 0) return false;
  return std::nullopt;
}



// Whether the category or one of its ancestors is flagged, walking up to the first parent that is not a
// stored category. Merging two copies of a database that moved categories under each other can close a
// chain into a loop; coming round a loop ends the walk with a negative answer, as does a chain longer than
// the step limit, so that a hostile file cannot make the walk run on.
template <class Flagged>
bool FlaggedInChain(const TQuenzDB& db, const TCategory& start, Flagged flagged) {
  LoopGuard guard(start.Header.ID);
  const TCategory* current = &start;
  for (uint32_t steps = 0;; ++steps) {
    if (flagged(current->Header)) return true;
    if (steps == TQuenzDB::kMaxParentSteps) return false;
    const uint64_t parent = current->Data.RootID;
    if (!guard.Step(parent)) return false;
    current = StoredCategory(db, parent);
    if (current == nullptr) return false;
  }
}

}  // namespace

bool TQuenzDB::IsEntryReadOnly(const THeader& header) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return OwnReadOnly(*this, header);
}

// ---- Account groups and accounts ------------------------------------------------------------------------

bool TQuenzDB::IsAccountGroupHidden(const TAccGroup& group) {
  if (CurrentUserID == 0) return false;
  return OwnHidden(*this, group.Header);
}

bool TQuenzDB::IsAccountGroupHidden(uint64_t id) {
  if (CurrentUserID == 0) return false;
  const auto* group = StoredAs<TAccGroup>(*this, id, kGroupMain, kTypeAccGroup);
  return group != nullptr && IsAccountGroupHidden(*group);
}

bool TQuenzDB::IsAccountGroupReadOnly(const TAccGroup& group) {
  if (auto opening = WriteOpening(*this)) return *opening;
  // A group the user may not see is one he may not change either.
  return Foreign(*this, group.Header) && (group.Header.ReadOnly || group.Header.Hidden);
}

bool TQuenzDB::IsAccountGroupReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* group = StoredAs<TAccGroup>(*this, id, kGroupMain, kTypeAccGroup);
  return group != nullptr && IsAccountGroupReadOnly(*group);
}

bool TQuenzDB::IsAccountHidden(const TAccount& account) {
  if (CurrentUserID == 0) return false;
  return OwnHidden(*this, account.Header) || IsAccountGroupHidden(account.Data.GroupID);
}

bool TQuenzDB::IsAccountHidden(uint64_t id) {
  if (CurrentUserID == 0) return false;
  const auto* account = StoredAs<TAccount>(*this, id, kGroupMain, kTypeAccount);
  return account != nullptr && IsAccountHidden(*account);
}

bool TQuenzDB::IsAccountReadOnly(const TAccount& account) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return OwnReadOnly(*this, account.Header) || IsAccountGroupReadOnly(account.Data.GroupID);
}

bool TQuenzDB::IsAccountReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* account = StoredAs<TAccount>(*this, id, kGroupMain, kTypeAccount);
  return account != nullptr && IsAccountReadOnly(*account);
}

bool TQuenzDB::GetVisibleAccountIDs(std::set<uint64_t>& out, bool all) {
  out.clear();
  std::vector<TAccount> accounts;
  if (!GetAccounts(accounts, false)) return false;
  for (const TAccount& a : accounts)
    if ((all || a.Data.Visible) && !IsAccountHidden(a)) out.insert(a.Header.ID);
  return true;
}

// ---- Categories -------------------------------------------------------------------------------------------

bool TQuenzDB::IsCategoryHidden(const TCategory& category) {
  if (CurrentUserID == 0) return false;
  return FlaggedInChain(*this, category, [this](const THeader& h) { return OwnHidden(*this, h); });
}

bool TQuenzDB::IsCategoryHidden(uint64_t id) {
  if (CurrentUserID == 0) return false;
  const TCategory* category = StoredCategory(*this, id);
  return category != nullptr && IsCategoryHidden(*category);
}

bool TQuenzDB::IsCategoryHidden(const TCategories& c) {
  if (CurrentUserID == 0) return false;
  return IsCategoryHidden(c.CategoryID) || IsCategoryHidden(c.FamilyID) || IsCategoryHidden(c.PayeeID) ||
         IsCategoryHidden(c.ProjectID);
}

bool TQuenzDB::IsCategoryReadOnly(const TCategory& category) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return FlaggedInChain(*this, category, [this](const THeader& h) { return OwnReadOnly(*this, h); });
}

bool TQuenzDB::IsCategoryReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const TCategory* category = StoredCategory(*this, id);
  return category != nullptr && IsCategoryReadOnly(*category);
}

bool TQuenzDB::IsCategoryReadOnly(const TCategories& c) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return IsCategoryReadOnly(c.CategoryID) || IsCategoryReadOnly(c.FamilyID) || IsCategoryReadOnly(c.PayeeID) ||
         IsCategoryReadOnly(c.ProjectID);
}

bool TQuenzDB::IsChildCategory(uint64_t ancestorID, uint64_t id) {
  // The same guards as the visibility walk: a loop or an endless chain answers false.
  LoopGuard guard(id);
  uint64_t current = id;
  for (uint32_t steps = 0;; ++steps) {
    if (current == ancestorID) return true;
    const TCategory* category = StoredCategory(*this, current);
    if (category == nullptr) return (current == 2 || current == 3) && ancestorID == 4;
    if (steps == kMaxParentSteps) return false;
    current = category->Data.RootID;
    if (!guard.Step(current)) return false;
  }
}

// ---- Splits -----------------------------------------------------------------------------------------------

bool TQuenzDB::IsSplitHidden(const TSplit& split) {
  if (CurrentUserID == 0) return false;
  return OwnHidden(*this, split.Header);
}

bool TQuenzDB::IsSplitHidden(uint64_t id) {
  if (CurrentUserID == 0) return false;
  const auto* split = StoredAs<TSplit>(*this, id, kGroupMain, kTypeSplit);
  return split != nullptr && IsSplitHidden(*split);
}

bool TQuenzDB::IsSplitFlaggedReadOnly(const TSplit& split) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return OwnReadOnly(*this, split.Header);
}

bool TQuenzDB::IsSplitFlaggedReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* split = StoredAs<TSplit>(*this, id, kGroupMain, kTypeSplit);
  return split != nullptr && IsSplitFlaggedReadOnly(*split);
}

bool TQuenzDB::IsSplitReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* split = StoredAs<TSplit>(*this, id, kGroupMain, kTypeSplit);
  if (split == nullptr) return false;
  if (OwnReadOnly(*this, split->Header) || IsAccountReadOnly(split->Data.AccountID)) return true;
  std::vector<TTransaction> members;
  GetSplitTransactions(id, members, false);
  for (const TTransaction& t : members)
    if (IsTransactionReadOnly(t)) return true;
  return false;
}

// ---- Transactions -----------------------------------------------------------------------------------------

namespace {

// The transaction of the ID, or the occurrence that the scheduled transaction of the ID would post (with
// the schedule's access); false when the ID names neither.
bool TransactionOrOccurrence(TQuenzDB& db, uint64_t id, TTransaction& out) {
  if (db.GetTransaction(id, out, false)) return true;
  TScheduledTransaction scheduled;
  if (!db.GetScheduledTransaction(id, scheduled, false)) return false;
  scheduled.MakeTransaction(out, true);
  return true;
}

}  // namespace

bool TQuenzDB::IsTransactionHidden(const TTransactionRecord& t) {
  if (CurrentUserID == 0) return false;
  if (OwnHidden(*this, t.Header) || IsSplitHidden(t.Data.SplitID)) return true;
  // One visible side keeps a transfer in view; a side without an account hides nothing.
  if (IsAccountHidden(t.Data.WithdrawAccountID) && IsAccountHidden(t.Data.TargetAccountID)) return true;
  return IsCategoryHidden(t.Categories);
}

bool TQuenzDB::IsTransactionHidden(uint64_t id) {
  if (CurrentUserID == 0) return false;
  TTransaction t;
  return TransactionOrOccurrence(*this, id, t) && IsTransactionHidden(t);
}

bool TQuenzDB::IsTransactionOrSplitReadOnly(const TTransactionRecord& t) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return OwnReadOnly(*this, t.Header) || IsSplitFlaggedReadOnly(t.Data.SplitID) ||
         IsAccountReadOnly(t.Data.WithdrawAccountID) || IsAccountReadOnly(t.Data.TargetAccountID) ||
         IsCategoryReadOnly(t.Categories);
}

bool TQuenzDB::IsTransactionOrSplitReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  TTransaction t;
  return TransactionOrOccurrence(*this, id, t) && IsTransactionOrSplitReadOnly(t);
}

bool TQuenzDB::IsTransactionReadOnly(const TTransactionRecord& t) {
  if (auto opening = WriteOpening(*this)) return *opening;
  return OwnReadOnly(*this, t.Header) || IsAccountReadOnly(t.Data.WithdrawAccountID) ||
         IsAccountReadOnly(t.Data.TargetAccountID) || IsCategoryReadOnly(t.Categories);
}

bool TQuenzDB::IsTransactionReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* t = StoredAs<TTransactionRecord>(*this, id, kGroupTransactions, kTypeTransaction);
  return t != nullptr && IsTransactionReadOnly(*t);
}

bool TQuenzDB::IsScheduledTransactionReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* t = StoredAs<TScheduledTransaction>(*this, id, kGroupMain, kTypeScheduledTransaction);
  return t != nullptr && IsTransactionReadOnly(*t);
}

// ---- Loans and budgets ------------------------------------------------------------------------------------

bool TQuenzDB::IsLoanReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* loan = StoredAs<TLoan>(*this, id, kGroupMain, kTypeLoan);
  return loan != nullptr && (OwnReadOnly(*this, loan->Header) || IsCategoryReadOnly(loan->Categories));
}

bool TQuenzDB::IsBudgetReadOnly(uint64_t id) {
  if (auto opening = WriteOpening(*this)) return *opening;
  const auto* budget = StoredAs<TBudget>(*this, id, kGroupMain, kTypeBudget);
  return budget != nullptr && (OwnReadOnly(*this, budget->Header) || IsCategoryReadOnly(budget->Categories));
}

}  // namespace quenz
