// The splits collection over the database object, the engine's saves and deletion of whole splits, and
// the save of a loan that keeps the loan's opening transaction.
#include "splits.h"

#include <vector>

#include "database.h"
#include "loan.h"
#include "schedule.h"
#include "transactions.h"
#include "typed_access.h"

namespace quenz {

namespace {

bool IsStoredSplit(const TCoreDB& db, uint64_t id) {
  return typed::StoredAs<TSplit>(db, id, kGroupMain, kTypeSplit) != nullptr;
}

}  // namespace

// ---- Store operations of the database class ----------------------------------------------------------------

uint64_t TQuenzDB::AddSplit(const TSplit& split) { return typed::AddTyped(*this, split); }

uint64_t TQuenzDB::ModifySplit(const TSplit& split) { return typed::SaveTyped(*this, split); }

bool TQuenzDB::SaveSplit(TSplit& split) {
  if (split.Header.ID == 0) {
    const uint64_t id = AddSplit(split);
    if (id == 0) return false;
    split.SetID(id);
  } else {
    // The stored members are about to be replaced: none of them, nor the split, may be protected. The
    // split is saved before its members go, so that a refused save leaves them as they were.
    if (IsSplitReadOnly(split.Header.ID) || ModifySplit(split) == 0) return false;
    std::vector<TTransaction> members;
    GetSplitTransactions(split.Header.ID, members, false);
    for (const TTransaction& m : members) DeleteEntry(kGroupTransactions, m.Header.ID);
  }

  bool stored = true;
  for (TTransaction& t : split.Transactions) {
    t.Data.SplitID = split.Header.ID;
    t.Data.Date = split.Data.Date;
    t.Data.Time = split.Data.Time;
    t.Data.Cleared = split.Data.Cleared;
    t.SetAccess(split.Header.ReadOnly, split.Header.Hidden, split.Header.OwnerID);
    if (t.Data.WithdrawAccountID == 0) t.Data.WithdrawAmount = 0;
    if (t.Data.TargetAccountID == 0) t.Data.TargetAmount = 0;
    if (stored && AddTransaction(t) == 0) stored = false;
  }
  return stored;
}

bool TQuenzDB::DeleteSplit(uint64_t splitID) {
  if (IsSplitReadOnly(splitID)) return false;
  std::vector<TTransaction> members;
  GetSplitTransactions(splitID, members, false);
  for (const TTransaction& m : members) DeleteEntry(kGroupTransactions, m.Header.ID);
  // The group also holds accounts, categories and schedules: only a split goes.
  return IsStoredSplit(*this, splitID) && DeleteEntry(kGroupMain, splitID);
}

// A loan's account and currency are kept in the first two unnamed fields of its record, and its date is
// its BeginDate.
uint64_t TQuenzDB::SaveLoan(const TLoan& given) {
  TLoan loan = given;
  const uint64_t accountID = loan.Data.Reserved1;
  const uint64_t currencyID = loan.Data.Reserved2;

  if (accountID == 0) {
    DeleteEntry(kGroupTransactions, loan.Data.TransactionID);
    loan.Data.TransactionID = 0;
  } else {
    TTransaction opening;
    const bool found = GetTransaction(loan.Data.TransactionID, opening, true);
    if (!found) {
      opening.SetID(0);
      opening.Name = loan.Name;
      opening.Data.Date = loan.Data.BeginDate;
      opening.Categories.FamilyID = loan.Categories.FamilyID;
      opening.Categories.PayeeID = loan.Categories.PayeeID;
      opening.Categories.ProjectID = loan.Categories.ProjectID;
      opening.SetAccess(loan.Header.ReadOnly, loan.Header.Hidden, loan.Header.OwnerID);
    }
    opening.Data.CurrencyID = currencyID;
    opening.Data.Amount = loan.Data.Amount;
    if (loan.Data.Borrowed) {
      opening.Data.TargetAccountID = accountID;
      opening.Data.TargetAmount = loan.Data.Amount;
      opening.Data.WithdrawAccountID = 0;
      opening.Data.WithdrawAmount = 0;
    } else {
      opening.Data.WithdrawAccountID = accountID;
      opening.Data.WithdrawAmount = loan.Data.Amount;
      opening.Data.TargetAccountID = 0;
      opening.Data.TargetAmount = 0;
    }
    const uint64_t openingID = ModifyTransaction(opening);
    // A refused save keeps the link to the opening transaction that still stands.
    if (openingID != 0 || !found) loan.Data.TransactionID = openingID;
  }

  const uint64_t loanID = ModifyLoan(loan);
  if (loanID == 0) return 0;

  TTransaction opening;
  if (GetTransaction(loan.Data.TransactionID, opening, true)) {
    opening.Data.LoanID = loanID;
    ModifyTransaction(opening);
  }
  return loanID;
}

// ---- The collection ---------------------------------------------------------------------------------------

uint64_t Splits::Add(const TSplit& split) {
  if (IsReadOnly(split)) return 0;
  return db_->AddSplit(split);
}

uint64_t Splits::Update(const TSplit& split) {
  // Without an ID the save would make a new, empty split on every edit of a row that names a lost split.
  if (split.Header.ID == 0) return 0;
  if (IsReadOnly(split.Header.ID) || IsReadOnly(split)) return 0;
  const uint64_t id = db_->ModifySplit(split);
  if (id == 0) return 0;

  ITransactions& transactions = db_->Transactions();
  for (const TTransaction& m : GetTransactions(id)) {
    if (m.Data.Date == split.Data.Date && m.Data.Time == split.Data.Time) continue;
    // Read again with its texts: saving the copy listed without them would delete them.
    TTransaction member = transactions.Get(m.Header.ID);
    member.Data.Date = split.Data.Date;
    member.Data.Time = split.Data.Time;
    transactions.Update(member, TSchedule{});
  }
  return id;
}

TSplit Splits::Get(uint64_t id) {
  TSplit split;
  db_->GetSplit(id, split, true);
  return split;
}

std::vector<TTransaction> Splits::GetTransactions(uint64_t splitID) {
  std::vector<TTransaction> members;
  db_->GetSplitTransactions(splitID, members, false);
  return members;
}

bool Splits::Delete(uint64_t splitID) {
  if (IsReadOnly(splitID)) return false;
  ITransactions& transactions = db_->Transactions();
  for (const TTransaction& m : GetTransactions(splitID))
    if (!transactions.Delete(m.Header.ID)) return false;
  return IsStoredSplit(*db_, splitID) && db_->DeleteEntry(kGroupMain, splitID);
}

bool Splits::IsReadOnly(uint64_t id) { return db_->IsSplitFlaggedReadOnly(id); }
bool Splits::IsReadOnly(const TSplit& split) { return db_->IsSplitFlaggedReadOnly(split); }
bool Splits::IsHidden(uint64_t id) { return db_->IsSplitHidden(id); }
bool Splits::IsHidden(const TSplit& split) { return db_->IsSplitHidden(split); }

}  // namespace quenz
