// The application object's delegate: it finishes the launch, owns the main menu and the start window, and
// is where the document commands of the menus and of the start window leave the shell.
//
// One per program, made on the main thread by ApplicationMain after the QApplication and the string table
// and destroyed after the event loop has ended; everything it owns lives on the main thread. Linux has no
// menu bar of the application: every main window carries its own, and they all show the same menus, which
// the delegate owns (installMainMenu). The delegate never opens a document itself, untitled or named: it
// keeps the documents named on the command line for the document controller and passes on New, Open and
// Open Recent as signals.
//
// The document controller meets the shell here: it connects newDocumentRequested,
// openDocumentRequested(path) and clearRecentDocumentsRequested to its commands, opens takeLaunchPaths(),
// and reports back with setRecentDocuments(paths) and setHasOpenDocuments(open).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "launch_options.h"

class AboutWindow;
class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QSettings;
class StartWindow;
class AppDelegate;

// The screenshot modes of the command line (--screenshot-all, --screenshot). The program brings them in
// (app/screenshots/), so that the shell carries no scene and no sample data. Each returns the exit status.
struct ScreenshotModes {
  std::function<int(AppDelegate& delegate, const QString& folder)> shootScenes;
  std::function<int(const QString& path)> shootShownWindow;
};

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // The setting that holds the Dropbox application key, and the key used when the setting is absent.
  static constexpr char kDropboxAppKeySetting[] = "dropbox/app_key";
  static constexpr char kDefaultDropboxAppKey[] = "placeholder0000";

  explicit AppDelegate(LaunchOptions options = {}, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Translates the main menu, sets up the Dropbox key, then shows the start window (no document is open
  // at launch) and, when asked for on the command line, takes the screenshots and quits.
  void applicationDidFinishLaunching();
  // What --screenshot-all and --screenshot run; without them either option ends the program with status 1.
  void setScreenshotModes(ScreenshotModes modes) { screenshotModes_ = std::move(modes); }
  // No untitled document is ever opened by the program itself.
  static bool applicationShouldOpenUntitledFile() { return false; }
  void applicationWillTerminate() {}
  // Help > About: shows the About window (made on first use) and brings it to the front.
  void orderFrontStandardAboutPanel();
  AboutWindow* aboutWindow() const { return aboutWindow_.get(); }

  // Titles `menu` and, recursively, every item and submenu by the string-table entry keyed by its
  // identifier (its objectName); the current title is the default. What has no identifier keeps its title.
  static void localizeMenu(QMenu* menu);
  static void localizeMenu(QMenuBar* bar);

  // The menus of the menu bar, in order (File, Edit, Window, Help), each named by its identifier.
  const std::vector<std::unique_ptr<QMenu>>& mainMenu() const { return menus_; }
  // Puts the main menu into `window`'s menu bar; every main window of the program calls it once.
  void installMainMenu(QMainWindow* window) const;
  // A menu item by identifier ("menu.edit.undo"), for the windows that enable and connect it; nullptr
  // when there is none.
  QAction* menuItem(const QString& identifier) const;

  // The documents named on the command line, absolute, in order; the document controller opens them.
  const QStringList& launchPaths() const { return options_.documentPaths; }
  QStringList takeLaunchPaths();

  // The key in `settings`, or the default when it is absent or is not 15 lower-case letters and digits
  // (it travels in the authorisation address, so nothing else may pass).
  static QString readDropboxAppKey(const QSettings& settings);

  // The recent documents, newest first, for Open Recent in the File menu and in the start window.
  void setRecentDocuments(const QStringList& paths);
  // The start window is shown exactly while no document is open; the document controller reports here.
  void setHasOpenDocuments(bool open);
  StartWindow* startWindow() const { return startWindow_.get(); }

 public Q_SLOTS:
  void newDocument();
  // Asks for a document with the open dialog and passes it on.
  void openDocument();
  // Closes every window (each may refuse, and the program then stays) and ends the event loop.
  void terminate();

 public:
  // Whether terminate() is closing the windows now.
  bool isTerminating() const { return terminating_; }

 Q_SIGNALS:
  void newDocumentRequested();
  void openDocumentRequested(const QString& path);
  void clearRecentDocumentsRequested();

 private:
  QMenu* addMenu(const QString& identifier, const QString& title);
  QAction* addItem(QMenu* menu, const QString& identifier, const QString& title);
  void buildMainMenu();
  void rebuildRecentMenu();
  void scheduleScreenshots();

  LaunchOptions options_;
  ScreenshotModes screenshotModes_;
  QStringList recentDocuments_;
  bool terminating_ = false;
  // The menus outlive every window that shows them (destroyed after the start window below).
  std::vector<std::unique_ptr<QMenu>> menus_;
  QMenu* recentMenu_ = nullptr;
  std::unique_ptr<StartWindow> startWindow_;
  std::unique_ptr<AboutWindow> aboutWindow_;
};
