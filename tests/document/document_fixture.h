// Documents on real files in a temporary folder, with the cache folder inside it.
#pragma once

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "database.h"
#include "document.h"
#include "notifications.h"

class DocumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    Document::setCacheRoot(folder_.filePath("cache"));
    Document::setTemplateFolders({});
  }
  void TearDown() override {
    Document::setCacheRoot({});
    Document::setTemplateFolders({});
  }

  QString path(const QString& name) const { return folder_.filePath(name); }

  // A new document saved at `name`.
  std::unique_ptr<Document> makeFile(const QString& name) {
    auto document = std::make_unique<Document>();
    document->newFromTemplate({"en-US"});
    document->setFileName(path(name));
    EXPECT_EQ(document->save(true), 0);
    return document;
  }

 public:
  // Adds an account named `name` on the document's queue; its ID.
  static uint64_t addAccount(Document& document, const std::u32string& name) {
    uint64_t id = 0;
    document.queue().sync([&] {
      if (!document.database()->LoggedIn) document.database()->Login(0);
      quenz::TAccount account;
      account.Name = name;
      id = document.database()->Accounts().Add(account);
    });
    return id;
  }
  static bool hasAccount(Document& document, const std::u32string& name) {
    bool found = false;
    document.queue().sync([&] {
      // A document read from a file is logged in by its window, after the password prompt.
      if (!document.database()->LoggedIn) document.database()->Login(0);
      std::vector<quenz::TAccount> accounts;
      quenz::QDate limit = quenz::QDate::Today();
      document.database()->GetAccountBalances(accounts, true, false, limit);
      for (const auto& account : accounts)
        if (account.Name == name) found = true;
    });
    return found;
  }

 protected:
  static QByteArray readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void writeAll(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  QTemporaryDir folder_;
};
