/*
 * Turns calendar fields into seconds by arithmetic alone, and tells the time from the system or
 * from values fixed for tests. Local time goes through the C library's zone conversion and back
 * through MakeTime. The fixed values are shared by all threads; a remembered conversion belongs to
 * one thread and is used only while a LocalTimeCache lives there.
 */
#include "clock.h"

#include <atomic>

namespace quenz {

namespace {

constexpr int64_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// The seam is read from the work queue and the main thread at once; atomics keep that defined.
std::atomic<bool> g_wallFixed{false};
std::atomic<int64_t> g_wallValue{0};
std::atomic<bool> g_ticksFixed{false};
std::atomic<int64_t> g_ticksValue{0};

// The live LocalTimeCache scopes of this thread and what they remember.
thread_local int t_cacheScopes = 0;
thread_local bool t_cached = false;
thread_local int64_t t_cachedWall = 0;
thread_local int64_t t_cachedLocal = 0;

}  // namespace

int64_t MakeTime(const std::tm& f) {
  int64_t year = 1900 + static_cast<int64_t>(f.tm_year);
  int64_t month = f.tm_mon;
  if (month >= 12) {
    year += month / 12;
    month -= 12 * (month / 12);
  } else if (month < 0) {
    // Rounds up so that the month lands in 0 to 11: -1 gives k = 1 and month 11, -13 gives k = 2
    // and month 11.
    const int64_t k = (11 - month) / 12;
    year -= k;
    month += 12 * k;
  }
  const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
  const int64_t y1 = year - 1;
  // Floor division keeps the formula exact for years before 1 as well.
  auto fdiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int64_t dayNumber = y1 * 365 + fdiv(y1, 4) - fdiv(y1, 100) + fdiv(y1, 400) +
                            kDaysBeforeMonth[leap ? 1 : 0][month] + f.tm_mday;
  // Day 1 is 0001-01-01, so 1970-01-01 is 1969 * 365 + 492 - 19 + 4 + 1 = 719163 and comes out as
  // 0.
  const int64_t days = dayNumber - 719162 - 1;
  return days * 86400 + static_cast<int64_t>(f.tm_hour) * 3600 + static_cast<int64_t>(f.tm_min) * 60 +
         static_cast<int64_t>(f.tm_sec);
}

namespace clock {

int64_t WallSeconds() {
  if (g_wallFixed.load(std::memory_order_relaxed)) return g_wallValue.load(std::memory_order_relaxed);
  return static_cast<int64_t>(std::time(nullptr));
}

int64_t ProcessorTicks() {
  if (g_ticksFixed.load(std::memory_order_relaxed)) return g_ticksValue.load(std::memory_order_relaxed);
  return static_cast<int64_t>(std::clock());
}

int64_t LocalSecondsAsUtc() {
  const int64_t wall = WallSeconds();
  if (t_cacheScopes > 0 && t_cached && t_cachedWall == wall) return t_cachedLocal;
  const std::time_t now = static_cast<std::time_t>(wall);
  std::tm local{};
  // When the conversion fails, the UTC seconds stand in for local time.
  const int64_t result = localtime_r(&now, &local) == nullptr ? wall : MakeTime(local);
  if (t_cacheScopes > 0) {
    t_cached = true;
    t_cachedWall = wall;
    t_cachedLocal = result;
  }
  return result;
}

LocalTimeCache::LocalTimeCache() {
  // Only the outermost scope forgets the old answer, which may predate a zone change; nested ones
  // keep it.
  if (t_cacheScopes++ == 0) t_cached = false;
}

LocalTimeCache::~LocalTimeCache() { --t_cacheScopes; }

void SetForTesting(std::optional<int64_t> wallSeconds, std::optional<int64_t> processorTicks) {
  // Each call sets both clocks: leaving out processorTicks returns that one to the system.
  g_wallValue.store(wallSeconds.value_or(0));
  g_wallFixed.store(wallSeconds.has_value());
  g_ticksValue.store(processorTicks.value_or(0));
  g_ticksFixed.store(processorTicks.has_value());
}

}  // namespace clock
}  // namespace quenz
