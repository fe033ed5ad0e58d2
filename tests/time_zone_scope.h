// Runs a stretch of a test in a given time zone (the TZ variable) and puts back the zone it found.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quenz_test {

class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = std::string(old);
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZoneScope() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace quenz_test
