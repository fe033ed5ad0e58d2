// The save pipeline: under the file's lock, the merge of what another program wrote and the record stream
// taken from the engine on the queue; then, off the engine, the compression and the atomic write.
#include "document.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "database.h"
#include "file_lock.h"
#include "localized_string.h"
#include "log_categories.h"
#include "notifications.h"
#include "page_faulter.h"
#include "stream_adapters.h"
#include "streams.h"

using namespace Qt::StringLiterals;

namespace {

// How long a save waits for another program's save of the same file before it gives up. A lock left by a
// program that died goes with it (the kernel's lock), so only a live save is ever waited for.
constexpr int kLockWaitMs = 15000;

// A save that failed for a cause of the file system: what the user is told, and that the edits are safe.
QString saveFailure(const QString& cause) {
  return cause + u' ' +
         LocalizedStringForKey(u"document.changes_kept"_s,
                               u"Your changes are kept in the document's cache until it can be saved."_s);
}

// The block of the last save's record stream, kept for the next save: fresh memory costs the kernel a
// page fault for every 4 KiB written, as much again as the walk over the entries, and all of it while the
// engine is held. One for the process; a save takes it, and hands it back once the body is compressed.
std::mutex gSpareRecordsMutex;
QByteArray gSpareRecords;

QByteArray takeSpareRecords() {
  std::lock_guard lock(gSpareRecordsMutex);
  return std::move(gSpareRecords);
}

void keepSpareRecords(QByteArray records) {
  // Emptied in place: the block stays allocated (and in memory) for the next stream.
  records.resize(0);
  std::lock_guard lock(gSpareRecordsMutex);
  if (records.capacity() >= gSpareRecords.capacity()) gSpareRecords = std::move(records);
}

// Collects the record stream of a save in one block, sized ahead from the engine's hint: a block that grows
// as it fills is copied over again at every step, and all of that while the engine is held.
class RecordBuffer : public quenz::IOutputStream {
 public:
  explicit RecordBuffer(uint64_t expected) {
    // Room for the edits since the last stream as well; a hint too large for memory is only no hint.
    const uint64_t room = expected + expected / 16 + 64 * 1024;
    QByteArray spare = takeSpareRecords();
    // A spare far larger than this stream (another, larger document's) is given back to the system.
    if (static_cast<uint64_t>(spare.capacity()) >= room && static_cast<uint64_t>(spare.capacity()) / 4 <= room) {
      data_ = std::move(spare);
    } else if (room < static_cast<uint64_t>(kMaxBytes)) {
      spare = QByteArray();  // freed before the new block is made, not beside it
      try {
        data_.reserve(static_cast<qsizetype>(room));
        // A fresh block costs a page fault for every 4 KiB the walk writes, about as long as the walk itself.
        faulter_ = std::make_unique<quenz::PageFaulter>(
            reinterpret_cast<const uint8_t*>(data_.constData()),
            static_cast<size_t>(std::min<uint64_t>(expected, static_cast<uint64_t>(data_.capacity()))), 2);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  ~RecordBuffer() override = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  uint64_t Write(const void* bytes, uint64_t n) override {
    if (failed_ || n > static_cast<uint64_t>(kMaxBytes - data_.size())) return fail();
    // A block outgrown moves: its helpers end before it goes.
    if (faulter_ && n > static_cast<uint64_t>(data_.capacity() - data_.size())) faulter_.reset();
    try {
      data_.append(static_cast<const char*>(bytes), static_cast<qsizetype>(n));
    } catch (const std::bad_alloc&) {
      return fail();
    }
    return n;
  }
  int64_t Tell() override { return failed_ ? -1 : static_cast<int64_t>(data_.size()); }
  // The record stream is written front to back; a seek forwards pads with zero bytes.
  bool Seek(uint64_t position) override {
    if (failed_) return false;
    const uint64_t size = static_cast<uint64_t>(data_.size());
    if (position <= size) return true;
    if (position - size <= static_cast<uint64_t>(kMaxBytes - data_.size())) {
      if (faulter_ && position - size > static_cast<uint64_t>(data_.capacity() - data_.size())) faulter_.reset();
      try {
        data_.append(static_cast<qsizetype>(position - size), '\0');
        return true;
      } catch (const std::bad_alloc&) {
      }
    }
    fail();
    return false;
  }
  QByteArray take() {
    faulter_.reset();
    return std::move(data_);
  }

 private:
  // Far beyond any database; a stream above it is damage, not data.
  static constexpr qsizetype kMaxBytes = std::numeric_limits<qsizetype>::max() / 2;

  uint64_t fail() {
    failed_ = true;
    return 0;
  }

  QByteArray data_;
  bool failed_ = false;
  std::unique_ptr<quenz::PageFaulter> faulter_;  // ends before the block it faults in
};

}  // namespace

// ---- Saving ---------------------------------------------------------------------------------------------

QByteArray Document::dataOfType(int* code) {
  qCInfo(lcDocument) << "dataOfType";
  QByteArray bytes;
  int result = 0;
  const QString path = fileName_;
  queue().sync([&] {
    // Merging an empty path is ignored: a document with no file yet has nothing on disk to take in.
    if (!path.isEmpty()) database_->MergeFile(QFile::encodeName(path).constData());
    DataOutputStream out;
    out.OpenMemory();
    result = database_->Opened ? database_->Save(out) : -2;
    if (result == 0) bytes = out.GetData();
  });
  qCInfo(lcDocument, "dataOfType: %d, %lld", result, qlonglong(bytes.size()));
  if (code != nullptr) *code = result;
  return result == 0 ? bytes : QByteArray();
}

Document::PreparedSave Document::prepareSave(const QString& path, bool replaceExisting) {
  PreparedSave prepared;
  auto fail = [&prepared](int code) {
    prepared.code = code;
    prepared.message = errorMessage(code);
    return std::move(prepared);
  };
  // The engine reports success for a save of a database that is not open, and writes nothing.
  if (path.isEmpty() || !database_->Opened) return fail(-2);
  // Another program's save of the same file (another copy of this program) waits here, so that the
  // merge below always sees the other side's last save and the file holds both sides' entries.
  // The lock is the resolved file's: a program that opened a link to the file takes the same one.
  prepared.lock = std::make_unique<FileLock>(path);
  if (!prepared.lock->lock(kLockWaitMs)) {
    prepared.code = -2;
    prepared.message = saveFailure(prepared.lock->errorMessage());
    prepared.lock.reset();
    return prepared;
  }
  replaceForeignBackup();
  const FileStamp onDisk = FileStamp::of(path);
  if (!replaceExisting && onDisk.exists && !(onDisk == knownStamp())) {
    const int merged = database_->MergeFile(QFile::encodeName(path).constData());
    // Only a damaged or unreadable file may be replaced: another database, or a format this program
    // does not take, would be lost.
    if (merged != 0 && merged != -1 && merged != -2) return fail(merged);
    if (merged == 0) post(kUpdateDataNotification);
  }
  if (database_->CurrentUserID != 0) {
    // Another user's save also stores that user's default currency in the user's record: the engine's
    // own save does that, compression included.
    DataOutputStream out;
    out.OpenMemory();
    const int code = database_->Save(out);
    if (code != 0) return fail(code);
    prepared.head = out.GetData();
    return prepared;
  }
  // The owner's save as the engine makes it, but only the record stream is taken here: compressing it
  // and writing the file happen off the engine. The engine prepares the head first, as its own save does.
  //
  // The walk over the entries lets the short accesses of other threads (the main thread's table cells)
  // in between its entries, rather than have them wait for all of it. What they change of the head goes
  // with the next save; should one change an entry, the walk gives up, and a second one with no pauses
  // takes the store as it is then.
  for (const bool pauses : {true, false}) {
    database_->PrepareHeadForSave();
    DataOutputStream head;
    head.OpenMemory();
    if (!database_->WriteFileHeader(head)) return fail(-2);
    RecordBuffer records(database_->RecordStreamSizeHint());
    const std::function<bool()> pause = [this] { return queue().letWaitingIn(); };
    bool changed = false;
    if (!database_->WriteEntries(records, pauses ? pause : std::function<bool()>(), changed)) {
      if (!changed) return fail(-2);
      // The block the walk that gave up filled serves the next one.
      keepSpareRecords(records.take());
      continue;
    }
    prepared.head = head.GetData();
    prepared.records = records.take();
    prepared.compress = true;
    return prepared;
  }
  return fail(-2);
}

int Document::writeSave(const QString& path, PreparedSave& prepared, QString* message) {
  auto fail = [message](int code) {
    *message = errorMessage(code);
    return code;
  };
  if (prepared.code != 0) {
    *message = prepared.message;
    return prepared.code;
  }
  QByteArray bytes = std::move(prepared.head);
  if (prepared.compress) {
    DataOutputStream body;
    body.OpenMemory();
    int deflated = 0;
    {
      DataInputStream in;
      in.OpenData(prepared.records);
      deflated = quenz::DataBase::Deflate(in, body);
    }
    // The stream's only holder now, so that its block is kept, not copied.
    keepSpareRecords(std::move(prepared.records));
    prepared.records = QByteArray();
    if (deflated != 0) return fail(-2);
    bytes += body.GetData();
  }
  // Never written in place: a failed write leaves the old file whole.
  AtomicFile file(path);
  if (!file.open() || !writeFileBytes(file, bytes) || !file.commit()) {
    file.cancel();
    *message = saveFailure(file.errorMessage());
    return -2;
  }
  return 0;
}

int Document::completeSave(const QString& path, PreparedSave& prepared, QString* message) {
  const int code = writeSave(path, prepared, message);
  if (code == 0) setKnownStamp(FileStamp::of(path));
  // The stamp of our own file is known before the lock goes and before the watch may look again.
  prepared.lock.reset();
  --writesInFlight_;
  return code;
}

bool Document::writeFileBytes(AtomicFile& file, const QByteArray& bytes) { return file.write(bytes); }

int Document::save(bool replaceExisting) {
  const quint64 count = changeCount_;
  const quint64 settingsCount = settingsCount_;
  const QString path = fileName_;
  PreparedSave prepared;
  ++writesInFlight_;
  queue().sync([&] { prepared = prepareSave(path, replaceExisting); });
  QString message;
  const int code = completeSave(path, prepared, &message);
  finishSave(code, message, count, settingsCount);
  return code;
}

void Document::saveAsync() {
  if (saveInFlight_) return;
  saveInFlight_ = true;
  const quint64 count = changeCount_;
  const quint64 settingsCount = settingsCount_;
  const QString path = fileName_;
  ++writesInFlight_;
  queue().async([this, count, settingsCount, path] {
    auto prepared = std::make_shared<PreparedSave>(prepareSave(path, false));
    // The engine is free again: the compression and the write run beside the queue's next blocks.
    std::lock_guard lock(writerMutex_);
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([this, count, settingsCount, path, prepared] {
      QString message;
      const int code = completeSave(path, *prepared, &message);
      runOnMainThread(this, [this, code, message, count, settingsCount] {
        saveInFlight_ = false;
        finishSave(code, message, count, settingsCount);
      });
    });
  });
}

void Document::finishSave(int code, const QString& message, quint64 savedCount, quint64 savedSettingsCount) {
  const bool wasChanged = isChanged();
  if (code == 0) {
    savedChangeCount_ = std::max(savedChangeCount_, savedCount);
    confirmReceived(savedCount);
    savedSettingsCount_ = std::max(savedSettingsCount_, savedSettingsCount);
    quietTimer_->stop();
    latestTimer_->stop();
    // Changes made while the save ran wait for their own.
    if (isChanged() && autosaveEnabled_) {
      quietTimer_->start();
      latestTimer_->start();
    }
  }
  // The rename put a new file at the path; the watch was on the old one.
  armWatcher();
  if (wasChanged != isChanged()) Q_EMIT changedStateChanged(isChanged());
  Q_EMIT saveFinished(code, message);
}

void Document::replaceForeignBackup() {
  const QString backup = backupPath();
  if (backup.isEmpty() || !QFileInfo::exists(backup)) return;
  if (BackupCache::databaseIDOfFile(backup) == database_->Header.ID) return;
  qCInfo(lcDocument) << "replacing a backup copy of another database";
  database_->SaveFile(QFile::encodeName(backup).constData());
}
