#include "document.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "accounts.h"
#include "amount_format.h"
#include "atomic_file.h"
#include "cloud_account.h"
#include "conversions.h"
#include "currency.h"
#include "database.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "file_lock.h"
#include "localized_string.h"
#include "log_categories.h"
#include "notifications.h"
#include "shared_utils.h"
#include "stream_adapters.h"
#include "streams.h"
#include "transactions.h"


using namespace Qt::StringLiterals;

namespace {

std::mutex gFoldersMutex;
QStringList gTemplateFolders;
QString gCacheRoot;

// How long a save waits for another program's save of the same file before it gives up. A lock left by a
// program that died goes with it (the kernel's lock), so only a live save is ever waited for.
constexpr int kLockWaitMs = 15000;

// A save that failed for a cause of the file system: what the user is told, and that the edits are safe.
QString saveFailure(const QString& cause) {
  return cause + u' ' +
         LocalizedStringForKey(u"document.changes_kept"_s,
                               u"Your changes are kept in the document's cache until it can be saved."_s);
}

// Every read-change-write of the per-database settings of the process, in turn.
std::mutex gSettingsMutex;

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
        populate(static_cast<size_t>(std::min<uint64_t>(expected, static_cast<uint64_t>(data_.capacity()))));
      } catch (const std::bad_alloc&) {
      } catch (const std::system_error&) {
        // No thread to spare: the walk faults the pages in itself.
      }
    }
  }
  ~RecordBuffer() override { joinPopulators(); }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  uint64_t Write(const void* bytes, uint64_t n) override {
    if (failed_ || n > static_cast<uint64_t>(kMaxBytes - data_.size())) return fail();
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
    joinPopulators();
    return std::move(data_);
  }

 private:
  // A fresh block costs a page fault for every 4 KiB the walk writes, about as long as the walk itself.
  // Two helpers fault the first `bytes` of it in beside the walk, each its half from the front;
  // MADV_POPULATE_WRITE maps the pages without changing what they hold, so it may run beside the writer
  // (and on a kernel without it, it does nothing).
  void populate(size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    static constexpr uintptr_t kPage = 4096;
    static constexpr uintptr_t kStep = 1 << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data_.constData()) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data_.constData()) + bytes) & ~(kPage - 1);
    if (end <= begin || end - begin < 4 * kStep) return;
    const uintptr_t middle = (begin + (end - begin) / 2) & ~(kPage - 1);
    for (const auto& [from, to] : {std::pair{begin, middle}, std::pair{middle, end}}) {
      populators_.emplace_back([from = from, to = to] {
        for (uintptr_t at = from; at < to; at += kStep)
          if (madvise(reinterpret_cast<void*>(at), std::min(kStep, to - at), MADV_POPULATE_WRITE) != 0) return;
      });
    }
#else
    (void)bytes;
#endif
  }
  void joinPopulators() {
    for (std::thread& populator : populators_) populator.join();
    populators_.clear();
  }

  // Far beyond any database; a stream above it is damage, not data.
  static constexpr qsizetype kMaxBytes = std::numeric_limits<qsizetype>::max() / 2;

  uint64_t fail() {
    failed_ = true;
    return 0;
  }

  QByteArray data_;
  bool failed_ = false;
  std::vector<std::thread> populators_;
};

}  // namespace

// One registered engine undo step. QUndoStack runs redo() when a command is pushed; the step was done by
// the block that made it, so that first call does nothing.
class EngineUndoStep : public QUndoCommand {
 public:
  EngineUndoStep(Document* document, const QString& name, uint32_t step)
      : QUndoCommand(name), document_(document), step_(step) {}

  uint32_t step() const { return step_; }

  void undo() override {
    if (!document_->suppressUndo_) document_->doUndo(step_);
  }
  void redo() override {
    if (pushed_) {
      pushed_ = false;
      return;
    }
    if (!document_->suppressUndo_) document_->doRedo(step_);
  }

 private:
  Document* document_;
  uint32_t step_;
  bool pushed_ = true;
};

Document::Document(QObject* parent)
    : QObject(parent),
      database_(std::make_unique<quenz::DataBase>()),
      undoStack_(new QUndoStack(this)),
      watcher_(new QFileSystemWatcher(this)),
      quietTimer_(new QTimer(this)),
      latestTimer_(new QTimer(this)) {
  quietTimer_->setSingleShot(true);
  latestTimer_->setSingleShot(true);
  quietTimer_->setInterval(kAutosaveQuietMs);
  latestTimer_->setInterval(kAutosaveLatestMs);
  connect(quietTimer_, &QTimer::timeout, this, &Document::autosaveNow);
  connect(latestTimer_, &QTimer::timeout, this, &Document::autosaveNow);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &Document::fileChangedOutside);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &Document::fileChangedOutside);
}

Document::~Document() {
  stopAutomaticSync();
  // What is recorded for an image but in none yet (the days a login posted, in a copy that only receives)
  // goes into one, staged when the document synchronises, for the next start to upload: otherwise a day
  // posted here of a schedule that another copy deleted before posting it would stay in this copy alone.
  if (queue_) {
    const bool stage = hasDropboxClient_.load();
    queue_->async([this, stage] {
      if (!database_->Opened) return;
      backupCache().writeChangeImage(*database_, stage && database_->Header.AutoSync);
    });
  }
  // Its calls under way never answer once it is gone.
  dropboxClient_.reset();
  hasDropboxClient_ = false;
  // Every block still queued runs first, while the database they use exists; what they hand to the main
  // thread is dropped with this object. The queue stays reachable while it drains, for the blocks that
  // open an undo step or queue a further block (reset() would clear the pointer before they run).
  if (WorkQueue* queue = queue_.get()) {
    delete queue;
    (void)queue_.release();
  }
  // A save still writing (perhaps started by one of those blocks) finishes its file; the writer needs
  // neither the queue nor the database.
  {
    std::lock_guard lock(writerMutex_);
    if (writer_.joinable()) writer_.join();
  }
  database_.reset();
}

WorkQueue& Document::queue() {
  std::call_once(queueMade_, [this] {
    queue_ = std::make_unique<WorkQueue>(u"data base queue"_s);
    connect(
        queue_.get(), &WorkQueue::blockFinished, queue_.get(), [this] { scheduleUndoTrim(); },
        Qt::DirectConnection);
  });
  return *queue_;
}

// ---- Coming into being ----------------------------------------------------------------------------------

QString Document::templateName(const QStringList& preferredLanguages) {
  const QString first = preferredLanguages.isEmpty() ? QString() : preferredLanguages.first();
  const QString code = first.left(2);
  return first.size() >= 2 && (code == "ru"_L1 || code == "uk"_L1) ? u"template_ru"_s : u"template_en"_s;
}

QStringList Document::templateFolders() {
  {
    std::lock_guard lock(gFoldersMutex);
    if (!gTemplateFolders.isEmpty()) return gTemplateFolders;
  }
  QStringList folders;
  const QString programFolder = QCoreApplication::applicationDirPath();
  folders << programFolder << programFolder + "/../share/quenz-finance"_L1;
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    folders << data + "/quenz-finance"_L1;
#ifdef QUENZ_TEMPLATE_DIR
  folders << QStringLiteral(QUENZ_TEMPLATE_DIR);
#endif
  return folders;
}

void Document::setTemplateFolders(const QStringList& folders) {
  std::lock_guard lock(gFoldersMutex);
  gTemplateFolders = folders;
}

QString Document::templatePath(const QString& name) {
  for (const QString& folder : templateFolders()) {
    const QFileInfo file(QDir(folder), name + ".zrv"_L1);
    if (file.isFile()) return file.absoluteFilePath();
  }
  return {};
}

int Document::newFromTemplate(const QStringList& preferredLanguages) {
  const QStringList languages =
      preferredLanguages.isEmpty() ? QLocale::system().uiLanguages() : preferredLanguages;
  const QString path = templatePath(templateName(languages));
  qCInfo(lcDocument) << "init";
  int code = 0;
  queue().sync([&] {
    code = path.isEmpty() ? -2 : database_->NewFromTemplateFile(QFile::encodeName(path).constData());
    // A template that cannot be opened leaves the database closed, and a closed database saves nothing
    // without a word: the built-in new database takes its place.
    if (code != 0 || !database_->Opened) {
      DataInputStream empty;
      empty.OpenData(QByteArray());
      database_->NewFromTemplate(empty);
    }
    database_->Login(0);
  });
  return code;
}

// ---- Reading --------------------------------------------------------------------------------------------

int Document::readStream(quenz::IInputStream& in, uint64_t fileID) {
  if (database_->Opened) {
    const int code = database_->Merge(in);
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, this);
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

int Document::readFromData(const QByteArray& data) {
  qCInfo(lcDocument) << "readFromData";
  int code = -2;
  const bool wasRestored = restoredFromBackup_;
  if (!data.isNull()) {
    queue().sync([&] {
      DataInputStream in;
      in.OpenData(data);
      code = readStream(in, BackupCache::databaseIDOfHead(data.left(1024)));
    });
  }
  qCInfo(lcDocument, "loadFromContents: %d, %lld", code, qlonglong(data.size()));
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
  return code;
}

QString Document::cacheFolderRefusedMessage(const QString& folder) {
  return LocalizedStringForKey(u"document.cache_folder_refused"_s,
                               u"The cache folder %1 is not a folder of yours alone (it is a link, or another user's "
                               "folder): nothing is written into it or uploaded from it."_s)
      .arg(folder);
}

QString Document::restoredFromBackupMessage() {
  return LocalizedStringForKey(u"document.restored_from_backup"_s,
                               u"The document could not be read and was restored from its backup copy."_s);
}

int Document::readFromFile(const QString& path) {
  qCInfo(lcDocument) << "initWithContentsOfURL:" << path;
  setFileName(path);
  const FileStamp stamp = stampOf(path);
  QFile file(path);
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) {
    bytes = file.readAll();
    // An empty file read whole is empty data, not missing data.
    if (bytes.isNull() && file.error() == QFileDevice::NoError) bytes = QByteArray("");
  }
  bool wasOpen = false;
  queue().exclusive([&] { wasOpen = database_->Opened; });
  const int code = readFromData(bytes);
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
  return code;
}

int Document::revert() { return readFromFile(fileName_); }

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
  const FileStamp onDisk = stampOf(path);
  if (!replaceExisting && onDisk.exists && !(onDisk == knownStamp())) {
    const int merged = database_->MergeFile(QFile::encodeName(path).constData());
    // Only a damaged or unreadable file may be replaced: another database, or a format this program
    // does not take, would be lost.
    if (merged != 0 && merged != -1 && merged != -2) return fail(merged);
    if (merged == 0) NotificationCenter::defaultCenter().post(kUpdateDataNotification, this);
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
  // and writing the file happen off the engine. The head takes the default account, the period and the
  // default currency first (the currency with a new stamp, as it is a merged setting).
  quenz::TDBHeader& header = database_->Header;
  header.UserSettings.DefaultAccountID = database_->UserSettings.DefaultAccountID;
  header.UserSettings.BeginDate = database_->Interval.BeginDate;
  header.UserSettings.EndDate = database_->Interval.EndDate;
  if (header.UserSettings.DefaultCurrencyID != database_->UserSettings.DefaultCurrencyID) {
    header.UserSettings.DefaultCurrencyID = database_->UserSettings.DefaultCurrencyID;
    header.LastModDate = std::max(header.LastModDate + 1, database_->Now());
  }
  DataOutputStream head;
  head.OpenMemory();
  RecordBuffer records(database_->RecordStreamSizeHint());
  if (!database_->WriteFileHeader(head) || !database_->WriteEntries(records)) return fail(-2);
  prepared.head = head.GetData();
  prepared.records = records.take();
  prepared.compress = true;
  return prepared;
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
  if (code == 0) setKnownStamp(stampOf(path));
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
  const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
  if (absolute == fileName_) return;
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  {
    std::lock_guard lock(pathMutex_);
    fileName_ = absolute;
  }
  armWatcher();
}

// ---- The watch on the file ------------------------------------------------------------------------------

Document::FileStamp Document::knownStamp() const {
  std::lock_guard lock(stampMutex_);
  return knownStamp_;
}

void Document::setKnownStamp(const FileStamp& stamp) {
  std::lock_guard lock(stampMutex_);
  knownStamp_ = stamp;
}

Document::FileStamp Document::stampOf(const QString& path) {
  FileStamp stamp;
  struct stat info {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = info.st_size;
  stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  return stamp;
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
  const QString path = fileName_;
  if (path.isEmpty()) return;
  // On the queue, behind any save of ours that is running: by then that save has noted what it wrote.
  queue().async([this, path] {
    const FileStamp now = stampOf(path);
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
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, this);
    const QString message = code == 0 ? QString() : errorMessage(code);
    runOnMainThread(this, [this, code, message, needsSave] {
      if (needsSave) markChanged();
      Q_EMIT outsideChangeMerged(code, message);
    });
  });
}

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

void Document::replaceForeignBackup() {
  const QString backup = backupPath();
  if (backup.isEmpty() || !QFileInfo::exists(backup)) return;
  if (BackupCache::databaseIDOfFile(backup) == database_->Header.ID) return;
  qCInfo(lcDocument) << "replacing a backup copy of another database";
  database_->SaveFile(QFile::encodeName(backup).constData());
}

// ---- Backup cache and cloud synchronisation -------------------------------------------------------------

QString Document::cacheRoot() {
  std::lock_guard lock(gFoldersMutex);
  if (!gCacheRoot.isEmpty()) return gCacheRoot;
  return BackupCache::defaultRoot();
}

void Document::setCacheRoot(const QString& folder) {
  std::lock_guard lock(gFoldersMutex);
  gCacheRoot = folder;
}

BackupCache Document::backupCache() const {
  QString path;
  {
    std::lock_guard lock(pathMutex_);
    path = fileName_;
  }
  if (path.isEmpty()) return {};
  return BackupCache(cacheRoot(), path);
}

QString Document::cacheFolder() const { return backupCache().cacheFolder(); }
QString Document::uploadFolder() const { return backupCache().uploadFolder(); }
QString Document::cloudFolder() const { return backupCache().cloudFolder(); }
QString Document::backupPath() const { return backupCache().backupPath(); }
QStringList Document::cacheFiles() const { return backupCache().cacheFiles(database_->Header.ID); }

void Document::writeAutosyncData() {
  if (QThread::currentThread() == thread())
    Q_EMIT autosyncDataRequested();
  else
    runOnMainThread(this, [this] { Q_EMIT autosyncDataRequested(); });
  queue().async([this] {
    // The cache of the file as it is named now: a document saved under a new name starts a new cache.
    const BackupCache cache = backupCache();
    const bool synchronised = hasDropboxClient_.load() && database_->Header.AutoSync;
    const BackupCache::WriteResult result = cache.writeChangeImage(*database_, synchronised);
    if (!result.image.isEmpty())
      runOnMainThread(this, [this, name = result.image] { Q_EMIT changeImageWritten(name); });
    if (!result.refused.isEmpty() && !cacheRefusalTold_.exchange(true))
      runOnMainThread(this, [this, folder = result.refused] { Q_EMIT noticeRequested(cacheFolderRefusedMessage(folder)); });
    // Files left staged by an earlier upload that failed go out with this one.
    if (synchronised && result.wrote) Dropbox::uploadFiles(this);
  });
}

void Document::syncWithBackup() {
  queue().async([this] { backupCache().syncWithBackup(*database_); });
}

void Document::catchUpWithCache() {
  const BackupCache::CatchUp caught = backupCache().catchUp(*database_);
  // The snapshot last merged is no longer in the file: the next pass merges it again.
  if (caught.stale) setSetting(Dropbox::kFileRevisionKey, QString());
  caughtUp_ = caught.changed;
}

void Document::keepReceived(const QString& image, const QString& revision, bool changed) {
  auto keep = [this, image, revision, changed] {
    if (changed) markChanged();
    received_.push_back({changeCount_, image, revision});
    // Nothing waits to be saved: the file holds it already.
    if (!isChanged()) confirmReceived(changeCount_);
  };
  if (QThread::currentThread() == thread())
    keep();
  else
    runOnMainThread(this, keep);
}

void Document::confirmReceived(quint64 savedCount) {
  if (received_.empty()) return;
  const auto held = std::stable_partition(received_.begin(), received_.end(),
                                          [savedCount](const Received& r) { return r.count <= savedCount; });
  if (held == received_.begin()) return;
  const BackupCache cache = backupCache();
  quint64 newest = 0;
  queue().exclusive([&] { newest = BackupCache::newestStamp(*database_); });
  // First the stamp that tells a file put back from an older copy, then what it must no longer be trusted for.
  cache.recordHeld(newest);
  QString revision;
  for (auto it = received_.begin(); it != held; ++it) {
    if (!it->image.isEmpty()) cache.recordApplied(it->image);
    if (!it->revision.isEmpty()) revision = it->revision;
  }
  if (!revision.isEmpty()) setSetting(Dropbox::kFileRevisionKey, revision);
  received_.erase(received_.begin(), held);
}

// ---- Cloud synchronisation ------------------------------------------------------------------------------

bool Document::autoSyncEnabled() {
  bool on = false;
  queue().exclusive([&] { on = database_->Opened && database_->Header.AutoSync; });
  return on;
}

uint64_t Document::databaseID() {
  uint64_t id = 0;
  queue().exclusive([&] { id = database_->Opened ? database_->Header.ID : 0; });
  return id;
}

void Document::setDropboxClient(std::unique_ptr<DropboxClient> client) {
  // The long poll may be waiting on the client that goes; it starts again with the next login.
  if (dropboxClient_ && dropboxClient_ != client) Dropbox::stopLongPool();
  dropboxClient_ = std::move(client);
  hasDropboxClient_ = dropboxClient_ != nullptr;
}

void Document::initDropbox() {
  QString text;
  queue().exclusive([&] {
    if (database_->Opened) text = stringWithwstring(database_->GetDBString(quenz::TQuenzDB::kSlotCloudAccount));
  });
  // Neither the text nor the token is ever logged: the text is the account's key.
  const std::optional<CloudAccount> account = CloudAccount::parse(text);
  if (!account) {
    setDropboxClient(nullptr);
    return;
  }
  QString whyNot;
  std::unique_ptr<DropboxClient> client = DropboxClient::makeUserClient(account->token, &whyNot);
  setDropboxClient(std::move(client));
  if (!dropboxClient_) return;
  if (account->account.isEmpty()) {
    const QString token = account->token;
    dropboxClient_->getCurrentAccount([this, token](const DropboxResult<DropboxAccount>& result) {
      if (!result.ok()) {
        qWarning().noquote() << "Dropbox request account error:" << result.error().text;
        return;
      }
      storeAccountAddress(token, result.value().email);
    });
  }
  startAutomaticSync();
}

void Document::storeAccountAddress(const QString& token, const QString& email) {
  if (email.isEmpty()) return;
  if (!CloudAccount::isPlausibleAddress(email)) {
    // The address is not shown: it is the service's text, and may be anything.
    qWarning().noquote() << "Dropbox account answer refused: its e-mail address cannot be one (" << email.size()
                         << "characters)";
    return;
  }
  const QString text = CloudAccount{email, token}.text();
  queue().async([this, token, text] {
    // Only over the text that was asked about: a file merged meanwhile may have brought another account.
    const std::optional<CloudAccount> now =
        CloudAccount::parse(stringWithwstring(database_->GetDBString(quenz::TQuenzDB::kSlotCloudAccount)));
    if (!now || now->token != token || !now->account.isEmpty()) return;
    database_->SetDBString(quenz::TQuenzDB::kSlotCloudAccount, getwstring(text));
    // No undo step of its own: the text reaches the file with the next save.
    runOnMainThread(this, [this] { markChanged(); });
  });
}

void Document::startAutomaticSync() {
  if (!dropboxClient_ || !autoSyncEnabled()) return;
  queue().async([this] {
    backupCache().stageUnstagedImages(database_->Header.ID);
    Dropbox::uploadFiles(this);
  });
  Dropbox::syncDatabase(this, {}, false);
  Dropbox::schedule(Dropbox::kLongPollStartDelay, this, [this] { Dropbox::startLongPool(this); });
}

void Document::stopAutomaticSync() { Dropbox::stopLongPool(); }

QVariantMap Document::settings() {
  const uint64_t id = databaseID();
  if (id == 0) return {};
  return QSettings().value(QString::number(id)).toMap();
}

void Document::setSettings(const QVariantMap& settings) {
  const uint64_t id = databaseID();
  if (id == 0) return;
  std::lock_guard lock(gSettingsMutex);
  QSettings store;
  store.setValue(QString::number(id), settings);
  store.sync();
}

void Document::setSetting(const QString& key, const QVariant& value) {
  // The ID is read before the lock: a block of the queue may be waiting for the lock while this thread
  // would wait for the block.
  const uint64_t id = databaseID();
  if (id == 0) return;
  std::lock_guard lock(gSettingsMutex);
  QSettings store;
  QVariantMap map = store.value(QString::number(id)).toMap();
  map.insert(key, value);
  store.setValue(QString::number(id), map);
  store.sync();
}

// ---- Undo bridge ----------------------------------------------------------------------------------------

QString Document::undoActionName(int code) { return SharedUtils::decodeUndoStatus(code); }

QString Document::errorMessage(int code) { return SharedUtils::decodeDBError(code); }

void Document::initUndo(int code) {
  const bool onMain = QThread::currentThread() == thread();
  uint32_t step = 0;
  // In queue order, not ahead of it: a change of the previous step still waiting in the queue (behind a
  // reload, an autosave or a merge) must land in that step, or undoing this one would take it back too.
  queue().sync([&] {
    database_->BeginUndo(uint32_t(code));
    step = database_->GetUndoIndex();
    if (!onMain) pendingSteps_.insert(step);
  });
  const QString name = undoActionName(code);
  if (onMain) {
    registerUndo(name, step);
    return;
  }
  runOnMainThread(this, [this, name, step] {
    queue().exclusive([&] { pendingSteps_.erase(step); });
    registerUndo(name, step);
  });
}

QAction* Document::createUndoAction(QObject* parent) const {
  return undoStack_->createUndoAction(parent, LocalizedStringForKey(u"document.undo_title"_s, u"Undo %1"_s));
}

QAction* Document::createRedoAction(QObject* parent) const {
  return undoStack_->createRedoAction(parent, LocalizedStringForKey(u"document.redo_title"_s, u"Redo %1"_s));
}

void Document::registerUndo(const QString& name, uint32_t step) {
  undoStack_->push(new EngineUndoStep(this, name, step));
  markChanged();
}

void Document::doUndo(uint32_t step) {
  markChanged();
  queue().async([this, step] {
    // Undo only the step this command stands for; anything else on top would make the menu lie.
    if (database_->GetUndoIndex() == step && database_->HasUndoStep(step)) database_->Undo();
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, this);
    writeAutosyncData();
  });
}

void Document::doRedo(uint32_t step) {
  markChanged();
  queue().async([this, step] {
    if (database_->GetUndoIndex() + 1 == step && database_->HasUndoStep(step)) database_->Redo();
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, this);
    writeAutosyncData();
  });
}

void Document::scheduleUndoTrim() {
  if (!trimQueued_.exchange(true)) runOnMainThread(this, [this] {
      trimQueued_ = false;
      trimUndo();
    });
}

void Document::trimUndo() {
  if (suppressUndo_) return;
  uint32_t index = 0;
  std::map<uint32_t, uint32_t> held;  // engine step -> its type
  std::set<uint32_t> pending;
  queue().exclusive([&] {
    index = database_->GetUndoIndex();
    for (const auto& [number, item] : database_->UndoHistory) held.emplace(number, item.Type);
    pending = pendingSteps_;
  });

  struct Entry {
    uint32_t step;
    QString name;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> current;
  for (int i = 0; i < undoStack_->count(); ++i) {
    const auto* command = static_cast<const EngineUndoStep*>(undoStack_->command(i));
    current.push_back({command->step(), command->text()});
  }
  const size_t at = size_t(undoStack_->index());

  // The undo side: the steps the engine still holds at or below its cursor, in order; then the steps that
  // the engine opened by itself above them (a posting on demand), named by their type.
  std::vector<Entry> wanted;
  uint32_t last = 0;
  for (size_t i = 0; i < at; ++i) {
    const Entry& e = current[i];
    if (held.count(e.step) != 0 && e.step <= index && e.step > last) {
      wanted.push_back(e);
      last = e.step;
    }
  }
  for (const auto& [number, type] : held)
    if (number > last && number <= index && pending.count(number) == 0) {
      wanted.push_back({number, undoActionName(int(type))});
      last = number;
    }
  const size_t undoCount = wanted.size();
  // The redo side: only as long as the engine would redo exactly these steps, one after the other.
  uint32_t expected = index + 1;
  for (size_t i = at; i < current.size(); ++i) {
    if (current[i].step != expected || held.count(expected) == 0) break;
    wanted.push_back(current[i]);
    ++expected;
  }
  if (wanted == current && undoCount == at) return;

  suppressUndo_ = true;
  undoStack_->clear();
  for (const Entry& e : wanted) undoStack_->push(new EngineUndoStep(this, e.name, e.step));
  undoStack_->setIndex(int(undoCount));
  suppressUndo_ = false;
}

bool Document::login(uint64_t userID) {
  bool known = false;
  queue().exclusive([&] { known = database_->Login(userID); });
  trimUndo();
  return known;
}

// ---- Settings kept for the next save --------------------------------------------------------------------

quenz::TimeInterval Document::period() {
  quenz::TimeInterval period;
  queue().exclusive([&] { period = database_->Interval; });
  return period;
}

void Document::setPeriod(const quenz::TimeInterval& period) {
  queue().exclusive([&] { database_->Interval = period; });
  ++settingsCount_;
}

bool Document::showClosedAccounts() {
  bool show = false;
  queue().exclusive([&] { show = database_->Header.ShowHidden; });
  return show;
}

void Document::setShowClosedAccounts(bool show) {
  queue().exclusive([&] { database_->Header.ShowHidden = show; });
  ++settingsCount_;
}

uint64_t Document::defaultCurrency() {
  uint64_t id = 0;
  queue().exclusive([&] { id = database_->UserSettings.DefaultCurrencyID; });
  return id;
}

void Document::setDefaultCurrency(uint64_t currencyID) {
  queue().exclusive([&] { database_->UserSettings.DefaultCurrencyID = currencyID; });
  markChanged();
}

QString Document::cloudAccountText() {
  std::u32string text;
  queue().exclusive([&] { text = database_->GetDBString(quenz::TQuenzDB::kSlotCloudAccount); });
  return stringWithwstring(text);
}

void Document::setCloudAccountText(const QString& text) {
  queue().exclusive([&] { database_->SetDBString(quenz::TQuenzDB::kSlotCloudAccount, getwstring(text)); });
  // Setting a text slot opens and drops an engine step, which discards the engine's redo side.
  scheduleUndoTrim();
  markChanged();
}

// ---- Data facade ----------------------------------------------------------------------------------------

QString Document::getAdminPassword() {
  std::u32string password;
  queue().exclusive([&] {
    if (database_->Opened) password = database_->GetAdminPassword();
  });
  return stringWithwstring(password);
}

QString Document::format(double value, uint64_t currency, bool addSymbol) {
  quenz::TCurrency record;
  queue().exclusive([&] {
    if (!database_->GetCurrency(currency, record, true)) record = quenz::TCurrency{};
  });
  const QString symbol = addSymbol ? stringWithwstring(record.Symbol) : QString();
  return formatAmount(value, record.Data.Decimals, symbol, record.Data.AlignRight);
}

QString Document::formatAccount(double value, uint64_t account, bool addSymbol) {
  uint64_t currency = 0;
  queue().exclusive([&] { currency = database_->GetAccountCurrency(account); });
  return format(value, currency, addSymbol);
}

QString Document::getString(uint64_t id) {
  std::u32string text;
  queue().exclusive([&] { text = database_->GetString(id); });
  return stringWithwstring(text);
}

std::vector<ViewNodePtr> Document::getAccounts() {
  std::vector<ViewNodePtr> rows;
  queue().exclusive([&] {
    const bool showClosed = database_->Header.ShowHidden;
    for (const quenz::NodePtr& node : database_->Accounts().GetTree()) {
      ViewNodePtr row = ViewNode::initWithNode(node, *database_);
      rows.push_back(row);
      for (const ViewNodePtr& child : row->AllNodes) {
        if (!showClosed && (!child->Account || !child->Account->Data.Visible)) continue;
        rows.push_back(child);
      }
    }
  });
  return rows;
}

std::vector<ViewNodePtr> Document::getTransactionsGroupedBy(int groupBy, bool byDays, uint64_t currencyID,
                                                            const QList<uint64_t>& accounts) {
  std::vector<ViewNodePtr> rows;
  const std::set<uint64_t> accountSet(accounts.begin(), accounts.end());
  queue().exclusive([&] {
    const quenz::NodeList tree = database_->Transactions().GetTree(byDays, groupBy, currencyID, accountSet);
    rows = ViewNode::initWithNodes(tree, *database_);
  });
  return rows;
}
