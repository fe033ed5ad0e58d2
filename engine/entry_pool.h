#pragma once
// The room of the entries a load reads, and of their texts' units: a database holds millions of small
// records, and a heap block each costs the allocator's header and rounding on every one of them, and a
// call into the allocator per record (on a thread of its own, into a malloc arena that starts empty).
// A pool hands out room from a few large chunks in sequence instead, and takes it back only as a whole:
// when the store holds none of its entries any more, the next load fills the same chunks again.
//
// Entries are placed in the pool by their class's operator new while a TEntryPool::Scope is open on the
// thread (the store opens one around a load), so that every way of making an entry, the store's own
// factory or a subclass's, places it alike. The store then holds such an entry through a TEntryPtr that
// knows it came from the pool: dropping it runs its destructor and leaves the room to the pool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace quenz {

class TBaseEntry;
class PageFaulter;

class TEntryPool {
 public:
  // Objects larger than this take heap blocks of their own: a long text is no small record.
  static constexpr size_t kLargest = 16 * 1024;
  static constexpr size_t kAlignment = 8;

  TEntryPool();
  ~TEntryPool();
  TEntryPool(const TEntryPool&) = delete;
  TEntryPool& operator=(const TEntryPool&) = delete;

  // Room for n bytes, aligned to kAlignment; null when n is beyond kLargest. Memory that cannot be had
  // throws std::bad_alloc, as operator new does.
  void* Allocate(size_t n);
  // Gives back the room just handed out, when nothing was handed out after it (an entry made and
  // dropped at once); any other room stays taken until Reset.
  void Unallocate(void* p, size_t n);
  bool Owns(const void* p) const;
  // Nothing placed in the pool is alive any more: its chunks are handed out again from the start.
  void Reset();
  // Frees the chunks that hold nothing since the last Reset, and the pages of the current one that hold
  // nothing yet.
  void Trim();
  // Frees every chunk; only when nothing placed in the pool is alive.
  void Release();
  // The bytes of the chunks held.
  size_t Reserved() const;

  // While it lives, entries made on this thread are placed in `pool`.
  class Scope {
   public:
    explicit Scope(TEntryPool& pool);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TEntryPool* outer_;
  };
  // The pool of the innermost scope open on this thread, or null.
  static TEntryPool* Current();

 private:
  struct Chunk {
    uint8_t* bytes = nullptr;
    size_t size = 0;
  };
  static size_t Rounded(size_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }
  // Moves on to the next chunk (allocating one when there is none) that has room for n bytes.
  void NextChunk(size_t n);


  std::vector<Chunk> chunks_;
  std::unique_ptr<PageFaulter> faulter_;  // faults the pages of a fresh chunk in beside the writer
  size_t current_ = 0;  // the chunk being filled; chunks_.size() before the first
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
};

// Room for the blocks of the store's maps of entries (entry_map.h): in the pool of the scope open on the
// thread, else on the heap. A load makes a block of slots for every 256 entries it reads; as heap blocks,
// on a thread of its own, they grew the thread's malloc arena a page at a time, and each growth waited for
// the address space while the pool's pages were being faulted in beside the load (at a million
// transactions eight thousand times, a third of the time the load's records took). A word in front of the
// room tells where it came from, so that it goes back there whatever scope is open then; room of the pool
// stays taken until the pool is reset, as an entry's does.
class TEntryBlockRoom {
 public:
  static void* Allocate(size_t bytes);
  static void Free(void* room) noexcept;

 private:
  static constexpr size_t kTag = 8;
  static constexpr uint64_t kFromHeap = 0;
  static constexpr uint64_t kFromPool = 1;
};

template <class T>
struct TEntryBlockAllocator {
  static_assert(alignof(T) <= TEntryPool::kAlignment);
  using value_type = T;

  TEntryBlockAllocator() = default;
  template <class U>
  TEntryBlockAllocator(const TEntryBlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > (SIZE_MAX / 2) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TEntryBlockRoom::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { TEntryBlockRoom::Free(p); }

  template <class U>
  friend bool operator==(const TEntryBlockAllocator&, const TEntryBlockAllocator<U>&) noexcept {
    return true;
  }
};

// Owns one entry of the store: a heap entry (deleted when dropped) or one placed in the store's pool
// (destroyed when dropped; the pool keeps the room). Converts from the std::unique_ptr handles in which
// entries are handed to the store, and never back: an entry of the pool stays in its store.
class TEntryPtr {
 public:
  TEntryPtr() = default;
  TEntryPtr(std::nullptr_t) {}
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, TBaseEntry*>>>
  TEntryPtr(std::unique_ptr<T>&& entry) noexcept : bits_(reinterpret_cast<uintptr_t>(Base(entry.release()))) {}
  // An entry of the pool, or of the heap, as Owns tells.
  static TEntryPtr Adopt(std::unique_ptr<TBaseEntry> entry, const TEntryPool* pool);

  TEntryPtr(TEntryPtr&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  TEntryPtr& operator=(TEntryPtr&& other) noexcept {
    if (this != &other) {
      reset();
      bits_ = other.bits_;
      other.bits_ = 0;
    }
    return *this;
  }
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, TBaseEntry*>>>
  TEntryPtr& operator=(std::unique_ptr<T>&& entry) noexcept {
    return *this = TEntryPtr(std::move(entry));
  }
  TEntryPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  TEntryPtr(const TEntryPtr&) = delete;
  TEntryPtr& operator=(const TEntryPtr&) = delete;
  ~TEntryPtr() { reset(); }

  TBaseEntry* get() const { return reinterpret_cast<TBaseEntry*>(bits_ & ~kPooled); }
  TBaseEntry* operator->() const { return get(); }
  TBaseEntry& operator*() const { return *get(); }
  explicit operator bool() const { return bits_ != 0; }
  bool Pooled() const { return (bits_ & kPooled) != 0; }
  void reset();

  friend bool operator==(const TEntryPtr& a, std::nullptr_t) { return a.bits_ == 0; }

 private:
  static constexpr uintptr_t kPooled = 1;
  static TBaseEntry* Base(TBaseEntry* e) { return e; }
  uintptr_t bits_ = 0;
};

}  // namespace quenz
