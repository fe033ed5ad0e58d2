// The document's life on real files: new from a template, reading, backup fallback, merging, saving under
// the file's lock, autosave and the watch on the file.
#include <QCryptographicHash>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include "atomic_file.h"
#include "clock.h"
#include "currencies.h"
#include "currency.h"
#include "document_fixture.h"
#include "file_lock.h"
#include "stream_adapters.h"

using namespace Qt::StringLiterals;

namespace {

// One row of the table below: the languages in the user's order of preference and the name they
// must give. An empty list stands for a system that tells no language.
struct TemplateCase {
  QStringList languages;
  const char* expected;
};

// Shown by its fields, so that the listing of the tests (and ctest's names made from it) stays the same on
// every build.
void PrintTo(const TemplateCase& c, std::ostream* out) {
  *out << (c.languages.isEmpty() ? std::string("no language") : c.languages.join(u',').toStdString());
}

class TemplateChoiceTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateChoiceTest, FirstPreferredLanguageChoosesTheTemplate) {
  EXPECT_EQ(Document::templateName(GetParam().languages), QString::fromLatin1(GetParam().expected));
}

// Only the first language counts: {"en-GB", "ru-RU"} gives template_en although Russian is second.
// "uk" shares the Russian template with or without a region. The empty list and the one-letter "r"
// give template_en, so the choice must cope with no first entry and with one shorter than a
// language code.
INSTANTIATE_TEST_SUITE_P(
    Languages, TemplateChoiceTest,
    ::testing::Values(TemplateCase{{"ru"}, "template_ru"}, TemplateCase{{"ru-RU"}, "template_ru"},
                      TemplateCase{{"uk-UA"}, "template_ru"}, TemplateCase{{"uk"}, "template_ru"},
                      TemplateCase{{"en-US"}, "template_en"}, TemplateCase{{"de-DE"}, "template_en"},
                      TemplateCase{{"en-GB", "ru-RU"}, "template_en"}, TemplateCase{{}, "template_en"},
                      TemplateCase{{"r"}, "template_en"}));

class DocumentTest : public DocumentFixture {};

TEST_F(DocumentTest, BuiltTemplatesAreFoundAndANewDocumentIsOpenAndLoggedIn) {
  EXPECT_FALSE(Document::templatePath("template_en").isEmpty());
  EXPECT_FALSE(Document::templatePath("template_ru").isEmpty());
  Document document;
  EXPECT_EQ(document.newFromTemplate({"en"}), 0);
  // The database is looked at inside a block on the document's queue. sync() returns after the
  // block has run, so capturing the test's locals by reference is sound here.
  document.queue().sync([&] {
    EXPECT_TRUE(document.database()->Opened);
    EXPECT_TRUE(document.database()->LoggedIn);
  });
}

TEST_F(DocumentTest, NewDocumentTakesTheTemplateOfTheLanguage) {
  // Templates told apart by one account each.
  const QString templates = path("templates");
  QDir().mkpath(templates);
  // Each round begins with the template for "en" from the folders set so far, adds the marker
  // account and saves under the template's name plus ".zrv". The two files thus differ in the
  // marker, and finding it in a new document proves which file was loaded.
  for (const auto& [name, marker] : {std::pair{"template_en", U"english"}, std::pair{"template_ru", U"russian"}}) {
    auto made = std::make_unique<Document>();
    made->newFromTemplate({"en"});
    addAccount(*made, marker);
    made->setFileName(QDir(templates).filePath(QString::fromLatin1(name) + ".zrv"));
    ASSERT_EQ(made->save(true), 0);
  }
  // Set after the loop, because the loop makes its own documents from the folders in force before.
  // From here on both template names lead to the marked files.
  Document::setTemplateFolders({templates});
  Document russian;
  russian.newFromTemplate({"ru-RU", "en-US"});
  EXPECT_TRUE(hasAccount(russian, U"russian"));
  EXPECT_FALSE(hasAccount(russian, U"english"));
  Document english;
  english.newFromTemplate({"de-DE"});
  EXPECT_TRUE(hasAccount(english, U"english"));
}

TEST_F(DocumentTest, MissingTemplateGivesTheBuiltInDatabaseWhichSaves) {
  Document::setTemplateFolders({path("nowhere")});
  Document document;
  // -2 tells that no template was found, yet the document is usable: it holds an opened built-in
  // database that can be saved under a name and read back. A caller must not take this code for a
  // failed start.
  EXPECT_EQ(document.newFromTemplate({"en"}), -2);
  document.queue().sync([&] { EXPECT_TRUE(document.database()->Opened); });
  document.setFileName(path("new.zrv"));
  EXPECT_EQ(document.save(true), 0);
  Document reread;
  EXPECT_EQ(reread.readFromFile(path("new.zrv")), 0);
}

TEST_F(DocumentTest, OpeningAFileLoadsNoTemplate) {
  auto original = makeFile("a.zrv");
  addAccount(*original, U"only in the file");
  ASSERT_EQ(original->save(), 0);
  Document fresh;
  // A document that has neither read a file nor been made from a template has no open database.
  // This is checked before the read, so that what is found afterwards can have come from the file
  // alone.
  fresh.queue().sync([&] { EXPECT_FALSE(fresh.database()->Opened); });
  EXPECT_EQ(fresh.readFromFile(path("a.zrv")), 0);
  EXPECT_TRUE(hasAccount(fresh, U"only in the file"));
  EXPECT_FALSE(fresh.isChanged());
}

// A null byte array and a path without a file share one code, and that code has a text to show.
// The two reads use separate documents, so the second result cannot be left over from the first.
TEST_F(DocumentTest, NullDataGivesMinusTwoAndAMissingFileToo) {
  Document document;
  EXPECT_EQ(document.readFromData(QByteArray()), -2);
  Document missing;
  EXPECT_EQ(missing.readFromFile(path("missing.zrv")), -2);
  EXPECT_FALSE(Document::errorMessage(-2).isEmpty());
}

TEST_F(DocumentTest, DamagedFileWithoutBackupReportsMinusOne) {
  // The file exists and can be read, but 2000 letters are no database. That is -1, as against -2
  // for a file that is not there, and with no backup in the cache folder nothing can be restored.
  writeAll(path("bad.zrv"), QByteArray(2000, 'x'));
  Document document;
  EXPECT_EQ(document.readFromFile(path("bad.zrv")), -1);
  EXPECT_FALSE(document.restoredFromBackup());
}

TEST_F(DocumentTest, DamagedFileOpensFromBackupWithItsChangeImagesMarkedChangedAndTellsOnce) {
  auto original = makeFile("budget.zrv");
  addAccount(*original, U"in the backup");
  ASSERT_EQ(original->save(), 0);
  QDir().mkpath(original->cacheFolder());
  // The copy is taken between the two additions: the backup holds the first account and lacks the
  // second. Finding both later proves that the backup and the change image were each read.
  ASSERT_TRUE(QFile::copy(path("budget.zrv"), original->backupPath()));
  addAccount(*original, U"in a change image");
  // The second account goes into a partial file in the cache folder and not into budget.zrv. The
  // image is named by the database's ID, a dot and the engine's current time, which is the form
  // cacheFiles() looks for.
  original->queue().sync([&] {
    auto* db = original->database();
    const QString image = QDir(original->cacheFolder())
                              .filePath(QString::number(db->Header.ID) + "." + QString::number(db->Now()));
    ASSERT_EQ(db->SavePartialFile(QFile::encodeName(image).constData()), 0);
  });
  // The first document is gone before the file is overwritten, so no watch or autosave of its own
  // can react to the damage and repair the file ahead of the test.
  original.reset();
  writeAll(path("budget.zrv"), QByteArray(3000, '\0'));

  Document document;
  // Attached before the read, because the notice is emitted while readFromFile() runs. The count
  // is taken without waiting for events in between and must be exactly one.
  QSignalSpy notices(&document, &Document::noticeRequested);
  EXPECT_EQ(document.readFromFile(path("budget.zrv")), 0);
  EXPECT_TRUE(document.restoredFromBackup());
  EXPECT_TRUE(hasAccount(document, U"in the backup"));
  EXPECT_TRUE(hasAccount(document, U"in a change image"));
  // The restored content differs from the damaged file on disk, so the document has to count as
  // changed although nobody edited it. Otherwise it could be closed without the repaired state
  // being written.
  EXPECT_TRUE(document.isChanged());
  EXPECT_EQ(notices.count(), 1);
  // The damaged file is overwritten by the next save (its merge reports -1).
  EXPECT_EQ(document.save(), 0);
  Document reread;
  EXPECT_EQ(reread.readFromFile(path("budget.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"in a change image"));
}

TEST_F(DocumentTest, NewerFormatReportsMinusSixAndTriesNoBackup) {
  auto original = makeFile("new.zrv");
  QDir().mkpath(original->cacheFolder());
  // A sound backup lies ready, so restoredFromBackup() staying false shows that the program chose
  // not to use it. An older backup in place of a newer file would hide the user's later work.
  ASSERT_TRUE(QFile::copy(path("new.zrv"), original->backupPath()));
  original.reset();
  QByteArray bytes = readAll(path("new.zrv"));
  // 441 is 0x1B9, stored low byte first: byte 4 becomes 0xB9 and byte 5 becomes 0x01. The rest of
  // the file stays as saved, so -6 comes from these two bytes alone.
  bytes[4] = char(441 & 0xff);
  bytes[5] = char(441 >> 8);
  writeAll(path("new.zrv"), bytes);
  Document document;
  EXPECT_EQ(document.readFromFile(path("new.zrv")), -6);
  EXPECT_FALSE(document.restoredFromBackup());
}

// Opening without waiting: the file loads on the queue, a block queued meanwhile runs after the load, and
// the result and what the document is left with are those of the waiting read, case by case.
TEST_F(DocumentTest, OpenFileTellsWhatTheWaitingReadGivesAndBlocksQueuedMeanwhileRunAfterTheLoad) {
  auto original = makeFile("good.zrv");
  addAccount(*original, U"in the file");
  ASSERT_EQ(original->save(), 0);
  original.reset();
  writeAll(path("bad.zrv"), QByteArray(2000, 'x'));
  QByteArray newer = readAll(path("good.zrv"));
  newer[4] = char(441 & 0xff);
  newer[5] = char(441 >> 8);
  writeAll(path("newer.zrv"), newer);
  struct Case {
    const char* file;
    int code;
  };
  // The waiting read runs first and gives the reference for each file. The second document must
  // end with the same changed flag and file name, on failure as well as on success.
  for (const Case& c : {Case{"good.zrv", 0}, Case{"missing.zrv", -2}, Case{"bad.zrv", -1}, Case{"newer.zrv", -6}}) {
    Document waiting;
    EXPECT_EQ(waiting.readFromFile(path(c.file)), c.code) << c.file;
    Document document;
    QSignalSpy finished(&document, &Document::readFinished);
    document.openFile(path(c.file));
    EXPECT_TRUE(document.isReading()) << c.file;
    // Written by the queued block and read after the empty sync() below, which returns when the
    // blocks queued before it are done. Without that barrier the flag could be read before the
    // block had set it. It becomes true for the good file and stays false for the three that fail.
    bool openWhenItRan = false;
    document.queue().async([&] { openWhenItRan = document.database()->Opened; });
    ASSERT_TRUE(finished.wait(10000)) << c.file;
    EXPECT_EQ(finished.front().front().toInt(), c.code) << c.file;
    EXPECT_FALSE(document.isReading()) << c.file;
    document.queue().sync([] {});
    EXPECT_EQ(openWhenItRan, c.code == 0) << c.file;
    EXPECT_EQ(document.isChanged(), waiting.isChanged()) << c.file;
    EXPECT_EQ(document.fileName(), waiting.fileName()) << c.file;
    if (c.code == 0) {
      EXPECT_TRUE(hasAccount(document, U"in the file"));
    }
  }
}

TEST_F(DocumentTest, RevertMergesAndPostsUpdateEvenWhenTheFileIsAnotherDatabase) {
  auto document = makeFile("a.zrv");
  auto other = makeFile("b.zrv");
  addAccount(*other, U"other");
  ASSERT_EQ(other->save(), 0);
  QSignalSpy posted(document.get(), &Document::posted);
  // The same database re-read merges.
  EXPECT_EQ(document->revert(), 0);
  // The post may have been delivered already or may still need the event loop. QSignalSpy::wait()
  // takes notice of new signals only, so the count is tested first; waiting straight away could
  // miss a post that had come and time out.
  ASSERT_TRUE(posted.count() > 0 || posted.wait(5000));
  EXPECT_EQ(posted.last().at(0).toString(), kUpdateDataNotification);
  // Cleared so that last() further down cannot be the post of the first revert.
  posted.clear();
  ASSERT_TRUE(QFile::remove(path("a.zrv")));
  ASSERT_TRUE(QFile::copy(path("b.zrv"), path("a.zrv")));
  // 3 is the refusal to merge a database of another identity. The document keeps its own accounts,
  // yet the update is still posted, so a view that waits for it after a revert is not left
  // waiting.
  EXPECT_EQ(document->revert(), 3);
  ASSERT_TRUE(posted.count() > 0 || posted.wait(5000));
  EXPECT_EQ(posted.last().at(0).toString(), kUpdateDataNotification);
  EXPECT_FALSE(hasAccount(*document, U"other"));
}

TEST_F(DocumentTest, SaveTakesInWhatAnotherCopyWroteFirst) {
  auto first = makeFile("shared.zrv");
  Document second;
  ASSERT_EQ(second.readFromFile(path("shared.zrv")), 0);
  addAccount(second, U"from the second");
  ASSERT_EQ(second.save(), 0);
  addAccount(*first, U"from the first");
  // The first document was read before the second one saved and does not know the second's
  // account. Its save has to merge the file before writing; a plain overwrite would drop that
  // account from the file.
  ASSERT_EQ(first->save(), 0);
  EXPECT_TRUE(hasAccount(*first, U"from the second"));
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("shared.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"from the first"));
  EXPECT_TRUE(hasAccount(reread, U"from the second"));
}

TEST_F(DocumentTest, SaveOverAnotherDatabaseOrANewerFormatWritesNothing) {
  // Variant 0 puts another database under the document's path and expects 3; variant 1 keeps the
  // database but sets byte 4 to 0xFF, which makes its format too new, and expects -6.
  for (int variant = 0; variant < 2; ++variant) {
    auto document = makeFile("a.zrv");
    if (variant == 0) {
      auto other = makeFile("b.zrv");
      ASSERT_TRUE(QFile::remove(path("a.zrv")));
      ASSERT_TRUE(QFile::copy(path("b.zrv"), path("a.zrv")));
    } else {
      QByteArray bytes = readAll(path("a.zrv"));
      bytes[4] = char(0xff);
      writeAll(path("a.zrv"), bytes);
    }
    // Taken after the swap or the patch, so the comparison below is with the foreign file and not
    // with the one the document was opened from.
    const QByteArray before = readAll(path("a.zrv"));
    QSignalSpy finished(document.get(), &Document::saveFinished);
    addAccount(*document, U"mine");
    document->markChanged();
    const int code = document->save();
    EXPECT_EQ(code, variant == 0 ? 3 : -6);
    EXPECT_EQ(readAll(path("a.zrv")), before);
    EXPECT_TRUE(document->isChanged());
    // A refused save reports like a finished one: one saveFinished with the code's text. The
    // document stays changed, since the account added here is still nowhere on disk.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(1).toString(), Document::errorMessage(code));
  }
}

TEST_F(DocumentTest, DocumentWithoutFileGivesItsBytesAndRefusesAPathlessSave) {
  Document document;
  document.newFromTemplate({"en"});
  // Starts at a value that is no result, so 0 afterwards was written by dataOfType(). Bytes can be
  // had without a file name; save() needs one and gives -2.
  int code = 99;
  const QByteArray bytes = document.dataOfType(&code);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(bytes.isEmpty());
  Document reread;
  EXPECT_EQ(reread.readFromData(bytes), 0);
  EXPECT_EQ(document.save(), -2);
}

TEST_F(DocumentTest, UnopenedDatabaseNeverSaves) {
  Document document;
  document.setFileName(path("empty.zrv"));
  // Starts at 0, the code of success, so that -2 must come from the call. A document whose
  // database was never opened must not leave an empty file behind that looks like a saved one.
  int code = 0;
  EXPECT_TRUE(document.dataOfType(&code).isEmpty());
  EXPECT_EQ(code, -2);
  EXPECT_EQ(document.save(true), -2);
  EXPECT_FALSE(QFileInfo::exists(path("empty.zrv")));
}

// Writes half of the bytes, then fails, as a full disk would.
class FailingDocument : public Document {
 protected:
  bool writeFileBytes(AtomicFile& file, const QByteArray& bytes) override {
    file.write(bytes.left(bytes.size() / 2));
    // The error is set on the file before false is returned, because the message of the failed
    // save is made from it: the test below looks for "is full" in that text. The half already
    // written stays in the AtomicFile and must not reach the target.
    file.setError(ENOSPC);
    return false;
  }
};

TEST_F(DocumentTest, FailingWriteLeavesTheOldFileWhole) {
  auto original = makeFile("a.zrv");
  original.reset();
  const QByteArray before = readAll(path("a.zrv"));
  FailingDocument document;
  ASSERT_EQ(document.readFromFile(path("a.zrv")), 0);
  addAccount(document, U"lost");
  document.markChanged();
  QSignalSpy finished(&document, &Document::saveFinished);
  EXPECT_EQ(document.save(), -2);
  // The message names the cause the system gave.
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished.at(0).at(1).toString().contains(u"is full"_s)) << finished.at(0).at(1).toString().toStdString();
  // A failed save leaves three things in order: the old bytes untouched, the document still marked
  // changed, and the lock file gone. A lock left behind would stand in the way of the next save.
  EXPECT_EQ(readAll(path("a.zrv")), before);
  EXPECT_TRUE(document.isChanged());
  EXPECT_FALSE(QFileInfo::exists(path("a.zrv.lock")));
}

TEST_F(DocumentTest, AutosaveAfterAChangeWithinTheQuietTime) {
  auto document = makeFile("auto.zrv");
  // Both times are in milliseconds. The first is the quiet time after the latest change, the
  // second the longest a change may wait while others keep coming.
  document->setAutosaveDelays(50, 200);
  QSignalSpy finished(document.get(), &Document::saveFinished);
  // The test does not call markChanged(): announcing the undo step and adding the account must be
  // enough to mark the document changed and to set off the autosave.
  document->initUndo(Document::kUndoAdd);
  addAccount(*document, U"autosaved");
  EXPECT_TRUE(document->isChanged());
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
  EXPECT_FALSE(document->isChanged());
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("auto.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"autosaved"));
}

TEST_F(DocumentTest, AutosaveHasAnUpperBoundWhileChangesKeepComing) {
  auto document = makeFile("auto.zrv");
  // The quiet time never passes; the upper bound saves anyway.
  document->setAutosaveDelays(60000, 100);
  QSignalSpy finished(document.get(), &Document::saveFinished);
  // A change every 10 ms keeps the 60 s quiet time from running out, so a save within these 200
  // rounds, about 2 s, can only come from the 100 ms bound.
  for (int i = 0; i < 200 && finished.isEmpty(); ++i) {
    document->markChanged();
    QTest::qWait(10);
  }
  ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
}

TEST_F(DocumentTest, AChangeInTheFoldersOfAFileBeingOpenedMergesNothing) {
  // The returned document is dropped at once; the file it made is all that is needed, and no
  // second watch is left on the folder.
  makeFile("opened.zrv");
  Document document;
  QSignalSpy finished(&document, &Document::readFinished);
  QSignalSpy merged(&document, &Document::outsideChangeMerged);
  // The queue is held until the watch has told of the change, so that its look at the file is queued behind
  // the load, as when the change comes while a large file loads.
  std::promise<void> release;
  // The shared future can be copied into the queued block, which then waits on the same promise
  // that the test fulfils below.
  std::shared_future<void> held = release.get_future().share();
  document.queue().async([held] { held.wait(); });
  document.openFile(path("opened.zrv"));
  auto* watch = document.findChild<QFileSystemWatcher*>();
  ASSERT_NE(watch, nullptr);
  QSignalSpy folderChanged(watch, &QFileSystemWatcher::directoryChanged);
  writeAll(path("beside.txt"), "another file in the same folder");
  // The outcome is kept and the queue released before it is asserted, so the held block ends
  // whether or not the watch reported the change.
  const bool told = folderChanged.wait(5000);
  release.set_value();
  ASSERT_TRUE(told);
  // The load and the look behind it run before the main thread hears of the load.
  document.queue().sync([] {});
  ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
  EXPECT_EQ(finished.front().front().toInt(), 0);
  // A look at the file that was queued in the meantime is run to its end, and the signals it sent
  // to this thread are delivered, before the count is judged. Without both steps a late merge
  // would go unnoticed.
  document.queue().sync([] {});
  QCoreApplication::processEvents();
  EXPECT_EQ(merged.count(), 0);
  EXPECT_FALSE(document.isChanged());
}

TEST_F(DocumentTest, OutsideChangeIsMergedOnceAndOurOwnSaveIsNotReRead) {
  auto document = makeFile("watched.zrv");
  QSignalSpy merged(document.get(), &Document::outsideChangeMerged);
  {
    Document other;
    ASSERT_EQ(other.readFromFile(path("watched.zrv")), 0);
    addAccount(other, U"from outside");
    ASSERT_EQ(other.save(), 0);
  }
  ASSERT_TRUE(merged.wait(5000));
  EXPECT_EQ(merged.at(0).at(0).toInt(), 0);
  EXPECT_TRUE(hasAccount(*document, U"from outside"));
  // Time for a second report of the same change. One save can raise several file and folder
  // events, and they must lead to one merge.
  QTest::qWait(300);
  EXPECT_EQ(merged.count(), 1);
  // The watch follows the file across the rename of every atomic save: a second outside save is seen too.
  {
    Document other;
    ASSERT_EQ(other.readFromFile(path("watched.zrv")), 0);
    addAccount(other, U"again from outside");
    ASSERT_EQ(other.save(), 0);
  }
  ASSERT_TRUE(merged.count() > 1 || merged.wait(5000));
  EXPECT_TRUE(hasAccount(*document, U"again from outside"));
  QTest::qWait(300);
  merged.clear();
  addAccount(*document, U"ours");
  document->markChanged();
  ASSERT_EQ(document->save(), 0);
  // The watch reports through the event loop, its look at the file runs on the queue, and the
  // result returns through the event loop. Hence wait, sync and wait again: a count of 0 means
  // something only after all three.
  QTest::qWait(500);
  document->queue().sync([] {});
  QTest::qWait(100);
  EXPECT_EQ(merged.count(), 0);
}

TEST_F(DocumentTest, TwoCopiesEditingAndSavingAtOnceKeepEveryEdit) {
  auto first = makeFile("both.zrv");
  Document second;
  ASSERT_EQ(second.readFromFile(path("both.zrv")), 0);
  first->setAutosaveEnabled(false);
  second.setAutosaveEnabled(false);
  constexpr int kEdits = 15;
  // Each side saves from its own queue while the other edits, so that saves overlap.
  for (int i = 0; i < kEdits; ++i) {
    addAccount(*first, U"first " + std::u32string(1, char32_t(U'a' + i)));
    first->markChanged();
    first->saveAsync();
    addAccount(second, U"second " + std::u32string(1, char32_t(U'a' + i)));
    second.markChanged();
    second.saveAsync();
    QTest::qWait(5);
  }
  QSignalSpy firstDone(first.get(), &Document::saveFinished);
  QSignalSpy secondDone(&second, &Document::saveFinished);
  first->queue().sync([] {});
  second.queue().sync([] {});
  QTest::qWait(50);
  // The order matters. The first save merges what the second document wrote earlier and writes the
  // union; the second save does the same on top. After both, the file must hold all 2 * 15 = 30
  // accounts, whichever of the overlapping saves came last.
  ASSERT_EQ(first->save(), 0);
  ASSERT_EQ(second.save(), 0);
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("both.zrv")), 0);
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_TRUE(hasAccount(reread, U"first " + std::u32string(1, char32_t(U'a' + i)))) << i;
    EXPECT_TRUE(hasAccount(reread, U"second " + std::u32string(1, char32_t(U'a' + i)))) << i;
  }
}

TEST_F(DocumentTest, CacheFolderIsStableAndBackupCarriesTheFileName) {
  Document document;
  // The cache folder is derived from the file name, so there is none before a name is set. The
  // same path gives the same folder in every document, which is how a backup is found again;
  // another name gives another folder.
  EXPECT_TRUE(document.cacheFolder().isEmpty());
  document.setFileName(path("Budget.zrv"));
  const QString folder = document.cacheFolder();
  EXPECT_TRUE(folder.startsWith(path("cache")));
  EXPECT_EQ(QFileInfo(document.backupPath()).fileName(), u"Budget.zrv"_s);
  Document same;
  same.setFileName(path("Budget.zrv"));
  EXPECT_EQ(same.cacheFolder(), folder);
  same.setFileName(path("Other.zrv"));
  EXPECT_NE(same.cacheFolder(), folder);
}

TEST_F(DocumentTest, CacheFilesAreThisDatabasesImagesNewestFirstByStamp) {
  auto document = makeFile("c.zrv");
  uint64_t id = 0;
  document->queue().sync([&] { id = document->database()->Header.ID; });
  const QString folder = document->cacheFolder();
  const QString stem = QString::number(id);
  // The stamps are compared as numbers: 100, 20, 5, where text order would put "5" before "20" and
  // "100". The ending ".x" is no number and goes last. The image of ID 77 and the database file
  // are left out because their names do not start with this database's ID.
  for (const QString& name : {stem + ".5", stem + ".100", stem + ".20", stem + ".x", u"77.999"_s, u"c.zrv"_s})
    writeAll(QDir(folder).filePath(name), "x");
  QStringList files;
  document->queue().sync([&] { files = document->cacheFiles(); });
  EXPECT_EQ(files, (QStringList{stem + ".100", stem + ".20", stem + ".5", stem + ".x"}));
}

}  // namespace

namespace {

class SettingsForNextSaveTest : public DocumentFixture {};

TEST_F(SettingsForNextSaveTest, EachReachesTheFileWithTheNextSave) {
  auto document = makeFile("settings.zrv");
  document->setAutosaveEnabled(false);
  // The period and the switch are no reason to save by themselves; the others are.
  struct Change {
    std::function<void()> change;
    bool marksChanged;
  };
  const std::vector<Change> changes = {
      {[&] { document->setShowClosedAccounts(true); }, false},
      {[&] { document->setCloudAccountText(QStringLiteral("{\"account\":\"\"}")); }, true},
      {[&] { document->setDefaultCurrency(document->defaultCurrency()); }, true},
      {[&] {
         // The period is put back unchanged and still counts as an unsaved setting.
         // setDefaultCurrency() above is likewise given the currency already in force and yet
         // marks the document changed, so callers cannot rely on equal values being ignored.
         quenz::TimeInterval period = document->period();
         document->setPeriod(period);
       },
       false}};
  // Each round begins with both flags clear, which the save at the end of the round before must
  // have achieved. A change raises exactly one of them: isChanged() or hasUnsavedSettings().
  for (const Change& c : changes) {
    ASSERT_FALSE(document->isChanged());
    ASSERT_FALSE(document->hasUnsavedSettings());
    c.change();
    EXPECT_EQ(document->isChanged(), c.marksChanged);
    EXPECT_EQ(document->hasUnsavedSettings(), !c.marksChanged);
    ASSERT_EQ(document->save(), 0);
  }
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("settings.zrv")), 0);
  EXPECT_TRUE(reread.showClosedAccounts());
  EXPECT_EQ(reread.cloudAccountText(), QStringLiteral("{\"account\":\"\"}"));
}

}  // namespace

namespace {

class SplitSaveTest : public DocumentFixture {};

TEST_F(SplitSaveTest, FileCompressedOffTheEngineIsTheEnginesOwnSave) {
  auto document = makeFile("split.zrv");
  for (int i = 0; i < 50; ++i) addAccount(*document, U"account " + std::u32string(1, char32_t(U'A' + i)));
  document->setShowClosedAccounts(true);
  ASSERT_EQ(document->save(true), 0);
  QByteArray engineBytes;
  // The engine saves the same store into memory once the document's save is done. Nothing changes
  // the store in between, so any differing byte comes from the document's own way of compressing
  // and writing.
  document->queue().sync([&] {
    DataOutputStream out;
    out.OpenMemory();
    ASSERT_EQ(document->database()->Save(out), 0);
    engineBytes = out.GetData();
  });
  EXPECT_EQ(readAll(path("split.zrv")), engineBytes);
}

// The engine's own save of the document, byte for byte what the document's save must write.
QByteArray engineSave(Document& document) {
  QByteArray bytes;
  document.queue().sync([&] {
    DataOutputStream out;
    out.OpenMemory();
    // On failure the bytes stay empty. Compared with a saved file they then make the test fail
    // rather than pass by accident.
    if (document.database()->Save(out) == 0) bytes = out.GetData();
  });
  return bytes;
}

TEST_F(SplitSaveTest, EverySaveWritesOnlyItsOwnDocumentWhateverSavedBefore) {
  // The record block of one save is kept for the next, in this document or another, larger or smaller.
  auto large = makeFile("large.zrv");
  auto small = makeFile("small.zrv");
  for (int i = 0; i < 400; ++i) addAccount(*large, U"large account " + std::u32string(i % 50 + 1, U'L'));
  addAccount(*small, U"small account");
  // The order goes from large to small, back to large, and saves each document twice running. A
  // block kept from a larger save and not cut down would leave old records at the end of the small
  // file.
  const struct {
    Document* document;
    const char* file;
  } saves[] = {{large.get(), "large.zrv"}, {small.get(), "small.zrv"}, {large.get(), "large.zrv"},
               {large.get(), "large.zrv"}, {small.get(), "small.zrv"}, {small.get(), "small.zrv"}};
  int round = 0;
  for (const auto& save : saves) {
    SCOPED_TRACE(round++);
    // round was raised in the line above, so the first pass adds a name with one M and later
    // passes longer ones. The large document thus differs at each of its turns, and bytes left
    // from an earlier save would show.
    if (save.document == large.get()) addAccount(*large, U"one more " + std::u32string(round, U'M'));
    ASSERT_EQ(save.document->save(false), 0);
    EXPECT_EQ(readAll(path(save.file)), engineSave(*save.document));
    QSignalSpy finished(save.document, &Document::saveFinished);
    save.document->markChanged();
    save.document->saveAsync();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(readAll(path(save.file)), engineSave(*save.document));
  }
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("small.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"small account"));
  // This is the name of the large document's first account (i = 0 gives one L). It must not have
  // reached the small file through the shared block.
  EXPECT_FALSE(hasAccount(reread, U"large account L"));
}

TEST_F(SplitSaveTest, AutosaveLeavesTheEngineFreeWhileItWrites) {
  auto document = makeFile("free.zrv");
  document->setAutosaveEnabled(false);
  document->markChanged();
  QSignalSpy finished(document.get(), &Document::saveFinished);
  document->saveAsync();
  // The main thread can use the engine while the save runs, and the save still lands whole.
  for (int i = 0; i < 20; ++i) document->format(1, 0, false);
  ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
  EXPECT_FALSE(document->isChanged());
  Document reread;
  EXPECT_EQ(reread.readFromFile(path("free.zrv")), 0);
}

TEST_F(SplitSaveTest, AccessesGetInWhileTheSaveWalksTheEntriesAndAChangeMadeThenIsSaved) {
  auto document = makeFile("walk.zrv");
  document->setAutosaveEnabled(false);
  // Accounts and their names: the walk over them stops many times for waiting accesses.
  for (int i = 0; i < 1500; ++i) addAccount(*document, U"account " + std::u32string(i % 40 + 1, U'A'));
  const QString file = path("walk.zrv");
  bool changedInWalk = false;
  // Whether an access falls into the walk is a matter of timing, so the save is repeated up to 20
  // times until one did.
  for (int round = 0; round < 20 && !changedInWalk; ++round) {
    SCOPED_TRACE(round);
    // Atomic because this thread sets it while the other polls it. changedInWalk needs no such
    // care: the other thread alone touches it until join(), and this one reads it afterwards.
    std::atomic<bool> done{false};
    // Another thread uses the engine all the time the save runs. Inside exclusive(), a running block
    // that stopped to let this access in while the file's lock is held is the save, in its walk (between
    // blocks, the save may already have taken its records and be writing them).
    std::thread user([&] {
      while (!done) {
        document->queue().exclusive([&] {
          if (changedInWalk || !document->queue().lettingWaitingIn()) return;
          // The lock is tried without waiting. Getting it means that no save holds the file, so
          // the block that let this access in was something else, and the account is not added.
          FileLock probe(file);
          if (probe.lock(0)) return;
          quenz::TAccount account;
          account.Name = U"added while the save walked";
          changedInWalk = document->database()->Accounts().Add(account) != 0;
        });
      }
    });
    QSignalSpy finished(document.get(), &Document::saveFinished);
    document->markChanged();
    document->saveAsync();
    const bool saved = finished.wait(10000);
    // The thread is stopped and joined before the ASSERT below can leave the test: destroying a
    // std::thread that is still joinable ends the whole program.
    done = true;
    user.join();
    ASSERT_TRUE(saved);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    // Whatever the accesses did, the file is the engine's own save of the store as it is now.
    EXPECT_EQ(readAll(file), engineSave(*document));
  }
  ASSERT_TRUE(changedInWalk) << "no access got in while a save walked the entries";
  Document reread;
  ASSERT_EQ(reread.readFromFile(file), 0);
  EXPECT_TRUE(hasAccount(reread, U"added while the save walked"));
}

// A database made from fixed IDs at a fixed time, so that its saved bytes are the same at every run.
class PinnedSaveTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    quenz::clock::SetForTesting(int64_t{1766145600}, int64_t{4321});
    // No template: the built-in new database, which the build does not make.
    Document::setTemplateFolders({path("no templates")});
  }
  void TearDown() override {
    // The fixed time and the ID seed belong to the process and not to one test; left in place they
    // would carry over into the tests that follow.
    quenz::clock::SetForTesting(std::nullopt);
    quenz::TCoreDB::SeedIDsForTesting(std::nullopt);
    DocumentFixture::TearDown();
  }
};

// The bytes an owner's save wrote before the head's preparation was left to the engine, pinned by their
// digest: with the default currency as the file has it, and changed (which gives the head a new stamp).
TEST_F(PinnedSaveTest, SaveWritesTheBytesItAlwaysWrote) {
  struct Case {
    const char* file;
    bool newDefaultCurrency;
    const char* sha256;
  };
  const Case cases[] = {
      {"same_currency.zrv", false, "619cd45fa14949fdfc47505fb7a10da6d34373f84c2a816bc6e1b21c8898c51c"},
      {"new_currency.zrv", true, "381d6cb634c0c08f3b205e1447f990d669e223ecbf4dec89bafc824f0b09e6b8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Seeded anew for each case, so that the IDs, and with them the bytes, do not depend on how
    // many the case before used up.
    quenz::TCoreDB::SeedIDsForTesting(20261219);
    Document document;
    document.newFromTemplate({"en-US"});
    document.setFileName(path(QString::fromLatin1(c.file)));
    addAccount(document, U"pinned account");
    uint64_t currency = 0;
    document.queue().sync([&] {
      quenz::TCurrency record;
      record.Name = U"pinned currency";
      record.Symbol = U"P";
      currency = document.database()->Currencies().Add(record);
    });
    ASSERT_NE(currency, 0u);
    if (c.newDefaultCurrency) document.setDefaultCurrency(currency);
    quenz::TimeInterval period = document.period();
    period.BeginDate.Val -= 31;
    document.setPeriod(period);
    ASSERT_EQ(document.save(true), 0);
    const QByteArray bytes = readAll(path(QString::fromLatin1(c.file)));
    // The digest covers the whole file, so a change in the format, in the order of records or in
    // the steps above alters it. The comparison with engineSave() then tells whether the engine's
    // output moved or only the document's way of writing it.
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(), c.sha256);
    EXPECT_EQ(bytes, engineSave(document));
  }
}

}  // namespace

namespace {

class SaveAtCloseTest : public DocumentFixture {};

TEST_F(SaveAtCloseTest, DocumentDestroyedWhileItsAutosaveRunsLeavesAWholeFile) {
  for (int round = 0; round < 5; ++round) {
    auto document = makeFile("gone.zrv");
    addAccount(*document, U"last");
    document->markChanged();
    document->saveAsync();
    // The document goes away with its save still queued or running, and saveFinished is not
    // awaited. Destruction must let that save complete, since the file is read straight afterwards
    // and has to hold the account. Five rounds vary the moment at which it strikes.
    document.reset();
    Document reread;
    ASSERT_EQ(reread.readFromFile(path("gone.zrv")), 0) << round;
    EXPECT_TRUE(hasAccount(reread, U"last")) << round;
  }
}

}  // namespace
