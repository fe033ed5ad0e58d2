// The records in the store: texts, tags, budget filters and display orders stored, loaded and deleted with
// their owners, and the conversions between scheduled events and events.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "budget.h"
#include "category.h"
#include "currency.h"
#include "event.h"
#include "loan.h"
#include "records_fixture.h"
#include "sort_order.h"
#include "user.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// A store that answers display orders for one entry, as the database class does for the current user.
class OrderedStore : public TestStore {
 public:
  // The entry the overridden lookup answers for; 0 until a test sets it.
  uint64_t OrderedID = 0;
  int Asked = 0;
  // Another entry's `order` and `expanded` are left untouched, not reset, so a test can tell "no
  // order known" from "order 0". `Asked` goes up before the ID check and so counts the misses too.
  void GetSortOrder(uint64_t entryID, uint32_t& order, bool& expanded) override {
    ++Asked;
    if (entryID != OrderedID) return;
    order = 17;
    expanded = true;
  }
};

// Gives back an entry as a caller would edit it: a copy of the stored one, with its texts, tags
// and filters read in by `LoadTexts`. The pointer from `GetEntry` is used unchecked, so the ID
// must exist in `group` and `T` must be the entry's real type.
template <class T>
T Copy(TCoreDB& db, uint64_t id, uint32_t group) {
  T copy = *static_cast<const T*>(db.GetEntry(id, group));
  copy.LoadTexts(db);
  return copy;
}

// Collects IDs, not contents. A group without entries gets no key, so a group emptied by a
// deletion compares equal to one that was empty from the start.
std::map<uint32_t, std::set<uint64_t>> Snapshot(const TCoreDB& db) {
  std::map<uint32_t, std::set<uint64_t>> ids;
  for (uint32_t g = 0; g < kGroupCount; ++g)
    for (const auto& [id, e] : db.Entries[g]) ids[g].insert(id);
  return ids;
}

// `BudgetID` stays unset here; the filter test below finds it filled in once a budget with such
// filters has been saved and loaded.
TBudgetFilter Filter(uint64_t item, uint8_t kind, bool exclude = false) {
  TBudgetFilter f;
  f.Data.ItemID = item;
  f.Data.Kind = kind;
  f.Data.Exclude = exclude;
  return f;
}

using StoreRecordTest = RecordTest;

// Each case saves one owner in a store of its own, deletes it and compares the deletion changes in
// order: text entries first, then child records, the owner last. An event with two texts and two
// tags gives 10, 10, 109, 109, 108. A single `Undo` must then bring back the same set of IDs.
TEST_F(StoreRecordTest, DeletingAnEntryDeletesItsTextsTagsFiltersAndOrdersAndOneUndoRestoresThem) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TBaseEntry>()> make;
    bool ordered;
    std::vector<uint32_t> deletions;  // types of the deletion changes, in order
  } cases[] = {
      {"account",
       [] {
         auto a = std::make_unique<TAccount>();
         a->Name = U"Wallet";
         a->Comment = U"cash";
         return a;
       },
       true, {10, 10, 111, 111, 101}},
      {"account group",
       [] {
         auto g = std::make_unique<TAccGroup>();
         g->Name = U"Banks";
         g->Comment = U"all";
         return g;
       },
       true, {10, 10, 111, 111, 102}},
      {"category",
       [] {
         auto c = std::make_unique<TCategory>();
         c->Name = U"Food";
         c->Comment = U"\U0001F34E";
         return c;
       },
       true, {10, 10, 111, 111, 103}},
      {"currency",
       [] {
         auto c = std::make_unique<TCurrency>();
         c->Name = U"Euro";
         c->Symbol = U"\u20AC";
         return c;
       },
       false, {10, 10, 100}},
      {"user",
       [] {
         auto u = std::make_unique<TUser>();
         u->Name = U"Ann";
         u->Comment = U"c";
         u->Password = U"p";
         u->Hint = U"h";
         return u;
       },
       false, {10, 10, 10, 10, 110}},
      {"event",
       [] {
         auto e = std::make_unique<TEvent>();
         e->Name = U"Dentist";
         e->ExtraText = U"room 4";
         // Two tags mean two child records, hence 109 twice in the expected list; the scheduled
         // event below has one tag and one 109.
         e->Tags = {5, 6};
         return e;
       },
       false, {10, 10, 109, 109, 108}},
      {"scheduled event",
       [] {
         auto e = std::make_unique<TScheduledEvent>();
         e->Name = U"Rent";
         e->Tags = {5};
         return e;
       },
       false, {10, 109, 203}},
      {"loan",
       [] {
         auto l = std::make_unique<TLoan>();
         l->Name = U"Car";
         l->Comment = U"bank";
         l->Tags = {5};
         return l;
       },
       false, {10, 10, 109, 107}},
      {"budget",
       [] {
         auto b = std::make_unique<TBudget>();
         b->Name = U"Food";
         b->Comment = U"monthly";
         b->Tags = {5};
         // No category or account is saved in this store, so the filters point at nothing. Their
         // records must still go with the budget, which gives 106 twice.
         b->Filters = {Filter(501, TBudgetFilter::kCategory), Filter(502, TBudgetFilter::kAccount, true)};
         return b;
       },
       false, {10, 10, 109, 106, 106, 105}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore db;
    auto made = c.make();
    // The group has to be read before the save, because `std::move` leaves `made` empty.
    const uint32_t group = made->GetGroup();
    const uint64_t id = db.Save(std::move(made), db.Now());
    ASSERT_NE(id, 0u);
    // Another entry's display order is left alone.
    TSortOrder other;
    other.Data.EntryID = id + 1;
    const uint64_t otherID = db.Save(std::make_unique<TSortOrder>(other), db.Now());
    if (c.ordered) {
      // Orders of two different users for the same entry: both must go, whoever they belong to,
      // hence 111 twice for the ordered types.
      for (uint64_t user : {0u, 7u}) {
        TSortOrder so;
        so.Data.UserID = user;
        so.Data.EntryID = id;
        db.Save(std::make_unique<TSortOrder>(so), db.Now());
      }
    }
    // Taken after the last save and before the deletion, so it includes the order records as well
    // as the owner and its texts.
    const auto before = Snapshot(db);

    db.BeginUndo(4);
    // Drops the changes recorded by the saves above, so that the list compared below holds the
    // deletion alone.
    db.SyncItems.clear();
    ASSERT_TRUE(db.DeleteEntry(group, id));
    std::vector<uint32_t> types;
    for (const auto& item : db.SyncItems) {
      EXPECT_TRUE(item.IsDeleted);
      types.push_back(item.Type);
    }
    EXPECT_EQ(types, c.deletions);
    EXPECT_TRUE(db.Entries[kGroupTexts].empty());
    // The one child record left is `other`, which belongs to a different entry ID.
    EXPECT_EQ(db.Entries[kGroupChildren].size(), 1u);
    EXPECT_TRUE(db.HasEntry(otherID, kGroupChildren));

    db.Undo();
    EXPECT_EQ(Snapshot(db), before);
    // Being back in the store is not enough: a restored ID must also lose its mark in `Deleted`.
    for (const auto& [g, ids] : before)
      for (uint64_t restored : ids) EXPECT_EQ(db.Deleted.count(restored), 0u) << restored;
  }
}

// Account, group and category take turns as the entry the store has an order for, so a type that
// skipped the lookup or ignored its answer would show up in its own turn.
TEST_F(StoreRecordTest, OrderedEntriesLoadTheirDisplayOrderFromTheStore) {
  OrderedStore db;
  auto account = std::make_unique<TAccount>();
  account->Name = U"Wallet";
  const uint64_t a = db.Save(std::move(account), db.Now());
  const uint64_t g = db.Save(std::make_unique<TAccGroup>(), db.Now());
  const uint64_t c = db.Save(std::make_unique<TCategory>(), db.Now());

  for (uint64_t id : {a, g, c}) {
    db.OrderedID = id;
    // Copies are changed, not the stored entries, so every turn of the loop starts from the same
    // state.
    TAccount acc = *static_cast<const TAccount*>(db.GetEntry(a, kGroupMain));
    TAccGroup grp = *static_cast<const TAccGroup*>(db.GetEntry(g, kGroupMain));
    TCategory cat = *static_cast<const TCategory*>(db.GetEntry(c, kGroupMain));
    // A preset of 3, unlike the 17 the store answers, shows whether a load wrote the field or left
    // it alone.
    acc.Order = grp.Order = cat.Order = 3;
    db.Asked = 0;
    acc.LoadTexts(db);
    grp.LoadTexts(db);
    cat.LoadTexts(db);
    // One question per entry: three loads, three calls, two of them without an answer.
    EXPECT_EQ(db.Asked, 3);
    // The one the store knows gets its order; the others keep what the caller set.
    EXPECT_EQ(acc.Order, id == a ? 17u : 3u);
    EXPECT_EQ(acc.Expanded, id == a);
    EXPECT_EQ(grp.Order, id == g ? 17u : 3u);
    EXPECT_EQ(cat.Order, id == c ? 17u : 3u);
    EXPECT_EQ(acc.Name, U"Wallet");
  }
}

TEST_F(StoreRecordTest, TaggedEntriesStoreLoadAndClearTheirTags) {
  TestStore db;
  auto loan = std::make_unique<TLoan>();
  // Tag 7 is given twice but gets one record, so two records are expected, and loading gives 3
  // before 7.
  loan->Tags = {7, 3, 7};
  const uint64_t id = db.Save(std::move(loan), db.Now());
  std::vector<const TBaseEntry*> records;
  db.GetChildEntries(id, kTypeTag, records);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(static_cast<const TLoan*>(db.GetEntry(id, kGroupMain))->Tags.empty())
      << "the stored entry keeps no tags";

  TLoan copy = Copy<TLoan>(db, id, kGroupMain);
  EXPECT_EQ(copy.Tags, (std::vector<uint64_t>{3, 7}));
  EXPECT_TRUE(copy.Loaded);
  copy.ClearTexts();
  EXPECT_TRUE(copy.Tags.empty());
  EXPECT_FALSE(copy.Loaded) << "cleared tags are no longer loaded ones";

  // An occurrence not yet posted shows the tags of its schedule; a posted one its own.
  auto scheduled = std::make_unique<TScheduledEvent>();
  scheduled->Tags = {9};
  const uint64_t s = db.Save(std::move(scheduled), db.Now());
  auto posted = std::make_unique<TEvent>();
  posted->Tags = {4};
  const uint64_t e = db.Save(std::move(posted), db.Now());
  // The ghost is a changed copy that is never saved. `ScheduleID` stays set through both loads
  // below, so `IsGhost` alone decides whose tags are read.
  TEvent ghost = *static_cast<const TEvent*>(db.GetEntry(e, kGroupEvents));
  ghost.ScheduleID = s;
  ghost.IsGhost = true;
  ghost.LoadTexts(db);
  EXPECT_EQ(ghost.Tags, (std::vector<uint64_t>{9}));
  ghost.IsGhost = false;
  // The second load replaces the list: {4}, not {9, 4}.
  ghost.LoadTexts(db);
  EXPECT_EQ(ghost.Tags, (std::vector<uint64_t>{4}));
  EXPECT_EQ(Copy<TScheduledEvent>(db, s, kGroupMain).Tags, (std::vector<uint64_t>{9}));
}

TEST_F(StoreRecordTest, BudgetFiltersAreChildRecordsReusedInOrder) {
  TestStore db;
  const uint64_t food = db.Save(std::make_unique<TCategory>(), db.Now());
  const uint64_t wallet = db.Save(std::make_unique<TAccount>(), db.Now());
  auto budget = std::make_unique<TBudget>();
  budget->Name = U"Food";
  // The third filter names a payee that does not exist. It is stored like the others, giving three
  // records, but is skipped on loading, giving two filters.
  budget->Filters = {Filter(food, TBudgetFilter::kCategory), Filter(wallet, TBudgetFilter::kAccount, true),
                     Filter(99999, TBudgetFilter::kPayee)};
  const uint64_t id = db.Save(std::move(budget), db.Now());
  EXPECT_TRUE(static_cast<const TBudget*>(db.GetEntry(id, kGroupMain))->Filters.empty());

  std::vector<const TBaseEntry*> stored;
  db.GetChildEntries(id, kTypeBudgetFilter, stored);
  ASSERT_EQ(stored.size(), 3u);
  // The ID is copied out because the later save removes records, after which these pointers must
  // not be followed.
  const uint64_t first = stored[0]->Header.ID;

  // Loading keeps the filters whose item exists, in store order.
  TBudget copy = Copy<TBudget>(db, id, kGroupMain);
  EXPECT_EQ(copy.Name, U"Food");
  ASSERT_EQ(copy.Filters.size(), 2u);
  EXPECT_EQ(copy.Filters[0].Data.ItemID, food);
  EXPECT_EQ(copy.Filters[0].Data.BudgetID, id);
  EXPECT_EQ(copy.Filters[1].Data.ItemID, wallet);
  EXPECT_TRUE(copy.Filters[1].Data.Exclude);

  // Saved with one filter, the budget keeps the first record's ID and the others go.
  copy.Filters = {Filter(wallet, TBudgetFilter::kAccount)};
  db.SyncItems.clear();
  EXPECT_EQ(db.Save(std::make_unique<TBudget>(copy), db.Now()), id);
  stored.clear();
  db.GetChildEntries(id, kTypeBudgetFilter, stored);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->Header.ID, first);
  EXPECT_EQ(static_cast<const TBudgetFilter*>(stored[0])->Data.ItemID, wallet);
  int deleted = 0;
  // Adds 1 for a deleted filter record and 0 for anything else. Three records less the one reused
  // makes 2.
  for (const auto& item : db.SyncItems) deleted += item.IsDeleted && item.Type == kTypeBudgetFilter;
  EXPECT_EQ(deleted, 2);

  copy.ClearTexts();
  EXPECT_TRUE(copy.Filters.empty());
  EXPECT_TRUE(copy.Name.empty());
}

// Checks both directions between a schedule and its events. `MakeEvent` either keeps the
// schedule's text IDs or drops them, and `AssignEvent` takes an event's values back without its
// text IDs. If the two shared a text entry, renaming one would rename the other.
TEST_F(StoreRecordTest, ScheduledEventMakesEventsAndTakesOneBackWithoutSharingTexts) {
  TestStore db;
  auto made = std::make_unique<TScheduledEvent>();
  made->Name = U"Rent";
  made->Comment = U"flat";
  made->ExtraText = U"\U0001F3E0";
  made->Tags = {9};
  made->Schedule.Ghost = true;
  made->Data.SecondCode = 5;
  made->Categories.PayeeID = 77;
  made->SetAccess(true, true, 3);
  const uint64_t s = db.Save(std::move(made), db.Now());
  // `MakeEvent` works from the entry it is called on, so the texts and tags must be loaded first;
  // the stored entry does not hold its tags.
  const TScheduledEvent scheduled = Copy<TScheduledEvent>(db, s, kGroupMain);

  TEvent kept;
  kept.Header.ID = 123;
  // With true the event gets the schedule's own text IDs, as a view of it that is not saved here.
  // The ID already in the target, 123, survives.
  scheduled.MakeEvent(kept, true);
  EXPECT_EQ(kept.Header.ID, 123u);
  EXPECT_EQ(kept.Data.NameID, scheduled.Data.NameID);
  EXPECT_EQ(kept.ScheduleID, s);
  EXPECT_TRUE(kept.IsGhostSchedule);
  EXPECT_TRUE(kept.Header.ReadOnly);
  EXPECT_TRUE(kept.Header.Hidden);
  EXPECT_EQ(kept.Header.OwnerID, 3u);

  TEvent fresh;
  // With false the texts come along but their IDs are 0, which makes the save below create new
  // text entries.
  scheduled.MakeEvent(fresh, false);
  EXPECT_EQ(fresh.Data.NameID, 0u);
  EXPECT_EQ(fresh.Data.CommentID, 0u);
  EXPECT_EQ(fresh.Data.ExtraTextID, 0u);
  EXPECT_EQ(fresh.Name, U"Rent");
  EXPECT_EQ(fresh.ExtraText, U"\U0001F3E0");
  EXPECT_EQ(fresh.Tags, (std::vector<uint64_t>{9}));
  EXPECT_EQ(fresh.Data.SecondCode, 5);
  EXPECT_EQ(fresh.Categories.PayeeID, 77u);
  const size_t texts = db.Entries[kGroupTexts].size();
  const uint64_t e = db.Save(std::make_unique<TEvent>(fresh), db.Now());
  // Name, comment and extra text: three new entries. Sharing the schedule's entries would add
  // none.
  EXPECT_EQ(db.Entries[kGroupTexts].size(), texts + 3) << "the posted event has text entries of its own";
  EXPECT_EQ(Copy<TEvent>(db, e, kGroupEvents).Tags, (std::vector<uint64_t>{9}));

  // Taking an event back keeps the schedule, the ID and the scheduled entry's own text entries.
  TEvent changed = Copy<TEvent>(db, e, kGroupEvents);
  // `changed` is not saved, so the stored event is still called "Rent" when it is read again at
  // the end.
  changed.Name = U"Rent (new flat)";
  changed.Data.Date = QDate::FromVal(20000);
  changed.SetAccess(false, false, 0);
  TScheduledEvent back = scheduled;
  back.AssignEvent(changed);
  EXPECT_EQ(back.Header.ID, s);
  EXPECT_TRUE(back.Schedule.Ghost);
  EXPECT_EQ(back.Data.NameID, scheduled.Data.NameID);
  EXPECT_EQ(back.Data.Date.Val, 20000);
  EXPECT_EQ(back.Name, U"Rent (new flat)");
  EXPECT_FALSE(back.Header.ReadOnly);
  ASSERT_EQ(db.Save(std::make_unique<TScheduledEvent>(back), db.Now()), s);
  // A second save with just the name changed writes through the schedule's `NameID`; the event
  // must not notice.
  back.Name = U"changed only here";
  db.Save(std::make_unique<TScheduledEvent>(back), db.Now());
  EXPECT_EQ(Copy<TEvent>(db, e, kGroupEvents).Name, U"Rent") << "the event's text entry is its own";
  EXPECT_EQ(Copy<TScheduledEvent>(db, s, kGroupMain).Name, U"changed only here");
}

TEST_F(StoreRecordTest, UserTextsKeepCharactersAboveTheBasicPlane) {
  TestStore db;
  auto user = std::make_unique<TUser>();
  user->Name = U"Ann";
  // Four characters but five UTF-16 units: p, two for the key, s and s. That is the 5 expected in
  // `SecondaryType` below.
  user->Password = U"p\U0001F511ss";
  user->Hint = U"\U0001F511";
  const uint64_t id = db.Save(std::move(user), db.Now());
  const TUser copy = Copy<TUser>(db, id, kGroupUsers);
  EXPECT_EQ(copy.Password, U"p\U0001F511ss");
  EXPECT_EQ(copy.Hint, U"\U0001F511");
  EXPECT_EQ(db.GetEntry(copy.Data.PasswordID, kGroupTexts)->Header.SecondaryType, 5u)
      << "stored as UTF-16 units, the key as a surrogate pair";
  // No comment was set, so no text entry was made and the ID stays 0.
  EXPECT_EQ(copy.Data.CommentID, 0u);
}

}  // namespace
