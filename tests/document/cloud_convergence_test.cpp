// Three copies of one document on one machine, each with its own cache folder, synchronising through one
// fake Dropbox server: random edits, deletions and undos of accounts, scheduled transactions whose due days
// each copy posts on its own as days go by, edits and deletions of what was posted, passes in random order,
// images put again in the cloud, and one copy offline for a while (its uploads fail and stay staged). In the
// end every copy holds the same entries, no deleted entry is back and no day of a schedule is posted twice.
#include <QSettings>
#include <cstdio>
#include <map>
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
#include "schedule.h"
#include "transaction.h"

using namespace Qt::StringLiterals;

namespace {

class CloudConvergenceTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings"));
    ASSERT_TRUE(server_.isListening());
    // Listings still come in several pages, but not in hundreds of them for a cloud of some hundred images.
    server_.setPageSize(20);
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
  // Every stored entry and deletion record by ID, type and stamp. Not the entries' data: a day that two
  // copies both posted is stored under one ID and stamp, but each copy stored its texts under text IDs of
  // its own, and on equal stamps each keeps its own version (the texts read the same).
  static QByteArray entriesOf(Document& document) {
    QByteArray text;
    document.queue().sync([&] {
      for (const auto& group : document.database()->Entries)
        for (const auto& [id, entry] : group)
          text += QByteArray::number(qulonglong(id)) + ' ' + QByteArray::number(entry->Header.Type) + ' ' +
                  QByteArray::number(qulonglong(entry->Header.LastModDate)) + '\n';
      for (const auto& [id, record] : document.database()->Deleted)
        text += "deleted " + QByteArray::number(qulonglong(id)) + ' ' + QByteArray::number(record.SecondaryType) +
                ' ' + QByteArray::number(qulonglong(record.LastModDate)) + '\n';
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

TEST_F(CloudConvergenceTest, ThreeCopiesConvergeAfterRandomEditsDeletionsUndosPostingsAndPasses) {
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
  std::vector<uint64_t> schedules;
  std::set<uint64_t> deleted;
  int edits = 0, postings = 0;
  // More operations with QUENZ_CONVERGE_OPERATIONS; the default keeps the run short.
  const int kOperations = qEnvironmentVariableIsSet("QUENZ_CONVERGE_OPERATIONS")
                              ? std::max(100, qEnvironmentVariableIntValue("QUENZ_CONVERGE_OPERATIONS"))
                              : 300;
  const int kOfflineFrom = kOperations / 3, kOfflineTo = kOperations * 2 / 3;
  Document* offline = copies_[2].get();
  for (int op = 0; op < kOperations; ++op) {
    if (op == kOfflineFrom) online(offline, false);
    if (op == kOfflineTo) {
      online(offline, true);
      Dropbox::uploadFiles(offline);
    }
    // Two engine hours per operation, so that the days go by and the schedules fall due. The copies share
    // this process's processor clock, which the engine's stamps read within a second, so it is fixed too:
    // copies on one machine would otherwise write images of one name, as copies on different computers
    // practically never do.
    quenz::clock::SetForTesting(1700000000 + int64_t{op} * 7200, 0);
    Document& copy = *copies_[random() % copies_.size()];
    // What this copy still holds of what another copy deleted. A copy that saves such an entry anew before
    // it learns of the deletion (deleting an account saves the transactions that named it) makes a version
    // newer than the deletion, which rightly brings the entry back everywhere: such an entry is no longer
    // counted as deleted.
    std::map<uint64_t, uint64_t> heldDeleted;
    copy.queue().sync([&] {
      for (uint64_t id : deleted)
        for (const auto& group : copy.database()->Entries)
          if (auto it = group.find(id); it != group.end()) heldDeleted[id] = it->second->Header.LastModDate;
    });
    const auto savedAgain = [&] {
      copy.queue().sync([&] {
        for (const auto& [id, stamp] : heldDeleted)
          for (const auto& group : copy.database()->Entries)
            if (auto it = group.find(id); it != group.end() && it->second->Header.LastModDate != stamp)
              deleted.erase(id);
      });
    };
    const int kind = int(random() % 16);
    const std::u32string name = U"account " + std::u32string(1, char32_t(U'a' + random() % 26)) +
                                std::u32string(1, char32_t(U'a' + random() % 26));
    if (kind < 4 || accounts.size() < 2) {
      copy.initUndo(Document::kUndoAdd);
      uint64_t id = 0;
      copy.queue().sync([&] {
        quenz::TAccount account;
        account.Name = name;
        id = copy.database()->Accounts().Add(account);
      });
      if (id != 0) accounts.push_back(id);
    } else if (kind < 7) {
      const uint64_t id = accounts[random() % accounts.size()];
      if (deleted.count(id) != 0) continue;
      bool changed = false;
      copy.initUndo(Document::kUndoEdit);
      copy.queue().sync([&] {
        quenz::TAccount account = copy.database()->Accounts().Get(id);
        if (account.Header.ID == 0) return;
        account.Name = name;
        changed = copy.database()->Accounts().Update(account) != 0;
      });
      // Now and then the edit is taken back (only an edit made: an undo now would take back the step before).
      if (random() % 3 == 0 && changed) {
        QTest::qWait(1);
        copy.undoStack()->undo();
      }
    } else if (kind < 8) {
      const uint64_t id = accounts[random() % accounts.size()];
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->Accounts().Delete(id); });
      if (gone) deleted.insert(id);
    } else if (kind < 9 && schedules.size() < 12) {
      // A schedule every one to three days from today, with an amount of its own, by which its postings
      // are told apart below (no edit changes an amount).
      const uint64_t from = accounts[random() % accounts.size()], to = accounts[random() % accounts.size()];
      const uint16_t every = uint16_t(1 + random() % 3);
      uint64_t id = 0;
      copy.initUndo(Document::kUndoAdd);
      copy.queue().sync([&] {
        quenz::TScheduledTransaction scheduled;
        scheduled.Schedule.ScheduleType = 2;
        scheduled.Schedule.Day = every;
        scheduled.Data.WithdrawAccountID = from;
        scheduled.Data.TargetAccountID = to == from ? 0 : to;
        scheduled.Data.WithdrawAmount = scheduled.Data.TargetAmount = double(100 + schedules.size());
        scheduled.Name = U"Rent";
        id = copy.database()->AddScheduledTransaction(scheduled);
      });
      if (id != 0) schedules.push_back(id);
    } else if (kind < 11) {
      // A login or a list of transactions: the due days of every schedule are posted.
      copy.queue().sync([&] { copy.database()->ProcessScheduled(); });
      ++postings;
    } else if (kind < 13) {
      // A posted transaction moved to another account, as people correct what a schedule posted.
      uint64_t id = 0;
      copy.queue().sync([&] {
        const auto& group = copy.database()->Entries[quenz::kGroupTransactions];
        if (group.empty()) return;
        auto it = group.begin();
        std::advance(it, random() % group.size());
        id = it->first;
      });
      // Nothing is changed after it was deleted anywhere: a later save is newer than the deletion and
      // rightly brings the entry back.
      if (id == 0 || deleted.count(id) != 0) continue;
      const uint64_t to = accounts[random() % accounts.size()];
      bool changed = false;
      copy.initUndo(Document::kUndoEdit);
      copy.queue().sync([&] {
        quenz::TTransaction transaction;
        if (!copy.database()->GetTransaction(id, transaction, true)) return;
        if (transaction.Data.WithdrawAccountID == to) return;
        transaction.Data.TargetAccountID = to;
        changed = copy.database()->ModifyTransaction(transaction) != 0;
      });
      if (random() % 4 == 0 && changed) {
        QTest::qWait(1);
        copy.undoStack()->undo();
      }
    } else if (kind < 14) {
      uint64_t id = 0;
      copy.queue().sync([&] {
        const auto& group = copy.database()->Entries[quenz::kGroupTransactions];
        if (group.empty()) return;
        auto it = group.begin();
        std::advance(it, random() % group.size());
        id = it->first;
      });
      if (id == 0) continue;
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->DeleteEntry(quenz::kGroupTransactions, id); });
      if (gone) deleted.insert(id);
    } else {
      if (schedules.empty()) continue;
      const uint64_t id = schedules[random() % schedules.size()];
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->DeleteEntry(quenz::kGroupMain, id); });
      if (gone) deleted.insert(id);
    }
    savedAgain();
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
  // Every copy is opened once more on the last day, which posts what fell due since it last did.
  for (const auto& copy : copies_) {
    copy->queue().sync([&] { copy->database()->ProcessScheduled(); });
    copy->writeAutosyncData();
    copy->queue().sync([] {});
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

  // Their transaction lists are looked at: the schedules have nothing left to post, as every day came from
  // the copies that posted it.
  for (const auto& copy : copies_)
    copy->queue().sync([&] {
      copy->database()->ProcessScheduled();
      EXPECT_TRUE(copy->database()->SyncItems.empty());
    });
  const QByteArray first = entriesOf(*copies_[0]);
  for (size_t i = 1; i < copies_.size(); ++i) {
    const QByteArray other = entriesOf(*copies_[i]);
    if (other == first) continue;
    const QList<QByteArray> mine = first.split('\n'), theirs = other.split('\n');
    QByteArray lines;
    for (qsizetype line = 0; line < std::max(mine.size(), theirs.size()) && lines.size() < 2000; ++line)
      if (mine.value(line) != theirs.value(line)) lines += mine.value(line) + " | " + theirs.value(line) + '\n';
    ADD_FAILURE() << "copy " << i << " differs from copy 0:\n" << lines.constData();
  }
  // A deleted entry never comes back: neither in a copy nor as the posting of a day already posted.
  for (const auto& copy : copies_)
    copy->queue().sync([&] {
      for (uint64_t id : deleted) {
        EXPECT_EQ(copy->database()->GetEntry(id, quenz::kGroupMain), nullptr) << id;
        EXPECT_EQ(copy->database()->GetEntry(id, quenz::kGroupTransactions), nullptr) << id;
      }
    });
  // Each day of each schedule is posted once at most, under whatever ID.
  size_t posted = 0;
  copies_[0]->queue().sync([&] {
    std::map<std::pair<double, int32_t>, int> days;
    for (const auto& [id, entry] : copies_[0]->database()->Entries[quenz::kGroupTransactions]) {
      const auto* transaction = dynamic_cast<const quenz::TTransaction*>(entry.get());
      if (transaction == nullptr) continue;
      ++posted;
      const int count = ++days[{transaction->Data.WithdrawAmount, transaction->Data.Date.Val}];
      EXPECT_EQ(count, 1) << "amount " << transaction->Data.WithdrawAmount << ", day "
                          << transaction->Data.Date.Val << ", ID " << id;
    }
  });
  EXPECT_GT(posted, 20u) << "the schedules posted";

  qint64 sent = 0;
  int images = 0;
  for (const auto& request : server_.requests())
    if (request.route == u"files/upload"_s) {
      sent += request.body.size();
      ++images;
    }
  std::printf(
      "convergence (seed %u): %d edits, %d postings, %zu schedules, %zu posted transactions, %d uploads, %lld bytes "
      "sent, %d passes, %d downloads, %d rounds\n",
      seed, edits, postings, schedules.size(), posted, images, static_cast<long long>(sent), passes_,
      server_.count(u"files/download"_s), rounds);
}

}  // namespace
