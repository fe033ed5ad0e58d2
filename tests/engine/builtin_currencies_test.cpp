/*
 * Checks the built-in currency table: dollar, euro and pound lead, the other entries follow in
 * strictly ascending code order, and the 186 three-letter codes are distinct.
 */
#include "builtin_currencies.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(BuiltInCurrencies, MajorThreeFirstThenAlphabeticalUniqueCodes) {
  const auto& t = quenz::BuiltInCurrencies;
  EXPECT_EQ(t[0].Code, U"USD");
  EXPECT_EQ(t[1].Code, U"EUR");
  EXPECT_EQ(t[2].Name, U"British Pound Sterling");
  std::set<std::u32string_view> codes;
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].Code.size(), 3u) << i;
    EXPECT_FALSE(t[i].Name.empty()) << i;
    codes.insert(t[i].Code);
    // Sorting starts at entry 3, so entry 4 is the first with a sorted neighbour before it.
    if (i > 3) {
      EXPECT_LT(t[i - 1].Code, t[i].Code) << i;
    }
  }
  EXPECT_EQ(codes.size(), 186u);
  EXPECT_EQ(t[3].Code, U"AED");
  EXPECT_EQ(t[185].Code, U"ZWL");
}

}  // namespace
