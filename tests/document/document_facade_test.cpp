// The data facade: amount texts for a table of currencies, values and locales, the owner password and
// texts, and formatting from inside a queue block.
#include <QLocale>

#include "currency.h"
#include "document_fixture.h"

namespace {

struct FormatCase {
  const char* locale;
  double value;
  int decimals;
  const char32_t* symbol;
  bool alignRight;
  bool addSymbol;
  const char16_t* expected;
};

class FormatTest : public DocumentFixture, public ::testing::WithParamInterface<FormatCase> {
 protected:
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    DocumentFixture::TearDown();
  }
};

TEST_P(FormatTest, AmountText) {
  const FormatCase& c = GetParam();
  Document document;
  document.newFromTemplate({"en"});
  uint64_t currency = 0;
  document.queue().sync([&] {
    quenz::TCurrency record;
    record.Symbol = c.symbol;
    record.Data.Decimals = uint8_t(c.decimals);
    record.Data.AlignRight = c.alignRight;
    currency = document.database()->AddCurrency(record);
  });
  ASSERT_NE(currency, 0u);
  QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
  EXPECT_EQ(document.format(c.value, currency, c.addSymbol), QString::fromUtf16(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    ::testing::Values(
        FormatCase{"en_US", 1234.5, 2, U"$", false, true, u"$1,234.50"},
        FormatCase{"en_US", 1234.5, 2, U"$", false, false, u"1,234.50"},
        FormatCase{"en_US", -1234.567, 2, U"$", false, true, u"$-1,234.57"},
        FormatCase{"de_DE", 1234.5, 2, U"€", true, true, u"1.234,50€"},
        FormatCase{"ru_RU", 1234567.25, 2, U"₽", true, true, u"1\u00a0234\u00a0567,25₽"},
        FormatCase{"en_US", 12.25, 0, U"¥", false, true, u"¥12"},
        FormatCase{"en_US", 2, 3, U"", false, true, u"2.000"},
        FormatCase{"en_US", 2, 3, U"", true, true, u"2.000"},
        // Correctly rounded from the binary value: 2.675 is stored as 2.67499999...
        FormatCase{"en_US", 2.675, 2, U"", false, false, u"2.67"},
        FormatCase{"en_US", 1e-14, 2, U"$", false, true, u"$0.00"},
        FormatCase{"en_US", -1e-14, 2, U"$", false, true, u"$0.00"},
        FormatCase{"de_DE", -1e-14, 3, U"", false, false, u"0,000"},
        // A value that rounds to zero shows no minus sign either.
        FormatCase{"en_US", -0.001, 2, U"", false, false, u"0.00"},
        // A damaged record's decimals are capped at what a double carries.
        FormatCase{"en_US", 1, 200, U"", false, false, u"1.00000000000000000"}));

class FacadeTest : public DocumentFixture {};

TEST_F(FacadeTest, MissingCurrencyFormatsWithTheDefaultsOfANewCurrency) {
  Document document;
  document.newFromTemplate({"en"});
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  EXPECT_EQ(document.format(5, 987654321, true), QStringLiteral("5.00"));
  QLocale::setDefault(QLocale::system());
}

TEST_F(FacadeTest, AccountAmountsUseTheAccountsCurrency) {
  Document document;
  document.newFromTemplate({"en"});
  uint64_t account = 0;
  document.queue().sync([&] {
    quenz::TCurrency record;
    record.Symbol = U"kr";
    record.Data.Decimals = 1;
    record.Data.AlignRight = true;
    quenz::TAccount a;
    a.Name = U"Wallet";
    a.Data.CurrencyID = document.database()->AddCurrency(record);
    account = document.database()->Accounts().Add(a);
  });
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  EXPECT_EQ(document.formatAccount(3.24, account, true), QStringLiteral("3.2kr"));
  QLocale::setDefault(QLocale::system());
}

TEST_F(FacadeTest, FormattingFromAQueueBlockDoesNotWaitForTheQueue) {
  Document document;
  document.newFromTemplate({"en"});
  QString text;
  document.queue().sync([&] { text = document.format(1, 0, false); });
  EXPECT_FALSE(text.isEmpty());
  // Also while other blocks wait behind it.
  for (int i = 0; i < 20; ++i) document.queue().async([&] { document.format(2, 0, true); });
  document.queue().sync([] {});
}

TEST_F(FacadeTest, OwnerPasswordAndTexts) {
  Document closed;
  EXPECT_TRUE(closed.getAdminPassword().isEmpty());
  Document document;
  document.newFromTemplate({"en"});
  EXPECT_TRUE(document.getAdminPassword().isEmpty());
  uint64_t textID = 0;
  document.queue().sync([&] {
    document.database()->SetPassword(U"sécret", U"hint");
    textID = document.database()->SetText(0, U"Привет");
  });
  EXPECT_EQ(document.getAdminPassword(), QStringLiteral("sécret"));
  EXPECT_EQ(document.getString(textID), QStringLiteral("Привет"));
  EXPECT_TRUE(document.getString(123456789).isEmpty());
}

}  // namespace
