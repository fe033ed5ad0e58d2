// The backup cache of a document: the backup copy, the change images and their pruning, the names, the
// folders, the staging for the cloud, and what a crash in the middle leaves for the next open.
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <cerrno>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_cache.h"
#include "clock.h"
#include "cloud_file_names.h"
#include "document_fixture.h"

using namespace Qt::StringLiterals;

namespace {

class BackupCacheTest : public DocumentFixture {
 protected:
  void TearDown() override {
    BackupCache::setStepHookForTesting({});
    quenz::clock::SetForTesting(std::nullopt);
    DocumentFixture::TearDown();
  }

  static uint64_t idOf(Document& document) {
    uint64_t id = 0;
    document.queue().sync([&] { id = document.database()->Header.ID; });
    return id;
  }
  static QStringList imagesOf(Document& document) {
    QStringList files;
    document.queue().sync([&] { files = document.cacheFiles(); });
    return files;
  }
  // One change and the writing of its image, waited for; a second later than the one before, since the
  // engine's stamps within one second follow the processor clock and need not grow.
  void change(Document& document, const std::u32string& name) {
    quenz::clock::SetForTesting(++seconds_, 0);
    addAccount(document, name);
    document.writeAutosyncData();
    document.queue().sync([] {});
  }
  static BackupCache::WriteResult write(Document& document, bool stage) {
    BackupCache::WriteResult result;
    document.queue().sync([&] { result = document.backupCache().writeChangeImage(*document.database(), stage); });
    return result;
  }
  static std::optional<ino_t> inodeOf(const QString& file) {
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0) return std::nullopt;
    return info.st_ino;
  }
  static bool ownerOnly(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) == 0;
  }
  int64_t seconds_ = 1700000000;

  static QStringList filesIn(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
  }
};

TEST_F(BackupCacheTest, FirstChangeWritesTheBackupCopyAndOneImageTheSecondOnlyAnImage) {
  auto document = makeFile("Budget.zrv");
  QSignalSpy written(document.get(), &Document::changeImageWritten);
  EXPECT_FALSE(QFileInfo::exists(document->backupPath()));

  change(*document, U"first");
  ASSERT_TRUE(QFileInfo::exists(document->backupPath()));
  EXPECT_EQ(QFileInfo(document->backupPath()).fileName(), u"Budget.zrv"_s);
  ASSERT_EQ(imagesOf(*document).size(), 1);
  const auto backup = inodeOf(document->backupPath());

  change(*document, U"second");
  EXPECT_EQ(imagesOf(*document).size(), 2);
  EXPECT_EQ(inodeOf(document->backupPath()), backup) << "the backup copy is not rewritten at every change";
  EXPECT_TRUE(QTest::qWaitFor([&] { return written.count() == 2; }, 5000));
  EXPECT_EQ(written.at(1).at(0).toString(), imagesOf(*document).first());

  // The backup copy holds the database of the first change; the images hold each change.
  quenz::DataBase copy;
  ASSERT_EQ(copy.LoadFile(QFile::encodeName(document->backupPath()).constData()), 0);
  EXPECT_EQ(copy.Header.ID, idOf(*document));
}

TEST_F(BackupCacheTest, NothingIsWrittenWithoutChangesOrWithoutAFile) {
  auto document = makeFile("quiet.zrv");
  // Once an image took the changes out of the change list, another request has nothing to write.
  change(*document, U"one");
  const QStringList before = imagesOf(*document);
  document->writeAutosyncData();
  document->queue().sync([] {});
  EXPECT_EQ(imagesOf(*document), before);

  Document unnamed;
  unnamed.newFromTemplate({"en-US"});
  addAccount(unnamed, U"no file yet");
  EXPECT_FALSE(write(unnamed, false).wrote);
}

// What the change list holds when a document closes (the days its login posted) goes into an image, so that it
// travels with the next start; a document whose changes all went out writes nothing more.
TEST_F(BackupCacheTest, AClosingDocumentWritesWhatNoImageHoldsYet) {
  auto document = makeFile("closing.zrv");
  change(*document, U"imaged");
  const QStringList before = imagesOf(*document);
  quenz::clock::SetForTesting(++seconds_, 0);
  addAccount(*document, U"in no image yet");
  document.reset();
  document = std::make_unique<Document>();
  ASSERT_EQ(document->readFromData(readAll(path("closing.zrv"))), 0);
  document->setFileName(path("closing.zrv"));
  const QStringList after = imagesOf(*document);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_FALSE(hasAccount(*document, U"in no image yet"));
  document->queue().sync([&] {
    EXPECT_EQ(document->database()->MergePartialFile(
                  QFile::encodeName(QDir(document->cacheFolder()).filePath(after.first())).constData()),
              0);
  });
  EXPECT_TRUE(hasAccount(*document, U"in no image yet"));

  document.reset();
  document = std::make_unique<Document>();
  ASSERT_EQ(document->readFromFile(path("closing.zrv")), 0);
  const QStringList unchanged = imagesOf(*document);
  document.reset();
  Document again;
  ASSERT_EQ(again.readFromFile(path("closing.zrv")), 0);
  EXPECT_EQ(imagesOf(again), unchanged);
}

struct PruneCase {
  int before;      // images cached before the change
  int after;       // images cached after it
  bool rewritten;  // the backup copy was written again
};

// Shown by its fields, so that the listing of the tests (and ctest's names made from it) stays the same on
// every build.
void PrintTo(const PruneCase& c, std::ostream* out) {
  *out << c.before << " before, " << c.after << " after" << (c.rewritten ? ", rewritten" : "");
}

class PruneTest : public BackupCacheTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, AChangeSeesTheImagesBeforeItAndKeepsTheNewest) {
  const PruneCase c = GetParam();
  auto document = makeFile("prune.zrv");
  for (int i = 0; i < c.before; ++i) change(*document, U"filler " + std::u32string(1, char32_t(U'a' + i % 26)));
  const QStringList old = imagesOf(*document);
  ASSERT_EQ(old.size(), c.before);
  const auto backup = inodeOf(document->backupPath());

  change(*document, U"the change");
  const QStringList now = imagesOf(*document);
  ASSERT_EQ(now.size(), c.after);
  EXPECT_EQ(inodeOf(document->backupPath()) != backup, c.rewritten);
  // The newest survive, in order, behind the new image.
  EXPECT_EQ(now.mid(1), old.mid(0, c.after - 1));
  EXPECT_FALSE(old.contains(now.first()));
}

INSTANTIATE_TEST_SUITE_P(Counts, PruneTest,
                         ::testing::Values(PruneCase{5, 6, false}, PruneCase{63, 64, false},
                                           PruneCase{64, 33, true}));

TEST_F(BackupCacheTest, ThirtyThreeAfterPruningGrowAgainUntilTheNextPruning) {
  auto document = makeFile("again.zrv");
  for (int i = 0; i < 65; ++i) change(*document, U"x");
  EXPECT_EQ(imagesOf(*document).size(), 33);
  for (int i = 0; i < 31; ++i) change(*document, U"y");
  EXPECT_EQ(imagesOf(*document).size(), 64);
  change(*document, U"z");
  EXPECT_EQ(imagesOf(*document).size(), 33);
}

TEST_F(BackupCacheTest, NoPruningWhenTheBackupCopyCouldNotBeWrittenAgain) {
  auto document = makeFile("stuck.zrv");
  for (int i = 0; i < 64; ++i) change(*document, U"filler");
  // A folder in the backup copy's place: the engine's save cannot rename its new file over it.
  ASSERT_TRUE(QFile::remove(document->backupPath()));
  ASSERT_TRUE(QDir().mkpath(QDir(document->backupPath()).filePath("blocker")));
  addAccount(*document, U"more");
  const BackupCache::WriteResult result = write(*document, false);
  EXPECT_TRUE(result.backupSaved);
  EXPECT_NE(result.backupCode, 0);
  EXPECT_FALSE(result.pruned);
  EXPECT_TRUE(result.removed.isEmpty());
  EXPECT_EQ(imagesOf(*document).size(), 65) << "the change still gets its image";
}

TEST_F(BackupCacheTest, AClosedDatabaseWritesNothingAndPrunesNothing) {
  auto document = makeFile("closed.zrv");
  for (int i = 0; i < 64; ++i) change(*document, U"filler");
  addAccount(*document, U"more");
  BackupCache::WriteResult result;
  document->queue().sync([&] {
    auto* db = document->database();
    db->Opened = false;  // the engine's save answers 0 and writes nothing then
    result = document->backupCache().writeChangeImage(*db, false);
    db->Opened = true;
  });
  EXPECT_FALSE(result.wrote);
  EXPECT_EQ(imagesOf(*document).size(), 64);
}

TEST_F(BackupCacheTest, ImagesInTheSameInstantGetRaisedStampsAndSortNumerically) {
  auto document = makeFile("same.zrv");
  const uint64_t id = idOf(*document);
  quenz::clock::SetForTesting(1700000000, 0);
  QStringList written;
  for (int i = 0; i < 12; ++i) {
    addAccount(*document, U"same second");
    const BackupCache::WriteResult result = write(*document, false);
    ASSERT_EQ(result.imageCode, 0);
    written.prepend(result.image);
  }
  EXPECT_EQ(written.size(), QSet<QString>(written.begin(), written.end()).size()) << "no name is used twice";
  EXPECT_EQ(imagesOf(*document), written);
  // The stamps count up from the clock's one stamp.
  uint64_t stamp = 0;
  document->queue().sync([&] { stamp = document->database()->Now(); });
  EXPECT_EQ(written.last(), CloudFileNames::changeImageName(id, stamp));
  EXPECT_EQ(written.first(), CloudFileNames::changeImageName(id, stamp + 11));
}

TEST_F(BackupCacheTest, ImageListIsNumericNewestFirstAndNeverHoldsTheBackupCopy) {
  auto document = makeFile("list.zrv");
  const QString id = QString::number(idOf(*document));
  // A document file named like one of its images keeps its backup copy out of the list, and out of reach of
  // pruning.
  document->setFileName(path(id + ".zrv"));
  ASSERT_EQ(document->save(true), 0);
  const QString folder = document->cacheFolder();
  for (const QString& name : {id + ".9", id + ".10", id + ".100000000000000", id + ".99", id + ".x",
                              u"1"_s + id + ".5", id + ".7.0a1b2c3d.tmp", id + ".zrv"})
    writeAll(QDir(folder).filePath(name), "x");
  writeAll(QDir(folder).filePath("sub/" + id + ".50"), "x");
  EXPECT_EQ(imagesOf(*document),
            (QStringList{id + ".100000000000000", id + ".99", "sub/" + id + ".50", id + ".10", id + ".9", id + ".x"}));
}

TEST_F(BackupCacheTest, FolderNameIsAFixedHashOfThePathAndFoldersAreOwnerOnly) {
  // FNV-1a, 64 bits, over UTF-16 code units: the published test values of single-byte texts.
  EXPECT_EQ(BackupCache::pathHash(QString()), 14695981039346656037ull);
  EXPECT_EQ(BackupCache::pathHash(u"a"_s), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(BackupCache::pathHash(u"foobar"_s), 0x85944171f73967e8ull);
  const BackupCache cache(path("cache"), u"/home/anna/Budget.zrv"_s);
  EXPECT_EQ(cache.cacheFolder(),
            path("cache") + "/" + QString::number(BackupCache::pathHash(u"/home/anna/Budget.zrv"_s)));
  EXPECT_EQ(cache.uploadFolder(), cache.cacheFolder() + ".upload");

  auto document = makeFile("owner.zrv");
  addAccount(*document, U"x");
  write(*document, true);
  EXPECT_TRUE(ownerOnly(path("cache")));
  EXPECT_TRUE(ownerOnly(document->cacheFolder()));
  EXPECT_TRUE(ownerOnly(document->uploadFolder()));

  // An existing folder that others could read is narrowed.
  QFile::setPermissions(document->cacheFolder(), QFile::Permissions(0x7755));
  addAccount(*document, U"y");
  write(*document, false);
  EXPECT_TRUE(ownerOnly(document->cacheFolder()));
}

TEST_F(BackupCacheTest, PlantedFoldersAreNeverWrittenIntoNorUploadedFrom) {
  auto document = makeFile("victim.zrv");
  QDir().mkpath(path("cache"));
  // Another user's folder, with a file he would like sent with this user's token.
  const QString theirs = path("theirs");
  QDir().mkpath(theirs);
  writeAll(QDir(theirs).filePath("main"), "their file");
  const uint64_t id = idOf(*document);
  writeAll(QDir(theirs).filePath(QString::number(id) + ".5"), "their image");
  enum class Plant { CacheLink, UploadLink, ForeignCache, ForeignUpload };
  struct Case {
    const char* name;
    Plant plant;
  };
  const Case cases[] = {
      {"cache folder a symbolic link", Plant::CacheLink},
      {"upload folder a symbolic link", Plant::UploadLink},
      {"cache folder of another user", Plant::ForeignCache},
      {"upload folder of another user", Plant::ForeignUpload},
  };
  for (const Case& c : cases) {
    QDir(document->cacheFolder()).removeRecursively();
    QFile::remove(document->cacheFolder());
    QDir(document->uploadFolder()).removeRecursively();
    QFile::remove(document->uploadFolder());
    const bool upload = c.plant == Plant::UploadLink || c.plant == Plant::ForeignUpload;
    const QString planted = upload ? document->uploadFolder() : document->cacheFolder();
    if (c.plant == Plant::CacheLink || c.plant == Plant::UploadLink) {
      ASSERT_TRUE(QFile::link(theirs, planted)) << c.name;
    } else {
      ASSERT_TRUE(QDir().mkdir(planted)) << c.name;
      // Only a privileged test run can hand a folder to another user; elsewhere the case proves nothing.
      if (::chown(QFile::encodeName(planted).constData(), 4242, 4242) != 0) continue;
      writeAll(QDir(planted).filePath("main"), "their file");
    }
    const QStringList before = filesIn(theirs);
    addAccount(*document, U"secret");
    const BackupCache::WriteResult result = write(*document, true);
    EXPECT_EQ(filesIn(theirs), before) << c.name;
    EXPECT_TRUE(result.staged.isEmpty()) << c.name;
    EXPECT_EQ(result.refused, planted) << c.name;
    EXPECT_TRUE(document->backupCache().stagedFiles(id).isEmpty()) << c.name << ": nothing there is uploaded";
    int code = 0;
    document->queue().sync([&] { code = document->backupCache().stageSnapshot(*document->database()); });
    EXPECT_NE(code, 0) << c.name;
    EXPECT_EQ(filesIn(theirs), before) << c.name;
    if (!upload) {
      EXPECT_TRUE(result.image.isEmpty()) << c.name << ": no image written there";
    }
  }
}

TEST_F(BackupCacheTest, TheUserIsToldOnceThatThePlantedFolderIsRefused) {
  auto document = makeFile("told.zrv");
  QDir().mkpath(path("cache"));
  QDir().mkpath(path("elsewhere"));
  ASSERT_TRUE(QFile::link(path("elsewhere"), document->cacheFolder()));
  QSignalSpy notices(document.get(), &Document::noticeRequested);
  change(*document, U"one");
  change(*document, U"two");
  ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() >= 1; }, 5000));
  QTest::qWait(50);
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.first().first().toString(), Document::cacheFolderRefusedMessage(document->cacheFolder()));
  EXPECT_TRUE(notices.first().first().toString().contains(document->cacheFolder()));
  EXPECT_TRUE(QDir(path("elsewhere")).isEmpty());
}

TEST_F(BackupCacheTest, ALinkPlantedInTheUploadFolderIsNotUploaded) {
  auto document = makeFile("linked.zrv");
  const uint64_t id = idOf(*document);
  addAccount(*document, U"x");
  write(*document, true);
  writeAll(path("secret.txt"), "not for the cloud");
  ASSERT_TRUE(QFile::link(path("secret.txt"), QDir(document->uploadFolder()).filePath(QString::number(id) + ".9")));
  ASSERT_TRUE(QFile::link(path("secret.txt"), QDir(document->uploadFolder()).filePath("main")));
  const QStringList staged = document->backupCache().stagedFiles(id);
  EXPECT_FALSE(staged.contains(QString::number(id) + ".9"));
  EXPECT_FALSE(staged.contains(u"main"_s));
  EXPECT_EQ(staged.size(), 1);
}

TEST_F(BackupCacheTest, TheDefaultRootIsInTheApplicationsDataFolder) {
  QTemporaryDir home;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  Document::setCacheRoot({});
  EXPECT_EQ(Document::cacheRoot(), BackupCache::defaultRoot());
  EXPECT_TRUE(BackupCache::defaultRoot().startsWith(home.path()));
  EXPECT_EQ(BackupCache::defaultRoot(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("cache"));
  if (saved.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", saved);
}

TEST_F(BackupCacheTest, CloudFolderIsTheFileNameWithTheExtensionSync) {
  const std::pair<QString, QString> cases[] = {
      {u"/a/Budget.zrv"_s, u"/Budget.sync/"_s},
      {u"/a/Budget"_s, u"/Budget.sync/"_s},
      {u"/a/my.budget.zrv"_s, u"/my.budget.sync/"_s},
      {u"/a/.zrv"_s, u"/.zrv.sync/"_s},
      {QString(), QString()},
  };
  for (const auto& [file, folder] : cases) EXPECT_EQ(BackupCache::cloudFolderFor(file), folder) << file.toStdString();
}

// What a crash leaves: the writing stops after one of its steps, the document goes without being saved, and
// its file is found damaged at the next open. Every change that reached the disk comes back.
struct CrashCase {
  int before;    // images cached before the last change
  QString step;  // the last step done before the crash
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.before << " before, crash after " << c.step.toStdString(); }

class CrashTest : public BackupCacheTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTest, NextOpenOfADamagedFileLosesNothing) {
  const CrashCase c = GetParam();
  auto document = makeFile("crash.zrv");
  addAccount(*document, U"saved");
  ASSERT_EQ(document->save(), 0);
  for (int i = 0; i < c.before; ++i) change(*document, U"filler " + std::u32string(1, char32_t(U'a' + i % 26)));
  bool crashed = false;
  BackupCache::setStepHookForTesting([&](const QString& step) {
    if (step != c.step) return true;
    crashed = true;
    return false;
  });
  change(*document, U"last");
  BackupCache::setStepHookForTesting({});
  ASSERT_TRUE(crashed);
  document.reset();
  writeAll(path("crash.zrv"), QByteArray(4096, '\x5a'));

  Document reopened;
  ASSERT_EQ(reopened.readFromFile(path("crash.zrv")), 0);
  EXPECT_TRUE(reopened.restoredFromBackup());
  EXPECT_TRUE(hasAccount(reopened, U"saved"));
  EXPECT_TRUE(hasAccount(reopened, U"last"));
  for (int i = 0; i < std::min(c.before, 26); ++i)
    EXPECT_TRUE(hasAccount(reopened, U"filler " + std::u32string(1, char32_t(U'a' + i)))) << i;
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashTest,
                         ::testing::Values(CrashCase{0, u"backup"_s}, CrashCase{0, u"image"_s},
                                           CrashCase{5, u"image"_s}, CrashCase{64, u"backup"_s},
                                           CrashCase{64, u"pruned"_s}, CrashCase{64, u"image"_s}));

// ---- Staging --------------------------------------------------------------------------------------------

TEST_F(BackupCacheTest, FirstStagingTakesEveryCachedImageOnceThenOnlyNewOnes) {
  auto document = makeFile("stage.zrv");
  for (int i = 0; i < 3; ++i) change(*document, U"before sync");
  EXPECT_FALSE(QFileInfo::exists(document->uploadFolder()));

  addAccount(*document, U"sync on");
  const BackupCache::WriteResult first = write(*document, true);
  EXPECT_EQ(first.staged.size(), 4);
  QStringList cached = imagesOf(*document);
  cached.sort();
  EXPECT_EQ(filesIn(document->uploadFolder()), cached);

  addAccount(*document, U"next");
  const BackupCache::WriteResult next = write(*document, true);
  EXPECT_EQ(next.staged, QStringList{next.image});
  QStringList again;
  document->queue().sync([&] { again = document->backupCache().stageUnstagedImages(idOf(*document)); });
  EXPECT_TRUE(again.isEmpty());
  // A staged copy is the image itself.
  EXPECT_EQ(readAll(QDir(document->uploadFolder()).filePath(next.image)),
            readAll(QDir(document->cacheFolder()).filePath(next.image)));
}

TEST_F(BackupCacheTest, TheUploadFolderOnlyEverSeesWholeFilesRenamedIn) {
  auto document = makeFile("watch.zrv");
  const BackupCache cache = document->backupCache();
  ASSERT_TRUE(cache.makeUploadFolder());
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(cache.uploadFolder()).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE),
            0);
  for (int i = 0; i < 3; ++i) {
    addAccount(*document, U"staged");
    write(*document, true);
    document->queue().sync([&] { EXPECT_EQ(cache.stageSnapshot(*document->database()), 0); });
  }
  QStringList arrived;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const QString name = QString::fromLocal8Bit(event->name);
      EXPECT_EQ(event->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u) << name.toStdString();
      if (event->mask & IN_MOVED_TO) arrived << name;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(arrived.count("main"), 3);
  EXPECT_EQ(arrived.size(), 6);
  for (const QString& name : arrived) EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
  EXPECT_EQ(readAll(QDir(cache.uploadFolder()).filePath("main")).left(4), readAll(path("watch.zrv")).left(4));
}

TEST_F(BackupCacheTest, OnlyTheSnapshotAndThisDatabasesImagesAreUploadable) {
  auto document = makeFile("names.zrv");
  const QString id = QString::number(idOf(*document));
  const QString folder = document->uploadFolder();
  for (const QString& name : {u"main"_s, id + ".7", u"main.1a2b3c4d.tmp"_s, id + ".5.deadbeef.tmp", u"999.5"_s,
                              u"notes.txt"_s, id + ".x", u"sub/main"_s})
    writeAll(QDir(folder).filePath(name), "x");
  QStringList staged;
  document->queue().sync([&] { staged = document->backupCache().stagedFiles(idOf(*document)); });
  EXPECT_EQ(staged, (QStringList{id + ".7", u"main"_s}));
}

TEST_F(BackupCacheTest, SyncWithBackupAppliesImagesAndTheBackupCopy) {
  auto document = makeFile("apply.zrv");
  change(*document, U"in the backup and an image");
  change(*document, U"in an image");
  document.reset();

  // The bytes of the file without the file, so that the open does not catch up with the cache by itself.
  Document other;
  ASSERT_EQ(other.readFromData(readAll(path("apply.zrv"))), 0);
  other.setFileName(path("apply.zrv"));
  EXPECT_FALSE(hasAccount(other, U"in an image"));
  other.syncWithBackup();
  EXPECT_TRUE(hasAccount(other, U"in an image"));
  EXPECT_TRUE(hasAccount(other, U"in the backup and an image"));
}

// An image in the cache that inflates to far more than it keeps is refused at the opening: nothing of it
// merged, gone from the cache, recorded as applied (so that no pass fetches it), and no later opening
// meets it. The stream-size hint, and so what the next save reserves, stays at what the database holds.
TEST_F(BackupCacheTest, ABombInTheCacheIsRefusedAtTheOpening) {
  auto document = makeFile("bomb.zrv");
  change(*document, U"in an honest image");
  const QString honest = imagesOf(*document).value(0);
  change(*document, U"in the bomb");
  const QString bomb = imagesOf(*document).value(0);
  const QString cache = document->cacheFolder();
  document.reset();
  // The newest image becomes a bomb of 80 MiB: its own records and padding. The file lacks what the
  // images hold, so that the opening takes them in; only the bomb holds its account (the backup copy was
  // written at the first change).
  const QByteArray padded = paddedImage(readAll(QDir(cache).filePath(bomb)), 80);
  ASSERT_FALSE(padded.isEmpty());
  ASSERT_LT(padded.size(), 1 << 20);
  writeAll(QDir(cache).filePath(bomb), padded);

  struct Opening {
    bool bombThere;
    bool honestApplied;
  };
  for (const Opening expected : {Opening{true, true}, Opening{false, true}}) {
    SCOPED_TRACE(expected.bombThere ? "first opening" : "second opening");
    auto opened = std::make_unique<Document>();
    ASSERT_EQ(QFileInfo::exists(QDir(cache).filePath(bomb)), expected.bombThere);
    ASSERT_EQ(opened->readFromFile(path("bomb.zrv")), 0);
    EXPECT_EQ(hasAccount(*opened, U"in an honest image"), expected.honestApplied);
    EXPECT_FALSE(hasAccount(*opened, U"in the bomb"));
    EXPECT_FALSE(QFileInfo::exists(QDir(cache).filePath(bomb)));
    EXPECT_TRUE(QFileInfo::exists(QDir(cache).filePath(honest)));
    EXPECT_TRUE(opened->backupCache().appliedImages().contains(bomb));
    EXPECT_FALSE(opened->backupCache().appliedImages().contains(honest));
    opened->queue().sync([&] {
      const quint64 hint = opened->database()->RecordStreamSizeHint();
      DataOutputStream records;
      records.OpenMemory();
      ASSERT_TRUE(opened->database()->WriteEntries(records));
      EXPECT_LE(hint, quint64(records.GetData().size()));
    });
  }
}

// Images in the cache that never apply are read at one opening only: one of another database under this
// database's name goes and is remembered as applied (no pass fetches it), one that cannot be read goes
// (a pass fetches it again while the cloud holds it); an honest image stays.
TEST_F(BackupCacheTest, CachedImagesThatNeverApplyAreReadAtOneOpeningOnly) {
  auto other = makeFile("other.zrv");
  change(*other, U"of another database");
  const QByteArray strangers = readAll(QDir(other->cacheFolder()).filePath(imagesOf(*other).value(0)));
  other.reset();
  auto document = makeFile("stray.zrv");
  change(*document, U"honest");
  const QString honest = imagesOf(*document).value(0);
  const QString cache = document->cacheFolder();
  const QString id = QString::number(idOf(*document));
  document.reset();
  struct Planted {
    QString name;
    QByteArray bytes;
    bool applied;
  };
  const Planted planted[] = {{id + ".1", strangers, true}, {id + ".2", QByteArray(300, 'x'), false}};
  for (const Planted& p : planted) writeAll(QDir(cache).filePath(p.name), p.bytes);

  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    auto opened = std::make_unique<Document>();
    ASSERT_EQ(opened->readFromFile(path("stray.zrv")), 0);
    EXPECT_TRUE(hasAccount(*opened, U"honest"));
    EXPECT_FALSE(hasAccount(*opened, U"of another database"));
    EXPECT_EQ(imagesOf(*opened), QStringList{honest});
    for (const Planted& p : planted) EXPECT_EQ(opened->backupCache().appliedImages().contains(p.name), p.applied);
  }
}

}  // namespace
