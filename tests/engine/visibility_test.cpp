// What the current user may see and change: own flags, account groups, category ancestors, both accounts of
// a transfer, splits and their members, schedules, loans and budgets; the owner; the read-only database; and
// category chains that loop or run on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "budget.h"
#include "category.h"
#include "clock_fixture.h"
#include "db_fixture.h"
#include "loan.h"
#include "split.h"
#include "transaction.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Stores entries with various owners and flags in a test database, then asks it what stays visible
// and changeable. The fixture's builders go through Put, which sets the access and returns the
// saved ID, so that later entries can name earlier ones as group, parent, account or split. The
// largest test builds a table of questions with the answer for an ordinary user, then runs it
// under four combinations of current user and database mode. The others check the list of visible
// accounts, parent chains that loop or exceed the step limit, and ancestry between categories.
constexpr uint64_t kUser = 7;
// Owner of the foreign entries. Flags on them restrict kUser, but not the owner of the database,
// who is current user 0.
constexpr uint64_t kOther = 3;
// Meant to match no stored entry. It serves both as a dangling group or parent and as a direct
// argument, and in either role it must restrict nothing.
constexpr uint64_t kMissing = 999999;

// The order here is owner, hidden, readOnly, while SetAccess takes readOnly, hidden, owner; Put
// does the reordering. A partial list such as {kUser} leaves both flags off.
struct Access {
  uint64_t owner = kOther;
  bool hidden = false;
  bool readOnly = false;
};
constexpr Access kPlain{};
constexpr Access kHidden{kOther, true, false};
constexpr Access kReadOnly{kOther, false, true};
// Both flags are set, but kUser owns the entry, and an entry's flags do not bind its own owner.
// Only something above it, such as a hidden parent, can still restrict kUser.
constexpr Access kOwnFlagged{kUser, true, true};

class Visibility : public FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    At(QDate(2024, 5, 15));
  }

  // Stored by the owner, who may set any access.
  template <class T>
  uint64_t Put(T entry, Access a) {
    // Overwrites whatever access the entry carried. A stored entry that is edited and put back
    // must therefore be given its flags again, or it loses them.
    entry.SetAccess(a.readOnly, a.hidden, a.owner);
    // Put takes its entry by value and moves only that copy, so a caller can store the same local
    // variable several times with different access.
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db.SaveEntry(e, db.Now());
  }
  uint64_t Group(Access a) { return Put(TAccGroup{}, a); }
  // The visible argument is the account's own display mark, not an access flag: it matters to
  // GetVisibleAccountIDs when unmarked accounts are left out.
  uint64_t Account(Access a, uint64_t group = 0, bool visible = true) {
    TAccount account;
    account.Data.GroupID = group;
    account.Data.Visible = visible;
    return Put(account, a);
  }
  uint64_t Category(Access a, uint64_t parent) {
    TCategory category;
    category.Data.RootID = parent;
    return Put(category, a);
  }
  // Only builds the record; saving is left to Put, so the same helper also serves the check of an
  // unsaved transaction. An account of 0 means that side is absent: (x, 0) is an expense, (0, x)
  // an income, and two accounts make a transfer.
  TTransaction Transaction(uint64_t from, uint64_t to, uint64_t split = 0, TCategories c = {}) {
    TTransaction t;
    t.Data.WithdrawAccountID = from;
    t.Data.TargetAccountID = to;
    t.Data.SplitID = split;
    t.Categories = c;
    return t;
  }
  uint64_t Split(Access a, uint64_t account = 0) {
    TSplit split;
    split.Data.AccountID = account;
    return Put(split, a);
  }

  // GoogleTest constructs a new fixture for each test, so stored entries, the current user and the
  // ReadOnly switch do not carry over from one test to the next.
  TestDB db;
};

TEST_F(Visibility, RulesForAUserTheOwnerAndAReadOnlyDatabase) {
  // Hiding a group also makes it read-only for the user, although gHidden lacks the read-only
  // flag. The reverse does not hold: gReadOnly stays visible.
  const uint64_t gPlain = Group(kPlain), gHidden = Group(kHidden), gReadOnly = Group(kReadOnly);
  const uint64_t gOwn = Group(kOwnFlagged);

  // Unlike a hidden group, an account hidden by its own flag is not read-only, so the two
  // questions about aHidden have different answers.
  const uint64_t aPlain = Account(kPlain), aHidden = Account(kHidden), aReadOnly = Account(kReadOnly);
  const uint64_t aOwn = Account(kOwnFlagged);
  // Owned by kUser and without flags, so its restrictions can come only from the group. Since a
  // hidden group is also read-only, the account is both.
  const uint64_t aOwnInHiddenGroup = Account({kUser}, gHidden);
  const uint64_t aInReadOnlyGroup = Account(kPlain, gReadOnly);
  // The account is foreign but the flagged group belongs to kUser, so the group's flags pass
  // nothing on: the group's owner counts here, not the account's.
  const uint64_t aInOwnGroup = Account(kPlain, gOwn);
  const uint64_t aInPlainGroup = Account(kPlain, gPlain);
  const uint64_t aMissingGroup = Account(kPlain, kMissing);

  const uint64_t cHiddenTop = Category(kHidden, 2);
  const uint64_t cOwnFlaggedChild = Category(kOwnFlagged, cHiddenTop);  // judged by its parent
  // Two steps below the flag: cGrandchild, cOwnFlaggedChild, cHiddenTop. The answer is true only
  // if the walk continues past a parent whose own flags do not bind the user.
  const uint64_t cGrandchild = Category(kPlain, cOwnFlaggedChild);
  const uint64_t cReadOnlyTop = Category(kReadOnly, 3);
  const uint64_t cUnderReadOnly = Category(kPlain, cReadOnlyTop);
  // Same flags as cOwnFlaggedChild but directly under the fixed root 7, so nothing above it
  // restricts the user and the answer is visible.
  const uint64_t cOwn = Category(kOwnFlagged, 7);
  const uint64_t cDangling = Category(kPlain, kMissing);
  const uint64_t cPlain = Category(kPlain, 7);
  // Only a group gives an account anything, and only a category gives a category anything.
  const uint64_t aGroupIsCategory = Account(kPlain, cHiddenTop);
  // The parent ID belongs to a hidden group. The walk must not take over flags from an entry of
  // another type.
  const uint64_t cParentIsGroup = Category(kPlain, gHidden);

  const uint64_t sHidden = Split(kHidden), sReadOnly = Split(kReadOnly), sPlain = Split(kPlain);
  // The split itself carries no flag, which separates the two tests: IsSplitFlaggedReadOnly looks
  // at the split's own flags and says false, while IsSplitReadOnly also considers the account and
  // says true.
  const uint64_t sOnReadOnlyAccount = Split(kPlain, aReadOnly);
  // Becomes read-only through its member tTargetReadOnly, whose target account lies in a read-only
  // group; neither the split nor its own account is restricted.
  const uint64_t sWithReadOnlyMember = Split(kPlain, aPlain);
  // Its member is tForeignFlagged, which is both hidden and read-only for kUser. A member the user
  // cannot see does not make the split read-only.
  const uint64_t sWithPlainMember = Split(kPlain, aPlain);

  const uint64_t tExpenseHidden = Put(Transaction(aHidden, 0), kPlain);
  const uint64_t tIncomeHidden = Put(Transaction(0, aHidden), kPlain);
  // One visible side is enough to keep a transfer visible. A single hidden account does not hide
  // an expense or an income either; the accounts hide a transaction only when both are present and
  // hidden.
  const uint64_t tTransferHalfHidden = Put(Transaction(aHidden, aPlain), kPlain);
  // Hidden because both accounts are. It is also read-only, and that comes from the second
  // account's hidden group, since aHidden by itself is not read-only.
  const uint64_t tTransferHidden = Put(Transaction(aHidden, aOwnInHiddenGroup), kPlain);
  // In the four category IDs the third is the payee and the fourth the project. The payee here is
  // restricted only through its parent, so the transaction's test has to follow the category
  // chain.
  const uint64_t tPayeeReadOnly = Put(Transaction(aPlain, 0, 0, {0, 0, cUnderReadOnly, 0}), kPlain);
  const uint64_t tPayeeHidden = Put(Transaction(aPlain, 0, 0, {0, 0, cGrandchild, 0}), kPlain);
  const uint64_t tProjectHidden = Put(Transaction(aPlain, 0, 0, {cPlain, 0, 0, cHiddenTop}), kPlain);
  const uint64_t tHiddenSplit = Put(Transaction(aPlain, 0, sHidden), kPlain);
  // Separates the two read-only tests: IsTransactionOrSplitReadOnly takes the split's flag into
  // account, IsTransactionReadOnly does not.
  const uint64_t tReadOnlySplit = Put(Transaction(aPlain, 0, sReadOnly), kPlain);
  // For read-only, one restricted account is enough, whereas hiding needs both. This transfer is
  // therefore visible but cannot be changed.
  const uint64_t tTargetReadOnly = Put(Transaction(aPlain, aInReadOnlyGroup, sWithReadOnlyMember), kPlain);
  const uint64_t tForeignFlagged = Put(Transaction(aPlain, 0, sWithPlainMember), {kOther, true, true});
  const uint64_t tOwnFlagged = Put(Transaction(aPlain, 0), kOwnFlagged);

  TScheduledTransaction scheduled;
  scheduled.Data.TargetAccountID = aInReadOnlyGroup;
  // The hidden flag and the read-only account are independent causes, so one schedule serves both
  // questions. IsTransactionHidden and IsTransactionOrSplitReadOnly accept a schedule's ID;
  // IsTransactionReadOnly answers false for it.
  const uint64_t stReadOnlyAccount = Put(scheduled, kHidden);
  const uint64_t stPlain = Put(TScheduledTransaction{}, kPlain);

  TLoan loan;
  const uint64_t lFlagged = Put(loan, kReadOnly);
  const uint64_t lPlain = Put(loan, kPlain);
  // Set only after lFlagged and lPlain are stored, so that these two have no category that could
  // influence their answers.
  loan.Categories.FamilyID = cUnderReadOnly;
  const uint64_t lFamilyReadOnly = Put(loan, kPlain);
  TBudget budget;
  const uint64_t bFlagged = Put(budget, kReadOnly);
  const uint64_t bOwn = Put(budget, kOwnFlagged);
  budget.Categories.ProjectID = cUnderReadOnly;
  const uint64_t bProjectReadOnly = Put(budget, kPlain);

  // Bare headers that are never stored: they test the flag rule alone, without groups, parents or
  // lookups. Ownership cancels the read-only flag, and the hidden flag does not count as
  // read-only.
  THeader foreignReadOnly, ownReadOnly, foreignHidden;
  foreignReadOnly.OwnerID = kOther;
  foreignReadOnly.ReadOnly = true;
  ownReadOnly.OwnerID = kUser;
  ownReadOnly.ReadOnly = true;
  foreignHidden.OwnerID = kOther;
  foreignHidden.Hidden = true;
  // This group, the category and the transaction below stay unsaved. They go to the overloads that
  // take a record instead of an ID, which must judge an entry that has not been stored yet.
  TAccGroup hiddenGroup;
  hiddenGroup.SetAccess(false, true, kOther);
  TCategory newUnderHidden;
  newUnderHidden.Data.RootID = cHiddenTop;
  TTransaction newTransfer = Transaction(aHidden, aOwnInHiddenGroup);

  // kHide asks whether something is hidden, kProtect whether it is read-only. The distinction
  // matters for the expected value, because a read-only database changes only the kProtect
  // answers.
  enum Kind { kHide, kProtect };
  struct Case {
    const char* what;
    Kind kind;
    // Runs again in each mode, so it sees the user and database state of that moment. It captures
    // locals by reference and must not outlive this test body.
    std::function<bool()> ask;
    // The answer for kUser on a writable database. The answers for the other three modes are
    // derived from it in the loop below.
    bool forUser;
  };
  // The same database under a shorter name, not a copy: the loop's changes to the user and to
  // ReadOnly must reach the lambdas.
  auto& d = db;
  const std::vector<Case> cases = {
      {"entry: foreign read-only", kProtect, [&] { return d.IsEntryReadOnly(foreignReadOnly); }, true},
      {"entry: own read-only", kProtect, [&] { return d.IsEntryReadOnly(ownReadOnly); }, false},
      {"entry: foreign hidden", kProtect, [&] { return d.IsEntryReadOnly(foreignHidden); }, false},

      {"group: plain", kHide, [&] { return d.IsAccountGroupHidden(gPlain); }, false},
      {"group: hidden", kHide, [&] { return d.IsAccountGroupHidden(gHidden); }, true},
      {"group: hidden, as a record", kHide, [&] { return d.IsAccountGroupHidden(hiddenGroup); }, true},
      {"group: hidden is read-only", kProtect, [&] { return d.IsAccountGroupReadOnly(gHidden); }, true},
      {"group: hidden record is read-only", kProtect, [&] { return d.IsAccountGroupReadOnly(hiddenGroup); }, true},
      {"group: read-only", kProtect, [&] { return d.IsAccountGroupReadOnly(gReadOnly); }, true},
      {"group: read-only is not hidden", kHide, [&] { return d.IsAccountGroupHidden(gReadOnly); }, false},
      {"group: own flags", kHide, [&] { return d.IsAccountGroupHidden(gOwn); }, false},
      {"group: own flags", kProtect, [&] { return d.IsAccountGroupReadOnly(gOwn); }, false},
      {"group: missing", kProtect, [&] { return d.IsAccountGroupReadOnly(kMissing); }, false},

      {"account: plain", kHide, [&] { return d.IsAccountHidden(aPlain); }, false},
      {"account: hidden", kHide, [&] { return d.IsAccountHidden(aHidden); }, true},
      {"account: hidden is not read-only", kProtect, [&] { return d.IsAccountReadOnly(aHidden); }, false},
      {"account: read-only", kProtect, [&] { return d.IsAccountReadOnly(aReadOnly); }, true},
      {"account: own flags", kHide, [&] { return d.IsAccountHidden(aOwn); }, false},
      {"account: own flags", kProtect, [&] { return d.IsAccountReadOnly(aOwn); }, false},
      {"account: own, in a hidden group", kHide, [&] { return d.IsAccountHidden(aOwnInHiddenGroup); }, true},
      {"account: own, in a hidden group", kProtect, [&] { return d.IsAccountReadOnly(aOwnInHiddenGroup); }, true},
      {"account: in a read-only group", kProtect, [&] { return d.IsAccountReadOnly(aInReadOnlyGroup); }, true},
      {"account: in a read-only group", kHide, [&] { return d.IsAccountHidden(aInReadOnlyGroup); }, false},
      {"account: in the user's flagged group", kHide, [&] { return d.IsAccountHidden(aInOwnGroup); }, false},
      {"account: in a plain group", kProtect, [&] { return d.IsAccountReadOnly(aInPlainGroup); }, false},
      {"account: missing group", kHide, [&] { return d.IsAccountHidden(aMissingGroup); }, false},
      {"account: group ID names a category", kHide, [&] { return d.IsAccountHidden(aGroupIsCategory); }, false},
      {"account: missing", kHide, [&] { return d.IsAccountHidden(kMissing); }, false},
      {"account: 0", kProtect, [&] { return d.IsAccountReadOnly(0); }, false},
      {"account: a category's ID", kHide, [&] { return d.IsAccountHidden(cHiddenTop); }, false},

      {"category: hidden top", kHide, [&] { return d.IsCategoryHidden(cHiddenTop); }, true},
      {"category: own flags, hidden parent", kHide, [&] { return d.IsCategoryHidden(cOwnFlaggedChild); }, true},
      {"category: own flags, parent not read-only", kProtect, [&] { return d.IsCategoryReadOnly(cOwnFlaggedChild); }, false},
      {"category: grandchild of hidden", kHide, [&] { return d.IsCategoryHidden(cGrandchild); }, true},
      {"category: record under hidden", kHide, [&] { return d.IsCategoryHidden(newUnderHidden); }, true},
      {"category: under read-only", kProtect, [&] { return d.IsCategoryReadOnly(cUnderReadOnly); }, true},
      {"category: record under read-only", kProtect,
       [&] {
         TCategory c;
         c.Data.RootID = cUnderReadOnly;
         return d.IsCategoryReadOnly(c);
       },
       true},
      {"category: under read-only is not hidden", kHide, [&] { return d.IsCategoryHidden(cUnderReadOnly); }, false},
      {"category: own flags at a root", kHide, [&] { return d.IsCategoryHidden(cOwn); }, false},
      {"category: dangling parent", kHide, [&] { return d.IsCategoryHidden(cDangling); }, false},
      {"category: parent ID names a group", kHide, [&] { return d.IsCategoryHidden(cParentIsGroup); }, false},
      {"category: fixed root", kHide, [&] { return d.IsCategoryHidden(2); }, false},
      {"quadruple: payee hidden", kHide, [&] { return d.IsCategoryHidden(TCategories{0, 0, cGrandchild, 0}); }, true},
      {"quadruple: project read-only", kProtect,
       [&] { return d.IsCategoryReadOnly(TCategories{cPlain, 2, 7, cUnderReadOnly}); }, true},
      {"quadruple: plain and roots", kHide, [&] { return d.IsCategoryHidden(TCategories{cPlain, 2, 7, 0}); }, false},
      {"quadruple: empty", kProtect, [&] { return d.IsCategoryReadOnly(TCategories{}); }, false},

      {"split: hidden", kHide, [&] { return d.IsSplitHidden(sHidden); }, true},
      {"split: read-only", kProtect, [&] { return d.IsSplitFlaggedReadOnly(sReadOnly); }, true},
      {"split: plain", kProtect, [&] { return d.IsSplitFlaggedReadOnly(sPlain); }, false},
      {"split: on a read-only account, own flags", kProtect,
       [&] { return d.IsSplitFlaggedReadOnly(sOnReadOnlyAccount); }, false},
      {"split: on a read-only account", kProtect, [&] { return d.IsSplitReadOnly(sOnReadOnlyAccount); }, true},
      {"split: read-only member, own flags", kProtect,
       [&] { return d.IsSplitFlaggedReadOnly(sWithReadOnlyMember); }, false},
      {"split: read-only member", kProtect, [&] { return d.IsSplitReadOnly(sWithReadOnlyMember); }, true},
      // The member is read-only by its own flags and hidden: the user cannot even list it.
      {"split: hidden read-only member", kProtect, [&] { return d.IsSplitReadOnly(sWithPlainMember); }, false},
      {"split: engine test, plain", kProtect, [&] { return d.IsSplitReadOnly(sPlain); }, false},
      {"split: missing", kHide, [&] { return d.IsSplitHidden(kMissing); }, false},

      {"transaction: expense from a hidden account", kHide, [&] { return d.IsTransactionHidden(tExpenseHidden); },
       false},
      {"transaction: income to a hidden account", kHide, [&] { return d.IsTransactionHidden(tIncomeHidden); },
       false},
      {"transaction: transfer half hidden", kHide, [&] { return d.IsTransactionHidden(tTransferHalfHidden); },
       false},
      {"transaction: transfer both hidden", kHide, [&] { return d.IsTransactionHidden(tTransferHidden); }, true},
      {"transaction: record, both hidden", kHide, [&] { return d.IsTransactionHidden(newTransfer); }, true},
      {"transaction: transfer both hidden", kProtect,
       [&] { return d.IsTransactionOrSplitReadOnly(tTransferHidden); }, true},
      {"transaction: payee read-only", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(tPayeeReadOnly); },
       true},
      {"transaction: payee read-only, engine", kProtect, [&] { return d.IsTransactionReadOnly(tPayeeReadOnly); },
       true},
      {"transaction: payee hidden", kHide, [&] { return d.IsTransactionHidden(tPayeeHidden); }, true},
      {"transaction: project hidden", kHide, [&] { return d.IsTransactionHidden(tProjectHidden); }, true},
      {"transaction: hidden split", kHide, [&] { return d.IsTransactionHidden(tHiddenSplit); }, true},
      {"transaction: read-only split", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(tReadOnlySplit); },
       true},
      {"transaction: read-only split, engine", kProtect, [&] { return d.IsTransactionReadOnly(tReadOnlySplit); },
       false},
      {"transaction: target read-only", kProtect, [&] { return d.IsTransactionReadOnly(tTargetReadOnly); }, true},
      {"transaction: target read-only", kHide, [&] { return d.IsTransactionHidden(tTargetReadOnly); }, false},
      {"transaction: foreign flags", kHide, [&] { return d.IsTransactionHidden(tForeignFlagged); }, true},
      {"transaction: foreign flags", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(tForeignFlagged); },
       true},
      {"transaction: own flags", kHide, [&] { return d.IsTransactionHidden(tOwnFlagged); }, false},
      {"transaction: own flags", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(tOwnFlagged); }, false},
      {"transaction: missing", kHide, [&] { return d.IsTransactionHidden(kMissing); }, false},
      {"transaction: missing", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(kMissing); }, false},
      {"transaction: a split's ID", kHide, [&] { return d.IsTransactionHidden(sHidden); }, false},

      {"schedule by transaction ID: hidden", kHide, [&] { return d.IsTransactionHidden(stReadOnlyAccount); }, true},
      {"schedule by transaction ID: read-only account", kProtect,
       [&] { return d.IsTransactionOrSplitReadOnly(stReadOnlyAccount); }, true},
      {"schedule by transaction ID: plain", kProtect, [&] { return d.IsTransactionOrSplitReadOnly(stPlain); },
       false},
      {"schedule: engine transaction test knows no schedules", kProtect,
       [&] { return d.IsTransactionReadOnly(stReadOnlyAccount); }, false},
      {"schedule: read-only account", kProtect, [&] { return d.IsScheduledTransactionReadOnly(stReadOnlyAccount); },
       true},
      {"schedule: plain", kProtect, [&] { return d.IsScheduledTransactionReadOnly(stPlain); }, false},
      {"schedule: a transaction's ID", kProtect, [&] { return d.IsScheduledTransactionReadOnly(tPayeeReadOnly); },
       false},

      {"loan: flagged", kProtect, [&] { return d.IsLoanReadOnly(lFlagged); }, true},
      {"loan: family read-only", kProtect, [&] { return d.IsLoanReadOnly(lFamilyReadOnly); }, true},
      {"loan: plain", kProtect, [&] { return d.IsLoanReadOnly(lPlain); }, false},
      {"loan: a budget's ID", kProtect, [&] { return d.IsLoanReadOnly(bFlagged); }, false},
      {"budget: flagged", kProtect, [&] { return d.IsBudgetReadOnly(bFlagged); }, true},
      {"budget: project read-only", kProtect, [&] { return d.IsBudgetReadOnly(bProjectReadOnly); }, true},
      {"budget: own flags", kProtect, [&] { return d.IsBudgetReadOnly(bOwn); }, false},
  };

  // User 0 is the owner of the database. The two settings are combined freely, because a read-only
  // database binds the owner too.
  struct Mode {
    const char* name;
    uint64_t user;
    bool databaseReadOnly;
  };
  for (const Mode mode : {Mode{"user", kUser, false}, Mode{"owner", 0, false}, Mode{"user, read-only db", kUser, true},
                          Mode{"owner, read-only db", 0, true}}) {
    // Everything was stored before this loop, so the modes differ only in who asks and in the
    // database switch.
    db.SetCurrentUser(mode.user);
    db.ReadOnly = mode.databaseReadOnly;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.what);
      // The owner is restricted by no entry. For "account: hidden" this gives true in both modes
      // of kUser and false in both modes of user 0.
      bool expected = mode.user != 0 && c.forUser;
      // In a read-only database each kProtect row must be true, whoever asks and even for a
      // missing ID. "account: 0" changes from false to true, while "account: plain" is a kHide row
      // and stays false.
      if (c.kind == kProtect && mode.databaseReadOnly) expected = true;
      EXPECT_EQ(c.ask(), expected);
    }
  }
}

TEST_F(Visibility, VisibleAccountsLeaveOutHiddenOnesAndOptionallyTheUnmarked) {
  const uint64_t gHidden = Group(kHidden);
  const uint64_t shown = Account(kPlain);
  // Has no access flag, only the display mark turned off, so it appears when the second argument
  // is true and is left out when it is false.
  const uint64_t unmarked = Account(kPlain, 0, false);
  const uint64_t ownHidden = Account(kOwnFlagged);
  Account(kHidden);
  // Owned by kUser, yet missing from the user's list because its group is hidden from that user.
  Account({kUser}, gHidden);

  // Starts with a stray ID to show that the refused call also empties the set instead of leaving
  // old contents behind.
  std::set<uint64_t> ids{12345};
  EXPECT_FALSE(db.GetVisibleAccountIDs(ids, true)) << "before login";
  EXPECT_TRUE(ids.empty());

  db.SetCurrentUser(kUser);
  ASSERT_TRUE(db.GetVisibleAccountIDs(ids, false));
  EXPECT_EQ(ids, (std::set<uint64_t>{shown, ownHidden}));
  ASSERT_TRUE(db.GetVisibleAccountIDs(ids, true));
  EXPECT_EQ(ids, (std::set<uint64_t>{shown, unmarked, ownHidden}));

  db.SetCurrentUser(0);
  ASSERT_TRUE(db.GetVisibleAccountIDs(ids, true));
  // The owner gets all five accounts: shown, unmarked, ownHidden, the foreign hidden one and the
  // one in the hidden group.
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(Visibility, CategoryChainsThatLoopOrRunOnEndWithANegativeAnswer) {
  // Two copies that moved categories under each other, merged: a <-> b, and c below a.
  const uint64_t a = Category(kPlain, 0);
  // A loop cannot be stored in one go, because IDs are known only after saving. So b is placed
  // under a first, and a is then stored again with b as its parent.
  const uint64_t b = Category(kPlain, a);
  // Works on a copy, which keeps the ID in its header, so that storing it updates a rather than
  // adding another category. The cast relies on the ID belonging to a category.
  TCategory stored = *static_cast<const TCategory*>(db.GetEntry(a, kGroupMain));
  stored.Data.RootID = b;
  Put(stored, kPlain);
  // Enters the loop from outside: the walk goes c, a, b, a and never comes back to c, so checking
  // only for a return to the start would not end it.
  const uint64_t c = Category(kPlain, a);
  const uint64_t self = Category(kPlain, 0);
  stored = *static_cast<const TCategory*>(db.GetEntry(self, kGroupMain));
  stored.Data.RootID = self;
  Put(stored, kPlain);
  // A flag inside a loop is still found.
  const uint64_t flagged = Category(kReadOnly, 0);
  const uint64_t below = Category(kPlain, flagged);
  stored = *static_cast<const TCategory*>(db.GetEntry(flagged, kGroupMain));
  stored.Data.RootID = below;
  // Passes kReadOnly again because Put resets the access; with kPlain the flag that this loop is
  // meant to contain would be gone.
  Put(stored, kReadOnly);

  db.SetCurrentUser(kUser);
  for (uint64_t id : {a, b, c, self}) {
    EXPECT_FALSE(db.IsCategoryHidden(id)) << id;
    EXPECT_FALSE(db.IsCategoryReadOnly(id)) << id;
    // Category 4 is not on any of these chains, so no match can end the walk early. The check
    // passes only if the walk stops by itself and then answers no.
    EXPECT_FALSE(db.IsChildCategory(4, id)) << id;
  }
  EXPECT_TRUE(db.IsCategoryReadOnly(below));
  EXPECT_TRUE(db.IsChildCategory(b, c)) << "an ancestor inside the loop is still met";
  // A category counts as its own child, so this is answered without depending on the loop above
  // it.
  EXPECT_TRUE(db.IsChildCategory(c, c));

  // A chain longer than the step limit: the walk gives up before it reaches the hidden top.
  const uint64_t top = Category(kHidden, 2);
  uint64_t parent = top;
  uint64_t second = 0;
  // Builds kMaxParentSteps links above one another. With a limit of 3, link 0 hangs under top,
  // link 1 under link 0 and link 2 under link 1, so the last link is exactly 3 steps from top.
  for (uint32_t i = 0; i < TQuenzDB::kMaxParentSteps; ++i) {
    auto link = std::make_unique<TCategory>();
    // The ID is chosen by hand because these links go straight into Entries without SaveEntry. It
    // must equal the key used below, since the next link refers to its parent by this ID.
    link->Header.ID = 5000000 + i;
    link->Data.RootID = parent;
    parent = link->Header.ID;
    // Remembers the link directly under top, from which root 2 is only two steps away.
    if (i == 0) second = parent;
    db.Entries[kGroupMain][parent] = std::move(link);
  }
  // The top is exactly the step limit away from the last link, the root 2 one step beyond.
  EXPECT_TRUE(db.IsCategoryHidden(parent));
  EXPECT_TRUE(db.IsChildCategory(top, parent));
  // Root 2 really is above this link, but one step past the limit, so the walk answers no.
  EXPECT_FALSE(db.IsChildCategory(2, parent));
  // The counterpart from the near end of the same chain: it shows that the previous answer comes
  // from the distance and not from a broken link to root 2.
  EXPECT_TRUE(db.IsChildCategory(2, second));
  // One more link puts top at kMaxParentSteps + 1. The hidden flag is then out of reach and the
  // category counts as visible, which marks the exact boundary.
  const uint64_t bottom = Category(kPlain, parent);
  EXPECT_FALSE(db.IsCategoryHidden(bottom));
  EXPECT_FALSE(db.IsChildCategory(top, bottom));
}

TEST_F(Visibility, ChildCategoriesAndTheTwoSides) {
  const uint64_t expense = Category(kPlain, 2);
  const uint64_t income = Category(kPlain, 3);
  // The chain is food, expense, root 2, so food tests ancestry over more than one step.
  const uint64_t food = Category(kPlain, expense);
  const uint64_t payee = Category(kPlain, 7);
  db.SetCurrentUser(0);
  EXPECT_TRUE(db.IsChildCategory(expense, food));
  EXPECT_TRUE(db.IsChildCategory(food, food));
  // The ancestor comes first and the category second; swapping them must not give the same answer.
  EXPECT_FALSE(db.IsChildCategory(food, expense));
  EXPECT_TRUE(db.IsChildCategory(4, food));
  // Category 4 covers both sides, what lies under 2 and what lies under 3, but not the payees
  // under 7.
  EXPECT_TRUE(db.IsChildCategory(4, income));
  EXPECT_TRUE(db.IsChildCategory(2, food));
  EXPECT_FALSE(db.IsChildCategory(3, food));
  EXPECT_FALSE(db.IsChildCategory(4, payee));
  EXPECT_TRUE(db.IsChildCategory(7, payee));
  // Zero matches only itself, by equality. The two checks below show that it is otherwise neither
  // a child nor an ancestor, although a category without a parent stores 0 as its RootID.
  EXPECT_TRUE(db.IsChildCategory(0, 0));
  EXPECT_FALSE(db.IsChildCategory(food, 0));
  EXPECT_FALSE(db.IsChildCategory(0, food));
}

}  // namespace
