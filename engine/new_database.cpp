// New databases: from a template database, or from the built-in currency table when no template can be read.
#include <cstdio>
#include <memory>

#include "builtin_currencies.h"
#include "currency.h"
#include "database.h"

namespace quenz {

namespace {

constexpr uint64_t kFirstBuiltInCurrencyID = 100000;

}  // namespace

// Adds a copy, so the caller's account does not receive the new ID; that comes back as the result.
uint64_t DataBase::AddAccount(const TAccount& account) {
  std::unique_ptr<TBaseEntry> entry = std::make_unique<TAccount>(account);
  return AddEntry(entry, 0, Now());
}

// Returns -2 before changing anything when the file cannot be opened. A template that opens but
// fails to load still gives 0, because NewFromTemplate then falls back on the built-in table.
int DataBase::NewFromTemplateFile(const char* path) {
  std::FILE* handle = OpenRegularFile(path);
  if (handle == nullptr) return -2;
  InputStream in(handle);
  NewFromTemplate(in);
  return 0;
}

int DataBase::NewFromTemplate(IInputStream& in) {
  const int loaded = Load(in);

  PruneForNewFile(false, false, true, true, true, true, true, true);
  // The new header has no password; the owner object must not keep the template's either.
  Owner.Password.clear();
  Owner.Hint.clear();

  Opened = true;
  Login(0);
  Interval.SetThisMonth();

  SetDBString(0, U"Custom field #1");
  SetDBString(1, U"Custom field #3");
  SetDBString(2, U"Custom field #2");
  SetDBString(kSlotPasswordHint, U"");
  SetDBString(kSlotCloudAccount, U"");

  // A failed load has been through the same pruning, login and string setup as a good one; only
  // here does it differ, by taking the built-in currencies.
  if (loaded != 0) AddBuiltInCurrenciesAndAccount();
  return 0;
}

void DataBase::AddBuiltInCurrenciesAndAccount() {
  for (size_t i = 0; i < BuiltInCurrencies.size(); ++i) {
    const TBuiltInCurrency& row = BuiltInCurrencies[i];
    auto currency = std::make_unique<TCurrency>();
    currency->Data.Default = true;
    currency->Data.UpdateExRates = true;
    // The first three rows start enabled, with IDs 100000, 100001 and 100002.
    currency->Data.Enabled = i < 3;
    currency->SetCode(std::u32string(row.Code));
    currency->Name = row.Name;
    currency->Symbol = std::u32string(row.Code) + U" ";
    std::unique_ptr<TBaseEntry> entry = std::move(currency);
    AddEntry(entry, kFirstBuiltInCurrencyID + i, Now());
  }
  // Row 0 of the table got this ID in the loop, so the table's order decides the default currency
  // and that of the main account.
  UserSettings.DefaultCurrencyID = kFirstBuiltInCurrencyID;

  TAccount main;
  main.Name = U"Main";
  main.Data.CurrencyID = kFirstBuiltInCurrencyID;
  UserSettings.DefaultAccountID = AddAccount(main);
}

}  // namespace quenz
