#include "clock.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "clock_fixture.h"

namespace {

std::tm Fields(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(MakeTime, CalendarFieldsAsUtc) {
  struct Case {
    std::tm fields;
    int64_t seconds;
  } cases[] = {
      {Fields(1970, 0, 1), 0},
      {Fields(1970, 0, 1, 1, 2, 3), 3723},
      {Fields(1969, 11, 31), -86400},
      {Fields(2021, 3, 31), 1619827200},  // 31 April is 1 May
      {Fields(2021, 4, 1), 1619827200},
      {Fields(2020, 12, 1), 1609459200},  // month 12 is January of the next year
      {Fields(2021, -1, 1), 1606780800},  // month -1 is December of the year before
      {Fields(2000, 1, 29), 951782400},   // 2000 is a Gregorian leap year
      {Fields(1900, 2, 1), -2203891200},  // 1900 is not
      {Fields(2100, 2, 1), 4107542400},   // nor is 2100
      {Fields(2021, 2, 0), 1614470400},   // day 0 is the last day of the month before
  };
  for (const auto& c : cases) EXPECT_EQ(quenz::MakeTime(c.fields), c.seconds) << c.fields.tm_year << "/" << c.fields.tm_mon;
}

TEST(ClockSeam, FixesWallAndProcessorClock) {
  quenz::clock::SetForTesting(1234567890, 42);
  EXPECT_EQ(quenz::clock::WallSeconds(), 1234567890);
  EXPECT_EQ(quenz::clock::ProcessorTicks(), 42);
  quenz::clock::SetForTesting(std::nullopt);
  EXPECT_GT(quenz::clock::WallSeconds(), 1700000000);
}

class LocalTimeCacheTest : public quenz::testing::FixedClockTest {};

// Inside a scope the local time is remembered per wall second only: every second still gets its own
// answer, the same as without the scope, and a zone set after the scope ended is seen.
TEST_F(LocalTimeCacheTest, AnswersAsWithoutItAndForgetsWhenTheScopeEnds) {
  using namespace quenz::clock;
  Zone("Europe/Moscow");  // UTC+3, no daylight saving
  const int64_t seconds[] = {1700000000, 1700000000, 1700000001, 1699999999, 1700086400};
  std::vector<int64_t> plain;
  for (int64_t s : seconds) {
    SetForTesting(s);
    plain.push_back(LocalSecondsAsUtc());
  }
  EXPECT_EQ(plain[0], 1700000000 + 3 * 3600);
  {
    const LocalTimeCache outer;
    const LocalTimeCache inner;
    for (size_t i = 0; i < std::size(seconds); ++i) {
      SetForTesting(seconds[i]);
      EXPECT_EQ(LocalSecondsAsUtc(), plain[i]) << seconds[i];
    }
  }
  Zone("UTC");
  SetForTesting(seconds[4]);
  EXPECT_EQ(LocalSecondsAsUtc(), seconds[4]) << "a zone set after the scope ended";
  {
    const LocalTimeCache again;
    EXPECT_EQ(LocalSecondsAsUtc(), seconds[4]) << "a new scope starts empty";
  }
}

}  // namespace
