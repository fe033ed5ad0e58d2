// The period query against a plain walk over every transaction, over random databases: periods before,
// around and after today, account sets, a user from whom accounts, categories and transactions are hidden,
// uncleared rows kept or not, unposted occurrences, and edits, deletions, changes of what is hidden, of the
// user and of the day between the queries, so that every answer the query keeps between calls is checked
// against the store as it is now. Larger databases have the owner's index built on several threads, whose
// answers must also be, to the last bit, those of an index built on one.
//
// Each run is a function of its seed alone. A failure names the seed; QUENZ_QUERY_SEED=<seed> replays that
// one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "category.h"
#include "clock_fixture.h"
#include "currency.h"
#include "db_fixture.h"
#include "query_fixture.h"
#include "transaction.h"
#include "zlib_and_draws.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Builds a random store, has the engine answer a query on it and works the same answer out again
// from single reads. Query and Reference both give lists of Row, which Compare matches one by one.
// Run drives this: it sets the clock, has Build fill the store, then lets rounds of three queries
// alternate with one random Change. The day and the lists of IDs are fixture members shared by all
// of these, so the day must match the clock and the lists must be emptied before a new store is
// built.
struct Row {
  uint64_t ID = 0;
  bool Ghost = false;
  QDate Date;
  uint32_t Time = 0;
  double Amount = 0;
  double Balance = 0;
};

// The arguments of one query. Query and Reference take it by value, because both may swap the
// dates or fill an empty account set, and the next of them must start from the period as it was
// drawn.
struct Period {
  uint64_t currency = 0;
  QDate begin;
  QDate end;
  std::set<uint64_t> accounts;
  bool keepUncleared = false;
  bool checkBoxFilter = false;
  bool checkBoxValue = false;
};

class QueryPropertyTest : public FixedClockTest {
 protected:
  template <class T>
  uint64_t Put(T entry, uint64_t owner, bool hidden, uint64_t id = 0) {
    entry.SetAccess(false, hidden, owner);
    entry.Header.ID = id;
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db->SaveEntry(e, db->Now());
  }

  void RandomTransaction(Draw& draw, TTransaction& t) {
    t.Data.Date = today + draw.Between(-50, 50);
    // In some databases now and then a date centuries away, so that the span of dates is too wide for a
    // table of every day.
    if (farDates && draw.OneIn(40)) t.Data.Date = today + (draw.OneIn(2) ? -200000 : 200000);
    // Half the rows get 0 outright and the rest one of 0 to 3 hours. That gives many equal times,
    // which the split and the ID then have to order.
    t.Data.Time = QTime(draw.OneIn(2) ? 0 : static_cast<uint32_t>(draw.Below(4)) * 3600000);
    t.Data.SplitID = draw.OneIn(4) ? draw.Below(3) + 1 : 0;
    // Expenses, incomes and transfers, now and then of an account that no longer exists.
    const uint64_t kind = draw.Below(3);
    auto account = [&]() { return draw.OneIn(25) ? uint64_t{999999} : draw.Pick(accounts); };
    // Kind 0 leaves out the target account, kind 1 the withdrawing one, and kind 2 keeps both,
    // which may turn out to be the same account.
    t.Data.WithdrawAccountID = kind == 1 ? 0 : account();
    t.Data.TargetAccountID = kind == 0 ? 0 : account();
    t.Data.WithdrawAmount = static_cast<double>(draw.Below(100000)) / 100;
    t.Data.TargetAmount = draw.OneIn(2) ? t.Data.WithdrawAmount : static_cast<double>(draw.Below(100000)) / 100;
    t.Data.Cleared = static_cast<uint8_t>(draw.OneIn(3) ? 0 : draw.Below(2) + 1);
    t.Data.CustomCheckBox = draw.OneIn(2);
    t.Categories.CategoryID = draw.OneIn(3) ? draw.Pick(categories) : 0;
    t.Categories.PayeeID = draw.OneIn(4) ? draw.Pick(categories) : 0;
  }

  // The order matters: accounts pick a currency, categories may hang below the first one, and
  // transactions draw from the lists of accounts and categories, so those must be filled first.
  void Build(Draw& draw) {
    farDates = draw.OneIn(4);
    const uint64_t usd = Put(TCurrency{}, 0, false);
    const uint64_t eur = Put(TCurrency{}, 0, false);
    const uint64_t gbp = Put(TCurrency{}, 0, false);
    currencies = {usd, eur, gbp};
    ASSERT_TRUE(db->SetExRate(eur, usd, 1.0837));
    ASSERT_TRUE(db->SetExRate(gbp, usd, 1.2719));
    for (int i = 0; i < 6; ++i) {
      TAccount a;
      a.Data.CurrencyID = draw.Pick(currencies);
      a.Data.InitialBalance = static_cast<double>(draw.Below(100000)) / 100;
      const bool hidden = draw.OneIn(3);
      accounts.push_back(Put(a, hidden ? kOther : 0, hidden));
    }
    for (int i = 0; i < 4; ++i) {
      TCategory c;
      c.Data.RootID = i == 0 || draw.OneIn(2) ? 2 : categories.front();
      const bool hidden = draw.OneIn(3);
      categories.push_back(Put(c, hidden ? kOther : 0, hidden));
    }
    const int count = static_cast<int>(large ? draw.Between(600, 1500) : draw.Between(0, 160));
    for (int i = 0; i < count; ++i) AddTransaction(draw);
    // The bound is drawn again at each step, so the count leans to small numbers and ends at five
    // at the latest. Drawing it once beforehand would shift the later draws and change what a seed
    // stands for.
    for (uint64_t k = 0; k < draw.Below(6); ++k) {
      TTransaction g;
      RandomTransaction(draw, g);
      g.Header.ID = 900000 + k;
      g.ScheduleID = g.Header.ID;
      g.IsGhost = true;
      // Ahead of today when built; once Change moves the day, an occurrence may lie in the past,
      // where it counts only if cleared.
      g.Data.Date = today + draw.Between(1, 60);
      db->ghosts.push_back(g);
    }
  }

  void AddTransaction(Draw& draw) {
    TTransaction t;
    RandomTransaction(draw, t);
    const uint64_t owner = draw.OneIn(5) ? (draw.OneIn(2) ? kOther : kUser) : 0;
    const uint64_t id = Put(t, owner, owner != 0 && draw.OneIn(2));
    if (id != 0) transactions.push_back(id);
  }

  // One change of the store, the user or the day, made as the owner where it writes.
  void Change(Draw& draw) {
    const uint64_t user = db->CurrentUserID;
    db->SetCurrentUser(0);
    switch (draw.Below(7)) {
      case 0:
      case 1: {
        if (transactions.empty()) break;
        const uint64_t id = draw.Pick(transactions);
        TTransaction t;
        // Deleted IDs stay in the list, so a picked one may be gone; the store then stays as it
        // is.
        if (!db->GetTransaction(id, t, false)) break;
        TTransaction fresh;
        RandomTransaction(draw, fresh);
        // Four independent draws, so about one edit in sixteen saves the entry back as it was.
        if (draw.OneIn(2)) t.Data.Date = fresh.Data.Date;
        if (draw.OneIn(2)) t.Data.Cleared = fresh.Data.Cleared;
        if (draw.OneIn(2)) t.Data.WithdrawAmount = fresh.Data.WithdrawAmount;
        if (draw.OneIn(2)) t.Data.TargetAccountID = fresh.Data.TargetAccountID;
        Put(t, t.Header.OwnerID, t.Header.Hidden, id);
        break;
      }
      case 2:
        if (!transactions.empty()) db->DeleteEntry(kGroupTransactions, draw.Pick(transactions));
        break;
      case 3:
        AddTransaction(draw);
        break;
      case 4: {
        const uint64_t id = draw.Pick(accounts);
        TAccount a;
        if (db->GetAccount(id, a, false)) Put(a, kOther, !a.Header.Hidden, id);
        break;
      }
      case 5: {
        const uint64_t id = draw.Pick(categories);
        TCategory c;
        if (db->GetCategory(id, c, false)) Put(c, kOther, !c.Header.Hidden, id);
        break;
      }
      case 6:
        // Day and clock move together: Reference goes by the member, the store by the clock. An
        // uncleared row dated between the old and the new day starts or stops counting.
        today = today + draw.Between(-40, 40);
        At(today);
        break;
    }
    // One time in three the user switches between 0 and kUser; otherwise the one from before the
    // change is restored.
    db->SetCurrentUser(draw.OneIn(3) ? (user == 0 ? kUser : 0) : user);
  }

  Period RandomPeriod(Draw& draw) {
    Period p;
    p.currency = draw.Pick(currencies);
    p.begin = today + draw.Between(-70, 70);
    // The end may come up to ten days before the beginning, which exercises the swap. An account
    // set left empty, one time in four or when no account is drawn below, stands for the accounts
    // the user sees.
    p.end = p.begin + draw.Between(-10, 45);
    if (!draw.OneIn(4))
      for (uint64_t a : accounts)
        if (draw.OneIn(2)) p.accounts.insert(a);
    p.keepUncleared = draw.OneIn(3);
    p.checkBoxFilter = draw.OneIn(5);
    p.checkBoxValue = draw.OneIn(2);
    return p;
  }

  std::vector<Row> Query(Period p) {
    std::vector<TTransaction> out;
    const std::vector<uint64_t> none;
    db->QueryTransactions(out, p.currency, p.begin, p.end, p.accounts, none, none, none, none, none, p.checkBoxFilter,
                         p.checkBoxValue, false, 0, p.keepUncleared, true, false);
    std::vector<Row> rows;
    for (const TTransaction& t : out)
      rows.push_back({t.Header.ID, t.IsGhost, t.Data.Date, t.Data.Time.Val, t.Amount, t.Balance});
    return rows;
  }

  // The rules of the query walked plainly: every transaction in ID order, then the occurrences, one sum.
  std::vector<Row> Reference(Period p) {
    if (p.end < p.begin) std::swap(p.begin, p.end);
    if (p.accounts.empty()) db->GetVisibleAccountIDs(p.accounts, true);
    auto rate = [&](uint64_t id) {
      TAccount a;
      return db->GetExRate(db->GetAccount(id, a, false) ? a.Data.CurrencyID : 0, p.currency);
    };
    // Both sides are added when both accounts are in the set: 10 out and 8 in at rate 1 give -2. A
    // side outside the set adds nothing.
    auto amount = [&](const TTransaction& t) {
      double sum = 0;
      if (t.Data.WithdrawAccountID != 0 && p.accounts.count(t.Data.WithdrawAccountID))
        sum -= t.Data.WithdrawAmount * rate(t.Data.WithdrawAccountID);
      if (t.Data.TargetAccountID != 0 && p.accounts.count(t.Data.TargetAccountID))
        sum += t.Data.TargetAmount * rate(t.Data.TargetAccountID);
      return sum;
    };
    auto hiddenAccount = [&](uint64_t id) { return id != 0 && db->IsAccountHidden(id); };
    auto hidden = [&](const TTransaction& t) {
      const uint64_t w = t.Data.WithdrawAccountID;
      const uint64_t a = t.Data.TargetAccountID;
      const bool hw = hiddenAccount(w);
      const bool ha = hiddenAccount(a);
      // A transfer with one visible side stays. The transaction's own hidden flag is not looked at
      // here, so the walk relies on GetTransactions to leave out rows hidden by it.
      return (hw && ha) || (hw && a == 0) || (ha && w == 0) || db->IsCategoryHidden(t.Categories);
    };
    // An uncleared row dated today does not count, while one dated tomorrow does.
    auto counts = [&](const TTransaction& t) { return t.Data.Cleared != 0 || t.Data.Date > today; };

    double balance = 0;
    for (uint64_t id : p.accounts) {
      TAccount a;
      if (db->GetAccount(id, a, false)) balance += a.Data.InitialBalance * rate(id);
    }
    std::vector<TTransaction> all;
    db->GetTransactions(all, false);
    all.insert(all.end(), db->ghosts.begin(), db->ghosts.end());
    std::vector<TTransaction> kept;
    for (const TTransaction& t : all) {
      if (t.Data.Date > p.end || hidden(t)) continue;
      // Before the period a row that counts goes into the opening balance and is done with, even
      // under keepUncleared; that flag keeps just the rows that do not count.
      if (t.Data.Date < p.begin) {
        if (counts(t)) {
          balance += amount(t);
          continue;
        }
        if (!p.keepUncleared) continue;
      }
      kept.push_back(t);
    }
    // Untimed rows have time 0 here and so lead their day; the numbers below are given after
    // sorting, or they would alter this order.
    std::stable_sort(kept.begin(), kept.end(), [](const TTransaction& a, const TTransaction& b) {
      if (a.Data.Date != b.Data.Date) return a.Data.Date < b.Data.Date;
      if (a.Data.Time != b.Data.Time) return a.Data.Time < b.Data.Time;
      if (a.Data.SplitID != b.Data.SplitID) return a.Data.SplitID < b.Data.SplitID;
      return a.Header.ID < b.Header.ID;
    });
    std::vector<Row> rows;
    QDate previous = QDate::FromVal(0);
    uint32_t untimed = 0;
    for (const TTransaction& t : kept) {
      if (t.Data.Date != previous) untimed = 0;
      previous = t.Data.Date;
      // Numbers and balance are settled before the filters, so a row dropped below still uses up a
      // number and can still move the balance. Two untimed rows of a day get 0 and 1; if the first
      // is filtered out, the second keeps 1.
      const uint32_t time = t.Data.Time.Val == 0 ? untimed++ : t.Data.Time.Val;
      if (counts(t)) balance += amount(t);
      if (p.checkBoxFilter && t.Data.CustomCheckBox != p.checkBoxValue) continue;
      if (!p.accounts.count(t.Data.WithdrawAccountID) && !p.accounts.count(t.Data.TargetAccountID)) continue;
      rows.push_back({t.Header.ID, t.IsGhost, t.Data.Date, time, amount(t), balance});
    }
    return rows;
  }

  // What the accounts list adds to the initial balances, walked plainly.
  std::map<uint64_t, double> ReferenceSums() {
    std::map<uint64_t, double> sums;
    std::vector<TTransaction> all;
    db->GetTransactions(all, false);
    for (const TTransaction& t : all) {
      // Unlike the balance in Reference, uncleared rows after today stay out, and the sums are in
      // the account's own currency.
      if (t.Data.Date > today || t.Data.Cleared == 0 || db->IsTransactionHidden(t)) continue;
      if (t.Data.WithdrawAccountID != 0) sums[t.Data.WithdrawAccountID] -= t.Data.WithdrawAmount;
      if (t.Data.TargetAccountID != 0) sums[t.Data.TargetAccountID] += t.Data.TargetAmount;
    }
    return sums;
  }

  // The query again with its index built on one thread (another user's query in between has it built
  // again each time).
  std::vector<Row> QueryOnOneThread(const Period& p) {
    auto rebuild = [&] {
      db->SetCurrentUser(kUser);
      Query(p);
      db->SetCurrentUser(0);
    };
    // The threshold is out of reach here, so the index is built on one thread; afterwards it goes
    // back to 1 and the index is built again, so that the next query meets the threaded one. The
    // caller must be user 0, as that is the user left behind.
    db->SplitIndexFrom(SIZE_MAX);
    rebuild();
    std::vector<Row> rows = Query(p);
    db->SplitIndexFrom(1);
    rebuild();
    return rows;
  }

  void CompareExactly(const std::vector<Row>& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(got[i].ID, want[i].ID);
      EXPECT_EQ(got[i].Time, want[i].Time);
      EXPECT_EQ(got[i].Amount, want[i].Amount);
      EXPECT_EQ(got[i].Balance, want[i].Balance);
    }
  }

  void Compare(const std::vector<Row>& got, const std::vector<Row>& want) {
    // Leaves this method on a size mismatch, which keeps the indexing below in range; Run notices
    // through HasFailure.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(got[i].ID, want[i].ID);
      EXPECT_EQ(got[i].Ghost, want[i].Ghost);
      EXPECT_EQ(got[i].Date, want[i].Date);
      EXPECT_EQ(got[i].Time, want[i].Time);
      EXPECT_NEAR(got[i].Amount, want[i].Amount, 1e-9);
      // Sums taken in another order may differ in their last bits, never by anything a cent shows.
      EXPECT_NEAR(got[i].Balance, want[i].Balance, 1e-6);
    }
  }

  void Run(uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QUENZ_QUERY_SEED=" + std::to_string(seed) + ")");
    Draw draw(seed);
    db = std::make_unique<QueryDB>();
    if (large) db->SplitIndexFrom(1);
    // Change may have moved the day in the run before, so it goes back along with the clock,
    // before Build dates rows by it.
    today = kToday;
    At(today);
    db->SetCurrentUser(0);
    Build(draw);
    if (::testing::Test::HasFatalFailure()) return;
    db->SetCurrentUser(draw.OneIn(2) ? kUser : 0);
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ", user " + std::to_string(db->CurrentUserID));
      for (int q = 0; q < 3; ++q) {
        const Period p = RandomPeriod(draw);
        const std::vector<Row> got = Query(p);
        Compare(got, Reference(p));
        // Limited to user 0 because the helper switches users and ends as that one.
        if (large && db->CurrentUserID == 0) CompareExactly(got, QueryOnOneThread(p));
        if (::testing::Test::HasFailure()) return;
      }
      const std::map<uint64_t, double> got = db->ClearedAccountSums(today);
      const std::map<uint64_t, double> want = ReferenceSums();
      for (uint64_t id : accounts) {
        const double g = got.count(id) ? got.at(id) : 0.0;
        const double w = want.count(id) ? want.at(id) : 0.0;
        EXPECT_NEAR(g, w, 1e-6) << "account " << id;
      }
      if (::testing::Test::HasFailure()) return;
      Change(draw);
    }
  }

  std::unique_ptr<QueryDB> db;
  QDate today = kToday;
  bool farDates = false;
  // Databases of many blocks, whose index the owner's queries build on several threads.
  bool large = false;
  std::vector<uint64_t> currencies, accounts, categories, transactions;
};

TEST_F(QueryPropertyTest, MatchesAPlainWalkOverEveryTransaction) {
  if (const char* replay = std::getenv("QUENZ_QUERY_SEED")) {
    Run(std::strtoull(replay, nullptr, 10));
    return;
  }
  for (uint64_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
    // These IDs belong to the store of the previous seed. Left in place, they would be drawn for a
    // store they were not made for, and a replay of the seed alone would run differently.
    currencies.clear();
    accounts.clear();
    categories.clear();
    transactions.clear();
    Run(seed);
  }
}

TEST_F(QueryPropertyTest, MatchesAPlainWalkWithTheIndexBuiltOnSeveralThreads) {
  // Must be set before Run, which lowers the threshold and sizes the store by it.
  large = true;
  if (const char* replay = std::getenv("QUENZ_QUERY_SEED")) {
    Run(std::strtoull(replay, nullptr, 10));
    return;
  }
  for (uint64_t seed = 1; seed <= 8 && !HasFailure(); ++seed) {
    currencies.clear();
    accounts.clear();
    categories.clear();
    transactions.clear();
    Run(seed);
  }
}

}  // namespace
