// The launch: only the start window, no untitled document, the command line's documents kept for the
// document controller; the commands of the menus and of the start window as signals; Quit; the Dropbox key.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "about_window.h"
#include "app_delegate.h"
#include "dropbox_client.h"
#include "start_window.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a real AppDelegate through its public calls, its menu items and the widgets of its start
// window, and judges it by the windows left on the screen or the signals that came out. The helper
// here takes the census of windows for the whole application, so a window still shown from
// elsewhere would count too. Tests about visibility first call applicationDidFinishLaunching;
// those about menus and signals work on the delegate as constructed. Real clicks and delayed
// signals are waited for with a limit of 5 seconds.
QList<QWidget*> ShownWindows() {
  QList<QWidget*> shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    // Popups such as open menus are top-level widgets too, but have a window type of their own and
    // are left out.
    if ((type == Qt::Window || type == Qt::Dialog) && widget->isVisible()) shown << widget;
  }
  // Qt promises no order for topLevelWidgets, so the tests compare this list only with lists of at
  // most one window.
  return shown;
}

// A window that refuses to close, as a document window does when its document cannot be saved.
class StubbornWindow : public QWidget {
 protected:
  // Ignoring the event makes close() fail and leaves the window visible; hide() sends no close
  // event and still works.
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

TEST(AppDelegateTest, LaunchWithoutDocumentsShowsOnlyTheStartWindow) {
  AppDelegate delegate{LaunchOptions{}};
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(ShownWindows(), QList<QWidget*>{delegate.startWindow()});
}

TEST(AppDelegateTest, LaunchWithDocumentsShowsNoStartWindowAndKeepsTheDocumentsForLater) {
  LaunchOptions options;
  options.documentPaths = {u"/data/a.zrv"_s, u"/data/b.zrv"_s};
  AppDelegate delegate(options);
  EXPECT_FALSE(AppDelegate::applicationShouldOpenUntitledFile());
  delegate.applicationDidFinishLaunching();
  // The documents being opened bring their own windows: the start window does not flash up first.
  EXPECT_TRUE(ShownWindows().isEmpty());
  // Compared with a fresh read of the same settings, not with a fixed key, so the check holds
  // whatever key is stored there.
  EXPECT_EQ(DropboxClient::appKey(), AppDelegate::readDropboxAppKey(QSettings()));
  EXPECT_EQ(delegate.launchPaths(), options.documentPaths);
  // launchPaths only looks, while takeLaunchPaths hands the list over and empties it, so the order
  // of these three checks matters.
  EXPECT_EQ(delegate.takeLaunchPaths(), options.documentPaths);
  EXPECT_TRUE(delegate.launchPaths().isEmpty());

  delegate.setHasOpenDocuments(true);
  EXPECT_FALSE(delegate.startWindow()->isVisible());
  delegate.setHasOpenDocuments(false);
  EXPECT_TRUE(delegate.startWindow()->isVisible());
}

TEST(AppDelegateTest, StartWindowCarriesTheMainMenu) {
  AppDelegate delegate;
  QStringList titles;
  // Object names do not depend on the wording of the titles; comparing the whole list checks the
  // order of the menus as well.
  for (QAction* action : delegate.startWindow()->menuBar()->actions()) titles << action->objectName();
  EXPECT_EQ(titles, (QStringList{u"menu.file"_s, u"menu.edit"_s, u"menu.window"_s, u"menu.help"_s}));
}

TEST(AppDelegateTest, CommandsLeaveAsSignals) {
  AppDelegate delegate;
  delegate.setRecentDocuments({u"/data/Family budget.zrv"_s, u"/data/Work.zrv"_s});
  QSignalSpy created(&delegate, &AppDelegate::newDocumentRequested);
  QSignalSpy opened(&delegate, &AppDelegate::openDocumentRequested);
  QSignalSpy cleared(&delegate, &AppDelegate::clearRecentDocumentsRequested);
  StartWindow* start = delegate.startWindow();

  start->findChild<QPushButton*>(u"newButton"_s)->click();
  delegate.menuItem(u"menu.file.new"_s)->trigger();
  EXPECT_EQ(created.count(), 2);

  // Open Recent in the start window and in the File menu, each with its second document.
  QMenu* startRecent = start->findChild<QPushButton*>(u"openRecentButton"_s)->menu();
  // Asserted, because at(1) on a shorter list would end the test program instead of failing the
  // test.
  ASSERT_EQ(startRecent->actions().size(), 2);
  startRecent->actions().at(1)->trigger();
  QMenu* fileRecent = delegate.menuItem(u"menu.file.open_recent"_s)->menu();
  fileRecent->actions().at(1)->trigger();
  ASSERT_EQ(opened.count(), 2);
  // The first index picks the emission, the second its argument: emission 0 came from the start
  // window, emission 1 from the File menu.
  EXPECT_EQ(opened.at(0).at(0).toString(), u"/data/Work.zrv"_s);
  EXPECT_EQ(opened.at(1).at(0).toString(), u"/data/Work.zrv"_s);

  delegate.menuItem(u"menu.file.open_recent.clear"_s)->trigger();
  EXPECT_EQ(cleared.count(), 1);
}

TEST(AppDelegateTest, EmptyRecentListDisablesOpenRecent) {
  AppDelegate delegate;
  // Filled first and then emptied, so that the items have to go back to disabled rather than just
  // start that way.
  delegate.setRecentDocuments({u"/data/a.zrv"_s});
  delegate.setRecentDocuments({});
  EXPECT_FALSE(delegate.startWindow()->findChild<QPushButton*>(u"openRecentButton"_s)->isEnabled());
  EXPECT_FALSE(delegate.menuItem(u"menu.file.open_recent.clear"_s)->isEnabled());
  EXPECT_EQ(delegate.menuItem(u"menu.file.open_recent"_s)->menu()->actions().size(), 1);
}

TEST(AppDelegateTest, ClosingTheStartWindowAsksForQuit) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  QSignalSpy quit(delegate.startWindow(), &StartWindow::quitRequested);
  delegate.startWindow()->close();
  // wait() counts only signals that arrive while it runs, so this relies on quitRequested coming
  // after close() has returned.
  EXPECT_TRUE(quit.wait(5000));
  EXPECT_TRUE(ShownWindows().isEmpty());
}

TEST(AppDelegateTest, QuitClosesEveryWindowUnlessOneRefuses) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  StubbornWindow stubborn;
  stubborn.show();
  delegate.terminate();
  EXPECT_EQ(ShownWindows(), QList<QWidget*>{&stubborn});

  // On the heap, because WA_DeleteOnClose deletes the window when it closes; a local one would be
  // destroyed twice.
  auto* willing = new QWidget;
  willing->setAttribute(Qt::WA_DeleteOnClose);
  willing->show();
  stubborn.hide();
  delegate.terminate();
  EXPECT_TRUE(ShownWindows().isEmpty());
}

TEST(AppDelegateTest, HelpAboutShowsNameVersionWhatItIsAndTheIconLicence) {
  // The version belongs to the whole application, so it is set before the delegate and its windows
  // exist.
  QCoreApplication::setApplicationVersion(u"9.8"_s);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  StartWindow* start = delegate.startWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(start));
  // Help in the window's menu bar, then its About item, each by a click of the mouse.
  QMenuBar* bar = start->menuBar();
  QAction* help = delegate.menuItem(u"menu.help"_s);
  ASSERT_NE(help, nullptr);
  // A menu title is an action, not a widget, so the click goes to the middle of its rectangle in
  // the bar.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());
  QMenu* menu = help->menu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  QAction* about = delegate.menuItem(u"menu.help.about"_s);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
  // aboutWindow() may be null until the command has run, so the pointer is tested before its
  // visibility.
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.aboutWindow() && delegate.aboutWindow()->isVisible(); }, 5000));

  AboutWindow* window = delegate.aboutWindow();
  QStringList texts;
  for (const QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
  const QString all = texts.join(u'\n');
  // On the list, contains() needs a label with exactly this text; on the joined text below, a part
  // of a label is enough.
  EXPECT_TRUE(texts.contains(u"Quenz Finance"_s)) << all.toStdString();
  EXPECT_TRUE(texts.contains(u"Version 9.8"_s)) << all.toStdString();
  EXPECT_TRUE(all.contains(u"personal-finance manager"_s)) << all.toStdString();
  EXPECT_TRUE(all.contains(u"Apache License 2.0"_s)) << all.toStdString();
  EXPECT_TRUE(all.contains(u"MIT License"_s)) << all.toStdString();
  const QLabel* icon = window->findChild<QLabel*>(u"icon"_s);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->pixmap().size(), QSize(64, 64));

  // Escape closes it, as any dialog.
  window->activateWindow();
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
}

TEST(AppDelegateTest, DropboxAppKeyIsASettingWithADefault) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    QVariant stored;  // invalid: no setting
    QString key;
  };
  const QString fallback = QString::fromLatin1(AppDelegate::kDefaultDropboxAppKey);
  // A stored key counts only with 15 characters of the accepted kind: 14 and 16 fall back to the
  // default, and so do capitals. The entries with "&" and "=" and with the final newline are 15
  // characters long, so it is their characters that rule them out, not their length.
  const Case cases[] = {
      {QVariant(), fallback},
      {u"abcdefghij12345"_s, u"abcdefghij12345"_s},
      {u"ABCDEFGHIJ12345"_s, fallback},
      {u"abcdefghij1234"_s, fallback},
      {u"abcdefghij123456"_s, fallback},
      {u"abc&state=x1234"_s, fallback},
      {u"abcdefghij1234\n"_s, fallback},
      {u""_s, fallback},
  };
  EXPECT_EQ(fallback.size(), 15);
  for (const Case& c : cases) {
    QSettings settings(folder.filePath(u"settings.ini"_s), QSettings::IniFormat);
    // Every round uses the same file, so the key of the round before must go first, or the case
    // without a setting would read it.
    settings.clear();
    if (c.stored.isValid()) settings.setValue(QLatin1String(AppDelegate::kDropboxAppKeySetting), c.stored);
    EXPECT_EQ(AppDelegate::readDropboxAppKey(settings), c.key) << c.stored.toString().toStdString();
  }
}

}  // namespace
