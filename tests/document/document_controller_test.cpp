// The document controller on real files: New, Open (twice), Open Recent, the last session, Close and Quit
// that save, the command line, and the errors it reports.
#include <QCoreApplication>
#include <QSettings>

#include "document_controller.h"
#include "document_fixture.h"

namespace {

// Each test builds its own DocumentController over files in the fixture's folder, drives it
// through opening, editing, saving and closing, and judges the outcome twice: by the signals a
// QSignalSpy caught and by reading the file back into a second Document. A spy has to exist before
// the call whose signal it counts. Long autosave delays keep the timer out of tests about closing
// and quitting, while short ones provoke it. SetUp points QSettings at an ini file in the test's
// folder, so settings written by default-constructed QSettings objects stay out of the user's own.
class DocumentControllerTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // A QSettings built without arguments takes both names from QCoreApplication, so they have to
    // be set before the first one is created.
    QCoreApplication::setOrganizationName(QStringLiteral("quenz-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("document-controller"));
    // The default constructor picks this format, and the path below is registered for ini files in
    // user scope only. Both must come before the first QSettings object, because setPath does not
    // move objects that already exist.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings().clear();
  }
};

TEST_F(DocumentControllerTest, NewSavesAtOnceAtThePathAskedForAndAsksForAWindow) {
  DocumentController controller;
  QSignalSpy opened(&controller, &DocumentController::documentOpened);
  // A file the user chose to replace is replaced, even one of another database.
  writeAll(path("new.zrv"), "not a database");
  Document* document = controller.newDocument(path("new.zrv"), {"en"});
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(opened.count(), 1);
  EXPECT_FALSE(document->isChanged());
  // Nothing in the test asks for a save, so a clean read by a separate Document shows that
  // newDocument itself wrote a database over the plain text.
  Document reread;
  EXPECT_EQ(reread.readFromFile(path("new.zrv")), 0);
  // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
  // instead of stopping the program.
  EXPECT_EQ(controller.recentDocuments().value(0), QFileInfo(path("new.zrv")).absoluteFilePath());
}

TEST_F(DocumentControllerTest, NewInAFolderThatCannotBeWrittenReportsAndKeepsNothing) {
  DocumentController controller;
  QSignalSpy errors(&controller, &DocumentController::errorOccurred);
  // Neither parent folder exists, and newDocument is expected to fail rather than create them.
  EXPECT_EQ(controller.newDocument(path("missing/folder/new.zrv")), nullptr);
  ASSERT_EQ(errors.count(), 1);
  // The signal carries the document as argument 0 and the message text as argument 2.
  EXPECT_FALSE(errors.at(0).at(2).toString().isEmpty());
  EXPECT_TRUE(controller.documents().isEmpty());
}

TEST_F(DocumentControllerTest, SecondOpenOfAnOpenFileRaisesItsWindow) {
  makeFile("a.zrv");
  DocumentController controller;
  QSignalSpy opened(&controller, &DocumentController::documentOpened);
  QSignalSpy raised(&controller, &DocumentController::raiseRequested);
  Document* first = controller.openDocument(path("a.zrv"));
  ASSERT_NE(first, nullptr);
  // QDir::filePath does not clean the "./" away, so this is a different spelling of the same file.
  // Comparing the raw strings would miss the match and open the file a second time.
  Document* second = controller.openDocument(QDir(folder_.path()).filePath("./a.zrv"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(opened.count(), 1);
  ASSERT_EQ(raised.count(), 1);
  EXPECT_EQ(raised.at(0).at(0).value<Document*>(), first);
  EXPECT_EQ(controller.documents().size(), 1);
}

TEST_F(DocumentControllerTest, FailedOpenReportsTheDecodedMessage) {
  // A hundred equal bytes are no database, and there is no backup copy to fall back on, so the
  // open fails with code -1, whose text is compared below.
  writeAll(path("bad.zrv"), QByteArray(100, 'x'));
  DocumentController controller;
  QSignalSpy errors(&controller, &DocumentController::errorOccurred);
  EXPECT_EQ(controller.openDocument(path("bad.zrv")), nullptr);
  ASSERT_EQ(errors.count(), 1);
  // No document came of the open, so the signal's document argument is null.
  EXPECT_EQ(errors.at(0).at(0).value<Document*>(), nullptr);
  EXPECT_EQ(errors.at(0).at(2).toString(), Document::errorMessage(-1));
  EXPECT_TRUE(controller.documents().isEmpty());
}

TEST_F(DocumentControllerTest, RecentDocumentsNewestFirstWithoutDuplicatesAndCapped) {
  DocumentController controller;
  // Two files more than the list holds: with a limit of 10, r0 to r11 would be opened and r0 and
  // r1 would drop off the end.
  for (int i = 0; i < DocumentController::kMaxRecentDocuments + 2; ++i) {
    const QString name = QStringLiteral("r%1.zrv").arg(i);
    makeFile(name);
    Document* document = controller.openDocument(path(name));
    ASSERT_NE(document, nullptr);
    // Closed each time so that opening r5 again below is a real open and not the raising of a
    // window.
    controller.closeDocument(document);
  }
  // r5 is still in the list, so this must move its entry to the front. A second entry would show
  // in the count, and r0 must stay gone.
  controller.closeDocument(controller.openDocument(path("r5.zrv")));
  const QStringList recent = controller.recentDocuments();
  EXPECT_EQ(recent.size(), DocumentController::kMaxRecentDocuments);
  EXPECT_EQ(recent.value(0), QFileInfo(path("r5.zrv")).absoluteFilePath());
  EXPECT_EQ(recent.count(QFileInfo(path("r5.zrv")).absoluteFilePath()), 1);
  EXPECT_FALSE(recent.contains(QFileInfo(path("r0.zrv")).absoluteFilePath()));
  controller.clearRecentDocuments();
  EXPECT_TRUE(controller.recentDocuments().isEmpty());
}

TEST_F(DocumentControllerTest, CloseSavesWhatIsUnsaved) {
  makeFile("c.zrv");
  DocumentController controller;
  // Delays this long keep autosave from firing during the test, so what is found in the file was
  // written by closeDocument.
  controller.setAutosaveDelays(600000, 600000);
  Document* document = controller.openDocument(path("c.zrv"));
  ASSERT_NE(document, nullptr);
  // No markChanged follows: an edit made after initUndo is enough for the document to count as
  // changed.
  document->initUndo(Document::kUndoAdd);
  addAccount(*document, U"saved at close");
  QSignalSpy closing(&controller, &DocumentController::documentClosing);
  EXPECT_TRUE(controller.closeDocument(document));
  EXPECT_EQ(closing.count(), 1);
  EXPECT_TRUE(controller.documents().isEmpty());
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("c.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"saved at close"));
}

TEST_F(DocumentControllerTest, PeriodAndSwitchAloneAreSavedAtCloseAndNotBefore) {
  makeFile("p.zrv");
  DocumentController controller;
  // Autosaving as soon as it would: a change of the period alone must not make it write.
  controller.setAutosaveDelays(0, 0);
  Document* document = controller.openDocument(path("p.zrv"));
  ASSERT_NE(document, nullptr);
  const QByteArray before = readAll(path("p.zrv"));
  // Months count from 0, so this runs from 1 January to 31 December 2001. The type is the engine's
  // own date, not Qt's.
  const quenz::TimeInterval period(quenz::QDate(2001, 0, 1), quenz::QDate(2001, 11, 31));
  document->setPeriod(period);
  document->setShowClosedAccounts(true);
  QSignalSpy saved(document, &Document::saveFinished);
  // wait runs the event loop, which gives a zero-delay autosave its chance to start. It returns
  // false when 300 ms pass without the signal.
  EXPECT_FALSE(saved.wait(300));
  // Data and settings have separate flags: isChanged stays false, and hasUnsavedSettings alone
  // tells closeDocument that there is something to write.
  EXPECT_FALSE(document->isChanged());
  EXPECT_TRUE(document->hasUnsavedSettings());
  EXPECT_EQ(readAll(path("p.zrv")), before);

  EXPECT_TRUE(controller.closeDocument(document));
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("p.zrv")), 0);
  EXPECT_EQ(reread.period().BeginDate.Val, period.BeginDate.Val);
  EXPECT_EQ(reread.period().EndDate.Val, period.EndDate.Val);
  EXPECT_TRUE(reread.showClosedAccounts());
}

TEST_F(DocumentControllerTest, PeriodGoesWithTheNextSaveOfData) {
  makeFile("q.zrv");
  DocumentController controller;
  controller.setAutosaveDelays(0, 0);
  Document* document = controller.openDocument(path("q.zrv"));
  ASSERT_NE(document, nullptr);
  const quenz::TimeInterval period(quenz::QDate(2002, 0, 1), quenz::QDate(2002, 0, 31));
  document->setPeriod(period);
  // The spy is set up before the edit, because with zero delays the save may follow at once.
  QSignalSpy saved(document, &Document::saveFinished);
  document->initUndo(Document::kUndoAdd);
  addAccount(*document, U"with the period");
  ASSERT_TRUE(saved.wait(10000));
  // The save was caused by the new account, but it wrote the period too and so cleared the
  // settings flag.
  EXPECT_FALSE(document->hasUnsavedSettings());
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("q.zrv")), 0);
  EXPECT_EQ(reread.period().BeginDate.Val, period.BeginDate.Val);
  EXPECT_TRUE(controller.closeDocument(document));
}

TEST_F(DocumentControllerTest, CloseWhoseSaveFailsKeepsTheDocumentOpenUnlessDiscarding) {
  makeFile("d.zrv");
  DocumentController controller;
  controller.setAutosaveDelays(600000, 600000);
  Document* document = controller.openDocument(path("d.zrv"));
  ASSERT_NE(document, nullptr);
  // The flag alone is enough to make closeDocument try a save; no data has to differ.
  document->markChanged();
  // Another database now stands at the path: saving over it would lose it.
  makeFile("other.zrv");
  // QFile::copy refuses to overwrite an existing file, so the old one has to go first.
  ASSERT_TRUE(QFile::remove(path("d.zrv")));
  ASSERT_TRUE(QFile::copy(path("other.zrv"), path("d.zrv")));
  QSignalSpy errors(&controller, &DocumentController::errorOccurred);
  QSignalSpy closeFailed(&controller, &DocumentController::closeFailed);
  EXPECT_FALSE(controller.closeDocument(document));
  EXPECT_EQ(controller.documents().size(), 1);
  // Told once, by the signal that lets the user choose a way out.
  EXPECT_EQ(closeFailed.count(), 1);
  EXPECT_EQ(errors.count(), 0);
  // With true as the second argument the close goes through without a successful save, so the
  // other database is left in place.
  EXPECT_TRUE(controller.closeDocument(document, true));
}

TEST_F(DocumentControllerTest, QuitSavesAndTheNextStartReopensTheSession) {
  makeFile("s1.zrv");
  makeFile("s2.zrv");
  {
    // The inner scope destroys this controller before the next one is built, as between two runs
    // of the program.
    DocumentController controller;
    controller.setAutosaveDelays(600000, 600000);
    Document* one = controller.openDocument(path("s1.zrv"));
    ASSERT_NE(controller.openDocument(path("s2.zrv")), nullptr);
    one->initUndo(Document::kUndoAdd);
    addAccount(*one, U"saved at quit");
    EXPECT_TRUE(controller.quit());
    // quit empties the list of documents, so the session has to be remembered apart from it for
    // the next controller to find.
    EXPECT_TRUE(controller.documents().isEmpty());
  }
  ASSERT_TRUE(QFile::remove(path("s2.zrv")));
  DocumentController next;
  QSignalSpy errors(&next, &DocumentController::errorOccurred);
  // The return value counts the documents that were reopened: two were open at quit, s2.zrv is
  // removed, so 1 remains.
  EXPECT_EQ(next.reopenLastSession(), 1);
  ASSERT_EQ(next.documents().size(), 1);
  EXPECT_TRUE(hasAccount(*next.documents().first(), U"saved at quit"));
  EXPECT_EQ(errors.count(), 0) << "a file gone since is simply not reopened";
}

TEST_F(DocumentControllerTest, CommandLineOpensDocumentFilesOnly) {
  makeFile("cli.zrv");
  writeAll(path("notes.txt"), "x");
  DocumentController controller;
  // The result counts opened documents. The option, its value and the existing text file are
  // passed over, which leaves only cli.zrv.
  EXPECT_EQ(controller.openCommandLine({"-platform", "offscreen", path("notes.txt"), path("cli.zrv")}), 1);
  ASSERT_EQ(controller.documents().size(), 1);
  EXPECT_EQ(controller.documents().first()->fileName(), QFileInfo(path("cli.zrv")).absoluteFilePath());
}

TEST_F(DocumentControllerTest, AutosaveOfAnOpenDocument) {
  makeFile("auto.zrv");
  DocumentController controller;
  controller.setAutosaveDelays(30, 100);
  Document* document = controller.openDocument(path("auto.zrv"));
  ASSERT_NE(document, nullptr);
  // saveFinished carries the result code as argument 0, and 0 means success. The wait below is far
  // longer than the delays to allow for a slow machine.
  QSignalSpy saved(document, &Document::saveFinished);
  document->initUndo(Document::kUndoAdd);
  addAccount(*document, U"autosaved");
  ASSERT_TRUE(saved.wait(5000));
  EXPECT_EQ(saved.at(0).at(0).toInt(), 0);
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("auto.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"autosaved"));
}

TEST_F(DocumentControllerTest, DocumentRestoredFromItsBackupIsToldOnce) {
  auto original = makeFile("r.zrv");
  // QFile::copy does not create folders, so the cache folder must exist before the backup copy is
  // placed there.
  QDir().mkpath(original->cacheFolder());
  ASSERT_TRUE(QFile::copy(path("r.zrv"), original->backupPath()));
  // The first document is gone before its file is damaged, so the controller's open is the only
  // one that meets the bad bytes.
  original.reset();
  writeAll(path("r.zrv"), QByteArray(500, 'z'));
  DocumentController controller;
  QSignalSpy notices(&controller, &DocumentController::noticeRequested);
  // The open succeeds although the file is unreadable, because the data comes from the backup
  // copy. Without one, the same kind of damage gives null and an error.
  ASSERT_NE(controller.openDocument(path("r.zrv")), nullptr);
  EXPECT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(1).toString(), Document::restoredFromBackupMessage());
}

// The ASSERT only leaves this helper, not the test that calls it. Clearing the write bits is
// enough to make a save refuse the file, as the callers expect.
void makeReadOnly(const QString& file) { ASSERT_EQ(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup), true); }

TEST_F(DocumentControllerTest, CloseThatCannotSaveToldOnceThenSavedElsewhereGoesOnThere) {
  makeFile("a.zrv");
  makeFile("taken.zrv");
  DocumentController controller;
  QSignalSpy failed(&controller, &DocumentController::closeFailed);
  QSignalSpy errors(&controller, &DocumentController::errorOccurred);
  Document* document = controller.openDocument(path("a.zrv"));
  ASSERT_NE(document, nullptr);
  // Autosave is off so that the failing save is the one made by closeDocument and closeFailed is
  // the only signal that tells of it.
  document->setAutosaveEnabled(false);
  makeReadOnly(path("a.zrv"));
  makeReadOnly(path("taken.zrv"));
  addAccount(*document, U"unsaved");
  document->markChanged();

  EXPECT_FALSE(controller.closeDocument(document));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_TRUE(failed.at(0).at(1).toString().contains(QStringLiteral("is read-only")));
  EXPECT_EQ(errors.count(), 0);
  ASSERT_EQ(controller.documents().size(), 1);

  // Elsewhere where it cannot be saved either: told, and the document stays at its file.
  EXPECT_FALSE(controller.saveDocumentAs(document, path("taken.zrv")));
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(document->fileName(), QFileInfo(path("a.zrv")).absoluteFilePath());

  // A successful save elsewhere moves the document: its file name, its changed flag and the newest
  // recent entry all follow the new path.
  ASSERT_TRUE(controller.saveDocumentAs(document, path("elsewhere.zrv")));
  EXPECT_EQ(document->fileName(), QFileInfo(path("elsewhere.zrv")).absoluteFilePath());
  EXPECT_FALSE(document->isChanged());
  EXPECT_EQ(controller.recentDocuments().value(0), QFileInfo(path("elsewhere.zrv")).absoluteFilePath());
  // Later edits go to the new file.
  addAccount(*document, U"later");
  document->markChanged();
  // a.zrv is still read-only, so this close can succeed only by saving to elsewhere.zrv.
  EXPECT_TRUE(controller.closeDocument(document));
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("elsewhere.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"unsaved"));
  EXPECT_TRUE(hasAccount(reread, U"later"));
}

TEST_F(DocumentControllerTest, CloseWithoutSavingLeavesTheFileAndKeepsTheChangeImages) {
  makeFile("a.zrv");
  DocumentController controller;
  Document* document = controller.openDocument(path("a.zrv"));
  ASSERT_NE(document, nullptr);
  makeReadOnly(path("a.zrv"));
  const QByteArray before = readAll(path("a.zrv"));
  document->initUndo(Document::kUndoAdd);
  addAccount(*document, U"in the cache");
  document->writeAutosyncData();
  // An empty synchronous block returns once the blocks queued before it have run, so the images
  // are on disk before they are listed.
  document->queue().sync([] {});
  // The folder and the file names are copied now, because the document must not be used after it
  // is closed.
  const QString cache = document->cacheFolder();
  const QStringList images = document->cacheFiles();
  ASSERT_FALSE(images.isEmpty());
  // The ordinary close fails on the read-only file and leaves the document open, so the discarding
  // close below still has one to work on.
  EXPECT_FALSE(controller.closeDocument(document));
  EXPECT_TRUE(controller.closeDocument(document, true));
  EXPECT_TRUE(controller.documents().isEmpty());
  EXPECT_EQ(readAll(path("a.zrv")), before);
  for (const QString& image : images) EXPECT_TRUE(QFileInfo::exists(QDir(cache).filePath(image))) << image.toStdString();
}

TEST_F(DocumentControllerTest, SaveAllSavesEveryChangedDocumentAndTellsAFailure) {
  makeFile("a.zrv");
  makeFile("b.zrv");
  DocumentController controller;
  Document* a = controller.openDocument(path("a.zrv"));
  Document* b = controller.openDocument(path("b.zrv"));
  ASSERT_TRUE(a && b);
  addAccount(*a, U"saved at the end");
  a->markChanged();
  // Only one of the two documents is changed here, so the call succeeds. In the second round b
  // cannot be written, which makes the whole result false and leaves b changed.
  EXPECT_TRUE(controller.saveAll());
  EXPECT_FALSE(a->isChanged());
  makeReadOnly(path("b.zrv"));
  b->markChanged();
  EXPECT_FALSE(controller.saveAll());
  EXPECT_TRUE(b->isChanged());
  Document reread;
  ASSERT_EQ(reread.readFromFile(path("a.zrv")), 0);
  EXPECT_TRUE(hasAccount(reread, U"saved at the end"));
}

}  // namespace
