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
  exRateLinks_.clear();
  exRatesSource_ = SourceOf(kGroupExRates);
  std::vector<TExRate> rates;
  if (!GetExRates(rates, false)) return;
  for (const TExRate& r : rates) {
    TExRateHeader key;
    const bool swapped = MakeExRateHeader(key, r.Data.FirstCurrencyID, r.Data.SecondCurrencyID);
    // A rate of 0, below 0, infinite or not a number says nothing about the pair in either direction.
    double rate = 0;
    if (IsUsableExRate(r.Data.Rate)) rate = swapped ? 1.0 / r.Data.Rate : r.Data.Rate;
    ExRateCache[key].push_back({r.Header.ID, r.Data.Date, rate});
  }
  for (auto& [key, list] : ExRateCache) {
    std::stable_sort(list.begin(), list.end(), [](const TExRateValue& a, const TExRateValue& b) {
      return a.Date != b.Date ? a.Date < b.Date : a.ID < b.ID;
    });
    // Currency 0 is no currency, and a currency has no rate with itself: neither links anything.
    const double rate = list.back().Rate;
    if (rate <= 0 || key.FirstCurrencyID == 0 || key.FirstCurrencyID == key.SecondCurrencyID) continue;
    exRateLinks_[key.FirstCurrencyID][key.SecondCurrencyID] = rate;
    exRateLinks_[key.SecondCurrencyID][key.FirstCurrencyID] = 1.0 / rate;
  }
}

bool TQuenzDB::FindExRate(uint64_t from, uint64_t to, double& rate) {
  // Currency 0 is no currency: nothing converts into or out of it, whatever a damaged file may hold.
  if (from == 0 || to == 0) return false;
  if (from == to) {
    rate = 1.0;
    return true;
  }
  if (exRatesSource_ != SourceOf(kGroupExRates)) RebuildExRates();
  const auto links = exRateLinks_.find(from);
  if (links == exRateLinks_.end()) return false;
  const std::map<uint64_t, double>& fromLinks = links->second;
  if (const auto direct = fromLinks.find(to); direct != fromLinks.end()) {
    rate = direct->second;
    return true;
  }
  // Stored rates are often all quoted against one currency (the one the user keeps his books in, or the
  // one a rate source quotes against): a pair of two others goes through it.
  auto through = [&](uint64_t via) {
    if (via == from || via == to) return false;
    const auto first = fromLinks.find(via);
    if (first == fromLinks.end()) return false;
    const auto viaLinks = exRateLinks_.find(via);
    if (viaLinks == exRateLinks_.end()) return false;
    const auto second = viaLinks->second.find(to);
    if (second == viaLinks->second.end()) return false;
    const double derived = first->second * second->second;
    // Two usable rates can still multiply past what a double holds.
    if (!IsUsableExRate(derived)) return false;
    rate = derived;
    return true;
  };
  const uint64_t preferred = UserSettings.DefaultCurrencyID;
  if (preferred != 0 && through(preferred)) return true;
  for (const auto& [via, unused] : fromLinks)
    if (via != preferred && through(via)) return true;
  return false;
}

double TQuenzDB::GetExRate(uint64_t from, uint64_t to) {
  double rate = 1.0;
  return FindExRate(from, to, rate) ? rate : 1.0;
}

bool TQuenzDB::HasExRate(uint64_t from, uint64_t to) {
  double rate = 1.0;
  return FindExRate(from, to, rate);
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
