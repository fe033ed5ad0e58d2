/*
 * Joins the shell to the document controller: the delegate's requests go to the controller, and
 * the controller's signals come back to make, raise or close the window of a document. windows_
 * maps a document to its window, and undoDocument_ is the one document that the shared Undo and
 * Redo items act on. The recent list is copied back to the delegate after the commands that may
 * change it, and whether any document is open decides if the start window shows. A failed close
 * becomes an alert with choices: closeAlerts_ holds one entry for each document while its alert is
 * open, and quitPending_ carries an interrupted Quit across it.
 */
#include "document_window_manager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUndoStack>

#include "alert.h"
#include "app_delegate.h"
#include "document.h"
#include "document_controller.h"
#include "localized_string.h"
#include "main_view_controller.h"
#include "start_window.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Uses a dialog object because the static file-name helper offers no default suffix. "budget"
// comes back as "budget.zrv", but "budget.old" already has a suffix and is left alone, so the
// caller checks again. Cancelling gives an empty string.
QString AskForNewDocumentPath(QWidget* parent) {
  const QString filter = LocalizedStringForKey(u"dialog.open.documents"_s, u"Quenz Finance documents"_s) +
                         u" (*.zrv)"_s;
  QFileDialog dialog(parent, LocalizedStringForKey(u"dialog.new.title"_s, u"New Document"_s), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(DocumentController::kDocumentSuffix);
  dialog.selectFile(LocalizedStringForKey(u"dialog.new.untitled"_s, u"Untitled"_s) + u".zrv"_s);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString AskForSaveAsPath(QWidget* parent, const QString& current) {
  const QString filter = LocalizedStringForKey(u"dialog.open.documents"_s, u"Quenz Finance documents"_s) +
                         u" (*.zrv)"_s;
  QFileDialog dialog(parent, LocalizedStringForKey(u"dialog.save_as.title"_s, u"Save As"_s), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(DocumentController::kDocumentSuffix);
  // Only the file name is suggested, without its folder.
  dialog.selectFile(QFileInfo(current).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

// "budget.old" becomes "budget.old.zrv", while "budget.ZRV" stays as it is. An empty path stays
// empty, so that a cancelled dialog doesn't turn into a file called ".zrv".
QString WithDocumentSuffix(const QString& path) {
  if (path.isEmpty() || QFileInfo(path).suffix().compare(DocumentController::kDocumentSuffix, Qt::CaseInsensitive) == 0)
    return path;
  return path + u'.' + DocumentController::kDocumentSuffix;
}

}  // namespace

DocumentWindowManager::DocumentWindowManager(AppDelegate& delegate, DocumentController& controller, QObject* parent)
    : QObject(parent), delegate_(delegate), controller_(controller), pathProvider_(&AskForNewDocumentPath) {
  // The provider is handed only a widget, so it finds the document by looking for the window that
  // is that widget or contains it. With no match the dialog opens without a suggested name.
  saveAsPathProvider_ = [this](QWidget* parent) {
    Document* document = nullptr;
    for (auto it = windows_.constBegin(); it != windows_.constEnd(); ++it)
      if (it.value() && (it.value() == parent || it.value()->isAncestorOf(parent))) document = it.key();
    return AskForSaveAsPath(parent, document ? document->fileName() : QString());
  };
  connect(&controller_, &DocumentController::closeFailed, this, &DocumentWindowManager::closeFailed);
  connect(&delegate_, &AppDelegate::newDocumentRequested, this, &DocumentWindowManager::newDocument);
  // The window isn't made here: the controller's signals, connected below, do that. The recent
  // list is read back whatever the outcome of the opening.
  connect(&delegate_, &AppDelegate::openDocumentRequested, this, [this](const QString& path) {
    controller_.openDocument(path);
    delegate_.setRecentDocuments(controller_.recentDocuments());
  });
  connect(&delegate_, &AppDelegate::clearRecentDocumentsRequested, this, [this] {
    controller_.clearRecentDocuments();
    delegate_.setRecentDocuments(controller_.recentDocuments());
  });

  connect(&controller_, &DocumentController::documentOpening, this, &DocumentWindowManager::makeWindow);
  connect(&controller_, &DocumentController::documentOpened, this, &DocumentWindowManager::documentOpened);
  connect(&controller_, &DocumentController::documentClosing, this, &DocumentWindowManager::documentClosing);
  // The undo document is set at once instead of waiting for the focus change that activation
  // brings. A document without a window is ignored.
  connect(&controller_, &DocumentController::raiseRequested, this, [this](Document* document) {
    if (MainViewController* window = windowForDocument(document)) {
      window->show();
      window->raise();
      window->activateWindow();
      setUndoDocument(document);
    }
  });
  connect(&controller_, &DocumentController::errorOccurred, this,
          [this](Document* document, const QString& path, const QString& message) {
            // The close alert already shows this message for the same document, so a second alert
            // with the same text is left out. That works only if closeFailed ran first; a
            // different message still gets its own alert.
            if (document && closeAlerts_.contains(document) && closeAlerts_.value(document) == message) return;
            showMessage(document, message, QDir::toNativeSeparators(path), true);
          });
  connect(&controller_, &DocumentController::noticeRequested, this,
          [this](Document* document, const QString& message) { showMessage(document, message, {}, false); });

  undoItem_ = delegate_.menuItem(u"menu.edit.undo"_s);
  redoItem_ = delegate_.menuItem(u"menu.edit.redo"_s);
  // All windows share this one item, so it is connected once and looks up undoDocument_ when
  // triggered, not when connected.
  if (undoItem_) connect(undoItem_, &QAction::triggered, this, [this] {
      if (undoDocument_) undoDocument_->undoStack()->undo();
    });
  if (redoItem_) connect(redoItem_, &QAction::triggered, this, [this] {
      if (undoDocument_) undoDocument_->undoStack()->redo();
    });
  // Focus changes also cover a switch between windows, so the Undo and Redo items follow the
  // window in use.
  connect(qApp, &QApplication::focusChanged, this, &DocumentWindowManager::followActiveWindow);
  refreshUndoItems();

  delegate_.setRecentDocuments(controller_.recentDocuments());
}

DocumentWindowManager::~DocumentWindowManager() {
  // Drops the connections to the undo stack and disables both menu items while the document is
  // still there.
  setUndoDocument(nullptr);
  // The windows go before their documents, which the controller deletes after this.
  for (const QPointer<MainViewController>& window : std::as_const(windows_)) delete window.data();
}

// Returns how many paths gave a document. A path that doesn't exist but ends in .zrv is created,
// so "new.zrv" starts a new document; a missing "notes.txt" goes to openDocument instead and isn't
// created here.
int DocumentWindowManager::openLaunchPaths(const QStringList& paths) {
  int opened = 0;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    Document* document = nullptr;
    if (!info.exists() && info.suffix().compare(DocumentController::kDocumentSuffix, Qt::CaseInsensitive) == 0)
      document = controller_.newDocument(path);
    else
      document = controller_.openDocument(path);
    if (document) ++opened;
  }
  delegate_.setRecentDocuments(controller_.recentDocuments());
  // The start window when none of them opened.
  refreshOpenState();
  return opened;
}

// Gives nullptr for an unknown or null document, and also when the window has already been
// deleted, since the map holds QPointers.
MainViewController* DocumentWindowManager::windowForDocument(Document* document) const {
  return windows_.value(document).data();
}

QList<MainViewController*> DocumentWindowManager::windows() const {
  QList<MainViewController*> list;
  for (const QPointer<MainViewController>& window : windows_)
    if (window) list << window.data();
  return list;
}

void DocumentWindowManager::newDocument() {
  QString path = pathProvider_ ? pathProvider_(QApplication::activeWindow()) : QString();
  if (path.isEmpty()) return;
  // Checked again here because the dialog adds a suffix only where none was typed, and
  // pathProvider_ may be another function than the dialog.
  if (QFileInfo(path).suffix().compare(DocumentController::kDocumentSuffix, Qt::CaseInsensitive) != 0)
    path += u'.' + DocumentController::kDocumentSuffix;
  controller_.newDocument(path);
  delegate_.setRecentDocuments(controller_.recentDocuments());
}

namespace {

// Room for the title bar and borders that a window manager adds around the window's own size.
constexpr int kFrameAllowance = 48;

// availableGeometry leaves out panels and docks. With 728 pixels of available height a window 680
// high just fits (680 + 48 = 728), and one of 720 doesn't. With no screen to measure the answer is
// true, which leads to a plain show().
bool fitsItsScreen(const QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return true;
  const QRect available = screen->availableGeometry();
  return window->width() + kFrameAllowance <= available.width() &&
         window->height() + kFrameAllowance <= available.height();
}

}  // namespace

MainViewController* DocumentWindowManager::makeWindow(Document* document) {
  auto* window = new MainViewController(document);
  delegate_.installMainMenu(window);
  // The window only asks to be closed; the decision stays with the controller, which may fail to
  // save and keep the document open.
  connect(window, &MainViewController::closeDocumentRequested, this,
          [this](Document* closing) { controller_.closeDocument(closing); });
  windows_.insert(document, window);
  const QByteArray saved = QSettings().value(kWindowGeometryKey).toByteArray();
  // The geometry is restored before the window is shown, so it doesn't jump. One key serves all
  // documents: a new window takes the place last stored by a closing one. The size check below
  // runs only when nothing is stored or Qt rejects the stored bytes.
  if (!saved.isEmpty() && window->restoreGeometry(saved)) {
    window->show();
  } else if (fitsItsScreen(window)) {
    window->show();
  } else {
    // A first window larger than a small screen would hide the bars under its lists (the only way to add an
    // account or a currency) below the screen's edge.
    window->showMaximized();
  }
  return window;
}

void DocumentWindowManager::documentOpened(Document* document) {
  // A document opened from a file has its window since it began loading.
  MainViewController* window = windowForDocument(document);
  if (!window) window = makeWindow(document);
  window->raise();
  window->activateWindow();
  // Set directly, because activation may take effect only later and Undo should act on this
  // document from now on.
  setUndoDocument(document);
  refreshOpenState();
}

void DocumentWindowManager::documentClosing(Document* document) {
  // Must come before the document goes away, as the menu items are still connected to its undo
  // stack.
  if (undoDocument_ == document) setUndoDocument(nullptr);
  // take() removes the entry at once, so from here on windowForDocument finds nothing and
  // alertParent no longer picks the closing window.
  if (QPointer<MainViewController> window = windows_.take(document)) {
    // Before it is hidden: a hidden window has no place on the screen to keep. The window of a file that
    // could not be read is no window the person placed.
    if (window->isVisible() && controller_.documents().contains(document))
      QSettings().setValue(kWindowGeometryKey, window->saveGeometry());
    window->documentWillClose();
  }
  // The controller takes the document off its list after this signal.
  QTimer::singleShot(0, this, &DocumentWindowManager::refreshOpenState);
}

// Don't call this directly while documentClosing is being handled: the closing document is still
// listed, so the last one would count as 1 and the start window would stay hidden.
void DocumentWindowManager::refreshOpenState() {
  delegate_.setHasOpenDocuments(!controller_.documents().isEmpty());
}

// Prefers the document's own window, then the active one, then the start window. `document` may be
// null, which goes straight to the second choice.
QWidget* DocumentWindowManager::alertParent(Document* document) const {
  QWidget* window = windowForDocument(document);
  if (!window || !window->isVisible()) window = QApplication::activeWindow();
  if (!window) window = delegate_.startWindow();
  return window;
}

// Shows one alert for a document whose closing failed. The document stays open unless the answer
// leads to a successful close: Save As stores it under a new path and then closes it normally,
// Close Without Saving closes it regardless, and Cancel changes nothing.
void DocumentWindowManager::closeFailed(Document* document, const QString& message) {
  // Noted before the duplicate check, so that a Quit tried while the alert is already open is
  // remembered too.
  if (delegate_.isTerminating()) quitPending_ = true;
  if (closeAlerts_.contains(document)) return;
  closeAlerts_.insert(document, message);
  QWidget* window = alertParent(document);
  auto* alert = new Alert(window);
  alert->setObjectName(u"closeFailedAlert"_s);
  alert->setAlertStyle(Alert::Style::Critical);
  const QString file = document->fileName();
  alert->setMessageText(LocalizedStringForKey(u"document.close_failed.title"_s, u"The document “%1” could not be saved."_s)
                            .arg(QFileInfo(file).fileName()));
  alert->setInformativeText(message + u"\n\n"_s +
                            LocalizedStringForKey(u"document.close_failed.lost"_s,
                                                  u"If you close it without saving, the changes made since it was last "
                                                  u"saved are not written to “%1”; they stay only in the document's cache."_s)
                                .arg(QDir::toNativeSeparators(file)));
  // The order of the buttons matters: the handler below knows them as FirstButtonReturn, then that
  // value plus 1; any other response leaves the document open.
  alert->addButton(LocalizedStringForKey(u"document.close_failed.save_as"_s, u"Save As…"_s));
  alert->addButton(LocalizedStringForKey(u"document.close_failed.discard"_s, u"Close Without Saving"_s));
  alert->addButton(LocalizedString(2, u"Cancel"_s));
  // The document may be deleted while the alert is open. The guard shows that; the raw pointer
  // serves only as the key into closeAlerts_ and is never dereferenced in the handler.
  QPointer<Document> guard(document);
  alert->beginSheetModalForWindow(window, [this, guard, document](int response) {
    // Removed before closeDocument is tried, because if that fails again closeFailed must find no
    // entry, or it would return without showing an alert.
    closeAlerts_.remove(document);
    bool closed = false;
    if (guard && response == Alert::FirstButtonReturn) {
      const QString path = WithDocumentSuffix(saveAsPathProvider_ ? saveAsPathProvider_(alertParent(guard)) : QString());
      // Cancelling the dialog gives an empty path: nothing is saved, `closed` stays false and a
      // pending Quit is dropped.
      if (!path.isEmpty() && controller_.saveDocumentAs(guard, path)) {
        delegate_.setRecentDocuments(controller_.recentDocuments());
        closed = controller_.closeDocument(guard);
      }
    } else if (guard && response == Alert::FirstButtonReturn + 1) {
      closed = controller_.closeDocument(guard, true);
    }
    // Quit goes on only if this document really closed; any other answer cancels it. The flag is
    // cleared either way, so closing a document later doesn't end the program unexpectedly.
    const bool quit = quitPending_ && closed;
    quitPending_ = false;
    // Deferred to the next pass of the event loop, so that this handler has returned before
    // terminate closes the windows.
    if (quit) QTimer::singleShot(0, &delegate_, &AppDelegate::terminate);
  });
}

// `detail` is the file's path for an error and empty for a notice; `error` only selects the style.
void DocumentWindowManager::showMessage(Document* document, const QString& message, const QString& detail,
                                        bool error) {
  QWidget* window = alertParent(document);
  auto* alert = new Alert(window);
  alert->setAlertStyle(error ? Alert::Style::Critical : Alert::Style::Informational);
  alert->setMessageText(message);
  alert->setInformativeText(detail);
  alert->beginSheetModalForWindow(window);
}

// ---- Undo and Redo ---------------------------------------------------------------------------------------

Document* DocumentWindowManager::undoDocument() const { return undoDocument_.data(); }

void DocumentWindowManager::followActiveWindow() {
  QWidget* active = QApplication::activeWindow();
  // A sheet or alert over a document window counts as that window.
  for (QWidget* w = active; w; w = w->parentWidget()) {
    if (auto* window = qobject_cast<MainViewController*>(w)) {
      setUndoDocument(window->windowDocument());
      return;
    }
  }
  // No active window means that the user has gone to another program, so the undo document is kept
  // for his return. A window of this program that belongs to no document, such as the start
  // window, clears it, and both items are disabled.
  if (active) setUndoDocument(nullptr);
}

// The old connections are dropped first, so a document left behind can't refresh the menu, and
// setting the same document twice doesn't double them. nullptr is allowed and leaves no document
// to undo in.
void DocumentWindowManager::setUndoDocument(Document* document) {
  for (const QMetaObject::Connection& connection : std::as_const(undoConnections_)) disconnect(connection);
  undoConnections_.clear();
  undoDocument_ = document;
  if (document) {
    QUndoStack* stack = document->undoStack();
    undoConnections_ << connect(stack, &QUndoStack::indexChanged, this, &DocumentWindowManager::refreshUndoItems)
                     << connect(stack, &QUndoStack::canUndoChanged, this, &DocumentWindowManager::refreshUndoItems)
                     << connect(stack, &QUndoStack::canRedoChanged, this, &DocumentWindowManager::refreshUndoItems)
                     << connect(stack, &QUndoStack::undoTextChanged, this, &DocumentWindowManager::refreshUndoItems)
                     << connect(stack, &QUndoStack::redoTextChanged, this, &DocumentWindowManager::refreshUndoItems)
                     << connect(stack, &QUndoStack::cleanChanged, this, &DocumentWindowManager::refreshUndoItems);
  }
  refreshUndoItems();
}

// Sets both items from the current undo document. If the next step is called "Add account", the
// item reads "Undo Add account"; when the step has no text or nothing can be undone, it reads
// plain "Undo". Either item may be null if menuItem didn't find it.
void DocumentWindowManager::refreshUndoItems() {
  QUndoStack* stack = undoDocument_ ? undoDocument_->undoStack() : nullptr;
  if (undoItem_) {
    const bool can = stack && stack->canUndo();
    undoItem_->setEnabled(can);
    undoItem_->setText(can && !stack->undoText().isEmpty()
                           ? LocalizedStringForKey(u"document.undo_title"_s, u"Undo %1"_s).arg(stack->undoText())
                           : LocalizedStringForKey(u"menu.edit.undo"_s, u"Undo"_s));
  }
  if (redoItem_) {
    const bool can = stack && stack->canRedo();
    redoItem_->setEnabled(can);
    redoItem_->setText(can && !stack->redoText().isEmpty()
                           ? LocalizedStringForKey(u"document.redo_title"_s, u"Redo %1"_s).arg(stack->redoText())
                           : LocalizedStringForKey(u"menu.edit.redo"_s, u"Redo"_s));
  }
}
