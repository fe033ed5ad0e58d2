// The program's documents and their windows, joined as ApplicationMain joins them: a window for every
// document opened, closed with it; the launch paths; the start window; errors as alerts; and the Edit
// menu's Undo and Redo on the active document's stack.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>

#include "alert.h"
#include "app_delegate.h"
#include "document_controller.h"
#include "document_window_manager.h"
#include "enter_password_controller.h"
#include "sheet.h"
#include "start_window.h"
#include "transactions.h"
#include "ui/main_window_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class DocumentWindowManagerTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    delegate = std::make_unique<AppDelegate>();
    controller = std::make_unique<DocumentController>();
    manager = std::make_unique<DocumentWindowManager>(*delegate, *controller);
    delegate->applicationDidFinishLaunching();
  }
  void TearDown() override {
    manager.reset();
    controller.reset();
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MainWindowFixture::TearDown();
  }

  MainViewController* shownWindow(Document* document) {
    MainViewController* window = manager->windowForDocument(document);
    EXPECT_NE(window, nullptr);
    if (!window) return nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->document() != nullptr; }, 5000));
    return window;
  }
  // Lets the deferred work of a close run (deleting the window, the start window coming back).
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<DocumentController> controller;
  std::unique_ptr<DocumentWindowManager> manager;
};

TEST_F(DocumentWindowManagerTest, LaunchPathsOpenFilesAndMakeNewDocumentsWhereNoneIs) {
  makeFile(u"existing.zrv"_s);
  EXPECT_TRUE(delegate->startWindow()->isVisible());
  EXPECT_EQ(manager->openLaunchPaths({path(u"existing.zrv"_s), path(u"fresh.zrv"_s)}), 2);
  ASSERT_EQ(controller->documents().size(), 2);
  EXPECT_TRUE(QFile::exists(path(u"fresh.zrv"_s)));
  EXPECT_EQ(manager->windows().size(), 2);
  for (Document* document : controller->documents()) {
    MainViewController* window = shownWindow(document);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Every document window carries the main menu.
    EXPECT_FALSE(window->menuBar()->actions().isEmpty());
  }
  EXPECT_FALSE(delegate->startWindow()->isVisible());
  EXPECT_EQ(delegate->startWindow()->recentDocuments().size(), 2);
  // The same file again raises its window instead of a second one.
  EXPECT_EQ(manager->openLaunchPaths({path(u"existing.zrv"_s)}), 1);
  EXPECT_EQ(manager->windows().size(), 2);
}

TEST_F(DocumentWindowManagerTest, LaunchNamingDocumentsShowsTheStartWindowOnlyWhenNoneOpens) {
  makeFile(u"named.zrv"_s);
  writeAll(path(u"damaged.zrv"_s), "not a database");
  for (const bool opens : {true, false}) {
    LaunchOptions options;
    options.documentPaths = {path(opens ? u"named.zrv"_s : u"damaged.zrv"_s)};
    AppDelegate launched(options);
    DocumentController documents;
    DocumentWindowManager windows(launched, documents);
    launched.applicationDidFinishLaunching();
    EXPECT_FALSE(launched.startWindow()->isVisible()) << opens;
    EXPECT_EQ(windows.openLaunchPaths(launched.takeLaunchPaths()), opens ? 1 : 0);
    settle();
    EXPECT_EQ(launched.startWindow()->isVisible(), !opens) << opens;
    for (Alert* alert : launched.startWindow()->findChildren<Alert*>()) alert->close();
    for (Document* d : documents.documents()) documents.closeDocument(d, true);
    settle();
  }
}

TEST_F(DocumentWindowManagerTest, ClosingTheWindowClosesTheDocumentAndBringsBackTheStartWindow) {
  makeFile(u"a.zrv"_s);
  Document* document = controller->openDocument(path(u"a.zrv"_s));
  ASSERT_NE(document, nullptr);
  QPointer<MainViewController> window = shownWindow(document);
  ASSERT_TRUE(window);
  // A change the window made without an undo step is saved on the way out.
  window->intervalMenuItem(u"Year"_s)->trigger();
  EXPECT_TRUE(window->close());
  settle();
  EXPECT_TRUE(controller->documents().isEmpty());
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(delegate->startWindow()->isVisible());
  auto reopened = openFile(u"a.zrv"_s);
  EXPECT_EQ(interval(*reopened), quenz::TimeInterval(quenz::QDate(2024, 0, 1), quenz::QDate(2024, 11, 31)));
}

// The tests' screen (800x600) is smaller than a first window: it opens maximized, so that nothing of it lies
// beyond the screen's edge.
TEST_F(DocumentWindowManagerTest, AFirstWindowLargerThanTheScreenOpensMaximizedWithinIt) {
  makeFile(u"a.zrv"_s);
  QSettings().remove(DocumentWindowManager::kWindowGeometryKey);
  QPointer<MainViewController> window = shownWindow(controller->openDocument(path(u"a.zrv"_s)));
  ASSERT_TRUE(window);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->isMaximized());
  EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  EXPECT_TRUE(window->close());
  settle();
}

TEST_F(DocumentWindowManagerTest, TheNextWindowOpensWhereAndAsTheLastOneClosed) {
  makeFile(u"a.zrv"_s);
  struct Case {
    QRect geometry;
    bool maximized;
  };
  const Case cases[] = {{QRect(40, 30, 1000, 700), false}, {QRect(60, 50, 900, 640), true}};
  for (const Case& c : cases) {
    QPointer<MainViewController> window = shownWindow(controller->openDocument(path(u"a.zrv"_s)));
    ASSERT_TRUE(window);
    // What the window manager does when the user drags or maximizes the window.
    window->setGeometry(c.geometry);
    if (c.maximized) window->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->close());
    settle();
    ASSERT_TRUE(window.isNull());

    // A new run of the program: nothing of this one but its settings.
    manager.reset();
    manager = std::make_unique<DocumentWindowManager>(*delegate, *controller);
    QPointer<MainViewController> reopened = shownWindow(controller->openDocument(path(u"a.zrv"_s)));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->isMaximized(), c.maximized);
    if (!c.maximized) EXPECT_EQ(reopened->geometry(), c.geometry);
    EXPECT_TRUE(reopened->close());
    settle();
  }
}

TEST_F(DocumentWindowManagerTest, CancelledPasswordPromptClosesTheWindowAndTheDocument) {
  makeProtectedFile(u"a.zrv"_s, u"pw", U"");
  Document* document = controller->openDocument(path(u"a.zrv"_s));
  ASSERT_NE(document, nullptr);
  QPointer<MainViewController> window = manager->windowForDocument(document);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<EnterPasswordController*>() != nullptr; }, 5000));
  window->findChild<EnterPasswordController*>()->cancelButton()->click();
  settle();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(controller->documents().isEmpty());
  EXPECT_TRUE(delegate->startWindow()->isVisible());
}

TEST_F(DocumentWindowManagerTest, AFileThatDoesNotOpenIsReportedInAnAlert) {
  writeAll(path(u"broken.zrv"_s), QByteArray("not a database at all"));
  EXPECT_EQ(manager->openLaunchPaths({path(u"broken.zrv"_s)}), 0);
  EXPECT_TRUE(manager->windows().isEmpty());
  Alert* shown = nullptr;
  for (Alert* alert : delegate->startWindow()->findChildren<Alert*>())
    if (alert->isVisible()) shown = alert;
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->messageText().isEmpty());
  EXPECT_TRUE(shown->informativeText().endsWith(u"broken.zrv"_s));
  EXPECT_TRUE(delegate->startWindow()->isVisible());
}

// Open builds and shows the window while the file loads: it holds no document until the load is done, and
// then shows the file's own period with its rows.
TEST_F(DocumentWindowManagerTest, TheWindowMadeWhileTheFileLoadsShowsItsMonthOnceLoaded) {
  {
    std::unique_ptr<Document> file = makeFile(u"month.zrv"_s);
    const uint64_t cash = addAccount(*file, U"Cash");
    file->queue().sync([&] {
      quenz::DataBase& db = *file->database();
      quenz::TTransaction rent;
      rent.Data.WithdrawAccountID = cash;
      rent.Data.WithdrawAmount = 35;
      rent.Name = U"Rent in March";
      rent.Data.Date = quenz::QDate(2024, 2, 10);
      ASSERT_NE(db.Transactions().Add(rent, quenz::TSchedule{}), 0u);
      db.Interval = quenz::TimeInterval(quenz::QDate(2024, 2, 1), quenz::QDate(2024, 2, 31));
    });
    ASSERT_EQ(file->save(), 0);
  }
  QPointer<MainViewController> made;
  bool shownWhileLoading = false;
  bool emptyWhileLoading = false;
  QObject::connect(controller.get(), &DocumentController::documentOpening, [&](Document* opening) {
    made = manager->windowForDocument(opening);
    shownWhileLoading = made && made->isVisible();
    emptyWhileLoading = made && opening->isReading() && made->document() == nullptr;
  });
  Q_EMIT delegate->openDocumentRequested(path(u"month.zrv"_s));
  ASSERT_EQ(controller->documents().size(), 1);
  Document* document = controller->documents().front();
  EXPECT_TRUE(shownWhileLoading);
  EXPECT_TRUE(emptyWhileLoading);
  MainViewController* window = shownWindow(document);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, made.data());
  auto shownRent = [&] {
    const ViewNodePtr root = window->transactionsController()->data();
    if (!root) return false;
    for (const ViewNodePtr& day : root->FilteredNodes)
      for (const ViewNodePtr& row : day->FilteredNodes)
        if (row->Name == u"Rent in March"_s) return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(shownRent, 5000));
  EXPECT_EQ(window->intervalTitle(), u"March 2024"_s);
}

// A file that cannot be read: the window shown while it loaded is gone by the time the error is told, and
// no document window is left.
TEST_F(DocumentWindowManagerTest, TheWindowOfAFileThatDoesNotOpenGoesBeforeItsErrorIsTold) {
  writeAll(path(u"damaged.zrv"_s), QByteArray("not a database at all"));
  QPointer<MainViewController> made;
  bool madeWhileLoading = false;
  QObject::connect(controller.get(), &DocumentController::documentOpening, [&](Document* opening) {
    made = manager->windowForDocument(opening);
    madeWhileLoading = made && made->isVisible();
  });
  bool goneWhenTold = false;
  QObject::connect(controller.get(), &DocumentController::errorOccurred,
          [&] { goneWhenTold = !made || !made->isVisible(); });
  Q_EMIT delegate->openDocumentRequested(path(u"damaged.zrv"_s));
  EXPECT_TRUE(madeWhileLoading);
  EXPECT_TRUE(goneWhenTold);
  EXPECT_TRUE(controller->documents().isEmpty());
  settle();
  EXPECT_TRUE(made.isNull());
  EXPECT_TRUE(manager->windows().isEmpty());
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_EQ(qobject_cast<MainViewController*>(widget), nullptr);
  Alert* shown = nullptr;
  for (Alert* alert : delegate->startWindow()->findChildren<Alert*>())
    if (alert->isVisible()) shown = alert;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->messageText(), Document::errorMessage(-1));
  // The failed window is no place the person chose: the next window does not open where it was.
  EXPECT_FALSE(QSettings().contains(DocumentWindowManager::kWindowGeometryKey));
}

TEST_F(DocumentWindowManagerTest, NewDocumentAsksForItsPathAndAddsTheSuffix) {
  QStringList asked;
  manager->setNewDocumentPathProvider([&](QWidget*) {
    asked << u"asked"_s;
    return asked.size() == 1 ? QString() : path(u"Budget"_s);
  });
  delegate->newDocument();  // cancelled
  EXPECT_TRUE(controller->documents().isEmpty());
  delegate->newDocument();
  ASSERT_EQ(controller->documents().size(), 1);
  EXPECT_EQ(controller->documents().first()->fileName(), path(u"Budget.zrv"_s));
  EXPECT_NE(manager->windowForDocument(controller->documents().first()), nullptr);
}

TEST_F(DocumentWindowManagerTest, EditMenuUndoesAndRedoesTheActiveDocumentByName) {
  QAction* undo = delegate->menuItem(u"menu.edit.undo"_s);
  QAction* redo = delegate->menuItem(u"menu.edit.redo"_s);
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(undo->text(), u"Undo"_s);

  makeFile(u"a.zrv"_s);
  Document* document = controller->openDocument(path(u"a.zrv"_s));
  ASSERT_NE(document, nullptr);
  ASSERT_NE(shownWindow(document), nullptr);
  EXPECT_EQ(manager->undoDocument(), document);
  EXPECT_FALSE(undo->isEnabled());

  document->initUndo(Document::kUndoAdd);
  const uint64_t account = addAccount(*document, U"Savings");
  ASSERT_NE(account, 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return undo->isEnabled(); }, 5000));
  EXPECT_EQ(undo->text(), u"Undo "_s + Document::undoActionName(Document::kUndoAdd));
  EXPECT_FALSE(redo->isEnabled());

  undo->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hasAccount(*document, U"Savings"); }, 5000));
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(undo->text(), u"Undo"_s);
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_EQ(redo->text(), u"Redo "_s + Document::undoActionName(Document::kUndoAdd));
  redo->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasAccount(*document, U"Savings"); }, 5000));

  // Once the document is gone the items act on nothing.
  controller->closeDocument(document);
  settle();
  EXPECT_EQ(manager->undoDocument(), nullptr);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  EXPECT_EQ(redo->text(), u"Redo"_s);
}

// The alert a window shows when its document could not be saved as it closed; nullptr when none is up.
Alert* closeFailedAlert() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    for (Alert* alert : widget->findChildren<Alert*>(u"closeFailedAlert"_s))
      if (alert->isVisible()) return alert;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* alert = qobject_cast<Alert*>(widget); alert && alert->isVisible() && alert->objectName() == u"closeFailedAlert"_s)
      return alert;
  return nullptr;
}

void makeReadOnly(const QString& file) { ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup)); }

TEST_F(DocumentWindowManagerTest, ADocumentThatCannotBeSavedOffersAWayOutWhenItsWindowCloses) {
  makeFile(u"a.zrv"_s);
  Document* document = controller->openDocument(path(u"a.zrv"_s));
  ASSERT_NE(document, nullptr);
  QPointer<MainViewController> window = shownWindow(document);
  ASSERT_TRUE(window);
  makeReadOnly(path(u"a.zrv"_s));
  const QByteArray before = readAll(path(u"a.zrv"_s));
  addAccount(*document, U"unsaved");
  document->markChanged();

  // Cancel (Escape): the document and its window stay.
  EXPECT_FALSE(window->close());
  Alert* alert = closeFailedAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->messageText().contains(u"a.zrv"_s)) << alert->messageText().toStdString();
  // What failed, and what closing without saving loses.
  EXPECT_TRUE(alert->informativeText().contains(u"is read-only"_s)) << alert->informativeText().toStdString();
  EXPECT_TRUE(alert->informativeText().contains(u"not written to"_s)) << alert->informativeText().toStdString();
  ASSERT_EQ(alert->buttons().size(), 3);
  QTest::keyClick(alert, Qt::Key_Escape);
  settle();
  EXPECT_EQ(closeFailedAlert(), nullptr);
  ASSERT_EQ(controller->documents().size(), 1);
  EXPECT_TRUE(window && window->isVisible());

  // Closing again asks again; Close Without Saving closes, and the file stays as it was.
  EXPECT_FALSE(window->close());
  alert = closeFailedAlert();
  ASSERT_NE(alert, nullptr);
  QTest::mouseClick(alert->buttons().at(1), Qt::LeftButton);
  settle();
  EXPECT_TRUE(controller->documents().isEmpty());
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(readAll(path(u"a.zrv"_s)), before);
  EXPECT_TRUE(delegate->startWindow()->isVisible());
}

// Every alert on the screen, sheets over windows and windows of their own.
int visibleAlerts() {
  QSet<Alert*> alerts;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* alert = qobject_cast<Alert*>(widget); alert && alert->isVisible()) alerts.insert(alert);
    for (Alert* alert : widget->findChildren<Alert*>())
      if (alert->isVisible()) alerts.insert(alert);
  }
  return int(alerts.size());
}

TEST_F(DocumentWindowManagerTest, AnAutosaveFailingUnderTheCloseAlertIsNotToldAgain) {
  // The change's autosave comes due while the alert is up, as it does when the user closes right after an edit.
  controller->setAutosaveDelays(20, 100);
  makeFile(u"a.zrv"_s);
  Document* document = controller->openDocument(path(u"a.zrv"_s));
  ASSERT_NE(document, nullptr);
  QPointer<MainViewController> window = shownWindow(document);
  ASSERT_TRUE(window);
  makeReadOnly(path(u"a.zrv"_s));
  addAccount(*document, U"unsaved");
  document->markChanged();

  // The window's close button.
  EXPECT_FALSE(window->close());
  ASSERT_NE(closeFailedAlert(), nullptr);
  QSignalSpy saves(document, &Document::saveFinished);
  ASSERT_TRUE(saves.wait(5000));
  EXPECT_NE(saves.at(0).at(0).toInt(), 0);
  settle();
  EXPECT_EQ(visibleAlerts(), 1);
  ASSERT_NE(closeFailedAlert(), nullptr);

  // The way out is still there.
  QTest::mouseClick(closeFailedAlert()->buttons().at(1), Qt::LeftButton);
  settle();
  EXPECT_TRUE(controller->documents().isEmpty());
  EXPECT_EQ(visibleAlerts(), 0);
}

TEST_F(DocumentWindowManagerTest, SaveAsFromTheAlertSavesElsewhereAndTheQuitGoesOn) {
  makeFile(u"stuck.zrv"_s);
  makeFile(u"fine.zrv"_s);
  Document* stuck = controller->openDocument(path(u"stuck.zrv"_s));
  Document* fine = controller->openDocument(path(u"fine.zrv"_s));
  ASSERT_TRUE(stuck && fine);
  ASSERT_TRUE(shownWindow(stuck) && shownWindow(fine));
  makeReadOnly(path(u"stuck.zrv"_s));
  addAccount(*stuck, U"rescued edit");
  stuck->markChanged();
  QStringList asked;
  manager->setSaveAsPathProvider([&](QWidget*) {
    asked << u"asked"_s;
    return path(u"rescued"_s);
  });

  delegate->menuItem(u"menu.file.quit"_s)->trigger();
  settle();
  // The quit stopped at the document that could not be saved.
  EXPECT_TRUE(controller->documents().contains(stuck));
  Alert* alert = closeFailedAlert();
  ASSERT_NE(alert, nullptr);
  QTest::mouseClick(alert->buttons().at(0), Qt::LeftButton);
  settle();
  EXPECT_EQ(asked.size(), 1);
  // Saved at the new path (with the document suffix), closed, and the quit went on.
  EXPECT_TRUE(controller->documents().isEmpty());
  EXPECT_TRUE(manager->windows().isEmpty());
  Document reread;
  ASSERT_EQ(reread.readFromFile(path(u"rescued.zrv"_s)), 0);
  EXPECT_TRUE(hasAccount(reread, U"rescued edit"));
  EXPECT_EQ(controller->recentDocuments().value(0), QFileInfo(path(u"rescued.zrv"_s)).absoluteFilePath());
}

}  // namespace
