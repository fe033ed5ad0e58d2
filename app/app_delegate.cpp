/*
 * Builds the menus and the start window and turns what the user picks in either into signals or
 * window actions. The menus come first, with English titles, because the start window's menu bar
 * takes them in; the launch step translates them later, sets up Dropbox and then goes either to
 * the screenshot scenes or to a normal start. The recent documents are kept here and feed both the
 * File menu and the start window. Quit from either place ends in one method, which closes the
 * windows and leaves the event loop only if none is still shown.
 */
#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <utility>

#include "about_window.h"
#include "dropbox_client.h"
#include "localized_string.h"
#include "start_window.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The Edit menu acts on whatever has the keyboard focus, as the standard editing commands do on every
// desktop: line edits, text edits and item views have these slots; other widgets ignore them.
void SendToFocus(const char* signature, const char* name) {
  QWidget* focus = QApplication::focusWidget();
  // The lookup needs the full signature, "copy()", and the call the bare name, "copy", hence two
  // arguments for one slot. Looking first keeps invokeMethod from warning about a widget without
  // that slot.
  if (focus && focus->metaObject()->indexOfMethod(signature) >= 0) QMetaObject::invokeMethod(focus, name);
}

// Acts as if the Delete key had been pressed, since widgets share no delete slot that could be
// called by name. sendEvent delivers before it returns and takes no ownership, so the events can
// live on the stack.
void SendDeleteToFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(focus, &press);
  QApplication::sendEvent(focus, &release);
}

// Popups and tooltips are top-level widgets too; counting only the Window and Dialog types keeps
// an open menu from passing for a window. A minimized window still counts, as Qt calls it visible.
bool AnyWindowShown() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    if ((type == Qt::Window || type == Qt::Dialog) && widget->isVisible()) return true;
  }
  return false;
}

}  // namespace

AppDelegate::AppDelegate(LaunchOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  buildMainMenu();
  startWindow_ = std::make_unique<StartWindow>();
  installMainMenu(startWindow_.get());
  connect(startWindow_.get(), &StartWindow::newRequested, this, &AppDelegate::newDocument);
  connect(startWindow_.get(), &StartWindow::openRequested, this, &AppDelegate::openDocument);
  // Connected signal to signal: the path is already known, so the dialog of openDocument is
  // skipped.
  connect(startWindow_.get(), &StartWindow::openRecentRequested, this, &AppDelegate::openDocumentRequested);
  connect(startWindow_.get(), &StartWindow::quitRequested, this, &AppDelegate::terminate);
}

// Defined here because the header only forward-declares StartWindow and AboutWindow, and
// unique_ptr needs the complete types to delete them.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  for (const auto& menu : menus_) localizeMenu(menu.get());

  // Once, here: every document's client made later starts from this key and these hosts.
  const QSettings settings;
  DropboxClient::setupWithAppKeyDesktop(readDropboxAppKey(settings), DropboxSettings::fromSettings(settings));

  // The work waits for the event loop, because QCoreApplication::exit has no effect before exec
  // runs. The scenes take precedence: with a folder set, this branch returns before the start
  // window or the single screenshot is considered.
  if (!options_.screenshotFolder.isEmpty()) {
    // Only the scenes' windows: nothing of a normal start is shown around them.
    QTimer::singleShot(0, this, [this] {
      const auto& shoot = screenshotModes_.shootScenes;
      QCoreApplication::exit(shoot ? shoot(*this, options_.screenshotFolder) : 1);
    });
    return;
  }
  // Nothing is open at launch: the documents named on the command line wait for the document controller,
  // and the start window is shown only when none is named (else once none of them opened).
  if (options_.documentPaths.isEmpty()) setHasOpenDocuments(false);
  if (!options_.screenshotPath.isEmpty()) {
    QTimer::singleShot(0, this, [this] {
      const auto& shoot = screenshotModes_.shootShownWindow;
      QCoreApplication::exit(shoot ? shoot(options_.screenshotPath) : 1);
    });
  }
}

void AppDelegate::localizeMenu(QMenu* menu) {
  if (!menu) return;
  // Passing the current title as the default means that a key missing from the table changes
  // nothing. Separators and recent documents have no object name and are skipped.
  if (!menu->objectName().isEmpty()) menu->setTitle(LocalizedStringForKey(menu->objectName(), menu->title()));
  for (QAction* item : menu->actions()) {
    if (!item->objectName().isEmpty()) item->setText(LocalizedStringForKey(item->objectName(), item->text()));
    if (QMenu* submenu = item->menu()) localizeMenu(submenu);
  }
}

// A bar has no title of its own, so only its items are translated here; each menu below them goes
// to the other overload.
void AppDelegate::localizeMenu(QMenuBar* bar) {
  if (!bar) return;
  for (QAction* item : bar->actions()) {
    if (!item->objectName().isEmpty()) item->setText(LocalizedStringForKey(item->objectName(), item->text()));
    if (QMenu* submenu = item->menu()) localizeMenu(submenu);
  }
}

// The identifier goes on the menu and on its action, because localizeMenu reads the first for a
// menu and the second for an item in a bar or parent menu. The menu has no parent: menus_ alone
// owns it, and the returned pointer stays valid as the vector grows, since only the unique_ptrs
// move.
QMenu* AppDelegate::addMenu(const QString& identifier, const QString& title) {
  auto menu = std::make_unique<QMenu>(title);
  menu->setObjectName(identifier);
  menu->menuAction()->setObjectName(identifier);
  menus_.push_back(std::move(menu));
  return menus_.back().get();
}

// The action becomes a child of `menu`, which is how menuItem finds it later by its object name.
QAction* AppDelegate::addItem(QMenu* menu, const QString& identifier, const QString& title) {
  QAction* item = menu->addAction(title);
  item->setObjectName(identifier);
  return item;
}

// The order of the addMenu calls is the order in the menu bar. This runs before the start window
// exists, so nothing here may use startWindow_ directly.
void AppDelegate::buildMainMenu() {
  QMenu* file = addMenu(u"menu.file"_s, u"File"_s);
  QAction* newItem = addItem(file, u"menu.file.new"_s, u"New"_s);
  newItem->setShortcut(QKeySequence::New);
  connect(newItem, &QAction::triggered, this, &AppDelegate::newDocument);
  QAction* openItem = addItem(file, u"menu.file.open"_s, u"Open…"_s);
  openItem->setShortcut(QKeySequence::Open);
  connect(openItem, &QAction::triggered, this, &AppDelegate::openDocument);
  // This submenu belongs to the File menu and not to menus_. It must be set before
  // rebuildRecentMenu is called below.
  recentMenu_ = file->addMenu(u"Open Recent"_s);
  recentMenu_->setObjectName(u"menu.file.open_recent"_s);
  recentMenu_->menuAction()->setObjectName(u"menu.file.open_recent"_s);
  recentMenu_->setToolTipsVisible(true);
  rebuildRecentMenu();
  file->addSeparator();
  QAction* closeItem = addItem(file, u"menu.file.close"_s, u"Close"_s);
  closeItem->setShortcut(QKeySequence::Close);
  connect(closeItem, &QAction::triggered, this, [] {
    if (QWidget* window = QApplication::activeWindow()) window->close();
  });
  file->addSeparator();
  QAction* quitItem = addItem(file, u"menu.file.quit"_s, u"Quit"_s);
  quitItem->setShortcut(QKeySequence::Quit);
  quitItem->setMenuRole(QAction::QuitRole);
  connect(quitItem, &QAction::triggered, this, &AppDelegate::terminate);

  QMenu* edit = addMenu(u"menu.edit"_s, u"Edit"_s);
  // Undo and Redo belong to the active document's undo history; its window enables and connects them.
  addItem(edit, u"menu.edit.undo"_s, u"Undo"_s)->setShortcut(QKeySequence::Undo);
  addItem(edit, u"menu.edit.redo"_s, u"Redo"_s)->setShortcut(QKeySequence::Redo);
  menuItem(u"menu.edit.undo"_s)->setEnabled(false);
  menuItem(u"menu.edit.redo"_s)->setEnabled(false);
  edit->addSeparator();
  struct EditCommand {
    QString identifier;
    QString title;
    QKeySequence::StandardKey key;
    const char* signature;
    const char* name;
  };
  const EditCommand commands[] = {
      {u"menu.edit.cut"_s, u"Cut"_s, QKeySequence::Cut, "cut()", "cut"},
      {u"menu.edit.copy"_s, u"Copy"_s, QKeySequence::Copy, "copy()", "copy"},
      {u"menu.edit.paste"_s, u"Paste"_s, QKeySequence::Paste, "paste()", "paste"},
  };
  for (const EditCommand& command : commands) {
    QAction* item = addItem(edit, command.identifier, command.title);
    item->setShortcut(command.key);
    // The two pointers are copied because `command` refers to a local array that is gone when the
    // item is triggered; the string literals they point to last as long as the program.
    connect(item, &QAction::triggered, this, [signature = command.signature, name = command.name] {
      SendToFocus(signature, name);
    });
  }
  // No key of its own: the Delete key already reaches the focused list or field.
  connect(addItem(edit, u"menu.edit.delete"_s, u"Delete"_s), &QAction::triggered, this, &SendDeleteToFocus);
  QAction* selectAll = addItem(edit, u"menu.edit.select_all"_s, u"Select All"_s);
  selectAll->setShortcut(QKeySequence::SelectAll);
  connect(selectAll, &QAction::triggered, this, [] { SendToFocus("selectAll()", "selectAll"); });

  QMenu* window = addMenu(u"menu.window"_s, u"Window"_s);
  QAction* minimize = addItem(window, u"menu.window.minimize"_s, u"Minimize"_s);
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  connect(minimize, &QAction::triggered, this, [] {
    if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
  });

  QMenu* help = addMenu(u"menu.help"_s, u"Help"_s);
  QAction* about = addItem(help, u"menu.help.about"_s, u"About Quenz Finance"_s);
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &AppDelegate::orderFrontStandardAboutPanel);
}

void AppDelegate::rebuildRecentMenu() {
  // Deletes the old actions, which the menu owns, and their connections with them.
  recentMenu_->clear();
  for (const QString& path : recentDocuments_) {
    // A document's name is no identifier: these items keep their titles through localizeMenu.
    QAction* item = recentMenu_->addAction(QFileInfo(path).fileName());
    // /a/home.zrv and /b/home.zrv both read "home.zrv" in the menu; the tooltip tells them apart.
    item->setToolTip(path);
    // `path` is captured by value, since the list it comes from is replaced by the next
    // setRecentDocuments.
    connect(item, &QAction::triggered, this, [this, path] { Q_EMIT openDocumentRequested(path); });
  }
  if (!recentDocuments_.isEmpty()) recentMenu_->addSeparator();
  // Looked up here as well as in localizeMenu, because the item is made anew on each rebuild while
  // the launch translates the menus only once. With no recent documents it stands alone and
  // disabled.
  QAction* clear = recentMenu_->addAction(LocalizedStringForKey(u"menu.file.open_recent.clear"_s, u"Clear Menu"_s));
  clear->setObjectName(u"menu.file.open_recent.clear"_s);
  clear->setEnabled(!recentDocuments_.isEmpty());
  connect(clear, &QAction::triggered, this, &AppDelegate::clearRecentDocumentsRequested);
}

// A menu bar doesn't take ownership of a menu added to it, so the same QMenu can hang in several
// bars, and a change to one item shows in all of them.
void AppDelegate::installMainMenu(QMainWindow* window) const {
  for (const auto& menu : menus_) window->menuBar()->addMenu(menu.get());
}

// For "menu.edit.undo" the File menu yields nothing and the search inside Edit finds the action.
// Submenus are searched too, but don't keep a pointer to the Clear Menu item: rebuildRecentMenu
// replaces it.
QAction* AppDelegate::menuItem(const QString& identifier) const {
  for (const auto& menu : menus_) {
    if (menu->objectName() == identifier) return menu->menuAction();
    if (auto* item = menu->findChild<QAction*>(identifier)) return item;
  }
  return nullptr;
}

// Hands the list over and leaves it empty, so a second call returns nothing. Call it after
// applicationDidFinishLaunching, which reads the same list to decide whether to show the start
// window.
QStringList AppDelegate::takeLaunchPaths() {
  return std::exchange(options_.documentPaths, {});
}

QString AppDelegate::readDropboxAppKey(const QSettings& settings) {
  static const QRegularExpression kValid(u"^[a-z0-9]{15}$"_s);
  // An absent setting reads as an empty string, which fails the pattern just as a malformed key
  // does, so both end at the default.
  const QString key = settings.value(QLatin1String(kDropboxAppKeySetting)).toString();
  return kValid.match(key).hasMatch() ? key : QString::fromLatin1(kDefaultDropboxAppKey);
}

void AppDelegate::setRecentDocuments(const QStringList& paths) {
  // Stored first, because rebuildRecentMenu reads the member.
  recentDocuments_ = paths;
  rebuildRecentMenu();
  startWindow_->setRecentDocuments(paths);
}

void AppDelegate::setHasOpenDocuments(bool open) {
  if (open) {
    startWindow_->hide();
    return;
  }
  // show() does nothing for a window that is already visible, so it is also raised and activated.
  startWindow_->show();
  startWindow_->raise();
  startWindow_->activateWindow();
}

void AppDelegate::orderFrontStandardAboutPanel() {
  // Made without a parent and kept after closing, so later requests show the same window again.
  if (!aboutWindow_) aboutWindow_ = std::make_unique<AboutWindow>();
  aboutWindow_->show();
  aboutWindow_->raise();
  aboutWindow_->activateWindow();
}

void AppDelegate::newDocument() { Q_EMIT newDocumentRequested(); }

void AppDelegate::openDocument() {
  const QString filter = LocalizedStringForKey(u"dialog.open.documents"_s, u"Quenz Finance documents"_s) +
                         u" (*.zrv)"_s;
  const QString path = QFileDialog::getOpenFileName(
      QApplication::activeWindow(), LocalizedStringForKey(u"dialog.open.title"_s, u"Open"_s), QString(), filter);
  // An empty path means the dialog was cancelled, and nothing is sent.
  if (!path.isEmpty()) Q_EMIT openDocumentRequested(path);
}

void AppDelegate::terminate() {
  // A Quit that arrives while the windows are closing would otherwise start a second round inside
  // the first.
  if (terminating_) return;
  terminating_ = true;
  // Hidden first: closing it would ask for Quit once more.
  startWindow_->hide();
  // terminating_ is up only around this call. DocumentWindowManager::closeFailed reads it to tell
  // Quit from the closing of a single document, and calls terminate again once the failed document
  // has closed.
  QApplication::closeAllWindows();
  terminating_ = false;
  // A window that refused to close (its document could not be saved, or the user changed his mind)
  // keeps the program running.
  if (AnyWindowShown()) return;
  QCoreApplication::quit();
}
