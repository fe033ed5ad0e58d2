// The per-group generation of the store: every path that changes a group's entries moves it, so that caches
// built from a group can tell that they are out of date; reads and refusals leave it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "records_fixture.h"
#include "store_fixture.h"
#include "tagged.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Each case gets a fresh store with one parent in the main group and one child in the group being
// watched.
struct Filled {
  TestStore db;
  uint64_t named = 0;
  uint64_t child = 0;
  Filled() {
    db.SetCurrentUser(0);
    named = db.SaveNamed(U"a", 1);
    child = db.Save(std::make_unique<ChildEntry>(named, 2), db.Now());
  }
};

// Lets a case build its stream inside one expression: put appends records to the buffer that is
// returned.
std::vector<uint8_t> Records(const std::function<void(std::vector<uint8_t>&)>& put) {
  std::vector<uint8_t> out;
  put(out);
  return out;
}

using StoreGeneration = RecordTest;

TEST_F(StoreGeneration, MovesWithEveryChangeOfTheGroupOnly) {
  struct Case {
    const char* name;
    std::function<void(Filled&)> act;
    bool moves;  // the generation of group 4, the child's
  } cases[] = {
      {"save new", [](Filled& s) { s.db.Save(std::make_unique<ChildEntry>(9, 1), s.db.Now()); }, true},
      {"save existing",
       [](Filled& s) {
         // Saving under the child's own ID takes the path that replaces an entry; the value goes
         // from 2 to 3.
         auto c = std::make_unique<ChildEntry>(s.named, 3);
         c->Header.ID = s.child;
         s.db.Save(std::move(c), s.db.Now());
       },
       true},
      {"delete", [](Filled& s) { s.db.DeleteEntry(kGroupChildren, s.child); }, true},
      {"undo",
       [](Filled& s) {
         s.db.BeginUndo(3);
         s.db.DeleteEntry(kGroupChildren, s.child);
         // Read again after the deletion, because the deletion alone would satisfy the outer
         // check. Undo has to raise the number, not restore the earlier one, or a cache built in
         // between could pass for current.
         const uint64_t before = s.db.Generation(kGroupChildren);
         s.db.Undo();
         EXPECT_GT(s.db.Generation(kGroupChildren), before);
       },
       true},
      {"redo",
       [](Filled& s) {
         s.db.BeginUndo(3);
         s.db.DeleteEntry(kGroupChildren, s.child);
         s.db.Undo();
         // Taken after Undo, so that Redo alone can account for the growth.
         const uint64_t before = s.db.Generation(kGroupChildren);
         s.db.Redo();
         EXPECT_GT(s.db.Generation(kGroupChildren), before);
       },
       true},
      {"merged newer record",
       [](Filled& s) {
         s.db.Load(Records([&](auto& out) {
           // The largest possible stamp makes the record newer than the stored child, whatever Now
           // returned.
           PutHeader(out, MakeHeader(s.child, UINT64_MAX, kTypeChild, 0, 12));
           // Twelve zero bytes make a full body, with parent 0 and value 0, matching the size in
           // the header.
           out.resize(out.size() + 12, 0);
         }));
       },
       true},
      {"merged deletion",
       [](Filled& s) { s.db.Load(Records([&](auto& out) { PutDeletion(out, s.child, UINT64_MAX, kTypeChild); })); },
       true},
      {"merged new record",
       [](Filled& s) {
         s.db.Load(Records([](auto& out) {
           // No child is stored under 123, so there is nothing to compare with and even a stamp of
           // 1 gets in.
           PutHeader(out, MakeHeader(123, 1, kTypeChild, 0, 12));
           out.resize(out.size() + 12, 0);
         }));
       },
       true},
      {"clear", [](Filled& s) { s.db.Clear(); }, true},
      {"handed out for writing", [](Filled& s) { s.db.GetEntryForWrite(s.child, kGroupChildren); }, true},
      {"merged older record",
       [](Filled& s) {
         // A stamp of 1 is older than the one the child was saved with, so the stored child stays
         // and caches remain valid.
         s.db.Load(Records([&](auto& out) {
           PutHeader(out, MakeHeader(s.child, 1, kTypeChild, 0, 12));
           out.resize(out.size() + 12, 0);
         }));
       },
       false},
      {"change in another group", [](Filled& s) { s.db.SaveNamed(U"b", 2); }, false},
      {"refusals",
       [](Filled& s) {
         auto tag = std::make_unique<TTag>(s.named, 5);  // another type under the child's ID
         tag->Header.ID = s.child;
         EXPECT_EQ(s.db.Save(std::move(tag), s.db.Now()), 0u);
         EXPECT_FALSE(s.db.DeleteEntry(kGroupChildren, 424242));
       },
       false},
      {"reads",
       [](Filled& s) {
         std::vector<const TBaseEntry*> out;
         s.db.GetEntries(kTypeChild, kGroupChildren, out);
         s.db.GetChildEntries(s.named, kTypeChild, out);
         // A plain lookup leaves the generation alone, while GetEntryForWrite moves it even if the
         // caller then changes nothing.
         s.db.GetEntry(s.child, kGroupChildren);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filled s;
    // Filled has already saved a child, so the starting number is taken after it is built.
    const uint64_t before = s.db.Generation(kGroupChildren);
    c.act(s);
    // Comparing with moves checks both directions: a needless move fails a case just as a missing
    // one does.
    EXPECT_EQ(s.db.Generation(kGroupChildren) != before, c.moves);
  }
}

}  // namespace
