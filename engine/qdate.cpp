#include "qdate.h"

#include <climits>
#include <cmath>
#include <ctime>

#include "clock.h"

namespace quenz {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = 86400000;
// Day number of 1970-01-01 counted from 1899-12-30.
constexpr int64_t kDayNumberOfEpoch = 25569;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

int32_t ClampToCount(int64_t days) {
  if (days < INT32_MIN) return INT32_MIN;
  if (days > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(days);
}

bool IsGregorianLeap(int64_t year) { return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0); }

// Weekday of a day count, Monday 0 (1970-01-01 was a Thursday).
int MondayBasedWeekday(int64_t days) { return static_cast<int>(FloorMod(days + 3, 7)); }

}  // namespace

namespace detail {

// Counting from 1 March keeps the leap day at the end of the year, so each 400-year era has one shape.
CivilDate CivilFromDays(int32_t days) {
  const int64_t z = static_cast<int64_t>(days) + 719468;  // days since 0000-03-01
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                    // 0 .. 146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 .. 399
  const int64_t doyFromMarch = doe - (365 * yoe + yoe / 4 - yoe / 100);     // 0 .. 365
  const int64_t mp = (5 * doyFromMarch + 2) / 153;                          // 0 = March .. 11 = February
  CivilDate c{};
  c.Day = static_cast<int>(doyFromMarch - (153 * mp + 2) / 5 + 1);
  c.Month = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);
  const int64_t year = yoe + era * 400 + (mp >= 10 ? 1 : 0);
  c.Year = static_cast<int>(year);
  c.DayOfYear = static_cast<int>(mp >= 10 ? doyFromMarch - 306 : doyFromMarch + 59 + (IsGregorianLeap(year) ? 1 : 0));
  return c;
}

}  // namespace detail

QDate::QDate(int year, int month, int day) {
  std::tm fields{};
  // Years this far out lie beyond the 32-bit day range anyway; stopping short keeps tm_year in range.
  fields.tm_year = year < INT_MIN + 1900 ? INT_MIN : year - 1900;
  fields.tm_mon = month;
  fields.tm_mday = day;
  Val = ClampToCount(MakeTime(fields) / kSecondsPerDay);
}

QDate QDate::Today() { return FromVal(ClampToCount(FloorDiv(clock::LocalSecondsAsUtc(), kSecondsPerDay))); }

uint16_t QDate::Year() const { return static_cast<uint16_t>(detail::CivilFromDays(Val).Year); }

int QDate::Month() const { return detail::CivilFromDays(Val).Month; }

int QDate::Day() const { return detail::CivilFromDays(Val).Day; }

int QDate::DayOfWeek() const { return MondayBasedWeekday(Val); }

int QDate::WeekOfYear() const {
  const int dayOfYear = detail::CivilFromDays(Val).DayOfYear;
  // 1 January of the earliest counts lies before the 32-bit range, hence the wide arithmetic.
  const int64_t firstOfYear = static_cast<int64_t>(Val) - dayOfYear;
  return (MondayBasedWeekday(firstOfYear) + dayOfYear) / 7;
}

QDate& QDate::FromDouble(double v) {
  // Day numbers outside the range of counts (and NaN, taken as day number 0) must not reach an
  // undefined conversion; they are held at the nearest end of the range.
  const double whole = std::isnan(v) ? 0.0 : std::trunc(v);
  const double days = whole - static_cast<double>(kDayNumberOfEpoch);
  if (days <= static_cast<double>(INT32_MIN))
    Val = INT32_MIN;
  else if (days >= static_cast<double>(INT32_MAX))
    Val = INT32_MAX;
  else
    Val = static_cast<int32_t>(days);
  return *this;
}

int32_t QDate::FromDouble(QDate& date, double v) { return date.FromDouble(v).Val; }

QDate operator+(QDate d, int64_t days) {
  // Both operands fit in 33 bits, so the wide sum cannot overflow.
  const int64_t clampedDays = days < -(int64_t{1} << 33) ? -(int64_t{1} << 33)
                              : days > (int64_t{1} << 33) ? (int64_t{1} << 33)
                                                          : days;
  return QDate::FromVal(ClampToCount(static_cast<int64_t>(d.Val) + clampedDays));
}

QTime QTime::Now() {
  return QTime(static_cast<uint32_t>(FloorMod(clock::LocalSecondsAsUtc(), kSecondsPerDay) * 1000));
}

QTime QTime::FromDouble(double v) {
  if (!std::isfinite(v)) return QTime();
  // Before 1899-12-30 the date is the day number truncated toward zero, and the fraction counts the time
  // forwards from that day's midnight (as in the OLE date convention this day number comes from), so the
  // magnitude of the fraction is the time of day.
  const double fraction = std::fabs(v - std::trunc(v));
  const double ms = std::trunc(fraction * static_cast<double>(kMsPerDay) + 0.5);
  // A fraction a hair below a whole day rounds up to midnight of the next day, which this day lacks.
  if (ms >= static_cast<double>(kMsPerDay)) return QTime(static_cast<uint32_t>(kMsPerDay - 1));
  return QTime(static_cast<uint32_t>(ms));
}

}  // namespace quenz
