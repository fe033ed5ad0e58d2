// A document with five currencies of its own in place of the template's, for the currencies list and the
// currency editor: Euro (EUR) and US Dollar (USD, the default) enabled and marked for rate updates, with
// 1 EUR = 1.0825 USD stored; Japanese Yen (JPY), Pound Sterling (GBP) and the built-in Swiss Franc (CHF)
// disabled.
#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <memory>
#include <string>
#include <vector>

#include "currencies.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "document/document_fixture.h"
#include "notifications.h"

struct CurrencySpec {
  std::u32string name;
  std::u32string code;
  std::u32string symbol;
  bool enabled = true;
  bool updates = true;
  bool builtIn = false;
  uint8_t decimals = 2;
};

class CurrenciesFixture : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    document_ = std::make_unique<Document>();
    document_->newFromTemplate({QStringLiteral("en-US")});
    document_->setAutosaveEnabled(false);
    document_->queue().sync([&] {
      quenz::ICurrencies& currencies = db().Currencies();
      for (const quenz::TCurrency& c : currencies.GetAll()) currencies.Delete(c.Header.ID);
    });
    euro_ = addCurrency({U"Euro", U"EUR", U"€"});
    dollar_ = addCurrency({U"US Dollar", U"USD", U"$"});
    yen_ = addCurrency({U"Japanese Yen", U"JPY", U"¥", false, false, false, 0});
    pound_ = addCurrency({U"Pound Sterling", U"GBP", U"£", false});
    franc_ = addCurrency({U"Swiss Franc", U"CHF", U"Fr.", false, false, true});
    document_->queue().sync([&] {
      db().UserSettings.DefaultCurrencyID = dollar_;
      ASSERT_TRUE(db().SetExRate(euro_, dollar_, 1.0825));
    });
    // What the set-up did is nothing to undo.
    document_->undoStack()->clear();
    autosync_ = std::make_unique<QSignalSpy>(document_.get(), &Document::autosyncDataRequested);
  }
  void TearDown() override {
    autosync_.reset();
    document_.reset();
    DocumentFixture::TearDown();
  }

  quenz::DataBase& db() const { return *document_->database(); }

  uint64_t addCurrency(const CurrencySpec& wanted) {
    uint64_t id = 0;
    document_->queue().sync([&] {
      quenz::TCurrency c;
      c.Name = wanted.name;
      c.Symbol = wanted.symbol;
      c.SetCode(wanted.code);
      c.Data.Enabled = wanted.enabled;
      c.Data.UpdateExRates = wanted.updates;
      c.Data.Default = wanted.builtIn;
      c.Data.Decimals = wanted.decimals;
      id = db().Currencies().Add(c);
    });
    EXPECT_NE(id, 0u);
    return id;
  }
  quenz::TCurrency stored(uint64_t id) {
    quenz::TCurrency c;
    document_->queue().sync([&] { c = db().Currencies().Get(id); });
    return c;
  }
  std::vector<quenz::TCurrency> storedAll() {
    std::vector<quenz::TCurrency> all;
    document_->queue().sync([&] { all = db().Currencies().GetAll(); });
    return all;
  }
  double rate(uint64_t from, uint64_t to) {
    double r = 0;
    document_->queue().sync([&] { r = db().GetExRate(from, to); });
    return r;
  }
  uint64_t defaultCurrency() { return document_->defaultCurrency(); }
  int undoSteps() const { return document_->undoStack()->count(); }

  // Lets every block, notification and reload that is under way run to its end: blocks hand their results
  // to the main thread, which may queue further blocks.
  void settle() {
    for (int round = 0; round < 8; ++round) {
      document_->queue().sync([] {});
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  std::unique_ptr<Document> document_;
  std::unique_ptr<QSignalSpy> autosync_;
  uint64_t euro_ = 0, dollar_ = 0, yen_ = 0, pound_ = 0, franc_ = 0;
};
