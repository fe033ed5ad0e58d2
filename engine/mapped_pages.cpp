/*
 * Wraps private anonymous mappings with a single owner: the constructor maps whole pages, a move
 * hands them over and leaves the source empty, and the destructor unmaps what is still held.
 * GiveBackPages stands apart from the class and drops the contents of a plain address range
 * without unmapping it.
 */
#include "mapped_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace quenz {

namespace {

size_t PageSize() {
  static const size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

// Even 0 gives one page, since mmap refuses an empty length. With 4096-byte pages, 4097 becomes
// 8192.
size_t WholePages(size_t n) {
  const size_t page = PageSize();
  return (std::max<size_t>(n, 1) + page - 1) / page * page;
}

}  // namespace

void GiveBackPages(void* at, size_t n) {
#ifdef MADV_DONTNEED
  const uintptr_t page = PageSize();
  constexpr uintptr_t kStep = uintptr_t{1} << 20;
  // The start rounds up and the end down, so data sharing the edge pages survives: with 4096-byte
  // pages, 0x1100 to 0x4100 gives back 0x2000 to 0x4000.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(at) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + n) & ~(page - 1);
  for (uintptr_t p = begin; p < end; p += kStep)
    ::madvise(reinterpret_cast<void*>(p), std::min(kStep, end - p), MADV_DONTNEED);
#else
  (void)at;
  (void)n;
#endif
}

MappedPages::MappedPages(size_t n) : mapped_(WholePages(n)) {
  at_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at_ == MAP_FAILED) {
    at_ = nullptr;
    mapped_ = 0;
    throw std::bad_alloc();
  }
}

MappedPages::MappedPages(MappedPages&& other) noexcept
    : at_(std::exchange(other.at_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

MappedPages& MappedPages::operator=(MappedPages&& other) noexcept {
  if (this != &other) {
    if (at_ != nullptr) ::munmap(at_, mapped_);
    at_ = std::exchange(other.at_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

MappedPages::~MappedPages() {
  if (at_ != nullptr) ::munmap(at_, mapped_);
}

void MappedPages::Shrink(size_t n) {
  const size_t keep = WholePages(n);
  if (at_ == nullptr || keep >= mapped_) return;
  // The size changes only on success, so after a failure the destructor still unmaps the whole
  // block.
  if (::munmap(data() + keep, mapped_ - keep) == 0) mapped_ = keep;
}

}  // namespace quenz
