#pragma once
// The accounts as the views work with them: single accounts by value, the tree of the accounts list with
// its groups and balances, currencies and rates between accounts, the default account, and what the
// current user may see and change. Account groups are read here but changed through the store itself.
#include <cstdint>

#include "account.h"
#include "node.h"

namespace quenz {

class DataBase;

class IAccounts {
 public:
  virtual ~IAccounts() = default;

  // The new entry's ID; 0 when refused.
  virtual uint64_t Add(const TAccount& account) = 0;
  // The store's result: the ID, or 0 when refused.
  virtual uint64_t Update(const TAccount& account) = 0;
  // With its texts; a default account (ID 0) when the ID names none.
  virtual TAccount Get(uint64_t id) = 0;
  virtual bool Delete(uint64_t id) = 0;
  // The accounts without a group, then the groups, each with its accounts.
  virtual NodeList GetTree() = 0;
  // 0 when the account does not exist.
  virtual uint64_t GetCurrencyID(uint64_t accountID) = 0;
  // The factor that turns an amount of the first account into the second account's currency.
  virtual double GetExRate(uint64_t firstAccountID, uint64_t secondAccountID) = 0;
  virtual uint64_t GetDefaultAccountID() = 0;
  virtual bool IsReadOnly(uint64_t id) = 0;
  virtual bool IsReadOnly(const TAccount& account) = 0;
  virtual bool IsReadOnly(const TAccGroup& group) = 0;
  virtual bool IsHidden(uint64_t id) = 0;
  virtual bool IsHidden(const TAccount& account) = 0;
  virtual bool IsHidden(const TAccGroup& group) = 0;
};

class Accounts : public IAccounts {
 public:
  explicit Accounts(DataBase* db) : db_(db) {}

  uint64_t Add(const TAccount& account) override;
  uint64_t Update(const TAccount& account) override;
  TAccount Get(uint64_t id) override;
  bool Delete(uint64_t id) override;
  NodeList GetTree() override;
  uint64_t GetCurrencyID(uint64_t accountID) override;
  double GetExRate(uint64_t firstAccountID, uint64_t secondAccountID) override;
  uint64_t GetDefaultAccountID() override;
  bool IsReadOnly(uint64_t id) override;
  bool IsReadOnly(const TAccount& account) override;
  bool IsReadOnly(const TAccGroup& group) override;
  bool IsHidden(uint64_t id) override;
  bool IsHidden(const TAccount& account) override;
  bool IsHidden(const TAccGroup& group) override;

 private:
  DataBase* db_;
};

}  // namespace quenz
