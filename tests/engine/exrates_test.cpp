// Exchange rates: the rate in force between two currencies, rates derived through a third currency, setting
// a rate, and the cache following every change of the stored rates (undo, redo, change images, whole-file
// merges); on a generated household document, balances in another currency agree with the stored rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "account.h"
#include "accounts.h"
#include "clock.h"
#include "currencies.h"
#include "currency.h"
#include "db_fixture.h"
#include "generator.h"
#include "records_fixture.h"
#include "transaction.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kUser = 7;
const QDate kMay1(2023, 4, 1);
const QDate kMay3(2023, 4, 3);
const QDate kDay = QDate::FromVal(kToday);

struct Stored {
  uint64_t first;
  uint64_t second;
  double rate;
  QDate date = kMay1;
  uint64_t owner = 0;  // another owner than the current user ...
  bool hidden = false;  // ... may hide the entry
  bool readOnly = false;  // ... or protect it
};

uint64_t Put(TestDB& db, const Stored& s) {
  TExRate r;
  r.Data.FirstCurrencyID = s.first;
  r.Data.SecondCurrencyID = s.second;
  r.Data.Rate = s.rate;
  r.Data.Date = s.date;
  r.SetAccess(s.readOnly, s.hidden, s.owner);
  return db.AddExRate(r);
}

class ExRates : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    db.Open(4242);
    db.SetCurrentUser(kUser);
  }
  std::vector<uint64_t> PutAll(const std::vector<Stored>& stored) {
    std::vector<uint64_t> ids;
    for (const Stored& s : stored) ids.push_back(Put(db, s));
    return ids;
  }
  TestDB db;
};

TEST_F(ExRates, RateInForceInBothDirections) {
  struct Case {
    const char* name;
    std::vector<Stored> stored;  // added in this order, so IDs ascend
    uint64_t from, to;
    double forward, backward;
  } cases[] = {
      {"stored direction", {{5, 9, 2.0}}, 5, 9, 2.0, 0.5},
      {"stored higher ID first", {{9, 5, 2.0}}, 5, 9, 0.5, 2.0},
      {"equal currencies", {{5, 9, 2.0}}, 5, 5, 1.0, 1.0},
      {"missing pair", {{5, 9, 2.0}}, 5, 7, 1.0, 1.0},
      {"a missing pair goes through a third currency", {{5, 9, 2.0}, {9, 7, 3.0}}, 5, 7, 6.0, 1 / 6.0},
      {"latest date wins over higher ID", {{5, 9, 3.0, kMay3}, {5, 9, 2.0, kMay1}}, 5, 9, 3.0, 1 / 3.0},
      {"latest date, mixed directions", {{5, 9, 2.0, kMay1}, {9, 5, 4.0, kMay3}}, 5, 9, 0.25, 4.0},
      {"tie on date: higher ID wins", {{5, 9, 2.0, kMay3}, {9, 5, 8.0, kMay3}}, 5, 9, 0.125, 8.0},
      {"zero", {{5, 9, 0.0}}, 5, 9, 1.0, 1.0},
      {"zero stored swapped", {{9, 5, 0.0}}, 5, 9, 1.0, 1.0},
      {"negative", {{5, 9, -2.0}}, 5, 9, 1.0, 1.0},
      {"not a number", {{5, 9, kNaN}}, 5, 9, 1.0, 1.0},
      {"infinite", {{9, 5, kInf}}, 5, 9, 1.0, 1.0},
      {"inverse not finite", {{5, 9, 1e-310}}, 5, 9, 1.0, 1.0},
      {"unusable rate in force hides older ones", {{5, 9, 2.0, kMay1}, {5, 9, 0.0, kMay3}}, 5, 9, 1.0, 1.0},
      {"currency 0 has no rates", {{0, 9, 2.0}}, 0, 9, 1.0, 1.0},
      {"hidden by its owner", {{5, 9, 2.0, kMay1, 3, true}}, 5, 9, 1.0, 1.0},
      {"own hidden entry", {{5, 9, 2.0, kMay1, kUser, true}}, 5, 9, 2.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDB fresh;
    fresh.SetCurrentUser(kUser);
    for (const Stored& s : c.stored) Put(fresh, s);
    EXPECT_DOUBLE_EQ(fresh.GetExRate(c.from, c.to), c.forward);
    EXPECT_DOUBLE_EQ(fresh.GetExRate(c.to, c.from), c.backward);
  }
}

TEST_F(ExRates, LookupsLeaveTheCacheAsBuilt) {
  Put(db, {5, 9, 2.0});
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 9), 2.0);
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 7), 1.0);
  EXPECT_DOUBLE_EQ(db.GetExRate(11, 3), 1.0);
  ASSERT_EQ(db.ExRateCache.size(), 1u);
  EXPECT_EQ(db.ExRateCache.begin()->first, (TExRateHeader{5, 9}));
}

TEST_F(ExRates, CacheHoldsEachPairLowerFirstSortedByDateAndID) {
  const auto ids = PutAll({{9, 5, 4.0, kMay3}, {5, 9, 2.0, kMay1}, {5, 9, 3.0, kMay3}});
  db.RebuildExRates();
  ASSERT_EQ(db.ExRateCache.size(), 1u);
  const auto& list = db.ExRateCache.at({5, 9});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, ids[1]);
  EXPECT_EQ(list[1].ID, ids[0]);
  EXPECT_DOUBLE_EQ(list[1].Rate, 0.25);
  EXPECT_EQ(list[2].ID, ids[2]);
  EXPECT_EQ(list[2].Date, kMay3);

  TExRateHeader key;
  EXPECT_FALSE(MakeExRateHeader(key, 5, 9));
  EXPECT_EQ(key, (TExRateHeader{5, 9}));
  EXPECT_TRUE(MakeExRateHeader(key, 9, 5));
  EXPECT_EQ(key, (TExRateHeader{5, 9}));
  EXPECT_FALSE(MakeExRateHeader(key, 5, 5));
}

// The stored rates after SetExRate, compared entry by entry: `keeps` names the stored entry whose ID it has,
// -1 a new entry.
struct After {
  uint64_t first, second;
  double rate;
  QDate date;
  int keeps;
};

TEST_F(ExRates, SetExRateKeepsOneEntryPerPair) {
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    uint64_t from, to;
    double rate;
    bool result;
    std::vector<After> after;  // in ascending ID
  } cases[] = {
      {"new pair", {}, 5, 9, 3.0, true, {{5, 9, 3.0, kDay, -1}}},
      {"new pair from the higher ID", {}, 9, 5, 4.0, true, {{5, 9, 0.25, kDay, -1}}},
      {"rewrites the entry dated today", {{5, 9, 2.0}}, 9, 5, 4.0, true, {{5, 9, 0.25, kDay, 0}}},
      {"rewrites a swapped entry lower first", {{9, 5, 2.0}}, 5, 9, 3.0, true, {{5, 9, 3.0, kDay, 0}}},
      {"keeps the lowest ID, deletes the others",
       {{5, 9, 2.0, kMay3}, {7, 9, 5.0}, {9, 5, 0.5, kMay1}, {5, 9, 6.0, kMay3}},
       5, 9, 3.0, true, {{5, 9, 3.0, kDay, 0}, {7, 9, 5.0, kMay1, 1}}},
      {"leaves entries hidden from the user", {{5, 9, 2.0, kMay1, 3, true}}, 5, 9, 3.0, true,
       {{5, 9, 2.0, kMay1, 0}, {5, 9, 3.0, kDay, -1}}},
      {"read-only entry: refused", {{5, 9, 2.0, kMay1, 3, false, true}}, 5, 9, 3.0, false,
       {{5, 9, 2.0, kMay1, 0}}},
      {"read-only duplicate: reported", {{5, 9, 2.0}, {5, 9, 6.0, kDay, 3, false, true}}, 5, 9, 3.0, false,
       {{5, 9, 3.0, kDay, 0}, {5, 9, 6.0, kDay, 1}}},
      {"equal currencies", {{5, 9, 2.0}}, 5, 5, 3.0, false, {{5, 9, 2.0, kMay1, 0}}},
      {"currency 0", {}, 0, 9, 3.0, false, {}},
      {"zero", {{5, 9, 2.0}}, 5, 9, 0.0, false, {{5, 9, 2.0, kMay1, 0}}},
      {"negative", {{5, 9, 2.0}}, 5, 9, -1.0, false, {{5, 9, 2.0, kMay1, 0}}},
      {"not a number", {{5, 9, 2.0}}, 5, 9, kNaN, false, {{5, 9, 2.0, kMay1, 0}}},
      {"infinite", {{5, 9, 2.0}}, 9, 5, kInf, false, {{5, 9, 2.0, kMay1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDB fresh;
    fresh.SetCurrentUser(0);
    std::vector<uint64_t> ids;
    for (const Stored& s : c.stored) ids.push_back(Put(fresh, s));
    fresh.SetCurrentUser(kUser);

    EXPECT_EQ(fresh.SetExRate(c.from, c.to, c.rate), c.result);

    // Seen as the owner, who sees every entry.
    fresh.SetCurrentUser(0);
    std::vector<TExRate> rates;
    ASSERT_TRUE(fresh.GetExRates(rates, false));
    ASSERT_EQ(rates.size(), c.after.size());
    for (size_t i = 0; i < rates.size(); ++i) {
      SCOPED_TRACE(i);
      const After& a = c.after[i];
      EXPECT_EQ(rates[i].Data.FirstCurrencyID, a.first);
      EXPECT_EQ(rates[i].Data.SecondCurrencyID, a.second);
      EXPECT_DOUBLE_EQ(rates[i].Data.Rate, a.rate);
      EXPECT_EQ(rates[i].Data.Date, a.date);
      if (a.keeps >= 0) {
        EXPECT_EQ(rates[i].Header.ID, ids[a.keeps]);
      } else {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), rates[i].Header.ID), 0);
      }
    }
    fresh.SetCurrentUser(kUser);
    if (c.result) {
      EXPECT_DOUBLE_EQ(fresh.GetExRate(c.from, c.to), c.rate);
      EXPECT_DOUBLE_EQ(fresh.GetExRate(c.to, c.from), 1.0 / c.rate);
    }
  }
}

TEST_F(ExRates, BeforeLoginEveryRateIsOneAndNothingIsSet) {
  TestDB closed;
  Put(closed, {5, 9, 2.0});
  std::vector<TExRate> rates(1);
  EXPECT_FALSE(closed.GetExRates(rates, false));
  EXPECT_TRUE(rates.empty());
  EXPECT_DOUBLE_EQ(closed.GetExRate(5, 9), 1.0);
  EXPECT_FALSE(closed.SetExRate(5, 9, 3.0));
  EXPECT_EQ(closed.Entries[kGroupExRates].size(), 1u);

  closed.SetCurrentUser(0);
  EXPECT_DOUBLE_EQ(closed.GetExRate(5, 9), 2.0);
}

TEST_F(ExRates, UndoAndRedoOfSetExRateAreSeenThroughGetExRate) {
  Put(db, {5, 9, 2.0, kMay1});
  Put(db, {9, 5, 0.25, kMay1});  // in force: same day, higher ID
  ASSERT_DOUBLE_EQ(db.GetExRate(5, 9), 4.0);
  db.BeginUndo(3);
  ASSERT_TRUE(db.SetExRate(5, 9, 3.0));
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 9), 3.0);
  EXPECT_EQ(db.Entries[kGroupExRates].size(), 1u);

  db.Undo();
  EXPECT_EQ(db.Entries[kGroupExRates].size(), 2u);
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 9), 4.0);
  db.Redo();
  EXPECT_DOUBLE_EQ(db.GetExRate(9, 5), 1 / 3.0);

  // A rate that was new goes away again.
  db.BeginUndo(3);
  ASSERT_TRUE(db.SetExRate(5, 11, 4.0));
  EXPECT_DOUBLE_EQ(db.GetExRate(11, 5), 0.25);
  db.Undo();
  EXPECT_DOUBLE_EQ(db.GetExRate(11, 5), 1.0);
}

TEST_F(ExRates, MergedRatesAreSeenAtOnce) {
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 9), 1.0);

  TestDB other;
  other.Open(4242);
  other.SetCurrentUser(0);
  ASSERT_TRUE(other.SetExRate(9, 5, 4.0));
  OutputStream image;
  ASSERT_EQ(other.SavePartial(image), 0);
  ASSERT_EQ(db.MergePartialBytes(image.TakeBuffer()), 0);
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 9), 0.25);

  // A later rate from a whole copy of the file.
  clock::SetForTesting(kFixedSeconds + 86400, 0);
  ASSERT_TRUE(other.SetExRate(5, 9, 0.5));
  ASSERT_EQ(db.MergeBytes(other.SaveToMemory()), 0);
  EXPECT_DOUBLE_EQ(db.GetExRate(9, 5), 2.0);
}

TEST_F(ExRates, AccountsConvertByTheirCurrencies) {
  Put(db, {5, 9, 2.0});
  auto account = [&](uint64_t currency) {
    std::unique_ptr<TBaseEntry> a = std::make_unique<TAccount>();
    static_cast<TAccount&>(*a).Data.CurrencyID = currency;
    return db.SaveEntry(a, db.Now());
  };
  const uint64_t in5 = account(5);
  const uint64_t in9 = account(9);
  std::unique_ptr<TBaseEntry> currency = std::make_unique<TCurrency>();
  const uint64_t notAnAccount = db.SaveEntry(currency, db.Now());

  EXPECT_DOUBLE_EQ(db.GetAccountsExRate(in5, in9), 2.0);
  EXPECT_DOUBLE_EQ(db.GetAccountsExRate(in9, in5), 0.5);
  EXPECT_DOUBLE_EQ(db.GetAccountsExRate(in5, 12345), 1.0);
  EXPECT_DOUBLE_EQ(db.GetAccountsExRate(in5, notAnAccount), 1.0);
}


// A household's rates, all quoted against the dollar (as a download against one currency leaves them):
// every other pair is derived through the dollar.
constexpr uint64_t kUSD = 10, kEUR = 20, kGBP = 30, kJPY = 40, kNone = 50, kBroken = 60, kCHF = 70;

TEST_F(ExRates, PairsWithoutAStoredRateAreDerivedThroughACommonCurrency) {
  PutAll({{kEUR, kUSD, 1.1},           // stored higher ID first
          {kUSD, kGBP, 1 / 1.3},       // stored lower ID first
          {kJPY, kUSD, 0.0085},
          {kBroken, kUSD, 0.0},        // says nothing
          {kBroken, kUSD, -2.0, kMay3}});
  struct Case {
    const char* name;
    uint64_t from, to;
    double rate;
    bool has;
  } cases[] = {
      {"stored", kEUR, kUSD, 1.1, true},
      {"stored, read backwards", kUSD, kEUR, 1 / 1.1, true},
      {"derived", kEUR, kGBP, 1.1 / 1.3, true},
      {"derived backwards", kGBP, kEUR, 1.3 / 1.1, true},
      {"derived, both stored the other way", kGBP, kJPY, 1.3 / 0.0085, true},
      {"derived into a small unit", kJPY, kEUR, 0.0085 / 1.1, true},
      {"no path", kEUR, kNone, 1.0, false},
      {"no path backwards", kNone, kEUR, 1.0, false},
      {"currency 0", 0, kEUR, 1.0, false},
      {"into currency 0", kEUR, 0, 1.0, false},
      {"currency 0 to itself", 0, 0, 1.0, false},
      {"equal currencies", kEUR, kEUR, 1.0, true},
      {"equal currencies without rates", kNone, kNone, 1.0, true},
      {"non-positive rate stored with the hub", kBroken, kUSD, 1.0, false},
      {"non-positive rate leads nowhere", kBroken, kEUR, 1.0, false},
  };
  // The default currency only decides between paths; with every rate against the dollar there is one.
  for (const uint64_t preferred : {uint64_t{0}, kUSD, kEUR, kNone}) {
    db.UserSettings.DefaultCurrencyID = preferred;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", default " + std::to_string(preferred));
      EXPECT_NEAR(db.GetExRate(c.from, c.to), c.rate, c.rate * 1e-12);
      EXPECT_EQ(db.HasExRate(c.from, c.to), c.has);
      EXPECT_EQ(db.Currencies().HasExRate(c.from, c.to), c.has);
    }
  }
}

TEST_F(ExRates, DerivationPrefersTheDefaultCurrencyThenTheLowestID) {
  // Two currencies with rates to both the euro and the pound, which disagree on the pair.
  PutAll({{kEUR, kUSD, 1.1}, {kGBP, kUSD, 1.3}, {kEUR, kCHF, 0.9}, {kGBP, kCHF, 1.2}, {kJPY, kUSD, 0.0085}});
  const double viaDollar = 1.1 / 1.3;
  const double viaFranc = 0.9 / 1.2;
  struct Case {
    uint64_t preferred;
    double rate;
  } cases[] = {
      {kCHF, viaFranc},   // the default currency first
      {kUSD, viaDollar},
      {0, viaDollar},     // else the lowest ID
      {kJPY, viaDollar},  // a default that links only one side
      {kEUR, viaDollar},  // a default that is one side of the pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferred);
    db.UserSettings.DefaultCurrencyID = c.preferred;
    EXPECT_DOUBLE_EQ(db.GetExRate(kEUR, kGBP), c.rate);
    EXPECT_DOUBLE_EQ(db.GetExRate(kGBP, kEUR), 1 / c.rate);
  }

  // A stored rate of the pair wins over every path, and is seen at once.
  ASSERT_TRUE(db.SetExRate(kGBP, kEUR, 1.25));
  EXPECT_DOUBLE_EQ(db.GetExRate(kEUR, kGBP), 0.8);
  db.BeginUndo(3);
  ASSERT_TRUE(db.SetExRate(kGBP, kEUR, 1.5));
  db.Undo();
  EXPECT_DOUBLE_EQ(db.GetExRate(kGBP, kEUR), 1.25);
}

TEST_F(ExRates, DerivedRatesPastWhatADoubleHoldsAreNoRate) {
  PutAll({{5, 9, 1e200}, {9, 7, 1e200}, {5, 11, 1e-200}, {11, 13, 1e-200}});
  EXPECT_FALSE(db.HasExRate(5, 7));
  EXPECT_DOUBLE_EQ(db.GetExRate(5, 7), 1.0);
  EXPECT_FALSE(db.HasExRate(9, 13));
  EXPECT_TRUE(db.HasExRate(5, 9));
}

// The generated household document: accounts in six currencies, every stored rate against the dollar.
class GeneratedRates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clock::SetForTesting(bench::ReferenceNowSeconds());
    db_ = std::make_unique<DataBase>();
    bench::GeneratorOptions options;  // 100,000 transactions
    ASSERT_TRUE(bench::Generate(options, *db_, info_));
    for (const TCurrency& c : db_->Currencies().GetAll()) codes_[c.GetCode()] = c.Header.ID;
  }
  static void TearDownTestSuite() {
    db_.reset();
    clock::SetForTesting(std::nullopt);
  }

  // The running balances of the last month's rows of an account set, in a currency.
  static std::vector<double> Balances(std::set<uint64_t> accounts, uint64_t currency) {
    std::vector<TTransaction> rows;
    QDate begin = info_.LastDay - 30;
    QDate end = info_.LastDay;
    const std::vector<uint64_t> none;
    db_->QueryTransactions(rows, currency, begin, end, accounts, none, none, none, none, none, false, false, false,
                           0, false, true, false);
    std::vector<double> balances;
    for (const TTransaction& row : rows) balances.push_back(row.Balance);
    return balances;
  }
  // The overall balance of the accounts list: every account's balance in the default currency.
  static double Overall() {
    const uint64_t home = db_->UserSettings.DefaultCurrencyID;
    double sum = 0;
    for (const NodePtr& node : db_->Accounts().GetTree()) {
      auto add = [&](const NodePtr& n) {
        if (n->Account) sum += n->Account->Balance * db_->GetExRate(n->Account->Data.CurrencyID, home);
      };
      add(node);
      for (const NodePtr& child : node->Children) add(child);
    }
    return sum;
  }

  static inline std::unique_ptr<DataBase> db_;
  static inline bench::GeneratedInfo info_;
  static inline std::map<std::u32string, uint64_t> codes_;
};

TEST_F(GeneratedRates, BalancesInEurosAreTheDollarBalancesAtTheStoredRate) {
  const uint64_t usd = codes_.at(U"USD");
  const uint64_t eur = codes_.at(U"EUR");
  ASSERT_EQ(info_.HomeCurrencyID, usd);
  // Every stored rate names the dollar: the euro reaches the pound, the yen, the franc and the Canadian
  // dollar only through it.
  std::vector<TExRate> stored;
  ASSERT_TRUE(db_->GetExRates(stored, false));
  ASSERT_FALSE(stored.empty());
  for (const TExRate& r : stored)
    ASSERT_TRUE(r.Data.FirstCurrencyID == usd || r.Data.SecondCurrencyID == usd);
  const double eurPerUsd = db_->GetExRate(usd, eur);
  ASSERT_NE(eurPerUsd, 1.0);
  for (const uint64_t currency : info_.CurrencyIDs) EXPECT_TRUE(db_->HasExRate(currency, eur)) << currency;

  for (const uint64_t account : info_.AccountIDs) {
    SCOPED_TRACE(account);
    const std::vector<double> inDollars = Balances({account}, usd);
    const std::vector<double> inEuros = Balances({account}, eur);
    ASSERT_EQ(inEuros.size(), inDollars.size());
    for (size_t i = 0; i < inEuros.size(); ++i) ASSERT_NEAR(inEuros[i], inDollars[i] * eurPerUsd, 0.01) << i;
  }

  // The overall balance with the euro as the default currency.
  const double inDollars = Overall();
  db_->UserSettings.DefaultCurrencyID = eur;
  const double inEuros = Overall();
  db_->UserSettings.DefaultCurrencyID = usd;
  EXPECT_NEAR(inEuros, inDollars * eurPerUsd, 0.01);
  EXPECT_GT(std::abs(inDollars), 1000.0);
}

}  // namespace
