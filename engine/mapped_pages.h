#pragma once
// Memory mapped for a block of its own and given back to the system whole when it goes. Used where a large
// block made on a helper thread or during a load would otherwise stay with a malloc arena once freed (glibc
// serves blocks below its moving mmap threshold from the arenas), a body's worth of resident memory kept for
// nothing. Its pages are touched only as they are written.
#include <cstddef>
#include <cstdint>

namespace quenz {

// Gives the pages wholly inside [at, at + n) back to the system a megabyte at a time; they read as zeros
// until written again. Unmapping tens of megabytes at once holds the process's address space for
// milliseconds, and every other thread that takes memory from the system or faults a page in meanwhile
// waits for it: a step at a time lets them in between, and the block freed after it unmaps nothing left.
void GiveBackPages(void* at, size_t n);

class MappedPages {
 public:
  MappedPages() = default;
  // At least n bytes; std::bad_alloc when the system has none.
  explicit MappedPages(size_t n);
  MappedPages(MappedPages&& other) noexcept;
  MappedPages& operator=(MappedPages&& other) noexcept;
  MappedPages(const MappedPages&) = delete;
  MappedPages& operator=(const MappedPages&) = delete;
  ~MappedPages();
  uint8_t* data() const { return static_cast<uint8_t*>(at_); }
  // Gives back the pages beyond the first n bytes.
  void Shrink(size_t n);

 private:
  void* at_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace quenz
