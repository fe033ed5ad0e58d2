// The splits collection and the engine's split operations: adding, moving a split with its members,
// deleting member by member up to the first refusal, saving a whole split with a new member list, the
// deletion of a split with its members, and the save of a loan with its opening transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx_collection_fixture.h"
#include "loan.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

class SplitsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    a = Account();
  }
  uint64_t Member(uint64_t split, QDate date, QTime time, std::u32string name = U"member", Access access = kOwner) {
    return Stored(Row(date, time, a, 1, 0, 0, std::move(name)), [split](TTransaction& t) { t.Data.SplitID = split; },
                  access);
  }
  std::vector<uint64_t> MemberIDs(uint64_t split) {
    std::vector<uint64_t> ids;
    for (const TTransaction& t : Sp().GetTransactions(split)) ids.push_back(t.Header.ID);
    return ids;
  }

  uint64_t a = 0;
};

TEST_F(SplitsTest, AddGetAndListMembers) {
  TSplit split;
  split.Name = U"receipt";
  const uint64_t id = Sp().Add(split);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Sp().Get(id).Name, U"receipt");
  EXPECT_EQ(Sp().Get(a).Header.ID, 0u);

  const uint64_t m1 = Member(id, kToday, Hours(9));
  const uint64_t m2 = Member(id, kToday, Hours(9));
  Stored(Row(kToday, Hours(9), a, 1, 0, 0));  // in no split
  EXPECT_EQ(MemberIDs(id), (std::vector<uint64_t>{m1, m2}));
  EXPECT_TRUE(Sp().GetTransactions(0).empty());

  // A split the user may not change is not added.
  As(kUser);
  TSplit foreign;
  foreign.SetAccess(true, false, kOther);
  const size_t before = Count(kGroupMain, kTypeSplit);
  EXPECT_EQ(Sp().Add(foreign), 0u);
  EXPECT_EQ(Count(kGroupMain, kTypeSplit), before);
}

TEST_F(SplitsTest, UpdateMovesTheMembersThatAreNotOnTheSplitsDateAndTime) {
  const uint64_t split = Split(kToday - 1, Hours(9));
  const uint64_t already = Member(split, kToday, Hours(17), U"already");
  const uint64_t m2 = Member(split, kToday - 1, Hours(9), U"second");
  const uint64_t m3 = Member(split, kToday - 1, Hours(9), U"third");
  const uint64_t stamp = StoredTx(already)->Header.LastModDate;

  TSplit s = Sp().Get(split);
  s.Data.Date = kToday;
  s.Data.Time = Hours(17);
  EXPECT_EQ(Sp().Update(s), split);
  EXPECT_EQ(Sp().Get(split).Name, U"split");
  for (uint64_t id : {already, m2, m3}) {
    EXPECT_EQ(StoredTx(id)->Data.Date, kToday);
    EXPECT_EQ(StoredTx(id)->Data.Time, Hours(17));
  }
  EXPECT_EQ(StoredTx(already)->Header.LastModDate, stamp);
  EXPECT_EQ(Tx().Get(m2).Name, U"second");
  EXPECT_EQ(Tx().Get(m3).Name, U"third");
}

TEST_F(SplitsTest, UpdateRefusesASplitWithoutIDOrAProtectedOne) {
  const uint64_t lost = 777777;
  const uint64_t orphan = Member(lost, kToday, Hours(9));
  // An edit of a row whose split is gone hands over a default split: no new split may come of it.
  TSplit none = Sp().Get(lost);
  ASSERT_EQ(none.Header.ID, 0u);
  none.Data.Date = kToday - 5;
  EXPECT_EQ(Sp().Update(none), 0u);
  EXPECT_EQ(Count(kGroupMain, kTypeSplit), 0u);
  EXPECT_EQ(StoredTx(orphan)->Data.Date, kToday);

  const uint64_t locked = Split(kToday, Hours(9), kForeignReadOnly);
  const uint64_t mine = Split(kToday, Hours(9));
  As(kUser);
  TSplit s = Sp().Get(locked);
  s.Data.Date = kToday - 1;
  EXPECT_EQ(Sp().Update(s), 0u);
  s = Sp().Get(mine);
  s.SetAccess(true, false, kOther);  // a new version the user could no longer change
  EXPECT_EQ(Sp().Update(s), 0u);
  EXPECT_EQ(Sp().Get(locked).Data.Date, kToday);
}

TEST_F(SplitsTest, DeleteStopsAtTheFirstRefusedMember) {
  const uint64_t split = Split(kToday, Hours(9));
  const uint64_t first = Member(split, kToday, Hours(9));
  const uint64_t second = Member(split, kToday, Hours(9), U"locked", kForeignReadOnly);
  const uint64_t third = Member(split, kToday, Hours(9));
  As(kUser);
  EXPECT_FALSE(Sp().Delete(split));
  EXPECT_EQ(StoredTx(first), nullptr);
  EXPECT_NE(StoredTx(second), nullptr);
  EXPECT_NE(StoredTx(third), nullptr);
  EXPECT_NE(Main(split), nullptr);

  As(0);
  EXPECT_TRUE(Sp().Delete(split));
  EXPECT_EQ(StoredTx(second), nullptr);
  EXPECT_EQ(StoredTx(third), nullptr);
  EXPECT_EQ(Main(split), nullptr);

  // An ID of another entry of the main group is no split to delete.
  const uint64_t category = Category(2);
  for (uint64_t other : {a, category}) {
    EXPECT_FALSE(Sp().Delete(other));
    EXPECT_FALSE(db.DeleteSplit(other));
    EXPECT_NE(Main(other), nullptr);
  }
}

TEST_F(SplitsTest, SaveSplitStoresTheInMemoryMembersAndReplacesTheStoredOnes) {
  const uint64_t b = Account();
  TSplit split;
  split.Data.Date = kToday - 2;
  split.Data.Time = Hours(14);
  split.Data.Cleared = 0;
  split.Name = U"receipt";
  TTransaction line = Row(kToday, Hours(1), a, 5, 0, 3, U"bread");  // no target account: its amount goes
  split.Transactions = {line, Row(kToday, Hours(1), 0, 4, b, 2, U"refund")};
  ASSERT_TRUE(db.SaveSplit(split));
  const uint64_t id = split.Header.ID;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Sp().Get(id).Name, U"receipt");
  std::vector<TTransaction> members = Sp().GetTransactions(id);
  ASSERT_EQ(members.size(), 2u);
  for (const TTransaction& m : members) {
    EXPECT_EQ(m.Data.Date, kToday - 2);
    EXPECT_EQ(m.Data.Time, Hours(14));
    EXPECT_EQ(m.Data.Cleared, 0);
  }
  EXPECT_DOUBLE_EQ(members[0].Data.WithdrawAmount, 5);
  EXPECT_DOUBLE_EQ(members[0].Data.TargetAmount, 0);
  EXPECT_DOUBLE_EQ(members[1].Data.WithdrawAmount, 0);
  EXPECT_DOUBLE_EQ(members[1].Data.TargetAmount, 2);
  EXPECT_EQ(Tx().Get(members[0].Header.ID).Name, U"bread");

  // Saved again with one line: the stored members give way to a new one.
  const std::vector<uint64_t> old = MemberIDs(id);
  split.Transactions = {Row(kToday, Hours(1), a, 9, 0, 0, U"milk")};
  ASSERT_TRUE(db.SaveSplit(split));
  const std::vector<uint64_t> now = MemberIDs(id);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(Tx().Get(now[0]).Name, U"milk");
  for (uint64_t gone : old) EXPECT_EQ(StoredTx(gone), nullptr);
  EXPECT_EQ(Count(kGroupMain, kTypeSplit), 1u);

  // The split takes its access to its members.
  TSplit shared;
  shared.SetAccess(true, true, kOther);
  shared.Transactions = {Row(kToday, Hours(1), a, 1, 0, 0)};
  ASSERT_TRUE(db.SaveSplit(shared));
  const THeader& h = StoredTx(MemberIDs(shared.Header.ID).at(0))->Header;
  EXPECT_TRUE(h.ReadOnly && h.Hidden);
  EXPECT_EQ(h.OwnerID, kOther);
}

TEST_F(SplitsTest, SaveSplitAndDeleteSplitAreRefusedForAProtectedSplit) {
  const uint64_t split = Split(kToday, Hours(9));
  const uint64_t free = Member(split, kToday, Hours(9));
  const uint64_t locked = Member(split, kToday, Hours(9), U"locked", kForeignReadOnly);
  const uint64_t lockedSplit = Split(kToday, Hours(9), kForeignReadOnly);
  const uint64_t inLockedSplit = Member(lockedSplit, kToday, Hours(9));
  As(kUser);

  for (uint64_t id : {split, lockedSplit}) {
    TSplit s = Sp().Get(id);
    s.Transactions = {Row(kToday, Hours(1), a, 9, 0, 0)};
    EXPECT_FALSE(db.SaveSplit(s));
    EXPECT_FALSE(db.DeleteSplit(id));
  }
  EXPECT_EQ(MemberIDs(split), (std::vector<uint64_t>{free, locked}));
  EXPECT_EQ(MemberIDs(lockedSplit), (std::vector<uint64_t>{inLockedSplit}));

  // Without protection the deletion takes every member and the split.
  As(0);
  EXPECT_TRUE(db.DeleteSplit(split));
  EXPECT_EQ(StoredTx(free), nullptr);
  EXPECT_EQ(StoredTx(locked), nullptr);
  EXPECT_EQ(Main(split), nullptr);
}

TEST_F(SplitsTest, SaveLoanKeepsOneOpeningTransactionInStepWithTheLoan) {
  const uint64_t usd = 100000;
  TLoan loan;
  loan.Name = U"Car";
  loan.Data.Reserved1 = a;    // the account
  loan.Data.Reserved2 = usd;  // the currency
  loan.Data.Borrowed = false;
  loan.Data.Amount = 500;
  loan.Data.BeginDate = kToday - 10;
  loan.Categories = TCategories{11, 12, 13, 14};

  const uint64_t loanID = db.SaveLoan(loan);
  ASSERT_NE(loanID, 0u);
  TLoan stored;
  ASSERT_TRUE(db.GetLoan(loanID, stored, true));
  const uint64_t opening = stored.Data.TransactionID;
  TTransaction t = Tx().Get(opening);
  ASSERT_EQ(t.Header.ID, opening);
  EXPECT_EQ(t.Name, U"Car");
  EXPECT_EQ(t.Data.Date, kToday - 10);
  EXPECT_EQ(t.Data.LoanID, loanID);
  EXPECT_EQ(t.Data.CurrencyID, usd);
  EXPECT_DOUBLE_EQ(t.Data.Amount, 500);
  EXPECT_EQ(t.Categories, (TCategories{0, 12, 13, 14}));
  EXPECT_EQ(t.Data.WithdrawAccountID, a);
  EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 500);
  EXPECT_EQ(t.Data.TargetAccountID, 0u);

  // The same transaction follows the loan, and keeps the texts given to it.
  t.Comment = U"first payment";
  ASSERT_EQ(Tx().Update(t, TSchedule{}), opening);
  stored.Data.Borrowed = true;
  stored.Data.Amount = 700;
  ASSERT_EQ(db.SaveLoan(stored), loanID);
  t = Tx().Get(opening);
  EXPECT_EQ(t.Comment, U"first payment");
  EXPECT_EQ(t.Name, U"Car");
  EXPECT_EQ(t.Data.TargetAccountID, a);
  EXPECT_DOUBLE_EQ(t.Data.TargetAmount, 700);
  EXPECT_EQ(t.Data.WithdrawAccountID, 0u);
  EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 0);
  EXPECT_EQ(Count(kGroupTransactions, kTypeTransaction), 1u);

  // Without an account the opening transaction goes.
  ASSERT_TRUE(db.GetLoan(loanID, stored, true));
  stored.Data.Reserved1 = 0;
  ASSERT_EQ(db.SaveLoan(stored), loanID);
  EXPECT_EQ(StoredTx(opening), nullptr);
  ASSERT_TRUE(db.GetLoan(loanID, stored, true));
  EXPECT_EQ(stored.Data.TransactionID, 0u);
  EXPECT_EQ(stored.Name, U"Car");
}

}  // namespace
