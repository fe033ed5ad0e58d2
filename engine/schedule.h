#pragma once
// The recurrence block of scheduled entries: 40 bytes, or 36 in the old layout that lacks Ghost.
#include <cstdint>

#include "bytes.h"
#include "qdate.h"

namespace quenz {

struct TSchedule {
  uint8_t ScheduleType = 0;
  QDate BeginDate = QDate::Today();
  QDate EndDate = BeginDate + 30;
  bool End = false;
  uint16_t Day = 1;
  bool WeekDays[7] = {true, true, true, true, true, true, true};
  int8_t WeekType = 0;
  bool Months[12] = {true, true, true, true, true, true, true, true, true, true, true, true};
  bool Ghost = false;

  void Write(ByteWriter& out) const {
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

  // Both readers change nothing unless the whole block arrived.
  bool Read(ByteReader& in) {
    TSchedule s;
    if (!s.ReadOld(in)) return false;
    in.Bool(s.Ghost);
    in.Skip(3);
    if (!in.Ok()) return false;
    *this = s;
    return true;
  }

  bool ReadOld(ByteReader& in) {
    TSchedule s;
    uint8_t weekType = 0;
    in.U8(s.ScheduleType);
    in.Skip(3);
    in.I32(s.BeginDate.Val);
    in.I32(s.EndDate.Val);
    in.Bool(s.End);
    in.Skip(1);
    in.U16(s.Day);
    for (bool& d : s.WeekDays) in.Bool(d);
    in.U8(weekType);
    s.WeekType = static_cast<int8_t>(weekType);
    for (bool& m : s.Months) in.Bool(m);
    s.Ghost = false;
    if (!in.Ok()) return false;
    *this = s;
    return true;
  }
};

}  // namespace quenz
