#include "backup_cache.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "cloud_file_names.h"
#include "database.h"
#include "log_categories.h"
#include "stream_adapters.h"
#include "streams.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Present in the cache folder once its images were staged for the cloud. A hidden name, outside every list.
const QString kStagedMarker = u".staged"_s;

// The names of the images applied from the cloud, one a line. Hidden, outside every list.
const QString kAppliedIndex = u".applied"_s;
// The newest stamp of the file at the last save that recorded received changes, in decimal. Hidden.
const QString kHeldStamp = u".held"_s;
// Guards the list's read-change-write (passes of several documents run on the main thread, but the list is
// also read where the queue downloads).
std::mutex gAppliedMutex;

std::mutex gHookMutex;
BackupCache::StepHook gStepHook;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Why `path` cannot hold this user's files, or an empty text: it must be a folder itself (not a link to
// one, which another user may have planted while a folder above was open to him), belong to this user and
// be open to nobody else. A folder of this user's that is open to others is narrowed first.
QString folderProblem(const QString& path) {
  struct stat info {};
  if (::lstat(native(path).constData(), &info) != 0) return u"it cannot be made"_s;
  if (S_ISLNK(info.st_mode)) return u"it is a symbolic link"_s;
  if (!S_ISDIR(info.st_mode)) return u"it is not a folder"_s;
  if (info.st_uid != ::geteuid()) return u"it belongs to another user"_s;
  if ((info.st_mode & 07777) != S_IRWXU && ::chmod(native(path).constData(), S_IRWXU) != 0)
    return u"it is open to other users and cannot be narrowed"_s;
  return {};
}

// A file that may go to the cloud: a file itself (not a link), written by this user.
bool isOwnFile(const QString& path) {
  struct stat info {};
  return ::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Every file of the cache holds the user's data: readable by its owner only, whatever the umask says.
void makeOwnerOnly(QFileDevice& file) { file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); }

QSet<QString> readNames(const QString& path) {
  QFile file(path);
  QSet<QString> names;
  if (!file.open(QIODevice::ReadOnly)) return names;
  // A damaged list only costs downloads: every line that reads as a name counts.
  while (!file.atEnd()) {
    const QString name = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (!name.isEmpty()) names.insert(name);
  }
  return names;
}

}  // namespace

QString BackupCache::defaultRoot() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(u"cache"_s);
}

quint64 BackupCache::pathHash(const QString& path) {
  quint64 hash = 14695981039346656037ull;
  for (QChar c : path) {
    hash ^= c.unicode();
    hash *= 1099511628211ull;
  }
  return hash;
}

uint64_t BackupCache::databaseIDOfHead(const QByteArray& head) {
  DataInputStream in;
  in.OpenData(head);
  quenz::DataBase reader;
  quenz::TDBHeader header;
  uint32_t version = 0;
  const int code = reader.ReadFileHeader(in, header, version);
  return code == 0 || code == 2 ? header.ID : 0;
}

uint64_t BackupCache::databaseIDOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // The head of a database file is its first 1024 bytes.
  return databaseIDOfHead(file.read(1024));
}

BackupCache::BackupCache(const QString& root, const QString& documentPath)
    : root_(root),
      documentPath_(documentPath.isEmpty() ? QString() : QFileInfo(documentPath).absoluteFilePath()),
      resolvedPath_(AtomicFile::resolvedPath(documentPath)) {}

QString BackupCache::cacheFolder() const {
  if (isNull()) return {};
  return QDir(root_).filePath(QString::number(pathHash(resolvedPath_)));
}

QString BackupCache::uploadFolder() const {
  if (isNull()) return {};
  return cacheFolder() + ".upload"_L1;
}

QString BackupCache::backupPath() const {
  if (isNull()) return {};
  return QDir(cacheFolder()).filePath(QFileInfo(resolvedPath_).fileName());
}

QString BackupCache::cloudFolder() const { return cloudFolderFor(documentPath_); }

QString BackupCache::cloudFolderFor(const QString& documentPath) {
  if (documentPath.isEmpty()) return {};
  const QString name = QFileInfo(documentPath).fileName();
  // Only the last extension goes: "Budget.2024.zrv" becomes "Budget.2024.sync".
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  return u"/"_s + stem + ".sync/"_L1;
}

bool BackupCache::makeFolder(const QString& folder, QString* why) const {
  if (folder.isEmpty()) return false;
  // Everything from the root down is made owner-only as it is made, and checked without following links;
  // the folders above the root are the system's.
  const QString root = QDir::cleanPath(root_);
  QDir().mkpath(QFileInfo(root).absolutePath());
  QStringList chain;
  for (QString at = QDir::cleanPath(folder); at.startsWith(root) && at.size() >= root.size();
       at = QFileInfo(at).absolutePath()) {
    chain.prepend(at);
    if (at == root) break;
  }
  for (const QString& path : chain) {
    ::mkdir(native(path).constData(), S_IRWXU);
    if (const QString problem = folderProblem(path); !problem.isEmpty()) {
      // Nothing is written there, and nothing in it is uploaded.
      qWarning().noquote() << "Cache folder refused, nothing is written or uploaded:" << path << "-" << problem;
      if (why) *why = path;
      return false;
    }
  }
  return true;
}

bool BackupCache::makeCacheFolder(QString* why) const { return makeFolder(cacheFolder(), why); }
bool BackupCache::makeUploadFolder(QString* why) const { return makeFolder(uploadFolder(), why); }

QStringList BackupCache::cacheFiles(uint64_t databaseId) const {
  const QString folder = cacheFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
  const QString id = QString::number(databaseId);
  const QString backup = QFileInfo(resolvedPath_).fileName();
  std::vector<std::pair<qint64, QString>> images;
  const QDir base(folder);
  QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    const QString name = base.relativeFilePath(info.filePath());
    if (info.completeBaseName() != id || name == backup) continue;
    images.emplace_back(info.suffix().toLongLong(), name);
  }
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  QStringList names;
  names.reserve(qsizetype(images.size()));
  for (const auto& image : images) names << image.second;
  return names;
}

QString BackupCache::freeImageName(uint64_t databaseId, uint64_t stamp) const {
  const QDir cache(cacheFolder());
  const QDir upload(uploadFolder());
  for (;;) {
    const QString name = CloudFileNames::changeImageName(databaseId, stamp);
    if (!QFileInfo::exists(cache.filePath(name)) && !QFileInfo::exists(upload.filePath(name))) return name;
    ++stamp;
  }
}

void BackupCache::setStepHookForTesting(StepHook hook) {
  std::lock_guard lock(gHookMutex);
  gStepHook = std::move(hook);
}

bool BackupCache::passes(const QString& step) const {
  StepHook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gStepHook;
  }
  return !hook || hook(step);
}

BackupCache::WriteResult BackupCache::writeChangeImage(quenz::DataBase& database, bool stage) const {
  WriteResult result;
  if (isNull() || !database.Opened || database.SyncItems.empty()) return result;
  result.wrote = true;
  const uint64_t id = database.Header.ID;
  // Taken before anything is written: the count is of the images that existed before this change.
  const QStringList images = cacheFiles(id);
  if (!makeCacheFolder(&result.refused)) return result;
  const QString backup = backupPath();

  bool backupFresh = false;
  // A backup copy of another database (a path that once held another document) is never this one's.
  if (!QFileInfo::exists(backup) || databaseIDOfFile(backup) != id) {
    result.backupSaved = true;
    result.backupCode = database.SaveFile(native(backup).constData());
    backupFresh = result.backupCode == 0;
    if (!passes(u"backup"_s)) return result;
  }

  if (images.size() >= kPruneThreshold) {
    if (!backupFresh) {
      result.backupSaved = true;
      result.backupCode = database.SaveFile(native(backup).constData());
      if (!passes(u"backup"_s)) return result;
    }
    // The images go only once the backup copy holds what they held: SaveFile also answers 0 without
    // writing anything while no database is open.
    if (result.backupCode == 0 && database.Opened && QFileInfo::exists(backup)) {
      const QDir folder(cacheFolder());
      for (qsizetype i = kKeepImages; i < images.size(); ++i) {
        qCInfo(lcDocument).noquote() << "remove backup file:" << images[i];
        QFile::remove(folder.filePath(images[i]));
        result.removed << images[i];
      }
      result.pruned = true;
      if (!passes(u"pruned"_s)) return result;
    }
  }

  const QString name = freeImageName(id, database.Now());
  result.imageCode = database.SavePartialFile(native(QDir(cacheFolder()).filePath(name)).constData());
  if (result.imageCode != 0) return result;
  result.image = name;
  if (!passes(u"image"_s)) return result;

  if (stage) {
    if (!makeUploadFolder(&result.refused)) return result;
    if (!imagesWereStaged())
      result.staged = stageUnstagedImages(id);
    else if (stageFile(QDir(cacheFolder()).filePath(name), name))
      result.staged << name;
    passes(u"staged"_s);
  }
  return result;
}

QStringList BackupCache::pruneReceivedImages(quenz::DataBase& database) const {
  if (isNull() || !database.Opened) return {};
  const QStringList images = cacheFiles(database.Header.ID);
  if (images.size() < kPruneThreshold) return {};
  // Only images that the document's file holds go, those recorded as applied after a save held them, and
  // never the newest kKeepImages. One merged but not saved yet stays: a copy closed without saving takes it
  // in again at its opening, and no pass would know to fetch it again.
  const QSet<QString> applied = appliedImages();
  QStringList held;
  for (qsizetype i = kKeepImages; i < images.size(); ++i)
    if (applied.contains(images[i])) held << images[i];
  if (held.isEmpty() || !makeCacheFolder()) return {};
  // The backup copy first takes what they held (a file put back from an older copy of itself is brought up
  // to date from it): they are merged into it, in a store of its own. It is not written from the open
  // database, which may hold changes of this copy that no image carries yet (what was posted at the
  // opening): a copy closed without saving would take those in again at its opening from the backup copy
  // and hold them alone for good. A cache without a backup copy of this database starts it from the file.
  const QString backup = backupPath();
  const QDir folder(cacheFolder());
  quenz::DataBase copy;
  const uint64_t id = database.Header.ID;
  if ((databaseIDOfFile(backup) != id || copy.LoadFile(native(backup).constData()) != 0) &&
      (databaseIDOfFile(resolvedPath_) != id || copy.LoadFile(native(resolvedPath_).constData()) != 0))
    return {};
  if (!copy.Opened || copy.Header.ID != id) return {};
  for (const QString& name : held) copy.MergePartialFile(native(folder.filePath(name)).constData());
  if (copy.SaveFile(native(backup).constData()) != 0 || !QFileInfo::exists(backup)) return {};
  for (const QString& name : held) {
    qCInfo(lcDocument).noquote() << "remove received file:" << name;
    QFile::remove(folder.filePath(name));
  }
  return held;
}

bool BackupCache::imagesWereStaged() const {
  return !isNull() && QFileInfo::exists(QDir(cacheFolder()).filePath(kStagedMarker));
}

QStringList BackupCache::stageUnstagedImages(uint64_t databaseId) const {
  if (isNull() || imagesWereStaged() || !makeCacheFolder()) return {};
  QStringList staged;
  const QDir folder(cacheFolder());
  bool all = true;
  for (const QString& name : cacheFiles(databaseId)) {
    // Only names the cloud takes: an image kept under a sub-folder or with a stray ending stays local.
    if (!CloudFileNames::isChangeImage(name, databaseId)) continue;
    if (stageFile(folder.filePath(name), name))
      staged << name;
    else
      all = false;
  }
  // Marked only once everything went, so that a failure is tried again next time.
  if (all) {
    QFile marker(folder.filePath(kStagedMarker));
    if (marker.open(QIODevice::WriteOnly)) {
      makeOwnerOnly(marker);
      marker.close();
    }
  }
  return staged;
}

bool BackupCache::stageFile(const QString& sourceFile, const QString& name) const {
  if (isNull() || name.isEmpty() || name.contains(u'/') || !makeCacheFolder() || !makeUploadFolder()) return false;
  QFile source(sourceFile);
  if (!source.open(QIODevice::ReadOnly)) return false;
  // Written in the cache folder, the upload folder's sibling on the same file system, so that the rename
  // into the upload folder is one atomic step.
  QTemporaryFile copy(QDir(cacheFolder()).filePath(name + ".XXXXXX.tmp"_L1));
  if (!copy.open()) return false;
  char buffer[64 * 1024];
  for (;;) {
    const qint64 n = source.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (copy.write(buffer, n) != n) return false;
  }
  if (!copy.flush()) return false;
  copy.close();
  const QString target = QDir(uploadFolder()).filePath(name);
  // POSIX rename replaces a staged file of the same name in one step (QFile::rename refuses to).
  if (std::rename(native(copy.fileName()).constData(), native(target).constData()) != 0) return false;
  copy.setAutoRemove(false);
  return true;
}

int BackupCache::stageSnapshot(quenz::DataBase& database) const {
  if (isNull() || !database.Opened || !makeCacheFolder() || !makeUploadFolder()) return -2;
  // The engine writes "<path>.<hex>.tmp" beside its target while it saves; the target here is in the cache
  // folder, so the half-written file is never in the upload folder.
  const QString name = CloudFileNames::snapshotName();
  const QString written = QDir(cacheFolder()).filePath(name + ".snapshot.tmp"_L1);
  const int code = database.SaveFile(native(written).constData());
  if (code != 0) {
    QFile::remove(written);
    return code;
  }
  const QString target = QDir(uploadFolder()).filePath(name);
  if (std::rename(native(written).constData(), native(target).constData()) != 0) {
    QFile::remove(written);
    return -2;
  }
  return 0;
}

QStringList BackupCache::stagedFiles(uint64_t databaseId) const {
  const QString folder = uploadFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
  // A planted upload folder (or cache folder above it) sends nothing with this user's token.
  if (!makeUploadFolder()) return {};
  QStringList names;
  const QDir base(folder);
  QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = base.relativeFilePath(path);
    if ((CloudFileNames::isSnapshot(name) || CloudFileNames::isChangeImage(name, databaseId)) && isOwnFile(path))
      names << name;
  }
  names.sort();
  return names;
}

QSet<QString> BackupCache::appliedImages() const {
  if (isNull()) return {};
  std::lock_guard lock(gAppliedMutex);
  return readNames(QDir(cacheFolder()).filePath(kAppliedIndex));
}

void BackupCache::recordApplied(const QString& name) const {
  if (isNull() || name.isEmpty() || name.contains(u'\n') || !makeCacheFolder()) return;
  std::lock_guard lock(gAppliedMutex);
  QFile file(QDir(cacheFolder()).filePath(kAppliedIndex));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  makeOwnerOnly(file);
  file.write(name.toUtf8() + '\n');
}

void BackupCache::keepApplied(const QSet<QString>& listed) const {
  if (isNull()) return;
  std::lock_guard lock(gAppliedMutex);
  const QDir folder(cacheFolder());
  const QSet<QString> recorded = readNames(folder.filePath(kAppliedIndex));
  QByteArray kept;
  bool dropped = false;
  for (const QString& name : recorded) {
    if (listed.contains(name) || QFileInfo::exists(folder.filePath(name)))
      kept += name.toUtf8() + '\n';
    else
      dropped = true;
  }
  if (!dropped || !makeCacheFolder()) return;
  QSaveFile file(folder.filePath(kAppliedIndex));
  if (!file.open(QIODevice::WriteOnly)) return;
  makeOwnerOnly(file);
  file.write(kept);
  file.commit();
}

bool BackupCache::appliedImagesPruned() const {
  const QDir folder(cacheFolder());
  const QSet<QString> applied = appliedImages();
  return std::any_of(applied.begin(), applied.end(),
                     [&](const QString& name) { return !QFileInfo::exists(folder.filePath(name)); });
}

void BackupCache::syncWithBackup(quenz::DataBase& database) const {
  if (isNull()) return;
  const QDir folder(cacheFolder());
  for (const QString& name : cacheFiles(database.Header.ID)) applyCachedImage(database, folder.filePath(name), name);
  database.MergeFile(native(backupPath()).constData());
}

void BackupCache::applyCachedImage(quenz::DataBase& database, const QString& path, const QString& name) const {
  // A bomb is refused before anything of it is merged, and is gone for every later opening.
  if (imageIsBomb(path, database.Header.ID)) {
    refuseImage(name);
    return;
  }
  const int code = database.MergePartialFile(native(path).constData());
  // An image that never applies is not read again at every opening: one of another database goes and is
  // remembered as a pass would have done; one that cannot be read (whatever of it could be was merged)
  // goes, so that a pass fetches it again while the cloud holds it.
  if (code == 3) {
    qCWarning(lcDocument).noquote() << "change image of another database removed:" << name;
    QFile::remove(path);
    recordApplied(name);
  } else if ((code == -1 || code == -2) && isOwnFile(path) && QFileInfo(path).isReadable()) {
    qCWarning(lcDocument).noquote() << "unreadable change image removed:" << name;
    QFile::remove(path);
  }
}

bool BackupCache::lastReadWasBomb(const quenz::DataBase& database) {
  const quenz::TCoreDB::TReadTally& read = database.LastRead();
  return read.InflatedBytes > kBombInflatedBytes && read.KeptBytes < read.InflatedBytes / 10;
}

bool BackupCache::imageIsBomb(const QString& path, uint64_t databaseId) {
  {
    std::FILE* handle = quenz::OpenRegularFile(native(path).constData());
    if (handle == nullptr) return false;
    quenz::InputStream in(handle);
    quenz::CountingOutputStream sink;
    // Anything but "beyond the bound" (a small image, a damaged one) is left to the merge to judge.
    if (quenz::DataBase::Inflate(in, sink, kBombInflatedBytes) != -4) return false;
  }
  quenz::DataBase probe;
  probe.Header.ID = databaseId;
  probe.MergePartialFile(native(path).constData());
  return lastReadWasBomb(probe);
}

bool BackupCache::snapshotIsBomb(const QByteArray& file) {
  // The body follows the head's 1024 bytes; one that is not compressed (the oldest formats) is none.
  constexpr qsizetype kHead = 1024;
  if (file.size() <= kHead) return false;
  const QByteArray body = QByteArray::fromRawData(file.constData() + kHead, file.size() - kHead);
  {
    DataInputStream in;
    in.OpenData(body);
    quenz::CountingOutputStream sink;
    if (quenz::DataBase::Inflate(in, sink, kBombInflatedBytes) != -4) return false;
  }
  quenz::DataBase probe;
  DataInputStream in;
  in.OpenData(body);
  probe.ReadCompressed(in, false);
  return lastReadWasBomb(probe);
}

void BackupCache::refuseImage(const QString& name) const {
  if (isNull() || name.isEmpty()) return;
  qCWarning(lcDocument).noquote() << "change image refused: it inflates to far more than it holds:" << name;
  QFile::remove(QDir(cacheFolder()).filePath(name));
  recordApplied(name);
}

quint64 BackupCache::heldStamp() const {
  if (isNull()) return 0;
  QFile file(QDir(cacheFolder()).filePath(kHeldStamp));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // A damaged record reads as none: at worst a file put back from an older copy waits for its next pass.
  return file.read(32).trimmed().toULongLong();
}

void BackupCache::recordHeld(quint64 stamp) const {
  if (isNull() || !makeCacheFolder()) return;
  QSaveFile file(QDir(cacheFolder()).filePath(kHeldStamp));
  if (!file.open(QIODevice::WriteOnly)) return;
  makeOwnerOnly(file);
  file.write(QByteArray::number(stamp));
  file.commit();
}

BackupCache::CatchUp BackupCache::catchUp(quenz::DataBase& database) const {
  CatchUp result;
  if (isNull() || !database.Opened || !QFileInfo(cacheFolder()).isDir()) return result;
  const quint64 held = heldStamp();
  // The newest stamp takes a walk of every entry: only a cache that recorded received changes as held needs it.
  const quint64 newest = held != 0 ? newestStamp(database) : 0;
  result.stale = held != 0 && newest < held;
  // A file put back from an older copy can carry the very newest stamp of the save that recorded the
  // received images as held, when what they brought was older than this copy's own changes: it cannot be
  // told from the file that holds them. Once such images were pruned, only the backup copy (written before
  // every pruning) still holds what they held.
  const bool mayLackPruned = held != 0 && newest <= held && appliedImagesPruned();
  const quint64 before = contentMark(database);
  const QDir folder(cacheFolder());
  for (const QString& name : cacheFiles(database.Header.ID)) applyCachedImage(database, folder.filePath(name), name);
  if (result.stale || mayLackPruned || contentMark(database) != before)
    database.MergeFile(native(backupPath()).constData());
  result.changed = contentMark(database) != before;
  if (result.stale) keepApplied({});
  return result;
}

quint64 BackupCache::newestStamp(const quenz::DataBase& database) {
  quint64 newest = 0;
  for (const auto& group : database.Entries)
    for (const auto& [id, entry] : group) newest = std::max<quint64>(newest, entry->Header.LastModDate);
  for (const auto& [id, record] : database.Deleted) newest = std::max<quint64>(newest, record.LastModDate);
  return newest;
}

quint64 BackupCache::contentMark(const quenz::DataBase& database) {
  // Merged entries count in the groups' generations; a merged deletion of an entry this copy never had, or a
  // newer stamp on a deletion it had, only in the deletion records.
  quint64 mark = database.Deleted.size();
  for (uint32_t group = 0; group < quenz::kGroupCount; ++group) mark = mark * 31 + database.Generation(group);
  for (const auto& [id, record] : database.Deleted) mark += record.LastModDate;
  return mark;
}
