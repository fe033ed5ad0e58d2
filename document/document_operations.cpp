/*
 * Turns edits made in the views into writes on a document's database. The methods that name a
 * change pack their arguments into a lambda and hand it to change(), which opens the undo step,
 * runs the lambda on the document's work queue, and passes its ChangeOutcome to the announcement,
 * the change image and the caller's report. Arguments are captured by value, because the views may
 * have moved on by the time the block runs; setRates() can capture references because it waits for
 * its turn. Writes look entries up again by ID inside the block, so they work on what the database
 * holds then, not on what a view showed. WriteRow() and DropRow() hold the per-type logic for
 * editRow() and moveRows().
 */
#include "document_operations.h"

#include <QPointer>
#include <memory>
#include <utility>

#include "accounts.h"
#include "categories.h"
#include "conversions.h"
#include "currencies.h"
#include "database.h"
#include "document.h"
#include "notifications.h"
#include "split.h"
#include "splits.h"
#include "transactions.h"
#include "view_node.h"
#include "work_queue.h"

namespace {

using quenz::kCategoriesRoot;
using quenz::kPayeesRoot;

// Translates the store's yes or no. Untouched cannot come from here: a write that finds its entry
// gone has to return that itself before it calls the store, or the change would be announced.
ChangeOutcome OutcomeOf(bool stored) { return stored ? ChangeOutcome::Written : ChangeOutcome::Refused; }

// Every write reads its entry first: an entry deleted meanwhile is not made again from the row.
RowWritten WriteRow(quenz::DataBase& db, const RowEdit& v) {
  // Starts as not refused with zero IDs and no amount, so a branch sets just what applies to its
  // type. Category and split rows hand back nothing but the refusal.
  RowWritten w;
  switch (v.type) {
    case ViewNode::kCategory: {
      quenz::TCategory c = db.Categories().Get(v.entryID);
      if (c.Header.ID == 0) {
        w.refused = true;
        break;
      }
      c.Name = getwstring(v.name);
      c.Comment = getwstring(v.comment);
      w.refused = db.Categories().Update(c) == 0;
      break;
    }
    case ViewNode::kSplit: {
      quenz::TSplit s = db.Splits().Get(v.entryID);
      if (s.Header.ID == 0) {
        w.refused = true;
        break;
      }
      // The row carries date and time in one QDateTime, while the entry stores them as two fields,
      // so both are taken from the same value.
      s.Data.Date = getQDate(v.date);
      s.Data.Time = getQTime(v.date);
      s.Data.Cleared = v.cleared ? 1 : 0;
      s.Name = getwstring(v.name);
      s.Comment = getwstring(v.comment);
      w.refused = db.Splits().Update(s) == 0;
      break;
    }
    case ViewNode::kTransaction: {
      quenz::TTransaction t = db.Transactions().Get(v.entryID);
      // A write-protected transaction is refused before any category is made for it.
      if (t.Header.ID == 0 || db.Transactions().IsReadOnly(t)) {
        w.refused = true;
        break;
      }
      // Category and payee are settled before the transaction is filled in, since it stores their
      // IDs. A nonzero ID is used as it is; with 0 the typed name goes to AddByName under the
      // matching root, and the resulting ID travels back in `w` so that the outline learns it.
      const uint64_t categoryID =
          v.categoryID != 0 ? v.categoryID : db.Categories().AddByName(getwstring(v.categoryName), kCategoriesRoot);
      const uint64_t payeeID =
          v.payeeID != 0 ? v.payeeID : db.Categories().AddByName(getwstring(v.payeeName), kPayeesRoot);
      t.Categories.CategoryID = categoryID;
      t.Categories.PayeeID = payeeID;
      t.Data.Date = getQDate(v.date);
      t.Data.Time = getQTime(v.date);
      t.Data.Cleared = v.cleared ? 1 : 0;
      t.Name = getwstring(v.name);
      t.Comment = getwstring(v.comment);
      t.Data.Quantity = v.quantity;
      t.Data.WithdrawAmount = v.withdrawAmount;
      t.Data.TargetAmount = v.targetAmount;
      // A future occurrence is read back as its scheduled transaction: it keeps its recurrence.
      w.refused = db.Transactions().Update(t, db.GetSchedule(t.ScheduleID)) == 0;
      w.categoryID = categoryID;
      w.payeeID = payeeID;
      // The display amount: from the account's currency into the display currency.
      if (!t.IsTransfer()) {
        w.hasAmount = true;
        if (t.Data.WithdrawAccountID != 0)
          w.amount = -(t.Data.WithdrawAmount *
                       db.GetExRate(db.GetAccountCurrency(t.Data.WithdrawAccountID), v.displayCurrency));
        else
          w.amount = t.Data.TargetAmount *
                     db.GetExRate(db.GetAccountCurrency(t.Data.TargetAccountID), v.displayCurrency);
      }
      break;
    }
    // Other row types write nothing and leave `refused` false, which editRow() turns into Written.
    default:
      break;
  }
  return w;
}

void DropRow(quenz::DataBase& db, const DraggedRow& row, const DropTarget& target) {
  switch (row.type) {
    case ViewNode::kTransaction: {
      quenz::TTransaction t = db.Transactions().Get(row.id);
      if (t.Header.ID == 0) return;
      // Fetched before the fields change and handed back to Update below, so that moving a
      // scheduled transaction carries its schedule along.
      const quenz::TSchedule schedule = db.GetSchedule(t.ScheduleID);
      if (target.type == ViewNode::kSplit) {
        const quenz::TSplit split = db.Splits().Get(target.id);
        if (split.Header.ID == 0) return;
        // Joining a split also takes over its date, time and cleared state, so the transaction
        // agrees with the split it now sits in.
        t.Data.SplitID = split.Header.ID;
        t.Data.Date = split.Data.Date;
        t.Data.Time = split.Data.Time;
        t.Data.Cleared = split.Data.Cleared;
      } else if (target.type == ViewNode::kCategory) {
        // The outline's grouping tells which field the target category stands for: with 3 the drop
        // sets the category, with 5 the payee. With another grouping neither field changes.
        if (target.groupBy == 3)
          t.Categories.CategoryID = target.id;
        else if (target.groupBy == 5)
          t.Categories.PayeeID = target.id;
      }
      // A drop under a day takes that day's date and leaves the old split, but keeps the time. A
      // split as target is excluded, because the branch above has just set SplitID and the date
      // from it, and this would undo both. A day row without a valid date stores the zero date.
      if (target.topType == ViewNode::kDay && target.type != ViewNode::kSplit) {
        t.Data.Date = target.date.isValid() ? getQDate(target.date) : quenz::QDate::FromVal(0);
        t.Data.SplitID = 0;
      }
      // The side that is empty shows the current direction. An income of 100 into account 7 has
      // withdraw account 0; dropped under expenses, it ends with withdraw account 7, withdraw
      // amount 100 and target account 0. A transfer has both accounts set, so neither branch
      // touches it.
      if (target.topType == ViewNode::kExpenses && t.Data.WithdrawAccountID == 0) {
        // An income becomes an expense of the same account.
        t.Data.WithdrawAccountID = t.Data.TargetAccountID;
        t.Data.TargetAccountID = 0;
        std::swap(t.Data.WithdrawAmount, t.Data.TargetAmount);
      } else if (target.topType == ViewNode::kIncome && t.Data.TargetAccountID == 0) {
        t.Data.TargetAccountID = t.Data.WithdrawAccountID;
        t.Data.WithdrawAccountID = 0;
        // Accounts and amounts have to move together: with the accounts alone turned round, the
        // amount would stay on the side that no longer has an account.
        std::swap(t.Data.WithdrawAmount, t.Data.TargetAmount);
      }
      db.Transactions().Update(t, schedule);
      break;
    }
    case ViewNode::kSplit: {
      // A split can be moved to another day and nowhere else; other targets leave it unchanged.
      if (target.type != ViewNode::kDay) return;
      quenz::TSplit split = db.Splits().Get(row.id);
      if (split.Header.ID == 0) return;
      split.Data.Date = target.date.isValid() ? getQDate(target.date) : quenz::QDate::FromVal(0);
      db.Splits().Update(split);
      break;
    }
    case ViewNode::kCategory: {
      quenz::TCategory c = db.Categories().Get(row.id);
      if (c.Header.ID == 0) return;
      // Dropped on a category, it becomes a child of that one. Dropped on an expenses, income or
      // transfers heading, it goes back to the top level, and the grouping picks which of the two
      // roots that is. On other targets the parent stays as it was.
      if (target.type == ViewNode::kCategory) {
        c.Data.RootID = target.id;
      } else if (target.type == ViewNode::kExpenses || target.type == ViewNode::kIncome ||
                 target.type == ViewNode::kTransfers) {
        if (target.groupBy == 3)
          c.Data.RootID = kCategoriesRoot;
        else if (target.groupBy == 5)
          c.Data.RootID = kPayeesRoot;
      }
      db.Categories().Update(c);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ---- The change path ------------------------------------------------------------------------------------

void DocumentOperations::change(int undoCode, ChangeAnnouncement announcement, Write write, QObject* context,
                                Report report) const {
  // Copied out of the member so that the block holds the document pointer and not `this`: this
  // object is a small value that may be gone before the queue reaches the block.
  Document* document = document_;
  // The only place that opens an undo step: every block queued after it records into the step.
  document->initUndo(undoCode);
  // A null guard alone is ambiguous: it means either that no context was given, in which case the
  // report must run, or that the context has been destroyed, in which case it must not. This flag
  // keeps the two apart.
  const bool hasContext = context != nullptr;
  QPointer<QObject> guard(context);
  auto block = [document, announcement, write = std::move(write), hasContext, guard,
                report = std::move(report)] {
    const ChangeOutcome outcome = write(*document->database());
    // Refused passes here as well as Written, because a write such as deleteRows() may have stored
    // part of its work before one entry was refused. The notification and the change image come
    // after the write so that both see its result.
    if (outcome != ChangeOutcome::Untouched) {
      if (announcement == ChangeAnnouncement::UpdateData)
        NotificationCenter::defaultCenter().post(kUpdateDataNotification, document);
      document->writeAutosyncData();
    }
    if (!report) return;
    // The context is asked for on the main thread, where it lives and is destroyed.
    runOnMainThread([hasContext, guard, report, outcome] {
      if (hasContext && !guard) return;
      report(outcome);
    });
  };
  // A caller that already holds the engine gets the write done before this returns, which
  // setRates() relies on to have its result filled in. Elsewhere the block waits its turn behind
  // the work already queued.
  if (document->queue().holdsEngine())
    block();
  else
    document->queue().async(std::move(block));
}

// ---- The transactions outline and the transaction form --------------------------------------------------

void DocumentOperations::saveTransaction(quenz::TTransaction transaction, quenz::TSchedule schedule,
                                         quenz::TCategory category, quenz::TCategory payee, QObject* context,
                                         Report report) const {
  // Chosen here and not in the block, because change() opens the undo step before the write runs.
  const int code = transaction.Header.ID != 0 ? Document::kUndoEdit : Document::kUndoAdd;
  change(
      code, ChangeAnnouncement::UpdateData,
      [t = std::move(transaction), schedule = std::move(schedule), category = std::move(category),
       payee = std::move(payee)](quenz::DataBase& db) mutable {
        const uint64_t id = t.Header.ID;
        // Checked before everything else in the block: a transaction that has gone must not move
        // LastDate or leave behind a category or payee made for it.
        if (id != 0 && db.Transactions().Get(id).Header.ID == 0) return ChangeOutcome::Untouched;
        db.Transactions().LastDate = t.Data.Date;
        // `t` still carries whatever CategoryID it came with, so the ID of the category made by
        // name has to be put in before the transaction is stored. The payee below follows the same
        // rule.
        if (category.Header.ID == 0)
          t.Categories.CategoryID = db.Categories().AddByName(category.Name, kCategoriesRoot);
        if (payee.Header.ID == 0) t.Categories.PayeeID = db.Categories().AddByName(payee.Name, kPayeesRoot);
        const uint64_t stored = id != 0 ? db.Transactions().Update(t, schedule) : db.Transactions().Add(t, schedule);
        return OutcomeOf(stored != 0);
      },
      context, std::move(report));
}

void DocumentOperations::deleteRows(std::vector<uint64_t> transactions, std::vector<uint64_t> categories,
                                    std::vector<uint64_t> splits) const {
  change(Document::kUndoDelete, ChangeAnnouncement::UpdateData,
         [transactions = std::move(transactions), categories = std::move(categories),
          splits = std::move(splits)](quenz::DataBase& db) {
           bool all = true;
           // The call stands left of `&& all` on purpose: the other way round, the first refusal
           // would short-circuit and skip the remaining deletions. If the second of three is
           // refused, the third is still deleted and the outcome is Refused.
           for (uint64_t id : transactions) all = db.Transactions().Delete(id) && all;
           for (uint64_t id : categories) all = db.Categories().Delete(id, false) && all;
           for (uint64_t id : splits) all = db.Splits().Delete(id) && all;
           return OutcomeOf(all);
         });
}

void DocumentOperations::editRow(const RowEdit& edit, QObject* context,
                                 std::function<void(const RowWritten&)> report) const {
  // Filled on the queue, read on the main thread after the block has handed it over.
  auto written = std::make_shared<RowWritten>();
  // The outcome passed to the report is ignored, because RowWritten already has the refusal along
  // with the IDs and the amount. The shared pointer keeps that result alive across both lambdas,
  // whichever is released last.
  change(
      Document::kUndoEdit, ChangeAnnouncement::None,
      [edit, written](quenz::DataBase& db) {
        *written = WriteRow(db, edit);
        // The change image is asked for even when the row was refused, as it always was.
        return written->refused ? ChangeOutcome::Refused : ChangeOutcome::Written;
      },
      context, [written, report = std::move(report)](ChangeOutcome) {
        if (report) report(*written);
      });
}

void DocumentOperations::moveRows(std::vector<DraggedRow> rows, DropTarget target) const {
  change(Document::kUndoEdit, ChangeAnnouncement::UpdateData,
         [rows = std::move(rows), target = std::move(target)](quenz::DataBase& db) {
           // Rows are handled one after another inside a single block, so the whole drop is one
           // undo step and views reload once. A row whose entry has gone is skipped by DropRow()
           // without stopping the rest.
           for (const DraggedRow& row : rows) DropRow(db, row, target);
           return ChangeOutcome::Written;
         });
}

void DocumentOperations::makeGroup(std::vector<uint64_t> transactions, std::u32string name) const {
  change(Document::kUndoEdit, ChangeAnnouncement::UpdateData,
         [ids = std::move(transactions), name = std::move(name)](quenz::DataBase& db) {
           // The split takes the first transaction that still exists as its pattern.
           quenz::TTransaction first;
           // Leaves the loop at the first hit. For IDs 4, 5 and 6 with 4 deleted, `first` is
           // transaction 5; if none of them exists, `first` holds the last failed read, with ID 0,
           // and no split is made.
           for (uint64_t id : ids) {
             first = db.Transactions().Get(id);
             if (first.Header.ID != 0) break;
           }
           if (first.Header.ID == 0) return ChangeOutcome::Refused;
           quenz::TSplit split;
           split.Name = name;
           split.Data.Date = first.Data.Date;
           split.Data.Time = first.Data.Time;
           // An expense or a transfer gives the split its withdraw account; an income has none, so
           // its target account is used.
           split.Data.AccountID =
               first.Data.WithdrawAccountID != 0 ? first.Data.WithdrawAccountID : first.Data.TargetAccountID;
           const uint64_t splitID = db.Splits().Add(split);
           // A refused split leaves every transaction where it was, in its old split too.
           if (splitID == 0) return ChangeOutcome::Refused;
           // The transactions are read again here, since the loop above stopped at the first one
           // found. Those that have gone are passed over and the others still join the split.
           for (uint64_t id : ids) {
             quenz::TTransaction t = db.Transactions().Get(id);
             if (t.Header.ID == 0) continue;
             t.Data.SplitID = splitID;
             db.Transactions().Update(t, quenz::TSchedule{});
           }
           return ChangeOutcome::Written;
         });
}

// ---- Accounts and currencies ----------------------------------------------------------------------------

void DocumentOperations::saveAccount(const quenz::TAccount& account) const {
  // ID 0 marks a new account, both for the undo code here and for the choice between Add and
  // Update in the block.
  change(account.Header.ID != 0 ? Document::kUndoEdit : Document::kUndoAdd, ChangeAnnouncement::UpdateData,
         [account](quenz::DataBase& db) {
           if (account.Header.ID == 0) return OutcomeOf(db.Accounts().Add(account) != 0);
           if (db.Accounts().Get(account.Header.ID).Header.ID == 0) return ChangeOutcome::Untouched;
           return OutcomeOf(db.Accounts().Update(account) != 0);
         });
}

void DocumentOperations::saveAccountGroup(uint64_t groupID, const quenz::TAccount& fields) const {
  change(groupID != 0 ? Document::kUndoEdit : Document::kUndoAdd, ChangeAnnouncement::UpdateData,
         [groupID, fields](quenz::DataBase& db) {
           // The stored group, so that its reserved field, owner and flags stay and its texts are rewritten
           // in place.
           auto group = std::make_unique<quenz::TAccGroup>();
           // A new group skips the read and starts from an empty TAccGroup. For an existing one
           // the read fills `group`, and a failed read ends the write before anything is stored.
           if (groupID != 0 && !db.GetAccountGroup(groupID, *group, true)) return ChangeOutcome::Untouched;
           group->Header.ID = groupID;
           group->Name = fields.Name;
           group->Comment = fields.Comment;
           group->Data.CurrencyID = fields.Data.CurrencyID;
           group->Data.ImageIndex = fields.Data.ImageIndex;
           // SaveEntry and AddEntry take the entry through a base class pointer, so ownership
           // moves into `handle`, and `group` is null from here on.
           std::unique_ptr<quenz::TBaseEntry> handle = std::move(group);
           const bool stored = groupID != 0 ? db.SaveEntry(handle, db.Now()) : db.AddEntry(handle, 0, db.Now());
           return OutcomeOf(stored);
         });
}

void DocumentOperations::deleteAccount(uint64_t accountID) const {
  change(Document::kUndoDelete, ChangeAnnouncement::UpdateData,
         [accountID](quenz::DataBase& db) { return OutcomeOf(db.Accounts().Delete(accountID)); });
}

void DocumentOperations::deleteAccountGroup(uint64_t groupID) const {
  change(Document::kUndoDelete, ChangeAnnouncement::UpdateData,
         [groupID](quenz::DataBase& db) { return OutcomeOf(db.DeleteEntry(quenz::kGroupMain, groupID)); });
}

void DocumentOperations::moveAccounts(std::vector<ListedAccount> listed, std::vector<int> sources, int target,
                                      bool on) const {
  change(Document::kUndoEdit, ChangeAnnouncement::UpdateData,
         [listed = std::move(listed), sources = std::move(sources), target, on](quenz::DataBase& db) {
           const int count = int(listed.size());
           // A target past the end of the list is folded into -1, so that "to the end" has one
           // form below and `to` can index `listed` whenever it is not negative.
           int to = target < count ? target : -1;
           for (int source : sources) {
             if (source < 0 || source >= count) continue;
             const ListedAccount& dragged = listed[size_t(source)];
             uint32_t number = 0;
             // Numbers the list from 1, slipping the dragged row in just before the target. With
             // rows A, B, C, D, source 3 and target 1, A gets 1, D gets 2, B gets 3 and C gets 4;
             // D's old place is skipped.
             for (int r = 0; r < count; ++r) {
               if (r == source) continue;
               if (to >= 0 && r == to) db.SetSortOrder(dragged.id, ++number, true);
               db.SetSortOrder(listed[size_t(r)].id, ++number, true);
             }
             if (to < 0) db.SetSortOrder(dragged.id, ++number, true);

             // Group membership concerns accounts alone; a dragged group header is finished once
             // the order is stored.
             if (dragged.type != ViewNode::kAccount) continue;
             // Dropped above a group header, the account belongs to whatever precedes the header.
             if (to >= 0 && listed[size_t(to)].type == ViewNode::kAccountGroup && !on) to = to - 1;
             quenz::TAccount account = db.Accounts().Get(dragged.id);
             if (account.Header.ID == 0) continue;
             // The row at `to` decides the group: the end of the list or the overall row means
             // none, a group header means that group, and an account row means the group that
             // account is in. The first test must cover a negative `to` before `listed` is
             // indexed.
             if (to < 0 || listed[size_t(to)].type == ViewNode::kOverall)
               account.Data.GroupID = 0;
             else if (listed[size_t(to)].type == ViewNode::kAccountGroup)
               account.Data.GroupID = listed[size_t(to)].id;
             else
               account.Data.GroupID = listed[size_t(to)].groupID;
             db.Accounts().Update(account);
           }
           return ChangeOutcome::Written;
         });
}

void DocumentOperations::saveCurrency(const quenz::TCurrency& currency) const {
  change(currency.Header.ID != 0 ? Document::kUndoEdit : Document::kUndoAdd, ChangeAnnouncement::UpdateData,
         [currency](quenz::DataBase& db) {
           quenz::ICurrencies& currencies = db.Currencies();
           if (currency.Header.ID == 0) return OutcomeOf(currencies.Add(currency) != 0);
           // A currency that has gone is left alone, so an edit form still open on it cannot bring
           // it back.
           if (currencies.Get(currency.Header.ID).Header.ID == 0) return ChangeOutcome::Untouched;
           return OutcomeOf(currencies.Update(currency) != 0);
         });
}

void DocumentOperations::deleteCurrency(uint64_t currencyID) const {
  change(Document::kUndoDelete, ChangeAnnouncement::UpdateData, [currencyID](quenz::DataBase& db) {
    // The default may have moved since the list loaded.
    if (currencyID == db.UserSettings.DefaultCurrencyID || db.Currencies().Get(currencyID).Data.Default)
      return ChangeOutcome::Refused;
    return OutcomeOf(db.Currencies().Delete(currencyID));
  });
}

RatesStored DocumentOperations::setRates(const std::vector<RateToStore>& rates) const {
  RatesStored result;
  // Captures by reference are sound here because sync() below does not return until the write has
  // run, so `rates` and `result` outlive it.
  const auto store = [&rates, &result](quenz::DataBase& db) {
    bool stored = false;
    for (const RateToStore& pair : rates) {
      quenz::TCurrency first;
      quenz::TCurrency second;
      // A currency deleted while the rate was on its way gets none and is not reported.
      if (!db.GetCurrency(pair.first, first, false) || !db.GetCurrency(pair.second, second, false)) continue;
      // A rate that is unusable and one the store turns down end up alike, with both currencies in
      // `failed`. A currency can be in both sets: if 1/2 is stored and 1/3 is not, `updated` is
      // {1, 2} and `failed` is {1, 3}.
      if (pair.usable && db.SetExRate(pair.first, pair.second, pair.rate)) {
        stored = true;
        result.updated.insert(pair.first);
        result.updated.insert(pair.second);
      } else {
        result.failed.insert(pair.first);
        result.failed.insert(pair.second);
      }
    }
    // Nothing stored: no change image.
    return stored ? ChangeOutcome::Written : ChangeOutcome::Untouched;
  };
  // Worked out ahead of the write, since change() opens its undo step before it knows the outcome.
  // With no usable rate, `store` is called directly and merely fills in `failed`.
  bool anyUsable = false;
  for (const RateToStore& pair : rates) anyUsable = anyUsable || pair.usable;
  Document* document = document_;
  // Runs in one turn of the queue, so that the result is there on return.
  document->queue().sync([&] {
    // One undo step for all the rates, and none when nothing can be stored.
    if (anyUsable)
      change(Document::kUndoEdit, ChangeAnnouncement::None, store);
    else
      store(*document->database());
  });
  return result;
}
