#pragma once
// The keys and values of the exchange-rate cache. Each currency pair is held once, lower ID first, with
// every stored rate of the pair expressed from the lower currency to the higher.
#include <cstdint>
#include <vector>

#include "qdate.h"

namespace quenz {

struct TExRateHeader {
  uint64_t FirstCurrencyID = 0;   // the lower ID
  uint64_t SecondCurrencyID = 0;  // the higher ID

  friend bool operator==(const TExRateHeader&, const TExRateHeader&) = default;
};

struct ExRateCompare {
  bool operator()(const TExRateHeader& a, const TExRateHeader& b) const {
    if (a.FirstCurrencyID != b.FirstCurrencyID) return a.FirstCurrencyID < b.FirstCurrencyID;
    return a.SecondCurrencyID < b.SecondCurrencyID;
  }
};

struct TExRateValue {
  uint64_t ID = 0;  // the rate entry
  QDate Date;
  // Units of the higher-ID currency per unit of the lower-ID one; 0 for a stored rate that is no usable
  // number, which says nothing about the pair.
  double Rate = 1.0;
};

// The pair as a key: true when the IDs had to be swapped to put the lower first (equal IDs are not).
bool MakeExRateHeader(TExRateHeader& key, uint64_t a, uint64_t b);

// Whether a stored rate means anything: a finite number above 0 whose inverse is finite too, so that it
// can be read in both directions. Anything else counts as no rate.
bool IsUsableExRate(double rate);

}  // namespace quenz
