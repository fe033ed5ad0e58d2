#include "core_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "clock.h"
#include "store_fixture.h"
#include "streams.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetForTesting(1700000000, 0); }
  void TearDown() override { clock::SetForTesting(std::nullopt); }
  void Tick(int64_t seconds = 1) { clock::SetForTesting(clock::WallSeconds() + seconds, 0); }
  TestStore db;
};

TEST_F(StoreTest, StampsAreLocalSecondsTimesTenThousandPlusProcessorTicks) {
  clock::SetForTesting(1700000000, 12345);
  EXPECT_EQ(db.Now(), static_cast<uint64_t>(clock::LocalSecondsAsUtc()) * 10000 + 345 * 10);
}

TEST_F(StoreTest, NewIdsGrowAndSkipFutureAndHeldIds) {
  const uint64_t a = db.NewID();
  EXPECT_GE(a, db.Now());
  EXPECT_LE(a, db.Now() + 9);
  const uint64_t b = db.NewID();
  EXPECT_GT(b, a);

  // A file whose largest ID lies in the future of the clock.
  std::vector<uint8_t> s;
  const uint64_t future = db.Now() * 2;
  PutNamed(s, future, 1, 0, 0);
  ASSERT_TRUE(db.Load(s));
  const uint64_t c = db.NewID();
  EXPECT_GE(c, future + 3000);
  EXPECT_LE(c, future + 9999);

  // Near 2^64 the rule would wrap to small numbers; IDs stay non-zero and unused.
  std::vector<uint8_t> top;
  PutNamed(top, UINT64_MAX - 100, 1, 0, 0);
  PutDeletion(top, UINT64_MAX, 1, kTypeNamed);
  ASSERT_TRUE(db.Load(top));
  for (int i = 0; i < 50; ++i) {
    const uint64_t id = db.NewID();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, UINT64_MAX);
    EXPECT_NE(id, UINT64_MAX - 100);
    EXPECT_EQ(db.SaveNamed(U"x", i, id), id);
  }
}

TEST_F(StoreTest, SaveStoresTextsAsEntriesOfTheirOwn) {
  const uint64_t id = db.SaveNamed(U"Groceries \U0001F34E", 1);
  ASSERT_NE(id, 0u);
  const NamedEntry* e = db.Named(id);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Name.empty()) << "a stored entry keeps only its text IDs";
  EXPECT_NE(e->NameID, 0u);
  EXPECT_EQ(db.NameOf(id), U"Groceries \U0001F34E");
  // The text's change comes before its owner's.
  ASSERT_EQ(db.SyncItems.size(), 2u);
  EXPECT_EQ(db.SyncItems[0].Type, kTypeString);
  EXPECT_EQ(db.SyncItems[1].ID, id);

  // A copy with its texts loaded, changed and saved back, reuses the text entry.
  NamedEntry copy = *e;
  copy.LoadTexts(db);
  EXPECT_EQ(copy.Name, U"Groceries \U0001F34E");
  copy.Name = U"Food";
  const uint64_t nameID = copy.NameID;
  EXPECT_EQ(db.Save(std::make_unique<NamedEntry>(copy), db.Now()), id);
  EXPECT_EQ(db.Named(id)->NameID, nameID);
  EXPECT_EQ(db.NameOf(id), U"Food");

  // An empty text deletes the text entry and leaves ID 0.
  copy.Name.clear();
  db.Save(std::make_unique<NamedEntry>(copy), db.Now());
  EXPECT_EQ(db.Named(id)->NameID, 0u);
  EXPECT_FALSE(db.HasEntry(nameID, kGroupTexts));
  EXPECT_TRUE(db.Deleted.count(nameID));
}

TEST_F(StoreTest, HandleIsEmptyOnEveryPath) {
  const uint64_t id = db.SaveNamed(U"a", 1);
  std::unique_ptr<TBaseEntry> accepted = std::make_unique<NamedEntry>(U"b", 2);
  EXPECT_NE(db.SaveEntry(accepted, db.Now()), 0u);
  EXPECT_EQ(accepted, nullptr);

  std::unique_ptr<TBaseEntry> wrongType = std::make_unique<TStringEntry>(U"t");
  wrongType->Header.ID = db.Named(id)->NameID;
  auto* child = new ChildEntry(1, 1);
  child->Header.ID = id;  // same ID, other group: a separate entry
  std::unique_ptr<TBaseEntry> otherGroup(child);
  EXPECT_EQ(db.SaveEntry(otherGroup, db.Now()), id);
  EXPECT_EQ(otherGroup, nullptr);

  std::unique_ptr<TBaseEntry> refused = std::make_unique<ChildEntry>(1, 1);
  refused->Header.ID = db.Named(id)->NameID;  // group 6 holds a text there; a child lives in group 4
  EXPECT_NE(db.SaveEntry(refused, db.Now()), 0u);

  std::unique_ptr<TBaseEntry> sameGroupOtherType = std::make_unique<NamedEntry>(U"c", 3);
  sameGroupOtherType->Header.ID = id;
  sameGroupOtherType->Header.Type = kTypeNamed + 50;
  EXPECT_EQ(db.SaveEntry(sameGroupOtherType, db.Now()), 0u) << "another type under an existing ID is refused";
  EXPECT_EQ(sameGroupOtherType, nullptr);
  EXPECT_EQ(db.Named(id)->Value, 1u);
}

TEST_F(StoreTest, SaveOverDeletionRecordStampsAboveIt) {
  const uint64_t id = db.SaveNamed(U"a", 1);
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, id));
  const uint64_t d = db.Deleted.at(id).LastModDate;
  EXPECT_EQ(db.Deleted.at(id).Type, kTypeDeleted);
  EXPECT_EQ(db.Deleted.at(id).SecondaryType, kTypeNamed);
  EXPECT_EQ(db.SaveNamed(U"b", 2, id, d - 5), id);
  EXPECT_EQ(db.Named(id)->Header.LastModDate, d + 1);
  EXPECT_EQ(db.Deleted.count(id), 0u);
}

TEST_F(StoreTest, DeleteMakesRecordsForEntryAndTexts) {
  const uint64_t id = db.SaveNamed(U"a", 1);
  const uint64_t textID = db.Named(id)->NameID;
  db.SyncItems.clear();
  EXPECT_FALSE(db.DeleteEntry(kGroupMain, 0));
  EXPECT_FALSE(db.DeleteEntry(kGroupTransactions, id)) << "only the given group is searched";
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, id));
  EXPECT_FALSE(db.HasEntry(id, kGroupMain));
  EXPECT_FALSE(db.HasEntry(textID, kGroupTexts));
  EXPECT_TRUE(db.Deleted.count(textID));
  ASSERT_EQ(db.SyncItems.size(), 2u);
  EXPECT_EQ(db.SyncItems[0].ID, textID);
  EXPECT_TRUE(db.SyncItems[1].IsDeleted);
  EXPECT_EQ(db.SyncItems[1].ID, id);
}

TEST_F(StoreTest, SetTextRules) {
  EXPECT_EQ(db.SetText(0, U""), 0u);
  EXPECT_TRUE(db.SyncItems.empty());
  const uint64_t id = db.SetText(0, U"x");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(db.SetText(id, U"y"), id);
  std::u32string out = U"junk";
  EXPECT_TRUE(db.GetText(id, out));
  EXPECT_EQ(out, U"y");
  EXPECT_EQ(db.SetText(id, U""), 0u);
  EXPECT_FALSE(db.GetText(id, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(db.GetText(0, out));
}

TEST_F(StoreTest, UndoAndRedoOfAnAddedEntryWithText) {
  db.BeginUndo(2);
  const uint64_t id = db.SaveNamed(U"Rent", 7);
  const uint64_t textID = db.Named(id)->NameID;
  EXPECT_EQ(db.GetUndoType(), 2u);

  Tick();
  db.Undo();
  EXPECT_FALSE(db.HasEntry(id, kGroupMain));
  EXPECT_FALSE(db.HasEntry(textID, kGroupTexts));
  ASSERT_TRUE(db.Deleted.count(id));
  EXPECT_EQ(db.UndoIndex, 0u);
  EXPECT_EQ(db.GetRedoType(), 2u);

  Tick();
  const uint64_t deletedAt = db.Deleted.at(id).LastModDate;
  db.Redo();
  ASSERT_TRUE(db.HasEntry(id, kGroupMain));
  EXPECT_EQ(db.NameOf(id), U"Rent");
  EXPECT_GT(db.Named(id)->Header.LastModDate, deletedAt);
  EXPECT_EQ(db.Deleted.count(id), 0u);
  EXPECT_EQ(db.UndoIndex, 1u);

  // And undo again: the step now holds the inverse of the redo.
  db.Undo();
  EXPECT_FALSE(db.HasEntry(id, kGroupMain));
}

TEST_F(StoreTest, UndoOfOneEntryChangedTwiceRestoresTheFirstVersion) {
  const uint64_t id = db.SaveNamed(U"v1", 1);
  db.BeginUndo(3);
  db.SaveNamed(U"v2", 2, id);
  db.SaveNamed(U"v3", 3, id);
  db.Undo();
  EXPECT_EQ(db.Named(id)->Value, 1u);
  EXPECT_EQ(db.NameOf(id), U"v1");
  db.Redo();
  EXPECT_EQ(db.Named(id)->Value, 3u);
  EXPECT_EQ(db.NameOf(id), U"v3");
}

// Undo returns to the state before the step, also for entries the step created and then changed, or
// deleted and created again under the same ID.
TEST_F(StoreTest, UndoOfEntriesCreatedAndChangedInOneStep) {
  db.BeginUndo(2);
  const uint64_t added = db.SaveNamed(U"new", 1);
  db.SaveNamed(U"edited", 2, added);
  db.Undo();
  EXPECT_FALSE(db.HasEntry(added, kGroupMain)) << "an entry the step created is gone after undo";
  db.Redo();
  ASSERT_TRUE(db.HasEntry(added, kGroupMain));
  EXPECT_EQ(db.Named(added)->Value, 2u);
  EXPECT_EQ(db.NameOf(added), U"edited");

  const uint64_t kept = db.SaveNamed(U"orig", 5);
  db.BeginUndo(4);
  db.DeleteEntry(kGroupMain, kept);
  db.SaveNamed(U"again", 6, kept);
  db.SaveNamed(U"again2", 7, kept);
  db.Undo();
  ASSERT_TRUE(db.HasEntry(kept, kGroupMain));
  EXPECT_EQ(db.Named(kept)->Value, 5u);
  EXPECT_EQ(db.NameOf(kept), U"orig");
  db.Redo();
  EXPECT_EQ(db.Named(kept)->Value, 7u);
  EXPECT_EQ(db.NameOf(kept), U"again2");
  db.Undo();
  EXPECT_EQ(db.Named(kept)->Value, 5u);
}

TEST_F(StoreTest, UndoOfDeleteBringsEntryAndTextsBack) {
  const uint64_t id = db.SaveNamed(U"Car", 4);
  db.BeginUndo(4);
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, id));
  db.Undo();
  ASSERT_TRUE(db.HasEntry(id, kGroupMain));
  EXPECT_EQ(db.NameOf(id), U"Car");
  EXPECT_TRUE(db.Deleted.empty());
}

TEST_F(StoreTest, UndoCursorNeverWrapsAndNewStepsDiscardRedo) {
  // Changes made with no step open cannot be undone, and the cursor stays at 0.
  db.SaveNamed(U"a", 1);
  db.Undo();
  db.DropUndo();
  EXPECT_EQ(db.GetUndoType(), 0u);
  EXPECT_EQ(db.UndoIndex, 0u);
  EXPECT_EQ(db.Entries[kGroupMain].size(), 1u);

  db.BeginUndo(2);
  db.SaveNamed(U"b", 2);
  db.BeginUndo(2);
  db.SaveNamed(U"c", 3);
  db.Undo();
  db.Undo();
  EXPECT_EQ(db.UndoIndex, 0u);
  EXPECT_TRUE(db.HasUndoStep(1));
  EXPECT_TRUE(db.HasUndoStep(2));
  db.BeginUndo(3);
  EXPECT_EQ(db.GetUndoIndex(), 1u);
  EXPECT_FALSE(db.HasUndoStep(2)) << "a new step discards what could have been redone";
  EXPECT_EQ(db.GetRedoType(), 0u);

  // Across gaps too: steps above the cursor with a hole below them.
  db.UndoHistory[5].Type = 9;
  db.BeginUndo(3);
  EXPECT_FALSE(db.HasUndoStep(5));

  // Empty steps are dropped when asking for the undo type.
  db.BeginUndo(7);
  EXPECT_EQ(db.GetUndoType(), 0u);
  EXPECT_EQ(db.UndoIndex, 0u);
}

TEST_F(StoreTest, ListsBeforeLoginAndVisibility) {
  std::vector<const TBaseEntry*> out;
  db.SaveNamed(U"x", 1);
  EXPECT_FALSE(db.GetEntries(kTypeNamed, kGroupMain, out));
  EXPECT_TRUE(db.GetEntries(kTypeNamed, kGroupUsers, out)) << "users can be listed before login";

  auto hidden = std::make_unique<NamedEntry>(U"h", 2);
  hidden->SetAccess(false, true, 0);
  db.Save(std::move(hidden), db.Now());
  auto mine = std::make_unique<NamedEntry>(U"m", 3);
  mine->SetAccess(false, true, 42);
  db.Save(std::move(mine), db.Now());

  db.SetCurrentUser(0);
  EXPECT_TRUE(db.GetEntries(kTypeNamed, kGroupMain, out));
  EXPECT_EQ(out.size(), 3u);
  out.clear();
  db.SetCurrentUser(42);
  db.GetEntries(kTypeNamed, kGroupMain, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(static_cast<const NamedEntry*>(out[0])->Value, 1u);
  EXPECT_EQ(static_cast<const NamedEntry*>(out[1])->Value, 3u);
}

TEST_F(StoreTest, WriteRulesForAnotherUser) {
  auto locked = std::make_unique<NamedEntry>(U"locked", 1);
  locked->SetAccess(true, true, 0);
  const uint64_t lockedID = db.Save(std::move(locked), db.Now());
  const uint64_t openID = db.SaveNamed(U"open", 2);

  db.SetCurrentUser(7);
  EXPECT_EQ(db.SaveNamed(U"mine now", 3, lockedID), 0u);
  EXPECT_FALSE(db.DeleteEntry(kGroupMain, lockedID));
  EXPECT_EQ(db.NameOf(lockedID), U"locked");

  // An editable entry of the owner stays the owner's, with its flags, whatever the copy claims.
  auto claim = std::make_unique<NamedEntry>(U"changed", 4);
  claim->Header.ID = openID;
  claim->SetAccess(true, true, 7);
  EXPECT_EQ(db.Save(std::move(claim), db.Now()), openID);
  const NamedEntry* e = db.Named(openID);
  EXPECT_EQ(e->Value, 4u);
  EXPECT_EQ(e->Header.OwnerID, 0u);
  EXPECT_FALSE(e->Header.ReadOnly);
  EXPECT_FALSE(e->Header.Hidden);

  // The owner may change everything.
  db.SetCurrentUser(0);
  auto own = std::make_unique<NamedEntry>(U"x", 5);
  own->Header.ID = lockedID;
  own->SetAccess(false, false, 7);
  EXPECT_EQ(db.Save(std::move(own), db.Now()), lockedID);
  EXPECT_EQ(db.Named(lockedID)->Header.OwnerID, 7u);
}

TEST_F(StoreTest, ChildRecordsAreReplacedReusingTheirIds) {
  std::vector<std::unique_ptr<TBaseEntry>> list;
  for (uint32_t v : {1u, 2u, 3u}) list.push_back(std::make_unique<ChildEntry>(500, v));
  db.ReplaceChildEntries(500, kTypeChild, list);
  EXPECT_TRUE(list.empty());
  std::vector<const TBaseEntry*> kids;
  ASSERT_TRUE(db.GetChildEntries(500, kTypeChild, kids));
  ASSERT_EQ(kids.size(), 3u);
  const uint64_t first = kids[0]->Header.ID, second = kids[1]->Header.ID, third = kids[2]->Header.ID;

  list.push_back(std::make_unique<ChildEntry>(500, 9));
  list.push_back(std::make_unique<ChildEntry>(500, 8));
  db.ReplaceChildEntries(500, kTypeChild, list);
  kids.clear();
  db.GetChildEntries(500, kTypeChild, kids);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->Header.ID, first);
  EXPECT_EQ(static_cast<const ChildEntry*>(kids[0])->Value, 9u);
  EXPECT_EQ(kids[1]->Header.ID, second);
  EXPECT_TRUE(db.Deleted.count(third)) << "the surplus child gets a deletion record";

  db.ReplaceChildEntries(500, kTypeChild, list);  // empty list: all gone
  kids.clear();
  db.GetChildEntries(500, kTypeChild, kids);
  EXPECT_TRUE(kids.empty());
  EXPECT_FALSE(db.GetChildEntries(0, kTypeChild, kids));
}

// Child lookups answer from an index by parent; whatever changes the child group (saves, deletions,
// replacement lists, undo and redo, merged records and deletions, writes in place, Clear) they must give
// what a walk over the whole group gives.
TEST_F(StoreTest, ChildLookupsFollowEveryChangeToTheChildGroup) {
  db.SetCurrentUser(0);
  const uint64_t parents[] = {500, 600, 700};
  auto walk = [&](uint64_t parent) {
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : db.Entries[kGroupChildren])
      if (entry->Header.Type == kTypeChild && entry->GetParentID() == parent) ids.push_back(id);
    return ids;
  };
  auto check = [&](int step) {
    for (uint64_t parent : parents) {
      std::vector<const TBaseEntry*> kids;
      ASSERT_TRUE(db.GetChildEntries(parent, kTypeChild, kids));
      std::vector<uint64_t> ids;
      for (const TBaseEntry* k : kids) ids.push_back(k->Header.ID);
      ASSERT_EQ(ids, walk(parent)) << "step " << step << ", parent " << parent;
    }
  };
  std::mt19937 random(11);
  auto anyChild = [&]() -> uint64_t {
    if (db.Entries[kGroupChildren].empty()) return 0;
    auto it = db.Entries[kGroupChildren].begin();
    for (size_t n = random() % db.Entries[kGroupChildren].size(); n > 0; --n) ++it;
    return it->first;
  };
  for (int step = 0; step < 400; ++step) {
    Tick();
    const uint64_t parent = parents[random() % 3];
    switch (random() % 8) {
      case 0:
      case 1: {
        db.BeginUndo(1);
        db.Save(std::make_unique<ChildEntry>(parent, step), db.Now());
        break;
      }
      case 2: {
        std::vector<std::unique_ptr<TBaseEntry>> list;
        for (uint32_t n = random() % 4; n > 0; --n) list.push_back(std::make_unique<ChildEntry>(parent, n));
        db.BeginUndo(1);
        db.ReplaceChildEntries(parent, kTypeChild, list);
        break;
      }
      case 3:
        if (const uint64_t id = anyChild()) db.DeleteEntry(kGroupChildren, id);
        break;
      case 4:
        // A saved version under the same ID may move the record to another parent.
        if (const uint64_t id = anyChild()) {
          auto moved = std::make_unique<ChildEntry>(parent, 1);
          moved->Header.ID = id;
          db.Save(std::move(moved), db.Now());
        }
        break;
      case 5:
        if (random() % 2) db.Undo(); else db.Redo();
        break;
      case 6:
        if (const uint64_t id = anyChild()) {
          auto* child = static_cast<ChildEntry*>(db.GetEntryForWrite(id, kGroupChildren));
          child->ParentID = parent;
        }
        break;
      case 7: {
        // A copy's change image: one new record and the deletion of one held.
        TestStore other;
        other.SetCurrentUser(0);
        other.Save(std::make_unique<ChildEntry>(parent, 77), db.Now() + 5);
        std::vector<uint8_t> bytes = other.Stream();
        if (const uint64_t id = anyChild()) PutDeletion(bytes, id, db.Now() + 100000, kTypeChild);
        ASSERT_TRUE(db.Load(bytes));
        break;
      }
    }
    check(step);
  }
  db.Clear();
  check(-1);
}

TEST_F(StoreTest, WriteChangesOncePerIdInFirstChangeOrder) {
  const uint64_t a = db.SaveNamed(U"a", 1);
  const uint64_t b = db.SaveNamed(U"b", 2);
  db.SaveNamed(U"a2", 3, a);
  db.DeleteEntry(kGroupMain, b);  // saved, then deleted: only the deletion travels
  TestStore other;
  other.Load(db.Changes());
  EXPECT_TRUE(db.SyncItems.empty());
  EXPECT_EQ(other.Named(a)->Value, 3u);
  EXPECT_EQ(other.NameOf(a), U"a2");
  EXPECT_FALSE(other.HasEntry(b, kGroupMain));
  EXPECT_TRUE(other.Deleted.count(b));

  // Deleted, then saved again under the same ID: only the entry.
  db.DeleteEntry(kGroupMain, a);
  db.SaveNamed(U"back", 4, a);
  const auto bytes = db.Changes();
  size_t headers = 0, deletions = 0;
  for (size_t pos = 0; pos + 40 <= bytes.size();) {
    const THeader h = THeader::Parse(bytes.data() + pos);
    ++headers;
    if (h.Type == kTypeDeleted) ++deletions;
    pos += 40 + (h.Type == kTypeDeleted ? 0 : h.Size);
  }
  EXPECT_EQ(deletions, 1u) << "the old name text was deleted";
  EXPECT_EQ(headers, 3u);  // old text deletion, new text, entry

  EXPECT_TRUE(db.Changes().empty());
}

TEST_F(StoreTest, RecordStreamBytesAndRoundTrip) {
  const uint64_t id = db.SaveNamed(U"ab", 5, 1000, 77);
  const uint64_t textID = db.Named(id)->NameID;
  db.DeleteEntry(kGroupMain, db.SaveNamed(U"", 6, 2000, 88));
  const auto bytes = db.Stream();
  // group 0 (named), group 6 (its text), then the deletion record
  ASSERT_EQ(bytes.size(), 40u + 12 + 40 + 4 + 40);
  EXPECT_EQ(THeader::Parse(bytes.data()).ID, 1000u);
  EXPECT_EQ(THeader::Parse(bytes.data()).LastModDate, 77u);
  EXPECT_EQ(THeader::Parse(bytes.data() + 52).ID, textID);
  EXPECT_EQ(THeader::Parse(bytes.data() + 96).Type, kTypeDeleted);
  EXPECT_EQ(THeader::Parse(bytes.data() + 96).ID, 2000u);

  TestStore copy;
  ASSERT_TRUE(copy.Load(bytes));
  EXPECT_EQ(copy.Stream(), bytes);
  EXPECT_TRUE(copy.SyncItems.empty()) << "merged entries are not sent on again";
  EXPECT_EQ(copy.UndoIndex, 0u);
  EXPECT_EQ(copy.LastID, std::max({id, textID, uint64_t{2000}}));
}

// How one incoming record meets what the store holds.
TEST_F(StoreTest, MergeRulesOnStamps) {
  enum Held { kNothing, kEntry, kDeletion };
  struct Case {
    const char* name;
    Held held;
    uint64_t heldStamp;
    bool incomingIsDeletion;
    uint64_t incomingStamp;
    bool entryAfter;          // an entry of the ID is stored afterwards
    uint32_t valueAfter;      // its value (held 1, incoming 2)
    bool deletionAfter;       // a deletion record of the ID is stored afterwards
  } cases[] = {
      {"new entry", kNothing, 0, false, 10, true, 2, false},
      {"new deletion", kNothing, 0, true, 10, false, 0, true},
      {"equal stamp keeps the stored entry", kEntry, 10, false, 10, true, 1, false},
      {"one higher replaces it", kEntry, 10, false, 11, true, 2, false},
      {"older is dropped", kEntry, 10, false, 9, true, 1, false},
      {"deletion on equal stamp keeps the entry", kEntry, 10, true, 10, true, 1, false},
      {"deletion one newer removes the entry", kEntry, 10, true, 11, false, 0, true},
      {"entry older than deletion is dropped", kDeletion, 10, false, 9, false, 0, true},
      {"entry equal to deletion is kept", kDeletion, 10, false, 10, true, 2, false},
      {"entry newer than deletion is kept", kDeletion, 10, false, 11, true, 2, false},
      {"a newer second deletion raises the stamp", kDeletion, 10, true, 20, false, 0, true},
      {"an older second deletion leaves the stamp", kDeletion, 10, true, 5, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    std::vector<uint8_t> first;
    if (c.held == kEntry) PutNamed(first, 500, c.heldStamp, 0, 1);
    if (c.held == kDeletion) PutDeletion(first, 500, c.heldStamp, kTypeNamed);
    ASSERT_TRUE(s.Load(first));
    std::vector<uint8_t> second;
    if (c.incomingIsDeletion) {
      PutDeletion(second, 500, c.incomingStamp, kTypeNamed);
    } else {
      PutNamed(second, 500, c.incomingStamp, 0, 2);
    }
    ASSERT_TRUE(s.Load(second));
    EXPECT_EQ(s.HasEntry(500, kGroupMain), c.entryAfter);
    if (c.entryAfter) {
      EXPECT_EQ(s.Named(500)->Value, c.valueAfter);
    }
    EXPECT_EQ(s.Deleted.count(500) != 0, c.deletionAfter);
    if (c.held == kDeletion && c.incomingIsDeletion) {
      EXPECT_EQ(s.Deleted.at(500).LastModDate, std::max(c.heldStamp, c.incomingStamp));
    }
  }
}

// One entry deleted in two copies (stamps 10 and 30), and a version of it saved in a third between the two
// deletions (20) that reaches the first copy only after the newer deletion: it stays deleted there, as in
// the copy that deleted it last, in whatever order the three meet.
TEST_F(StoreTest, AVersionOlderThanTheNewestDeletionNeverBringsTheEntryBack) {
  std::vector<uint8_t> older, newer, version;
  PutDeletion(older, 500, 10, kTypeNamed);
  PutDeletion(newer, 500, 30, kTypeNamed);
  PutNamed(version, 500, 20, 0, 2);
  const std::vector<std::vector<uint8_t>*> streams = {&older, &newer, &version};
  std::vector<size_t> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    TestStore s;
    for (size_t i : order) ASSERT_TRUE(s.Load(*streams[i]));
    EXPECT_FALSE(s.HasEntry(500, kGroupMain));
    ASSERT_EQ(s.Deleted.count(500), 1u);
    EXPECT_EQ(s.Deleted.at(500).LastModDate, 30u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(StoreTest, DamagedStreams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool result;
    size_t entriesAfter;  // in group 0
  };
  std::vector<Case> cases;
  auto good = [] {
    std::vector<uint8_t> s;
    PutNamed(s, 100, 1, 0, 1);
    return s;
  };
  {
    auto s = good();
    s.resize(s.size() + 39, 0);  // a header cut short ends the stream normally
    cases.push_back({"truncated header", s, true, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(200, 1, kTypeNamed, 0, 12));
    s.insert(s.end(), 5, 0);  // data cut short
    cases.push_back({"record shorter than its layout", s, false, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(200, 1, kTypeNamed, 0, 8));  // Size below what the layout needs
    s.insert(s.end(), 12, 0);
    PutNamed(s, 300, 1, 0, 3);
    cases.push_back({"layout needs more than Size", s, false, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(200, 1, kTypeNamed, 5, 12));
    s.insert(s.end(), 12, 0);
    cases.push_back({"unknown layout version", s, false, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(200, 1, 777, 0, 3));
    s.insert(s.end(), {1, 2, 3});
    PutHeader(s, MakeHeader(201, 1, 0, 0, 2));
    s.insert(s.end(), {1, 2});
    PutNamed(s, 300, 1, 0, 3);
    cases.push_back({"unknown and zero types are skipped by their size", s, true, 2});
  }
  {
    auto s = good();
    PutNamed(s, 0, 1, 0, 3);
    PutDeletion(s, 0, 1, kTypeNamed);
    PutNamed(s, 300, 1, 0, 3);
    cases.push_back({"ID 0 is skipped", s, true, 2});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(400, 1, kTypeString, 0xFFFFFFFFu, 6));
    s.insert(s.end(), {'a', 0, 'b', 0, 'c', 0});
    cases.push_back({"text claiming 2^32 units", s, false, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(400, 1, 777, 0, 0xFFFFFFF0u));
    s.insert(s.end(), 100, 0);
    cases.push_back({"huge size of a skipped record", s, true, 1});
  }
  {
    auto s = good();
    PutHeader(s, MakeHeader(400, 1, kTypeNamed, 0, 0xFFFFFFF0u));
    s.insert(s.end(), 20, 0);
    // More than its type's layout holds: read for the layout, the rest passed over (here to the end).
    cases.push_back({"huge size of a known record", s, true, 2});
  }
  cases.push_back({"empty stream", {}, true, 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    EXPECT_EQ(s.Load(c.bytes), c.result);
    EXPECT_EQ(s.Entries[kGroupMain].size(), c.entriesAfter);
    EXPECT_EQ(s.UndoIndex, 0u);
    EXPECT_TRUE(s.UndoHistory.empty());
  }
}

TEST_F(StoreTest, LoadDiscardsRedoSteps) {
  db.BeginUndo(2);
  db.SaveNamed(U"a", 1);
  db.Undo();
  ASSERT_EQ(db.GetRedoType(), 2u);
  db.Load({});
  EXPECT_EQ(db.GetRedoType(), 0u);
}

TEST_F(StoreTest, ClearEmptiesEverythingButLogin) {
  db.SetCurrentUser(5);
  db.BeginUndo(2);
  db.SaveNamed(U"a", 1);
  db.Strings[2] = {9, 9};
  db.Clear();
  for (const auto& g : db.Entries) EXPECT_TRUE(g.empty());
  EXPECT_TRUE(db.SyncItems.empty());
  EXPECT_TRUE(db.UndoHistory.empty());
  EXPECT_EQ(db.CurrentUserID, 0u);
  EXPECT_EQ(db.LastID, 0u);
  EXPECT_EQ(db.Strings[2], TCoreDB::TStringSlot{});
  EXPECT_TRUE(db.LoggedIn);
}

}  // namespace

TEST_F(StoreTest, TheStreamSizeHintIsTheLastStreamWrittenOrTheLargestRead) {
  EXPECT_EQ(db.RecordStreamSizeHint(), 0u);
  for (int i = 0; i < 50; ++i) db.SaveNamed(U"entry " + std::u32string(i, U'x'), 1);
  CountingOutputStream first;
  ASSERT_TRUE(db.WriteEntries(first));
  EXPECT_GT(first.written(), 0u);
  EXPECT_EQ(db.RecordStreamSizeHint(), first.written());

  // A stream read whole gives its size to a fresh store.
  quenz::OutputStream bytes;
  bytes.UseMemory();
  ASSERT_TRUE(db.WriteEntries(bytes));
  TestStore other;
  quenz::InputStream in;
  in.AttachBuffer(bytes);
  ASSERT_TRUE(other.LoadEntries(in, true));
  EXPECT_EQ(other.RecordStreamSizeHint(), first.written());

  // More entries since: the next write says so.
  for (int i = 0; i < 10; ++i) db.SaveNamed(U"more", 1);
  CountingOutputStream second;
  ASSERT_TRUE(db.WriteEntries(second));
  EXPECT_GT(second.written(), first.written());
  EXPECT_EQ(db.RecordStreamSizeHint(), second.written());
}

TEST_F(StoreTest, AWalkWithPausesWritesTheSameStreamAndGivesUpWhenAPauseChangedTheStore) {
  // Texts and entries in two groups, and a deletion record, over several pauses of the walk.
  const uint64_t first = db.SaveNamed(U"first", 0);
  for (int i = 1; i < 3 * TCoreDB::kPauseEvery; ++i) db.SaveNamed(U"entry " + std::u32string(i % 7, U'x'), i);
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, db.SaveNamed(U"gone", 1)));
  const std::vector<uint8_t> plain = db.Stream();

  // Pauses that let someone in who only reads, or nobody at all: the same bytes, and the walk goes on.
  for (const bool admitted : {false, true}) {
    int pauses = 0;
    bool changed = true;
    quenz::OutputStream out;
    out.UseMemory();
    ASSERT_TRUE(db.WriteEntries(
        out,
        [&] {
          ++pauses;
          if (admitted) EXPECT_EQ(db.NameOf(first), U"first");
          return admitted;
        },
        changed));
    EXPECT_FALSE(changed);
    EXPECT_GE(pauses, 5) << "entries and their texts: more than five times the pause interval";
    EXPECT_EQ(out.TakeBuffer(), plain) << "admitted " << admitted;
  }

  // A pause in which the store changed (a save, a deletion): the walk stops there, and says so; a pause
  // that says it let nobody in is taken at its word (the caller knows who used the store).
  for (const bool deletes : {false, true}) {
    int pauses = 0;
    bool changed = false;
    CountingOutputStream out;
    const uint64_t victim = db.SaveNamed(U"victim", 1);
    const bool written = db.WriteEntries(
        out,
        [&] {
          if (++pauses != 2) return false;
          if (deletes)
            db.DeleteEntry(kGroupMain, victim);
          else
            db.SaveNamed(U"late", 2);
          return true;
        },
        changed);
    EXPECT_FALSE(written);
    EXPECT_TRUE(changed);
    EXPECT_EQ(pauses, 2) << "nothing more of the store is read after the change";
    EXPECT_LT(out.written(), plain.size());
  }
  // Walked afresh, the store writes whole again.
  bool changed = true;
  CountingOutputStream again;
  EXPECT_TRUE(db.WriteEntries(again, [] { return true; }, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(again.written(), db.Stream().size());
}

TEST_F(StoreTest, RecordsThatAreSkippedGiveTheStreamSizeHintNothing) {
  // A stream of a few kept records among many that are skipped, as a compressed bomb would bring: the
  // hint is what the kept ones take, so that the next save does not reserve what the skipped ones took.
  std::vector<uint8_t> stream;
  PutNamed(stream, 100, 1, 0, 1);
  for (int i = 0; i < 1000; ++i) {
    PutHeader(stream, MakeHeader(200 + i, 1, 777, 0, 4096));
    stream.insert(stream.end(), 4096, 0);
    PutHeader(stream, MakeHeader(0, 1, kTypeNamed, 0, 12));
    stream.insert(stream.end(), 12, 0);
  }
  PutDeletion(stream, 300, 1, kTypeNamed);
  TestStore s;
  ASSERT_TRUE(s.Load(stream));
  CountingOutputStream kept;
  ASSERT_TRUE(s.WriteEntries(kept));
  TestStore fresh;
  ASSERT_TRUE(fresh.Load(stream));
  EXPECT_LE(fresh.RecordStreamSizeHint(), kept.written());
  EXPECT_LT(fresh.RecordStreamSizeHint(), stream.size() / 100);
}

TEST_F(StoreTest, ClaimsAndRepeatsGiveTheStreamSizeHintOnlyWhatTheRecordsHeldTake) {
  // Streams that read as mostly kept records but leave a few in the store: a deletion's size field (it
  // carries no data), a record far longer than its layout, one record a hundred thousand times.
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  std::vector<uint8_t> claim;
  PutNamed(claim, 100, 1, 0, 1);
  PutHeader(claim, MakeHeader(300, 1, kTypeDeleted, kTypeNamed, 0xFFFFFFF0u));
  std::vector<uint8_t> longer;
  PutNamed(longer, 100, 1, 0, 1);
  PutHeader(longer, MakeHeader(101, 1, kTypeNamed, 0, 16 << 20));
  longer.resize(longer.size() + (16 << 20));
  std::vector<uint8_t> repeated;
  for (int i = 0; i < 100000; ++i) PutNamed(repeated, 100, 1 + i % 2, 0, 1);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& stream;
  };
  for (const Case& c : {Case{"a deletion's size", claim}, Case{"a longer record", longer}, Case{"repeats", repeated}}) {
    SCOPED_TRACE(c.what);
    TestStore s;
    ASSERT_TRUE(s.Load(c.stream));
    CountingOutputStream held;
    TestStore fresh;
    ASSERT_TRUE(fresh.Load(c.stream));
    EXPECT_LE(fresh.RecordStreamSizeHint(), 2 * kMiB);
    ASSERT_TRUE(s.WriteEntries(held));
    EXPECT_LE(held.written(), 4096u);
  }
}
