// Work in parts on the calling thread and the process's helpers: every part once, whatever the number of
// parts, callers at once from several threads, parts that run parts of their own, and a part that throws.
#include "run_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quenz::testing {
namespace {

TEST(RunParts, RunsEveryPartOnceAndReturnsWhenAllHaveEnded) {
  for (size_t parts : {0, 1, 2, 3, 8, 33, 200}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> runs(parts);
    RunParts(parts, [&](size_t p) { runs[p].fetch_add(1); });
    for (size_t p = 0; p < parts; ++p) EXPECT_EQ(runs[p].load(), 1) << "part " << p;
  }
}

TEST(RunParts, CallersAtOnceAndPartsThatRunPartsAllEnd) {
  // Four threads each run work whose parts run work of their own: more parts at once than there are
  // helpers, and a helper's part that waits for parts of its own.
  std::atomic<long> sum{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        RunParts(6, [&](size_t outer) {
          RunParts(5, [&](size_t inner) { sum.fetch_add(static_cast<long>(outer * 5 + inner + 1)); });
        });
    });
  for (std::thread& caller : callers) caller.join();
  // Each work adds 1 + 2 + ... + 30.
  EXPECT_EQ(sum.load(), 4L * 20 * (30 * 31 / 2));
}

TEST(RunParts, AFailingPartIsThrownOnceTheOthersHaveEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(RunParts(16,
                        [&](size_t p) {
                          if (p == 3) throw std::runtime_error("part 3");
                          std::this_thread::yield();
                          ended.fetch_add(1);
                        }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 15);
}

}  // namespace
}  // namespace quenz::testing
