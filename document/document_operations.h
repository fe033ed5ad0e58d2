// The one path by which the views change a document's entries, and the changes they make, each by name.
//
// Every change takes the same steps in the same order: the engine undo step is opened (in queue order, so
// that a change of the previous step still waiting in the queue lands in that step), the write runs as one
// block of the document's work queue, that block then posts the update notification and queues the change
// image behind the write, and what became of the write goes back to the caller on the main thread. A
// fault in that order is mended here once, and a change is tested without any window.
//
// A write reads its entry first: an entry that went away meanwhile (undo, a merge, another window, a cloud
// pass) is not written again from what a view still shows. Such a write is Untouched: it posts nothing and
// asks for no change image. A refusal of the store (a write-protected entry) is Refused: what else the block
// wrote is announced as usual.
//
// A small value over a document, made where it is used; it owns nothing and the document must outlive
// the call (the queued block holds the document, whose queue runs every block before it goes). Called on
// the main thread, except change() and setRates(), which also run on the queue (at once there).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "category.h"
#include "currency.h"
#include "schedule.h"
#include "transaction.h"

class Document;

namespace quenz {
class DataBase;
}

// What became of a change's write.
enum class ChangeOutcome {
  Written,   // stored
  Refused,   // the store refused (part of) it; the rest is announced as a change
  Untouched  // nothing written (its entry is gone, or nothing was left to write): nothing announced
};

// What a change posts once its write ran.
enum class ChangeAnnouncement {
  UpdateData,  // "com.quenz.finance.mac.notification.update_data": every view reloads
  None         // the caller tells the views itself, once it has the result
};

// The written fields of one outline row, copied on the main thread (the rows are never read off it).
struct RowEdit {
  int32_t type = 0;  // ViewNode::kTransaction, kSplit or kCategory
  uint64_t entryID = 0;
  QString name;
  QString comment;
  QDateTime date;
  bool cleared = false;
  double withdrawAmount = 0;
  double targetAmount = 0;
  double quantity = 0;
  uint64_t categoryID = 0;  // 0: a category of `categoryName` is made
  QString categoryName;
  uint64_t payeeID = 0;  // 0: a payee of `payeeName` is made
  QString payeeName;
  uint64_t displayCurrency = 0;  // the currency the outline shows amounts in
};

// What an edit of a row hands back.
struct RowWritten {
  bool refused = false;  // the entry is gone, or the store refused the write
  uint64_t categoryID = 0;
  uint64_t payeeID = 0;
  bool hasAmount = false;
  double amount = 0;  // the transaction's signed amount in the display currency
};

// A row dragged in the outline, as the queue needs it.
struct DraggedRow {
  int32_t type = 0;
  uint64_t id = 0;
};

// Where outline rows are dropped, copied off the row on the main thread.
struct DropTarget {
  int32_t type = 0;  // 0: the root
  uint64_t id = 0;
  QDateTime date;
  int32_t topType = 0;  // the topmost ancestor's type; 0 for the root
  int groupBy = 2;
};

// A row of the accounts list as it stood when a drag began.
struct ListedAccount {
  uint64_t id = 0;
  int32_t type = 0;
  uint64_t groupID = 0;
};

// A downloaded rate for a pair of currencies; `usable` when the download found it sane.
struct RateToStore {
  uint64_t first = 0;
  uint64_t second = 0;
  double rate = 0;
  bool usable = false;
};

// The currencies of the pairs whose rate was stored, and of those that got none (a pair whose currency was
// deleted meanwhile is in neither).
struct RatesStored {
  std::set<uint64_t> updated;
  std::set<uint64_t> failed;
};

class DocumentOperations {
 public:
  using Write = std::function<ChangeOutcome(quenz::DataBase&)>;
  using Report = std::function<void(ChangeOutcome)>;

  explicit DocumentOperations(Document* document) : document_(document) {}

  // The change path: opens an undo step of `undoCode` (Document::kUndoAdd, kUndoEdit, kUndoDelete), runs
  // `write` as one queue block which then, unless it is Untouched, posts the announcement and asks for a
  // change image; `report` gets the outcome on the main thread (not when `context` is gone by then). On
  // the queue, or inside queue().exclusive(), the write runs at once; elsewhere this returns at once.
  void change(int undoCode, ChangeAnnouncement announcement, Write write, QObject* context = nullptr,
              Report report = {}) const;

  // ---- The transactions outline and the transaction form ------------------------------------------------

  // Adds the transaction (ID 0) or updates it with its schedule; a category or payee with ID 0 is first
  // made by its name under its root. New transactions of the form start at the date saved last. Untouched
  // when the transaction is gone.
  void saveTransaction(quenz::TTransaction transaction, quenz::TSchedule schedule, quenz::TCategory category,
                       quenz::TCategory payee, QObject* context = nullptr, Report report = {}) const;
  // Deletes the transactions, categories (not their children) and splits; each refusal leaves the others
  // to run.
  void deleteRows(std::vector<uint64_t> transactions, std::vector<uint64_t> categories,
                  std::vector<uint64_t> splits) const;
  // Writes an outline row's edited fields; announces nothing (the outline chooses what to reload once it
  // has `report`'s values).
  void editRow(const RowEdit& edit, QObject* context, std::function<void(const RowWritten&)> report) const;
  // Moves dragged outline rows onto a target: into a split, a category or payee, a day, expenses or income.
  void moveRows(std::vector<DraggedRow> rows, DropTarget target) const;
  // Makes a split named `name` of the transactions, at the first one's date, time and account.
  void makeGroup(std::vector<uint64_t> transactions, std::u32string name) const;

  // ---- Accounts and currencies ------------------------------------------------------------------------

  // Adds the account (ID 0) or updates it; Untouched when it is gone.
  void saveAccount(const quenz::TAccount& account) const;
  // Adds a group (`groupID` 0) or rewrites the stored one with the name, comment, currency and icon of
  // `fields`, keeping its other fields; Untouched when it is gone.
  void saveAccountGroup(uint64_t groupID, const quenz::TAccount& fields) const;
  // Deletes an account with its transactions.
  void deleteAccount(uint64_t accountID) const;
  // Deletes a group; its accounts keep its ID and are listed as ungrouped.
  void deleteAccountGroup(uint64_t groupID) const;
  // Moves the dragged rows (indices into `listed`) before the row `target` (-1: to the end), renumbering
  // the list's display order; an account dropped `on` a group joins it, one dropped elsewhere joins the
  // group of the row it lands behind.
  void moveAccounts(std::vector<ListedAccount> listed, std::vector<int> sources, int target, bool on) const;
  // Adds the currency (ID 0) or updates it; Untouched when it is gone.
  void saveCurrency(const quenz::TCurrency& currency) const;
  // Deletes a currency unless it is the default one (asked again here, in turn with every other change).
  void deleteCurrency(uint64_t currencyID) const;
  // Stores the usable rates in one undo step (none when no rate is usable) and asks for a change image
  // when any was stored; announces nothing (the download's delegate does). Runs at once on the queue and
  // waits for its turn elsewhere.
  RatesStored setRates(const std::vector<RateToStore>& rates) const;

 private:
  Document* document_;
};
