#pragma once
// The transactions collection: how the views add, change, read and delete transactions and scheduled
// transactions, get the display tree of the current period and the descriptions behind the name
// suggestions. Callers hand a transaction together with a schedule; a schedule with a type makes the entry
// a scheduled one, and reads and deletions by ID fall back from a transaction to a scheduled transaction.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "node.h"
#include "qdate.h"
#include "schedule.h"
#include "transaction.h"

namespace quenz {

class DataBase;

// One suggestion: a description as used in one category for one kind of transaction.
struct TDescriptionItem {
  uint32_t Type = 0;  // 0 expense, 1 income, 2 transfer
  uint64_t EntryID = 0;  // the transaction that supplied the name
  std::u32string Name;
  uint64_t CategoryID = 0;  // 0 when the row's category does not load
  uint32_t CategoryImage = 0;
  std::u32string CategoryName;
};

class ITransactions {
 public:
  virtual ~ITransactions() = default;

  // For the transaction form only: the date and cleared state of a new transaction (the date last saved,
  // today at first). Nothing here reads or changes them.
  QDate LastDate;
  uint32_t DefaultCleared = 1;

  // The new entry's ID, 0 when refused. A schedule of type 0 adds a plain transaction.
  virtual uint64_t Add(const TTransaction& transaction, const TSchedule& schedule) = 0;
  // The saved entry's ID, 0 when refused. A changed date or time moves the transaction's split and the
  // split's other members with it.
  virtual uint64_t Update(const TTransaction& transaction, const TSchedule& schedule) = 0;
  // With its texts; the occurrence of a scheduled transaction of that ID; ID 0 when neither exists.
  virtual TTransaction Get(uint64_t id) = 0;
  virtual bool Delete(uint64_t id) = 0;
  // The current period's transactions by day (newest first) or under the income, expense and transfer
  // headings, gathered below them by split (2), category (3), family (4), payee (5) or project (6).
  virtual NodeList GetTree(bool byDays, int32_t groupBy, uint64_t currencyID,
                           const std::set<uint64_t>& accounts) = 0;
  virtual std::vector<TDescriptionItem> GetDescriptions() = 0;
  virtual bool IsReadOnly(uint64_t id) = 0;
  virtual bool IsReadOnly(const TTransaction& transaction) = 0;
  virtual bool IsHidden(uint64_t id) = 0;
  virtual bool IsHidden(const TTransactionRecord& transaction) = 0;
};

class Transactions : public ITransactions {
 public:
  explicit Transactions(DataBase* db) : db_(db) { LastDate = QDate::Today(); }

  uint64_t Add(const TTransaction& transaction, const TSchedule& schedule) override;
  uint64_t Update(const TTransaction& transaction, const TSchedule& schedule) override;
  TTransaction Get(uint64_t id) override;
  bool Delete(uint64_t id) override;
  NodeList GetTree(bool byDays, int32_t groupBy, uint64_t currencyID, const std::set<uint64_t>& accounts) override;
  std::vector<TDescriptionItem> GetDescriptions() override;
  bool IsReadOnly(uint64_t id) override;
  bool IsReadOnly(const TTransaction& transaction) override;
  bool IsHidden(uint64_t id) override;
  bool IsHidden(const TTransactionRecord& transaction) override;

 private:
  DataBase* db_;
};

}  // namespace quenz
