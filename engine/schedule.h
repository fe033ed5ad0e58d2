#pragma once
// The recurrence block shared by scheduled transactions and scheduled events. The scheduler reads it to find
// the due days and moves BeginDate past every occurrence it posts.
#include <array>
#include <cstdint>

#include "bytes.h"
#include "qdate.h"

namespace quenz {

struct TSchedule {
  static constexpr uint32_t kSize = 40;
  // Records written before Ghost existed carry only the first 36 bytes.
  static constexpr uint32_t kOldSize = 36;

  uint8_t ScheduleType = 0;  // 0 none, 2 every Day days, 3 on the flagged WeekDays, 4 on day Day of the Months
  QDate BeginDate;
  QDate EndDate;
  bool End = false;  // EndDate applies
  uint16_t Day = 1;  // interval in days, or day of the month (32 the last, 33 the day before the last)
  std::array<bool, 7> WeekDays = {true, true, true, true, true, true, true};  // Monday first
  int8_t WeekType = 0;  // 0 every week, 1 odd weeks, 2 even weeks
  std::array<bool, 12> Months = {true, true, true, true, true, true, true, true, true, true, true, true};
  bool Ghost = false;  // occurrences are only shown, never posted

  // From today, ending (when End is set) 30 days later.
  TSchedule() : BeginDate(QDate::Today()), EndDate(BeginDate + 30) {}

  void Write(ByteWriter& out) const;
  // The current block; false (nothing changed) unless all kSize bytes are there.
  bool Read(ByteReader& in);
  // The block without Ghost, which then reads false.
  bool ReadOld(ByteReader& in);

  friend bool operator==(const TSchedule&, const TSchedule&) = default;

 private:
  bool ReadFields(ByteReader& in, bool withGhost);
};

}  // namespace quenz
