/*
 * Works out the pause before the next poll from the count of errors in a row, which an answer
 * resets.
 */
#include "long_poll_backoff.h"

#include <algorithm>

LongPollBackoff::LongPollBackoff(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait)
    : firstWait_(std::max(firstWait, std::chrono::milliseconds(1))), maxWait_(std::max(maxWait, firstWait_)) {}

std::chrono::milliseconds LongPollBackoff::afterError(int retryAfterSeconds) {
  ++errors_;
  std::chrono::milliseconds wait(0);
  if (errors_ > 1) {
    // The first error adds no wait; with firstWait_ 1000 ms and maxWait_ 5000 ms, the next four
    // give 1000, 2000, 4000 and 5000.
    wait = firstWait_;
    // Doubled one step at a time, so that a long run of errors can never overflow.
    for (int i = 2; i < errors_ && wait < maxWait_; ++i) wait *= 2;
    wait = std::min(wait, maxWait_);
  }
  // Applied after the cap, so retryAfterSeconds can exceed maxWait_.
  if (retryAfterSeconds > 0) wait = std::max(wait, std::chrono::milliseconds(std::chrono::seconds(retryAfterSeconds)));
  return wait;
}

std::chrono::milliseconds LongPollBackoff::afterAnswer(std::optional<int> backoffSeconds) {
  errors_ = 0;
  if (!backoffSeconds || *backoffSeconds <= 0) return std::chrono::milliseconds(0);
  return std::chrono::seconds(*backoffSeconds);
}
