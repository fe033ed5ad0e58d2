#include "entry_pool.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>

#include "entry.h"

namespace quenz {

namespace {

thread_local TEntryPool* gCurrentPool = nullptr;

// The first chunk is small, so that a small database takes little; each next one doubles, up to a size
// whose rest left unused at the end of a load is nothing beside what a large database holds.
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 16 * 1024 * 1024;

// A large database fills hundreds of megabytes of chunks as fast as it can write them, and with pages of
// 4 KiB the page faults take a good part of the load. The large chunks ask for the kernel's large pages
// (where it grants them on request: one fault per 2 MiB, and fewer misses of the address cache when the
// entries are walked later); where it does not, nothing changes.
void AskForLargePages(uint8_t* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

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
  const size_t size = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks_.back().size);
  Chunk chunk{static_cast<uint8_t*>(::operator new(size)), size};
  try {
    chunks_.push_back(chunk);
  } catch (...) {
    ::operator delete(chunk.bytes);
    throw;
  }
  AskForLargePages(chunk.bytes, chunk.size);
  current_ = chunks_.size() - 1;
  next_ = chunk.bytes;
  end_ = next_ + size;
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
  current_ = chunks_.size();
  next_ = end_ = nullptr;
  if (!chunks_.empty()) {
    current_ = 0;
    next_ = chunks_[0].bytes;
    end_ = next_ + chunks_[0].size;
  }
}

void TEntryPool::Trim() {
  if (chunks_.empty()) return;
  size_t keep = current_ + 1;
  // A chunk that nothing was placed in (a load that made no entry) goes too.
  if (current_ < chunks_.size() && next_ == chunks_[current_].bytes) keep = current_;
  for (size_t i = keep; i < chunks_.size(); ++i) ::operator delete(chunks_[i].bytes);
  chunks_.resize(std::min(keep, chunks_.size()));
  if (current_ >= chunks_.size()) {
    current_ = chunks_.size();
    next_ = end_ = nullptr;
  }
}

void TEntryPool::Release() {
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
