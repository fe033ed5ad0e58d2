// The engine's name order: ASCII letters compare without case, every other character by its code, the same
// in every process locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "name_order.h"

namespace {

using quenz::LessNoCase;

TEST(NameOrder, ComparesAsciiLettersWithoutCaseAndAllElseByCode) {
  const std::u32string negative(1, static_cast<char32_t>(0x80000000u));
  struct Case {
    std::u32string a, b;
    bool aLess, bLess;
  } cases[] = {
      {U"abc", U"ABD", true, false},
      {U"Rub", U"rUB", false, false},           // equal but for ASCII case
      {U"ab", U"ABC", true, false},             // a prefix comes first
      {U"", U"a", true, false},
      {U"", U"", false, false},
      {U"a", U"Z", true, false},                // folded to upper case ...
      {U"a", U"_", true, false},                // ... so letters come before '_' (0x5F)
      {U"Iz", U"iZ", false, false},             // no locale rule for i and I
      {U"\u00C9", U"\u00E9", true, false},      // É and é are not folded
      {U"\u0411", U"\u0430", true, false},      // Б before а: Cyrillic by code point
      {U"\u0410", U"\u0430", true, false},      // А before а, not equal
      {U"\u044F", U"\U0001F600", true, false},  // beyond 16 bits
      {negative, U"A", true, false},            // codes compare as signed 32-bit numbers
  };
  std::vector<std::string> locales = {"C"};
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "ru_RU.UTF-8", "tr_TR.UTF-8"}) {
    const char* saved = std::setlocale(LC_ALL, nullptr);
    const std::string restore = saved ? saved : "C";
    if (std::setlocale(LC_ALL, name) != nullptr) locales.push_back(name);
    std::setlocale(LC_ALL, restore.c_str());
  }
  for (const std::string& locale : locales) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr);
    for (const Case& c : cases) {
      EXPECT_EQ(LessNoCase(c.a, c.b), c.aLess) << std::string(c.a.begin(), c.a.end());
      EXPECT_EQ(LessNoCase(c.b, c.a), c.bLess);
    }
  }
  std::setlocale(LC_ALL, "C");
}

TEST(NameOrder, StableSortKeepsNamesEqualButForCaseInOrder) {
  std::vector<std::u32string> names = {U"euro", U"Baht", U"EURO", U"baht", U"Euro"};
  std::stable_sort(names.begin(), names.end(), LessNoCase);
  EXPECT_EQ(names, (std::vector<std::u32string>{U"Baht", U"baht", U"euro", U"EURO", U"Euro"}));
}

}  // namespace
