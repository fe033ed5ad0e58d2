// New databases: from the built-in currency table, from a template, and from the template documents that
// the build makes; pruning a template; closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "account.h"
#include "budget.h"
#include "builtin_currencies.h"
#include "category.h"
#include "clock_fixture.h"
#include "currency.h"
#include "database.h"
#include "db_fixture.h"
#include "event.h"
#include "loan.h"
#include "sort_order.h"
#include "split.h"
#include "transaction.h"
#include "user.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Identity of the template that RichTemplate writes. The tests compare Header.ID with it: a
// database made from the template, or pruned by the owner, must have lost this number, while a
// prune that was refused must still show it.
constexpr uint64_t kTemplateID = 5550001;

// Takes the bytes by value and moves them into the stream, so a caller can pass a temporary or
// keep its own image for another run. An empty vector stands for a template that cannot be read;
// NewFromTemplate still answers 0 for it.
int NewFromBytes(DataBase& db, std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  return db.NewFromTemplate(in);
}

// Every stored entry of a type, from whichever group holds it.
std::vector<const TBaseEntry*> OfType(const TCoreDB& db, uint32_t type) {
  // The pointers are borrowed from the database and hold only while those entries stay in it. The
  // order is that of the groups and of the keys within a group; the currency test relies on this
  // when it compares entry i with row i of the built-in table.
  std::vector<const TBaseEntry*> out;
  for (const auto& group : db.Entries)
    for (const auto& [id, e] : group)
      if (e->Header.Type == type) out.push_back(e.get());
  return out;
}

// Gives a typed copy of a stored entry and fills in its texts through LoadTexts. It works on a
// copy because the stored entry is const here, and its name is compared only after this step.
template <typename T>
T Loaded(DataBase& db, const TBaseEntry* e) {
  // The type must match: on a mismatch dynamic_cast yields null and the dereference is undefined.
  // Callers therefore pass entries that OfType has already picked by the matching type number.
  T copy = *dynamic_cast<const T*>(e);
  copy.LoadTexts(db);
  return copy;
}

// The head a save writes: the default account and the period always, with no new stamp; the default
// currency in the owner's head, with a new stamp only when it changed, and another user's in that user's
// record, the head left as it was.
class SaveHead : public FixedClockTest {};

// Runs the four combinations of current user and currency change on a new database each. The live
// settings are changed, PrepareHeadForSave is called by itself, and the head is compared with a
// copy taken just before; a full save at the end must find nothing more to do.
TEST_F(SaveHead, TakesTheSettingsAndStampsOnlyAChangedCurrencyOfTheOwner) {
  struct Case {
    const char* name;
    bool asGuest;
    bool newCurrency;
  };
  const Case cases[] = {
      {"owner, same currency", false, false},
      {"owner, new currency", false, true},
      {"guest, same currency", true, false},
      {"guest, new currency", true, true},
  };
  // Months count from 0 and days from 1, so this runs from 1 January to 30 December 2024. It
  // differs from the one-month period of a new database, so the copy into the head shows.
  const TimeInterval year{QDate(2024, 0, 1), QDate(2024, 11, 30)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    At(QDate(2024, 4, 20));
    DataBase db;
    InputStream empty;
    ASSERT_EQ(db.NewFromTemplate(empty), 0);
    TUser guest;
    guest.Name = U"Guest";
    // The guest starts with the owner's default currency. Without this, the case "guest, same
    // currency" could already hold a change after the login.
    guest.Data.UserSettings.DefaultCurrencyID = db.UserSettings.DefaultCurrencyID;
    // The entry is a copy, so `guest` keeps its first currency for the comparison at the end of
    // the loop.
    std::unique_ptr<TBaseEntry> e = std::make_unique<TUser>(guest);
    const uint64_t guestID = db.SaveEntry(e, db.Now());
    if (c.asGuest) ASSERT_TRUE(db.Login(guestID));
    // The file as last saved: its head holds the settings of then.
    OutputStream saved;
    ASSERT_EQ(db.Save(saved), 0);
    // Later than every stamp so far, so that a new stamp shows.
    At(QDate(2024, 4, 21));
    const TDBHeader before = db.Header;
    // Built-in currencies have IDs from 100000 in table order and the first is the default, so
    // 100002 is the third one and a real change. In the other cases the current value is written
    // back, which must not count as a change.
    const uint64_t currency = c.newCurrency ? 100002 : db.UserSettings.DefaultCurrencyID;
    db.UserSettings.DefaultCurrencyID = currency;
    db.UserSettings.DefaultAccountID = 4242;
    db.Interval = year;

    db.PrepareHeadForSave();
    EXPECT_EQ(db.Header.UserSettings.DefaultAccountID, 4242u);
    EXPECT_EQ(db.Header.UserSettings.BeginDate, year.BeginDate);
    EXPECT_EQ(db.Header.UserSettings.EndDate, year.EndDate);
    // A new stamp needs both conditions. With the guest logged in, even a changed currency leaves
    // the head's stamp alone, because that setting goes to the guest's record.
    const bool ownerStamped = !c.asGuest && c.newCurrency;
    EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID,
              c.asGuest ? before.UserSettings.DefaultCurrencyID : currency);
    if (ownerStamped)
      EXPECT_GT(db.Header.LastModDate, before.LastModDate);
    else
      EXPECT_EQ(db.Header.LastModDate, before.LastModDate);
    // Checks the other place a currency can land. When the owner is logged in, the guest's record
    // must keep its first currency, even in the case where the owner chose 100002.
    TUser stored;
    ASSERT_TRUE(db.GetUser(guestID, stored, true));
    EXPECT_EQ(stored.Data.UserSettings.DefaultCurrencyID,
              c.asGuest ? currency : guest.Data.UserSettings.DefaultCurrencyID);

    // The engine's own save takes the same step: prepared once more, the head stays as it is.
    const TDBHeader prepared = db.Header;
    OutputStream out;
    ASSERT_EQ(db.Save(out), 0);
    // By now the head already holds the live currency, or the guest's record does, so the second
    // pass finds no difference. An unconditional stamp would show here as a higher LastModDate.
    EXPECT_EQ(db.Header.LastModDate, prepared.LastModDate);
    EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID, prepared.UserSettings.DefaultCurrencyID);
  }
}

// Fixture for creating, pruning and closing databases. It fixes the date, so that the period of a
// new database is known in advance, and can build a template that has something to lose in each
// area the tests look at.
class NewDatabase : public FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    At(QDate(2024, 1, 10));  // February of a leap year
  }
  // Month 1 is February because months count from 0, and 2024 has a 29th. This is the period a new
  // database gets when the clock stands at the date set above.
  const TimeInterval kFebruary{QDate(2024, 1, 1), QDate(2024, 1, 29)};

  // A template holding one entry of every kind, owned by a user and protected, with a password, the cloud
  // switch, a cloud account and a hint; saved as a file image. `ids` gets the ID and stamp of every entry.
  std::vector<uint8_t> RichTemplate(std::map<uint32_t, THeader>& ids) {
    TestDB src;
    src.Open(kTemplateID);
    src.Login(0);
    // Saves an entry and then reads its header back from the store, because the ID and stamp are
    // wanted as stored. The map is keyed by type, so a second entry of the same kind would
    // overwrite the first one's header. The type is read before the save, so nothing depends on
    // what SaveEntry leaves in `e`.
    auto put = [&](std::unique_ptr<TBaseEntry> e) {
      const uint32_t type = e->Header.Type;
      const uint64_t id = src.SaveEntry(e, src.Now());
      ids[type] = src.GetEntry(id, src.GetTypeGroup(type))->Header;
      return id;
    };
    auto currency = std::make_unique<TCurrency>();
    currency->Name = U"Krone";
    currency->SetCode(U"DKK");
    const uint64_t dkk = put(std::move(currency));
    auto rate = std::make_unique<TExRate>();
    rate->Data.FirstCurrencyID = dkk;
    put(std::move(rate));
    auto user = std::make_unique<TUser>();
    user->Name = U"Guest";
    user->Password = U"guest-pass";
    const uint64_t guest = put(std::move(user));
    auto group = std::make_unique<TAccGroup>();
    group->Name = U"Banks";
    put(std::move(group));
    auto account = std::make_unique<TAccount>();
    account->Name = U"Savings";
    account->Data.CurrencyID = dkk;
    const uint64_t savings = put(std::move(account));
    auto category = std::make_unique<TCategory>();
    category->Name = U"Food";
    // Root 2 marks a top-level expense category; the test of the built documents expects 2 for
    // expenses and 3 for income.
    category->Data.RootID = 2;
    put(std::move(category));
    auto tx = std::make_unique<TTransaction>();
    tx->Name = U"Lunch";
    // Saving a transaction with a tag also creates the tag's own entry. That is how the template
    // gets its tag, without a call to `put`.
    tx->Tags = {777};
    tx->Data.WithdrawAccountID = savings;
    put(std::move(tx));
    put(std::make_unique<TScheduledTransaction>());
    put(std::make_unique<TSplit>());
    put(std::make_unique<TLoan>());
    const uint64_t budget = put(std::make_unique<TBudget>());
    auto filter = std::make_unique<TBudgetFilter>();
    filter->Data.BudgetID = budget;
    put(std::move(filter));
    put(std::make_unique<TEvent>());
    put(std::make_unique<TScheduledEvent>());
    auto order = std::make_unique<TSortOrder>();
    order->Data.EntryID = savings;
    put(std::move(order));
    // The tag did not pass through `put`, so its header is looked up in the store. at(0) throws if
    // the transaction's save made no tag entry.
    ids[kTypeTag] = OfType(src, kTypeTag).at(0)->Header;
    // The account belongs to the guest, hidden and read-only for others.
    src.GetEntryForWrite(savings, kGroupMain)->SetAccess(true, true, guest);
    // The header recorded by `put` is out of date once the access flags have changed, so it is
    // read again. The template test then resets owner, hidden and read-only in this copy and
    // expects the rest to be equal.
    ids[kTypeAccount] = src.GetEntry(savings, kGroupMain)->Header;

    src.SetPassword(U"owner-secret", U"the usual");
    src.SetDBString(0, U"Colour");
    src.SetDBString(1, U"Size");
    src.SetDBString(3, U"{\"account\":\"a@b.c\",\"token\":\"T0KEN\"}");
    src.Header.AutoSync = true;
    src.Header.FirstDayOfWeek = 6;
    // These are the live settings; the save below copies them into the head of the image, and from
    // there a new database takes its first default currency.
    src.UserSettings.DefaultCurrencyID = dkk;
    src.UserSettings.DefaultAccountID = savings;
    const std::vector<uint8_t> file = src.SaveToMemory();
    EXPECT_EQ(OfType(src, kTypeString).size(), 11u);  // the template's texts, all to be checked below
    return file;
  }
};

// An unreadable template is no error: the call returns 0 and builds the database from the built-in
// table instead. A template file that does not exist is treated differently and gives -2, as a
// later test shows.
TEST_F(NewDatabase, UnreadableTemplateGivesTheBuiltInCurrenciesAndOneAccount) {
  DataBase db;
  ASSERT_EQ(NewFromBytes(db, {}), 0);
  EXPECT_TRUE(db.Opened);
  EXPECT_TRUE(db.LoggedIn);
  EXPECT_EQ(db.CurrentUserID, 0u);
  EXPECT_NE(db.Header.ID, 0u);
  EXPECT_EQ(db.Header.Reserved1, 10000u);

  const auto currencies = OfType(db, kTypeCurrency);
  // This must be a hard stop, because the loop below uses one index for both the entries and the
  // table.
  ASSERT_EQ(currencies.size(), BuiltInCurrencies.size());
  for (size_t i = 0; i < currencies.size(); ++i) {
    const TCurrency c = Loaded<TCurrency>(db, currencies[i]);
    const std::u32string code(BuiltInCurrencies[i].Code);
    EXPECT_EQ(c.Header.ID, 100000 + i);
    EXPECT_EQ(c.GetCode(), code);
    EXPECT_EQ(c.Name, BuiltInCurrencies[i].Name);
    // The symbol is the code followed by a space, so USD gives "USD ".
    EXPECT_EQ(c.Symbol, code + U" ");
    EXPECT_TRUE(c.Data.Default);
    EXPECT_TRUE(c.Data.UpdateExRates);
    // The first three rows of the table, IDs 100000 to 100002, start enabled and the rest
    // disabled.
    EXPECT_EQ(c.Data.Enabled, i < 3) << i;
    EXPECT_EQ(c.Data.Decimals, 2);
  }
  EXPECT_EQ(Loaded<TCurrency>(db, currencies[0]).Symbol, U"USD ");

  const auto accounts = OfType(db, kTypeAccount);
  ASSERT_EQ(accounts.size(), 1u);
  const TAccount main = Loaded<TAccount>(db, accounts[0]);
  EXPECT_EQ(main.Name, U"Main");
  EXPECT_EQ(main.Data.CurrencyID, 100000u);
  EXPECT_EQ(db.UserSettings.DefaultAccountID, main.Header.ID);
  EXPECT_EQ(db.UserSettings.DefaultCurrencyID, 100000u);

  EXPECT_EQ(db.Interval, kFebruary);
  EXPECT_EQ(db.GetDBString(0), U"Custom field #1");
  // Slot numbers and caption numbers do not run in parallel: slot 1 holds caption #3 and slot 2
  // holds caption #2. Code that turns a slot index into a caption number by adding one would mix
  // the two up.
  EXPECT_EQ(db.GetDBString(1), U"Custom field #3");
  EXPECT_EQ(db.GetDBString(2), U"Custom field #2");
  // ID 0 means that the slot has no text. Slot 3 still carries a stamp, and merges compare slots
  // by their stamps, so the empty state can win over an older value.
  EXPECT_EQ(db.Strings[3].ID, 0u);
  EXPECT_EQ(db.Strings[4].ID, 0u);
  EXPECT_GT(db.Strings[3].LastModDate, 0u);

  // A saved copy reads back the default currency through the header.
  DataBase copy;
  OutputStream out;
  ASSERT_EQ(db.Save(out), 0);
  InputStream in;
  in.AttachBuffer(out.TakeBuffer());
  ASSERT_EQ(copy.Load(in), 0);
  EXPECT_EQ(copy.Header.UserSettings.DefaultCurrencyID, 100000u);
  EXPECT_EQ(copy.Header.UserSettings.DefaultAccountID, main.Header.ID);
}

// Follows the rich template through the whole creation path: identity and password first, then the
// entries that stay or go, the texts, the settings and at last the change lists.
TEST_F(NewDatabase, TemplateKeepsMasterDataAndDropsEverythingElse) {
  std::map<uint32_t, THeader> ids;
  const std::vector<uint8_t> file = RichTemplate(ids);
  At(QDate(2024, 1, 11));  // a day later, so that every new stamp is above the template's

  DataBase db;
  ASSERT_EQ(NewFromBytes(db, file), 0);

  // A new identity without password, stamps or the cloud switch.
  EXPECT_NE(db.Header.ID, kTemplateID);
  EXPECT_NE(db.Header.ID, 0u);
  EXPECT_EQ(db.Header.Reserved1, 10000u);
  EXPECT_EQ(db.Header.PasswordLength, 0);
  // A length of 0 alone could hide characters left over from the template's password, so all 60
  // units must be zero as well.
  EXPECT_EQ(db.Header.Password, (std::array<uint16_t, 60>{}));
  EXPECT_EQ(db.Header.PasswordModDate, 0u);
  EXPECT_FALSE(db.Header.AutoSync);
  EXPECT_EQ(db.Header.FirstDayOfWeek, 0);
  EXPECT_EQ(db.GetAdminPassword(), U"");
  EXPECT_FALSE(db.HasPassword());
  EXPECT_EQ(db.Owner.Password, U"");
  EXPECT_EQ(db.Owner.Hint, U"");

  // Master data stays with its IDs and stamps; everything the pruning touched is open to every user.
  for (uint32_t type : {kTypeCurrency, kTypeExRate, kTypeAccGroup, kTypeAccount, kTypeCategory}) {
    const auto kept = OfType(db, type);
    ASSERT_EQ(kept.size(), 1u) << type;
    // The expected header is the template's own with the three access fields reset. Comparing
    // whole headers proves that the ID and the stamp were kept and that nothing else was touched;
    // for the account, owned by the guest and hidden, all three resets matter.
    THeader expected = ids.at(type);
    expected.OwnerID = 0;
    expected.Hidden = false;
    expected.ReadOnly = false;
    EXPECT_EQ(kept[0]->Header, expected) << type;
  }
  EXPECT_EQ(Loaded<TAccount>(db, OfType(db, kTypeAccount)[0]).Name, U"Savings");
  for (uint32_t type : {kTypeUser, kTypeTag, kTypeSortOrder, kTypeTransaction, kTypeScheduledTransaction,
                        kTypeSplit, kTypeLoan, kTypeBudget, kTypeBudgetFilter, kTypeEvent, kTypeScheduledEvent})
    EXPECT_TRUE(OfType(db, type).empty()) << type;
  // The texts that are left: the names of the kept entries and the three captions.
  std::set<std::u32string> texts;
  // The names of the user and the transaction, the template's own captions, its cloud text and its
  // hint must all be missing from this set. As a set it does not show whether a text is stored
  // twice.
  for (const TBaseEntry* e : OfType(db, kTypeString)) texts.insert(static_cast<const TStringEntry*>(e)->Decoded());
  EXPECT_EQ(texts, (std::set<std::u32string>{U"Savings", U"Banks", U"Food", U"Krone", U"Custom field #1",
                                              U"Custom field #2", U"Custom field #3"}));

  // The template's settings serve as the first ones; the period is the current month.
  EXPECT_EQ(db.UserSettings.DefaultCurrencyID, ids.at(kTypeCurrency).ID);
  EXPECT_EQ(db.Interval, kFebruary);
  EXPECT_EQ(db.GetDBString(0), U"Custom field #1");
  EXPECT_EQ(db.GetDBString(1), U"Custom field #3");
  EXPECT_EQ(db.GetDBString(2), U"Custom field #2");
  EXPECT_EQ(db.Strings[3].ID, 0u);
  EXPECT_EQ(db.Strings[4].ID, 0u);
  EXPECT_EQ(db.GetPasswordHint(), U"");

  // No history: only the slot texts' changes, which the next change image carries.
  EXPECT_TRUE(db.UndoHistory.empty());
  // Five matches the five slots: three captions written and two texts removed. The two removals
  // also appear in Deleted below.
  EXPECT_EQ(db.SyncItems.size(), 5u);
  for (const auto& item : db.SyncItems) EXPECT_EQ(item.Type, kTypeString);
  EXPECT_EQ(db.Deleted.size(), 2u);  // the cloud account and the hint of the template
  for (const auto& [id, record] : db.Deleted) EXPECT_EQ(record.SecondaryType, kTypeString);
}

// Loads the same template afresh for each combination of flags, prunes it as the owner and
// compares the kinds that are left. The last part repeats the call as the guest, where nothing may
// change.
TEST_F(NewDatabase, PruningKeepsExactlyTheKindsAskedFor) {
  std::map<uint32_t, THeader> ids;
  const std::vector<uint8_t> file = RichTemplate(ids);
  // Tags and sort orders are not listed although the template holds both. As the case without any
  // flag expects exactly this set, pruning drops these two kinds whatever the flags say.
  const std::set<uint32_t> all = {kTypeCurrency, kTypeExRate, kTypeAccount, kTypeAccGroup, kTypeCategory,
                                  kTypeUser, kTypeTransaction, kTypeScheduledTransaction, kTypeSplit,
                                  kTypeLoan, kTypeBudget, kTypeBudgetFilter, kTypeEvent, kTypeScheduledEvent};
  auto without = [&](std::set<uint32_t> types) {
    std::set<uint32_t> kept = all;
    for (uint32_t t : types) kept.erase(t);
    return kept;
  };
  struct Case {
    // Shorter lists leave the remaining flags false, so {false, true} clears the categories and
    // nothing else.
    std::array<bool, 8> clear;  // accounts, categories, transactions, schedules, loans, budgets, users, events
    std::set<uint32_t> kept;
  };
  // Some flags take dependent kinds along. Clearing accounts also removes groups, transactions,
  // splits and scheduled transactions, but not loans or budgets; clearing transactions removes
  // splits yet keeps the scheduled ones. With all flags set, currencies and exchange rates remain.
  const Case cases[] = {
      {{}, all},
      {{true}, without({kTypeAccount, kTypeAccGroup, kTypeTransaction, kTypeSplit, kTypeScheduledTransaction})},
      {{false, true}, without({kTypeCategory})},
      {{false, false, true}, without({kTypeTransaction, kTypeSplit})},
      {{false, false, false, true}, without({kTypeScheduledTransaction})},
      {{false, false, false, false, true}, without({kTypeLoan})},
      {{false, false, false, false, false, true}, without({kTypeBudget, kTypeBudgetFilter})},
      {{false, false, false, false, false, false, true}, without({kTypeUser})},
      {{false, false, false, false, false, false, false, true}, without({kTypeEvent, kTypeScheduledEvent})},
      {{true, true, true, true, true, true, true, true}, {kTypeCurrency, kTypeExRate}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    TestDB db;
    ASSERT_EQ(db.LoadBytes(file), 0);
    db.Login(0);
    // Opens an undo step first, so that the empty history and the index 0 expected below are the
    // work of the prune and not just the state after a load.
    db.BeginUndo(2);
    db.PruneForNewFile(c.clear[0], c.clear[1], c.clear[2], c.clear[3], c.clear[4], c.clear[5], c.clear[6],
                       c.clear[7]);
    std::set<uint32_t> kept;
    // Texts are left out of the comparison, because they belong to entries of several kinds and
    // would appear in nearly each set.
    for (const auto& group : db.Entries)
      for (const auto& [id, e] : group)
        if (e->Header.Type != kTypeString) kept.insert(e->Header.Type);
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(db.UndoHistory.empty());
    EXPECT_EQ(db.UndoIndex, 0u);
    // Pruning removes entries without recording deletions or changes. The five changes in the
    // template test therefore come from the slot texts that creation sets afterwards.
    EXPECT_TRUE(db.SyncItems.empty());
    EXPECT_TRUE(db.Deleted.empty());
    EXPECT_NE(db.Header.ID, kTemplateID);
    // Access flags are reset with the users only.
    if (const TBaseEntry* account = db.GetEntry(ids.at(kTypeAccount).ID, kGroupMain)) {
      // The account belongs to the guest, so its owner becomes 0 only in the case that clears the
      // users. Where the accounts were cleared, the lookup gives null and this check is skipped.
      EXPECT_EQ(account->Header.OwnerID == 0, c.clear[6]);
    }
  }

  // Only the owner may prune.
  TestDB db;
  ASSERT_EQ(db.LoadBytes(file), 0);
  // The guest's ID is the same in each load, because the image stores it. With all eight flags
  // set, an accepted call would change both the identity and the number of entries.
  db.Login(ids.at(kTypeUser).ID);
  const size_t entries = db.Entries[kGroupMain].size();
  db.PruneForNewFile(true, true, true, true, true, true, true, true);
  EXPECT_EQ(db.Header.ID, kTemplateID);
  EXPECT_EQ(db.Entries[kGroupMain].size(), entries);
}

// Copies the state of an open database, asks for a template that does not exist and expects -2
// with everything still in place. The old database must therefore not be closed before the file
// has been opened.
TEST_F(NewDatabase, MissingTemplateFileLeavesTheDatabaseAsItWas) {
  DataBase db;
  ASSERT_EQ(NewFromBytes(db, {}), 0);
  db.SetPassword(U"pw", U"hint");
  const TDBHeader header = db.Header;
  const auto slots = db.Strings;
  const size_t entries = db.Entries[kGroupMain].size();
  const size_t changes = db.SyncItems.size();
  // A period other than the current month, so that a reset to February 2024 would be noticed.
  db.Interval = TimeInterval(QDate(2020, 0, 1), QDate(2020, 0, 5));

  EXPECT_EQ(db.NewFromTemplateFile("/nonexistent-quenz-folder/template_en.zrv"), -2);
  EXPECT_TRUE(db.Opened);
  EXPECT_EQ(db.Header, header);
  EXPECT_EQ(db.Strings, slots);
  EXPECT_EQ(db.Entries[kGroupMain].size(), entries);
  EXPECT_EQ(db.SyncItems.size(), changes);
  EXPECT_EQ(db.Interval, TimeInterval(QDate(2020, 0, 1), QDate(2020, 0, 5)));
  EXPECT_EQ(db.GetAdminPassword(), U"pw");
}

TEST_F(NewDatabase, CloseForgetsTheDatabaseAndTheOwnerButKeepsSettingsAndPeriod) {
  DataBase db;
  ASSERT_EQ(NewFromBytes(db, {}), 0);
  // Password, read-only flag and cache entry are set so that each later check has something to
  // find: the first two must be gone after Close, the cache entry must survive it.
  db.SetPassword(U"pw", U"hint");
  db.ReadOnly = true;
  db.SortOrderCache[1] = {2, true};
  const TDBUserSettings settings = db.UserSettings;
  db.Close();
  EXPECT_FALSE(db.Opened);
  EXPECT_FALSE(db.ReadOnly);
  EXPECT_FALSE(db.LoggedIn);
  EXPECT_EQ(db.Owner.Password, U"");
  EXPECT_EQ(db.Owner.Hint, U"");
  for (const auto& group : db.Entries) EXPECT_TRUE(group.empty());
  EXPECT_TRUE(db.Deleted.empty());
  EXPECT_TRUE(db.SyncItems.empty());
  EXPECT_EQ(db.Header, TDBHeader{});
  EXPECT_EQ(db.Strings, (std::array<TCoreDB::TStringSlot, 5>{}));
  EXPECT_EQ(db.UserSettings, settings);
  EXPECT_EQ(db.Interval, kFebruary);
  EXPECT_EQ(db.SortOrderCache.size(), 1u);
}

// The template documents that the build makes from resources/templates/templates.json.
struct TemplateCase {
  const char* file;
  // Codes of the currencies that start enabled; being a set, it says nothing about their order in
  // the document.
  std::set<std::u32string> enabled;
  std::u32string defaultCode;
  std::u32string account;
  std::u32string expense;  // a top-level expense category
  std::u32string child;    // one of its children
  std::u32string income;
  std::u32string defaultName;
};

// Opens each document twice: once with LoadFile, to see what it contains as shipped, and once as a
// template, to see the database a user would get from it.
TEST_F(NewDatabase, BuiltTemplateDocumentsMakeEnglishAndRussianDatabases) {
  const TemplateCase cases[] = {
      {"template_en.zrv", {U"USD", U"EUR", U"GBP"}, U"USD", U"Cash", U"Food", U"Groceries", U"Salary",
       U"United States Dollar"},
      {"template_ru.zrv", {U"RUB", U"USD", U"EUR"}, U"RUB", U"Наличные", U"Продукты", U"Рестораны", U"Зарплата",
       U"Российский рубль"},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(QUENZ_TEMPLATE_DIR) + "/" + c.file;

    // The document as shipped: no password, users, transactions or slot texts 3 and 4.
    DataBase shipped;
    ASSERT_EQ(shipped.LoadFile(path.c_str()), 0);
    EXPECT_EQ(shipped.Header.PasswordLength, 0);
    EXPECT_FALSE(shipped.Header.AutoSync);
    EXPECT_EQ(shipped.Strings[3].ID, 0u);
    EXPECT_EQ(shipped.Strings[4].ID, 0u);
    EXPECT_TRUE(OfType(shipped, kTypeUser).empty());
    EXPECT_TRUE(OfType(shipped, kTypeTransaction).empty());

    DataBase db;
    ASSERT_EQ(db.NewFromTemplateFile(path.c_str()), 0);
    // Two databases made from one document must not share its ID, because merging tells databases
    // apart by that number.
    EXPECT_NE(db.Header.ID, shipped.Header.ID);

    const auto currencies = OfType(db, kTypeCurrency);
    ASSERT_EQ(currencies.size(), BuiltInCurrencies.size());
    std::set<std::u32string> enabled;
    std::map<uint64_t, TCurrency> byID;
    for (const TBaseEntry* e : currencies) {
      const TCurrency cur = Loaded<TCurrency>(db, e);
      EXPECT_EQ(cur.Symbol, cur.GetCode() + U" ");
      EXPECT_TRUE(cur.Data.Default);
      EXPECT_TRUE(cur.Data.UpdateExRates);
      if (cur.Data.Enabled) enabled.insert(cur.GetCode());
      byID.emplace(cur.Header.ID, cur);
    }
    EXPECT_EQ(enabled, c.enabled);
    // Confirms that the default currency exists before at() is used, which would throw and end the
    // test with a less useful message.
    ASSERT_EQ(byID.count(db.UserSettings.DefaultCurrencyID), 1u);
    const TCurrency& def = byID.at(db.UserSettings.DefaultCurrencyID);
    EXPECT_EQ(def.GetCode(), c.defaultCode);
    EXPECT_EQ(def.Name, c.defaultName);

    const auto accounts = OfType(db, kTypeAccount);
    ASSERT_EQ(accounts.size(), 1u);
    const TAccount account = Loaded<TAccount>(db, accounts[0]);
    EXPECT_EQ(account.Name, c.account);
    EXPECT_EQ(account.Data.CurrencyID, db.UserSettings.DefaultCurrencyID);
    EXPECT_EQ(db.UserSettings.DefaultAccountID, account.Header.ID);

    // Keyed by name; emplace keeps the first entry if a name occurs twice. The counts below
    // therefore prove that a name is present, not that it is unique.
    std::map<std::u32string, TCategory> categories;
    for (const TBaseEntry* e : OfType(db, kTypeCategory)) {
      const TCategory cat = Loaded<TCategory>(db, e);
      categories.emplace(cat.Name, cat);
    }
    ASSERT_EQ(categories.count(c.expense), 1u);
    ASSERT_EQ(categories.count(c.child), 1u);
    ASSERT_EQ(categories.count(c.income), 1u);
    EXPECT_EQ(categories.at(c.expense).Data.RootID, 2u);
    // A child refers to its parent by the parent's entry ID, while top-level categories refer to
    // the fixed roots 2 for expenses and 3 for income.
    EXPECT_EQ(categories.at(c.child).Data.RootID, categories.at(c.expense).Header.ID);
    EXPECT_EQ(categories.at(c.income).Data.RootID, 3u);

    // The captions are the same English ones for the Russian document too; they do not come from
    // the template.
    EXPECT_EQ(db.GetDBString(1), U"Custom field #3");
    EXPECT_EQ(db.Interval, kFebruary);
  }
}

}  // namespace
