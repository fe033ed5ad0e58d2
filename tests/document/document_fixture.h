// Documents on real files in a temporary folder, with the cache folder inside it.
#pragma once

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "database.h"
#include "document.h"
#include "notifications.h"
#include "stream_adapters.h"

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

  // A change image that inflates to what `image` inflates to, followed by `mebibytes` records of 1 MiB
  // that every reader passes over (type 0): compressed as it is made, about a thousandth of its inflated
  // size. Empty when `image` does not inflate.
  static QByteArray paddedImage(const QByteArray& image, int mebibytes) {
    DataInputStream packed;
    packed.OpenData(image);
    DataOutputStream content;
    content.OpenMemory();
    if (quenz::DataBase::Inflate(packed, content) != 0) return {};
    class Padded : public quenz::IInputStream {
     public:
      Padded(QByteArray prefix, uint64_t records) : prefix_(std::move(prefix)), records_(records) {}
      uint64_t Read(void* buffer, uint64_t n) override {
        constexpr uint64_t kData = 1 << 20;
        constexpr uint64_t kRecord = quenz::THeader::kSize + kData;
        auto* out = static_cast<uint8_t*>(buffer);
        const uint64_t total = uint64_t(prefix_.size()) + records_ * kRecord;
        uint64_t done = 0;
        while (done < n && at_ < total) {
          uint64_t step = 0;
          if (at_ < uint64_t(prefix_.size())) {
            step = std::min<uint64_t>(n - done, prefix_.size() - at_);
            std::memcpy(out + done, prefix_.constData() + at_, step);
          } else if (const uint64_t in = (at_ - prefix_.size()) % kRecord; in < quenz::THeader::kSize) {
            uint8_t header[quenz::THeader::kSize] = {};
            for (int i = 0; i < 4; ++i) header[32 + i] = uint8_t(kData >> (8 * i));  // the size field
            step = std::min<uint64_t>(n - done, quenz::THeader::kSize - in);
            std::memcpy(out + done, header + in, step);
          } else {
            step = std::min<uint64_t>(n - done, kRecord - in);
            std::memset(out + done, 0, step);
          }
          done += step;
          at_ += step;
        }
        ended_ = done < n;
        return done;
      }
      int64_t Tell() override { return int64_t(at_); }
      bool Seek(uint64_t) override { return false; }
      bool Eof() override { return ended_; }

     private:
      QByteArray prefix_;
      uint64_t records_;
      uint64_t at_ = 0;
      bool ended_ = false;
    };
    Padded in(content.GetData(), uint64_t(mebibytes));
    DataOutputStream out;
    out.OpenMemory();
    if (quenz::DataBase::Deflate(in, out) != 0) return {};
    return out.GetData();
  }

  QTemporaryDir folder_;
};
