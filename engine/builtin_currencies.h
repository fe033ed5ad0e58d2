#pragma once
// The currencies a new database gets when no template can be read: code and English name.
#include <array>
#include <string_view>

namespace quenz {

struct TBuiltInCurrency {
  std::u32string_view Code;
  std::u32string_view Name;
};

// USD, EUR and GBP first, then the rest in alphabetical order of their codes.
extern const std::array<TBuiltInCurrency, 186> BuiltInCurrencies;

}  // namespace quenz
