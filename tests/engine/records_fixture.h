#pragma once
// Shared set-up of the record tests: a UTC clock fixed at 2023-11-14 22:13:20, so that "today" is day 19675,
// and helpers that turn records into bytes and back through the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "core_db.h"
#include "store_fixture.h"

namespace quenz::testing {

constexpr int64_t kFixedSeconds = 1700000000;
constexpr int32_t kToday = 19675;

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    hadZone_ = std::getenv("TZ") != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    clock::SetForTesting(kFixedSeconds, 0);
  }
  void TearDown() override {
    clock::SetForTesting(std::nullopt);
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

// Header and data of an entry, as the store writes them.
inline std::vector<uint8_t> RecordOf(TBaseEntry& e) {
  ByteWriter w;
  e.WriteHeader(w);
  e.WriteData(w);
  return w.Bytes();
}

inline std::vector<uint8_t> DataOf(const TBaseEntry& e) {
  ByteWriter w;
  e.WriteData(w);
  return w.Bytes();
}

// One hand-made record: a header with the given layout and exactly `data` behind it.
inline void PutRecord(std::vector<uint8_t>& out, uint64_t id, uint32_t type, uint32_t version,
                      const std::vector<uint8_t>& data) {
  PutHeader(out, MakeHeader(id, 1, type, version, static_cast<uint32_t>(data.size())));
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace quenz::testing
