// Autosave (a change saved once the edits pause, and at the latest a while after the first) and the watch
// on the document's file, which merges what another program wrote there.
#include "document.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>

#include "atomic_file.h"
#include "database.h"
#include "log_categories.h"
#include "notifications.h"

void Document::markChanged() {
  const bool wasChanged = isChanged();
  ++changeCount_;
  if (autosaveEnabled_ && !fileName_.isEmpty()) {
    quietTimer_->start();
    if (!latestTimer_->isActive()) latestTimer_->start();
  }
  if (!wasChanged) Q_EMIT changedStateChanged(true);
}

void Document::autosaveNow() {
  quietTimer_->stop();
  latestTimer_->stop();
  if (!autosaveEnabled_ || fileName_.isEmpty() || !isChanged()) return;
  saveAsync();
}

void Document::setAutosaveDelays(int quietMs, int latestMs) {
  quietTimer_->setInterval(std::max(0, quietMs));
  latestTimer_->setInterval(std::max(0, latestMs));
}

void Document::setAutosaveEnabled(bool enabled) {
  autosaveEnabled_ = enabled;
  if (!enabled) {
    quietTimer_->stop();
    latestTimer_->stop();
  }
}

void Document::setFileName(const QString& path) {
  if (takeFileName(path)) armWatcher();
}

bool Document::takeFileName(const QString& path) {
  const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
  if (absolute == fileName_) return false;
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  std::lock_guard lock(pathMutex_);
  fileName_ = absolute;
  return true;
}

// ---- The watch on the file ------------------------------------------------------------------------------

FileStamp Document::knownStamp() const {
  std::lock_guard lock(stampMutex_);
  return knownStamp_;
}

void Document::setKnownStamp(const FileStamp& stamp) {
  std::lock_guard lock(stampMutex_);
  knownStamp_ = stamp;
}

void Document::armWatcher() {
  if (fileName_.isEmpty()) return;
  // A file replaced by a rename (every atomic save, ours or another program's) is a new file: the watch on
  // the old one is gone. The folder's watch sees the rename itself.
  if (watcher_->files().contains(fileName_)) watcher_->removePath(fileName_);
  if (QFileInfo::exists(fileName_)) watcher_->addPath(fileName_);
  // A file opened through a link is replaced in the folder the link ends in: that folder is watched too.
  for (const QString& path : {fileName_, AtomicFile::resolvedPath(fileName_)}) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!watcher_->directories().contains(folder)) watcher_->addPath(folder);
  }
}

void Document::fileChangedOutside() {
  armWatcher();
  lookForOutsideChange();
}

void Document::lookForOutsideChange() {
  const QString path = fileName_;
  if (path.isEmpty()) return;
  // On the queue, behind any save of ours that is running: by then that save has noted what it wrote.
  queue().async([this, path] {
    const FileStamp now = FileStamp::of(path);
    // A save of ours that is still writing notes its own file when done; its rename is no outside change.
    if (!now.exists || now == knownStamp() || !database_->Opened || writesInFlight_ > 0) return;
    // One change brings several events (the file's, the folder's); a file that did not merge is looked at
    // again only once it changed again.
    if (now == lastOutsideStamp_) return;
    lastOutsideStamp_ = now;
    const int code = database_->MergeFile(QFile::encodeName(path).constData());
    // An older copy put in place of the file (a restore, a sync tool) lacks what this document holds, and
    // a damaged file is rewritten from the document: either way the file needs the next save.
    bool needsSave = code == -1 || code == -2;
    if (code == 0) {
      setKnownStamp(now);
      needsSave = holdsMoreThanFile(path);
    }
    qCInfo(lcDocument, "merged an outside change: %d%s", code, needsSave ? ", to be saved" : "");
    post(kUpdateDataNotification);
    const QString message = code == 0 ? QString() : errorMessage(code);
    runOnMainThread(this, [this, code, message, needsSave] {
      if (needsSave) markChanged();
      Q_EMIT outsideChangeMerged(code, message);
    });
  });
}
