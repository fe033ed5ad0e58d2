// The currencies collection and the database's typed operations on currencies.
#include "currencies.h"

#include <algorithm>

#include "database.h"
#include "name_order.h"
#include "typed_access.h"

namespace quenz {

namespace {

// Passes the views' currency requests to the typed store. The Add, Update and Delete methods stop
// at a read-only database before they reach TQuenzDB, whose wrappers hand over to the typed
// templates. Reads give copies, so an edited currency changes the database only through Update.
// Both lists are sorted here by name, and the stable sort keeps equal names in the order the store
// listed them.
void SortByName(std::vector<TCurrency>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const TCurrency& a, const TCurrency& b) { return LessNoCase(a.Name, b.Name); });
}

}  // namespace

bool TQuenzDB::GetCurrency(uint64_t id, TCurrency& out, bool loadTexts) {
  return typed::ReadTyped(*this, id, kTypeCurrency, kGroupMain, out, loadTexts);
}
uint64_t TQuenzDB::AddCurrency(const TCurrency& entry) { return typed::AddTyped(*this, entry); }
uint64_t TQuenzDB::ModifyCurrency(const TCurrency& entry) { return typed::SaveTyped(*this, entry); }

uint64_t Currencies::Add(const TCurrency& currency) {
  if (db_->ReadOnly) return 0;
  return db_->AddCurrency(currency);
}

uint64_t Currencies::Update(const TCurrency& currency) {
  if (db_->ReadOnly) return 0;
  return db_->ModifyCurrency(currency);
}

TCurrency Currencies::Get(uint64_t id) {
  TCurrency currency;
  // Callers detect a miss by the ID 0 of this fresh entry; GetDefaultCurrencyID and GetName rely
  // on it.
  if (!db_->GetCurrency(id, currency, true)) return TCurrency{};
  return currency;
}

bool Currencies::Delete(uint64_t id) {
  if (db_->ReadOnly) return false;
  // Group 0 also holds accounts, categories, splits and schedules: an ID from elsewhere must not take one
  // of those with it.
  if (typed::StoredAs<TCurrency>(*db_, id, kGroupMain, kTypeCurrency) == nullptr) return false;
  return db_->DeleteEntry(kGroupMain, id);
}

std::vector<TCurrency> Currencies::GetEnabled() {
  std::vector<TCurrency> list;
  db_->GetCurrencies(list, false);
  // Disabled entries go before any texts are loaded, which spares their lookups; the texts must be
  // there before SortByName, which compares Name.
  std::erase_if(list, [](const TCurrency& c) { return !c.Data.Enabled; });
  for (TCurrency& c : list) c.LoadTexts(*db_);
  SortByName(list);
  return list;
}

std::vector<TCurrency> Currencies::GetAll() {
  std::vector<TCurrency> list;
  db_->GetCurrencies(list, true);
  SortByName(list);
  return list;
}

uint64_t Currencies::GetDefaultCurrencyID() {
  // A default that was deleted or never set comes back from Get with ID 0 and falls through to the
  // list.
  const uint64_t stored = Get(db_->UserSettings.DefaultCurrencyID).Header.ID;
  if (stored != 0) return stored;
  const std::vector<TCurrency> all = GetAll();
  // With Euro disabled and Pound enabled, this picks Pound; with both disabled, Euro as the first
  // by name.
  auto enabled = std::find_if(all.begin(), all.end(), [](const TCurrency& c) { return c.Data.Enabled; });
  if (enabled != all.end()) return enabled->Header.ID;
  return all.empty() ? 0 : all.front().Header.ID;
}

std::u32string Currencies::GetName(uint64_t id) { return Get(id).Name; }

double Currencies::GetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) {
  return db_->GetExRate(fromCurrencyID, toCurrencyID);
}

bool Currencies::HasExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID) {
  return db_->HasExRate(fromCurrencyID, toCurrencyID);
}

bool Currencies::SetExRate(uint64_t fromCurrencyID, uint64_t toCurrencyID, double rate) {
  return db_->SetExRate(fromCurrencyID, toCurrencyID, rate);
}

}  // namespace quenz
