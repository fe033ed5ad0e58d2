#pragma once
// The engine's one view of the clock. Everything that needs "now" (stamps, IDs, today's date, the time of
// day) reads it through here, so that tests can fix the time and get repeatable results.
#include <cstdint>
#include <ctime>
#include <optional>

namespace quenz {

// Calendar fields taken as a UTC calendar time -> seconds since 1970-01-01 00:00:00. Reads tm_sec, tm_min,
// tm_hour, tm_mday (from 1), tm_mon (0-based, any value: whole years move into the year) and tm_year
// (from 1900); ignores the rest. Days are not checked against the month's length. Gregorian leap rule.
int64_t MakeTime(const std::tm& fields);

namespace clock {

// Seconds since 1970-01-01 UTC: the system clock, or the fixed test value.
int64_t WallSeconds();

// The processor-time clock in the C library's clock() units, or the fixed test value.
int64_t ProcessorTicks();

// The local wall-clock date and time of WallSeconds(), counted as if it were UTC (MakeTime of the local
// broken-down time). Reentrant.
int64_t LocalSecondsAsUtc();

// While one lives, local-time answers on its thread are remembered for the current wall-clock second. For
// bulk work such as reading a file, which makes a great many entries whose date and time defaults come
// from the clock (and are overwritten by the record at once): the C library's conversion would otherwise
// take a sixth of a load. The answer for one second is the same while the time zone stays; nothing changes
// the zone in the middle of such work.
class LocalTimeCache {
 public:
  LocalTimeCache();
  ~LocalTimeCache();
  LocalTimeCache(const LocalTimeCache&) = delete;
  LocalTimeCache& operator=(const LocalTimeCache&) = delete;
};

// Test seam: fix the wall clock (and optionally the processor clock); std::nullopt returns to the system.
void SetForTesting(std::optional<int64_t> wallSeconds, std::optional<int64_t> processorTicks = std::nullopt);

}  // namespace clock
}  // namespace quenz
