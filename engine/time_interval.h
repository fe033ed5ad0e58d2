#pragma once
// A period of days, both ends included: the span of transactions a document shows.
#include "qdate.h"

namespace quenz {

struct TimeInterval {
  QDate BeginDate;
  QDate EndDate;

  TimeInterval() = default;
  // Either order; the earlier date becomes the begin.
  TimeInterval(QDate a, QDate b) : BeginDate(a < b ? a : b), EndDate(a < b ? b : a) {}

  // The following / preceding period of the same kind: runs of whole months step by their number of
  // months, periods from one day of a month to the day before it in a later month keep those days, and
  // anything else steps by its length in days.
  void Next();
  void Previous();

  // Presets around today's local date.
  void SetToday();
  void SetThisWeek(int firstDay);  // 0 Monday .. 6 Sunday; other values count as Monday
  void SetThisMonth();
  void SetThisQuarter();
  void SetThisYear();

  friend bool operator==(const TimeInterval&, const TimeInterval&) = default;
};

}  // namespace quenz
