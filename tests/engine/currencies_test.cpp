// The currencies collection: the enabled and the full list in name order with their texts, the default
// currency and its fallbacks, names and rates, and the only refusals there are: a read-only database, and
// a delete whose ID names no currency.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections_fixture.h"
#include "currencies.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

class CurrenciesTest : public CollectionsTest {
 protected:
  ICurrencies& currencies() { return db.Currencies(); }
  uint64_t Currency(std::u32string name, bool enabled) {
    TCurrency c;
    c.Name = std::move(name);
    c.Symbol = U"$";
    c.Data.Enabled = enabled;
    return Put(c);
  }
  static std::string Names(const std::vector<TCurrency>& list) {
    std::string out;
    for (const TCurrency& c : list) out += (out.empty() ? "" : " ") + std::string(c.Name.begin(), c.Name.end());
    return out;
  }
};

TEST_F(CurrenciesTest, ListsInNameOrderWithTexts) {
  EXPECT_TRUE(currencies().GetEnabled().empty());
  Currency(U"euro", true);
  Currency(U"Dollar", false);
  Currency(U"EURO", true);  // equal to "euro" in the name order: keeps its place after it
  Currency(U"Eur", true);
  EXPECT_EQ(Names(currencies().GetAll()), "Dollar Eur euro EURO");
  const std::vector<TCurrency> enabled = currencies().GetEnabled();
  EXPECT_EQ(Names(enabled), "Eur euro EURO");
  EXPECT_EQ(enabled.front().Symbol, U"$");

  for (TCurrency c : currencies().GetAll()) {
    c.Data.Enabled = false;
    ASSERT_NE(currencies().Update(c), 0u);
  }
  EXPECT_TRUE(currencies().GetEnabled().empty());
  EXPECT_EQ(Names(currencies().GetAll()), "Dollar Eur euro EURO") << "texts kept by the updates";
}

TEST_F(CurrenciesTest, DefaultCurrencyFallsBackToTheFirstEnabledThenTheFirstInNameOrder) {
  EXPECT_EQ(currencies().GetDefaultCurrencyID(), 0u);
  const uint64_t zloty = Currency(U"Zloty", true);
  const uint64_t yen = Currency(U"yen", true);
  const uint64_t baht = Currency(U"Baht", false);

  db.UserSettings.DefaultCurrencyID = zloty;
  EXPECT_EQ(currencies().GetDefaultCurrencyID(), zloty);
  ASSERT_TRUE(currencies().Delete(zloty));
  EXPECT_EQ(currencies().GetDefaultCurrencyID(), yen) << "Baht comes first but is disabled";
  db.UserSettings.DefaultCurrencyID = Account(U"NotACurrency");
  EXPECT_EQ(currencies().GetDefaultCurrencyID(), yen);
  TCurrency c = currencies().Get(yen);
  c.Data.Enabled = false;
  ASSERT_EQ(currencies().Update(c), yen);
  EXPECT_EQ(currencies().GetDefaultCurrencyID(), baht);
}

TEST_F(CurrenciesTest, OnlyAReadOnlyDatabaseRefusesAndDeleteTakesOnlyACurrency) {
  const uint64_t usd = Currency(U"Dollar", true);
  const uint64_t eur = Currency(U"Euro", true);
  const uint64_t account = Account(U"Cash", 0, 0, usd);
  const uint64_t category = Category(U"Food", 2);

  EXPECT_EQ(currencies().GetName(usd), U"Dollar");
  EXPECT_EQ(currencies().GetName(kMissing), U"");
  EXPECT_EQ(currencies().Get(kMissing).Header.ID, 0u);
  ASSERT_TRUE(currencies().SetExRate(usd, eur, 0.9));
  EXPECT_DOUBLE_EQ(currencies().GetExRate(usd, eur), 0.9);

  for (uint64_t other : {account, category, kMissing}) EXPECT_FALSE(currencies().Delete(other)) << other;
  EXPECT_TRUE(db.HasEntry(account, kGroupMain));
  EXPECT_TRUE(db.HasEntry(category, kGroupMain));

  // No rights of the user are tested.
  LoginAs(kUser);
  TCurrency added;
  added.Name = U"Franc";
  const uint64_t franc = currencies().Add(added);
  ASSERT_NE(franc, 0u);
  EXPECT_EQ(currencies().GetName(franc), U"Franc");

  db.ReadOnly = true;
  EXPECT_EQ(currencies().Add(added), 0u);
  TCurrency renamed = currencies().Get(usd);
  renamed.Name = U"Buck";
  EXPECT_EQ(currencies().Update(renamed), 0u);
  EXPECT_FALSE(currencies().Delete(eur));
  db.ReadOnly = false;
  EXPECT_EQ(currencies().Update(renamed), usd);
  EXPECT_EQ(currencies().GetName(usd), U"Buck");
  // A currency still named by an account goes all the same.
  EXPECT_TRUE(currencies().Delete(usd));
  EXPECT_FALSE(db.HasEntry(usd, kGroupMain));
}

}  // namespace
