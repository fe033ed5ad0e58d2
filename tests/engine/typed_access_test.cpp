// Typed lists, reads and saves over the store; per-user display orders and their cache; the earliest day of
// the data; the sorted currency list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "budget.h"
#include "category.h"
#include "currency.h"
#include "db_fixture.h"
#include "event.h"
#include "loan.h"
#include "records_fixture.h"
#include "sort_order.h"
#include "transaction.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Two ordinary users; the owner is user 0, which is also the default owner that Store gives an
// entry. Tests log in as kUser and use kOther for what kUser must not see or change.
constexpr uint64_t kUser = 7;
constexpr uint64_t kOther = 3;

// Lets one template serve types with and without a Name: the text steps are compiled in only where
// the member exists.
template <class T>
concept Named = requires(T t) { t.Name; };

// Saves a default entry of type T with the given access and returns its ID. SaveEntry takes a
// pointer to the base type, so ownership moves into a base handle first. The first argument of
// SetAccess, false here, is the read-only flag.
template <class T>
uint64_t Store(TCoreDB& db, uint64_t owner = 0, bool hidden = false, std::u32string name = U"N") {
  auto e = std::make_unique<T>();
  e->SetAccess(false, hidden, owner);
  if constexpr (Named<T>) e->Name = name;
  std::unique_ptr<TBaseEntry> handle = std::move(e);
  return db.SaveEntry(handle, db.Now());
}

// The base set-up runs before the database opens. Nobody is logged in afterwards, so each test
// picks its user itself, and some check what happens before that.
class TypedAccess : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    db.Open(99);
  }
  TestDB db;
};

// Runs one listing method, passed as a member pointer, on its own database, so entries of one type
// cannot disturb the counts of the next. Five entries are stored and two may come back: the
// visible one and the user's own hidden one.
template <class T>
void CheckListing(bool (TQuenzDB::*list)(std::vector<T>&, bool)) {
  TestDB db;
  const uint64_t visible = Store<T>(db);
  // One stale element shows that the call empties the list even when it returns false.
  std::vector<T> out(1);
  EXPECT_FALSE((db.*list)(out, true)) << "before login";
  EXPECT_TRUE(out.empty());

  db.SetCurrentUser(kUser);
  const uint64_t ownHidden = Store<T>(db, kUser, true);
  // Hidden and owned by someone else, so the listing must leave it out.
  Store<T>(db, kOther, true);
  Store<TTag>(db);  // another type in group 4 ...
  Store<TCategory>(db);  // ... and in group 0
  ASSERT_TRUE((db.*list)(out, false));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Header.ID, visible);
  EXPECT_EQ(out[1].Header.ID, ownHidden);
  // The stored names are all "N". An empty Name therefore proves that texts stay unloaded unless
  // the second argument asks for them.
  if constexpr (Named<T>) {
    EXPECT_TRUE(out[0].Name.empty());
    ASSERT_TRUE((db.*list)(out, true));
    EXPECT_EQ(out[0].Name, U"N");
  }
}

TEST_F(TypedAccess, ListingsGiveWhatTheUserMaySeeInIDOrderAndNothingBeforeLogin) {
  {
    // The checks sit in a shared template, so a failure there would not tell which type was being
    // listed; the trace adds that.
    SCOPED_TRACE("scheduled transactions");
    CheckListing(&TQuenzDB::GetScheduledTransactions);
  }
  {
    SCOPED_TRACE("loans");
    CheckListing(&TQuenzDB::GetLoans);
  }
  {
    SCOPED_TRACE("budgets");
    CheckListing(&TQuenzDB::GetBudgets);
  }
  {
    SCOPED_TRACE("events");
    CheckListing(&TQuenzDB::GetEvents);
  }
  {
    SCOPED_TRACE("scheduled events");
    CheckListing(&TQuenzDB::GetScheduledEvents);
  }
  {
    SCOPED_TRACE("currencies");
    CheckListing(&TQuenzDB::GetCurrencies);
  }
  {
    SCOPED_TRACE("exchange rates");
    CheckListing(&TQuenzDB::GetExRates);
  }
  {
    SCOPED_TRACE("display orders");
    CheckListing(&TQuenzDB::GetSortOrders);
  }
}

TEST_F(TypedAccess, ReadingOneTakesOnlyItsOwnType) {
  db.SetCurrentUser(0);
  auto scheduledEvent = std::make_unique<TScheduledEvent>();
  scheduledEvent->Name = U"Dentist";
  scheduledEvent->Schedule.Day = 14;
  scheduledEvent->Tags = {41};
  std::unique_ptr<TBaseEntry> handle = std::move(scheduledEvent);
  // SaveEntry hands back the ID, the only link to the entry once the handle has been passed on.
  const uint64_t se = db.SaveEntry(handle, db.Now());
  const uint64_t ev = Store<TEvent>(db, 0, false, U"Party");
  const uint64_t st = Store<TScheduledTransaction>(db, 0, false, U"Rent");
  const uint64_t tr = Store<TTransaction>(db);
  const uint64_t cur = Store<TCurrency>(db);

  TScheduledEvent e;
  ASSERT_TRUE(db.GetScheduledEvent(se, e, false));
  EXPECT_EQ(e.Header.ID, se);
  EXPECT_EQ(e.Schedule.Day, 14);
  EXPECT_TRUE(e.Name.empty());
  ASSERT_TRUE(db.GetScheduledEvent(se, e, true));
  EXPECT_EQ(e.Name, U"Dentist");
  EXPECT_EQ(e.Tags, std::vector<uint64_t>{41});

  TEvent event;
  ASSERT_TRUE(db.GetEvent(ev, event, true));
  EXPECT_EQ(event.Name, U"Party");
  TScheduledTransaction s;
  ASSERT_TRUE(db.GetScheduledTransaction(st, s, true));
  EXPECT_EQ(s.Name, U"Rent");

  // Wrong type in the same group, right type in another group, or nothing: false, out as it was.
  struct Case {
    // Each row holds the result of a read made while the table is being built, so all the reads
    // have run, in row order, before the first check.
    const char* name;
    bool read;
  } cases[] = {
      {"currency as scheduled event", db.GetScheduledEvent(cur, e, true)},
      {"scheduled transaction as scheduled event", db.GetScheduledEvent(st, e, true)},
      {"scheduled event as event", db.GetEvent(se, event, true)},
      {"transaction as scheduled transaction", db.GetScheduledTransaction(tr, s, true)},
      {"scheduled event as scheduled transaction", db.GetScheduledTransaction(se, s, true)},
      {"missing", db.GetScheduledTransaction(12345, s, true)},
      {"ID 0", db.GetEvent(0, event, true)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.read) << c.name;
  // e, event and s were last filled by the successful reads above. Their old IDs and name show
  // that the failed reads wrote nothing into them.
  EXPECT_EQ(e.Header.ID, se);
  EXPECT_EQ(e.Name, U"Dentist");
  EXPECT_EQ(event.Header.ID, ev);
  EXPECT_EQ(s.Header.ID, st);
}

TEST_F(TypedAccess, ScheduleOfAScheduledTransactionAndTextsOfPostedTransactions) {
  db.SetCurrentUser(0);
  auto st = std::make_unique<TScheduledTransaction>();
  st->Schedule.ScheduleType = 3;
  st->Schedule.BeginDate = QDate(2024, 0, 1);
  std::unique_ptr<TBaseEntry> handle = std::move(st);
  const uint64_t id = db.SaveEntry(handle, db.Now());
  EXPECT_EQ(db.GetSchedule(id).ScheduleType, 3);
  EXPECT_EQ(db.GetSchedule(id).BeginDate, QDate(2024, 0, 1));
  // An ID that belongs to no scheduled transaction, here a currency, gives a default schedule:
  // type 0, running from today to 30 days later.
  const TSchedule none = db.GetSchedule(Store<TCurrency>(db));
  EXPECT_EQ(none.ScheduleType, 0);
  EXPECT_EQ(none.BeginDate.Val, kToday);
  EXPECT_EQ(none.EndDate.Val, kToday + 30);

  const uint64_t posted = Store<TTransaction>(db, 0, false, U"Posted");
  // Two copies of the same posted transaction, differing only in the ghost mark set next. The
  // loader fills the name of the first and passes over the ghost.
  std::vector<TTransaction> list(2, *static_cast<const TTransaction*>(db.GetEntry(posted, kGroupTransactions)));
  list[1].IsGhost = true;
  db.LoadTransactionTexts(list);
  EXPECT_EQ(list[0].Name, U"Posted");
  EXPECT_TRUE(list[1].Name.empty());
}

// Saves through one Modify or Add method, then looks in the given group for the result. The entry
// is passed as const, so the new ID comes back only as the return value.
template <class T>
void CheckSaver(uint64_t (TQuenzDB::*save)(const T&), uint32_t group) {
  TestDB db;
  db.SetCurrentUser(0);
  T e;
  const uint64_t id = (db.*save)(e);
  ASSERT_NE(id, 0u);
  const TBaseEntry* stored = db.GetEntry(id, group);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Header.LastModDate, db.Now());
  // A copy went into the store; the caller's entry is untouched.
  EXPECT_EQ(e.Header.ID, 0u);

  const uint64_t other = Store<TCurrency>(db);
  e.Header.ID = other;
  // The currency lives in the main group, so its ID clashes only with savers that write there.
  // Such a save must return 0 instead of replacing an entry of another type.
  if (group == kGroupMain) {
    EXPECT_EQ((db.*save)(e), 0u) << "an entry of another type holds the ID";
  }
}

// A Modify method given ID 0 creates an entry just as an Add method does, which is why one helper
// can check both kinds.
TEST_F(TypedAccess, SavingStoresACopyStampedNow) {
  CheckSaver(&TQuenzDB::ModifyCategory, kGroupMain);
  CheckSaver(&TQuenzDB::ModifyScheduledTransaction, kGroupMain);
  CheckSaver(&TQuenzDB::ModifyLoan, kGroupMain);
  CheckSaver(&TQuenzDB::ModifyBudget, kGroupMain);
  CheckSaver(&TQuenzDB::ModifyEvent, kGroupEvents);
  CheckSaver(&TQuenzDB::ModifyScheduledEvent, kGroupMain);
  CheckSaver(&TQuenzDB::ModifyExRate, kGroupExRates);
  CheckSaver(&TQuenzDB::ModifySortOrder, kGroupChildren);
  CheckSaver(&TQuenzDB::AddExRate, kGroupExRates);
  CheckSaver(&TQuenzDB::AddSortOrder, kGroupChildren);
}

TEST_F(TypedAccess, SavingReplacesUnderTheIDAndAddingMakesANewEntry) {
  db.SetCurrentUser(0);
  TExRate r;
  r.Data.Rate = 2.0;
  const uint64_t id = db.AddExRate(r);
  r.Header.ID = id;
  r.Data.Rate = 3.0;
  EXPECT_EQ(db.ModifyExRate(r), id);
  EXPECT_DOUBLE_EQ(static_cast<const TExRate*>(db.GetEntry(id, kGroupExRates))->Data.Rate, 3.0);
  // r still carries the ID of the stored rate. Adding ignores it and makes a second entry, where
  // modifying replaced the first.
  const uint64_t added = db.AddExRate(r);
  EXPECT_NE(added, id);
  EXPECT_EQ(db.Entries[kGroupExRates].size(), 2u);
}

// ---- display orders ----

struct Order {
  uint32_t order;
  bool expanded;
  friend bool operator==(const Order&, const Order&) = default;
};

// Starts from 77 and false, which GetSortOrder leaves alone when it finds no record. No test
// stores 77, so that value always means "nothing found".
Order Read(TQuenzDB& db, uint64_t entryID) {
  Order o{77, false};
  db.GetSortOrder(entryID, o.order, o.expanded);
  return o;
}

// Adds a record directly, for any user and even as a duplicate, which SetSortOrder would not do as
// it works for the current user and merges duplicates.
uint64_t PutOrder(TQuenzDB& db, uint64_t user, uint64_t entryID, uint32_t order, bool expanded) {
  TSortOrder s;
  s.Data.UserID = user;
  s.Data.EntryID = entryID;
  s.Data.Order = order;
  s.Data.Expanded = expanded;
  return db.AddSortOrder(s);
}

// Collects the records of all users for one entry. Listings come in ID order, so the tests can
// index the result by the order in which records were made.
std::vector<TSortOrder> OrdersOf(TQuenzDB& db, uint64_t entryID) {
  std::vector<TSortOrder> all, of;
  db.GetSortOrders(all, false);
  for (const TSortOrder& s : all)
    if (s.Data.EntryID == entryID) of.push_back(s);
  return of;
}

constexpr uint64_t kEntry = 500;

TEST_F(TypedAccess, DisplayOrdersArePerUser) {
  db.SetCurrentUser(0);
  PutOrder(db, 0, kEntry, 1, true);
  PutOrder(db, kUser, kEntry, 2, false);

  db.SetCurrentUser(kUser);
  EXPECT_EQ(Read(db, kEntry), (Order{2, false}));
  db.SetSortOrder(kEntry, 9, true);
  EXPECT_EQ(Read(db, kEntry), (Order{9, true}));

  // The cache is keyed by the entry ID alone, without the user. After a change of user it must not
  // answer with the 9 that kUser just stored.
  db.SetCurrentUser(0);
  EXPECT_EQ(Read(db, kEntry), (Order{1, true}));
  db.SetCurrentUser(kOther);
  EXPECT_EQ(Read(db, kEntry), (Order{77, false})) << "none of its own: the caller's defaults stay";
  EXPECT_EQ(db.SortOrderCache.count(kEntry), 0u) << "a miss is not remembered";

  // Still two records: SetSortOrder rewrote kUser's own from 2 to 9 in place and left the owner's
  // at 1.
  const auto records = OrdersOf(db, kEntry);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Data.Order, 1u);
  EXPECT_EQ(records[1].Data.Order, 9u);
}

TEST_F(TypedAccess, DisplayOrdersLoadIntoOrderedEntries) {
  db.SetCurrentUser(0);
  TCategory c;
  const uint64_t id = db.ModifyCategory(c);
  db.SetSortOrder(id, 4, true);
  TCategory copy = *static_cast<const TCategory*>(db.GetEntry(id, kGroupMain));
  // LoadTexts brings in the display order along with the texts, so a plain copy from the store
  // lacks it until this call.
  copy.LoadTexts(db);
  EXPECT_EQ(copy.Order, 4u);
  EXPECT_TRUE(copy.Expanded);
}

TEST_F(TypedAccess, SetSortOrderRemovesDuplicatesOutsideTheUndoHistory) {
  db.SetCurrentUser(kUser);
  const uint64_t first = PutOrder(db, kUser, kEntry, 1, false);
  const uint64_t second = PutOrder(db, kUser, kEntry, 2, false);
  const uint64_t others = PutOrder(db, kOther, kEntry, 3, false);
  // The user's own action, open for undo.
  db.BeginUndo(3);
  const uint64_t named = db.SaveNamed(U"x", 1);
  const uint32_t index = db.GetUndoIndex();

  // Of this user's two records the one with the lower ID is rewritten from 1 to 8 and the other is
  // deleted, while kOther's stays at 3. Neither change opens a step or alters the open one, so
  // index and type remain as they were.
  db.SetSortOrder(kEntry, 8, true);
  EXPECT_EQ(db.GetUndoIndex(), index);
  EXPECT_EQ(db.GetUndoType(), 3u);
  auto records = OrdersOf(db, kEntry);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Header.ID, first);
  EXPECT_EQ(records[0].Data.Order, 8u);
  EXPECT_TRUE(records[0].Data.Expanded);
  EXPECT_EQ(records[1].Header.ID, others);
  EXPECT_EQ(records[1].Data.Order, 3u);
  EXPECT_FALSE(db.HasEntry(second, kGroupChildren));

  // Undo takes back the user's action only: the rewrite and the removal stay.
  db.Undo();
  EXPECT_FALSE(db.HasEntry(named, kGroupMain));
  EXPECT_FALSE(db.HasEntry(second, kGroupChildren));
  EXPECT_EQ(Read(db, kEntry), (Order{8, true}));
  EXPECT_EQ(OrdersOf(db, kEntry)[0].Data.Order, 8u);
}

TEST_F(TypedAccess, ANewDisplayOrderJoinsTheCallersStepAndTheCacheFollowsUndo) {
  db.SetCurrentUser(kUser);
  db.BeginUndo(2);
  // There is no record yet, so this call creates one inside the open step. Unlike a rewrite, the
  // creation can be undone and redone.
  db.SetSortOrder(kEntry, 4, true);
  EXPECT_EQ(Read(db, kEntry), (Order{4, true}));
  EXPECT_EQ(db.SortOrderCache.at(kEntry), std::make_pair(4u, true));

  db.Undo();
  EXPECT_TRUE(OrdersOf(db, kEntry).empty());
  // The value 4 was cached before the undo. Reading the defaults here shows that the cache dropped
  // it together with the record.
  EXPECT_EQ(Read(db, kEntry), (Order{77, false}));
  db.Redo();
  EXPECT_EQ(Read(db, kEntry), (Order{4, true}));

  // A rewrite cannot be undone, but undoing the step that made the record still removes it.
  db.SetSortOrder(kEntry, 6, false);
  EXPECT_EQ(Read(db, kEntry), (Order{6, false}));
  db.Undo();
  EXPECT_EQ(Read(db, kEntry), (Order{77, false}));
}

TEST_F(TypedAccess, CachedDisplayOrdersFollowMergedChanges) {
  db.SetCurrentUser(0);
  db.SetSortOrder(kEntry, 4, true);
  // This read matters beyond its check: it makes sure the old value is cached before the merge, so
  // a stale cache would show at the end.
  ASSERT_EQ(Read(db, kEntry), (Order{4, true}));

  TestDB other;
  other.Open(99);
  ASSERT_EQ(other.MergeBytes(db.SaveToMemory()), 0);
  other.SetCurrentUser(0);
  // A minute later, so the change made in the second database is newer than the record it has to
  // replace in the first.
  clock::SetForTesting(kFixedSeconds + 60, 0);
  other.SetSortOrder(kEntry, 5, false);
  OutputStream image;
  ASSERT_EQ(other.SavePartial(image), 0);
  ASSERT_EQ(db.MergePartialBytes(image.TakeBuffer()), 0);
  EXPECT_EQ(Read(db, kEntry), (Order{5, false}));
}

TEST_F(TypedAccess, DisplayOrdersBeforeLoginAreNeitherReadNorWritten) {
  PutOrder(db, 0, kEntry, 1, true);
  EXPECT_EQ(Read(db, kEntry), (Order{77, false}));
  db.SetSortOrder(kEntry, 2, false);
  // The count stays at 1: the refused write added no second record.
  EXPECT_EQ(db.Entries[kGroupChildren].size(), 1u);
  EXPECT_EQ(Read(db, kEntry), (Order{77, false}));
}

// ---- the earliest day, the sorted currencies ----

TEST_F(TypedAccess, StartDateIsTheFirstVisibleTransactionNoLaterThanToday) {
  struct Tx {
    int32_t date;
    uint64_t owner = 0;
    bool hidden = false;
  };
  struct Case {
    const char* name;
    std::vector<Tx> transactions;
    // The result is bounded on both sides. Days kToday + 1 and kToday + 40 give kToday, and day
    // -20 gives 0 although kToday - 1 is present as well.
    int32_t expected;
  } cases[] = {
      {"none", {}, kToday},
      {"only in the future", {{kToday + 1}, {kToday + 40}}, kToday},
      {"earliest of several", {{kToday - 3}, {kToday - 700}, {kToday + 5}}, kToday - 700},
      {"today", {{kToday}}, kToday},
      {"before 1970", {{-20}, {kToday - 1}}, 0},
      {"hidden from the user", {{kToday - 9, kOther, true}, {kToday - 2}}, kToday - 2},
      {"own hidden", {{kToday - 9, kUser, true}, {kToday - 2}}, kToday - 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, since an early transaction left from one case would decide the
    // result of the next.
    TestDB fresh;
    for (const Tx& t : c.transactions) {
      auto e = std::make_unique<TTransaction>();
      e->Data.Date = QDate::FromVal(t.date);
      e->SetAccess(false, t.hidden, t.owner);
      std::unique_ptr<TBaseEntry> handle = std::move(e);
      fresh.SaveEntry(handle, fresh.Now());
    }
    EXPECT_EQ(fresh.GetStartDate().Val, kToday) << "before login";
    fresh.SetCurrentUser(kUser);
    EXPECT_EQ(fresh.GetStartDate().Val, c.expected);
  }
}

uint64_t PutCurrency(TQuenzDB& db, std::u32string name, bool enabled) {
  auto c = std::make_unique<TCurrency>();
  c->Name = std::move(name);
  c->Data.Enabled = enabled;
  std::unique_ptr<TBaseEntry> handle = std::move(c);
  return db.SaveEntry(handle, db.Now());
}

std::vector<std::u32string> Names(const std::vector<TCurrency>& list) {
  std::vector<std::u32string> names;
  for (const TCurrency& c : list) names.push_back(c.Name);
  return names;
}

TEST_F(TypedAccess, SortedCurrenciesInNameOrderOrNone) {
  std::vector<TCurrency> out(3);
  EXPECT_TRUE(db.GetSortedCurrencies(out, true));
  EXPECT_EQ(Names(out), std::vector<std::u32string>{U"<none>"}) << "before login";

  db.SetCurrentUser(0);
  PutCurrency(db, U"euro", true);
  PutCurrency(db, U"Dollar", true);
  const uint64_t bigEuro = PutCurrency(db, U"EURO", true);
  PutCurrency(db, U"baht", false);
  PutCurrency(db, U"Zloty", false);

  EXPECT_TRUE(db.GetSortedCurrencies(out, true));
  // Names sort without regard to case: by character code "Dollar" would come before "baht". The
  // names "euro" and "EURO" differ only in case, and the one stored first comes first.
  EXPECT_EQ(Names(out), (std::vector<std::u32string>{U"baht", U"Dollar", U"euro", U"EURO", U"Zloty"}));
  // With false, disabled currencies are left out, which takes "baht" and "Zloty" from the five.
  EXPECT_TRUE(db.GetSortedCurrencies(out, false));
  EXPECT_EQ(Names(out), (std::vector<std::u32string>{U"Dollar", U"euro", U"EURO"}));
  EXPECT_EQ(out[2].Header.ID, bigEuro);

  TestDB disabled;
  disabled.SetCurrentUser(0);
  PutCurrency(disabled, U"Baht", false);
  EXPECT_TRUE(disabled.GetSortedCurrencies(out, false));
  ASSERT_EQ(Names(out), std::vector<std::u32string>{U"<none>"});
  // The placeholder has ID 0, which tells it apart from a stored currency. It also appears when
  // currencies exist but all of them are disabled.
  EXPECT_EQ(out[0].Header.ID, 0u);
}

}  // namespace
