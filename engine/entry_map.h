#pragma once
// The entries of one group, and the deletion records, keyed and walked in ascending ID order.
//
// A database is mostly a great many small records: a std::map spends a 48-byte tree node on each (64 with
// the allocator's own header), more than many records take in the file. Here the entries sit in sorted
// blocks of at most kBlock slots of 16 bytes, with the first ID of every block in an array of its own: a
// lookup is two binary searches over contiguous memory, an ordered walk reads the slots in sequence, and
// inserting moves at most one block's slots. Records read from a file arrive in ascending ID and fill
// blocks to the brim; blocks split in halves when an insert meets a full one.
//
// Deletion records are kept the same way, by value: a file may hold millions of them, and a tree node each
// would cost more than twice the record's 40 bytes.
//
// Unlike std::map, inserting or erasing invalidates iterators and references to slots. The entries
// themselves never move: a TBaseEntry pointer stays valid for as long as the store owns the entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "entry.h"
#include "entry_pool.h"

namespace quenz {

template <class Mapped, class Allocator = std::allocator<std::pair<uint64_t, Mapped>>>
class TBlockMap {
 public:
  using key_type = uint64_t;
  using mapped_type = Mapped;
  using value_type = std::pair<uint64_t, Mapped>;
  using size_type = size_t;
  using Block = std::vector<value_type, Allocator>;

  static constexpr size_t kBlock = 256;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TBlockMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using Blocks = std::conditional_t<Const, const std::vector<Block>, std::vector<Block>>;

    Iter() = default;
    Iter(Blocks* blocks, size_t block, size_t item) : blocks_(blocks), block_(block), item_(item) {}
    // A mutable iterator converts to a const one, as with the standard containers.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : blocks_(other.blocks_), block_(other.block_), item_(other.item_) {}

    reference operator*() const { return (*blocks_)[block_][item_]; }
    pointer operator->() const { return &(*blocks_)[block_][item_]; }
    Iter& operator++() {
      if (++item_ == (*blocks_)[block_].size()) {
        ++block_;
        item_ = 0;
      }
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    Iter& operator--() {
      if (item_ == 0) {
        --block_;
        item_ = (*blocks_)[block_].size() - 1;
      } else {
        --item_;
      }
      return *this;
    }
    Iter operator--(int) {
      Iter before = *this;
      --*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.block_ == b.block_ && a.item_ == b.item_; }

   private:
    friend class TBlockMap;
    friend class Iter<!Const>;
    Blocks* blocks_ = nullptr;
    size_t block_ = 0;
    size_t item_ = 0;
  };

  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TBlockMap() = default;
  TBlockMap(const TBlockMap&) = default;
  TBlockMap& operator=(const TBlockMap&) = default;
  TBlockMap(TBlockMap&&) noexcept = default;
  TBlockMap& operator=(TBlockMap&&) noexcept = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    blocks_.clear();
    firsts_.clear();
    size_ = 0;
  }

  iterator begin() { return {&blocks_, 0, 0}; }
  iterator end() { return {&blocks_, blocks_.size(), 0}; }
  const_iterator begin() const { return {&blocks_, 0, 0}; }
  const_iterator end() const { return {&blocks_, blocks_.size(), 0}; }
  // The map in parts of whole blocks, for walks that split it between threads while nothing changes it: the
  // first entry of a block (end() for the count).
  size_t BlockCount() const { return blocks_.size(); }
  const_iterator BlockBegin(size_t block) const { return {&blocks_, block, 0}; }
  size_t BlockSize(size_t block) const { return blocks_[block].size(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  iterator find(uint64_t id) {
    const auto [block, item, found] = Locate(id);
    return found ? iterator(&blocks_, block, item) : end();
  }
  const_iterator find(uint64_t id) const {
    const auto [block, item, found] = Locate(id);
    return found ? const_iterator(&blocks_, block, item) : end();
  }
  size_t count(uint64_t id) const { return std::get<2>(Locate(id)) ? 1 : 0; }
  mapped_type& at(uint64_t id) {
    const auto [block, item, found] = Locate(id);
    if (!found) throw std::out_of_range("no slot for the ID");
    return blocks_[block][item].second;
  }
  const mapped_type& at(uint64_t id) const {
    const auto [block, item, found] = Locate(id);
    if (!found) throw std::out_of_range("no slot for the ID");
    return blocks_[block][item].second;
  }

  // The first slot whose ID is not below id.
  iterator lower_bound(uint64_t id) {
    const auto [block, item, found] = Locate(id);
    (void)found;
    return Normalised(block, item);
  }

  // Inserts an empty slot when there is none for id.
  mapped_type& operator[](uint64_t id) { return Insert(id, mapped_type{}).first->second; }

  // Inserts unless id is present; the value is left untouched then.
  std::pair<iterator, bool> emplace(uint64_t id, mapped_type value) { return Insert(id, std::move(value)); }
  // The hint is no help to sorted blocks, which find the place by a binary search anyway; appending at the
  // end is fast with or without it.
  iterator emplace_hint(const_iterator, uint64_t id, mapped_type value) {
    return Insert(id, std::move(value)).first;
  }

  void erase(const_iterator at) { EraseAt(at.block_, at.item_); }
  size_t erase(uint64_t id) {
    const auto [block, item, found] = Locate(id);
    if (!found) return 0;
    EraseAt(block, item);
    return 1;
  }

 private:
  // The block that would hold id (the first block for an ID below all), the slot of id or of its place
  // within it, and whether the slot holds id.
  std::tuple<size_t, size_t, bool> Locate(uint64_t id) const {
    if (blocks_.empty()) return {0, 0, false};
    auto after = std::upper_bound(firsts_.begin(), firsts_.end(), id);
    const size_t block = after == firsts_.begin() ? 0 : static_cast<size_t>(after - firsts_.begin()) - 1;
    const Block& row = blocks_[block];
    auto at = std::lower_bound(row.begin(), row.end(), id,
                               [](const value_type& slot, uint64_t key) { return slot.first < key; });
    const size_t item = static_cast<size_t>(at - row.begin());
    return {block, item, at != row.end() && at->first == id};
  }

  // An iterator for a slot position that may lie one past the end of its block.
  iterator Normalised(size_t block, size_t item) {
    if (block < blocks_.size() && item == blocks_[block].size()) return {&blocks_, block + 1, 0};
    return {&blocks_, block, item};
  }

  std::pair<iterator, bool> Insert(uint64_t id, mapped_type value) {
    // Records read from a file come in ascending ID: they go at the end without a search.
    if (blocks_.empty() || blocks_.back().back().first < id) {
      if (blocks_.empty() || blocks_.back().size() >= kBlock) {
        blocks_.emplace_back().reserve(kBlock);
        firsts_.push_back(id);
      }
      blocks_.back().emplace_back(id, std::move(value));
      ++size_;
      return {iterator(&blocks_, blocks_.size() - 1, blocks_.back().size() - 1), true};
    }
    auto [block, item, found] = Locate(id);
    if (found) return {iterator(&blocks_, block, item), false};
    if (blocks_[block].size() >= kBlock) {
      // Split the full block in halves; the new slot goes into the half that covers it.
      const size_t half = kBlock / 2;
      Block upper;
      upper.reserve(half);
      std::move(blocks_[block].begin() + half, blocks_[block].end(), std::back_inserter(upper));
      blocks_[block].erase(blocks_[block].begin() + half, blocks_[block].end());
      firsts_.insert(firsts_.begin() + block + 1, upper.front().first);
      blocks_.insert(blocks_.begin() + block + 1, std::move(upper));
      if (item > half) {
        ++block;
        item -= half;
      }
    }
    Block& row = blocks_[block];
    row.emplace(row.begin() + item, id, std::move(value));
    if (item == 0) firsts_[block] = id;
    ++size_;
    return {iterator(&blocks_, block, item), true};
  }

  void EraseAt(size_t block, size_t item) {
    Block& row = blocks_[block];
    row.erase(row.begin() + item);
    --size_;
    if (row.empty()) {
      blocks_.erase(blocks_.begin() + block);
      firsts_.erase(firsts_.begin() + block);
      return;
    }
    if (item == 0) firsts_[block] = row.front().first;
    // Many erasures must not leave a long row of nearly empty blocks behind: a small block joins its
    // follower when both fit into one.
    if (row.size() < kBlock / 4 && block + 1 < blocks_.size() &&
        row.size() + blocks_[block + 1].size() <= kBlock) {
      Block& next = blocks_[block + 1];
      next.insert(next.begin(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
      firsts_[block + 1] = next.front().first;
      blocks_.erase(blocks_.begin() + block);
      firsts_.erase(firsts_.begin() + block);
    }
  }

  std::vector<Block> blocks_;
  std::vector<uint64_t> firsts_;  // the first ID of each block
  size_t size_ = 0;
};

// The entries of one group, each owned by the store (on the heap, or in the store's pool), in blocks that a
// load places in the pool as well.
using TEntryMap = TBlockMap<TEntryPtr, TEntryBlockAllocator<std::pair<uint64_t, TEntryPtr>>>;
// Deletion records by the ID of the deleted entry.
using TDeletionMap = TBlockMap<THeader>;

}  // namespace quenz
