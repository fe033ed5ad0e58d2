/*
 * Checks the conversions between the engine's values and their Qt counterparts: text, filtered
 * numeric input, days and times of day. Most tests walk a table of cases, converting one way,
 * comparing with a hand-written expectation and often converting back. Text is compared unit by
 * unit, so that lone surrogates count as data. The date tests run once per time zone and expect
 * the same results in each, because days and times are counted in UTC.
 */
#include "conversions.h"

#include <QTimeZone>
#include <string>

#include <gtest/gtest.h>

#include "time_zone_scope.h"

namespace {

using quenz_test::TimeZoneScope;

// Takes raw UTF-16 units with an explicit length, so an expectation can hold a lone surrogate that
// no decoder has replaced. QString copies the units, so the list may end with the call.
QString Units(std::initializer_list<char16_t> units) {
  return QString(reinterpret_cast<const QChar*>(units.begin()), static_cast<qsizetype>(units.size()));
}

// A code point above U+FFFF becomes two units: U+1F600 less 0x10000 is 0xF600, whose upper ten
// bits give 0xD83D and lower ten 0xDE00. The low-before-high case uses that order because the
// reverse would be a valid pair.
TEST(TextConversions, EngineTextsCrossUnitForUnitAndBack) {
  struct Case {
    const char* name;
    std::u32string engine;
    QString qt;
  };
  const Case cases[] = {
      {"empty", U"", QString()},
      {"ascii", U"Food", Units({u'F', u'o', u'o', u'd'})},
      {"latin and cyrillic", U"\u00e9\u0416", Units({0x00e9, 0x0416})},
      {"above U+FFFF as a pair", U"a\U0001F600z", Units({u'a', 0xD83D, 0xDE00, u'z'})},
      {"last code point", U"\U0010FFFF", Units({0xDBFF, 0xDFFF})},
      {"lone high surrogate", std::u32string{U'x', 0xD800, U'y'}, Units({u'x', 0xD800, u'y'})},
      {"lone low surrogate at the end", std::u32string{U'x', 0xDC00}, Units({u'x', 0xDC00})},
      {"low before high", std::u32string{0xDC00, 0xD800}, Units({0xDC00, 0xD800})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString qt = stringWithwstring(c.engine);
    EXPECT_EQ(qt, c.qt);
    EXPECT_EQ(getwstring(qt), c.engine);
    // Starts from the hand-built string, so the way back is checked independently of the forward
    // result.
    EXPECT_EQ(getwstring(c.qt), c.engine);
  }
}

TEST(TextConversions, LoneSurrogatesAreReplacedOnlyForDisplay) {
  const std::u32string stored{U'A', 0xD800, U'B', 0x1F600};
  const QString shown = displayString(stored);
  EXPECT_EQ(shown, Units({u'A', 0xFFFD, u'B', 0xD83D, 0xDE00}));
  EXPECT_EQ(displayString(stringWithwstring(stored)), shown);

  // Left as shown: the stored text comes back unchanged, not with the replacement character.
  EXPECT_EQ(getwstring(shown, stored), stored);
  // Edited: what the user typed is taken.
  EXPECT_EQ(getwstring(shown + u'!', stored), (std::u32string{U'A', 0xFFFD, U'B', 0x1F600, U'!'}));
  // A text without lone surrogates is shown as it is.
  EXPECT_EQ(displayString(std::u32string(U"Caf\u00e9 \U0001F600")), QStringLiteral(u"Caf\u00e9 \U0001F600"));
}

TEST(TextConversions, NarrowStringsAreUtf8) {
  EXPECT_EQ(stringWithstring(std::string("\xd0\x9f\xd1\x80\xd0\xb8")), QStringLiteral(u"\u041f\u0440\u0438"));
  EXPECT_EQ(stringWithstring(std::string("\xf0\x9f\x98\x80")), QStringLiteral(u"\U0001F600"));
  // One bad byte discards the whole text, the valid "ok" included. QString() compares equal to any
  // empty string, so a null result is not told apart from an empty one.
  EXPECT_EQ(stringWithstring(std::string("ok\xff")), QString()) << "invalid UTF-8 gives the empty string";
  EXPECT_EQ(stringWithstring(std::string("\xc3")), QString()) << "a cut sequence is invalid too";
  EXPECT_EQ(stringWithstring(std::string()), QString());

  EXPECT_EQ(getstring(QStringLiteral(u"\u041f\U0001F600")), std::string("\xd0\x9f\xf0\x9f\x98\x80"));
  QString withNul = QStringLiteral("ab");
  withNul.append(QChar(u'\0')).append(QStringLiteral("cd"));
  EXPECT_EQ(getstring(withNul), std::string("ab")) << "stops at the NUL";
}

// Extra characters survive between digits but are dropped at either end: ",5" gives "5" and "12,"
// gives "12". A minus is kept wherever it stands, even last, as in "12 -". A comma not listed as
// extra goes, so "1,234.50" with "." gives "1234.50".
TEST(DigitFilter, KeepsDigitsMinusAndTheExtraCharacters) {
  struct Case {
    QString text;
    QString extra;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral(" 1 234,5 "), QStringLiteral(","), QStringLiteral("1234,5")},
      {QStringLiteral(",5"), QStringLiteral(","), QStringLiteral("5")},
      {QStringLiteral("12,"), QStringLiteral(","), QStringLiteral("12")},
      {QStringLiteral("-12"), QStringLiteral(","), QStringLiteral("-12")},
      {QStringLiteral("1-2"), QString(), QStringLiteral("1-2")},
      {QStringLiteral("12 -"), QString(), QStringLiteral("12-")},
      {QStringLiteral("abc12d3"), QString(), QStringLiteral("123")},
      {QStringLiteral("$ 1,234.50 "), QStringLiteral("."), QStringLiteral("1234.50")},
      {QStringLiteral("1\u00a0234,56\u00a0\u20bd"), QStringLiteral(","), QStringLiteral("1234,56")},
      {QStringLiteral("\u0661\u0662"), QString(), QString()},  // only the ASCII digits count
      {QStringLiteral(",,,"), QStringLiteral(","), QString()},
      {QString(), QStringLiteral(","), QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stringByClearingNonDigitalCharacters(c.text, c.extra), c.expected)
        << c.text.toStdString() << " with " << c.extra.toStdString();
  }
}

QDateTime Utc(const char* iso) {
  QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
  // Changes the zone without converting the clock fields, so the instant stays right only because
  // the strings passed in end in Z.
  t.setTimeZone(QTimeZone::utc());
  return t;
}

// The parameter is a zone name, which each test hands to TimeZoneScope before it converts
// anything.
class DateConversions : public ::testing::TestWithParam<const char*> {};

TEST_P(DateConversions, DaysAreUtcDaysOfTheCount) {
  TimeZoneScope zone(GetParam());
  struct Case {
    int32_t val;
    const char* day;
  };
  // The pairs for 1900 and 2100 lie 59 days apart from January 1 to March 1, which is 31 + 28:
  // neither is a leap year.
  const Case cases[] = {
      {0, "1970-01-01"},      {-1, "1969-12-31"},     {-25567, "1900-01-01"}, {-25508, "1900-03-01"},
      {-719162, "0001-01-01"}, {19787, "2024-03-05"}, {47482, "2100-01-01"},  {47541, "2100-03-01"},
      {2932896, "9999-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const quenz::QDate d = quenz::QDate::FromVal(c.val);
    const QDateTime start = dateWithQDate(d);
    EXPECT_EQ(start, Utc((std::string(c.day) + "T00:00:00Z").c_str()));
    // Widened before multiplying, since 2932896 * 86400 is 253402214400 and overflows 32 bits.
    EXPECT_EQ(start.toSecsSinceEpoch(), static_cast<qint64>(c.val) * 86400);
    EXPECT_EQ(getQDate(start), d);
    // The last second must stay in its day. For day -1 that is second -1, which division
    // truncating toward zero would put in day 0.
    EXPECT_EQ(getQDate(Utc((std::string(c.day) + "T23:59:59Z").c_str())), d);
    EXPECT_EQ(getQTime(start), quenz::QTime(0));
    // The unqualified QDate is Qt's calendar date; the engine's type is always written
    // quenz::QDate here.
    EXPECT_EQ(calendarDateWithQDate(d), QDate::fromString(QString::fromLatin1(c.day), Qt::ISODate));
    EXPECT_EQ(getQDate(calendarDateWithQDate(d)), d);
  }
}

TEST_P(DateConversions, TimesOfDayAreWholeSecondsOfTheUtcDay) {
  TimeZoneScope zone(GetParam());
  struct Case {
    int32_t day;
    uint32_t ms;
    const char* instant;
    // Milliseconds expected after the round trip; the fraction of a second is cut, not rounded, so
    // 1999 returns as 1000.
    uint32_t readBack;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z", 0},
      {0, 1999, "1970-01-01T00:00:01Z", 1000},
      {19787, 43200000, "2024-03-05T12:00:00Z", 43200000},
      {19787, 86399999, "2024-03-05T23:59:59Z", 86399000},
      {-1, 43200000, "1969-12-31T12:00:00Z", 43200000},
      {-25567, 3600000, "1900-01-01T01:00:00Z", 3600000},
      {47482, 86399000, "2100-01-01T23:59:59Z", 86399000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    const QDateTime t = dateWithDateTime(quenz::QDate::FromVal(c.day), quenz::QTime(c.ms));
    EXPECT_EQ(t, Utc(c.instant));
    EXPECT_EQ(getQDate(t), quenz::QDate::FromVal(c.day)) << "the day an instant falls in, also before 1970";
    EXPECT_EQ(getQTime(t), quenz::QTime(c.readBack));
  }
  // A time without a day lands on 1970-01-01: 61999 ms is cut to 61 seconds, or 00:01:01.
  EXPECT_EQ(dateWithQTime(quenz::QTime(61999)), Utc("1970-01-01T00:01:01Z"));
}

TEST_P(DateConversions, InstantsGivenInAnotherZoneAreReadInUtc) {
  TimeZoneScope zone(GetParam());
  // 22:30 at five hours west of Greenwich is 03:30 of the next UTC day.
  const QDateTime west(QDate(2024, 3, 5), QTime(22, 30), QTimeZone(-5 * 3600));
  EXPECT_EQ(getQDate(west), quenz::QDate::FromVal(19788));
  EXPECT_EQ(getQTime(west), quenz::QTime(3 * 3600000 + 30 * 60000));
  // The UTC day of this local time depends on the zone, January 1 in Los Angeles but December 31
  // in Tokyo, so the expectation is computed through toUTC() instead of being fixed.
  const QDateTime local(QDate(1969, 12, 31), QTime(23, 0), Qt::LocalTime);
  EXPECT_EQ(getQDate(local), getQDate(local.toUTC()));
}

// Zones on both sides of UTC matter: UTC midnight is still the previous day in Los Angeles and
// Honolulu, but 09:00 of the same day in Tokyo.
INSTANTIATE_TEST_SUITE_P(TimeZones, DateConversions,
                         ::testing::Values("UTC", "America/Los_Angeles", "Pacific/Honolulu", "Asia/Tokyo"));

// Invalid Qt values yield the engine's default-constructed ones, so a caller that must tell a
// missing date from that default has to test validity before converting.
TEST(DateConversions, InvalidPlatformDatesGiveTheEpoch) {
  EXPECT_EQ(getQDate(QDateTime()), quenz::QDate());
  EXPECT_EQ(getQTime(QDateTime()), quenz::QTime());
  EXPECT_EQ(getQDate(QDate()), quenz::QDate());
}

}  // namespace
