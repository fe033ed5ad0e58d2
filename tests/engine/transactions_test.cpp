// The transactions collection: plain and scheduled transactions behind one interface, with the refusals of
// protected entries, the ID shared by a plain and a scheduled transaction, the date and time that a split
// member carries to its split, deletion by ID, and the descriptions for the name suggestions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx_collection_fixture.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

TSchedule Monthly(QDate begin, uint16_t day) {
  TSchedule s;
  s.ScheduleType = 4;
  s.BeginDate = begin;
  s.Day = day;
  return s;
}

class TransactionsTest : public CollectionTest {};

TEST_F(TransactionsTest, TheDatabaseMakesTheCollectionsWithTheFormDefaults) {
  DataBase made;  // under the fixed clock
  auto* concrete = dynamic_cast<Transactions*>(&made.Transactions());
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->LastDate, kToday);
  EXPECT_EQ(concrete->DefaultCleared, 1u);
  EXPECT_NE(dynamic_cast<Splits*>(&made.Splits()), nullptr);
}

TEST_F(TransactionsTest, AddStoresAPlainOrAScheduledTransactionUnderAFreshID) {
  const uint64_t a = Account();
  TTransaction t = Row(kToday, Hours(9), a, 10, 0, 0, U"Rent");
  t.SetID(123456);

  const uint64_t plain = Tx().Add(t, TSchedule{});
  ASSERT_NE(plain, 0u);
  EXPECT_NE(plain, 123456u);
  EXPECT_NE(StoredTx(plain), nullptr);
  EXPECT_EQ(Tx().Get(plain).Name, U"Rent");

  const TSchedule monthly = Monthly(kToday + 5, 20);
  const uint64_t scheduledID = Tx().Add(t, monthly);
  ASSERT_NE(scheduledID, 0u);
  EXPECT_EQ(StoredTx(scheduledID), nullptr);
  TScheduledTransaction scheduled;
  ASSERT_TRUE(db.GetScheduledTransaction(scheduledID, scheduled, true));
  EXPECT_EQ(scheduled.Schedule, monthly);
  EXPECT_EQ(scheduled.Name, U"Rent");
  EXPECT_EQ(scheduled.Data.WithdrawAccountID, a);

  // Read by ID, a scheduled transaction comes as its occurrence, with its own ID.
  const TTransaction read = Tx().Get(scheduledID);
  EXPECT_EQ(read.Header.ID, scheduledID);
  EXPECT_EQ(read.ScheduleID, scheduledID);
  EXPECT_EQ(read.Name, U"Rent");
  EXPECT_EQ(Tx().Get(999).Header.ID, 0u);

  // Refused for a user who may not change the account: nothing is stored.
  const uint64_t foreign = Account(kForeignReadOnly);
  As(kUser);
  const size_t before = db.Entries[kGroupTransactions].size() + db.Entries[kGroupMain].size();
  EXPECT_EQ(Tx().Add(Row(kToday, Hours(9), foreign, 1, 0, 0), TSchedule{}), 0u);
  EXPECT_EQ(Tx().Add(Row(kToday, Hours(9), 0, 0, foreign, 1), monthly), 0u);
  EXPECT_EQ(db.Entries[kGroupTransactions].size() + db.Entries[kGroupMain].size(), before);
}

TEST_F(TransactionsTest, UpdateSavesPlainAndScheduledTransactionsKeepingTheirTexts) {
  const uint64_t a = Account();
  const uint64_t plain = Tx().Add(Row(kToday, Hours(9), a, 10, 0, 0, U"Rent"), TSchedule{});
  const uint64_t scheduledID = Tx().Add(Row(kToday, Hours(9), a, 10, 0, 0, U"Gym"), Monthly(kToday + 5, 20));

  TTransaction t = Tx().Get(plain);
  t.Data.WithdrawAmount = 12;
  EXPECT_EQ(Tx().Update(t, TSchedule{}), plain);
  EXPECT_DOUBLE_EQ(StoredTx(plain)->Data.WithdrawAmount, 12);
  EXPECT_EQ(Tx().Get(plain).Name, U"Rent");

  // A scheduled transaction's ID (as a ghost row carries it) with another schedule replaces the schedule;
  // with a default one it stops recurring. It stays a scheduled transaction either way.
  t = Tx().Get(scheduledID);
  t.Data.WithdrawAmount = 30;
  EXPECT_EQ(Tx().Update(t, Monthly(kToday + 9, 1)), scheduledID);
  EXPECT_EQ(db.GetSchedule(scheduledID), Monthly(kToday + 9, 1));
  EXPECT_EQ(Tx().Update(t, TSchedule{}), scheduledID);
  TScheduledTransaction scheduled;
  ASSERT_TRUE(db.GetScheduledTransaction(scheduledID, scheduled, true));
  EXPECT_EQ(scheduled.Schedule.ScheduleType, 0);
  EXPECT_DOUBLE_EQ(scheduled.Data.WithdrawAmount, 30);
  EXPECT_EQ(scheduled.Name, U"Gym");
  EXPECT_EQ(StoredTx(scheduledID), nullptr);

  // An ID that no entry has stores the transaction under that ID.
  TTransaction fresh = Row(kToday, Hours(9), a, 1, 0, 0);
  fresh.SetID(4242);
  EXPECT_EQ(Tx().Update(fresh, TSchedule{}), 4242u);
  EXPECT_NE(StoredTx(4242), nullptr);
}

TEST_F(TransactionsTest, UpdateNeverStoresAScheduledTransactionUnderAPlainTransactionsID) {
  const uint64_t a = Account();
  const uint64_t plain = Tx().Add(Row(kToday, Hours(9), a, 10, 0, 0, U"Rent"), TSchedule{});
  const uint64_t stamp = StoredTx(plain)->Header.LastModDate;

  // A real schedule for a plain transaction becomes a scheduled transaction of its own.
  TTransaction t = Tx().Get(plain);
  t.Data.WithdrawAmount = 99;
  const uint64_t made = Tx().Update(t, Monthly(kToday + 5, 20));
  ASSERT_NE(made, 0u);
  ASSERT_NE(made, plain);
  EXPECT_EQ(Main(plain), nullptr);
  EXPECT_DOUBLE_EQ(StoredTx(plain)->Data.WithdrawAmount, 10);
  EXPECT_EQ(StoredTx(plain)->Header.LastModDate, stamp);
  TScheduledTransaction scheduled;
  ASSERT_TRUE(db.GetScheduledTransaction(made, scheduled, true));
  EXPECT_EQ(scheduled.Name, U"Rent");
  EXPECT_DOUBLE_EQ(scheduled.Data.WithdrawAmount, 99);
  // Each keeps texts of its own: deleting the new one leaves the plain transaction its name.
  EXPECT_TRUE(Tx().Delete(made));
  EXPECT_EQ(Tx().Get(plain).Name, U"Rent");

  // Where a merge left both under one ID, the plain transaction is the one the ID reads and updates.
  TScheduledTransaction twin;
  twin.Schedule = Monthly(kToday + 5, 20);
  Put(twin, kOwner, plain);
  t = Tx().Get(plain);
  EXPECT_EQ(t.ScheduleID, 0u);
  t.Data.WithdrawAmount = 15;
  EXPECT_EQ(Tx().Update(t, TSchedule{}), plain);
  EXPECT_DOUBLE_EQ(StoredTx(plain)->Data.WithdrawAmount, 15);
  ASSERT_TRUE(db.GetScheduledTransaction(plain, scheduled, false));
  EXPECT_EQ(scheduled.Schedule, Monthly(kToday + 5, 20));
}

TEST_F(TransactionsTest, UpdateIsRefusedForAProtectedStoredOrNewVersion) {
  const uint64_t mine = Account();
  const uint64_t locked = Account(kForeignReadOnly);
  const uint64_t foreignRow = Stored(Row(kToday, Hours(9), mine, 5, 0, 0), {}, kForeignReadOnly);
  const uint64_t onLocked = Stored(Row(kToday, Hours(9), locked, 5, 0, 0));
  const uint64_t free = Stored(Row(kToday, Hours(9), mine, 5, 0, 0));
  const uint64_t lockedSchedule = Put(TScheduledTransaction{}, kForeignReadOnly);
  As(kUser);

  struct Case {
    const char* what;
    uint64_t id;
    uint64_t withdraw;
  };
  for (const Case& c : {Case{"foreign read-only row", foreignRow, mine}, Case{"row on a locked account", onLocked, mine},
                        Case{"moved onto a locked account", free, locked},
                        Case{"locked scheduled transaction", lockedSchedule, mine}}) {
    SCOPED_TRACE(c.what);
    TTransaction t = Tx().Get(c.id);
    t.SetID(c.id);
    t.Data.WithdrawAccountID = c.withdraw;
    t.Data.WithdrawAmount = 77;
    EXPECT_EQ(Tx().Update(t, TSchedule{}), 0u);
  }
  EXPECT_DOUBLE_EQ(StoredTx(free)->Data.WithdrawAmount, 5);
  EXPECT_EQ(StoredTx(free)->Data.WithdrawAccountID, mine);
  EXPECT_DOUBLE_EQ(StoredTx(foreignRow)->Data.WithdrawAmount, 5);
}

TEST_F(TransactionsTest, AMembersNewDateAndTimeMoveItsSplitAndTheOtherMembers) {
  const uint64_t a = Account();
  const QDate day = kToday - 3;
  const uint64_t split = Split(day, Hours(10));
  std::vector<uint64_t> members;
  for (const char32_t* name : {U"one", U"two", U"three"})
    members.push_back(Stored(Row(day, Hours(10), a, 1, 0, 0, name), [&](TTransaction& t) { t.Data.SplitID = split; }));

  // Only amounts: the split and the other members stay as they were.
  const uint64_t splitStamp = Main(split)->Header.LastModDate;
  TTransaction t = Tx().Get(members[1]);
  t.Data.WithdrawAmount = 2;
  ASSERT_EQ(Tx().Update(t, TSchedule{}), members[1]);
  EXPECT_EQ(Main(split)->Header.LastModDate, splitStamp);

  t = Tx().Get(members[1]);
  t.Data.Date = kToday;
  t.Data.Time = Hours(16, 30);
  t.Data.WithdrawAmount = 3;
  ASSERT_EQ(Tx().Update(t, TSchedule{}), members[1]);

  const TSplit moved = Sp().Get(split);
  EXPECT_EQ(moved.Data.Date, kToday);
  EXPECT_EQ(moved.Data.Time, Hours(16, 30));
  EXPECT_EQ(moved.Name, U"split");
  for (uint64_t id : members) {
    const TTransaction m = Tx().Get(id);
    EXPECT_EQ(m.Data.Date, kToday);
    EXPECT_EQ(m.Data.Time, Hours(16, 30));
  }
  EXPECT_DOUBLE_EQ(StoredTx(members[1])->Data.WithdrawAmount, 3);
  EXPECT_DOUBLE_EQ(StoredTx(members[0])->Data.WithdrawAmount, 1);
  // The members moved along were read with their texts before they were saved.
  EXPECT_EQ(Tx().Get(members[0]).Name, U"one");
  EXPECT_EQ(Tx().Get(members[2]).Name, U"three");
}

TEST_F(TransactionsTest, DeleteTakesATransactionOrAScheduledTransactionAndNothingElse) {
  const uint64_t a = Account();
  const uint64_t category = Category(2, U"Food");
  const uint64_t split = Split(kToday, Hours(9));
  const uint64_t plain = Stored(Row(kToday, Hours(9), a, 1, 0, 0));
  const uint64_t scheduled = Tx().Add(Row(kToday, Hours(9), a, 1, 0, 0), Monthly(kToday + 1, 16));
  const uint64_t locked = Stored(Row(kToday, Hours(9), a, 1, 0, 0), {}, kForeignReadOnly);

  EXPECT_TRUE(Tx().Delete(plain));
  EXPECT_EQ(StoredTx(plain), nullptr);
  // The ghost rows of a schedule carry its ID.
  EXPECT_TRUE(Tx().Delete(scheduled));
  EXPECT_EQ(Main(scheduled), nullptr);
  // The IDs of other entries of the main group are no transactions to delete.
  for (uint64_t other : {a, category, split}) {
    EXPECT_FALSE(Tx().Delete(other));
    EXPECT_NE(Main(other), nullptr);
  }
  EXPECT_FALSE(Tx().Delete(0));

  As(kUser);
  EXPECT_FALSE(Tx().Delete(locked));
  EXPECT_NE(StoredTx(locked), nullptr);
}

TEST_F(TransactionsTest, DescriptionsKeepTheLatestRowPerCategoryKindAndName) {
  const uint64_t a = Account();
  const uint64_t b = Account();
  const uint64_t food = Category(2, U"Food", 12);
  const uint64_t gone = Category(2, U"Gone", 5);
  const uint64_t secret = Category(2, U"Secret", 1, kForeignHidden);
  auto in = [](uint64_t c) { return [c](TTransaction& t) { t.Categories.CategoryID = c; }; };

  const uint64_t e1 = Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"Coffee"), in(food));
  const uint64_t i1 = Stored(Row(kToday, Hours(9), 0, 0, a, 1, U"Coffee"), in(food));
  const uint64_t e2 = Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"Coffee"), in(food));
  const uint64_t lower = Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"coffee"), in(food));
  const uint64_t transfer = Stored(Row(kToday, Hours(9), a, 1, b, 1, U"Save"), in(food));
  Stored(Row(kToday, Hours(9), a, 1, 0, 0, U""), in(food));
  Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"Hidden"), in(secret));
  const uint64_t orphan = Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"Taxi"), in(gone));
  const uint64_t none = Stored(Row(kToday, Hours(9), a, 1, 0, 0, U"Misc"));
  ASSERT_TRUE(db.DeleteEntry(kGroupMain, gone));
  As(kUser);

  struct Expected {
    uint32_t type;
    uint64_t entry;
    std::u32string name;
    uint64_t category;
    uint32_t image;
    std::u32string categoryName;
  };
  // Category IDs ascending, the two without a loaded category first; kinds ascending; names by code.
  std::vector<Expected> expected = {
      {0, none, U"Misc", 0, 0, U""},
      {0, e2, U"Coffee", food, 12, U"Food"},
      {0, lower, U"coffee", food, 12, U"Food"},
      {1, i1, U"Coffee", food, 12, U"Food"},
      {2, transfer, U"Save", food, 12, U"Food"},
      {0, orphan, U"Taxi", 0, 0, U""},
  };
  ASSERT_LT(food, gone);
  const std::vector<TDescriptionItem> items = Tx().GetDescriptions();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].Type, expected[i].type);
    EXPECT_EQ(items[i].EntryID, expected[i].entry);
    EXPECT_EQ(items[i].Name, expected[i].name);
    EXPECT_EQ(items[i].CategoryID, expected[i].category);
    EXPECT_EQ(items[i].CategoryImage, expected[i].image);
    EXPECT_EQ(items[i].CategoryName, expected[i].categoryName);
  }
  EXPECT_LT(e1, e2);
}

}  // namespace
