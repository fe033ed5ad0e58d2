/*
 * Checks the wording that SharedUtils gives to date ranges, months, database error codes and undo
 * codes. The results depend on two process-wide settings: the string table's languages and Qt's
 * default locale. The fixture sets both to English and US before a test body runs, so a test
 * changes just the one it is about and leaves the reset to TearDown. Most tests walk a table of
 * inputs with expected texts, some of them under several time zones or in two languages.
 */
#include "shared_utils.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "localized_string.h"
#include "time_zone_scope.h"

namespace {

using quenz_test::TimeZoneScope;

// Lets the tables use calendar months from 1 to 12, while quenz::QDate counts them from 0:
// Day(2024, 3, 5) builds QDate(2024, 2, 5), which is March 5. Year and day pass through unchanged.
quenz::QDate Day(int year, int month, int day) { return quenz::QDate(year, month - 1, day); }

class SharedUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStringTableLanguages({QStringLiteral("en")});
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    SetStringTableLanguages({QStringLiteral("en")});
    QLocale::setDefault(QLocale::system());
  }
};

// The dates are handed over in the order given, so begin may lie after end. The title is UTF-8 and
// is decoded with fromUtf8 before the comparison.
struct TitleCase {
  quenz::QDate begin;
  quenz::QDate end;
  const char* title;
};

// US short dates are M/d/yy.
const TitleCase kTitles[] = {
    {Day(2024, 3, 5), Day(2024, 3, 5), "March 5, 2024"},
    {Day(1969, 12, 31), Day(1969, 12, 31), "December 31, 1969"},
    {Day(2101, 1, 1), Day(2101, 1, 1), "January 1, 2101"},
    {Day(2024, 2, 1), Day(2024, 2, 29), "February 2024"},
    {Day(2024, 2, 1), Day(2024, 2, 28), "2/1/24 - 2/28/24"},
    {Day(2023, 2, 1), Day(2023, 2, 28), "February 2023"},
    {Day(2024, 1, 1), Day(2024, 1, 31), "January 2024"},
    {Day(2024, 12, 1), Day(2024, 12, 31), "December 2024"},
    {Day(2024, 1, 2), Day(2024, 1, 31), "1/2/24 - 1/31/24"},
    {Day(2024, 1, 1), Day(2024, 3, 31), "Q1 2024"},
    {Day(2024, 4, 1), Day(2024, 6, 30), "Q2 2024"},
    {Day(2024, 7, 1), Day(2024, 9, 30), "Q3 2024"},
    {Day(2024, 10, 1), Day(2024, 12, 31), "Q4 2024"},
    {Day(2024, 2, 1), Day(2024, 4, 30), "2/1/24 - 4/30/24"},
    {Day(2024, 4, 1), Day(2024, 6, 29), "4/1/24 - 6/29/24"},
    {Day(2024, 1, 1), Day(2024, 12, 31), "2024"},
    {Day(1950, 1, 1), Day(1950, 12, 31), "1950"},
    {Day(2150, 1, 1), Day(2150, 12, 31), "2150"},
    {Day(12024, 1, 1), Day(12024, 12, 31), "12024"},
    {Day(2024, 1, 1), Day(2025, 12, 31), "1/1/24 - 12/31/25"},
    {Day(2023, 12, 1), Day(2024, 1, 31), "12/1/23 - 1/31/24"},
    {Day(1969, 12, 31), Day(1970, 1, 1), "12/31/69 - 1/1/70"},
    // given end first: the same title
    {Day(2024, 6, 30), Day(2024, 4, 1), "Q2 2024"},
    {Day(2024, 1, 31), Day(2023, 12, 1), "12/1/23 - 1/31/24"},
};

// A title must not slip by a day when the local zone changes. If a date were turned into an
// instant at midnight UTC and read back as local time, March 5 would become March 4 in Pago Pago,
// 11 hours behind UTC. The December 1969 rows try the same on the days before 1970 begins.
TEST_F(SharedUtilsTest, PeriodTitlesInEveryTimeZone) {
  for (const char* tz : {"UTC", "America/Los_Angeles", "Pacific/Pago_Pago", "Asia/Tokyo"}) {
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the inner loop runs.
    TimeZoneScope zone(tz);
    for (const TitleCase& c : kTitles) {
      quenz::TimeInterval interval;
      interval.BeginDate = c.begin;  // as stored, possibly end first
      interval.EndDate = c.end;
      EXPECT_EQ(SharedUtils::formatInterval(interval), QString::fromUtf8(c.title)) << tz << " " << c.title;
    }
  }
}

TEST_F(SharedUtilsTest, FebruaryOfACenturyYearIsNotAWholeMonth) {
  // Every year divisible by 4 counts as a leap year for month lengths, as the engine's periods do; the
  // real February 1900 and 2100 end on the 28th and so show as ranges.
  EXPECT_EQ(SharedUtils::formatInterval({Day(1900, 2, 1), Day(1900, 2, 28)}), QStringLiteral("2/1/00 - 2/28/00"));
  // 2100 divides by 4, so its February counts as 29 days and a period ending on the 28th is one
  // day short of a whole month. The expected text equals the one for 1900 because the short date
  // keeps two digits of the year.
  EXPECT_EQ(SharedUtils::formatInterval({Day(2100, 2, 1), Day(2100, 2, 28)}), QStringLiteral("2/1/00 - 2/28/00"));
  EXPECT_EQ(SharedUtils::formatInterval({Day(1900, 3, 1), Day(1900, 3, 31)}), QStringLiteral("March 1900"));
}

TEST_F(SharedUtilsTest, RangesFollowTheLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SharedUtils::formatInterval({Day(2023, 12, 1), Day(2024, 1, 31)}), QStringLiteral("01.12.23 - 31.01.24"));
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // The string table is still English here, so the day order, the dots and the four-digit year can
  // come from the locale alone.
  EXPECT_EQ(SharedUtils::formatInterval({Day(2023, 12, 1), Day(2024, 1, 31)}), QStringLiteral("01.12.2023 - 31.01.2024"));
  // Numbers in titles are plain digits, whatever the locale groups.
  EXPECT_EQ(SharedUtils::formatInterval({Day(12024, 1, 1), Day(12024, 12, 31)}), QStringLiteral("12024"));
}

TEST_F(SharedUtilsTest, MonthNamesComeFromTheStringTable) {
  const char* english[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
  // monthName counts from 0, unlike Day: 0 is January and 11 is December, which makes 12 and -1
  // the nearest values out of range.
  for (int m = 0; m < 12; ++m) EXPECT_EQ(SharedUtils::monthName(m), QString::fromUtf8(english[m]));
  // Qt treats a null and an empty QString as equal, so this accepts either one.
  EXPECT_EQ(SharedUtils::monthName(12), QString());
  EXPECT_EQ(SharedUtils::monthName(-1), QString());

  SetStringTableLanguages({QStringLiteral("ru")});
  // The locale is still US English, so the Russian month can come only from the string table. The
  // quarter title below reads the same in both languages.
  EXPECT_EQ(SharedUtils::formatInterval({Day(2024, 5, 1), Day(2024, 5, 31)}), QStringLiteral(u"Май 2024"));
  EXPECT_EQ(SharedUtils::formatInterval({Day(2024, 4, 1), Day(2024, 6, 30)}), QStringLiteral("Q2 2024"));
}

// Here the month name comes from the locale, not from the string table: the table stays English
// while the expected Russian text has the inflected form that goes with a day number. A
// whole-month title takes its name from the table instead.
TEST_F(SharedUtilsTest, OneDayIsWrittenInTheLocalesDateOrderWithoutTheWeekday) {
  struct Case {
    QLocale locale;
    const char16_t* title;
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), u"December 19, 2026"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), u"19 December 2026"},
      {QLocale(QLocale::Russian, QLocale::Russia), u"19 декабря 2026 г."},
      {QLocale(QLocale::German, QLocale::Germany), u"19. Dezember 2026"},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    for (const char* tz : {"UTC", "Pacific/Pago_Pago", "Asia/Tokyo"}) {
      TimeZoneScope zone(tz);
      EXPECT_EQ(SharedUtils::formatInterval({Day(2026, 12, 19), Day(2026, 12, 19)}), QString::fromUtf16(c.title))
          << c.locale.name().toStdString() << " " << tz;
    }
  }
}

TEST_F(SharedUtilsTest, EveryErrorCode) {
  struct Case {
    int code;
    const char* english;
    const char* russian;
  };
  // Codes without a text of their own give "Unknown error: " and the number, in English under both
  // languages. The last row is the smallest int, written as a subtraction because the literal
  // 2147483648 does not fit an int.
  const Case cases[] = {
      {-6, "Unknown data base version. Update software to latest version to open this file.",
       "Неизвестная версия базы данных. Обновите программу до последней версии, чтобы открыть этот файл."},
      {-5, "Data base version too old. Update impossible.", "Версия базы данных слишком старая. Обновление невозможно."},
      {-4, "Can't create backup file. Update failed.",
       "Не удалось создать резервную копию. Обновление не выполнено."},
      {-3, "Update failed.", "Обновление не выполнено."},
      {-2, "Can't open file", "Не удалось открыть файл"},
      {-1, "This is not a valid Zorvel data base file.", "Это не файл базы данных Zorvel."},
      {1, "Version mismatch. Update data base file first.",
       "Версии не совпадают. Сначала обновите файл базы данных."},
      {3, "Data base ID mismatch, sync impossible.",
       "Идентификаторы баз данных не совпадают, синхронизация невозможна."},
      {4, "Invalid password", "Неверный пароль"},
      {0, "Unknown error: 0", "Unknown error: 0"},
      {2, "Unknown error: 2", "Unknown error: 2"},
      {6, "Unknown error: 6", "Unknown error: 6"},
      {-7, "Unknown error: -7", "Unknown error: -7"},
      {-2147483647 - 1, "Unknown error: -2147483648", "Unknown error: -2147483648"},
  };
  for (const Case& c : cases) {
    // Has to be set again on every pass, since the previous one ended with the table in Russian.
    SetStringTableLanguages({QStringLiteral("en")});
    EXPECT_EQ(SharedUtils::decodeDBError(c.code), QString::fromUtf8(c.english)) << c.code;
    SetStringTableLanguages({QStringLiteral("ru")});
    EXPECT_EQ(SharedUtils::decodeDBError(c.code), QString::fromUtf8(c.russian)) << c.code;
  }
}

TEST_F(SharedUtilsTest, EveryUndoName) {
  struct Case {
    int code;
    const char* english;
    const char* russian;
  };
  // Codes 1 to 5 have a word in both languages. Outside that range the result is an empty string,
  // not a message with the number as decodeDBError gives.
  const Case cases[] = {
      {1, "import", "импорт"},   {2, "add", "добавление"},  {3, "edit", "изменение"},
      {4, "delete", "удаление"}, {5, "reconciliation", "сверка"},
      {0, "", ""},               {6, "", ""},              {-1, "", ""},
  };
  for (const Case& c : cases) {
    SetStringTableLanguages({QStringLiteral("en")});
    EXPECT_EQ(SharedUtils::decodeUndoStatus(c.code), QString::fromUtf8(c.english)) << c.code;
    SetStringTableLanguages({QStringLiteral("ru")});
    EXPECT_EQ(SharedUtils::decodeUndoStatus(c.code), QString::fromUtf8(c.russian)) << c.code;
  }
}

}  // namespace
