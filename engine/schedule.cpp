/*
 * Stores the recurrence block field by field, padding included, in one order that Write and
 * ReadFields must share; both readers go through ReadFields, differing in the four Ghost bytes at
 * the end.
 */
#include "schedule.h"

namespace quenz {

void TSchedule::Write(ByteWriter& out) const {
  out.U8(ScheduleType);
  out.Zeros(3);
  out.I32(BeginDate.Val);
  out.I32(EndDate.Val);
  out.Bool(End);
  out.Zeros(1);
  out.U16(Day);
  for (bool d : WeekDays) out.Bool(d);
  out.U8(static_cast<uint8_t>(WeekType));
  for (bool m : Months) out.Bool(m);
  out.Bool(Ghost);
  out.Zeros(3);
}

bool TSchedule::Read(ByteReader& in) { return ReadFields(in, true); }

bool TSchedule::ReadOld(ByteReader& in) { return ReadFields(in, false); }

bool TSchedule::ReadFields(ByteReader& in, bool withGhost) {
  if (in.Remaining() < (withGhost ? kSize : kOldSize)) return false;
  // Filled apart from *this, so that a read failing halfway leaves the schedule as it was.
  TSchedule s;
  in.U8(s.ScheduleType);
  in.Skip(3);
  in.I32(s.BeginDate.Val);
  in.I32(s.EndDate.Val);
  in.Bool(s.End);
  in.Skip(1);
  in.U16(s.Day);
  for (bool& d : s.WeekDays) in.Bool(d);
  uint8_t weekType = 0;
  in.U8(weekType);
  // Undoes the cast in Write: -1 is stored as 255 and comes back as -1.
  s.WeekType = static_cast<int8_t>(weekType);
  for (bool& m : s.Months) in.Bool(m);
  s.Ghost = false;
  if (withGhost) {
    in.Bool(s.Ghost);
    in.Skip(3);
  }
  if (!in.Ok()) return false;
  *this = s;
  return true;
}

}  // namespace quenz
