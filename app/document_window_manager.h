// Where the documents meet their windows: connects the shell's commands (New, Open, Open Recent, Clear
// Menu) to the document controller, makes one MainViewController window for each document that opens (for
// a file, as soon as it begins loading; it closes again, before the error is told, when the file cannot be
// read), brings it to the front when the document is asked for again and closes it when the document
// closes, shows the controller's errors and notices as alerts, keeps the shell's recent-documents list and start
// window up to date, and points the Edit menu's Undo and Redo at the undo stack of the document whose window
// is active ("Undo %1" / "Redo %1" with the action's name).
//
// A window's close button, and the password prompt's Cancel, close the document through the controller
// (saving what is unsaved first). A document that cannot be saved stays open, and so does its window, with
// an alert that offers a way out: Save As (a file dialog; the document goes on at the new path and then
// closes), Close Without Saving (after the alert has named what is lost: the changes since the last save,
// which stay in the document's cache), or Cancel. A Quit that met the alert goes on once the document
// closed.
//
// A document window opens at the size, place and maximized state the last one closed with (the setting
// kWindowGeometryKey); the first ever opens at its own default size.
//
// One per program, made by ApplicationMain after the AppDelegate and the DocumentController, on the main
// thread; it must be destroyed before both (it deletes the windows that are left, before their documents go).
#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class AppDelegate;
class Document;
class DocumentController;
class MainViewController;
class QAction;
class QUndoStack;
class QWidget;

class DocumentWindowManager : public QObject {
  Q_OBJECT

 public:
  // Asks where a new document goes; an empty path means the user cancelled.
  using PathProvider = std::function<QString(QWidget* parent)>;

  // QWidget::saveGeometry of the document window that closed last.
  static inline const QString kWindowGeometryKey = QStringLiteral("window/geometry");

  DocumentWindowManager(AppDelegate& delegate, DocumentController& controller, QObject* parent = nullptr);
  ~DocumentWindowManager() override;

  // The documents named at launch: a file that exists is opened; a document path (".zrv") where no file is
  // yet gets a new document there. The number of documents opened.
  int openLaunchPaths(const QStringList& paths);

  MainViewController* windowForDocument(Document* document) const;
  QList<MainViewController*> windows() const;

  // The save dialog by default; tests put their own.
  void setNewDocumentPathProvider(PathProvider provider) { pathProvider_ = std::move(provider); }
  // Asks where Save As puts a document that could not be saved at its closing; the save dialog by default.
  void setSaveAsPathProvider(PathProvider provider) { saveAsPathProvider_ = std::move(provider); }

  // The document whose undo stack the Edit menu acts on now; nullptr when no document window is active.
  Document* undoDocument() const;
  // Points Undo and Redo at a document's stack (nullptr: none). Follows the active window by itself.
  void setUndoDocument(Document* document);

 private:
  void newDocument();
  // The window of a document, shown (from documentOpening while a file loads, else from documentOpened).
  MainViewController* makeWindow(Document* document);
  void documentOpened(Document* document);
  void documentClosing(Document* document);
  void showMessage(Document* document, const QString& message, const QString& detail, bool error);
  void closeFailed(Document* document, const QString& message);
  QWidget* alertParent(Document* document) const;
  void followActiveWindow();
  void refreshUndoItems();
  void refreshOpenState();

  AppDelegate& delegate_;
  DocumentController& controller_;
  PathProvider pathProvider_;
  PathProvider saveAsPathProvider_;
  // Documents whose close-failed alert is up, with the failure it tells: a Quit that meets one again, or
  // an autosave that fails the same way meanwhile, shows no second alert.
  QHash<Document*, QString> closeAlerts_;
  bool quitPending_ = false;
  QHash<Document*, QPointer<MainViewController>> windows_;
  QPointer<Document> undoDocument_;
  QList<QMetaObject::Connection> undoConnections_;
  QAction* undoItem_ = nullptr;
  QAction* redoItem_ = nullptr;
};
