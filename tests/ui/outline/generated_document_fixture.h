// A generated database opened as a document, in a temporary folder of its own: settings, the cache and the
// file stay there, and the engine's clock stands at the generator's reference day, so nothing falls due.
#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"

class GeneratedDocumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.filePath("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.filePath("settings"));
    QSettings().clear();
    quenz::clock::SetForTesting(quenz::bench::ReferenceNowSeconds());
    Document::setCacheRoot(folder_.filePath("cache"));
  }
  void TearDown() override {
    quenz::clock::SetForTesting(std::nullopt);
    Document::setCacheRoot({});
  }

  // Generates the database into `name` in the folder and opens it as document_, logged in, not autosaving.
  void generateAndOpen(const quenz::bench::GeneratorOptions& options, const char* name) {
    const QString path = folder_.filePath(name);
    {
      quenz::DataBase db;
      ASSERT_TRUE(quenz::bench::Generate(options, db, info_)) << "seed " << options.Seed;
      ASSERT_EQ(db.SaveFile(QFile::encodeName(path).constData()), 0);
    }
    ASSERT_EQ(document_.readFromFile(path), 0);
    document_.setAutosaveEnabled(false);
    document_.queue().sync([&] { document_.database()->Login(0); });
  }

  QTemporaryDir folder_;
  quenz::bench::GeneratedInfo info_;
  Document document_;
};
