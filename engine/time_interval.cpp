#include "time_interval.h"

#include <utility>

namespace quenz {

namespace {

int LastDay(int year, int month) { return static_cast<int>(DaysInMonth[IsLeapYear(year) ? 1 : 0][month]); }

// A 0-based month moved by a number of months, years carried.
struct YearMonth {
  int Year;
  int Month;
};

YearMonth AddMonths(int year, int month, int64_t months) {
  const int64_t total = static_cast<int64_t>(year) * 12 + month + months;
  int64_t y = total / 12;
  int64_t m = total % 12;
  if (m < 0) {
    m += 12;
    y -= 1;
  }
  return {static_cast<int>(y), static_cast<int>(m)};
}

void Step(TimeInterval& period, int direction) {
  if (period.EndDate < period.BeginDate) std::swap(period.BeginDate, period.EndDate);
  const detail::CivilDate b = detail::CivilFromDays(period.BeginDate.Val);
  const detail::CivilDate e = detail::CivilFromDays(period.EndDate.Val);
  const int64_t monthsApart = 12 * (static_cast<int64_t>(e.Year) - b.Year) + (e.Month - b.Month);

  if (b.Day == 1 && e.Day == LastDay(e.Year, e.Month)) {
    const int64_t shift = direction * (monthsApart + 1);
    const YearMonth nb = AddMonths(b.Year, b.Month, shift);
    const YearMonth ne = AddMonths(e.Year, e.Month, shift);
    period.BeginDate = QDate(nb.Year, nb.Month, 1);
    period.EndDate = QDate(ne.Year, ne.Month, LastDay(ne.Year, ne.Month));
    return;
  }

  // From day d of one month to day d-1 of a later month: shifting by the length in days and then putting
  // the days back would land on the wrong months whenever February lies between, so the whole period
  // moves by its number of months instead. Every day up to 28 exists in every month.
  if (b.Day <= 28 && e.Day + 1 == b.Day) {
    const YearMonth nb = AddMonths(b.Year, b.Month, direction * monthsApart);
    const YearMonth ne = AddMonths(e.Year, e.Month, direction * monthsApart);
    period.BeginDate = QDate(nb.Year, nb.Month, b.Day);
    period.EndDate = QDate(ne.Year, ne.Month, e.Day);
    return;
  }

  const int64_t length = (period.EndDate - period.BeginDate) + 1;
  period.BeginDate += direction * length;
  period.EndDate += direction * length;
}

detail::CivilDate TodayParts() { return detail::CivilFromDays(QDate::Today().Val); }

}  // namespace

void TimeInterval::Next() { Step(*this, 1); }

void TimeInterval::Previous() { Step(*this, -1); }

void TimeInterval::SetToday() { BeginDate = EndDate = QDate::Today(); }

void TimeInterval::SetThisWeek(int firstDay) {
  if (firstDay < 0 || firstDay > 6) firstDay = 0;
  const QDate today = QDate::Today();
  BeginDate = today - (today.DayOfWeek() - firstDay + 7) % 7;
  EndDate = BeginDate + 6;
}

void TimeInterval::SetThisMonth() {
  const detail::CivilDate t = TodayParts();
  BeginDate = QDate(t.Year, t.Month, 1);
  EndDate = QDate(t.Year, t.Month, LastDay(t.Year, t.Month));
}

void TimeInterval::SetThisQuarter() {
  const detail::CivilDate t = TodayParts();
  const int first = 3 * (t.Month / 3);
  BeginDate = QDate(t.Year, first, 1);
  EndDate = QDate(t.Year, first + 2, LastDay(t.Year, first + 2));
}

void TimeInterval::SetThisYear() {
  const detail::CivilDate t = TodayParts();
  BeginDate = QDate(t.Year, 0, 1);
  EndDate = QDate(t.Year, 11, 31);
}

}  // namespace quenz
