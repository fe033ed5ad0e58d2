// The waits of the cloud long-poll loop between its cycles.
//
// After an answer the loop goes on at once, or after the back-off that the service asked for. After an
// error it must not spin: the first retry runs at once, the following ones after a wait that doubles from
// `firstWait` up to `maxWait`, never shorter than a Retry-After that the service gave; an answer ends the
// run of errors. Pure arithmetic with no clock of its own: the loop waits with a timer on its own thread
// (never blocking the main thread), and the tests drive it on a clock of their own.
//
// A plain value, used by one loop on one thread.
#pragma once

#include <chrono>
#include <optional>

class LongPollBackoff {
 public:
  explicit LongPollBackoff(std::chrono::milliseconds firstWait = std::chrono::seconds(2),
                           std::chrono::milliseconds maxWait = std::chrono::minutes(5));

  // The wait before the next cycle after one that ended in an error; `retryAfterSeconds` as the error
  // carries it (-1 for none).
  std::chrono::milliseconds afterError(int retryAfterSeconds = -1);
  // The wait before the next cycle after a long-poll answer: its back-off, or none.
  std::chrono::milliseconds afterAnswer(std::optional<int> backoffSeconds);
  int consecutiveErrors() const { return errors_; }

 private:
  std::chrono::milliseconds firstWait_;
  std::chrono::milliseconds maxWait_;
  int errors_ = 0;
};
