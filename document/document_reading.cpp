// Reading the document's file into its database, merging it into an open one, and the fallback to the
// backup copy for a damaged file.
#include "document.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "backup_cache.h"
#include "database.h"
#include "localized_string.h"
#include "log_categories.h"
#include "notifications.h"
#include "stream_adapters.h"
#include "whole_file.h"

using namespace Qt::StringLiterals;

// ---- Reading --------------------------------------------------------------------------------------------

int Document::readStream(quenz::IInputStream& in, uint64_t fileID) {
  if (database_->Opened) {
    const int code = database_->Merge(in);
    post(kUpdateDataNotification);
    return code;
  }
  int code = database_->Load(in);
  if (code == 0) catchUpWithCache();
  if (code != -1) return code;
  const QString backup = backupPath();
  if (backup.isEmpty()) return -1;
  // A damaged file whose head still names its database is restored only from a copy of that database:
  // the path may once have held another one.
  const uint64_t backupID = BackupCache::databaseIDOfFile(backup);
  if (fileID != 0 && backupID != fileID) {
    qCInfo(lcDocument) << "backup belongs to another database";
    return -1;
  }
  if (database_->LoadFile(QFile::encodeName(backup).constData()) != 0) return -1;
  qCInfo(lcDocument) << "restored from the backup";
  restoredFromBackup_ = true;
  // The backup copy is only as new as the last pruning of the cache; the change images written since
  // hold everything after it.
  const QString folder = cacheFolder();
  QStringList images = cacheFiles();
  std::reverse(images.begin(), images.end());
  for (const QString& image : images)
    database_->MergePartialFile(QFile::encodeName(QDir(folder).filePath(image)).constData());
  return 0;
}

int Document::readBytes(const QByteArray& data) {
  DataInputStream in;
  in.OpenData(data);
  return readStream(in, BackupCache::databaseIDOfHead(data.left(1024)));
}

void Document::finishReadingData(int code, qsizetype size, bool wasRestored) {
  qCInfo(lcDocument, "loadFromContents: %d, %lld", code, qlonglong(size));
  if (caughtUp_) {
    // What the file lacked reaches it with the next save.
    caughtUp_ = false;
    markChanged();
  }
  if (restoredFromBackup_ && !wasRestored) {
    // The damaged file is rewritten from the restored database by the next save.
    markChanged();
    Q_EMIT noticeRequested(restoredFromBackupMessage());
  }
}

int Document::readFromData(const QByteArray& data) {
  qCInfo(lcDocument) << "readFromData";
  int code = -2;
  const bool wasRestored = restoredFromBackup_;
  if (!data.isNull()) queue().sync([&] { code = readBytes(data); });
  finishReadingData(code, data.size(), wasRestored);
  return code;
}

QString Document::restoredFromBackupMessage() {
  return LocalizedStringForKey(u"document.restored_from_backup"_s,
                               u"The document could not be read and was restored from its backup copy."_s);
}

int Document::readFromFile(const QString& path) {
  qCInfo(lcDocument) << "initWithContentsOfURL:" << path;
  setFileName(path);
  const FileStamp stamp = FileStamp::of(path);
  const QByteArray bytes = ReadWholeFile(path);
  bool wasOpen = false;
  queue().exclusive([&] { wasOpen = database_->Opened; });
  const int code = readFromData(bytes);
  finishReadingFile(path, code, stamp, wasOpen);
  return code;
}

void Document::openFile(const QString& path) {
  qCInfo(lcDocument) << "initWithContentsOfURL:" << path;
  // The watch on the file is armed once the read is queued: arming it takes milliseconds (the program's
  // first watch starts the watcher) that the read need not wait for.
  const bool renamed = takeFileName(path);
  reading_ = true;
  const bool wasRestored = restoredFromBackup_;
  // The file is read on the queue as well: whatever the main thread does meanwhile (building the window)
  // overlaps the whole of it, and the blocks the window queues wait behind the load.
  queue().async([this, path, wasRestored] {
    const FileStamp stamp = FileStamp::of(path);
    QByteArray bytes = ReadWholeFile(path);
    qCInfo(lcDocument) << "readFromData";
    const bool wasOpen = database_->Opened;
    const qsizetype size = bytes.size();
    const int code = bytes.isNull() ? -2 : readBytes(bytes);
    // Known before the next block runs: a change in the watched folder while the file loaded (any file
    // written beside it) queued a look at the file behind the load, which must not take the file just
    // loaded for another program's change and merge it again.
    if (code == 0) setKnownStamp(restoredFromBackup_ ? FileStamp{} : stamp);
    runOnMainThread(this, [this, path, code, size, stamp, wasOpen, wasRestored] {
      finishReadingData(code, size, wasRestored);
      finishReadingFile(path, code, stamp, wasOpen);
      reading_ = false;
      Q_EMIT readFinished(code);
    });
    // Giving the file's bytes back takes milliseconds for a large file, which neither the window's first
    // requests to the queue nor the main thread should wait for.
    runInBackground([bytes = std::move(bytes)]() mutable { ReleaseWholeFile(std::move(bytes)); });
  });
  if (renamed) {
    armWatcher();
    // A change made after the read took the file's stamp and before the watch was armed is seen by no
    // watch: looked for behind the read instead.
    lookForOutsideChange();
  }
}

void Document::finishReadingFile(const QString& path, int code, const FileStamp& stamp, bool wasOpen) {
  // Only a file that was taken in whole counts as known: a save then merges nothing it has not seen, while
  // a file that failed (another database, a damaged one) is looked at again before it is replaced.
  if (code == 0) setKnownStamp(restoredFromBackup_ ? FileStamp{} : stamp);
  // Reverting merges: a file that lacks what the document holds (an older copy put in its place) is saved
  // again.
  if (code == 0 && wasOpen) {
    bool holdsMore = false;
    queue().sync([&] { holdsMore = holdsMoreThanFile(path); });
    if (holdsMore) markChanged();
  }
  armWatcher();
}

int Document::revert() { return readFromFile(fileName_); }

bool Document::holdsMoreThanFile(const QString& path) {
  quenz::DataBase file;
  if (file.LoadFile(QFile::encodeName(path).constData()) != 0) return true;
  const quenz::DataBase& ours = *database_;
  for (size_t g = 0; g < ours.Entries.size(); ++g) {
    const auto& theirs = file.Entries[g];
    for (const auto& [id, entry] : ours.Entries[g]) {
      const auto it = theirs.find(id);
      if (it == theirs.end() || it->second->Header.LastModDate < entry->Header.LastModDate) return true;
    }
  }
  for (const auto& [id, deletion] : ours.Deleted) {
    const auto it = file.Deleted.find(id);
    if (it == file.Deleted.end() || it->second.LastModDate < deletion.LastModDate) return true;
  }
  for (size_t slot = 0; slot < ours.Strings.size(); ++slot)
    if (file.Strings[slot].LastModDate < ours.Strings[slot].LastModDate) return true;
  return file.Header.LastModDate < ours.Header.LastModDate ||
         file.Header.PasswordModDate < ours.Header.PasswordModDate;
}
