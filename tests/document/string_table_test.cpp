// The string tables themselves: well-formed, sorted, and a Russian text for every English one.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include <gtest/gtest.h>

#include "localized_string.h"

namespace {

// Gives the raw bytes of one language's table from the Qt resources. A table that can't be opened
// fails the running test but doesn't stop it: reading goes on and gives an empty array, which then
// fails as JSON in Table.
QByteArray TableBytes(const QString& language) {
  StringTableLanguage();  // registers the compiled-in tables
  QFile file(QStringLiteral(":/strings/InfoPlist.%1.json").arg(language));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << language.toStdString();
  return file.readAll();
}

// Parses one table. Parse errors are reported with the language and Qt's message and the test
// continues; a document that isn't an object comes back as an empty object, so loops over it would
// run zero times.
QJsonObject Table(const QString& language) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(TableBytes(language), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << language.toStdString() << ": " << error.errorString().toStdString();
  EXPECT_TRUE(doc.isObject());
  return doc.object();
}

class StringTables : public ::testing::Test {
 protected:
  // The chosen language is global state, so it goes back to English here; otherwise a test that
  // ends in Russian would change the texts seen by the next one.
  void TearDown() override { SetStringTableLanguages({QStringLiteral("en")}); }
};

TEST_F(StringTables, KeysAreSortedAndEveryValueIsText) {
  static const QRegularExpression keyLine(QStringLiteral("^\\s*\"([^\"]+)\"\\s*:"),
                                          QRegularExpression::MultilineOption);
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    // Order and duplicates are checked on the raw text, because QJsonObject sorts its keys and
    // keeps one value per key, which would hide both faults.
    const QString text = QString::fromUtf8(TableBytes(language));
    QStringList keys;
    for (auto it = keyLine.globalMatch(text); it.hasNext();) keys << it.next().captured(1);
    QStringList sorted = keys;
    // QString compares character by character, not by number: "1058" comes before "23009", and
    // that before "4004".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted) << language.toStdString() << ": keys out of order";
    EXPECT_EQ(keys.removeDuplicates(), 0);
    const QJsonObject table = Table(language);
    // Equal counts show that the line pattern caught all the keys. A second key on the same line
    // would be in the parsed table but not in the list.
    EXPECT_EQ(table.size(), keys.size());
    for (auto it = table.begin(); it != table.end(); ++it) {
      EXPECT_TRUE(it.value().isString() && !it.value().toString().isEmpty()) << it.key().toStdString();
    }
  }
}

TEST_F(StringTables, EveryTextHasARussianTranslation) {
  const QJsonObject en = Table(QStringLiteral("en"));
  const QJsonObject ru = Table(QStringLiteral("ru"));
  // Without a minimum size, an empty English table would pass the loop below without a single
  // check.
  EXPECT_GT(en.size(), 100);
  static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
  for (auto it = en.begin(); it != en.end(); ++it) {
    ASSERT_TRUE(ru.contains(it.key())) << "no Russian text for " << it.key().toStdString();
  }
  // The program's name stays as it is in every language.
  const QStringList names = {QStringLiteral("CFBundleDisplayName")};
  for (auto it = ru.begin(); it != ru.end(); ++it) {
    if (names.contains(it.key())) continue;
    EXPECT_TRUE(it.value().toString().contains(cyrillic)) << it.key().toStdString() << " is not Russian";
  }
}

TEST_F(StringTables, EveryTextNamesTheProgramAsItsTitleDoes) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    const QJsonObject table = Table(language);
    const QString name = table.value(QStringLiteral("CFBundleDisplayName")).toString();
    EXPECT_EQ(name, QStringLiteral("Quenz Finance")) << language.toStdString();
    for (auto it = table.begin(); it != table.end(); ++it) {
      const QString text = it.value().toString();
      // A text with "Quenz" alone fails; one with "Quenz Finance" passes, and one without the word
      // isn't checked.
      if (text.contains(QStringLiteral("Quenz"))) EXPECT_TRUE(text.contains(name)) << it.key().toStdString();
    }
  }
}

TEST_F(StringTables, RussianNumberExamplesUseTheDecimalComma) {
  const QJsonObject ru = Table(QStringLiteral("ru"));
  // Amounts with cents, not version numbers such as "2.0".
  static const QRegularExpression decimalPoint(QStringLiteral("\\d\\.\\d\\d"));
  // "$100.00" would match at "0.00", while "2.0" has one digit after the point and doesn't.
  for (auto it = ru.begin(); it != ru.end(); ++it) {
    EXPECT_FALSE(it.value().toString().contains(decimalPoint)) << it.key().toStdString();
  }
  EXPECT_EQ(ru.value(QStringLiteral("4004")).toString(), QStringLiteral(u"Слева ($100,00)"));
}

TEST_F(StringTables, KeysWithTwoEnglishWordingsKeepEachCallersText) {
  // Three keys are used by two callers with slightly different English texts; the English table leaves
  // them out so that each caller shows its own.
  SetStringTableLanguages({QStringLiteral("en")});
  EXPECT_EQ(LocalizedString(1058, QStringLiteral("Invalid password!")), QStringLiteral("Invalid password!"));
  EXPECT_EQ(LocalizedString(1058, QStringLiteral("Invalid password")), QStringLiteral("Invalid password"));
  EXPECT_EQ(LocalizedString(1111, QStringLiteral("Update failed")), QStringLiteral("Update failed"));
  EXPECT_EQ(LocalizedString(2030, QStringLiteral("none")), QStringLiteral("none"));
  EXPECT_EQ(LocalizedString(2030, QStringLiteral("None")), QStringLiteral("None"));
  SetStringTableLanguages({QStringLiteral("ru")});
  // The Russian table has one text for this key, and it wins over the wording the caller passes
  // in.
  EXPECT_EQ(LocalizedString(1058, QStringLiteral("Invalid password!")), QStringLiteral(u"Неверный пароль"));
  EXPECT_EQ(LocalizedString(2030, QStringLiteral("None")), QStringLiteral(u"Нет"));
}

TEST_F(StringTables, ColumnTitlesAreTextKeys) {
  SetStringTableLanguages({QStringLiteral("ru")});
  // Key and English text are the same word, so a lookup that found nothing and gave back the
  // English would fail here.
  EXPECT_EQ(LocalizedStringForKey(QStringLiteral("Balance"), QStringLiteral("Balance")), QStringLiteral(u"Баланс"));
  EXPECT_EQ(LocalizedStringForKey(QStringLiteral("Payee"), QStringLiteral("Payee")), QStringLiteral(u"Получатель"));
}

}  // namespace
