// Login, user records, the owner password with its hint, the first day of the week and the database texts.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "clock_fixture.h"
#include "database.h"
#include "user.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

class Users : public FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    At(QDate(2024, 4, 20));
    InputStream empty;
    ASSERT_EQ(db.NewFromTemplate(empty), 0);
  }

  uint64_t AddUser(const std::u32string& name, uint64_t defaultCurrency) {
    TUser user;
    user.Name = name;
    user.Password = name + U"-pw";
    user.Data.UserSettings.DefaultCurrencyID = defaultCurrency;
    std::unique_ptr<TBaseEntry> e = std::make_unique<TUser>(user);
    return db.SaveEntry(e, db.Now());
  }

  // Nothing that could be undone: no step above the one that collects changes made outside steps.
  bool NothingToUndo() const { return db.UndoIndex == 0 && db.UndoHistory.upper_bound(0) == db.UndoHistory.end(); }

  // The database as another process reads it from its file.
  void Reload(DataBase& into) {
    OutputStream out;
    ASSERT_EQ(db.Save(out), 0);
    InputStream in;
    in.AttachBuffer(out.TakeBuffer());
    ASSERT_EQ(into.Load(in), 0);
  }

  DataBase db;
};

TEST_F(Users, LoginMakesTheUserCurrentTakesTheSettingsAndForgetsHistory) {
  const uint64_t ann = AddUser(U"Ann", 100001);
  const uint64_t bob = AddUser(U"Bob", 100002);

  db.BeginUndo(2);
  db.SetText(0, U"an undoable change");
  db.SortOrderCache[42] = {1, true};
  const uint64_t account = db.UserSettings.DefaultAccountID;
  EXPECT_TRUE(db.Login(bob));
  EXPECT_EQ(db.CurrentUserID, bob);
  EXPECT_TRUE(db.LoggedIn);
  EXPECT_EQ(db.UserSettings.DefaultCurrencyID, 100002u);
  EXPECT_EQ(db.UserSettings.DefaultAccountID, account);  // only the currency comes from the record
  EXPECT_TRUE(db.UndoHistory.empty());
  EXPECT_EQ(db.GetUndoType(), 0u);
  EXPECT_TRUE(db.SortOrderCache.empty());

  // An unknown user stays current, with the settings as they were.
  EXPECT_FALSE(db.Login(999));
  EXPECT_EQ(db.CurrentUserID, 999u);
  EXPECT_TRUE(db.LoggedIn);
  EXPECT_EQ(db.UserSettings.DefaultCurrencyID, 100002u);

  db.SortOrderCache[42] = {1, true};
  EXPECT_TRUE(db.Login(0));
  EXPECT_EQ(db.CurrentUserID, 0u);
  EXPECT_TRUE(db.SortOrderCache.empty());

  // The lists: copies in ascending ID, texts only when asked; the vector form with texts, owner first.
  std::list<TUser> list;
  EXPECT_TRUE(db.GetUsers(list, false));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().Header.ID, std::min(ann, bob));
  EXPECT_EQ(list.front().Name, U"");
  EXPECT_TRUE(db.GetUsers(list, true));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().Password, ann < bob ? U"Bob-pw" : U"Ann-pw");
  std::vector<TUser> all(7);
  db.Owner.Name = U"Owner";
  db.GetUsers(all, true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Name, U"Owner");
  EXPECT_FALSE(all[1].Name.empty());
  EXPECT_TRUE(db.HasPassword());  // users alone count as protection

  TUser one;
  one.Name = U"untouched";
  EXPECT_FALSE(db.GetUser(db.Strings[0].ID, one, true));  // a text entry's ID is no user
  EXPECT_EQ(one.Name, U"untouched");
  EXPECT_TRUE(db.GetUser(ann, one, true));
  EXPECT_EQ(one.Name, U"Ann");
}

TEST_F(Users, SavingAsAUserKeepsTheDefaultCurrencyInTheUsersRecord) {
  const uint64_t ann = AddUser(U"Ann", 100001);
  DataBase before;
  Reload(before);  // saved by the owner: the header holds the owner's currency
  const uint64_t ownerCurrency = db.Header.UserSettings.DefaultCurrencyID;
  ASSERT_EQ(ownerCurrency, 100000u);
  ASSERT_TRUE(db.Login(ann));
  db.UserSettings.DefaultCurrencyID = 100005;
  db.SyncItems.clear();
  DataBase copy;
  Reload(copy);

  TUser stored;
  ASSERT_TRUE(db.GetUser(ann, stored, true));
  EXPECT_EQ(stored.Data.UserSettings.DefaultCurrencyID, 100005u);
  EXPECT_EQ(stored.Name, U"Ann");
  EXPECT_EQ(stored.Password, U"Ann-pw");
  EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID, ownerCurrency);
  EXPECT_EQ(copy.Owner.Data.UserSettings.DefaultCurrencyID, ownerCurrency);
  ASSERT_TRUE(copy.GetUser(ann, stored, false));
  EXPECT_EQ(stored.Data.UserSettings.DefaultCurrencyID, 100005u);
}

// Passwords as typed, as kept (whole characters within 60 UTF-16 units), and their unit counts.
struct PasswordCase {
  std::u32string typed;
  std::u32string kept;
  uint8_t units;
};

TEST_F(Users, OwnerPasswordAndHintRoundTripThroughSaveAndLoad) {
  const std::u32string key = U"\U0001F511";  // outside the basic plane: two UTF-16 units
  const std::u32string ascii70(70, U'x');
  std::u32string emoji35;
  for (int i = 0; i < 35; ++i) emoji35 += key;
  const PasswordCase cases[] = {
      {U"secret", U"secret", 6},
      {U"пароль ä", U"пароль ä", 8},
      {U"my" + key + U"key", U"my" + key + U"key", 7},
      {ascii70, ascii70.substr(0, 60), 60},
      // 70 characters with a pair that would cross the limit, and one that just fits.
      {std::u32string(59, U'a') + key + std::u32string(10, U'b'), std::u32string(59, U'a'), 59},
      {std::u32string(58, U'a') + key + std::u32string(11, U'b'), std::u32string(58, U'a') + key, 60},
      {emoji35, emoji35.substr(0, 30), 60},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const PasswordCase& c = cases[i];
    const uint64_t stamp = db.Header.PasswordModDate;
    db.SetPassword(c.typed, U"hint " + key);
    EXPECT_EQ(db.Header.PasswordLength, c.units);
    EXPECT_GT(db.Header.PasswordModDate, stamp);
    EXPECT_EQ(db.GetAdminPassword(), c.kept);
    EXPECT_EQ(db.Owner.Password, c.kept);
    EXPECT_EQ(db.Owner.Hint, U"hint " + key);
    EXPECT_EQ(db.GetPasswordHint(), U"hint " + key);
    EXPECT_TRUE(db.HasPassword());

    DataBase copy;
    Reload(copy);
    EXPECT_EQ(copy.GetAdminPassword(), c.kept);
    EXPECT_EQ(copy.Owner.Password, c.kept);
    EXPECT_EQ(copy.Owner.Hint, U"hint " + key);
    EXPECT_EQ(copy.GetPasswordHint(), U"hint " + key);
  }

  // An empty password removes the protection; the hint goes with an empty text.
  db.SetPassword(U"", U"");
  EXPECT_EQ(db.Header.PasswordLength, 0);
  EXPECT_EQ(db.Header.Password, (std::array<uint16_t, 60>{}));
  EXPECT_FALSE(db.HasPassword());
  EXPECT_EQ(db.Strings[4].ID, 0u);
  EXPECT_TRUE(NothingToUndo());
}

TEST_F(Users, PasswordIsNeitherSetNorShownWhileClosedOrReadOnly) {
  db.SetPassword(U"first", U"h");
  db.ReadOnly = true;
  db.SetPassword(U"second", U"h2");
  db.SetFirstDayOfWeek(3);
  db.SetDBString(0, U"changed");
  EXPECT_EQ(db.GetAdminPassword(), U"first");
  EXPECT_EQ(db.GetPasswordHint(), U"h");
  EXPECT_EQ(db.Header.FirstDayOfWeek, 0);
  EXPECT_EQ(db.GetDBString(0), U"Custom field #1");

  // A closed database shows no password, whatever header is in memory.
  const TDBHeader header = db.Header;
  db.Close();
  db.Header = header;
  EXPECT_EQ(db.GetAdminPassword(), U"");
  db.SetPassword(U"third", U"");
  EXPECT_EQ(db.Header, header);
}

TEST_F(Users, AnotherUsersPasswordGoesIntoTheirRecordNotTheHeader) {
  const uint64_t ann = AddUser(U"Ann", 0);
  ASSERT_TRUE(db.Login(ann));
  const TDBHeader header = db.Header;
  db.SetPassword(U"ann-new \U0001F600", U"ann hint");
  TUser stored;
  ASSERT_TRUE(db.GetUser(ann, stored, true));
  EXPECT_EQ(stored.Password, U"ann-new \U0001F600");
  EXPECT_EQ(stored.Hint, U"ann hint");
  EXPECT_EQ(stored.Name, U"Ann");
  EXPECT_EQ(db.Header, header);
  EXPECT_TRUE(NothingToUndo());

  // A current user without a record changes nothing.
  db.Login(31337);
  const size_t texts = db.Entries[kGroupTexts].size();
  db.SetPassword(U"ghost", U"");
  EXPECT_EQ(db.Entries[kGroupTexts].size(), texts);
  EXPECT_EQ(db.Header, header);
}

TEST_F(Users, DatabaseTextSlots) {
  // A hint made empty deletes its text entry; the slot's stamp still rises.
  db.SetDBString(4, U"a hint");
  const TCoreDB::TStringSlot before = db.Strings[4];
  ASSERT_NE(before.ID, 0u);
  db.SetDBString(4, U"");
  EXPECT_EQ(db.Strings[4].ID, 0u);
  EXPECT_GT(db.Strings[4].LastModDate, before.LastModDate);
  EXPECT_FALSE(db.HasEntry(before.ID, kGroupTexts));
  EXPECT_EQ(db.GetString(before.ID), U"");

  // Slot numbers outside 0 to 4 read as empty and change nothing.
  const auto slots = db.Strings;
  const size_t texts = db.Entries[kGroupTexts].size();
  for (uint32_t slot : {5u, 6u, 0xFFFFFFFFu}) {
    db.SetDBString(slot, U"out of range");
    EXPECT_EQ(db.GetDBString(slot), U"");
  }
  EXPECT_EQ(db.Strings, slots);
  EXPECT_EQ(db.Entries[kGroupTexts].size(), texts);

  // Texts with characters outside the basic plane survive the file.
  db.SetDBString(3, U"{\"account\":\"\U0001F600\",\"token\":\"t\"}");
  DataBase copy;
  Reload(copy);
  EXPECT_EQ(copy.GetDBString(3), U"{\"account\":\"\U0001F600\",\"token\":\"t\"}");
  EXPECT_EQ(copy.GetDBString(1), U"Custom field #3");
  EXPECT_TRUE(NothingToUndo());
}

TEST_F(Users, FirstDayOfWeekRaisesTheHeaderStamp) {
  const uint64_t stamp = db.Header.LastModDate;
  db.SetFirstDayOfWeek(6);
  EXPECT_EQ(db.Header.FirstDayOfWeek, 6);
  EXPECT_GT(db.Header.LastModDate, stamp);
  const uint64_t second = db.Header.LastModDate;
  db.SetFirstDayOfWeek(2);  // same clock reading: the stamp still rises
  EXPECT_GT(db.Header.LastModDate, second);
}

TEST_F(Users, LoadGivesTheOwnerTheHeadersSettingsAndLogsNobodyIn) {
  db.SetPassword(U"pw", U"hint");
  db.UserSettings.DefaultCurrencyID = 100002;
  db.Interval = TimeInterval(QDate(2024, 2, 1), QDate(2024, 2, 31));
  DataBase copy;
  Reload(copy);
  EXPECT_FALSE(copy.LoggedIn);
  EXPECT_EQ(copy.Owner.Data.UserSettings.DefaultCurrencyID, 100002u);
  EXPECT_EQ(copy.Owner.Data.UserSettings.BeginDate, QDate(2024, 2, 1));
  EXPECT_EQ(copy.Owner.Data.UserSettings.EndDate, QDate(2024, 2, 31));
  EXPECT_EQ(copy.UserSettings.DefaultCurrencyID, 100002u);
  EXPECT_TRUE(copy.Login(0));
  std::vector<const TBaseEntry*> accounts;
  EXPECT_TRUE(copy.GetEntries(kTypeAccount, kGroupMain, accounts));
  EXPECT_EQ(accounts.size(), 1u);
}

}  // namespace
