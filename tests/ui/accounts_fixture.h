// A small document for the accounts list and its editor: the built-in currencies (USD the default, EUR with
// a rate of 1.1 to it), the account "Main" without a group, a group "Cash" (USD) holding "Wallet" (100 USD),
// and a group "Bank" (EUR) holding "Savings" (250.50 EUR) and the closed "Old card" (-40 EUR). Change
// images are counted by the document's request signal.
#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "currencies.h"
#include "database.h"
#include "document.h"
#include "notifications.h"

class AccountsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    Document::setCacheRoot(folder_.filePath("cache"));
    // No template there: the built-in new database, the same on every machine.
    Document::setTemplateFolders({folder_.path()});
    document = std::make_unique<Document>();
    document->newFromTemplate({"en-US"});
    document->setAutosaveEnabled(false);
    document->queue().sync([&] {
      quenz::DataBase& db = *document->database();
      for (const quenz::TCurrency& currency : db.Currencies().GetEnabled()) {
        if (currency.GetCode() == U"USD") usd = currency.Header.ID;
        if (currency.GetCode() == U"EUR") eur = currency.Header.ID;
      }
      db.UserSettings.DefaultCurrencyID = usd;
      db.Currencies().SetExRate(eur, usd, 1.1);
      for (const quenz::TAccount& account : accountsOf(db))
        if (account.Name == U"Main") main = account.Header.ID;
      cash = addGroup(db, U"Cash", usd);
      bank = addGroup(db, U"Bank", eur);
      wallet = addAccount(db, U"Wallet", usd, cash, 100);
      savings = addAccount(db, U"Savings", eur, bank, 250.5);
      oldCard = addAccount(db, U"Old card", eur, bank, -40, false);
      // Display order: Main, Wallet, Savings, Old card; Cash before Bank.
      uint32_t order = 1;
      for (uint64_t id : {main, cash, bank, wallet, savings, oldCard}) db.SetSortOrder(id, order++, true);
      db.ClearUndo();
    });
    document->undoStack()->clear();
    changeImages = std::make_unique<QSignalSpy>(document.get(), &Document::autosyncDataRequested);
  }

  void TearDown() override {
    changeImages.reset();
    document.reset();
    Document::setCacheRoot({});
    Document::setTemplateFolders({});
  }

  static std::vector<quenz::TAccount> accountsOf(quenz::DataBase& db) {
    std::vector<quenz::TAccount> accounts;
    db.GetAccounts(accounts, true);
    return accounts;
  }

  static uint64_t addGroup(quenz::DataBase& db, const std::u32string& name, uint64_t currency) {
    auto group = std::make_unique<quenz::TAccGroup>();
    group->Name = name;
    group->Data.CurrencyID = currency;
    std::unique_ptr<quenz::TBaseEntry> handle = std::move(group);
    return db.AddEntry(handle, 0, db.Now());
  }

  static uint64_t addAccount(quenz::DataBase& db, const std::u32string& name, uint64_t currency, uint64_t group,
                             double opening, bool visible = true) {
    quenz::TAccount account;
    account.Name = name;
    account.Data.CurrencyID = currency;
    account.Data.GroupID = group;
    account.Data.InitialBalance = opening;
    account.Data.Visible = visible;
    return db.Accounts().Add(account);
  }

  // Lets every queued block run and every answer reach the main thread.
  void settle() {
    for (int round = 0; round < 6; ++round) {
      document->queue().sync([] {});
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  // The same without the window system's events: on the offscreen platform the closing of a nested popup
  // deactivates the application, which would close every other popup as well.
  void settleQueued() {
    for (int round = 0; round < 6; ++round) {
      document->queue().sync([] {});
      QCoreApplication::sendPostedEvents();
    }
  }

  quenz::TAccount account(uint64_t id) {
    quenz::TAccount result;
    document->queue().sync([&] { result = document->database()->Accounts().Get(id); });
    return result;
  }

  bool groupExists(uint64_t id, quenz::TAccGroup* out = nullptr) {
    bool found = false;
    document->queue().sync([&] {
      quenz::TAccGroup group;
      found = document->database()->GetAccountGroup(id, group, true);
      if (out) *out = group;
    });
    return found;
  }

  void undo() {
    document->undoStack()->undo();
    settle();
  }

  QTemporaryDir folder_;
  std::unique_ptr<Document> document;
  std::unique_ptr<QSignalSpy> changeImages;
  uint64_t usd = 0, eur = 0;
  uint64_t main = 0, cash = 0, bank = 0, wallet = 0, savings = 0, oldCard = 0;
};
