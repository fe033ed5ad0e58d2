// The amount rule on its own: what it reads is only its arguments, so each case names them all.
#include "amount_format.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  double value;
  int decimals;
  const char16_t* symbol;
  bool alignRight;
  const char* locale;
  const char16_t* expected;
};

TEST(AmountFormatTest, Table) {
  const Case cases[] = {
      {1234.5, 2, u"$", false, "en_US", u"$1,234.50"},
      {1234.5, 2, u"€", true, "de_DE", u"1.234,50€"},
      {-12.5, 2, u"$", false, "en_US", u"$-12.50"},
      {-0.001, 2, u"$", false, "en_US", u"$0.00"},     // rounds to zero: no minus sign
      {-1e-14, 0, u"", false, "en_US", u"0"},          // within 1e-13 of zero
      {-0.004, 3, u"", false, "en_US", u"-0.004"},     // shown digits are not all zero
      {-1234.5, 1, u"kr", true, "ru_RU", u"-1\u00a0234,5kr"},
      {1.0, 40, u"", false, "en_US", u"1.00000000000000000"},  // a damaged count stops at 17
      {1.0, -3, u"", false, "en_US", u"1"},
  };
  for (const Case& c : cases) {
    const QLocale locale{QString::fromLatin1(c.locale)};
    EXPECT_EQ(formatAmount(c.value, c.decimals, QString::fromUtf16(c.symbol), c.alignRight, locale),
              QString::fromUtf16(c.expected))
        << c.value << " " << c.decimals << " " << c.locale;
  }
}

}  // namespace
