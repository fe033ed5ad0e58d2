// The pool that holds the entries a load reads: its room, and a loaded database whose entries and texts
// live there through edits, undo, merges, copies taken out of the store and the next load (the sanitizers
// see any use of room that went back to the pool).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "db_fixture.h"
#include "entry_pool.h"

namespace quenz::testing {
namespace {

TEST(EntryPool, HandsOutAlignedRoomInSequenceAndTakesItBackOnlyAsAWhole) {
  TEntryPool pool;
  EXPECT_EQ(pool.Allocate(TEntryPool::kLargest + 1), nullptr);
  EXPECT_EQ(pool.Reserved(), 0u);

  std::vector<void*> placed;
  for (size_t n : {1, 7, 8, 9, 56, 472, 3000, 100})
    placed.push_back(pool.Allocate(n));
  for (void* p : placed) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TEntryPool::kAlignment, 0u);
    EXPECT_TRUE(pool.Owns(p));
  }
  int outside = 0;
  EXPECT_FALSE(pool.Owns(&outside));

  // Only the room handed out last comes back at once; the room before it stays taken.
  pool.Unallocate(placed.back(), 100);
  EXPECT_EQ(pool.Allocate(100), placed.back());
  pool.Unallocate(placed.front(), 1);
  EXPECT_NE(pool.Allocate(1), placed.front());

  // Far more than one chunk holds, then all of it again from the start.
  for (int i = 0; i < 20000; ++i) ASSERT_NE(pool.Allocate(200), nullptr);
  const size_t reserved = pool.Reserved();
  pool.Reset();
  EXPECT_EQ(pool.Allocate(1), placed.front());
  EXPECT_EQ(pool.Reserved(), reserved);
  pool.Trim();
  EXPECT_LT(pool.Reserved(), reserved);
  pool.Reset();
  pool.Trim();
  EXPECT_EQ(pool.Reserved(), 0u);
}

// The blocks of the store's maps: in the pool while a scope is open, on the heap otherwise, and each goes
// back where it came from whatever scope is open when it goes (the sanitizers see a pool room deleted, or a
// heap block left behind).
TEST(EntryPool, BlockRoomComesFromThePoolOnlyWithinAScopeAndGoesBackWhereItCameFrom) {
  using Slot = std::pair<uint64_t, uint64_t>;
  using Block = std::vector<Slot, TEntryBlockAllocator<Slot>>;
  TEntryPool pool;
  Block outside;
  outside.reserve(256);
  EXPECT_FALSE(pool.Owns(outside.data()));
  Block inside;
  Block grown;
  {
    const TEntryPool::Scope scope(pool);
    inside.reserve(256);
    grown.reserve(4);
    grown.assign(4, Slot{1, 2});
    // Larger than the pool hands out: from the heap within the scope too.
    Block large;
    large.reserve(TEntryPool::kLargest / sizeof(Slot) + 1);
    EXPECT_FALSE(pool.Owns(large.data()));
    // Room made outside goes back to the heap within a scope; the smaller room made now is the pool's.
    outside.assign(3, Slot{3, 4});
    outside.shrink_to_fit();
    EXPECT_TRUE(pool.Owns(outside.data()));
  }
  EXPECT_TRUE(pool.Owns(inside.data()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(inside.data()) % alignof(Slot), 0u);
  ASSERT_TRUE(pool.Owns(grown.data()));
  // Grown after the scope: the slots move to the heap, the pool's room stays with the pool.
  grown.resize(300, Slot{5, 6});
  EXPECT_FALSE(pool.Owns(grown.data()));
  EXPECT_EQ(grown[3], (Slot{1, 2}));
  EXPECT_EQ(grown[299], (Slot{5, 6}));
  EXPECT_EQ(outside[2], (Slot{3, 4}));
  inside = Block();
  grown = Block();
  outside = Block();
  pool.Reset();
}

// A text read into an entry of the pool takes room for its units alone (their count kept beside the
// address) up to the longest such count, a count of its own beyond; either way its units read back as
// they were stored, in the pool and in a copy taken out of it.
TEST(EntryPool, AReadTextTakesRoomForItsUnitsAndReadsBackWhole) {
  for (const size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7999}, size_t{65535},
                             size_t{65536}, size_t{70000}}) {
    std::vector<uint8_t> stored(2 * count);
    for (size_t i = 0; i < count; ++i) {
      // Units of every width, lone surrogates among them: stored as they are.
      const auto unit = static_cast<uint16_t>((i * 40503u + 17u) & 0xFFFF);
      stored[2 * i] = static_cast<uint8_t>(unit & 0xFF);
      stored[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
    TEntryPool pool;
    TEntryPool::Scope scope(pool);
    std::unique_ptr<TStringEntry> text(new TStringEntry());
    ASSERT_TRUE(pool.Owns(text.get())) << count;
    ByteReader in(stored.data(), stored.size());
    ASSERT_TRUE(text->ReadData(in, static_cast<uint32_t>(count))) << count;
    const std::u16string_view units = text->Text();
    ASSERT_EQ(units.size(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(static_cast<uint16_t>(units[i]), stored[2 * i] | (stored[2 * i + 1] << 8)) << count << " at " << i;
    }
    EXPECT_EQ(text->Header.SecondaryType, count);
    EXPECT_EQ(text->Header.Size, 2 * count);
    // Texts too long for the pool take heap blocks; the others end where the next room begins.
    if (2 * count + 4 <= TEntryPool::kLargest) {
      const auto* units_at = reinterpret_cast<const uint8_t*>(units.data());
      const auto* next = static_cast<const uint8_t*>(pool.Allocate(1));
      const size_t prefix = count <= 0xFFFF && sizeof(uintptr_t) >= 8 ? 0 : 4;
      EXPECT_EQ(static_cast<size_t>(next - units_at) + prefix, TStringEntry::PooledBytes(count)) << count;
      if (prefix == 0) {
        EXPECT_LE(TStringEntry::PooledBytes(count), 2 * count + 6) << count;
      }
    }
    const TStringEntry copy(*text);
    EXPECT_EQ(copy.Text(), units) << count;
    TStringEntry moved(std::move(*text));
    EXPECT_EQ(moved.Text(), copy.Text()) << count;
    EXPECT_TRUE(text->Text().empty()) << count;
    // The entry's destructor leaves the room to the pool, which takes it back as a whole.
    text.reset();
  }
}

// A database of `count` named entries, saved.
std::vector<uint8_t> SavedDatabase(int count, const std::u32string& prefix) {
  TestDB db;
  db.Open(77);
  db.Login(0);
  for (int i = 1; i <= count; ++i) db.SaveNamed(prefix + std::u32string(U"entry ") + std::u32string(i % 7 + 1, U'x'), i, i);
  return db.SaveToMemory();
}

std::u32string NameOf(TestDB& db, uint64_t id) {
  const NamedEntry* e = db.Named(id);
  if (e == nullptr) return U"(none)";
  std::u32string text;
  db.GetText(e->NameID, text);
  return text;
}

TEST(EntryPool, ALoadedDatabaseKeepsItsEntriesThroughEditsUndoMergesCopiesAndTheNextLoad) {
  constexpr int kCount = 3000;
  const std::vector<uint8_t> file = SavedDatabase(kCount, U"");

  TestDB db;
  ASSERT_EQ(db.LoadBytes(file), 0);
  db.Login(0);
  ASSERT_EQ(db.Named(5)->Value, 5u);
  ASSERT_EQ(NameOf(db, 5), U"entry xxxxxx");

  // A text copied out of the store outlives the load that read it.
  const auto* stored = static_cast<const TStringEntry*>(db.GetEntry(db.Named(5)->NameID, kGroupTexts));
  ASSERT_NE(stored, nullptr);
  TStringEntry copy(*stored);
  // Moving a text out of the store takes its units along (a copy of them).
  auto* other = static_cast<TStringEntry*>(db.GetEntryForWrite(db.Named(6)->NameID, kGroupTexts));
  ASSERT_NE(other, nullptr);
  TStringEntry moved(std::move(*other));

  // Edits, a deletion, undo and redo over loaded entries.
  db.BeginUndo(3);
  db.SaveNamed(U"edited", 1000, 10);
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, 11));
  db.Undo();
  EXPECT_EQ(NameOf(db, 10), U"entry xxxx");
  EXPECT_EQ(db.Named(11)->Value, 11u);
  db.Redo();
  EXPECT_EQ(NameOf(db, 10), U"edited");
  EXPECT_EQ(db.Named(11), nullptr);

  // A merge of a newer copy replaces loaded versions.
  TestDB newer;
  ASSERT_EQ(newer.LoadBytes(file), 0);
  newer.Login(0);
  newer.SaveNamed(U"newer", 2000, 20);
  ASSERT_EQ(db.MergeBytes(newer.SaveToMemory()), 0);
  EXPECT_EQ(NameOf(db, 20), U"newer");
  EXPECT_EQ(db.Named(20)->Value, 2000u);

  // The next load holds the file again, in the room the first one took.
  const AllocationScope scope;
  ASSERT_EQ(db.LoadBytes(SavedDatabase(kCount, U"second ")), 0);
  db.Login(0);
  EXPECT_EQ(NameOf(db, 10), U"second entry xxxx");
  EXPECT_EQ(db.Named(11)->Value, 11u);
  EXPECT_EQ(db.Entries[kGroupMain].size(), static_cast<size_t>(kCount));
  const int64_t held = scope.Held();
  ASSERT_EQ(db.LoadBytes(SavedDatabase(kCount, U"second ")), 0);
  EXPECT_LE(scope.Held(), held + 64 * 1024) << "a load into a database already loaded takes room again";
  // Closing gives back the room, also that of the first load, taken before the scope.
  db.Close();
  EXPECT_LT(scope.Held(), 0) << "closing kept the room of the entries";

  EXPECT_EQ(copy.Decoded(), U"entry xxxxxx");
  EXPECT_EQ(moved.Decoded(), U"entry xxxxxxx");
}

TEST(EntryPool, ALoadThatRunsOutOfMemoryFailsAndLeavesTheDatabaseClosed) {
  const std::vector<uint8_t> file = SavedDatabase(20000, U"a longer name for every entry ");
  TestDB db;
  {
    InputStream in;
    in.AttachBuffer(std::vector<uint8_t>(file));
    const AllocationScope scope(2 << 20);
    EXPECT_EQ(db.Load(in), -1);
  }
  EXPECT_FALSE(db.Opened);
  EXPECT_TRUE(db.Empty());
  // And the pool serves the load that has the memory.
  ASSERT_EQ(db.LoadBytes(file), 0);
  db.Login(0);
  EXPECT_EQ(db.Named(20000)->Value, 20000u);
}

}  // namespace
}  // namespace quenz::testing
