// The accounts collection and the database's operations on accounts and account groups.
#include "accounts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "database.h"
#include "transaction.h"
#include "typed_access.h"

namespace quenz {

namespace {

// Stable, so entries with the same Order keep the sequence they were listed in: orders 2, 1, 2
// give the second entry, then the first, then the third.
template <class T>
void SortByOrder(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Order < b.Order; });
}

}  // namespace

// ---- Database operations ----------------------------------------------------------------------------------

bool TQuenzDB::GetAccGroups(std::vector<TAccGroup>& out, bool loadTexts) {
  return typed::ListTyped(*this, kTypeAccGroup, kGroupMain, out, loadTexts);
}

bool TQuenzDB::GetSortedAccGroups(std::vector<TAccGroup>& out) {
  GetAccGroups(out, true);
  SortByOrder(out);
  return true;
}

// An ID that names no account gives 0, which a caller cannot tell from an account whose CurrencyID
// is 0.
uint64_t TQuenzDB::GetAccountCurrency(uint64_t id) {
  const auto* account = typed::StoredAs<TAccount>(*this, id, kGroupMain, kTypeAccount);
  return account == nullptr ? 0 : account->Data.CurrencyID;
}

uint32_t TQuenzDB::GetAccountImage(uint64_t id) {
  const auto* account = typed::StoredAs<TAccount>(*this, id, kGroupMain, kTypeAccount);
  return account == nullptr ? 0 : account->Data.ImageIndex;
}

uint64_t TQuenzDB::ModifyAccount(const TAccount& entry) { return typed::SaveTyped(*this, entry); }

// Takes the account out of its transactions before deleting it. With account 5 deleted, a transfer
// from 5 to 9 stays as one with no withdraw account and target 9, while a transaction that names
// no account but 5 is deleted.
bool TQuenzDB::DeleteAccount(uint64_t id) {
  // Group 0 holds other kinds of entries too; an ID that names no account deletes nothing.
  if (typed::StoredAs<TAccount>(*this, id, kGroupMain, kTypeAccount) == nullptr) return false;

  std::vector<TTransaction> transactions;
  // The list is a copy of its own, so the loop can delete and modify stored transactions while
  // walking it.
  GetTransactions(transactions, false);
  for (const TTransaction& listed : transactions) {
    const bool withdraw = listed.Data.WithdrawAccountID == id;
    const bool target = listed.Data.TargetAccountID == id;
    if (!withdraw && !target) continue;
    const uint64_t withdrawID = withdraw ? 0 : listed.Data.WithdrawAccountID;
    const uint64_t targetID = target ? 0 : listed.Data.TargetAccountID;
    // Neither side would name an account any more. This also covers a transaction with the deleted
    // account on both sides.
    if (withdrawID == 0 && targetID == 0) {
      DeleteEntry(kGroupTransactions, listed.Header.ID);
      continue;
    }
    // The listed copy has no texts: saving it would wipe the transaction's texts and tags.
    TTransaction t;
    if (!GetTransaction(listed.Header.ID, t, true)) continue;
    t.Data.WithdrawAccountID = withdrawID;
    t.Data.TargetAccountID = targetID;
    ModifyTransaction(t);
  }
  // The account goes last, after the loop over its transactions; the result tells of this step
  // alone.
  return DeleteEntry(kGroupMain, id);
}

// ---- The collection ---------------------------------------------------------------------------------------

uint64_t Accounts::Add(const TAccount& account) {
  if (IsReadOnly(account)) return 0;
  return db_->AddAccount(account);
}

uint64_t Accounts::Update(const TAccount& account) {
  // Asked both by ID and with the values passed in, and either answer refuses the update.
  if (IsReadOnly(account.Header.ID) || IsReadOnly(account)) return 0;
  return db_->ModifyAccount(account);
}

TAccount Accounts::Get(uint64_t id) {
  TAccount account;
  db_->GetAccount(id, account, true);
  return account;
}

bool Accounts::Delete(uint64_t id) {
  if (IsReadOnly(id)) return false;
  return db_->DeleteAccount(id);
}

NodeList Accounts::GetTree() {
  std::vector<TAccount> accounts;
  db_->GetAccounts(accounts, true);
  // Sorted before the nodes are built: the loop below appends accounts as it meets them, so this
  // order carries over to the ungrouped ones and to those within each group.
  SortByOrder(accounts);
  std::vector<TAccGroup> groups;
  db_->GetSortedAccGroups(groups);

  // What has reached the accounts by today: cleared transactions only, each side in its own currency.
  const std::map<uint64_t, double> balances = db_->ClearedAccountSums(QDate::Today());

  NodeList result;
  // Shares its nodes with result, so children added through the map show up in the tree.
  std::map<uint64_t, NodePtr> groupNodes;
  for (const TAccGroup& g : groups) {
    // A hidden group gets no node, and its accounts then land among the ungrouped ones. A group
    // without accounts keeps its node.
    if (IsHidden(g)) continue;
    NodePtr node = std::make_shared<Node>(std::make_shared<TAccGroup>(g));
    groupNodes.emplace(g.Header.ID, node);
    result.push_back(std::move(node));
  }

  NodeList ungrouped;
  for (const TAccount& a : accounts) {
    // ShowHidden overrides only the account's own Visible flag; an account that IsHidden reports
    // stays out either way.
    if ((!db_->Header.ShowHidden && !a.Data.Visible) || IsHidden(a)) continue;
    auto copy = std::make_shared<TAccount>(a);
    auto balance = balances.find(a.Header.ID);
    // An initial balance of 100 with a cleared sum of -30 gives 70; an account missing from the
    // map keeps its 100.
    copy->Balance = a.Data.InitialBalance + (balance == balances.end() ? 0.0 : balance->second);
    NodePtr node = std::make_shared<Node>(std::move(copy));
    auto group = groupNodes.find(a.Data.GroupID);
    if (group != groupNodes.end()) {
      // Set before the push, which moves node away and leaves it empty.
      node->Attached = true;
      group->second->Children.push_back(std::move(node));
    } else {
      ungrouped.push_back(std::move(node));
    }
  }
  // Inserting the whole range at the front keeps its order: ungrouped A, B and groups G, H give A,
  // B, G, H.
  result.insert(result.begin(), ungrouped.begin(), ungrouped.end());
  return result;
}

uint64_t Accounts::GetCurrencyID(uint64_t accountID) { return db_->GetAccountCurrency(accountID); }

// An account that does not exist passes currency 0 on to the database's rate lookup.
double Accounts::GetExRate(uint64_t firstAccountID, uint64_t secondAccountID) {
  return db_->GetExRate(db_->GetAccountCurrency(firstAccountID), db_->GetAccountCurrency(secondAccountID));
}

// The stored choice counts only while it still names an account. Otherwise the first account as
// the database lists it, not by Order, stands in, or 0 when there are none; the setting itself is
// not changed.
uint64_t Accounts::GetDefaultAccountID() {
  const uint64_t stored = db_->UserSettings.DefaultAccountID;
  TAccount account;
  if (db_->GetAccount(stored, account, false)) return stored;
  std::vector<TAccount> accounts;
  db_->GetAccounts(accounts, false);
  return accounts.empty() ? 0 : accounts.front().Header.ID;
}

// These overloads forward to the database, so the checks in Add, Update, Delete and GetTree rest
// on the same answers the callers get.
bool Accounts::IsReadOnly(uint64_t id) { return db_->IsAccountReadOnly(id); }
bool Accounts::IsReadOnly(const TAccount& account) { return db_->IsAccountReadOnly(account); }
bool Accounts::IsReadOnly(const TAccGroup& group) { return db_->IsAccountGroupReadOnly(group); }
bool Accounts::IsHidden(uint64_t id) { return db_->IsAccountHidden(id); }
bool Accounts::IsHidden(const TAccount& account) { return db_->IsAccountHidden(account); }
bool Accounts::IsHidden(const TAccGroup& group) { return db_->IsAccountGroupHidden(group); }

}  // namespace quenz
