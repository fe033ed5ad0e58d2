#pragma once
// An open database with the owner logged in, a fixed clock and a period around today, and helpers that
// store accounts, categories, splits and transactions with the access of another user when asked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account.h"
#include "category.h"
#include "clock_fixture.h"
#include "db_fixture.h"
#include "split.h"
#include "splits.h"
#include "transaction.h"
#include "transactions.h"

namespace quenz::testing {

inline constexpr uint64_t kUser = 7;
inline constexpr uint64_t kOther = 3;

struct Access {
  uint64_t owner = 0;
  bool hidden = false;
  bool readOnly = false;
};
inline constexpr Access kOwner{};
inline constexpr Access kForeignReadOnly{kOther, false, true};
inline constexpr Access kForeignHidden{kOther, true, false};

inline QTime Hours(uint32_t h, uint32_t m = 0) { return QTime((h * 60 + m) * 60000); }

class CollectionTest : public FixedClockTest {
 protected:
  const QDate kToday{2024, 5, 15};

  void SetUp() override {
    FixedClockTest::SetUp();
    At(kToday);
    db.Open(1);
    db.SetCurrentUser(0);
    db.Interval = TimeInterval(kToday - 30, kToday + 30);
  }

  ITransactions& Tx() { return db.Transactions(); }
  ISplits& Sp() { return db.Splits(); }
  void As(uint64_t user) { db.SetCurrentUser(user); }

  // Stored by the owner, who may give any access. The ID is kept when one is given.
  template <class T>
  uint64_t Put(T entry, Access a = kOwner, uint64_t id = 0) {
    entry.SetAccess(a.readOnly, a.hidden, a.owner);
    entry.Header.ID = id;
    std::unique_ptr<TBaseEntry> e = std::make_unique<T>(std::move(entry));
    return db.SaveEntry(e, db.Now());
  }
  uint64_t Account(Access a = kOwner) { return Put(TAccount{}, a); }
  uint64_t Category(uint64_t parent, std::u32string name = U"", uint32_t image = 0, Access a = kOwner,
                    uint64_t id = 0) {
    TCategory c;
    c.Data.RootID = parent;
    c.Data.ImageIndex = image;
    c.Name = std::move(name);
    return Put(c, a, id);
  }
  uint64_t Split(QDate date, QTime time, Access a = kOwner, std::u32string name = U"split") {
    TSplit s;
    s.Data.Date = date;
    s.Data.Time = time;
    s.Name = std::move(name);
    return Put(s, a);
  }
  static TTransaction Row(QDate date, QTime time, uint64_t from, double out, uint64_t to, double in,
                          std::u32string name = U"row") {
    TTransaction t;
    t.Data.Date = date;
    t.Data.Time = time;
    t.Data.WithdrawAccountID = from;
    t.Data.WithdrawAmount = out;
    t.Data.TargetAccountID = to;
    t.Data.TargetAmount = in;
    t.Name = std::move(name);
    return t;
  }
  // A stored row, changed first by the tweak when there is one.
  uint64_t Stored(TTransaction t, const std::function<void(TTransaction&)>& tweak = {}, Access a = kOwner) {
    if (tweak) tweak(t);
    return Put(t, a);
  }

  // Copies as the store holds them (texts not loaded), or null.
  const TTransactionRecord* StoredTx(uint64_t id) {
    return dynamic_cast<const TTransactionRecord*>(db.GetEntry(id, kGroupTransactions));
  }
  const TBaseEntry* Main(uint64_t id) { return db.GetEntry(id, kGroupMain); }
  size_t Count(uint32_t group, uint32_t type) {
    size_t n = 0;
    for (const auto& [id, e] : db.Entries[group])
      if (e->Header.Type == type) ++n;
    return n;
  }

  TestDB db;
};

}  // namespace quenz::testing
