// The backup cache of one document file: a folder of its own holding a whole backup copy of the database and
// the change images written after every change (or fetched from other copies of the same database), and a
// sibling upload folder of files staged for the cloud.
//
// Where: `<root>/<hash>` and `<root>/<hash>.upload`, where the root is "cache" in the application's data
// folder (not the system's cache folder, which the system may empty: the backup copy is what reopens a
// damaged document) and <hash> is the decimal text of the 64-bit FNV-1a hash (offset basis
// 14695981039346656037, prime 1099511628211) over the UTF-16 code units of the document's resolved path
// (absolute, symbolic links followed: AtomicFile::resolvedPath), each unit taken whole as one step. The
// same file gives the same folder in every run of the program, whichever link it was opened through.
// Folders are made readable by their owner only: a database can carry a password and a cloud token. Every
// folder from the root down is checked without following links: it must be a folder itself, belong to the
// user and be open to nobody else (one of the user's that is open to others is narrowed); otherwise nothing
// is written into it and nothing in it is uploaded, and the log says why. Every file written is the
// owner's only, and only the user's own plain files in the upload folder are ever uploaded.
//
// Names: the backup copy is the resolved file's name; a change image is "<database ID>.<stamp>" in
// decimal; the staged snapshot is "main". The upload folder never shows a file that is still being written:
// files are written beside it, in the cache folder under a name ending ".tmp" that no list takes, and renamed
// in whole.
//
// A plain value describing the paths; the operations that write files take the engine and therefore run on
// the document's work queue. The path operations may run on any thread.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace quenz {
class DataBase;
}

class BackupCache {
 public:
  // A cache with this many images or more is pruned to the newest kKeepImages, once the backup copy has
  // been written again.
  static constexpr int kPruneThreshold = 64;
  static constexpr int kKeepImages = 32;

  // "cache" in the application's data folder (QStandardPaths::AppDataLocation).
  static QString defaultRoot();
  // The folder's hash of a path (see above).
  static quint64 pathHash(const QString& path);
  // The database ID in the head of a database file (or of its first bytes); 0 when the head cannot be read
  // or has none (the oldest format).
  static uint64_t databaseIDOfFile(const QString& path);
  static uint64_t databaseIDOfHead(const QByteArray& head);

  // A cache for no file: every path is empty and nothing is written.
  BackupCache() = default;
  BackupCache(const QString& root, const QString& documentPath);

  bool isNull() const { return documentPath_.isEmpty(); }
  const QString& documentPath() const { return documentPath_; }

  // The paths. None of them is created here.
  QString cacheFolder() const;
  QString uploadFolder() const;
  QString backupPath() const;
  // The document's folder in the cloud: "/" + the file's name with its extension replaced by "sync" + "/".
  QString cloudFolder() const;
  static QString cloudFolderFor(const QString& documentPath);

  // Makes the cache folder (or the upload folder) with its missing parents below the root, owner-only, and
  // narrows an existing one to its owner. False when it, or a folder between it and the root, is not a
  // folder of the user's own afterwards (a symbolic link, another user's folder, or no folder at all).
  // `why`, when given, receives the reason of a refusal.
  bool makeCacheFolder(QString* why = nullptr) const;
  bool makeUploadFolder(QString* why = nullptr) const;

  // This database's images in the cache folder (relative names, at any depth), newest first: names whose
  // part before the last dot is the database ID, sorted by the number after it (a name whose ending is no
  // number counts as 0). The backup copy is never one of them, whatever the file is called.
  QStringList cacheFiles(uint64_t databaseId) const;
  // The name of a new image: "<id>.<stamp>", the stamp raised by one until no file of that name is in the
  // cache folder or the upload folder, so that two images never share a name.
  QString freeImageName(uint64_t databaseId, uint64_t stamp) const;

  // What one writing of a change image did.
  struct WriteResult {
    bool wrote = false;         // something was to be written (the database is open and has changes)
    int backupCode = 0;         // the result of the last backup save, when one was made
    bool backupSaved = false;   // a backup save was made (the first one, or the one before pruning)
    bool pruned = false;
    QStringList removed;        // pruned image names
    int imageCode = 0;          // the image save's result
    QString image;              // the new image's name, when it was written
    QStringList staged;         // names staged into the upload folder
    QString refused;            // the folder that was refused as not the user's own: nothing went there
  };

  // The work of one writeAutosyncData, on the document's work queue: with changes in the change list, makes
  // sure the backup copy exists, prunes a cache of kPruneThreshold images or more (only after the backup
  // copy was written again, successfully and from an open database, so that it holds whatever the deleted
  // images held), and writes a new change image. With `stage`, the image goes into the upload folder too,
  // and the first time anything is staged for this cache, every image already cached goes with it.
  WriteResult writeChangeImage(quenz::DataBase& database, bool stage) const;
  // After a pass applied images received from other copies, on the queue: in a cache of kPruneThreshold
  // images or more, removes those beyond the newest kKeepImages that the document's file already holds
  // (recorded as applied), once they were merged into the backup copy (or into a backup copy started from
  // the file), so that a copy that only receives keeps a bounded cache too. The names removed.
  QStringList pruneReceivedImages(quenz::DataBase& database) const;

  // Stages every image of this database that the cache holds, once in the cache's life (the first time
  // synchronisation finds the document); later calls stage nothing. The names staged.
  QStringList stageUnstagedImages(uint64_t databaseId) const;
  // Whether the cache's images were ever staged.
  bool imagesWereStaged() const;
  // Copies `sourceFile` into the upload folder as `name`, written beside it and renamed in whole.
  bool stageFile(const QString& sourceFile, const QString& name) const;
  // Saves the whole database as the snapshot "main" into the upload folder, the same way. The engine's
  // result; -2 when the folder cannot be made, the database is not open or the rename fails.
  int stageSnapshot(quenz::DataBase& database) const;
  // The names in the upload folder (relative, at any depth) that may go to the cloud: the snapshot "main"
  // and this database's change images. Anything else (a file left half-written by a crash of an older
  // program, a stranger's file) is never uploaded.
  QStringList stagedFiles(uint64_t databaseId) const;

  // The change images fetched from the cloud and applied, also after pruning took them from the cache
  // folder, so that a pass does not fetch them again: a list kept in the cache folder.
  QSet<QString> appliedImages() const;
  void recordApplied(const QString& name) const;
  // Forgets the recorded names that are neither in `listed` (the cloud folder's names) nor in the cache
  // folder, so that the list stays as small as the cloud folder.
  void keepApplied(const QSet<QString>& listed) const;
  // Whether an image recorded as applied is no longer in the cache folder (pruned, or refused).
  bool appliedImagesPruned() const;

  // Applies every cached image, newest first, then the backup copy, to the open database; results ignored,
  // but a bomb among the images is refused (refuseImage) and not merged.
  void syncWithBackup(quenz::DataBase& database) const;

  // Bombs: an image that inflated to more than kBombInflatedBytes and kept less than a tenth of that.
  // No copy of this system writes one. An image holds only the records its writer keeps, in layouts this
  // version reads whole (an image of a newer format is refused by its lead), so nothing of a real one is
  // passed over; a real image of that size (a large import) keeps nearly all of it. What is left is padding:
  // unknown types, records without an ID, records far longer than their layout, which cost their whole
  // inflating at every reading and are never written again. Below the bound an image costs less than the
  // buffers of one save of a mid-sized database, and is taken as any other, so that no damaged but honest
  // image is refused by this rule.
  static constexpr quint64 kBombInflatedBytes = quint64{64} << 20;
  // Whether the last record stream that `database` read (a merge of an image or a snapshot) was a bomb.
  static bool lastReadWasBomb(const quenz::DataBase& database);
  // Whether the image file is a bomb for the database `databaseId`, told without any document's engine, so
  // that it may run on any thread: an image that inflates to no more than the bound is none; a larger one
  // is read by a store of its own, whose records are then dropped. Memory stays bounded by what the image
  // keeps.
  static bool imageIsBomb(const QString& path, uint64_t databaseId);
  // The same for the bytes of a whole database file (the snapshot "main"), by its body alone.
  static bool snapshotIsBomb(const QByteArray& file);
  // Applies one cached image (at `path`, called `name` in the cache folder) to the open database: refuses a
  // bomb; removes an image that is another database's (recorded as applied) or cannot be read.
  void applyCachedImage(quenz::DataBase& database, const QString& path, const QString& name) const;
  // Removes an image from the cache folder and records it as applied, so that neither the open-time
  // catch-up nor a pass takes it again.
  void refuseImage(const QString& name) const;

  // The newest stamp of the file as it stood after the last save that recorded changes received from the
  // cloud (an applied image, a merged snapshot), kept in the cache folder; 0 when none was recorded. A file
  // whose own newest stamp is older is no longer the file that held them: one put back from an older copy.
  quint64 heldStamp() const;
  void recordHeld(quint64 stamp) const;

  // What the open-time catch-up did.
  struct CatchUp {
    bool changed = false;  // the database took in something its file lacked
    bool stale = false;    // the file is older than the last save that recorded received changes
  };
  // Brings a database just loaded from the document's file up to what its cache holds: applies every cached
  // image of this database (merging is idempotent by stamps, and a stamp comparison across the clocks of
  // several computers could skip an image the file lacks), then the backup copy when the images brought
  // anything, the file is stale, or applied images were pruned and the file is no newer than the save that
  // recorded them (it may be an older copy that lacks them), as the backup holds what pruned images held.
  // For a stale file the applied
  // names whose images the cache folder no longer holds are forgotten, so that the next pass fetches them
  // again. Only this database's images are taken, and no bomb (which is refused: refuseImage); a backup of
  // another database merges nothing.
  CatchUp catchUp(quenz::DataBase& database) const;

  // The newest stamp of the database's entries and deletion records.
  static quint64 newestStamp(const quenz::DataBase& database);
  // A value that changes whenever a merge changes the store's entries or deletion records.
  static quint64 contentMark(const quenz::DataBase& database);

  // Test seam: called after each step of writeChangeImage that left something on disk ("backup", "pruned",
  // "image", "staged"); when it answers false, the writing stops there, as a crash at that moment would.
  using StepHook = std::function<bool(const QString& step)>;
  static void setStepHookForTesting(StepHook hook);

 private:
  bool makeFolder(const QString& folder, QString* why) const;
  bool passes(const QString& step) const;

  QString root_;
  QString documentPath_;
  // What the folder and the backup copy are named after: the file at the end of the path's links.
  QString resolvedPath_;
};
