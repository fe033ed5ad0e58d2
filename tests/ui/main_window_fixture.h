// Document windows over real documents in a temporary folder: the user settings, the caches and the files
// all live there, and the engine's clock stands on a fixed day (Wednesday, 15 May 2024, noon UTC), so that
// the period presets have known titles.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "document/document_fixture.h"
#include "main_view_controller.h"

class MainWindowFixture : public DocumentFixture {
 protected:
  // 2024-05-15 12:00:00 UTC.
  static constexpr int64_t kToday = 1715774400;

  void SetUp() override {
    DocumentFixture::SetUp();
    QCoreApplication::setOrganizationName(QStringLiteral("quenz-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("main-window"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings().clear();
    quenz::clock::SetForTesting(kToday);
  }
  void TearDown() override {
    windows_.clear();
    loads_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quenz::clock::SetForTesting(std::nullopt);
    DocumentFixture::TearDown();
  }

  // A document saved at `name` and read back from its file, as the program opens it: not logged in yet.
  std::unique_ptr<Document> openFile(const QString& name) {
    auto document = std::make_unique<Document>();
    EXPECT_EQ(document->readFromFile(path(name)), 0);
    return document;
  }

  // A saved document whose header holds these password units and whose hint is `hint`.
  void makeProtectedFile(const QString& name, const std::u16string& units, const std::u32string& hint) {
    std::unique_ptr<Document> document = makeFile(name);
    document->queue().sync([&] {
      quenz::DataBase* db = document->database();
      db->SetPassword(U"placeholder", hint);
      db->Header.Password.fill(0);
      std::copy(units.begin(), units.end(), db->Header.Password.begin());
      db->Header.PasswordLength = static_cast<uint8_t>(units.size());
    });
    ASSERT_EQ(document->save(), 0);
  }

  // A window of the document, shown, once its first appearance has run.
  MainViewController* show(Document* document) {
    windows_.push_back(std::make_unique<MainViewController>(document));
    MainViewController* window = windows_.back().get();
    loads_[window] = 0;
    QObject::connect(window->transactionsController(), &MainViewController::TransactionsOutline::dataLoaded,
                     [this, window] { ++loads_[window]; });
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->document() != nullptr; }, 5000));
    QCoreApplication::processEvents();
    return window;
  }

  // How many loads the window's outline has shown, once the document's queue has answered what was asked.
  int loads(MainViewController* window) {
    Document* document = window->windowDocument();
    for (int round = 0; round < 3; ++round) {
      while (document && document->queue().pendingBlocks() != 0) QCoreApplication::processEvents();
      QCoreApplication::processEvents();
    }
    return loads_[window];
  }

  // Reads a value of the database inside the queue's turn.
  template <class F>
  static auto read(Document& document, F f) {
    decltype(f(*document.database())) value{};
    document.queue().exclusive([&] { value = f(*document.database()); });
    return value;
  }

  static quenz::TimeInterval interval(Document& document) {
    return read(document, [](quenz::DataBase& db) { return db.Interval; });
  }

  std::vector<std::unique_ptr<MainViewController>> windows_;
  std::map<MainViewController*, int> loads_;
};
