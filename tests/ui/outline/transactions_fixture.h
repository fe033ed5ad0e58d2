// A small document of March 2026 for the transactions outline, seen on 15 March 2026: three accounts in
// two currencies, a two-level expense tree, an income category, two payees, a transfer between currencies,
// an uncleared and a future expense, a split of two expenses, a split of an income, a split of a near-zero
// income and a scheduled rent still to come (a ghost row). Settings go to a temporary folder.
#pragma once

#include <QCoreApplication>
#include <QHeaderView>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "categories.h"
#include "category.h"
#include "clock.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "schedule.h"
#include "split.h"
#include "splits.h"
#include "transaction.h"
#include "transactions.h"
#include "transactions_controller.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Each test gets its own filled document: SetUp redirects settings and cache, pins the clock and
// locale, then runs fill on the document's queue, which leaves the record IDs in the members
// below. A test then usually takes a controller from makeController, calls load, and calls search
// once rows exist. The static helpers take the database as an argument, so they can also fill a
// second document.
class TransactionsFixture : public ::testing::Test {
 protected:
  // Milliseconds in an hour, the unit given to QTime: hour 9 becomes 32400000.
  static constexpr uint32_t kHour = 3600000;

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Comes before the first QSettings object, because setPath does not affect objects that
    // already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.filePath("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.filePath("settings"));
    QSettings().clear();
    // Every column shown, so that the tables cover them all.
    QSettings().setValue(TransactionsController::kHiddenColumnsKey, QStringList{});
    // Number and date texts would otherwise follow the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 15 March 2026, noon UTC.
    quenz::clock::SetForTesting(int64_t(20527) * 86400 + 12 * 3600);
    Document::setCacheRoot(folder_.filePath("cache"));
    document_.newFromTemplate({"en"});
    document_.setAutosaveEnabled(false);
    // The database is filled on the document's queue, and sync blocks until that is done, so the
    // IDs are set when SetUp goes on.
    document_.queue().sync([&] { fill(*document_.database()); });
    // Months count from zero here, so 2 is March and the period runs from 1 to 31 March.
    document_.setPeriod(quenz::TimeInterval(quenz::QDate(2026, 2, 1), quenz::QDate(2026, 2, 31)));
  }
  // The clock, the default locale and the cache root are process-wide, so they are put back for
  // the tests that follow.
  void TearDown() override {
    quenz::clock::SetForTesting(std::nullopt);
    QLocale::setDefault(QLocale::system());
    Document::setCacheRoot({});
  }

  static uint64_t currency(quenz::DataBase& db, const std::u32string& symbol, bool right) {
    quenz::TCurrency c;
    c.Name = symbol;
    c.Symbol = symbol;
    c.Data.Decimals = 2;
    c.Data.AlignRight = right;
    return db.AddCurrency(c);
  }
  static uint64_t account(quenz::DataBase& db, const std::u32string& name, uint64_t currencyID) {
    quenz::TAccount a;
    a.Name = name;
    a.Data.CurrencyID = currencyID;
    return db.Accounts().Add(a);
  }
  // The parent is the ID of an earlier category, as food_ is for Groceries, or a fixed top-level
  // number: fill uses 2 for expenses, 3 for income and 7 for payees.
  static uint64_t category(quenz::DataBase& db, const std::u32string& name, uint64_t parent, uint32_t icon = 0) {
    quenz::TCategory c;
    c.Name = name;
    c.Data.RootID = parent;
    c.Data.ImageIndex = icon;
    return db.Categories().Add(c);
  }
  // Filled by position, so a field inserted in the middle shifts the values of every row in fill.
  // An account of 0 means none: only withdraw set is an expense, only target an income, both a
  // transfer.
  struct Row {
    int day;
    uint32_t hour;
    uint64_t withdraw, target;
    double withdrawAmount, targetAmount;
    std::u32string name;
    uint64_t categoryID = 0, payeeID = 0, splitID = 0;
    bool cleared = true;
    std::u32string comment = {};
  };
  // The month is fixed to March 2026; a row chooses only the day and hour. Without a schedule
  // argument a default one is passed on.
  static uint64_t add(quenz::DataBase& db, const Row& r, const quenz::TSchedule& schedule = {}) {
    quenz::TTransaction t;
    t.Data.Date = quenz::QDate(2026, 2, r.day);
    t.Data.Time = quenz::QTime(r.hour * kHour);
    t.Data.WithdrawAccountID = r.withdraw;
    t.Data.TargetAccountID = r.target;
    t.Data.WithdrawAmount = r.withdrawAmount;
    t.Data.TargetAmount = r.targetAmount;
    t.Data.SplitID = r.splitID;
    t.Data.Cleared = r.cleared ? 1 : 0;
    t.Name = r.name;
    t.Comment = r.comment;
    t.Categories.CategoryID = r.categoryID;
    t.Categories.PayeeID = r.payeeID;
    return db.Transactions().Add(t, schedule);
  }
  // Makes only the split itself. Its parts are added afterwards with the returned ID in splitID
  // and, in fill, the same day and hour.
  static uint64_t split(quenz::DataBase& db, const std::u32string& name, int day, uint32_t hour) {
    quenz::TSplit s;
    s.Name = name;
    s.Data.Date = quenz::QDate(2026, 2, day);
    s.Data.Time = quenz::QTime(hour * kHour);
    return db.Splits().Add(s);
  }

  // Order matters: each record needs the IDs of those before it, from currencies to accounts and
  // categories, then transactions. By the end of March, leaving out the rent, Bank has gained 900
  // dollars and Card 60 euros.
  void fill(quenz::DataBase& db) {
    usd_ = currency(db, U"$", false);
    eur_ = currency(db, U"€", true);
    cash_ = account(db, U"Cash", usd_);
    bank_ = account(db, U"Bank", usd_);
    card_ = account(db, U"Card", eur_);
    food_ = category(db, U"Food", 2, 611);
    groceries_ = category(db, U"Groceries", food_);
    salary_ = category(db, U"Salary", 3);
    shop_ = category(db, U"Shop", 7);
    employer_ = category(db, U"Employer", 7);
    bread_ = add(db, {2, 9, cash_, 0, 12.5, 0, U"Bread", groceries_, shop_, 0, true, U"weekly"});
    wages_ = add(db, {2, 18, 0, bank_, 0, 1000, U"Wages", salary_, employer_});
    // Each amount is in its own account's currency: 100 dollars leave Bank and 90 euros reach
    // Card.
    transfer_ = add(db, {10, 12, bank_, card_, 100, 90, U"To card"});
    coffee_ = add(db, {10, 13, cash_, 0, 5, 0, U"Coffee", food_, 0, 0, false});
    concert_ = add(db, {20, 10, card_, 0, 30, 0, U"Concert", 0, shop_});
    market_ = split(db, U"Market", 12, 10);
    // The two parts add up to 10 dollars for Market.
    apples_ = add(db, {12, 10, cash_, 0, 7, 0, U"Apples", groceries_, shop_, market_});
    pears_ = add(db, {12, 10, cash_, 0, 3, 0, U"Pears", groceries_, shop_, market_});
    refund_ = split(db, U"", 5, 8);
    add(db, {5, 8, 0, cash_, 0, 20, U"Refund", 0, shop_, refund_});
    dust_ = split(db, U"Dust", 6, 8);
    // Not zero, yet it shows as 0.00 with the currency's two decimals.
    add(db, {6, 8, 0, cash_, 0, 5e-10, U"Crumb", 0, 0, dust_});
    quenz::TSchedule rent;
    rent.ScheduleType = 2;
    rent.Day = 100;
    // Matches the day of the row below, ten days after the pinned clock, so the rent is still to
    // come.
    rent.BeginDate = quenz::QDate(2026, 2, 25);
    rentID_ = add(db, {25, 9, bank_, 0, 500, 0, U"Rent"}, rent);
  }

  // A controller over the document, shown at a size that fits the fixture's rows.
  std::unique_ptr<TransactionsController> makeController() {
    // No rows are loaded here; that takes a call to load. The controller is given the address of
    // document_, so it should go before the fixture does.
    auto controller = std::make_unique<TransactionsController>();
    controller->setDocument(&document_);
    controller->setCurrencyID(usd_);
    controller->resize(1400, 700);
    return controller;
  }
  // Returns false if no dataLoaded arrives within ten seconds. An empty account list is passed on
  // as it is.
  static bool load(TransactionsController& controller, int groupBy, const QList<uint64_t>& accounts = {}) {
    controller.setGroupBy(groupBy);
    controller.setAccounts(accounts);
    // The spy must exist before loadData, and wait counts only signals that arrive while it runs,
    // so this relies on the load ending later, from the event loop.
    QSignalSpy loaded(&controller, &TransactionsController::dataLoaded);
    controller.loadData();
    return loaded.wait(10000);
  }

  // Sets the search text and waits until its rows are shown (the search waits for the typing to pause).
  static bool search(TransactionsController& controller, const QString& text) {
    controller.setFilter(text);
    QSignalSpy filtered(&controller, &TransactionsController::filtered);
    controller.filterData();
    return filtered.wait(10000);
  }

  // Declared before document_ and so destroyed after it: the folder outlives the document that
  // keeps its cache there.
  QTemporaryDir folder_;
  Document document_;
  // Zero until fill has run, and zero also means none in a Row.
  uint64_t usd_ = 0, eur_ = 0, cash_ = 0, bank_ = 0, card_ = 0;
  uint64_t food_ = 0, groceries_ = 0, salary_ = 0, shop_ = 0, employer_ = 0;
  uint64_t bread_ = 0, wages_ = 0, transfer_ = 0, coffee_ = 0, concert_ = 0, apples_ = 0, pears_ = 0;
  uint64_t market_ = 0, refund_ = 0, dust_ = 0, rentID_ = 0;
};
