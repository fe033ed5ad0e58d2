#include "run_parts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenz::detail {

namespace {

// One call of RunParts: its parts go to whoever takes the next one first.
struct Work {
  size_t parts = 0;
  void (*call)(const void*, size_t) = nullptr;
  const void* context = nullptr;
  std::atomic<size_t> next{0};
  size_t ended = 0;  // under the helpers' mutex
  std::condition_variable allEnded;
};

class Helpers {
 public:
  // Never destroyed: a helper may still wait for work while the program ends, and work may still be run
  // by threads the program ends last.
  static Helpers& Instance() {
    static Helpers* const helpers = new Helpers;
    return *helpers;
  }

  void Run(Work& work) {
    {
      const std::lock_guard lock(mutex_);
      Start(work.parts - 1);
      offered_.push_back(&work);
    }
    wake_.notify_all();
    size_t ran = 0;
    for (size_t p = work.next.fetch_add(1); p < work.parts; p = work.next.fetch_add(1)) {
      work.call(work.context, p);
      ++ran;
    }
    std::unique_lock lock(mutex_);
    Withdraw(work);
    work.ended += ran;
    work.allEnded.wait(lock, [&] { return work.ended == work.parts; });
  }

 private:
  // A bound, above what any work here asks for (the query index takes eight threads, a file's read eight
  // parts); work of more parts is taken by as many.
  static constexpr size_t kMost = 32;

  // At least n helpers, as far as threads can be had; under the mutex.
  void Start(size_t n) {
    n = std::min(n, kMost);
    while (threads_.size() < n) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        return;  // the parts are taken by the threads there are
      }
    }
  }

  // Work whose parts are all taken is offered no more; under the mutex.
  void Withdraw(Work& work) {
    const auto at = std::find(offered_.begin(), offered_.end(), &work);
    if (at != offered_.end()) offered_.erase(at);
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !offered_.empty(); });
      Work& work = *offered_.front();
      const size_t p = work.next.fetch_add(1);
      if (p >= work.parts) {
        Withdraw(work);
        continue;
      }
      lock.unlock();
      work.call(work.context, p);
      lock.lock();
      // The caller returns, and the work goes, once this count is full: nothing of it is touched after.
      if (++work.ended == work.parts) work.allEnded.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work*> offered_;  // work with parts left to take, oldest first
  std::deque<std::thread> threads_;
};

}  // namespace

void RunPartsOn(size_t parts, void (*call)(const void*, size_t), const void* context) {
  if (parts == 0) return;
  if (parts == 1) {
    call(context, 0);
    return;
  }
  Work work;
  work.parts = parts;
  work.call = call;
  work.context = context;
  Helpers::Instance().Run(work);
}

}  // namespace quenz::detail
