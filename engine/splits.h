#pragma once
// The splits collection: how the views add, change, read and delete splits and list their members.
// Membership lives only in the members (their SplitID); changing a split's date or time moves every member
// with it, and deleting a split deletes its members first.
#include <cstdint>
#include <vector>

#include "split.h"
#include "transaction.h"

namespace quenz {

class DataBase;

class ISplits {
 public:
  virtual ~ISplits() = default;

  // The new entry's ID, 0 when refused. Members are added through the transactions collection.
  virtual uint64_t Add(const TSplit& split) = 0;
  // The store's result, 0 when refused (also for a split without an ID).
  virtual uint64_t Update(const TSplit& split) = 0;
  // With its texts; ID 0 when no split has the ID.
  virtual TSplit Get(uint64_t id) = 0;
  // The members the user sees, without texts, in ascending ID; none for split 0.
  virtual std::vector<TTransaction> GetTransactions(uint64_t splitID) = 0;
  // Stops at the first member whose deletion is refused, keeping the split.
  virtual bool Delete(uint64_t splitID) = 0;
  virtual bool IsReadOnly(uint64_t id) = 0;
  virtual bool IsReadOnly(const TSplit& split) = 0;
  virtual bool IsHidden(uint64_t id) = 0;
  virtual bool IsHidden(const TSplit& split) = 0;
};

class Splits : public ISplits {
 public:
  explicit Splits(DataBase* db) : db_(db) {}

  uint64_t Add(const TSplit& split) override;
  uint64_t Update(const TSplit& split) override;
  TSplit Get(uint64_t id) override;
  std::vector<TTransaction> GetTransactions(uint64_t splitID) override;
  bool Delete(uint64_t splitID) override;
  bool IsReadOnly(uint64_t id) override;
  bool IsReadOnly(const TSplit& split) override;
  bool IsHidden(uint64_t id) override;
  bool IsHidden(const TSplit& split) override;

 private:
  DataBase* db_;
};

}  // namespace quenz
