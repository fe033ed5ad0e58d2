// A property test of the synchronisation: copies of one document on one machine, each with its file and cache
// folder of its own, synchronising through one fake Dropbox server, do random work for a number of operations:
// edits, deletions and undos of accounts, scheduled transactions whose due days each copy posts on its own as
// days go by, edits and deletions of what was posted, passes in random order, listings newest first, images put
// again and delivered twice, explicit saves, one copy offline for a while (its uploads fail and stay staged),
// one copy that only receives and closes and reopens between passes, copies killed after a pass before any
// save, and files put back from an older copy of themselves. In the end every copy holds the very same records,
// byte for byte (live entries and deletion records), no deleted entry is back and no day of a schedule is
// posted twice.
//
// A run is a function of its seed alone: every choice comes from the seeded generator, the engine's clock and
// its fresh IDs are fixed by the seed, nothing autosaves on a timer, and every upload has landed before the
// next step, so that no choice depends on the wall clock, thread or server timing, or hash order. A failure
// names its seed; QUENZ_CONVERGE_SEEDS=<n> (or a range "<first>-<last>") replays it, and
// QUENZ_CONVERGE_OPERATIONS sets the number of operations (150 by default).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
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
#include "core_db.h"
#include "document_fixture.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "fake_dropbox_server.h"
#include "schedule.h"
#include "transaction.h"

using namespace Qt::StringLiterals;

namespace {

std::vector<unsigned> seedsToRun() {
  const QString text = qEnvironmentVariable("QUENZ_CONVERGE_SEEDS");
  if (text.isEmpty()) return {1, 2, 3};
  const QStringList range = text.split(u'-');
  const unsigned first = range.value(0).toUInt();
  const unsigned last = range.size() > 1 ? range.value(1).toUInt() : first;
  std::vector<unsigned> seeds;
  for (unsigned seed = first; seed <= last && seed >= first; ++seed) seeds.push_back(seed);
  return seeds;
}

int operationsToRun() {
  return qEnvironmentVariableIsSet("QUENZ_CONVERGE_OPERATIONS")
             ? std::max(100, qEnvironmentVariableIntValue("QUENZ_CONVERGE_OPERATIONS"))
             : 150;
}

// Runs the event loop until `done` holds, waking at every event (QTest::qWaitFor sleeps 10 ms between looks,
// which a run of thousands of requests feels). The clock bounds the wait only; it decides nothing.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(20);
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class CloudConvergenceTest : public DocumentFixture, public ::testing::WithParamInterface<unsigned> {
 protected:
  // One copy of the document: its file, and the document while it is open.
  struct Copy {
    QString file;
    std::unique_ptr<Document> document;
    bool online = true;
    std::optional<QByteArray> older;  // the file as it stood at some earlier save
  };

  void SetUp() override {
    DocumentFixture::SetUp();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings"));
    ASSERT_TRUE(server_.isListening());
    // Listings still come in several pages, but not in hundreds of them for a cloud of some hundred images.
    server_.setPageSize(20);
    Dropbox::setSyncPass({});
    Dropbox::setSchedulerForTesting([](std::chrono::milliseconds, QObject*, std::function<void()>) {});
    quenz::TCoreDB::SeedIDsForTesting(GetParam());
  }
  void TearDown() override {
    copies_.clear();
    quenz::TCoreDB::SeedIDsForTesting(std::nullopt);
    quenz::clock::SetForTesting(std::nullopt);
    Dropbox::setSchedulerForTesting({});
    DocumentFixture::TearDown();
  }

  void connect(Copy& copy) {
    // Time-outs far beyond any answer of the loopback server, also on a machine under load: a request that
    // timed out would be tried again later, and the run would hang on timing.
    DropboxSettings settings = server_.settings(60000);
    // Offline: a loopback port where nothing listens.
    if (!copy.online) settings.apiHost = settings.contentHost = settings.notifyHost = QUrl(u"http://127.0.0.1:9"_s);
    copy.document->setDropboxClient(DropboxClient::makeUserClient(server_.token(), settings));
  }
  // Opens the copy's file as the program does: logged in (which posts the due days), synchronising, nothing
  // saved on a timer (the walk saves).
  void open(Copy& copy) {
    copy.document = std::make_unique<Document>();
    copy.document->setAutosaveEnabled(false);
    ASSERT_EQ(copy.document->readFromFile(copy.file), 0);
    copy.document->queue().sync([&] { copy.document->database()->Header.AutoSync = true; });
    ASSERT_TRUE(copy.document->login(0));
    connect(copy);
    settle(copy);
  }
  // Closes the copy, saving what is unsaved as the program does, or as a crash does, without a save and
  // losing what was only in memory.
  void close(Copy& copy, bool save) {
    if (save && copy.document->isChanged()) {
      ASSERT_EQ(copy.document->save(), 0);
    }
    if (!save) copy.document->queue().sync([&] { copy.document->database()->SyncItems.clear(); });
    copy.document.reset();
  }
  // Lets what the copy handed to the main thread run, and its uploads land.
  void settle(Copy& copy) {
    copy.document->queue().sync([] {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (!copy.online) return;
    Dropbox::uploadFiles(copy.document.get());
    const bool landed = waitFor([&] { return QDir(copy.document->uploadFolder()).isEmpty(); }, 120000);
    EXPECT_TRUE(landed) << "uploads of " << copy.file.toStdString();
  }
  std::optional<QString> pass(Copy& copy) {
    Document* document = copy.document.get();
    std::optional<QString> error;
    ++passes_;
    Dropbox::syncDatabase(document, [&](const QString& text) { error = text; }, false);
    if (!waitFor([&] { return error.has_value(); }, 120000)) {
      ADD_FAILURE() << "a pass without an end";
      return std::nullopt;
    }
    settle(copy);
    return error;
  }
  // Every record of the copy, one line each: entries by group and ID, then the deletion records, each with
  // its whole bytes as the file stores them.
  static QList<QByteArray> recordsOf(Document& document) {
    QList<QByteArray> lines;
    document.queue().sync([&] {
      for (const auto& group : document.database()->Entries)
        for (const auto& [id, entry] : group) {
          quenz::ByteWriter bytes;
          entry->WriteHeader(bytes);
          entry->WriteData(bytes);
          lines << "entry " + QByteArray::number(qulonglong(id)) + ' ' +
                       QByteArray(reinterpret_cast<const char*>(bytes.Bytes().data()), qsizetype(bytes.Bytes().size()))
                           .toHex();
        }
      for (const auto& [id, record] : document.database()->Deleted) {
        quenz::ByteWriter bytes;
        record.Write(bytes);
        lines << "deleted " + QByteArray::number(qulonglong(id)) + ' ' +
                     QByteArray(reinterpret_cast<const char*>(bytes.Bytes().data()), qsizetype(bytes.Bytes().size()))
                         .toHex();
      }
    });
    return lines;
  }

  FakeDropboxServer server_;
  std::vector<Copy> copies_;
  int passes_ = 0;
};

TEST_P(CloudConvergenceTest, CopiesHoldIdenticalRecordsAfterRandomWork) {
  const unsigned seed = GetParam();
  const int kOperations = operationsToRun();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(kOperations) +
               " operations: replay with QUENZ_CONVERGE_SEEDS=" + std::to_string(seed) +
               " QUENZ_CONVERGE_OPERATIONS=" + std::to_string(kOperations));
  std::mt19937 random(seed);
  quenz::clock::SetForTesting(1700000000, 0);

  // Three copies that work on the document and a fourth that only receives.
  for (const char* folder : {"a", "b", "c", "r"}) QDir().mkpath(path(folder));
  {
    auto first = makeFile("a/Budget.zrv");
    first.reset();
  }
  for (const char* folder : {"a", "b", "c", "r"}) {
    Copy copy;
    copy.file = path(QString::fromLatin1(folder) + "/Budget.zrv");
    if (copy.file != path("a/Budget.zrv")) {
      ASSERT_TRUE(QFile::copy(path("a/Budget.zrv"), copy.file));
    }
    copies_.push_back(std::move(copy));
  }
  for (Copy& copy : copies_) open(copy);
  ASSERT_EQ(pass(copies_[0]), QString());
  Copy& offline = copies_[2];
  Copy& receiver = copies_[3];
  const size_t kWorkers = 3;

  std::vector<uint64_t> accounts;  // the first two are never deleted: the schedules draw from them
  std::vector<uint64_t> schedules;
  std::set<uint64_t> deleted;
  int edits = 0, postings = 0, closes = 0, kills = 0, restores = 0, saves = 0;
  const int kOfflineFrom = kOperations / 3, kOfflineTo = kOperations * 2 / 3;
  const auto passBy = [&](Copy& copy) {
    if (copy.online) {
      server_.setListNewestFirst(random() % 2 == 0);
      EXPECT_EQ(pass(copy), QString());
    }
  };
  for (int op = 0; op < kOperations; ++op) {
    if (op == kOfflineFrom || op == kOfflineTo) {
      offline.online = op == kOfflineTo;
      connect(offline);
      settle(offline);
    }
    // Two engine hours per operation, so that the days go by and the schedules fall due, and a processor
    // clock of the seed's choosing: the copies share this process's clock, which the engine's stamps read
    // within a second, so copies on one machine would otherwise write images of one name (and schedules of
    // nearly one ID), as copies on different computers practically never do.
    quenz::clock::SetForTesting(1700000000 + int64_t{op} * 7200, int64_t(random() % 1000));
    const int kind = int(random() % 20);

    if (kind >= 15) {
      Copy& who = copies_[random() % copies_.size()];
      if (kind == 15) {
        // The stand-in for an autosave.
        if (who.document->isChanged()) {
          ASSERT_EQ(who.document->save(), 0);
          ++saves;
        }
      } else if (kind == 16) {
        // The copy that only receives: a pass, then closed (saving) and opened again.
        passBy(receiver);
        close(receiver, true);
        open(receiver);
        ++closes;
      } else if (kind == 17) {
        // Killed after a pass, before any save.
        passBy(who);
        close(who, false);
        open(who);
        ++kills;
      } else if (kind == 18) {
        // A file put back from an older copy of itself; the first time, the copy to put back is taken.
        close(who, true);
        if (!who.older) {
          who.older = readAll(who.file);
        } else {
          writeAll(who.file, *who.older);
          who.older.reset();
          ++restores;
        }
        open(who);
      } else {
        passBy(who);
      }
      continue;
    }

    Copy& acting = copies_[random() % kWorkers];
    Document& copy = *acting.document;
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
    // A posted transaction of this copy, picked by its place in ID order.
    const auto pickTransaction = [&] {
      uint64_t id = 0;
      const uint32_t draw = uint32_t(random());
      copy.queue().sync([&] {
        const auto& group = copy.database()->Entries[quenz::kGroupTransactions];
        if (group.empty()) return;
        auto it = group.begin();
        std::advance(it, draw % group.size());
        id = it->first;
      });
      return id;
    };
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
      if (random() % 3 == 0 && changed) copy.undoStack()->undo();
    } else if (kind < 8) {
      if (accounts.size() < 3) continue;
      const uint64_t id = accounts[2 + random() % (accounts.size() - 2)];
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->Accounts().Delete(id); });
      if (gone) deleted.insert(id);
    } else if (kind < 9) {
      if (schedules.size() >= 12) continue;
      // A schedule every one to three days from today, from an account that stays, with an amount of its
      // own, by which its postings are told apart below (no edit changes an amount).
      const uint64_t from = accounts[random() % 2], to = accounts[random() % accounts.size()];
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
        scheduled.Comment = U"every " + std::u32string(1, char32_t(U'0' + every)) + U" days";
        id = copy.database()->AddScheduledTransaction(scheduled);
      });
      if (id != 0) schedules.push_back(id);
    } else if (kind < 11) {
      // A login or a list of transactions: the due days of every schedule are posted.
      copy.queue().sync([&] { copy.database()->ProcessScheduled(); });
      ++postings;
    } else if (kind < 13) {
      // A posted transaction moved to another account, as people correct what a schedule posted.
      const uint64_t id = pickTransaction();
      const uint64_t to = accounts[random() % accounts.size()];
      const bool undo = random() % 4 == 0;
      // Nothing is changed after it was deleted anywhere: a later save is newer than the deletion and
      // rightly brings the entry back.
      if (id == 0 || deleted.count(id) != 0) continue;
      bool changed = false;
      copy.initUndo(Document::kUndoEdit);
      copy.queue().sync([&] {
        quenz::TTransaction transaction;
        if (!copy.database()->GetTransaction(id, transaction, true)) return;
        if (transaction.Data.WithdrawAccountID == to) return;
        transaction.Data.TargetAccountID = to;
        changed = copy.database()->ModifyTransaction(transaction) != 0;
      });
      if (undo && changed) copy.undoStack()->undo();
    } else if (kind < 14) {
      const uint64_t id = pickTransaction();
      if (id == 0) continue;
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->DeleteEntry(quenz::kGroupTransactions, id); });
      if (gone) deleted.insert(id);
    } else {
      // Schedules are deleted only while enough stay, so that the days go on being posted.
      if (schedules.size() < 5) continue;
      const uint64_t id = schedules[random() % schedules.size()];
      bool gone = false;
      copy.initUndo(Document::kUndoDelete);
      copy.queue().sync([&] { gone = copy.database()->DeleteEntry(quenz::kGroupMain, id); });
      if (gone) deleted.insert(id);
    }
    savedAgain();
    ++edits;
    copy.writeAutosyncData();
    settle(acting);
    if (random() % 4 == 0) passBy(copies_[random() % copies_.size()]);
    // An image put again (the same bytes under a new revision), or once more under a name of its own (a
    // stamp no copy writes): nobody fetches the first twice, and applying the second changes nothing.
    if (random() % 12 == 0) {
      const QStringList files = server_.filePaths();
      const QString file = files.isEmpty() ? QString() : files[qsizetype(random() % files.size())];
      const bool rename = random() % 2 == 0;
      if (!file.isEmpty() && !file.endsWith(u"/main"_s))
        server_.putFile(rename ? file + u"5"_s : file, server_.fileData(file));
    }
  }

  // Every copy, online again, is opened once more on the last day, which posts what fell due since it last did.
  offline.online = true;
  connect(offline);
  int64_t seconds = 1700000000 + int64_t{kOperations - 1} * 7200;
  for (Copy& copy : copies_) {
    // A second apart on the last day, so that no two copies write an image of one name.
    quenz::clock::SetForTesting(++seconds, int64_t(random() % 1000));
    copy.document->queue().sync([&] { copy.document->database()->ProcessScheduled(); });
    copy.document->writeAutosyncData();
    settle(copy);
  }
  // Passes all round until a round fetches nothing.
  int rounds = 0;
  for (;;) {
    const int before = server_.count(u"files/download"_s);
    for (Copy& copy : copies_) ASSERT_EQ(pass(copy), QString());
    ++rounds;
    if (server_.count(u"files/download"_s) == before || rounds > 10) break;
  }
  EXPECT_LE(rounds, 3);

  // Their transaction lists are looked at: the schedules have nothing left to post, as every day came from
  // the copies that posted it.
  for (Copy& copy : copies_)
    copy.document->queue().sync([&] {
      copy.document->database()->ProcessScheduled();
      EXPECT_TRUE(copy.document->database()->SyncItems.empty()) << copy.file.toStdString();
    });
  const QList<QByteArray> first = recordsOf(*copies_[0].document);
  for (size_t i = 1; i < copies_.size(); ++i) {
    const QList<QByteArray> other = recordsOf(*copies_[i].document);
    if (other == first) continue;
    const std::set<QByteArray> mine(first.begin(), first.end()), theirs(other.begin(), other.end());
    QByteArray lines;
    for (const QByteArray& line : mine)
      if (theirs.count(line) == 0 && lines.size() < 4000) lines += "only in copy 0: " + line + '\n';
    for (const QByteArray& line : theirs)
      if (mine.count(line) == 0 && lines.size() < 8000) lines += "only in copy " + QByteArray::number(qulonglong(i)) + ": " + line + '\n';
    ADD_FAILURE() << "copy " << i << " differs from copy 0 (" << other.size() << " and " << first.size()
                  << " records):\n"
                  << lines.constData();
  }
  // A deleted entry never comes back: neither in a copy nor as the posting of a day already posted.
  for (Copy& copy : copies_)
    copy.document->queue().sync([&] {
      for (uint64_t id : deleted) {
        EXPECT_EQ(copy.document->database()->GetEntry(id, quenz::kGroupMain), nullptr) << id;
        EXPECT_EQ(copy.document->database()->GetEntry(id, quenz::kGroupTransactions), nullptr) << id;
      }
    });
  // Each day of each schedule is posted once at most, under whatever ID.
  size_t posted = 0;
  copies_[0].document->queue().sync([&] {
    std::map<std::pair<double, int32_t>, int> days;
    for (const auto& [id, entry] : copies_[0].document->database()->Entries[quenz::kGroupTransactions]) {
      const auto* transaction = dynamic_cast<const quenz::TTransactionRecord*>(entry.get());
      if (transaction == nullptr) continue;
      ++posted;
      const int count = ++days[{transaction->Data.WithdrawAmount, transaction->Data.Date.Val}];
      EXPECT_EQ(count, 1) << "amount " << transaction->Data.WithdrawAmount << ", day "
                          << transaction->Data.Date.Val << ", ID " << id;
    }
  });
  EXPECT_GT(posted, 20u) << "the schedules posted";

  qint64 sent = 0;
  int uploads = 0;
  for (const auto& request : server_.requests())
    if (request.route == u"files/upload"_s) {
      sent += request.body.size();
      ++uploads;
    }
  std::printf(
      "convergence (seed %u, %d operations): %d edits, %d postings, %zu schedules, %zu posted transactions, %d saves, "
      "%d closes, %d kills, %d restores, %d uploads, %lld bytes sent, %d passes, %d downloads, %d rounds\n",
      seed, kOperations, edits, postings, schedules.size(), posted, saves, closes, kills, restores, uploads,
      static_cast<long long>(sent), passes_, server_.count(u"files/download"_s), rounds);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CloudConvergenceTest, ::testing::ValuesIn(seedsToRun()),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
