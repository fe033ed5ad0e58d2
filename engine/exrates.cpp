#include "exrates.h"

#include <algorithm>
#include <cmath>

#include "account.h"
#include "currency.h"
#include "database.h"

namespace quenz {

bool MakeExRateHeader(TExRateHeader& key, uint64_t a, uint64_t b) {
  if (b >= a) {
    key = {a, b};
    return false;
  }
  key = {b, a};
  return true;
}

bool IsUsableExRate(double rate) { return std::isfinite(rate) && rate > 0 && std::isfinite(1.0 / rate); }

void TQuenzDB::RebuildExRates() {
  ExRateCache.clear();
  exRatesSource_ = SourceOf(kGroupExRates);
  std::vector<TExRate> rates;
  if (!GetExRates(rates, false)) return;
  for (const TExRate& r : rates) {
    TExRateHeader key;
    const bool swapped = MakeExRateHeader(key, r.Data.FirstCurrencyID, r.Data.SecondCurrencyID);
    // A rate of 0, below 0, infinite or not a number says nothing about the pair in either direction.
    double rate = 1.0;
    if (IsUsableExRate(r.Data.Rate)) rate = swapped ? 1.0 / r.Data.Rate : r.Data.Rate;
    ExRateCache[key].push_back({r.Header.ID, r.Data.Date, rate});
  }
  for (auto& [key, list] : ExRateCache)
    std::stable_sort(list.begin(), list.end(), [](const TExRateValue& a, const TExRateValue& b) {
      return a.Date != b.Date ? a.Date < b.Date : a.ID < b.ID;
    });
}

double TQuenzDB::GetExRate(uint64_t from, uint64_t to) {
  // Currency 0 is no currency: nothing converts into or out of it, whatever a damaged file may hold.
  if (from == to || from == 0 || to == 0) return 1.0;
  if (exRatesSource_ != SourceOf(kGroupExRates)) RebuildExRates();
  TExRateHeader key;
  const bool swapped = MakeExRateHeader(key, from, to);
  auto it = ExRateCache.find(key);
  if (it == ExRateCache.end() || it->second.empty()) return 1.0;
  const double r = it->second.back().Rate;
  if (!swapped) return r;
  return r > 0 ? 1.0 / r : 1.0;
}

double TQuenzDB::GetAccountsExRate(uint64_t firstAccountID, uint64_t secondAccountID) {
  auto currencyOf = [this](uint64_t accountID) -> uint64_t {
    const TBaseEntry* e = GetEntry(accountID, kGroupMain);
    if (e == nullptr || e->Header.Type != kTypeAccount) return 0;
    const auto* account = dynamic_cast<const TAccount*>(e);
    return account != nullptr ? account->Data.CurrencyID : 0;
  };
  return GetExRate(currencyOf(firstAccountID), currencyOf(secondAccountID));
}

bool TQuenzDB::SetExRate(uint64_t from, uint64_t to, double rate) {
  if (from == to || from == 0 || to == 0 || !IsUsableExRate(rate)) return false;
  const uint64_t lower = std::min(from, to);
  const uint64_t higher = std::max(from, to);
  const double stored = from == lower ? rate : 1.0 / rate;

  // Without the list of what is stored the pair could end up with a second entry.
  std::vector<TExRate> rates;
  if (!GetExRates(rates, false)) return false;

  bool ok = true;
  bool found = false;
  for (TExRate& r : rates) {
    const uint64_t a = r.Data.FirstCurrencyID;
    const uint64_t b = r.Data.SecondCurrencyID;
    if (std::min(a, b) != lower || std::max(a, b) != higher) continue;
    if (!found) {
      found = true;
      r.Data.FirstCurrencyID = lower;
      r.Data.SecondCurrencyID = higher;
      r.Data.Date = QDate::Today();
      r.Data.Rate = stored;
      if (ModifyExRate(r) == 0) ok = false;
    } else if (!DeleteEntry(kGroupExRates, r.Header.ID)) {
      // A duplicate left behind may still be the rate in force.
      ok = false;
    }
  }
  if (!found) {
    TExRate r;
    r.Data.FirstCurrencyID = lower;
    r.Data.SecondCurrencyID = higher;
    r.Data.Rate = stored;
    r.Data.Date = QDate::Today();
    if (AddExRate(r) == 0) ok = false;
  }
  RebuildExRates();
  return ok;
}

}  // namespace quenz
