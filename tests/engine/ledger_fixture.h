#pragma once
// A small finance database for the evaluations and reports: two currencies with a rate, and helpers that
// store accounts, categories, transactions, schedules and events with given access flags.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <utility>

#include "account.h"
#include "category.h"
#include "clock_fixture.h"
#include "currency.h"
#include "db_fixture.h"
#include "event.h"
#include "transaction.h"

namespace quenz {
inline void PrintTo(const QDate& d, std::ostream* os) {
  const detail::CivilDate c = detail::CivilFromDays(d.Val);
  *os << c.Year << '-' << c.Month + 1 << '-' << c.Day << " (" << d.Val << ')';
}
}  // namespace quenz

namespace quenz::testing {

// A calendar date with a 1-based month.
inline QDate D(int year, int month, int day) { return QDate(year, month - 1, day); }

class LedgerTest : public FixedClockTest {
 protected:
  static constexpr uint64_t kUser = 7;
  static constexpr uint64_t kOther = 3;

  void SetUp() override {
    FixedClockTest::SetUp();
    At(today);
    db.SetCurrentUser(0);
    usd = Put(TCurrency{});
    eur = Put(TCurrency{});
    // One euro is two dollars.
    ASSERT_TRUE(db.SetExRate(eur, usd, 2.0));
    db.UserSettings.DefaultCurrencyID = usd;
  }

  template <class T>
  uint64_t Put(T entry, uint64_t owner = 0, bool hidden = false) {
    entry.SetAccess(false, hidden, owner);
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db.SaveEntry(e, db.Now());
  }
  uint64_t Account(uint64_t currency, double initial, const std::function<void(TAccount&)>& tweak = {}) {
    TAccount a;
    a.Data.CurrencyID = currency;
    a.Data.InitialBalance = initial;
    if (tweak) tweak(a);
    return Put(a, a.Header.OwnerID, a.Header.Hidden);
  }
  uint64_t Category(uint64_t parent = 0, uint64_t owner = 0, bool hidden = false) {
    TCategory c;
    c.Data.RootID = parent;
    return Put(c, owner, hidden);
  }
  // Cleared, at one o'clock, unless the tweak says otherwise.
  uint64_t Tx(QDate date, uint64_t from, double out, uint64_t to, double in,
              const std::function<void(TTransaction&)>& tweak = {}) {
    TTransaction t;
    t.Data.Date = date;
    t.Data.Time = QTime(3600000);
    t.Data.WithdrawAccountID = from;
    t.Data.WithdrawAmount = out;
    t.Data.TargetAccountID = to;
    t.Data.TargetAmount = in;
    t.Data.Cleared = 1;
    if (tweak) tweak(t);
    return Put(t, t.Header.OwnerID, t.Header.Hidden);  // with its tags
  }
  // Every `every` days from `begin`, posted when due.
  uint64_t Scheduled(QDate begin, uint16_t every, uint64_t from, double out, uint64_t to, double in,
                     const std::function<void(TScheduledTransaction&)>& tweak = {}) {
    TScheduledTransaction s;
    s.Schedule.ScheduleType = 2;
    s.Schedule.Day = every;
    s.Schedule.BeginDate = begin;
    s.Schedule.End = false;
    s.Data.Time = QTime(3600000);
    s.Data.WithdrawAccountID = from;
    s.Data.WithdrawAmount = out;
    s.Data.TargetAccountID = to;
    s.Data.TargetAmount = in;
    s.Data.Cleared = 1;
    if (tweak) tweak(s);
    return Put(s, s.Header.OwnerID, s.Header.Hidden);
  }
  uint64_t Event(QDate date, const std::function<void(TEvent&)>& tweak = {}) {
    TEvent e;
    e.Data.Date = date;
    if (tweak) tweak(e);
    return Put(e, e.Header.OwnerID, e.Header.Hidden);
  }

  QDate today = D(2024, 3, 15);  // a Friday
  TestDB db;
  uint64_t usd = 0;
  uint64_t eur = 0;
};

}  // namespace quenz::testing
