#include "long_poll_backoff.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// One cycle of the loop as the client answered it, and the wait the policy must choose after it.
struct Cycle {
  bool error;
  int retryAfter;               // for errors
  std::optional<int> backoff;   // for answers
  milliseconds wait;
};

// Runs the cycles on a clock of the test's own: every cycle starts when the previous wait ended.
milliseconds run(LongPollBackoff& policy, const std::vector<Cycle>& cycles) {
  milliseconds clock(0);
  for (size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& c = cycles[i];
    const milliseconds wait = c.error ? policy.afterError(c.retryAfter) : policy.afterAnswer(c.backoff);
    EXPECT_EQ(wait.count(), c.wait.count()) << "cycle " << i;
    clock += wait;
  }
  return clock;
}

TEST(LongPollBackoffTest, ErrorsRetryAtOnceThenWaitLongerUpToTheCeiling) {
  LongPollBackoff policy(seconds(2), minutes(5));
  const milliseconds total = run(policy, {
                                             {true, -1, {}, seconds(0)},
                                             {true, -1, {}, seconds(2)},
                                             {true, -1, {}, seconds(4)},
                                             {true, -1, {}, seconds(8)},
                                             {true, -1, {}, seconds(16)},
                                             {true, -1, {}, seconds(32)},
                                             {true, -1, {}, seconds(64)},
                                             {true, -1, {}, seconds(128)},
                                             {true, -1, {}, seconds(256)},
                                             {true, -1, {}, minutes(5)},
                                             {true, -1, {}, minutes(5)},
                                         });
  EXPECT_EQ(policy.consecutiveErrors(), 11);
  // A failing service costs a dozen requests in ten minutes, not thousands.
  EXPECT_EQ(total, seconds(2 + 4 + 8 + 16 + 32 + 64 + 128 + 256) + minutes(10));
  for (int i = 0; i < 10000; ++i) EXPECT_LE(policy.afterError(), minutes(5));
}

TEST(LongPollBackoffTest, AnAnswerEndsTheRunOfErrorsAndItsBackoffIsWaited) {
  LongPollBackoff policy(seconds(2), minutes(5));
  run(policy, {
                  {true, -1, {}, seconds(0)},
                  {true, -1, {}, seconds(2)},
                  {true, -1, {}, seconds(4)},
                  {false, -1, std::nullopt, seconds(0)},  // changes or a time-out, no back-off: go on at once
                  {true, -1, {}, seconds(0)},             // a fresh run of errors starts at once again
                  {false, -1, 60, seconds(60)},           // the service asks for a minute
                  {false, -1, 0, seconds(0)},
                  {false, -1, -5, seconds(0)},
              });
  EXPECT_EQ(policy.consecutiveErrors(), 0);
}

TEST(LongPollBackoffTest, RetryAfterOfTheServiceIsNeverCutShort) {
  LongPollBackoff policy(seconds(2), minutes(5));
  run(policy, {
                  {true, 30, {}, seconds(30)},   // even the first retry waits what the service asked
                  {true, -1, {}, seconds(2)},
                  {true, 900, {}, seconds(900)},  // longer than the ceiling: the service wins
                  {true, 1, {}, seconds(8)},      // shorter than the growing wait: the growing wait wins
              });
}

}  // namespace
