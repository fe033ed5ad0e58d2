#pragma once
// Counts the bytes held through operator new, so that a test can see the peak an operation reached, and
// can refuse allocations beyond a cap (std::bad_alloc), as a machine short of memory would. Replaces the
// global operator new: include it from one test program's single source file only.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quenz::testing {

inline std::atomic<int64_t> gLive{0};
inline std::atomic<int64_t> gPeak{0};
// Allocations that would take the bytes held past this many fail; 0 for no cap.
inline std::atomic<int64_t> gCap{0};

inline void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t cap = gCap.load();
  if (cap > 0 && gLive.load() + size > cap) {
    std::free(p);
    throw std::bad_alloc();
  }
  const int64_t live = gLive += size;
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

inline void Release(void* p) {
  if (p == nullptr) return;
  gLive -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

// The growth of the bytes held while it lives, and optionally a cap on them.
class AllocationScope {
 public:
  explicit AllocationScope(int64_t capBytes = 0) : base_(gLive.load()) {
    gPeak = base_;
    if (capBytes > 0) gCap = base_ + capBytes;
  }
  ~AllocationScope() { gCap = 0; }
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  int64_t Peak() const { return gPeak.load() - base_; }
  int64_t Held() const { return gLive.load() - base_; }
  void Uncap() { gCap = 0; }

 private:
  int64_t base_;
};

}  // namespace quenz::testing

void* operator new(size_t n) { return quenz::testing::Allocate(n); }
void* operator new[](size_t n) { return quenz::testing::Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return quenz::testing::Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { quenz::testing::Release(p); }
void operator delete[](void* p) noexcept { quenz::testing::Release(p); }
void operator delete(void* p, size_t) noexcept { quenz::testing::Release(p); }
void operator delete[](void* p, size_t) noexcept { quenz::testing::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quenz::testing::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quenz::testing::Release(p); }
