// The accounts collection: the tree of the accounts list with its groups, display order and balances;
// deleting an account and what it does to the transactions; the default account; rights, currencies and
// rates between accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts.h"
#include "collections_fixture.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// The tree as names: accounts as "name=balance", groups as "[name: ...]".
std::string Shape(const NodeList& nodes) {
  std::string out;
  for (const NodePtr& n : nodes) {
    if (!out.empty()) out += ' ';
    if (n->Type == Node::kAccountGroup) {
      out += '[' + std::string(n->Group->Name.begin(), n->Group->Name.end()) + ':';
      for (const NodePtr& child : n->Children) {
        EXPECT_EQ(child->Type, Node::kAccount);
        EXPECT_EQ(child->Balance, 0.0) << "the balance is the account copy's";
        out += ' ' + std::string(child->Account->Name.begin(), child->Account->Name.end()) + '=' +
               std::to_string(static_cast<int>(child->Account->Balance));
      }
      out += ']';
      EXPECT_EQ(n->Balance, 0.0);
    } else {
      EXPECT_EQ(n->Type, Node::kAccount);
      EXPECT_TRUE(n->Children.empty());
      out += std::string(n->Account->Name.begin(), n->Account->Name.end()) + '=' +
             std::to_string(static_cast<int>(n->Account->Balance));
    }
  }
  return out;
}

using AccountsTest = CollectionsTest;

TEST_F(AccountsTest, TreeListsUngroupedAccountsFirstThenGroupsInDisplayOrderWithClearedBalancesUpToToday) {
  TAccGroup group;
  group.Name = U"Bank";
  const uint64_t bank = Put(group);
  group.Name = U"Alpha";
  const uint64_t alpha = Put(group);
  group.Name = U"Secret";
  const uint64_t secret = Put(group, kForeignHidden);
  db.SetSortOrder(bank, 2, false);
  db.SetSortOrder(alpha, 1, false);

  const uint64_t cash = Account(U"Cash", 0, 100);
  const uint64_t usd = Account(U"Usd", alpha, 0, 1);
  const uint64_t eur = Account(U"Eur", alpha, 10, 2);
  Account(U"Lost", kMissing);  // its group does not exist
  Account(U"Closed", bank, 0, 0, false);
  Account(U"Open", bank);
  Account(U"Hid", secret);
  db.SetSortOrder(eur, 1, false);
  db.SetSortOrder(usd, 2, false);

  const uint64_t hiddenCategory = Category(U"H", 2, kForeignHidden);
  Put(Transaction(cash, 0, 30, 0, today - 1));
  Put(Transaction(0, cash, 0, 50, today));
  Put(Transaction(cash, 0, 1000, 0, today + 1));     // dated tomorrow
  Put(Transaction(cash, 0, 7, 0, today - 1, 0));     // not cleared
  Put(Transaction(usd, eur, 100, 90, today));        // each side in its own currency
  TTransaction hidden = Transaction(cash, 0, 5, 0, today - 1);
  hidden.Categories.CategoryID = hiddenCategory;  // hidden from the user by its category
  Put(hidden);

  // The owner sees everything; an account whose Visible flag is off only with the switch on.
  EXPECT_EQ(Shape(db.Accounts().GetTree()),
            "Cash=115 Lost=0 [Secret: Hid=0] [Alpha: Eur=100 Usd=-100] [Bank: Open=0]");
  db.Header.ShowHidden = true;
  EXPECT_EQ(Shape(db.Accounts().GetTree()),
            "Cash=115 Lost=0 [Secret: Hid=0] [Alpha: Eur=100 Usd=-100] [Bank: Closed=0 Open=0]");

  // Another user has no display orders of his own, does not see the foreign hidden group or its account,
  // and the transaction of the hidden category does not count for him.
  LoginAs(kUser);
  EXPECT_EQ(Shape(db.Accounts().GetTree()),
            "Cash=120 Lost=0 [Bank: Closed=0 Open=0] [Alpha: Usd=-100 Eur=100]");

  db.LoggedIn = false;  // before login the store lists nothing
  EXPECT_TRUE(db.Accounts().GetTree().empty());
}

TEST_F(AccountsTest, DeletingAnAccountEmptiesItsSidesAndDeletesTransactionsLeftWithoutAccount) {
  const uint64_t a = Account(U"A");
  const uint64_t b = Account(U"B");
  const uint64_t c = Account(U"C");

  TTransaction transfer = Transaction(a, b, 10, 10, today);
  transfer.Name = U"Rent";
  transfer.Tags = {5};
  const uint64_t outOfA = Put(transfer);
  const uint64_t intoA = Put(Transaction(b, a, 3, 3, today));
  const uint64_t expense = Put(Transaction(a, 0, 4, 0, today));
  const uint64_t both = Put(Transaction(a, a, 1, 1, today));
  const uint64_t other = Put(Transaction(b, c, 2, 2, today));
  const uint64_t otherStamp = db.GetEntry(other, kGroupTransactions)->Header.LastModDate;
  const uint64_t category = Category(U"Food", 2);

  EXPECT_FALSE(db.Accounts().Delete(category)) << "an ID that names no account";
  EXPECT_TRUE(db.HasEntry(category, kGroupMain));

  ASSERT_TRUE(db.Accounts().Delete(a));
  EXPECT_FALSE(db.HasEntry(a, kGroupMain));
  EXPECT_EQ(db.Accounts().Get(a).Header.ID, 0u);
  EXPECT_FALSE(db.HasEntry(expense, kGroupTransactions));
  EXPECT_FALSE(db.HasEntry(both, kGroupTransactions));

  TTransaction t;
  ASSERT_TRUE(db.GetTransaction(outOfA, t, true));
  EXPECT_EQ(t.Data.WithdrawAccountID, 0u);
  EXPECT_EQ(t.Data.TargetAccountID, b);
  EXPECT_EQ(t.Name, U"Rent") << "texts survive the detaching";
  EXPECT_EQ(t.Tags, std::vector<uint64_t>{5});
  ASSERT_TRUE(db.GetTransaction(intoA, t, false));
  EXPECT_EQ(t.Data.WithdrawAccountID, b);
  EXPECT_EQ(t.Data.TargetAccountID, 0u);
  EXPECT_EQ(db.GetEntry(other, kGroupTransactions)->Header.LastModDate, otherStamp);

  // For another user: a read-only account is refused; a transaction the store will not let him change
  // keeps the account's ID.
  const uint64_t locked = Account(U"Locked", 0, 0, 0, true, kForeignReadOnly);
  const uint64_t mine = Account(U"Mine", 0, 0, 0, true, {kUser});
  const uint64_t foreign = Put(Transaction(mine, 0, 1, 0, today), kForeignReadOnly);
  LoginAs(kUser);
  EXPECT_FALSE(db.Accounts().Delete(locked));
  EXPECT_TRUE(db.HasEntry(locked, kGroupMain));
  EXPECT_TRUE(db.Accounts().Delete(mine));
  ASSERT_TRUE(db.GetTransaction(foreign, t, false));
  EXPECT_EQ(t.Data.WithdrawAccountID, mine);
}

TEST_F(AccountsTest, DefaultAccountIsTheStoredOneWhileItExistsElseTheLowestIDElseNone) {
  EXPECT_EQ(db.Accounts().GetDefaultAccountID(), 0u);
  const uint64_t first = Account(U"First");
  const uint64_t second = Account(U"Second");
  EXPECT_EQ(db.Accounts().GetDefaultAccountID(), first);
  db.UserSettings.DefaultAccountID = second;
  EXPECT_EQ(db.Accounts().GetDefaultAccountID(), second);
  db.UserSettings.DefaultAccountID = Category(U"NotAnAccount", 2);
  EXPECT_EQ(db.Accounts().GetDefaultAccountID(), first);
  db.UserSettings.DefaultAccountID = second;
  ASSERT_TRUE(db.Accounts().Delete(second));
  EXPECT_EQ(db.Accounts().GetDefaultAccountID(), first);
}

TEST_F(AccountsTest, AddUpdateAndGetFollowTheRightsAndRatesFollowTheAccountsCurrencies) {
  TCurrency currency;
  const uint64_t usd = Put(currency);
  const uint64_t eur = Put(currency);
  ASSERT_TRUE(db.SetExRate(usd, eur, 0.5));
  TAccGroup group;
  const uint64_t lockedGroup = Put(group, kForeignReadOnly);
  const uint64_t lockedAccount = Account(U"Locked", 0, 0, usd, true, kForeignReadOnly);
  const uint64_t dollars = Account(U"Dollars", 0, 0, usd);
  const uint64_t euros = Account(U"Euros", 0, 0, eur);

  EXPECT_EQ(db.Accounts().GetCurrencyID(euros), eur);
  EXPECT_EQ(db.Accounts().GetCurrencyID(kMissing), 0u);
  EXPECT_DOUBLE_EQ(db.Accounts().GetExRate(dollars, euros), 0.5);
  EXPECT_DOUBLE_EQ(db.Accounts().GetExRate(dollars, kMissing), 1.0);

  LoginAs(kUser);
  TAccount account = db.Accounts().Get(dollars);
  EXPECT_EQ(account.Name, U"Dollars");
  account.Data.GroupID = lockedGroup;
  EXPECT_EQ(db.Accounts().Add(account), 0u) << "into a read-only group";
  EXPECT_EQ(db.Accounts().Update(account), 0u) << "moved into a read-only group";
  account.Data.GroupID = 0;
  account.Name = U"Renamed";
  EXPECT_EQ(db.Accounts().Update(account), dollars);
  EXPECT_EQ(db.Accounts().Get(dollars).Name, U"Renamed");

  TAccount locked = db.Accounts().Get(lockedAccount);
  locked.SetAccess(false, false, kUser);  // the new version would not be protected, the stored one is
  EXPECT_EQ(db.Accounts().Update(locked), 0u);
  const uint64_t added = db.Accounts().Add(account);
  EXPECT_NE(added, 0u);
  EXPECT_NE(added, dollars);
  EXPECT_EQ(db.Accounts().Get(added).Name, U"Renamed");
}

}  // namespace
