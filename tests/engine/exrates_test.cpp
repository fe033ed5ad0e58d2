// Exchange rates: the rate in force between two currencies, setting a rate, and the cache following every
// change of the stored rates (undo, redo, change images, whole-file merges).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "account.h"
#include "currency.h"
#include "db_fixture.h"
#include "records_fixture.h"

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
      {"other pairs do not chain", {{5, 9, 2.0}, {9, 7, 3.0}}, 5, 7, 1.0, 1.0},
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

}  // namespace
