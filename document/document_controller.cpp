#include "document_controller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>

#include "document.h"
#include "log_categories.h"

namespace {

QString canonicalPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

DocumentController::DocumentController(QObject* parent)
    : QObject(parent), quietMs_(Document::kAutosaveQuietMs), latestMs_(Document::kAutosaveLatestMs) {}

DocumentController::~DocumentController() = default;

Document* DocumentController::documentForPath(const QString& path) const {
  const QString wanted = canonicalPath(path);
  for (const QList<Document*>* list : {&documents_, &opening_})
    for (Document* document : *list)
      if (!document->fileName().isEmpty() && canonicalPath(document->fileName()) == wanted) return document;
  return nullptr;
}

void DocumentController::adopt(Document* document) {
  document->setAutosaveDelays(quietMs_, latestMs_);
  connect(document, &Document::saveFinished, this, [this, document](int code, const QString& message) {
    if (code != 0 && document != closing_) Q_EMIT errorOccurred(document, document->fileName(), message);
  });
  connect(document, &Document::outsideChangeMerged, this, [this, document](int code, const QString& message) {
    if (code != 0) Q_EMIT errorOccurred(document, document->fileName(), message);
  });
  connect(document, &Document::noticeRequested, this,
          [this, document](const QString& message) { Q_EMIT noticeRequested(document, message); });
  documents_.append(document);
  noteRecent(document->fileName());
  Q_EMIT documentOpened(document);
}

Document* DocumentController::newDocument(const QString& path, const QStringList& preferredLanguages) {
  if (Document* open = documentForPath(path)) {
    // Replacing a file that is open here would pull the file from under its window.
    Q_EMIT raiseRequested(open);
    return nullptr;
  }
  auto* document = new Document(this);
  document->newFromTemplate(preferredLanguages);
  document->setFileName(path);
  QString message;
  const QMetaObject::Connection failure =
      connect(document, &Document::saveFinished, this, [&message](int, const QString& text) { message = text; });
  const int code = document->save(true);
  disconnect(failure);
  if (code != 0) {
    Q_EMIT errorOccurred(nullptr, path, message.isEmpty() ? Document::errorMessage(code) : message);
    delete document;
    return nullptr;
  }
  adopt(document);
  return document;
}

Document* DocumentController::openDocument(const QString& path) {
  if (Document* open = documentForPath(path)) {
    Q_EMIT raiseRequested(open);
    return open;
  }
  auto* document = new Document(this);
  int code = -2;
  QEventLoop loading;
  connect(document, &Document::readFinished, &loading, [&](int result) {
    code = result;
    loading.quit();
  });
  document->openFile(path);
  // Asked for again while it loads (a file handed over by the desktop meanwhile), its window is raised.
  opening_.append(document);
  // The window is built, and drawn, while the file loads; what it asks of the engine waits behind the load.
  Q_EMIT documentOpening(document);
  // The person's clicks and keys wait for the load: nothing may close or change a document half read.
  if (document->isReading()) loading.exec(QEventLoop::ExcludeUserInputEvents);
  // A wait ended from outside (the program quitting ends every loop) still takes the load's result.
  while (document->isReading()) {
    document->queue().sync([] {});
    QCoreApplication::sendPostedEvents(document, QEvent::MetaCall);
  }
  opening_.removeOne(document);
  if (code != 0) {
    // Its window goes before the error is told.
    Q_EMIT documentClosing(document);
    Q_EMIT errorOccurred(nullptr, path, Document::errorMessage(code));
    delete document;
    return nullptr;
  }
  // The notice of a restored document was raised before anyone listened.
  const bool restored = document->restoredFromBackup();
  adopt(document);
  if (restored)
    Q_EMIT noticeRequested(document, Document::restoredFromBackupMessage());
  return document;
}

int DocumentController::openCommandLine(const QStringList& arguments) {
  int opened = 0;
  for (const QString& argument : arguments) {
    if (argument.startsWith(u'-') || QFileInfo(argument).suffix().compare(kDocumentSuffix, Qt::CaseInsensitive) != 0)
      continue;
    if (openDocument(argument) != nullptr) ++opened;
  }
  return opened;
}

QStringList DocumentController::recentDocuments() const {
  return QSettings().value(kRecentDocumentsKey).toStringList();
}

void DocumentController::clearRecentDocuments() { QSettings().remove(kRecentDocumentsKey); }

void DocumentController::noteRecent(const QString& path) {
  if (path.isEmpty()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList recent = recentDocuments();
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > kMaxRecentDocuments) recent.removeLast();
  QSettings().setValue(kRecentDocumentsKey, recent);
}

void DocumentController::saveSession() const {
  QStringList open;
  for (Document* document : documents_)
    if (!document->fileName().isEmpty()) open << document->fileName();
  QSettings().setValue(kSessionDocumentsKey, open);
}

int DocumentController::reopenLastSession() {
  const QStringList paths = QSettings().value(kSessionDocumentsKey).toStringList();
  int opened = 0;
  for (const QString& path : paths) {
    // A file of the last session that has gone since is simply not reopened.
    if (!QFileInfo(path).isFile()) continue;
    if (documentForPath(path) == nullptr && openDocument(path) != nullptr) ++opened;
  }
  return opened;
}

bool DocumentController::closeDocument(Document* document, bool discardUnsaved) {
  if (document == nullptr || !documents_.contains(document)) return false;
  // The period and the switches are written at close at the latest.
  if ((document->isChanged() || document->hasUnsavedSettings()) && !discardUnsaved) {
    QString message;
    closing_ = document;
    const QMetaObject::Connection failure = connect(
        document, &Document::saveFinished, this, [&message](int, const QString& text) { message = text; });
    const int code = document->save();
    disconnect(failure);
    closing_ = nullptr;
    if (code != 0) {
      Q_EMIT closeFailed(document, message.isEmpty() ? Document::errorMessage(code) : message);
      return false;
    }
  }
  document->setAutosaveEnabled(false);
  Q_EMIT documentClosing(document);
  documents_.removeAll(document);
  document->stopAutomaticSync();
  delete document;
  return true;
}

bool DocumentController::saveDocumentAs(Document* document, const QString& path) {
  if (document == nullptr || !documents_.contains(document) || path.isEmpty()) return false;
  if (Document* open = documentForPath(path); open != nullptr && open != document) {
    // Replacing a file that is open here would pull the file from under its window.
    Q_EMIT raiseRequested(open);
    return false;
  }
  const QString previous = document->fileName();
  document->setFileName(path);
  if (document->save(true) != 0) {
    // saveFinished has told why; the document stays where it was.
    document->setFileName(previous);
    return false;
  }
  noteRecent(document->fileName());
  return true;
}

bool DocumentController::saveAll() {
  bool allSaved = true;
  for (Document* document : QList<Document*>(documents_)) {
    if ((!document->isChanged() && !document->hasUnsavedSettings()) || document->fileName().isEmpty()) continue;
    const int code = document->save();
    qCInfo(lcDocument, "saved at the end: %d", code);
    if (code != 0) allSaved = false;
  }
  return allSaved;
}

bool DocumentController::quit() {
  saveSession();
  bool allClosed = true;
  for (Document* document : QList<Document*>(documents_))
    if (!closeDocument(document)) allClosed = false;
  return allClosed;
}

void DocumentController::setAutosaveDelays(int quietMs, int latestMs) {
  quietMs_ = quietMs;
  latestMs_ = latestMs;
  for (Document* document : documents_) document->setAutosaveDelays(quietMs, latestMs);
}
