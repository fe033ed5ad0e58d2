#include "qdate.h"

#include <gtest/gtest.h>

#include "clock_fixture.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "clock.h"

namespace {

using quenz::QDate;
using quenz::QTime;

TEST(QDate, CalendarParts) {
  struct Case {
    int year, month, day;
    int32_t val;
    int dayOfWeek, week;
  } cases[] = {
      {1970, 0, 1, 0, 3, 0},          // a Thursday
      {1969, 11, 31, -1, 2, 52},
      {2021, 0, 1, 18628, 4, 0},
      {2021, 0, 3, 18630, 6, 0},      // Sunday, still in the week of 1 January
      {2021, 0, 4, 18631, 0, 1},      // Monday opens week 1
      {2024, 11, 31, 20088, 1, 52},
      {2012, 0, 1, 15340, 6, 0},
      {2012, 11, 31, 15705, 0, 53},   // leap year that starts on a Sunday
      {2000, 1, 29, 11016, 1, 9},
      {1900, 2, 1, -25508, 3, 8},
      {1899, 11, 30, -25569, 5, 52},
      {1904, 11, 31, -23742, 5, 52},
      {1, 0, 1, -719162, 0, 0},
      {2100, 2, 1, 47541, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    const QDate d(c.year, c.month, c.day);
    EXPECT_EQ(d.Val, c.val);
    EXPECT_EQ(d.Year(), c.year);
    EXPECT_EQ(d.Month(), c.month);
    EXPECT_EQ(d.Day(), c.day);
    EXPECT_EQ(d.DayOfWeek(), c.dayOfWeek);
    EXPECT_EQ(d.WeekOfYear(), c.week);
    EXPECT_EQ(d.ToDouble(), c.val + 25569.0);
  }
}

TEST(QDate, FieldsRollOverAndLeapRules) {
  EXPECT_EQ(QDate(2021, 3, 31), QDate(2021, 4, 1));   // 31 April
  EXPECT_EQ(QDate(2021, 12, 1), QDate(2022, 0, 1));
  EXPECT_EQ(QDate(2021, -1, 1), QDate(2020, 11, 1));
  EXPECT_EQ(QDate(2021, 2, 0), QDate(2021, 1, 28));
  // Counts follow the Gregorian rule; the month table follows divisibility by 4.
  EXPECT_EQ(QDate(1900, 1, 29), QDate(1900, 2, 1));
  EXPECT_EQ(QDate(2100, 1, 29), QDate(2100, 2, 1));
  EXPECT_EQ(QDate(2000, 1, 29).Day(), 29);
  for (int y : {1900, 2000, 2024, 2100}) EXPECT_TRUE(quenz::IsLeapYear(y)) << y;
  EXPECT_FALSE(quenz::IsLeapYear(2021));
  EXPECT_EQ(quenz::DaysInMonth[0][1], 28u);
  EXPECT_EQ(quenz::DaysInMonth[1][1], 29u);
  EXPECT_EQ(quenz::DaysInMonth[1][11], 31u);
}

TEST(QDate, ArithmeticAndOrder) {
  const QDate a(2021, 0, 31);
  EXPECT_EQ(a + 1, QDate(2021, 1, 1));
  EXPECT_EQ(a - 31, QDate(2020, 11, 31));
  EXPECT_EQ(QDate(2021, 2, 1) - a, 29);
  EXPECT_LT(a, a + 1);
  EXPECT_EQ(QDate().Val, 0);
  EXPECT_EQ(QDate::FromVal(INT32_MAX) - QDate::FromVal(INT32_MIN), int64_t{UINT32_MAX});
  // Steps stop at the ends of the range instead of wrapping to the other end.
  EXPECT_EQ((QDate::FromVal(INT32_MAX) + 5).Val, INT32_MAX);
  EXPECT_EQ((QDate::FromVal(INT32_MIN) - 5).Val, INT32_MIN);
}

// The parts of every count must be those gmtime gives for count * 86400, out to both ends of the range,
// and building a date from those parts must give the count back.
TEST(QDate, PartsMatchGmtimeAcrossTheWholeRange) {
  auto check = [](int64_t v) {
    const QDate d = QDate::FromVal(static_cast<int32_t>(v));
    const std::time_t secs = static_cast<std::time_t>(v * 86400);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&secs, &tm), nullptr) << v;
    const int fullYear = tm.tm_year + 1900;
    ASSERT_EQ(d.Year(), static_cast<uint16_t>(fullYear)) << v;
    ASSERT_EQ(d.Month(), tm.tm_mon) << v;
    ASSERT_EQ(d.Day(), tm.tm_mday) << v;
    ASSERT_EQ(d.DayOfWeek(), (tm.tm_wday + 6) % 7) << v;
    ASSERT_EQ(quenz::detail::CivilFromDays(d.Val).DayOfYear, tm.tm_yday) << v;
    ASSERT_EQ(QDate(fullYear, tm.tm_mon, tm.tm_mday).Val, v) << v;

    const std::time_t jan1 = static_cast<std::time_t>((v - tm.tm_yday) * 86400);
    std::tm first{};
    ASSERT_NE(gmtime_r(&jan1, &first), nullptr) << v;
    ASSERT_EQ(d.WeekOfYear(), ((first.tm_wday + 6) % 7 + tm.tm_yday) / 7) << v;
  };
  for (int64_t v = INT32_MIN; v < int64_t{INT32_MIN} + 800; ++v) check(v);
  for (int64_t v = int64_t{INT32_MAX} - 800; v <= INT32_MAX; ++v) check(v);
  for (int64_t v = -100000; v <= 100000; ++v) check(v);
  for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 99991) check(v);
}

TEST(QDate, DayNumbers) {
  QDate d(2000, 0, 1);
  EXPECT_EQ(d.FromDouble(25569.75).Val, 0);
  EXPECT_EQ(QDate::FromDouble(d, 25570.2), 1);
  EXPECT_EQ(d.Val, 1);
  EXPECT_EQ(d.FromDouble(-0.5).Val, -25569);  // truncated toward zero
  EXPECT_EQ(d.FromDouble(-1.5).Val, -25570);
  for (int32_t v : {INT32_MIN, -1, 0, INT32_MAX}) {
    const QDate x = QDate::FromVal(v);
    EXPECT_EQ(QDate().FromDouble(x.ToDouble()), x) << v;
  }
  // Day numbers beyond the range of counts are held at its ends.
  EXPECT_EQ(d.FromDouble(1e300).Val, INT32_MAX);
  EXPECT_EQ(d.FromDouble(-1e300).Val, INT32_MIN);
  EXPECT_EQ(d.FromDouble(std::nan("")).Val, -25569);
}

TEST(QTime, DayFractions) {
  EXPECT_EQ(QTime::ToDouble(QTime(43200000)), 0.5);
  struct Case {
    double v;
    uint32_t ms;
  } cases[] = {
      {0.5, 43200000},
      {44197.25, 21600000},
      {0.0, 0},
      {1.0 / 86400000.0, 1},
      {0.99999999999, 86399999},  // rounds to the next midnight, held at the day's last millisecond
      {-0.25, 21600000},          // before 1899-12-30 the fraction's magnitude is the time of day
      {-1.75, 64800000},
      {std::nan(""), 0},
      {INFINITY, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QTime::FromDouble(c.v).Val, c.ms) << c.v;
}

using LocalClock = quenz::testing::FixedClockTest;

TEST_F(LocalClock, TodayAndNowFollowTheLocalDay) {
  struct Case {
    const char* tz;
    int64_t utcSeconds;
    QDate today;
    uint32_t nowMs;
  } cases[] = {
      {"UTC", 1615815930, QDate(2021, 2, 15), 49530000},   // 2021-03-15 13:45:30
      {"QZT-03", 1615847400, QDate(2021, 2, 16), 5400000},  // 22:30 UTC is 01:30 of the next local day
      {"QZT+05", 1615860000, QDate(2021, 2, 15), 75600000}, // 02:00 UTC is 21:00 of the local day before
      {"UTC", -1, QDate(1969, 11, 31), 86399000},
  };
  for (const auto& c : cases) {
    Zone(c.tz);
    quenz::clock::SetForTesting(c.utcSeconds);
    EXPECT_EQ(QDate::Today(), c.today) << c.tz << " " << c.utcSeconds;
    EXPECT_EQ(QTime::Now().Val, c.nowMs) << c.tz << " " << c.utcSeconds;
  }
}

TEST_F(LocalClock, SystemClockGivesWholeSecondsWithinADay) {
  const QTime now = QTime::Now();
  EXPECT_EQ(now.Val % 1000, 0u);
  EXPECT_LT(now.Val, 86400000u);
}

}  // namespace
