/*
 * Orders names by folding ASCII case and comparing code by code.
 */
#include "name_order.h"

#include <algorithm>
#include <cstdint>

namespace quenz {

namespace {

int32_t Folded(char32_t c) {
  // Folding upwards puts '_' (95) after the ASCII letters, as 'a' (97) counts as 'A' (65).
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  return static_cast<int32_t>(static_cast<uint32_t>(c));
}

}  // namespace

bool LessNoCase(const std::u32string& a, const std::u32string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = Folded(a[i]);
    const int32_t y = Folded(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace quenz
