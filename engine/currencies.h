#pragma once
// The currencies as the views work with them: single currencies by value, the enabled ones and all of them
// in name order, the default currency, names and exchange rates. Only a read-only database refuses a
// change; no rights of the current user are tested.
#include <cstdint>
#include <string>
#include <vector>

#include "currency.h"

namespace quenz {

class DataBase;

class ICurrencies {
 public:
  virtual ~ICurrencies() = default;

  // The new entry's ID; 0 when refused.
  virtual uint64_t Add(const TCurrency& currency) = 0;
  // The store's result; 0 when refused.
  virtual uint64_t Update(const TCurrency& currency) = 0;
  // With its texts; a default currency (ID 0) when the ID names none.
  virtual TCurrency Get(uint64_t id) = 0;
  // False when refused or when the ID names no currency.
  virtual bool Delete(uint64_t id) = 0;
  // With their texts, in name order.
  virtual std::vector<TCurrency> GetEnabled() = 0;
  virtual std::vector<TCurrency> GetAll() = 0;
  // The current default currency when it exists, else the first enabled one in name order, else the first
  // one; 0 with no currencies.
  virtual uint64_t GetDefaultCurrencyID() = 0;
  // Empty when the currency does not exist.
  virtual std::u32string GetName(uint64_t id) = 0;
  // The factor that turns an amount in the first currency into the second, stored or derived through a
  // third currency; 1.0 when the pair has no rate at all.
  virtual double GetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) = 0;
  // Whether GetExRate has a rate for the pair (always for equal currencies, never for currency 0).
  virtual bool HasExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) = 0;
  virtual bool SetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID, double rate) = 0;
};

class Currencies : public ICurrencies {
 public:
  explicit Currencies(DataBase* db) : db_(db) {}

  uint64_t Add(const TCurrency& currency) override;
  uint64_t Update(const TCurrency& currency) override;
  TCurrency Get(uint64_t id) override;
  bool Delete(uint64_t id) override;
  std::vector<TCurrency> GetEnabled() override;
  std::vector<TCurrency> GetAll() override;
  uint64_t GetDefaultCurrencyID() override;
  std::u32string GetName(uint64_t id) override;
  double GetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) override;
  bool HasExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) override;
  bool SetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID, double rate) override;

 private:
  DataBase* db_;
};

}  // namespace quenz
