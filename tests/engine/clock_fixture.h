#pragma once
// Tests that depend on "now" fix the engine's clock and the process time zone, and put both back after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "clock.h"
#include "qdate.h"

namespace quenz::testing {

class FixedClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    Zone("UTC");
  }
  void TearDown() override {
    clock::SetForTesting(std::nullopt);
    if (saved_.has_value()) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Noon of the given day (UTC unless another zone was set).
  static void At(QDate day) { clock::SetForTesting(int64_t{day.Val} * 86400 + 12 * 3600); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace quenz::testing
