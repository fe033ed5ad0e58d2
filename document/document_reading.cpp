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

namespace {

// The whole file; empty data for an empty file, null data for one that cannot be read.
QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) {
    bytes = file.readAll();
    // An empty file read whole is empty data, not missing data.
    if (bytes.isNull() && file.error() == QFileDevice::NoError) bytes = QByteArray("");
  }
  return bytes;
}

}  // namespace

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
  setFileName(path);
  reading_ = true;
  const bool wasRestored = restoredFromBackup_;
  // The file is read on the queue as well: whatever the main thread does meanwhile (building the window)
  // overlaps the whole of it, and the blocks the window queues wait behind the load.
  queue().async([this, path, wasRestored] {
    const FileStamp stamp = FileStamp::of(path);
    int code = -2;
    qsizetype size = 0;
    bool wasOpen = false;
    {
      const QByteArray bytes = ReadWholeFile(path);
      qCInfo(lcDocument) << "readFromData";
      wasOpen = database_->Opened;
      size = bytes.size();
      if (!bytes.isNull()) code = readBytes(bytes);
      // Known before the main thread hears of the load: a change in the file's folder seen meanwhile (another
      // file written beside it) has its look at the file queued right behind this block, which must find the
      // file as it was read rather than merge all of it again.
      if (code == 0) setKnownStamp(restoredFromBackup_ ? FileStamp{} : stamp);
    }
    runOnMainThread(this, [this, path, code, size, stamp, wasOpen, wasRestored] {
      finishReadingData(code, size, wasRestored);
      finishReadingFile(path, code, stamp, wasOpen);
      reading_ = false;
      Q_EMIT readFinished(code);
    });
  });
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
