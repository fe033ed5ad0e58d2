// Three copies of one document on one machine, each with its own cache folder, synchronising through one
// fake Dropbox server: random edits, deletions and undos spread over the copies, passes in random order,
// images put again in the cloud, and one copy offline for a while (its uploads fail and stay staged). In the
// end every copy holds the same entries and no deleted entry is back.
#include <QSettings>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "account.h"
#include "backup_cache.h"
#include "clock.h"
#include "cloud_file_names.h"
#include "document_fixture.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "fake_dropbox_server.h"

using namespace Qt::StringLiterals;

namespace {

class CloudConvergenceTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings"));
    ASSERT_TRUE(server_.isListening());
    Dropbox::setSyncPass({});
    Dropbox::setSchedulerForTesting([](std::chrono::milliseconds, QObject*, std::function<void()>) {});
  }
  void TearDown() override {
    copies_.clear();
    quenz::clock::SetForTesting(std::nullopt);
    Dropbox::setSchedulerForTesting({});
    DocumentFixture::TearDown();
  }

  void online(Document* document, bool on) {
    DropboxSettings settings = server_.settings(2000);
    // Offline: a loopback port where nothing listens.
    if (!on) settings.apiHost = settings.contentHost = settings.notifyHost = QUrl(u"http://127.0.0.1:9"_s);
    document->setDropboxClient(DropboxClient::makeUserClient(server_.token(), settings));
  }
  std::optional<QString> pass(Document* document) {
    std::optional<QString> error;
    ++passes_;
    Dropbox::syncDatabase(document, [&](const QString& text) { error = text; }, false);
    if (!QTest::qWaitFor([&] { return error.has_value(); }, 10000)) {
      std::printf("pass without an end\n");
      return std::nullopt;
    }
    document->queue().sync([] {});
    return error;
  }
  // Every stored entry by ID, type and stamp. The deletion records are left out: the store keeps, for one
  // entry deleted in two copies, whichever deletion it saw first, and a copy that never had an entry may
  // not keep its deletion at all, so they differ between copies that hold the same entries.
  static QByteArray entriesOf(Document& document) {
    QByteArray text;
    document.queue().sync([&] {
      for (const auto& group : document.database()->Entries)
        for (const auto& [id, entry] : group)
          text += QByteArray::number(qulonglong(id)) + ' ' + QByteArray::number(entry->Header.Type) + ' ' +
                  QByteArray::number(qulonglong(entry->Header.LastModDate)) + '\n';
    });
    return text;
  }
  bool uploadsDone() {
    for (const auto& copy : copies_)
      if (!QDir(copy->uploadFolder()).isEmpty()) return false;
    return true;
  }

  FakeDropboxServer server_;
  std::vector<std::unique_ptr<Document>> copies_;
  int passes_ = 0;
};

TEST_F(CloudConvergenceTest, ThreeCopiesConvergeAfterRandomEditsDeletionsUndosAndPasses) {
  QDir().mkpath(path("a"));
  copies_.push_back(makeFile("a/Budget.zrv"));
  for (const char* folder : {"b", "c"}) {
    QDir().mkpath(path(folder));
    ASSERT_TRUE(QFile::copy(path("a/Budget.zrv"), path(QString::fromLatin1(folder) + "/Budget.zrv")));
    auto copy = std::make_unique<Document>();
    ASSERT_EQ(copy->readFromFile(path(QString::fromLatin1(folder) + "/Budget.zrv")), 0);
    copies_.push_back(std::move(copy));
  }
  for (const auto& copy : copies_) {
    copy->queue().sync([&] {
      copy->database()->Login(0);
      copy->database()->Header.AutoSync = true;
    });
    online(copy.get(), true);
  }
  ASSERT_EQ(pass(copies_[0].get()), QString());

  // A fixed seed, so that a failure can be run again; QUENZ_CONVERGE_SEED tries another.
  const unsigned seed = qEnvironmentVariableIsSet("QUENZ_CONVERGE_SEED")
                            ? unsigned(qEnvironmentVariableIntValue("QUENZ_CONVERGE_SEED"))
                            : 16u;
  std::mt19937 random(seed);
  std::vector<uint64_t> accounts;
  std::set<uint64_t> deleted;
  int edits = 0;
  constexpr int kOperations = 120;
  constexpr int kOfflineFrom = 40, kOfflineTo = 80;
  Document* offline = copies_[2].get();
  for (int op = 0; op < kOperations; ++op) {
    if (op == kOfflineFrom) online(offline, false);
    if (op == kOfflineTo) {
      online(offline, true);
      Dropbox::uploadFiles(offline);
    }
    // One engine second per operation: the copies share this process's processor clock, which the engine's
    // stamps read within a second, so that copies on one machine would otherwise write images of one name,
    // as copies on different computers practically never do.
    quenz::clock::SetForTesting(1700000000 + op, 0);
    Document& copy = *copies_[random() % copies_.size()];
    const int kind = int(random() % 10);
    const std::u32string name = U"account " + std::u32string(1, char32_t(U'a' + random() % 26)) +
                                std::u32string(1, char32_t(U'a' + random() % 26));
    if (kind < 4 || accounts.empty()) {
      copy.initUndo(Document::kUndoAdd);
      uint64_t id = 0;
      copy.queue().sync([&] {
        quenz::TAccount account;
        account.Name = name;
        id = copy.database()->Accounts().Add(account);
      });
      if (id != 0) accounts.push_back(id);
    } else if (kind < 8) {
      const uint64_t id = accounts[random() % accounts.size()];
      if (deleted.count(id) != 0) continue;
      copy.initUndo(Document::kUndoEdit);
      copy.queue().sync([&] {
        quenz::TAccount account = copy.database()->Accounts().Get(id);
        if (account.Header.ID == 0) return;
        account.Name = name;
        copy.database()->Accounts().Update(account);
      });
      // Now and then the edit is taken back.
      if (random() % 3 == 0) {
        QTest::qWait(1);
        copy.undoStack()->undo();
      }
    } else {
      const uint64_t id = accounts[random() % accounts.size()];
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->Accounts().Delete(id); });
      if (gone) deleted.insert(id);
    }
    ++edits;
    copy.writeAutosyncData();
    copy.queue().sync([] {});
    if (random() % 4 == 0) {
      Document* who = copies_[random() % copies_.size()].get();
      if (who != offline || op < kOfflineFrom || op >= kOfflineTo) pass(who);
    }
    // Images put again (the same bytes under a new revision): nobody fetches them twice.
    if (random() % 20 == 0) {
      const QStringList files = server_.filePaths();
      if (!files.isEmpty()) {
        const QString file = files[qsizetype(random() % files.size())];
        server_.putFile(file, server_.fileData(file));
      }
    }
  }
  for (const auto& copy : copies_) Dropbox::uploadFiles(copy.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return uploadsDone(); }, 20000));

  // Passes all round until a round fetches nothing.
  int rounds = 0;
  for (;;) {
    const int before = server_.count(u"files/download"_s);
    for (const auto& copy : copies_) ASSERT_EQ(pass(copy.get()), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploadsDone(); }, 20000));
    ++rounds;
    if (server_.count(u"files/download"_s) == before || rounds > 10) break;
  }
  EXPECT_LE(rounds, 3);

  const QByteArray first = entriesOf(*copies_[0]);
  for (size_t i = 1; i < copies_.size(); ++i) {
    const QByteArray other = entriesOf(*copies_[i]);
    EXPECT_TRUE(other == first) << "copy " << i << " differs (" << other.size() << " and " << first.size()
                                << " bytes)";
  }
  for (const auto& copy : copies_)
    for (uint64_t id : deleted) {
      copy->queue().sync([&] { EXPECT_EQ(copy->database()->Accounts().Get(id).Header.ID, 0u) << id; });
    }

  qint64 sent = 0;
  int images = 0;
  for (const auto& request : server_.requests())
    if (request.route == u"files/upload"_s) {
      sent += request.body.size();
      ++images;
    }
  std::printf("convergence (seed %u): %d edits, %d uploads, %lld bytes sent, %d passes, %d downloads, %d rounds\n", seed, edits,
              images, static_cast<long long>(sent), passes_, server_.count(u"files/download"_s), rounds);
}

}  // namespace
