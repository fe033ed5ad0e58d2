#include "entry_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "entry.h"
#include "page_faulter.h"

namespace quenz {

namespace {

thread_local TEntryPool* gCurrentPool = nullptr;

// The first chunk is small, so that a small database takes little; each next one doubles, up to a size
// whose rest left unused at the end of a load is nothing beside what a large database holds.
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 16 * 1024 * 1024;
// With the body inflated in parts, one helper fell behind a load (a million transactions from memory took
// 192 ms on average against 159 with three); five got in each other's way.
constexpr unsigned kFaultingHelpers = 3;

}  // namespace

TEntryPool::TEntryPool() = default;

TEntryPool::~TEntryPool() { Release(); }

void* TEntryPool::Allocate(size_t n) {
  if (n > kLargest) return nullptr;
  n = Rounded(n == 0 ? 1 : n);
  if (static_cast<size_t>(end_ - next_) < n) NextChunk(n);
  void* at = next_;
  next_ += n;
  return at;
}

void TEntryPool::Unallocate(void* p, size_t n) {
  uint8_t* at = static_cast<uint8_t*>(p);
  if (at + Rounded(n == 0 ? 1 : n) == next_) next_ = at;
}

void TEntryPool::NextChunk(size_t n) {
  while (current_ + 1 < chunks_.size()) {
    ++current_;
    next_ = chunks_[current_].bytes;
    end_ = next_ + chunks_[current_].size;
    if (static_cast<size_t>(end_ - next_) >= n) return;
  }
  faulter_.reset();
  const size_t size = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks_.back().size);
  Chunk chunk{static_cast<uint8_t*>(::operator new(size)), size};
  try {
    chunks_.push_back(chunk);
  } catch (...) {
    ::operator delete(chunk.bytes);
    throw;
  }
  current_ = chunks_.size() - 1;
  next_ = chunk.bytes;
  end_ = next_ + size;
  try {
    // A load of a large database writes hundreds of megabytes of fresh chunks: helpers fault the pages of
    // this one in, each a stretch from its front, while the load fills it from the front too.
    faulter_ = std::make_unique<PageFaulter>(chunk.bytes, size, kFaultingHelpers);
  } catch (const std::bad_alloc&) {
    // The writer faults the pages in itself.
  }
}

bool TEntryPool::Owns(const void* p) const {
  const uint8_t* at = static_cast<const uint8_t*>(p);
  // Mostly asked about what was placed last.
  for (size_t i = std::min(current_ + 1, chunks_.size()); i-- > 0;) {
    const Chunk& c = chunks_[i];
    if (at >= c.bytes && at < c.bytes + c.size) return true;
  }
  return false;
}

void TEntryPool::Reset() {
  faulter_.reset();
  current_ = chunks_.size();
  next_ = end_ = nullptr;
  if (!chunks_.empty()) {
    current_ = 0;
    next_ = chunks_[0].bytes;
    end_ = next_ + chunks_[0].size;
  }
}

void TEntryPool::Trim() {
  faulter_.reset();
  if (chunks_.empty()) return;
  size_t keep = current_ + 1;
  // A chunk that nothing was placed in (a load that made no entry) goes too.
  if (current_ < chunks_.size() && next_ == chunks_[current_].bytes) keep = current_;
  for (size_t i = keep; i < chunks_.size(); ++i) ::operator delete(chunks_[i].bytes);
  chunks_.resize(std::min(keep, chunks_.size()));
  if (current_ >= chunks_.size()) {
    current_ = chunks_.size();
    next_ = end_ = nullptr;
    return;
  }
#ifdef MADV_DONTNEED
  // The helper may have mapped pages of the current chunk beyond what the load placed: they hold nothing
  // and go back until something is placed there.
  constexpr uintptr_t kPage = 4096;
  const uintptr_t unused = (reinterpret_cast<uintptr_t>(next_) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(end_) & ~(kPage - 1);
  if (end > unused) ::madvise(reinterpret_cast<void*>(unused), end - unused, MADV_DONTNEED);
#endif
}

void TEntryPool::Release() {
  faulter_.reset();
  for (const Chunk& c : chunks_) ::operator delete(c.bytes);
  chunks_.clear();
  chunks_.shrink_to_fit();
  current_ = 0;
  next_ = end_ = nullptr;
}

size_t TEntryPool::Reserved() const {
  size_t n = 0;
  for (const Chunk& c : chunks_) n += c.size;
  return n;
}

void* TEntryBlockRoom::Allocate(size_t bytes) {
  uint8_t* room = nullptr;
  uint64_t from = kFromPool;
  if (TEntryPool* pool = TEntryPool::Current()) room = static_cast<uint8_t*>(pool->Allocate(kTag + bytes));
  if (room == nullptr) {
    room = static_cast<uint8_t*>(::operator new(kTag + bytes));
    from = kFromHeap;
  }
  std::memcpy(room, &from, sizeof from);
  return room + kTag;
}

void TEntryBlockRoom::Free(void* p) noexcept {
  if (p == nullptr) return;
  uint8_t* room = static_cast<uint8_t*>(p) - kTag;
  uint64_t from = kFromHeap;
  std::memcpy(&from, room, sizeof from);
  if (from == kFromHeap) ::operator delete(room);
}

TEntryPool::Scope::Scope(TEntryPool& pool) : outer_(gCurrentPool) { gCurrentPool = &pool; }
TEntryPool::Scope::~Scope() { gCurrentPool = outer_; }

TEntryPool* TEntryPool::Current() { return gCurrentPool; }

TEntryPtr TEntryPtr::Adopt(std::unique_ptr<TBaseEntry> entry, const TEntryPool* pool) {
  const bool pooled = pool != nullptr && entry && pool->Owns(entry.get());
  TEntryPtr p;
  p.bits_ = reinterpret_cast<uintptr_t>(entry.release()) | (pooled ? kPooled : 0);
  return p;
}

void TEntryPtr::reset() {
  if (bits_ == 0) return;
  TBaseEntry* e = get();
  const bool pooled = Pooled();
  bits_ = 0;
  if (pooled) {
    e->~TBaseEntry();
  } else {
    delete e;
  }
}

}  // namespace quenz
