#pragma once
// A database open and logged in as the owner on a fixed day, with helpers that store entries under any
// access, as the owner may, and switch to another user.
#include <memory>
#include <string>

#include "account.h"
#include "category.h"
#include "clock_fixture.h"
#include "currency.h"
#include "db_fixture.h"
#include "transaction.h"

namespace quenz::testing {

constexpr uint64_t kUser = 7;
constexpr uint64_t kOther = 3;
constexpr uint64_t kMissing = 999999;

struct Access {
  uint64_t owner = 0;
  bool hidden = false;
  bool readOnly = false;
};
constexpr Access kForeignHidden{kOther, true, false};
constexpr Access kForeignReadOnly{kOther, false, true};

class CollectionsTest : public FixedClockTest {
 protected:
  const QDate today{2024, 5, 15};

  void SetUp() override {
    FixedClockTest::SetUp();
    At(today);
    db.Open(99);
    db.Login(0);
  }

  template <class T>
  uint64_t Put(T entry, Access a = {}) {
    entry.SetAccess(a.readOnly, a.hidden, a.owner);
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db.SaveEntry(e, db.Now());
  }
  uint64_t Category(std::u32string name, uint64_t parent, Access a = {}) {
    TCategory c;
    c.Name = std::move(name);
    c.Data.RootID = parent;
    return Put(c, a);
  }
  uint64_t Account(std::u32string name, uint64_t group = 0, double initial = 0, uint64_t currency = 0,
                   bool visible = true, Access a = {}) {
    TAccount account;
    account.Name = std::move(name);
    account.Data.GroupID = group;
    account.Data.InitialBalance = initial;
    account.Data.CurrencyID = currency;
    account.Data.Visible = visible;
    return Put(account, a);
  }
  TTransaction Transaction(uint64_t from, uint64_t to, double withdraw, double target, QDate date,
                           uint8_t cleared = 1) {
    TTransaction t;
    t.Data.WithdrawAccountID = from;
    t.Data.TargetAccountID = to;
    t.Data.WithdrawAmount = withdraw;
    t.Data.TargetAmount = target;
    t.Data.Date = date;
    t.Data.Cleared = cleared;
    return t;
  }
  // Another user; the store then hands out only what that user may see.
  void LoginAs(uint64_t user) { db.SetCurrentUser(user); }

  TestDB db;
};

}  // namespace quenz::testing
