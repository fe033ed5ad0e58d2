// The document's own handling of its file as users' files meet real faults: a file replaced by an older
// copy, two paths to one file, a path reused by another database, read-only files (also for root),
// read-only folders and file systems, a full disk, planted lock files, and damage under an open document.
// Everything on real files in temporary folders; the small file systems are tmpfs mounts inside them
// (skipped where the test may not mount).
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "backup_cache.h"
#include "document_fixture.h"
#include "file_lock.h"

using namespace Qt::StringLiterals;

namespace {

// A tmpfs mounted at a folder for the life of the object.
class Mount {
 public:
  Mount(const QString& folder, const char* options) : folder_(QFile::encodeName(folder)) {
    QDir().mkpath(folder);
    mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options) == 0;
  }
  ~Mount() {
    if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool makeReadOnly() {
    return ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  QByteArray folder_;
  bool mounted_ = false;
};

// Runs as another, unprivileged user while it lives (the tests run as root, whom the system lets write
// anything); nothing changes for a test that is not root.
class AsOtherUser {
 public:
  static constexpr uid_t kUser = 65534;
  AsOtherUser() : active_(::geteuid() == 0 && ::setegid(kUser) == 0 && ::seteuid(kUser) == 0) {}
  ~AsOtherUser() {
    if (active_) {
      EXPECT_EQ(::seteuid(0), 0);
      EXPECT_EQ(::setegid(0), 0);
    }
  }

 private:
  bool active_;
};

// What a restore or a sync tool does: the new content written beside the file and renamed over it.
void replaceFile(const QString& file, const QByteArray& bytes) {
  const QString beside = file + ".incoming"_L1;
  QFile out(beside);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(bytes);
  out.close();
  ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(file).constData()), 0);
}

mode_t modeOf(const QString& file) {
  struct stat st {};
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileSafetyTest : public DocumentFixture {
 protected:
  // Opens the file, adds an account and saves: the save's code, its message in `message`.
  int editAndSave(Document& document, const std::u32string& name, QString* message = nullptr) {
    QSignalSpy finished(&document, &Document::saveFinished);
    addAccount(document, name);
    document.markChanged();
    const int code = document.save();
    if (message != nullptr && !finished.isEmpty()) *message = finished.last().at(1).toString();
    return code;
  }
  // Lets the watch's events of a change arrive and their blocks run.
  static void settle(Document& document) {
    for (int i = 0; i < 3; ++i) {
      QTest::qWait(150);
      document.queue().sync([] {});
    }
    QCoreApplication::processEvents();
  }
};

TEST_F(FileSafetyTest, AnOlderCopyPutInPlaceOfTheFileIsSavedAgainButACompleteOneIsNot) {
  auto document = makeFile("budget.zrv");
  document->setAutosaveEnabled(false);
  const QByteArray older = readAll(path("budget.zrv"));
  ASSERT_EQ(editAndSave(*document, U"newer"), 0);
  ASSERT_FALSE(document->isChanged());

  QSignalSpy merged(document.get(), &Document::outsideChangeMerged);
  replaceFile(path("budget.zrv"), older);
  ASSERT_TRUE(merged.wait(5000));
  EXPECT_EQ(merged.at(0).at(0).toInt(), 0);
  // The window shows the newer data, and the file lacks it: the document has something to save.
  EXPECT_TRUE(document->isChanged());
  ASSERT_EQ(document->save(), 0);
  {
    Document reread;
    ASSERT_EQ(reread.readFromFile(path("budget.zrv")), 0);
    EXPECT_TRUE(hasAccount(reread, U"newer"));
  }

  // Reverting to an older copy merges it the same way.
  settle(*document);
  ASSERT_EQ(editAndSave(*document, U"newest"), 0);
  replaceFile(path("budget.zrv"), older);
  ASSERT_EQ(document->revert(), 0);
  EXPECT_TRUE(document->isChanged());
  ASSERT_EQ(document->save(), 0);

  // Another program's save that holds everything the document holds leaves nothing to save.
  settle(*document);
  merged.clear();
  {
    Document other;
    ASSERT_EQ(other.readFromFile(path("budget.zrv")), 0);
    ASSERT_EQ(editAndSave(other, U"from the other program"), 0);
  }
  ASSERT_TRUE(merged.wait(5000));
  EXPECT_TRUE(hasAccount(*document, U"from the other program"));
  EXPECT_FALSE(document->isChanged());
}

TEST_F(FileSafetyTest, ALinkAndItsTargetShareOneLockAndOneCache) {
  auto target = makeFile("target.zrv");
  QDir().mkpath(path("links"));
  ASSERT_TRUE(QFile::link(path("target.zrv"), path("links/link.zrv")));
  Document viaLink;
  viaLink.setAutosaveEnabled(false);
  ASSERT_EQ(viaLink.readFromFile(path("links/link.zrv")), 0);
  EXPECT_EQ(viaLink.cacheFolder(), target->cacheFolder());
  EXPECT_EQ(viaLink.backupPath(), target->backupPath());

  FileLock held(path("target.zrv"));
  FileLock other(path("links/link.zrv"));
  EXPECT_EQ(other.lockPath(), held.lockPath());
  ASSERT_TRUE(held.lock(0));
  EXPECT_FALSE(other.lock(50));
  EXPECT_TRUE(other.busy());
  held.unlock();
  EXPECT_TRUE(other.lock(0));
  other.unlock();

  // A save through the link replaces the file it ends at and leaves the link a link.
  ASSERT_EQ(editAndSave(viaLink, U"through the link"), 0);
  EXPECT_TRUE(QFileInfo(path("links/link.zrv")).isSymLink());
  {
    Document reread;
    ASSERT_EQ(reread.readFromFile(path("target.zrv")), 0);
    EXPECT_TRUE(hasAccount(reread, U"through the link"));
  }

  // Another program's save of the target, a rename in the folder the link ends in, is seen through it.
  settle(viaLink);
  QSignalSpy merged(&viaLink, &Document::outsideChangeMerged);
  target.reset();
  {
    Document other;
    ASSERT_EQ(other.readFromFile(path("target.zrv")), 0);
    ASSERT_EQ(editAndSave(other, U"beside the target"), 0);
  }
  ASSERT_TRUE(merged.wait(5000));
  EXPECT_TRUE(hasAccount(viaLink, U"beside the target"));
}

TEST_F(FileSafetyTest, APathReusedByAnotherDatabaseNeverRestoresTheOtherOne) {
  const QString file = path("Untitled.zrv");
  QByteArray firstFile;
  // The path once held another database, whose backup copy stayed in the cache.
  {
    auto first = makeFile("Untitled.zrv");
    first->initUndo(Document::kUndoAdd);
    addAccount(*first, U"first database");
    first->writeAutosyncData();
    first->queue().sync([] {});
    ASSERT_EQ(first->save(), 0);
    ASSERT_TRUE(QFileInfo::exists(first->backupPath()));
    firstFile = readAll(file);
  }
  ASSERT_TRUE(QFile::remove(file));
  auto second = makeFile("Untitled.zrv");
  second->setAutosaveEnabled(false);
  second->initUndo(Document::kUndoAdd);
  addAccount(*second, U"second database");
  second->writeAutosyncData();
  second->queue().sync([] {});
  const QString backup = second->backupPath();
  const uint64_t secondID = second->databaseID();
  // The new document's first save replaced the other database's backup copy.
  EXPECT_EQ(BackupCache::databaseIDOfFile(backup), secondID);
  second.reset();

  struct Case {
    const char* name;
    bool plantOtherBackup;
    int expected;
  };
  for (const Case& c : {Case{"own backup", false, 0}, Case{"other database's backup", true, -1}}) {
    SCOPED_TRACE(c.name);
    const QByteArray ownBackup = readAll(backup);
    if (c.plantOtherBackup) writeAll(backup, firstFile);
    // Damaged: the head (naming the database) is whole, the body is gone.
    const QByteArray whole = readAll(file);
    writeAll(file, whole.left(1100));
    Document reopened;
    EXPECT_EQ(reopened.readFromFile(file), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(reopened.restoredFromBackup());
      EXPECT_TRUE(hasAccount(reopened, U"second database"));
      EXPECT_FALSE(hasAccount(reopened, U"first database"));
    }
    writeAll(file, whole);
    writeAll(backup, ownBackup);
  }
}

TEST_F(FileSafetyTest, AFileWithoutWriteBitsIsRefusedEvenForRootAndModeAndOwnerAreKept) {
  struct Case {
    mode_t mode;
    bool saves;
  };
  const Case cases[] = {{0444, false}, {0400, false}, {0640, true}, {0604, true}, {0600, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const QString name = u"mode%1.zrv"_s.arg(n++);
    makeFile(name);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(QFile::encodeName(path(name)).constData(), 1234, 1234), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), c.mode), 0);
    const QByteArray before = readAll(path(name));
    Document document;
    document.setAutosaveEnabled(false);
    ASSERT_EQ(document.readFromFile(path(name)), 0);
    QString message;
    const int code = editAndSave(document, U"edit", &message);
    EXPECT_EQ(modeOf(path(name)), c.mode);
    if (c.saves) {
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(document.isChanged());
      if (root) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
      }
    } else {
      EXPECT_EQ(code, -2);
      EXPECT_TRUE(message.contains(u"is read-only"_s)) << message.toStdString();
      EXPECT_EQ(readAll(path(name)), before);
      EXPECT_TRUE(document.isChanged());
    }
  }
}

TEST_F(FileSafetyTest, EachSaveFailureNamesItsCause) {
  // A save that fails keeps the edit: the file stays as it was, the document stays changed.
  auto expectFailure = [this](const QString& file, const QString& cause) {
    const QByteArray before = readAll(file);
    Document document;
    document.setAutosaveEnabled(false);
    ASSERT_EQ(document.readFromFile(file), 0);
    QString message;
    EXPECT_EQ(editAndSave(document, U"edit", &message), -2);
    EXPECT_TRUE(message.contains(cause)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"kept in the document's cache"_s)) << message.toStdString();
    EXPECT_FALSE(message.contains(u"another program"_s)) << message.toStdString();
    EXPECT_TRUE(document.isChanged());
    EXPECT_EQ(readAll(file), before);
  };

  // A folder the user may not write in (the file itself may be written).
  ASSERT_EQ(::chmod(QFile::encodeName(folder_.path()).constData(), 0755), 0);
  QDir().mkpath(path("locked"));
  makeFile("locked/doc.zrv");
  ASSERT_EQ(::chmod(QFile::encodeName(path("locked/doc.zrv")).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
  {
    AsOtherUser user;
    expectFailure(path("locked/doc.zrv"), u"may not write in the folder"_s);
  }

  // A read-only file system.
  {
    Mount mount(path("ro"), "size=4m");
    if (mount.mounted()) {
      makeFile("ro/doc.zrv");
      ASSERT_TRUE(mount.makeReadOnly());
      expectFailure(path("ro/doc.zrv"), u"read-only file system"_s);
    }
  }

  // A full disk: a small file system with all but a few bytes taken.
  {
    Mount mount(path("full"), "size=512k");
    if (mount.mounted()) {
      makeFile("full/doc.zrv");
      QFile filler(path("full/filler"));
      ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
      const QByteArray block(4096, 'x');
      while (filler.write(block) == block.size() && filler.flush()) {
      }
      filler.close();
      expectFailure(path("full/doc.zrv"), u"is full"_s);
    }
  }
}

TEST_F(FileSafetyTest, PlantedLockFilesAreReportedAtOnceOrTaken) {
  // A sticky folder that every user may write in, as /tmp is.
  ASSERT_EQ(::chmod(QFile::encodeName(folder_.path()).constData(), 0755), 0);
  QDir().mkpath(path("shared"));
  ASSERT_EQ(::chmod(QFile::encodeName(path("shared")).constData(), 01777), 0);
  const QString file = path("shared/doc.zrv");
  const QString lock = file + ".lock"_L1;

  // A dangling link in the lock's place: never followed, never waited for, named in the message.
  ASSERT_TRUE(QFile::link(path("nowhere/else"), lock));
  {
    FileLock planted(file);
    EXPECT_FALSE(planted.lock(60000));
    EXPECT_FALSE(planted.busy());
    EXPECT_TRUE(planted.errorMessage().contains(u"symbolic link"_s)) << planted.errorMessage().toStdString();
    EXPECT_TRUE(planted.errorMessage().contains(lock));
  }
  EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
  EXPECT_TRUE(QFileInfo(lock).isSymLink());
  ASSERT_TRUE(QFile::remove(lock));

  struct Case {
    const char* name;
    mode_t mode;
    bool taken;
  };
  // Two users need root to act as both.
  for (const Case& c : {Case{"another user's readable stale lock", 0644, true},
                        Case{"another user's private lock", 0600, false}}) {
    if (::geteuid() != 0) break;
    SCOPED_TRACE(c.name);
    writeAll(lock, "12345\nquenz-finance\nhost\n");
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), c.mode), 0);
    ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 1234, 1234), 0);
    {
      AsOtherUser user;
      FileLock planted(file);
      EXPECT_EQ(planted.lock(60000), c.taken);
      EXPECT_FALSE(planted.busy());
      if (!c.taken) {
        EXPECT_TRUE(planted.errorMessage().contains(u"belongs to the user 1234"_s))
            << planted.errorMessage().toStdString();
      }
    }
    QFile::remove(lock);
  }

  // The document's save says the same.
  auto document = makeFile("shared/doc.zrv");
  ASSERT_TRUE(QFile::link(path("nowhere/else"), lock));
  QString message;
  EXPECT_EQ(editAndSave(*document, U"edit", &message), -2);
  EXPECT_TRUE(message.contains(u"symbolic link"_s)) << message.toStdString();
  EXPECT_TRUE(message.contains(u"kept in the document's cache"_s)) << message.toStdString();
}

TEST_F(FileSafetyTest, OneAlertPerOutsideChangeAndADamagedFileIsRewritten) {
  struct Case {
    const char* name;
    bool otherDatabase;
  };
  for (const Case& c : {Case{"truncated", false}, Case{"another database copied over", true}}) {
    SCOPED_TRACE(c.name);
    const QString name = c.otherDatabase ? u"other.zrv"_s : u"truncated.zrv"_s;
    auto document = makeFile(name);
    document->setAutosaveEnabled(false);
    ASSERT_EQ(editAndSave(*document, U"kept"), 0);
    settle(*document);
    QSignalSpy merged(document.get(), &Document::outsideChangeMerged);
    if (c.otherDatabase) {
      auto stranger = makeFile(u"stranger.zrv"_s);
      replaceFile(path(name), readAll(path(u"stranger.zrv"_s)));
    } else {
      ASSERT_EQ(::truncate(QFile::encodeName(path(name)).constData(), 600), 0);
    }
    ASSERT_TRUE(merged.wait(5000));
    settle(*document);
    EXPECT_EQ(merged.count(), 1);
    EXPECT_NE(merged.at(0).at(0).toInt(), 0);
    if (!c.otherDatabase) {
      // Rewritten from the document at the next save (at quit at the latest).
      EXPECT_TRUE(document->isChanged());
      ASSERT_EQ(document->save(), 0);
      Document reread;
      ASSERT_EQ(reread.readFromFile(path(name)), 0);
      EXPECT_FALSE(reread.restoredFromBackup());
      EXPECT_TRUE(hasAccount(reread, U"kept"));
    }
  }
}

TEST(AtomicFileTest, ResolvedPathFollowsLinksAlsoToAMissingEnd) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString real = QFileInfo(folder.path()).canonicalFilePath();
  ASSERT_TRUE(QFile::link(real + "/b.zrv"_L1, folder.filePath(u"a.zrv"_s)));
  ASSERT_TRUE(QFile::link(u"c.zrv"_s, folder.filePath(u"b.zrv"_s)));
  EXPECT_EQ(AtomicFile::resolvedPath(folder.filePath(u"a.zrv"_s)), real + "/c.zrv"_L1);
  EXPECT_EQ(AtomicFile::resolvedPath(folder.filePath(u"./sub/../c.zrv"_s)), real + "/c.zrv"_L1);
  // A loop of links ends somewhere rather than never.
  ASSERT_TRUE(QFile::link(u"loop.zrv"_s, folder.filePath(u"loop.zrv"_s)));
  EXPECT_EQ(AtomicFile::resolvedPath(folder.filePath(u"loop.zrv"_s)), real + "/loop.zrv"_L1);
}

}  // namespace
