/*
 * Checks how a date interval keeps its ends in order, steps to the interval before or after it,
 * and takes on the present day, week, month, quarter or year. Next and Previous change the
 * interval in place, so the stepping tests use a fresh copy for each direction. The preset tests
 * read the day from a clock that At sets, so At has to come before the call. Both ends belong to
 * the interval: a single day has equal ends.
 */
#include "time_interval.h"

#include <gtest/gtest.h>

#include "clock_fixture.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "clock.h"

namespace {

using quenz::QDate;
using quenz::TimeInterval;

// Calendar month from 1, to keep the tables readable.
QDate D(int year, int month, int day) { return QDate(year, month - 1, day); }

std::string Text(const TimeInterval& p) {
  auto one = [](QDate d) {
    return std::to_string(d.Year()) + "-" + std::to_string(d.Month() + 1) + "-" + std::to_string(d.Day());
  };
  return one(p.BeginDate) + ".." + one(p.EndDate);
}

TEST(TimeInterval, KeepsItsEndsInOrder) {
  EXPECT_EQ(TimeInterval(D(2021, 5, 10), D(2021, 5, 3)), TimeInterval(D(2021, 5, 3), D(2021, 5, 10)));
  const TimeInterval p(D(2021, 5, 3), D(2021, 5, 10));
  EXPECT_EQ(p.BeginDate, D(2021, 5, 3));
  EXPECT_EQ(p.EndDate, D(2021, 5, 10));
  const TimeInterval one(D(2021, 5, 3), D(2021, 5, 3));
  EXPECT_EQ(one.BeginDate, one.EndDate);
}

TEST(TimeInterval, StepsForwardsAndBackwards) {
  // The step depends on the shape. A run of whole months moves by that number of months, so
  // February to July 2021 steps on to August to January. A run such as 20 January to 19 March
  // keeps its day of the month and moves by two months. Starting on the 29th or later, 29 January
  // to 28 February counts as 31 days and steps to 1 to 31 March.
  struct Case {
    TimeInterval period, next, previous;
  } cases[] = {
      // a month, a quarter, a year
      {{D(2021, 3, 1), D(2021, 3, 31)}, {D(2021, 4, 1), D(2021, 4, 30)}, {D(2021, 2, 1), D(2021, 2, 28)}},
      {{D(2021, 10, 1), D(2021, 12, 31)}, {D(2022, 1, 1), D(2022, 3, 31)}, {D(2021, 7, 1), D(2021, 9, 30)}},
      {{D(2020, 1, 1), D(2020, 12, 31)}, {D(2021, 1, 1), D(2021, 12, 31)}, {D(2019, 1, 1), D(2019, 12, 31)}},
      {{D(2024, 2, 1), D(2024, 2, 29)}, {D(2024, 3, 1), D(2024, 3, 31)}, {D(2024, 1, 1), D(2024, 1, 31)}},
      // other runs of whole months
      {{D(2021, 2, 1), D(2021, 7, 31)}, {D(2021, 8, 1), D(2022, 1, 31)}, {D(2020, 8, 1), D(2021, 1, 31)}},
      {{D(2020, 11, 1), D(2021, 2, 28)}, {D(2021, 3, 1), D(2021, 6, 30)}, {D(2020, 7, 1), D(2020, 10, 31)}},
      // from a day of one month to the day before it in a later month
      {{D(2021, 1, 15), D(2021, 2, 14)}, {D(2021, 2, 15), D(2021, 3, 14)}, {D(2020, 12, 15), D(2021, 1, 14)}},
      {{D(2021, 2, 2), D(2021, 3, 1)}, {D(2021, 3, 2), D(2021, 4, 1)}, {D(2021, 1, 2), D(2021, 2, 1)}},
      {{D(2021, 2, 28), D(2021, 3, 27)}, {D(2021, 3, 28), D(2021, 4, 27)}, {D(2021, 1, 28), D(2021, 2, 27)}},
      {{D(2021, 1, 20), D(2021, 3, 19)}, {D(2021, 3, 20), D(2021, 5, 19)}, {D(2020, 11, 20), D(2021, 1, 19)}},
      {{D(2024, 2, 10), D(2024, 3, 9)}, {D(2024, 3, 10), D(2024, 4, 9)}, {D(2024, 1, 10), D(2024, 2, 9)}},
      {{D(2021, 12, 5), D(2022, 12, 4)}, {D(2022, 12, 5), D(2023, 12, 4)}, {D(2020, 12, 5), D(2021, 12, 4)}},
      // by length alone: from the 29th on, single days, weeks
      {{D(2021, 1, 29), D(2021, 2, 28)}, {D(2021, 3, 1), D(2021, 3, 31)}, {D(2020, 12, 29), D(2021, 1, 28)}},
      {{D(2021, 12, 31), D(2021, 12, 31)}, {D(2022, 1, 1), D(2022, 1, 1)}, {D(2021, 12, 30), D(2021, 12, 30)}},
      {{D(2021, 12, 27), D(2022, 1, 2)}, {D(2022, 1, 3), D(2022, 1, 9)}, {D(2021, 12, 20), D(2021, 12, 26)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.period));
    TimeInterval p = c.period;
    p.Next();
    EXPECT_EQ(p, c.next) << Text(p);
    p = c.period;
    p.Previous();
    EXPECT_EQ(p, c.previous) << Text(p);
  }
}

TEST(TimeInterval, StepOrdersSwappedEndsFirst) {
  // Setting the fields directly goes past the constructor that sorts the ends, so Next has to sort
  // them itself before it steps.
  TimeInterval p;
  p.BeginDate = D(2021, 3, 31);
  p.EndDate = D(2021, 3, 1);
  p.Next();
  EXPECT_EQ(p, TimeInterval(D(2021, 4, 1), D(2021, 4, 30)));
}

TEST(TimeInterval, StepsAtTheEndsOfTheRangeStayOrdered) {
  const QDate top = QDate::FromVal(INT32_MAX), bottom = QDate::FromVal(INT32_MIN);
  // Three of these touch an end of the 32-bit day range, where a step would run past it; the one
  // from bottom to top is itself longer than an int32_t can count. The order of the ends is what
  // is asked for here, not their dates.
  for (TimeInterval p : {TimeInterval(top - 3, top), TimeInterval(bottom, bottom + 3), TimeInterval(bottom, top),
                         TimeInterval(QDate(0, 0, 1), QDate(0, 0, 31))}) {
    TimeInterval n = p, q = p;
    n.Next();
    q.Previous();
    EXPECT_LE(n.BeginDate, n.EndDate);
    EXPECT_LE(q.BeginDate, q.EndDate);
  }
  // The last whole month before the end of the range: stepping back is exact, stepping on stops at the end.
  const quenz::detail::CivilDate last = quenz::detail::CivilFromDays(INT32_MAX);
  // last.Month goes into QDate as it is, so it counts from 0. The range stops within this month,
  // so Next from the month before yields a stretch that ends at top rather than at the month's
  // end.
  const QDate lastFirst(last.Year, last.Month, 1);
  const QDate end = lastFirst - 1;
  const TimeInterval month(QDate(last.Year, last.Month - 1, 1), end);
  TimeInterval n = month, q = month;
  n.Next();
  EXPECT_EQ(n, TimeInterval(lastFirst, top));
  q.Previous();
  EXPECT_EQ(q, TimeInterval(QDate(last.Year, last.Month - 2, 1), QDate(last.Year, last.Month - 1, 1) - 1));
}

using Presets = quenz::testing::FixedClockTest;

TEST_F(Presets, TodayWeekMonthQuarterYear) {
  At(D(2021, 8, 15));  // a Sunday
  TimeInterval p;
  p.SetToday();
  EXPECT_EQ(p, TimeInterval(D(2021, 8, 15), D(2021, 8, 15)));
  // Day 0 is Monday and 6 is Sunday. As 15 August 2021 is a Sunday, it opens the week for 6 and
  // closes it for 0; for 2 the week began on Wednesday the 11th.
  struct Week {
    int firstDay;
    TimeInterval expected;
  } weeks[] = {
      {6, {D(2021, 8, 15), D(2021, 8, 21)}},
      {0, {D(2021, 8, 9), D(2021, 8, 15)}},
      {2, {D(2021, 8, 11), D(2021, 8, 17)}},
      {9, {D(2021, 8, 9), D(2021, 8, 15)}},   // out of range counts as Monday
      {-1, {D(2021, 8, 9), D(2021, 8, 15)}},
  };
  for (const auto& w : weeks) {
    p.SetThisWeek(w.firstDay);
    EXPECT_EQ(p, w.expected) << w.firstDay << " " << Text(p);
  }
  p.SetThisMonth();
  EXPECT_EQ(p, TimeInterval(D(2021, 8, 1), D(2021, 8, 31)));
  p.SetThisQuarter();
  EXPECT_EQ(p, TimeInterval(D(2021, 7, 1), D(2021, 9, 30)));
  p.SetThisYear();
  EXPECT_EQ(p, TimeInterval(D(2021, 1, 1), D(2021, 12, 31)));

  // Takes in a leap day, the last day of a year and a date before 1970, whose day number is
  // negative.
  struct Month {
    QDate today;
    TimeInterval month, quarter;
  } months[] = {
      {D(2021, 2, 10), {D(2021, 2, 1), D(2021, 2, 28)}, {D(2021, 1, 1), D(2021, 3, 31)}},
      {D(2024, 2, 29), {D(2024, 2, 1), D(2024, 2, 29)}, {D(2024, 1, 1), D(2024, 3, 31)}},
      {D(2021, 12, 31), {D(2021, 12, 1), D(2021, 12, 31)}, {D(2021, 10, 1), D(2021, 12, 31)}},
      {D(1969, 4, 30), {D(1969, 4, 1), D(1969, 4, 30)}, {D(1969, 4, 1), D(1969, 6, 30)}},
  };
  for (const auto& m : months) {
    At(m.today);
    p.SetThisMonth();
    EXPECT_EQ(p, m.month) << Text(p);
    p.SetThisQuarter();
    EXPECT_EQ(p, m.quarter) << Text(p);
  }
}

}  // namespace
