#include "localized_string.h"

#include <gtest/gtest.h>

namespace {

class LocalizedStringTest : public ::testing::Test {
 protected:
  void TearDown() override { SetStringTableLanguages({QStringLiteral("en")}); }
};

TEST_F(LocalizedStringTest, MissingKeyGivesTheDefault) {
  SetStringTableLanguages({QStringLiteral("en-US")});
  EXPECT_EQ(LocalizedString(23009, QStringLiteral("Split")), QStringLiteral("Split"));
  EXPECT_EQ(LocalizedStringForKey(QStringLiteral("no such key"), QStringLiteral("x")), QStringLiteral("x"));
}

TEST_F(LocalizedStringTest, LanguageFollowsTheFirstPreferredLanguageWithATable) {
  struct Case {
    QStringList preferred;
    QString language;
  };
  const Case cases[] = {
      {{QStringLiteral("ru-RU")}, QStringLiteral("ru")},
      {{QStringLiteral("ru")}, QStringLiteral("ru")},
      {{QStringLiteral("de-DE"), QStringLiteral("ru")}, QStringLiteral("ru")},
      {{QStringLiteral("en-GB"), QStringLiteral("ru")}, QStringLiteral("en")},
      {{}, QStringLiteral("en")},
      {{QStringLiteral("r")}, QStringLiteral("en")},
  };
  for (const Case& c : cases) {
    SetStringTableLanguages(c.preferred);
    EXPECT_EQ(StringTableLanguage(), c.language) << c.preferred.join(QLatin1Char(',')).toStdString();
  }
}

TEST_F(LocalizedStringTest, NumericKeyIsLookedUpByItsDecimalText) {
  SetStringTableLanguages({QStringLiteral("ru")});
  EXPECT_EQ(LocalizedString(23013, QStringLiteral("Search")), QStringLiteral("Поиск"));
  EXPECT_EQ(LocalizedStringForKey(QStringLiteral("23013"), QStringLiteral("Search")), QStringLiteral("Поиск"));
  SetStringTableLanguages({QStringLiteral("en")});
  EXPECT_EQ(LocalizedString(23013, QStringLiteral("Search")), QStringLiteral("Search"));
}

}  // namespace
