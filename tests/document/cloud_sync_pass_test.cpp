// The synchronisation pass against the fake Dropbox server: a missing or empty folder, an unchanged and a
// changed snapshot, the change images this copy lacks, strangers' names, paging, failures, images that do
// not apply, pruned images, and a document that closes while its downloads are under way.
#include <QDirIterator>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "backup_cache.h"
#include "cloud_account.h"
#include "clock.h"
#include "cloud_file_names.h"
#include "conversions.h"
#include "document_fixture.h"
#include "engine/allocation_meter.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "fake_dropbox_server.h"
#include "stream_adapters.h"

using namespace Qt::StringLiterals;

namespace {

class CloudSyncPassTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings"));
    ASSERT_TRUE(server_.isListening());
    Dropbox::setSyncPass({});
    // Nothing here waits on a timer of the synchronisation.
    Dropbox::setSchedulerForTesting([](std::chrono::milliseconds, QObject*, std::function<void()>) {});
    QDir().mkpath(path("here"));
    local_ = makeFile("here/Budget.zrv");
    QDir().mkpath(path("there"));
    ASSERT_TRUE(QFile::copy(path("here/Budget.zrv"), path("there/Budget.zrv")));
    remote_ = std::make_unique<Document>();
    ASSERT_EQ(remote_->readFromFile(path("there/Budget.zrv")), 0);
    remote_->queue().sync([&] { remote_->database()->Login(0); });
    link(local_.get());
    link(remote_.get());
  }
  void TearDown() override {
    local_.reset();
    remote_.reset();
    Dropbox::setSchedulerForTesting({});
    DocumentFixture::TearDown();
  }

  void link(Document* document) {
    document->queue().sync([&] { document->database()->Header.AutoSync = true; });
    document->setDropboxClient(DropboxClient::makeUserClient(server_.token(), server_.settings()));
    ASSERT_NE(document->dropboxClient(), nullptr);
  }
  // One pass with someone waiting for it: its error text ("" for none).
  std::optional<QString> pass(Document* document, bool upload = false) {
    std::optional<QString> error;
    Dropbox::syncDatabase(document, [&](const QString& text) { error = text; }, upload);
    if (!QTest::qWaitFor([&] { return error.has_value(); }, 5000)) return std::nullopt;
    document->queue().sync([] {});
    // What the merges hand back to the main thread (the document marked changed) is in by now, as it is in
    // the program, whose event loop runs on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return error;
  }
  // A change in the other copy, as its image: the name and the bytes.
  std::pair<QString, QByteArray> remoteImage(const std::u32string& account) {
    addAccount(*remote_, account);
    BackupCache::WriteResult result;
    remote_->queue().sync([&] { result = remote_->backupCache().writeChangeImage(*remote_->database(), false); });
    return {result.image, readAll(QDir(remote_->cacheFolder()).filePath(result.image))};
  }
  QByteArray snapshotOf(Document& document) {
    int code = 0;
    const QByteArray bytes = document.dataOfType(&code);
    EXPECT_EQ(code, 0);
    return bytes;
  }
  int downloads() const { return server_.count(u"files/download"_s); }
  // The update announcements among those a spy on one document's posted() heard.
  static int updatesOf(const QSignalSpy& spy) {
    int n = 0;
    for (const auto& args : spy)
      if (args.at(0).toString() == kUpdateDataNotification) ++n;
    return n;
  }
  uint64_t id() { return local_->databaseID(); }
  // Closes a document as the program does, saving what is unsaved, and opens its file again, synchronising.
  std::unique_ptr<Document> reopen(std::unique_ptr<Document> document, const QString& file) {
    if (document && document->isChanged()) {
      EXPECT_EQ(document->save(), 0);
    }
    document.reset();
    auto opened = std::make_unique<Document>();
    EXPECT_EQ(opened->readFromFile(file), 0);
    opened->queue().sync([&] { opened->database()->Login(0); });
    link(opened.get());
    return opened;
  }
  // The document's record stream, every entry and deletion record as the file stores it.
  static QByteArray recordsOf(Document& document) {
    QByteArray bytes;
    document.queue().sync([&] {
      DataOutputStream out;
      out.OpenMemory();
      EXPECT_TRUE(document.database()->WriteEntries(out));
      bytes = out.GetData();
    });
    return bytes;
  }

  FakeDropboxServer server_;
  std::unique_ptr<Document> local_;
  std::unique_ptr<Document> remote_;
  const QString folder_ = u"/Budget.sync/"_s;
};

TEST_F(CloudSyncPassTest, AMissingFolderGetsTheFirstSnapshotAndItsRevisionIsKept) {
  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(folder_ + "main"); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return local_->settings().value(Dropbox::kFileRevisionKey).toString() == server_.fileRev(folder_ + "main"); },
      5000));
  EXPECT_TRUE(local_->settings().value(Dropbox::kLastSyncDateKey).toDateTime().isValid());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(local_->uploadFolder()).isEmpty(); }, 5000));
  // The snapshot is the whole database.
  quenz::DataBase copy;
  DataInputStream in;
  in.OpenData(server_.fileData(folder_ + "main"));
  EXPECT_EQ(copy.Load(in), 0);
  EXPECT_EQ(copy.Header.ID, id());
}

TEST_F(CloudSyncPassTest, AnEmptyFolderAlsoGetsASnapshot) {
  server_.addFolder(u"/Budget.sync"_s);
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(folder_ + "main"); }, 5000));
  EXPECT_EQ(downloads(), 0);
}

TEST_F(CloudSyncPassTest, AnUnchangedSnapshotIsNotFetchedNorAnnounced) {
  const QString rev = server_.putFile(folder_ + "main", snapshotOf(*remote_));
  local_->setSetting(Dropbox::kFileRevisionKey, rev);
  QSignalSpy posted(local_.get(), &Document::posted);
  Dropbox::syncDatabase(local_.get(), {}, false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return local_->settings().contains(Dropbox::kLastSyncDateKey); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(updatesOf(posted), 0);
  EXPECT_EQ(server_.count(u"files/upload"_s), 0);
}

TEST_F(CloudSyncPassTest, AChangedSnapshotAndMissingImagesAreFetchedAndAnnouncedOnce) {
  addAccount(*remote_, U"in the snapshot");
  server_.putFile(folder_ + "main", snapshotOf(*remote_));
  const auto [first, firstBytes] = remoteImage(U"in image one");
  const auto [second, secondBytes] = remoteImage(U"in image two");
  server_.putFile(folder_ + first, firstBytes);
  server_.putFile(folder_ + second, secondBytes);
  // Strangers: another database's image, look-alike names, a folder, a deleted file.
  server_.putFile(folder_ + "1" + QString::number(id()) + ".5", firstBytes);
  server_.putFile(folder_ + QString::number(id()) + ".5.tmp", firstBytes);
  server_.putFile(folder_ + QString::number(id()) + ".x", firstBytes);
  server_.putFile(folder_ + "main.old", firstBytes);
  server_.addFolder(folder_ + QString::number(id()) + ".6");
  server_.putFile(folder_ + QString::number(id()) + ".7", firstBytes);
  server_.deleteEntry(folder_ + QString::number(id()) + ".7");

  QSignalSpy posted(local_.get(), &Document::posted);
  Dropbox::syncDatabase(local_.get(), {}, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return updatesOf(posted) == 1; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(updatesOf(posted), 1);
  EXPECT_EQ(downloads(), 3);
  EXPECT_TRUE(hasAccount(*local_, U"in the snapshot"));
  EXPECT_TRUE(hasAccount(*local_, U"in image one"));
  EXPECT_TRUE(hasAccount(*local_, U"in image two"));
  QStringList cached;
  local_->queue().sync([&] { cached = local_->cacheFiles(); });
  EXPECT_TRUE(cached.contains(first) && cached.contains(second));
  EXPECT_FALSE(QFileInfo::exists(QDir(local_->cacheFolder()).filePath(QString::number(id()) + ".x")));
  EXPECT_EQ(server_.count(u"files/upload"_s), 0) << "the folder has a snapshot";
  // What the pass brought waits for a save; only once the file holds it is the snapshot's revision kept.
  EXPECT_TRUE(local_->isChanged());
  EXPECT_FALSE(local_->settings().contains(Dropbox::kFileRevisionKey));
  ASSERT_EQ(local_->save(), 0);
  EXPECT_EQ(local_->settings().value(Dropbox::kFileRevisionKey).toString(), server_.fileRev(folder_ + "main"));

  // The next pass finds nothing to fetch.
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), 3);
}

TEST_F(CloudSyncPassTest, AListingOfManyPagesIsCollectedBeforeAnythingIsFetched) {
  server_.setPageSize(1);
  for (int i = 0; i < 3; ++i) {
    const auto [name, bytes] = remoteImage(U"paged " + std::u32string(1, char32_t(U'a' + i)));
    server_.putFile(folder_ + name, bytes);
  }
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), 3);
  EXPECT_GE(server_.count(u"files/list_folder/continue"_s), 2);
  bool downloaded = false;
  for (const auto& request : server_.requests()) {
    if (request.route == u"files/download"_s) downloaded = true;
    if (request.route == u"files/list_folder/continue"_s) {
      EXPECT_FALSE(downloaded) << "a page after a download";
    }
  }
  EXPECT_TRUE(hasAccount(*local_, U"paged c"));
}

TEST_F(CloudSyncPassTest, WithoutASnapshotAPassThatFetchesUploadsNoneAndTheNextDoes) {
  const auto [name, bytes] = remoteImage(U"only an image");
  server_.putFile(folder_ + name, bytes);
  ASSERT_EQ(pass(local_.get()), QString());
  QTest::qWait(50);
  EXPECT_FALSE(server_.hasFile(folder_ + "main"));
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(folder_ + "main"); }, 5000));
}

TEST_F(CloudSyncPassTest, AFailedDownloadIsTheErrorStoresNoDateAndIsFetchedAgain) {
  const auto [name, bytes] = remoteImage(U"late");
  server_.putFile(folder_ + name, bytes);
  server_.putFile(folder_ + "main", snapshotOf(*remote_));
  server_.failNext(u"files/download"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 500));
  const std::optional<QString> error = pass(local_.get());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  EXPECT_FALSE(local_->settings().contains(Dropbox::kLastSyncDateKey));
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_TRUE(hasAccount(*local_, U"late"));
  EXPECT_TRUE(local_->settings().contains(Dropbox::kLastSyncDateKey));
}

TEST_F(CloudSyncPassTest, AListingErrorEndsThePassWithoutAnything) {
  server_.failNext(u"files/list_folder"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::MalformedJson));
  const std::optional<QString> error = pass(local_.get());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  QTest::qWait(50);
  EXPECT_EQ(server_.count(u"files/upload"_s), 0);
  EXPECT_FALSE(local_->settings().contains(Dropbox::kLastSyncDateKey));
}

TEST_F(CloudSyncPassTest, AnImageThatDoesNotApplyGoesAndAnAppliedOneIsNotFetchedAfterPruning) {
  const QString broken = CloudFileNames::changeImageName(id(), 12345);
  server_.putFile(folder_ + broken, QByteArray(300, '\x01'));
  const auto [name, bytes] = remoteImage(U"applied");
  server_.putFile(folder_ + name, bytes);
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_FALSE(QFileInfo::exists(QDir(local_->cacheFolder()).filePath(broken))) << "fetched again next time";
  EXPECT_TRUE(hasAccount(*local_, U"applied"));
  EXPECT_FALSE(local_->backupCache().appliedImages().contains(name)) << "not before the file holds it";
  ASSERT_EQ(local_->save(), 0);
  EXPECT_TRUE(local_->backupCache().appliedImages().contains(name));
  const int before = downloads();
  // Pruning took the applied image away; the pass does not fetch it again, but does fetch the broken one.
  ASSERT_TRUE(QFile::remove(QDir(local_->cacheFolder()).filePath(name)));
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), before + 1);
}

// A computer that only receives: it opens the document, lets a pass merge another copy's snapshot, and closes.
// What the pass brought, an account and a deletion, is saved with the close and still there after reopening,
// also after the next pass (which does not fetch the snapshot again).
TEST_F(CloudSyncPassTest, AnAccountAndADeletionBroughtByAPassAreStillThereAfterCloseAndReopen) {
  addAccount(*local_, U"doomed");
  ASSERT_EQ(local_->save(), 0);
  QDir().mkpath(path("elsewhere"));
  ASSERT_TRUE(QFile::copy(path("here/Budget.zrv"), path("elsewhere/Budget.zrv")));
  Document other;
  ASSERT_EQ(other.readFromFile(path("elsewhere/Budget.zrv")), 0);
  addAccount(other, U"brought");
  other.queue().sync([&] {
    std::vector<quenz::TAccount> accounts;
    quenz::QDate limit = quenz::QDate::Today();
    other.database()->GetAccountBalances(accounts, true, false, limit);
    for (const auto& account : accounts) {
      if (account.Name == U"doomed") {
        ASSERT_TRUE(other.database()->Accounts().Delete(account.Header.ID));
      }
    }
  });
  server_.putFile(folder_ + "main", snapshotOf(other));

  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_TRUE(hasAccount(*local_, U"brought"));
  ASSERT_FALSE(hasAccount(*local_, U"doomed"));
  EXPECT_TRUE(local_->isChanged());
  for (int round = 0; round < 2; ++round) {
    local_ = reopen(std::move(local_), path("here/Budget.zrv"));
    EXPECT_TRUE(hasAccount(*local_, U"brought")) << round;
    EXPECT_FALSE(hasAccount(*local_, U"doomed")) << round;
    ASSERT_EQ(pass(local_.get()), QString());
  }
}

// A file put back from an older copy of itself (a restore from a backup, a copy from a stick) catches up at
// the next open from its cache folder (the images it fetched and wrote) and, as its stored snapshot revision
// no longer holds, from the snapshot at the next pass: it then holds exactly what the other copy holds. The
// same for a copy killed after a pass, before any save.
TEST_F(CloudSyncPassTest, AFileReplacedByAnOlderCopyOfItselfHoldsWhatTheOtherCopyHoldsAfterOpenAndPass) {
  const QByteArray older = readAll(path("here/Budget.zrv"));
  addAccount(*remote_, U"in the snapshot");
  server_.putFile(folder_ + "main", snapshotOf(*remote_));
  for (const char32_t* account : {U"in image one", U"in image two"}) {
    const auto [name, bytes] = remoteImage(account);
    server_.putFile(folder_ + name, bytes);
  }
  ASSERT_EQ(pass(local_.get()), QString());
  addAccount(*local_, U"made here");
  local_->writeAutosyncData();
  local_->queue().sync([] {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(local_->uploadFolder()).isEmpty(); }, 5000));
  ASSERT_EQ(local_->save(), 0);
  ASSERT_EQ(pass(remote_.get()), QString());
  ASSERT_TRUE(hasAccount(*remote_, U"made here"));

  struct Case {
    const char* name;
    bool older;  // the file is put back from its older copy; else the copy is killed before any save
  };
  for (const Case& c : {Case{"put back from an older copy", true}, Case{"killed after a pass", false}}) {
    SCOPED_TRACE(c.name);
    if (c.older) {
      local_->setAutosaveEnabled(false);
      local_.reset();
      writeAll(path("here/Budget.zrv"), older);
    } else {
      addAccount(*remote_, U"after the kill");
      remote_->writeAutosyncData();
      remote_->queue().sync([] {});
      ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(remote_->uploadFolder()).isEmpty(); }, 5000));
      ASSERT_EQ(pass(local_.get()), QString());
      ASSERT_TRUE(hasAccount(*local_, U"after the kill"));
      local_->setAutosaveEnabled(false);
      local_.reset();
    }
    local_ = std::make_unique<Document>();
    ASSERT_EQ(local_->readFromFile(path("here/Budget.zrv")), 0);
    local_->queue().sync([&] { local_->database()->Login(0); });
    link(local_.get());
    ASSERT_EQ(pass(local_.get()), QString());
    EXPECT_EQ(recordsOf(*local_), recordsOf(*remote_));
    EXPECT_TRUE(local_->isChanged()) << "what the file lacked goes into it with the next save";
  }
}

TEST_F(CloudSyncPassTest, AnEditReachesTheOtherOpenCopyThroughTheLongPollAndBack) {
  // The loop's waits run at once, on the event loop.
  Dropbox::setSchedulerForTesting([](std::chrono::milliseconds, QObject* context, std::function<void()> task) {
    QTimer::singleShot(0, context ? context : QCoreApplication::instance(), std::move(task));
  });
  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(folder_ + "main"); }, 5000));
  ASSERT_EQ(pass(remote_.get()), QString());

  struct Direction {
    Document* from;
    Document* to;
    std::u32string account;
  };
  for (const Direction& d : {Direction{local_.get(), remote_.get(), U"made here"},
                             Direction{remote_.get(), local_.get(), U"made there"}}) {
    Dropbox::stopLongPool();
    Dropbox::startLongPool(d.to);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.waitingLongPolls() == 1; }, 5000));
    addAccount(*d.from, d.account);
    d.from->writeAutosyncData();
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasAccount(*d.to, d.account); }, 5000));
  }
  Dropbox::stopLongPool();
}

TEST_F(CloudSyncPassTest, ADocumentThatClosesDuringItsDownloadsNeitherMergesNorFinishes) {
  const auto [name, bytes] = remoteImage(U"never");
  server_.putFile(folder_ + name, bytes);
  server_.failNext(u"files/download"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Delay, 200, {}, 300));
  // Neither copy announces anything.
  QSignalSpy posted(local_.get(), &Document::posted);
  QSignalSpy postedRemote(remote_.get(), &Document::posted);
  Dropbox::syncDatabase(local_.get(), {}, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return downloads() == 1; }, 5000));
  const QString cache = local_->cacheFolder();
  local_.reset();
  QTest::qWait(500);
  EXPECT_EQ(posted.count() + postedRemote.count(), 0);
  EXPECT_FALSE(QFileInfo::exists(QDir(cache).filePath(name)));
}

// ---- Hostile services and planted files -------------------------------------------------------------------

TEST_F(CloudSyncPassTest, ImagesAreFetchedABoundedNumberAtATime) {
  constexpr int kImages = 24;
  for (int i = 0; i < kImages; ++i) {
    const auto [name, bytes] = remoteImage(U"many " + std::u32string(1, char32_t(U'a' + i)));
    server_.putFile(folder_ + name, bytes);
  }
  server_.putFile(folder_ + "main", snapshotOf(*remote_));
  local_->setSetting(Dropbox::kFileRevisionKey, server_.fileRev(folder_ + "main"));
  // Every answer takes a while, so that downloads that were all started at once would all be waiting.
  server_.failNext(u"files/download"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Delay, 200, {}, 30),
                   kImages);
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), kImages);
  EXPECT_LE(server_.peakInFlight(u"files/download"_s), Dropbox::kMaxConcurrentDownloads);
  EXPECT_GE(server_.peakInFlight(u"files/download"_s), 2);
  EXPECT_TRUE(hasAccount(*local_, U"many a"));
  EXPECT_TRUE(hasAccount(*local_, U"many x"));
}

TEST_F(CloudSyncPassTest, ADocumentThatClosesWithDownloadsStillWaitingLeavesNothingBehind) {
  QStringList fetched;
  for (int i = 0; i < 3 * Dropbox::kMaxConcurrentDownloads; ++i) {
    const auto [name, bytes] = remoteImage(U"waiting " + std::u32string(1, char32_t(U'a' + i)));
    server_.putFile(folder_ + name, bytes);
    fetched << name;
  }
  // Long enough that no download ends before the document closes, also on a machine busy with other tests.
  server_.failNext(u"files/download"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Delay, 200, {}, 1500),
                   3 * Dropbox::kMaxConcurrentDownloads);
  const uint64_t database = id();
  // Neither copy announces anything.
  QSignalSpy posted(local_.get(), &Document::posted);
  QSignalSpy postedRemote(remote_.get(), &Document::posted);
  Dropbox::syncDatabase(local_.get(), {}, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return downloads() == Dropbox::kMaxConcurrentDownloads; }, 5000));
  // The pass and its downloads not yet started go with the document (the leak check at exit sees it).
  local_.reset();
  QTest::qWait(500);
  EXPECT_EQ(downloads(), Dropbox::kMaxConcurrentDownloads);
  EXPECT_EQ(posted.count() + postedRemote.count(), 0);
  // A closing document writes its own unsent changes as an image; none of the images it was fetching is left.
  for (const QString& kept : BackupCache(path("cache"), path("here/Budget.zrv")).cacheFiles(database))
    EXPECT_FALSE(fetched.contains(QFileInfo(kept).fileName())) << kept.toStdString();
}

TEST_F(CloudSyncPassTest, AListingThatNeverEndsEndsThePassWithAClearErrorAndNothingFetched) {
  DropboxSettings s = server_.settings();
  s.maxListPages = 30;
  local_->setDropboxClient(DropboxClient::makeUserClient(server_.token(), s));
  server_.addFolder(u"/Budget.sync"_s);
  server_.setEndlessListing(3);
  const std::optional<QString> error = pass(local_.get());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->contains(u"never ends"_s)) << error->toStdString();
  EXPECT_LE(server_.count(u"files/list_folder/continue"_s), 30);
  EXPECT_EQ(downloads(), 0);
  QTest::qWait(50);
  EXPECT_EQ(server_.count(u"files/upload"_s), 0);
}

TEST_F(CloudSyncPassTest, PassesAskedForWhileOneRunsBecomeOneMoreAndEveryAskerIsTold) {
  server_.addFolder(u"/Budget.sync"_s);
  server_.putFile(folder_ + "main", snapshotOf(*remote_));
  local_->setSetting(Dropbox::kFileRevisionKey, server_.fileRev(folder_ + "main"));
  server_.failNext(u"files/list_folder"_s, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Delay, 200, {}, 200));
  int told = 0;
  for (int i = 0; i < 4; ++i) Dropbox::syncDatabase(local_.get(), [&](const QString&) { ++told; }, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return told == 4; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(server_.count(u"files/list_folder"_s), 2) << "the one under way and one for all that came meanwhile";
  EXPECT_EQ(server_.peakInFlight(u"files/list_folder"_s), 1);
}

TEST_F(CloudSyncPassTest, AnImageOfAnotherDatabaseIsNeitherKeptNorFetchedAgain) {
  QDir().mkpath(path("stranger"));
  auto stranger = makeFile("stranger/Other.zrv");
  ASSERT_NE(stranger->databaseID(), id());
  addAccount(*stranger, U"stranger's");
  BackupCache::WriteResult written;
  stranger->queue().sync([&] { written = stranger->backupCache().writeChangeImage(*stranger->database(), false); });
  const QString planted = CloudFileNames::changeImageName(id(), 777);
  server_.putFile(folder_ + planted, readAll(QDir(stranger->cacheFolder()).filePath(written.image)));
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_FALSE(QFileInfo::exists(QDir(local_->cacheFolder()).filePath(planted)));
  EXPECT_FALSE(hasAccount(*local_, U"stranger's"));
  const int before = downloads();
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), before);
}

TEST_F(CloudSyncPassTest, AnImageThatInflatesToFarMoreThanItKeepsIsNeitherAppliedNorKeptNorFetchedAgain) {
  const auto [name, bytes] = remoteImage(U"in the bomb");
  const QByteArray bomb = paddedImage(bytes, 80);
  ASSERT_FALSE(bomb.isEmpty());
  ASSERT_LT(bomb.size(), 1 << 20);
  server_.putFile(folder_ + name, bomb);
  const auto [honest, honestBytes] = remoteImage(U"in an honest image");
  server_.putFile(folder_ + honest, honestBytes);
  quint64 hintBefore = 0;
  local_->queue().sync([&] { hintBefore = local_->database()->RecordStreamSizeHint(); });

  const std::optional<QString> error = pass(local_.get());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->contains(name) && error->contains(u"inflates to far more"_s)) << error->toStdString();
  EXPECT_TRUE(hasAccount(*local_, U"in an honest image"));
  EXPECT_FALSE(hasAccount(*local_, U"in the bomb")) << "nothing of a bomb is merged";
  EXPECT_FALSE(QFileInfo::exists(QDir(local_->cacheFolder()).filePath(name)));
  EXPECT_TRUE(QFileInfo::exists(QDir(local_->cacheFolder()).filePath(honest)));
  EXPECT_TRUE(local_->backupCache().appliedImages().contains(name));
  local_->queue().sync([&] {
    EXPECT_LE(local_->database()->RecordStreamSizeHint(), hintBefore + quint64(honestBytes.size()) * 32);
  });
  const int before = downloads();
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), before);
  // The next save holds no more than a small database takes: nothing is reserved for the bomb's padding.
  {
    const quenz::testing::AllocationScope held;
    addAccount(*local_, U"saved");
    ASSERT_EQ(local_->save(), 0);
    EXPECT_LT(held.Peak(), 16 << 20);
  }
  // Nor does the next opening take it.
  local_ = reopen(std::move(local_), path("here/Budget.zrv"));
  EXPECT_FALSE(hasAccount(*local_, U"in the bomb"));
  EXPECT_TRUE(hasAccount(*local_, U"in an honest image"));
}

TEST_F(CloudSyncPassTest, ASnapshotThatInflatesToFarMoreThanItKeepsIsNotMergedNorFetchedAgain) {
  addAccount(*remote_, U"in the bomb");
  const QByteArray snapshot = snapshotOf(*remote_);
  const QByteArray body = paddedImage(snapshot.mid(1024), 80);
  ASSERT_FALSE(body.isEmpty());
  const QString rev = server_.putFile(folder_ + "main", snapshot.left(1024) + body);
  // Also while the document waits for a save, which would otherwise be when a revision is remembered.
  local_->initUndo(Document::kUndoAdd);
  addAccount(*local_, U"unsaved");
  ASSERT_TRUE(QTest::qWaitFor([&] { return local_->isChanged(); }, 5000));
  const std::optional<QString> error = pass(local_.get());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->contains(u"main refused"_s)) << error->toStdString();
  EXPECT_FALSE(hasAccount(*local_, U"in the bomb"));
  EXPECT_EQ(local_->settings().value(Dropbox::kFileRevisionKey).toString(), rev);
  const int before = downloads();
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), before);
}

// A copy that only receives makes no change of its own, which is when a cache is pruned: a pass prunes it
// too, but only of images that the file holds (recorded once a save held them), once the backup copy holds
// what they held; none of them is fetched again.
TEST_F(CloudSyncPassTest, ACopyThatOnlyReceivesKeepsABoundedCacheAndLosesNothing) {
  // The test saves where it means to: an autosave between two passes (two seconds after the first one's
  // merge, on a loaded machine) would record the images as held before the pass that must keep them.
  local_->setAutosaveEnabled(false);
  std::vector<std::pair<QString, std::u32string>> accounts;
  for (int i = 0; i < BackupCache::kPruneThreshold; ++i) {
    const std::u32string account = U"received " + std::u32string(size_t(i % 10 + 1), U'a' + char32_t(i / 10));
    const auto [name, bytes] = remoteImage(account);
    server_.putFile(folder_ + name, bytes);
    accounts.emplace_back(name, account);
  }
  ASSERT_EQ(pass(local_.get()), QString());
  local_->queue().sync([] {});
  const qsizetype fetched = local_->backupCache().cacheFiles(id()).size();
  ASSERT_GE(fetched, BackupCache::kPruneThreshold);
  // Nothing that waits for a save goes: a copy closed without saving takes it in again at its opening.
  ASSERT_EQ(pass(local_.get()), QString());
  local_->queue().sync([] {});
  EXPECT_EQ(local_->backupCache().cacheFiles(id()).size(), fetched);
  ASSERT_EQ(local_->save(), 0);
  // A change that no image carries yet (as what the opening posted): the backup copy must not hold it, or a
  // copy closed without saving would take it in again at its opening and hold it alone for good.
  addAccount(*local_, U"in no image");
  const int before = downloads();
  ASSERT_EQ(pass(local_.get()), QString());
  local_->queue().sync([] {});
  EXPECT_EQ(local_->backupCache().cacheFiles(id()).size(), BackupCache::kKeepImages);
  EXPECT_EQ(downloads(), before);
  ASSERT_EQ(pass(local_.get()), QString());
  EXPECT_EQ(downloads(), before) << "a pruned image is not fetched again";
  // The backup copy holds what the pruned ones held.
  QDir().mkpath(path("check"));
  ASSERT_TRUE(QFile::copy(local_->backupPath(), path("check/Budget.zrv")));
  Document backup;
  ASSERT_EQ(backup.readFromFile(path("check/Budget.zrv")), 0);
  const QStringList kept = local_->backupCache().cacheFiles(id());
  for (const auto& [name, account] : accounts)
    if (!kept.contains(name)) EXPECT_TRUE(hasAccount(backup, account));
  EXPECT_FALSE(hasAccount(backup, U"in no image"));
}

// Images that arrive late (another copy was offline) carry older names and older stamps than this copy's
// own last change: pruning takes them first, and a file put back from a copy saved before they arrived still
// has the newest stamp of the save that held them. The opening takes what they held from the backup copy.
TEST_F(CloudSyncPassTest, PrunedImagesReachAFilePutBackFromAnOlderCopyWithTheNewestStamp) {
  struct ClockReset {
    ~ClockReset() { quenz::clock::SetForTesting(std::nullopt); }
  } reset;
  const int64_t start = 1700000000;
  const auto receive = [&](const char32_t* what, int count) {
    std::vector<std::u32string> accounts;
    for (int i = 0; i < count; ++i) {
      accounts.push_back(std::u32string(what) + U" " + std::u32string(size_t(i % 10 + 1), U'a' + char32_t(i / 10)));
      const auto [name, bytes] = remoteImage(accounts.back());
      server_.putFile(folder_ + name, bytes);
    }
    EXPECT_EQ(pass(local_.get()), QString());
    return accounts;
  };
  quenz::clock::SetForTesting(start + 2000, 0);
  receive(U"early", BackupCache::kKeepImages);
  quenz::clock::SetForTesting(start + 3000, 0);
  addAccount(*local_, U"own");
  ASSERT_EQ(local_->save(), 0);
  const QByteArray older = readAll(path("here/Budget.zrv"));
  quenz::clock::SetForTesting(start + 1000, 0);
  const std::vector<std::u32string> late = receive(U"late", BackupCache::kKeepImages);
  ASSERT_EQ(local_->save(), 0);
  ASSERT_EQ(pass(local_.get()), QString());
  local_->queue().sync([] {});
  ASSERT_EQ(local_->backupCache().cacheFiles(id()).size(), BackupCache::kKeepImages);

  local_.reset();
  writeAll(path("here/Budget.zrv"), older);
  local_ = reopen(nullptr, path("here/Budget.zrv"));
  for (const std::u32string& account : late) EXPECT_TRUE(hasAccount(*local_, account));
  EXPECT_TRUE(hasAccount(*local_, U"own"));
}

TEST_F(CloudSyncPassTest, EveryFileOfTheCacheAndTheUploadFolderIsTheOwnersOnly) {
  const auto [name, bytes] = remoteImage(U"fetched");
  server_.putFile(folder_ + name, bytes);
  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_EQ(pass(local_.get()), QString());
  // An applied image is recorded once the file holds it.
  ASSERT_EQ(local_->save(), 0);
  addAccount(*local_, U"staged");
  local_->queue().sync([&] {
    local_->backupCache().writeChangeImage(*local_->database(), true);
    local_->backupCache().stageSnapshot(*local_->database());
  });
  QStringList files;
  for (const QString& folder : {local_->cacheFolder(), local_->uploadFolder()}) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  for (const QString& want : {u".applied"_s, u".staged"_s, name, u"main"_s})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const QString& f) { return f.endsWith(u'/' + want); }))
        << want.toStdString();
  for (const QString& file : files)
    EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
        << file.toStdString();
}

// How long the long poll is attacked: a few seconds by default, a minute when asked for.
int soakSeconds() {
  const int asked = qEnvironmentVariableIntValue("QUENZ_SYNC_SOAK_SECONDS");
  return asked > 0 ? asked : 6;
}

TEST_F(CloudSyncPassTest, ALongPollThatAlwaysAnswersAtOnceRunsFewPassesAndSavesNothingUnchanged) {
  // A synchronised document: its snapshot is in the folder and the other copy's image applied.
  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(folder_ + "main"); }, 5000));
  const auto [name, bytes] = remoteImage(U"before the attack");
  server_.putFile(folder_ + name, bytes);
  ASSERT_EQ(pass(local_.get()), QString());
  ASSERT_TRUE(hasAccount(*local_, U"before the attack"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(local_->uploadFolder()).isEmpty(); }, 5000));
  // What the passes brought is saved before the attack: from here on nothing is unsaved.
  ASSERT_EQ(local_->save(), 0);
  const bool changedBefore = local_->isChanged();
  const QFileInfo file(path("here/Budget.zrv"));
  const QDateTime written = file.lastModified();

  // Real timers from here on; the service answers every long poll at once, saying there are changes, and
  // then also refuses every listing as if the folder had gone.
  Dropbox::setSchedulerForTesting({});
  server_.setLongPollAnswersAtOnce(true);
  const int seconds = soakSeconds();
  struct Phase {
    const char* name;
    bool folderGone;
  };
  for (const Phase& phase : {Phase{"changes at every answer", false}, Phase{"the folder gone", true}}) {
    server_.clearRequests();
    if (phase.folderGone)
      server_.failNext(u"files/list_folder"_s,
                       FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 409,
                                                R"({"error_summary":"path/not_found/","error":{".tag":"path"}})"),
                       100000);
    Dropbox::startLongPool(local_.get());
    QTest::qWait(seconds * 1000);
    Dropbox::stopLongPool();
    QTest::qWait(100);
    server_.clearFaults();
    const int passes = server_.count(u"files/list_folder"_s);
    std::printf("%s: %d s, %d long polls, %d passes, %d uploads\n", phase.name, seconds,
                server_.count(u"files/list_folder/longpoll"_s), passes, server_.count(u"files/upload"_s));
    EXPECT_GE(passes, 1) << phase.name;
    // Cycles some seconds apart: in a minute fewer than 20 passes.
    EXPECT_LE(passes, seconds / 4 + 2) << phase.name;
    EXPECT_LE(server_.peakInFlight(u"files/list_folder"_s), 1) << phase.name;
    EXPECT_EQ(downloads(), 0) << phase.name;
    // The snapshot in the folder holds the database as it is: nothing is saved or sent again. A folder
    // that has gone gets one snapshot of the database as the merged image left it, and no more.
    EXPECT_LE(server_.count(u"files/upload"_s), phase.folderGone ? 1 : 0) << phase.name;
    EXPECT_EQ(local_->isChanged(), changedBefore) << phase.name;
    EXPECT_EQ(QFileInfo(file.filePath()).lastModified(), written) << phase.name;
  }
}

}  // namespace
