#pragma once
// A fresh block of megabytes costs a page fault for every 4 KiB written into it, a good part of the time a
// load, a one-call inflate or a save's collection takes. While a PageFaulter lives, helper threads fault
// the block's pages in beside the writer, each its equal stretch from the front; MADV_POPULATE_WRITE maps
// pages without changing what they hold, so it may run beside the writer (a kernel without it refuses,
// and the writer faults the pages itself). The helpers stop when it goes, done or not. (Large pages would
// save the faults as well, but where the kernel compacts memory to find them, a fault can wait for
// milliseconds.)
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace quenz {

class PageFaulter {
 public:
  // A block too small to give each helper two steps of a megabyte is left to the writer.
  PageFaulter(const uint8_t* block, size_t bytes, unsigned helpers);
  ~PageFaulter() { Stop(); }
  PageFaulter(const PageFaulter&) = delete;
  PageFaulter& operator=(const PageFaulter&) = delete;

 private:
  void Stop();

  static constexpr uintptr_t kStep = uintptr_t{1} << 20;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace quenz
