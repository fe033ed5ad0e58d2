/*
 * Splits the whole pages inside a block among helper threads, which populate them stepwise until
 * done, refused or stopped.
 */
#include "page_faulter.h"

#include <sys/mman.h>

#include <algorithm>

namespace quenz {

PageFaulter::PageFaulter(const uint8_t* block, size_t bytes, unsigned helpers) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  // Rounding inwards leaves out partly covered edge pages: 10000 bytes at address 4100 give 8192
  // to 12288, one page.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (helpers == 0 || end <= begin || end - begin < 2 * kStep * helpers) return;
  try {
    helpers_.reserve(helpers);
    for (unsigned h = 0; h < helpers; ++h) {
      const uintptr_t from = h == 0 ? begin : (begin + (end - begin) / helpers * h) & ~(kPage - 1);
      // The next helper's start uses the same formula, so stretches meet without overlap; the last
      // also takes the division's remainder.
      const uintptr_t to = h + 1 == helpers ? end : (begin + (end - begin) / helpers * (h + 1)) & ~(kPage - 1);
      helpers_.emplace_back([this, from, to] {
        for (uintptr_t at = from; at < to && !stop_.load(std::memory_order_relaxed); at += kStep)
          if (::madvise(reinterpret_cast<void*>(at), std::min(kStep, to - at), MADV_POPULATE_WRITE) != 0) return;
      });
    }
  } catch (...) {
    // No thread to spare, or no memory for one: the writer faults the pages in itself.
    Stop();
  }
#else
  (void)block;
  (void)bytes;
  (void)helpers;
#endif
}

void PageFaulter::Stop() {
  stop_ = true;
  for (std::thread& helper : helpers_) helper.join();
  // After a failed start the destructor calls this again, and joining a thread twice would throw.
  helpers_.clear();
}

}  // namespace quenz
