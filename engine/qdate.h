#pragma once
// Calendar dates as day counts and times of day as milliseconds. The calendar parts of a date are worked
// out arithmetically, so they are exact for every 32-bit count, need no C library state and are safe to
// call from the work queue and the main thread at once.
#include <compare>
#include <cstdint>

namespace quenz {

// Divisible by 4, with no century rule. Only for the last day of a month (DaysInMonth); counts made from
// calendar fields follow the Gregorian rule of MakeTime. The two agree from 1901 to 2099.
constexpr bool IsLeapYear(int year) { return year % 4 == 0; }

// Last day of each 0-based month, row chosen by IsLeapYear.
inline constexpr uint32_t DaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// A calendar day: days since 1970-01-01 (negative before it). The count carries no time zone; its parts
// always read back as a UTC calendar date.
struct QDate {
  int32_t Val = 0;

  constexpr QDate() = default;
  // Full year (2021), 0-based month, day from 1. Months and days out of range roll over into the
  // neighbouring months and years; a result beyond the 32-bit range is held at its end.
  QDate(int year, int month, int day);
  static constexpr QDate FromVal(int32_t val) {
    QDate d;
    d.Val = val;
    return d;
  }

  // Today's local calendar date, from the engine's clock.
  static QDate Today();

  uint16_t Year() const;  // the year's low 16 bits, as stored records hold it
  int Month() const;      // 0 January .. 11 December
  int Day() const;        // 1 .. 31
  int DayOfWeek() const;  // 0 Monday .. 6 Sunday
  int WeekOfYear() const; // 0 .. 53; weeks start on Monday, week 0 holds 1 January

  // Day number counted from 1899-12-30.
  double ToDouble() const { return static_cast<double>(Val) + 25569.0; }
  // The whole part of a day number (toward zero). Returns the date itself / its new count.
  QDate& FromDouble(double v);
  static int32_t FromDouble(QDate& date, double v);

  friend constexpr bool operator==(QDate, QDate) = default;
  friend constexpr auto operator<=>(QDate, QDate) = default;

  // Day steps stop at the ends of the range rather than wrapping round to the other end.
  friend QDate operator+(QDate d, int64_t days);
  friend QDate operator-(QDate d, int64_t days) { return d + (-days); }
  QDate& operator+=(int64_t days) { return *this = *this + days; }
  QDate& operator-=(int64_t days) { return *this = *this - days; }
  friend constexpr int64_t operator-(QDate a, QDate b) {
    return static_cast<int64_t>(a.Val) - static_cast<int64_t>(b.Val);
  }
};

// A time of day: milliseconds since midnight, 0 .. 86,399,999.
struct QTime {
  uint32_t Val = 0;

  constexpr QTime() = default;
  constexpr explicit QTime(uint32_t ms) : Val(ms) {}

  // The local time of day from the engine's clock, in whole seconds.
  static QTime Now();
  // The time as a fraction of a day.
  static double ToDouble(QTime t) { return static_cast<double>(t.Val) / 86400000.0; }
  // The time-of-day part of a day number, to the nearest millisecond.
  static QTime FromDouble(double v);

  friend constexpr bool operator==(QTime, QTime) = default;
  friend constexpr auto operator<=>(QTime, QTime) = default;
};

namespace detail {

// The proleptic Gregorian calendar date of a day count (the same that gmtime gives for count * 86400).
struct CivilDate {
  int Year;       // full year, astronomical numbering (year 0 exists)
  int Month;      // 0 .. 11
  int Day;        // 1 .. 31
  int DayOfYear;  // 0 .. 365
};
CivilDate CivilFromDays(int32_t days);

}  // namespace detail
}  // namespace quenz
