// Typed lists, reads and saves over the untyped store, the per-user display orders with their cache, the
// sorted currency list and the earliest day of the data.
#include <algorithm>
#include <vector>

#include "budget.h"
#include "category.h"
#include "currency.h"
#include "database.h"
#include "event.h"
#include "loan.h"
#include "name_order.h"
#include "sort_order.h"
#include "split.h"
#include "transaction.h"
#include "typed_access.h"

namespace quenz {

using typed::AddTyped;
using typed::ListTyped;
using typed::ReadTyped;
using typed::SaveTyped;

// The list getters empty out before asking the store, so a failed listing returns false with an
// empty vector. Entries of an unexpected class are skipped without failing the call.
bool TQuenzDB::GetScheduledTransactions(std::vector<TScheduledTransaction>& out, bool loadTexts) {
  return ListTyped(*this, kTypeScheduledTransaction, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetLoans(std::vector<TLoan>& out, bool loadTexts) {
  return ListTyped(*this, kTypeLoan, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetBudgets(std::vector<TBudget>& out, bool loadTexts) {
  return ListTyped(*this, kTypeBudget, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetEvents(std::vector<TEvent>& out, bool loadTexts) {
  // Events lie in a group of their own, unlike scheduled events; GetEvent has to name the same
  // group to find them.
  return ListTyped(*this, kTypeEvent, kGroupEvents, out, loadTexts);
}
bool TQuenzDB::GetScheduledEvents(std::vector<TScheduledEvent>& out, bool loadTexts) {
  return ListTyped(*this, kTypeScheduledEvent, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetCurrencies(std::vector<TCurrency>& out, bool loadTexts) {
  return ListTyped(*this, kTypeCurrency, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetExRates(std::vector<TExRate>& out, bool loadTexts) {
  return ListTyped(*this, kTypeExRate, kGroupExRates, out, loadTexts);
}
bool TQuenzDB::GetSortOrders(std::vector<TSortOrder>& out, bool loadTexts) {
  return ListTyped(*this, kTypeSortOrder, kGroupChildren, out, loadTexts);
}
bool TQuenzDB::GetAccounts(std::vector<TAccount>& out, bool loadTexts) {
  return ListTyped(*this, kTypeAccount, kGroupMain, out, loadTexts);
}

// The single reads return false when the ID is not in the group or names an entry of another type,
// and then leave out as the caller passed it.
bool TQuenzDB::GetAccount(uint64_t id, TAccount& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeAccount, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetAccountGroup(uint64_t id, TAccGroup& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeAccGroup, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetCategory(uint64_t id, TCategory& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeCategory, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetSplit(uint64_t id, TSplit& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeSplit, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetLoan(uint64_t id, TLoan& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeLoan, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetBudget(uint64_t id, TBudget& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeBudget, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetScheduledTransaction(uint64_t id, TScheduledTransaction& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeScheduledTransaction, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetScheduledEvent(uint64_t id, TScheduledEvent& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeScheduledEvent, kGroupMain, out, loadTexts);
}
bool TQuenzDB::GetEvent(uint64_t id, TEvent& out, bool loadTexts) {
  return ReadTyped(*this, id, kTypeEvent, kGroupEvents, out, loadTexts);
}

// An ID that names no scheduled transaction yields a default schedule, which the caller cannot
// tell from a stored one with the same values.
TSchedule TQuenzDB::GetSchedule(uint64_t id) {
  TScheduledTransaction scheduled;
  if (!GetScheduledTransaction(id, scheduled, true)) return TSchedule{};
  return scheduled.Schedule;
}

void TQuenzDB::LoadTransactionTexts(std::vector<TTransaction>& list) {
  for (TTransaction& t : list)
    if (!t.IsGhost) t.LoadTexts(*this);
}

// The store receives a copy, so the caller's entry stays unchanged. SetSortOrder takes a result of
// 0 as a failed write.
uint64_t TQuenzDB::ModifyCategory(const TCategory& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyScheduledTransaction(const TScheduledTransaction& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyTransaction(const TTransaction& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyLoan(const TLoan& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyBudget(const TBudget& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyEvent(const TEvent& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyScheduledEvent(const TScheduledEvent& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifyExRate(const TExRate& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::ModifySortOrder(const TSortOrder& entry) { return SaveTyped(*this, entry); }
uint64_t TQuenzDB::AddExRate(const TExRate& entry) { return AddTyped(*this, entry); }
uint64_t TQuenzDB::AddSortOrder(const TSortOrder& entry) { return AddTyped(*this, entry); }

// Returns true with at least one element even when the listing fails, because the placeholder then
// fills the empty list.
bool TQuenzDB::GetSortedCurrencies(std::vector<TCurrency>& out, bool all) {
  out.clear();
  std::vector<TCurrency> currencies;
  GetCurrencies(currencies, true);
  // Names that LessNoCase ranks equal keep their store order. The texts had to be loaded above for
  // this comparison.
  std::stable_sort(currencies.begin(), currencies.end(),
                   [](const TCurrency& a, const TCurrency& b) { return LessNoCase(a.Name, b.Name); });
  for (TCurrency& c : currencies)
    if (all || c.Data.Enabled) out.push_back(std::move(c));
  if (out.empty()) {
    TCurrency none;
    none.Name = U"<none>";
    out.push_back(std::move(none));
  }
  return true;
}

// Has to run before either the per-entry cache or the index is used. Both are dropped together
// once the source of the display orders differs from the one they were filled from.
void TQuenzDB::RefreshSortOrderCache() {
  const TCacheSource now = SourceOf(kGroupChildren);
  if (sortOrdersSource_ == now) return;
  SortOrderCache.clear();
  sortOrderIndex_.reset();
  sortOrdersSource_ = now;
}

// An entry without a display order leaves order and expanded untouched, so callers must set their
// defaults before the call.
void TQuenzDB::GetSortOrder(uint64_t entryID, uint32_t& order, bool& expanded) {
  RefreshSortOrderCache();
  auto hit = SortOrderCache.find(entryID);
  if (hit != SortOrderCache.end()) {
    order = hit->second.first;
    expanded = hit->second.second;
    return;
  }
  // Every entry of a tree asks in turn, most of them without a display order of their own: one walk over
  // the display orders, kept until they or the user change, answers all of them, misses included.
  if (!sortOrderIndex_) {
    // The index exists before the listing runs, so an empty or failed listing also counts as built
    // and is not repeated for each entry.
    sortOrderIndex_.emplace();
    std::vector<TSortOrder> orders;
    GetSortOrders(orders, false);
    // The first display order of an entry in store order counts; emplace keeps it.
    for (const TSortOrder& s : orders)
      if (s.Data.UserID == CurrentUserID) sortOrderIndex_->emplace(s.Data.EntryID, std::make_pair(s.Data.Order, s.Data.Expanded));
  }
  auto found = sortOrderIndex_->find(entryID);
  if (found == sortOrderIndex_->end()) return;
  order = found->second.first;
  expanded = found->second.second;
  SortOrderCache[entryID] = found->second;
}

// Leaves one record per user and entry: the first in store order is updated, later ones are
// deleted, and one is added if none exists. With orders 5 and 9 stored for an entry, a call with 2
// turns the 5 into 2 and deletes the 9.
void TQuenzDB::SetSortOrder(uint64_t entryID, uint32_t order, bool expanded) {
  // Changes made elsewhere must be noticed before this method writes. The new source is recorded
  // at the end, and would otherwise make stale values of other entries look current.
  RefreshSortOrderCache();
  std::vector<TSortOrder> orders;
  // Before login nothing can be looked up, and adding blindly would pile up records of the entry.
  if (!GetSortOrders(orders, false)) return;

  bool found = false;
  bool stored = true;
  // The loop walks copies, so saving and deleting records in the store does not disturb it.
  for (TSortOrder& s : orders) {
    if (s.Data.UserID != CurrentUserID || s.Data.EntryID != entryID) continue;
    if (!found) {
      // Set before the save, so a failed save is not followed by an add that would create a second
      // record.
      found = true;
      s.Data.Order = order;
      s.Data.Expanded = expanded;
      BeginUndo(3);
      if (ModifySortOrder(s) == 0) stored = false;
      DropUndo();
    } else {
      BeginUndo(4);
      DeleteEntry(kGroupChildren, s.Header.ID);
      DropUndo();
    }
  }
  if (!found) {
    TSortOrder s;
    s.Data.UserID = CurrentUserID;
    s.Data.EntryID = entryID;
    s.Data.Order = order;
    s.Data.Expanded = expanded;
    if (AddSortOrder(s) == 0) stored = false;
  }

  // Only this entry's records of this user changed, so the other cached values still hold.
  sortOrdersSource_ = SourceOf(kGroupChildren);
  if (stored) {
    // GetSortOrder looks here before the index, which may still hold the previous value of this
    // entry.
    SortOrderCache[entryID] = {order, expanded};
  } else {
    SortOrderCache.erase(entryID);
  }
}

// Takes the earliest transaction date, starting from today, so transactions dated in the future do
// not move the result. Today is also the answer when there are no transactions or the listing
// fails.
QDate TQuenzDB::GetStartDate() {
  const QDate today = QDate::Today();
  std::vector<const TBaseEntry*> transactions;
  if (!GetEntries(kTypeTransaction, kGroupTransactions, transactions)) return today;
  QDate start = today;
  for (const TBaseEntry* e : transactions)
    if (const auto* t = dynamic_cast<const TTransactionRecord*>(e)) start = std::min(start, t->Data.Date);
  // Dates below day value 0 are raised to it: an earliest value of -3 gives 0, while 500 stays
  // 500.
  return std::max(start, QDate::FromVal(0));
}

}  // namespace quenz
