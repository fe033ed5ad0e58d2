// One open database document: the owner of its quenz::DataBase for its whole life, its serial work queue,
// the bridge between the engine's undo steps and an undo stack for the Edit menu, reading, merging and
// saving its file, autosaving, the watch on its file, and the small data facade of the views.
//
// Lives on the main thread; its signals are emitted there. The engine is touched only on the work queue
// or inside queue().exclusive(): every method that reads or writes the engine says which. Blocks that a
// document queues never wait for the main thread.
//
// The document has no window: whoever shows it (the document controller's owner) makes one when asked.
//
// One class, its concerns in files of their own: document.cpp (coming into being, the settings kept for
// the next save, the data facade), document_reading.cpp (reading and merging the file),
// document_saving.cpp (the save pipeline), document_undo.cpp (the undo bridge), document_autosave.cpp
// (autosave and the watch on the file), document_cache.cpp (the backup cache and change images) and
// document_cloud.cpp (the cloud synchronisation's hooks and the per-database settings). The cloud
// synchronisation reaches it only as a CloudDocument.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backup_cache.h"
#include "cloud_document.h"
#include "file_stamp.h"
#include "time_interval.h"
#include "view_node.h"
#include "work_queue.h"

class AtomicFile;
class DropboxClient;
class FileLock;
class QAction;

namespace quenz {
class DataBase;
class IInputStream;
}  // namespace quenz

class Document : public CloudDocument {
  Q_OBJECT

 public:
  // Undo action codes handed to initUndo().
  static constexpr int kUndoImport = 1;
  static constexpr int kUndoAdd = 2;
  static constexpr int kUndoEdit = 3;
  static constexpr int kUndoDelete = 4;
  static constexpr int kUndoReconciliation = 5;

  // Autosave: a change is saved once no further change came for `kAutosaveQuietMs`, and at the latest
  // `kAutosaveLatestMs` after the first unsaved change.
  static constexpr int kAutosaveQuietMs = 2000;
  static constexpr int kAutosaveLatestMs = 8000;

  // A document with an empty database that is not open yet: the form a file is read into.
  explicit Document(QObject* parent = nullptr);
  ~Document() override;

  // ---- Coming into being ------------------------------------------------------------------------------

  // "template_ru" when the first preferred language is Russian or Ukrainian ("ru", "uk", with or without a
  // region), else "template_en"; only the first entry counts.
  static QString templateName(const QStringList& preferredLanguages);
  // Where template documents are looked for, in order: beside the program, the installed share folder, the
  // build folder. Tests may put their own list in place (an empty list restores the default).
  static QStringList templateFolders();
  static void setTemplateFolders(const QStringList& folders);
  // The path of "<name>.zrv" in the first template folder that holds it; empty when none does.
  static QString templatePath(const QString& name);
  // Fills the database from the template of the languages' choice (the user's by default) and logs in
  // the owner. A template that cannot be read gives the built-in new database, so that the document is
  // always open. The template's own result (0, or -2 when no template could be opened).
  int newFromTemplate(const QStringList& preferredLanguages = {});

  // ---- Reading ------------------------------------------------------------------------------------------

  // Loads the bytes into a database that is not open yet (falling back to the backup copy for a file that
  // is not a database of this system or is damaged), or merges them into the open one and posts the update
  // notification. A null array gives -2. The engine's result code. Waits for the work queue.
  int readFromData(const QByteArray& data);
  // Reads the file at `path` (which becomes the document's file) with readFromData and starts watching
  // it. Reading an open document's file again (reverting) merges it, and marks the document changed when
  // the file lacks anything the document holds (an older copy put in its place).
  int readFromFile(const QString& path);
  // The same for a document that is not open yet, without waiting: the file is read and loaded on the work
  // queue while the caller goes on (blocks queued meanwhile run after the load), and readFinished() tells
  // the result on the main thread. Main thread.
  void openFile(const QString& path);
  // Between openFile() and its readFinished().
  bool isReading() const { return reading_; }
  // Re-reads the document's own file into the open database.
  int revert();
  // Whether the last load came from the backup copy.
  bool restoredFromBackup() const { return restoredFromBackup_; }
  // What the user is told, once, about a document restored from its backup copy.
  static QString restoredFromBackupMessage();
  // The notice of a cache or upload folder that is not the user's own (a link, or another user's folder).
  static QString cacheFolderRefusedMessage(const QString& folder);

  // ---- Saving -----------------------------------------------------------------------------------------

  // The whole database as the bytes of a database file, after merging the document's file as it now
  // stands on disk (its result ignored); `code` gets the save's result. Waits for the work queue.
  QByteArray dataOfType(int* code);
  // Saves to the document's file now and waits: under the file's advisory lock, first takes in what
  // another program wrote there since this document last read or wrote it, then replaces the file
  // atomically. A merge that finds another database or a format this program does not take (1, 3, -5,
  // -6) writes nothing and gives its code; a damaged or missing file (-1, -2) is replaced. With
  // `replaceExisting`, a file already at the path is replaced without a merge (a new document saved over
  // a file the user chose to replace). 0 on success; -2 when the file cannot be written or locked, or the
  // database is not open.
  int save(bool replaceExisting = false);
  // The same on the work queue; saveFinished() tells the result.
  void saveAsync();
  // Whether changes wait to be saved.
  bool isChanged() const { return changeCount_ != savedChangeCount_; }
  // Whether the period or the show-closed-accounts switch changed since the file was last written: no
  // reason to save by itself, but written with the next save, and at close.
  bool hasUnsavedSettings() const { return !fileName_.isEmpty() && settingsCount_ != savedSettingsCount_; }
  // Marks a change for the next save and (re)starts the autosave timers. Main thread.
  void markChanged();
  // Autosave timing (milliseconds): quiet time after the last change, and the latest a change waits.
  void setAutosaveDelays(int quietMs, int latestMs);
  // Stops or resumes autosaving (a document is autosaved only once it has a file).
  void setAutosaveEnabled(bool enabled);

  QString fileName() const { return fileName_; }
  // Makes `path` the document's file and watches it.
  void setFileName(const QString& path);

  // ---- The engine and its queue -----------------------------------------------------------------------

  // The database; ownership stays with the document. Use only on the queue or inside queue().exclusive().
  quenz::DataBase* database() const override { return database_.get(); }
  // The "data base queue", made on first use (once, whichever threads ask at the same time).
  WorkQueue& queue() override;
  bool readOnly() const { return false; }

  // ---- Backup cache and change images ------------------------------------------------------------------

  // Where the caches of all documents live: "cache" in the application's data folder (see BackupCache);
  // tests put their own folder in place (an empty text restores the default).
  static QString cacheRoot();
  static void setCacheRoot(const QString& folder);
  // The cache of the document's file; a null cache while the document has no file. Any thread.
  BackupCache backupCache() const override;
  // The document's cache folder: the cache root joined with a stable decimal hash of the file's path;
  // empty while the document has no file. Not created here. Any thread.
  QString cacheFolder() const;
  // The folder of files staged for the cloud, the cache folder's sibling "<cache folder>.upload".
  QString uploadFolder() const;
  // The document's folder in the cloud: "/<file name without its extension>.sync/".
  QString cloudFolder() const override;
  // The backup copy: the cache folder joined with the file's name. Empty while there is no file.
  QString backupPath() const;
  // The names of this database's change images in the cache folder, newest first (by the stamp after
  // the database ID). Call on the queue or inside exclusive() (it reads the database ID).
  QStringList cacheFiles() const;
  // Queues, behind the change just made, the writing of a change image into the cache folder (with the
  // backup copy first written or, before a pruning, written again) and, when the document synchronises,
  // its staging and the upload of what is staged. Returns at once; changeImageWritten tells the name.
  void writeAutosyncData();
  // Queues the applying of every cached image, newest first, and then of the backup copy.
  void syncWithBackup();

  // After a pass merged the snapshot of `revision` or applied the change image `image` (one of the two), any
  // thread: marks the document changed when the store `changed`, and records the image as applied, or the
  // revision as merged, only once a save of the file that holds it has succeeded, so that a copy closed or
  // killed before that save is brought the same again (from its cache at the next open, or by a pass).
  void keepReceived(const QString& image, const QString& revision, bool changed) override;
  // Posts the update-data notification with the document as its object. Any thread.
  void postDataUpdate() override;

  // ---- Cloud synchronisation ----------------------------------------------------------------------------

  // After login, on the main thread: makes the client from the cloud account text (database text slot 3),
  // asks for the account's e-mail address when the text has none and stores the text again with it, then
  // startAutomaticSync. A text that is not an account makes no client and nothing else happens.
  void initDropbox();
  // With a client and the cloud switch on: stages the images never staged, uploads what is staged, starts
  // one pass, and the long poll kLongPollStartDelay later. Main thread.
  void startAutomaticSync();
  // Stops the long poll (the process has one, whichever document it serves). Any thread.
  void stopAutomaticSync();
  // The client of the stored account, or none. Main thread (the client lives there).
  DropboxClient* dropboxClient() const override { return dropboxClient_.get(); }
  void setDropboxClient(std::unique_ptr<DropboxClient> client);
  // Whether there is a client. Any thread.
  bool hasDropboxClient() const { return hasDropboxClient_.load(); }
  // The database's cloud-synchronisation switch; false while it is not open. Any thread.
  bool autoSyncEnabled() override;
  // The database ID; 0 while it is not open. Any thread.
  uint64_t databaseID() override;

  // The per-database settings: the dictionary kept in the user settings under the database ID in decimal;
  // empty when there is none or the database has no ID yet. Any thread.
  QVariantMap settings() override;
  // Stores the dictionary and writes the user settings at once. Any thread.
  void setSettings(const QVariantMap& settings);
  // Reads the dictionary, changes one key and writes it back, in turn with every other such change of the
  // process, so that no key written by one is lost by another. Any thread.
  void setSetting(const QString& key, const QVariant& value) override;

  // ---- Undo bridge ------------------------------------------------------------------------------------

  // The stack behind the Edit menu's "Undo %1" and "Redo %1". Main thread.
  QUndoStack* undoStack() const { return undoStack_; }
  // The Edit menu's actions, titled "Undo %1" and "Redo %1" with the action name, disabled when there is
  // nothing to undo or redo.
  QAction* createUndoAction(QObject* parent) const;
  QAction* createRedoAction(QObject* parent) const;
  // Opens an engine undo step of the code before returning (serialised with the queue; at once on the
  // queue) and registers its undo action on the main thread; the action marks the document changed.
  // Changes of entries do not call it themselves: they go through DocumentOperations::change, which
  // opens the step, runs the write and announces it in one order.
  void initUndo(int code);
  // The action name of a code; empty outside 1 to 5.
  static QString undoActionName(int code);

  // Logs a user in (0, the owner, after the password prompt), which forgets the engine's undo history: the
  // undo stack is emptied with it. False when there is no such user. Main thread.
  bool login(uint64_t userID = 0);

  // ---- Settings kept for the next save ------------------------------------------------------------------
  //
  // Plain fields of the database with no undo step and no change record. The default currency marks the
  // document changed, so that it reaches the file with the next autosave; the period and the switch are
  // written with the next save of data, and at close at the latest (hasUnsavedSettings). Main thread.

  quenz::TimeInterval period();
  void setPeriod(const quenz::TimeInterval& period);
  bool showClosedAccounts();
  void setShowClosedAccounts(bool show);
  uint64_t defaultCurrency();
  void setDefaultCurrency(uint64_t currencyID);
  // The cloud account text (database text slot 3).
  QString cloudAccountText();
  void setCloudAccountText(const QString& text);

  // ---- Data facade ------------------------------------------------------------------------------------

  // The account rows of the sidebar: each top-level row followed by its shown child rows. On the queue.
  // With the show-closed-accounts switch off, an account row whose account is not visible is left out
  // (its group row stays). On the queue (elsewhere it takes its turn with the queue's blocks).
  std::vector<ViewNodePtr> getAccounts();
  // One row per top-level node of the transactions tree of the current period, grouped by `groupBy` (2 by
  // date, 3 by category, 5 by payee), amounts in the currency, for the accounts (all when empty). On the
  // queue, like getAccounts.
  std::vector<ViewNodePtr> getTransactionsGroupedBy(int groupBy, bool byDays, uint64_t currencyID,
                                                    const QList<uint64_t>& accounts);
  // The owner password; empty when there is none or the database is not open. Any thread.
  QString getAdminPassword();
  // An amount in a currency's decimals, separators of the current locale, and with `addSymbol` the
  // currency's symbol before it or, when the currency says so, after it. Any thread.
  QString format(double value, uint64_t currency, bool addSymbol);
  QString formatAccount(double value, uint64_t account, bool addSymbol);
  // The text of a text entry; empty when there is none. Any thread.
  QString getString(uint64_t id);

  // The message shown for an engine result code.
  static QString errorMessage(int code);

  // Announces a change of the document by its name (kUpdateDataNotification, kUpdateAccountsNotification
  // in notifications.h) as posted(). Any thread: the signal is always emitted on the main thread.
  void post(const QString& name);
  // Runs `changed` on the main thread whenever one of `names` is posted: later, after the posting
  // returned, and never once `receiver` is gone. Disconnect the connection to stop.
  QMetaObject::Connection observe(QObject* receiver, const QStringList& names, std::function<void()> changed);

 Q_SIGNALS:
  void changedStateChanged(bool changed);
  // After every save, autosaves included: 0, or the code and its message.
  void saveFinished(int code, const QString& message);
  // Another program changed the file and it was merged (or could not be: the code is not 0).
  void outsideChangeMerged(int code, const QString& message);
  // Something the user should be told once (a document restored from its backup copy).
  void noticeRequested(const QString& message);
  // The read that openFile() started is done: 0, or the engine's result code (the document is then not open).
  void readFinished(int code);
  // writeAutosyncData was called (on the main thread, also for calls made on the queue).
  void autosyncDataRequested();
  // changeImageWritten (of CloudDocument): a change image was written into the cache folder.
  // A change announced by post(): `name` is one of the names in notifications.h.
  void posted(const QString& name);

 protected:
  // Writes the bytes of a save into the atomic file; false when the write failed (the file then holds the
  // system's error). Tests make it fail.
  virtual bool writeFileBytes(AtomicFile& file, const QByteArray& bytes);

 private:
  friend class EngineUndoStep;

  // On the queue: loads or merges a stream.
  // `fileID` is the database ID in the stream's head (0 when it has none): a backup copy of another
  // database is never loaded in place of a damaged file.
  int readStream(quenz::IInputStream& in, uint64_t fileID);
  // On the queue: readStream over bytes read whole.
  int readBytes(const QByteArray& data);
  // On the main thread, after a read of `size` bytes: the log line, and the changes a catch-up with the
  // cache or a restore from the backup leave for the next save.
  void finishReadingData(int code, qsizetype size, bool wasRestored);
  // On the main thread, after a read of the file at `path`: its stamp, the save an older copy needs, the watch.
  void finishReadingFile(const QString& path, int code, const FileStamp& stamp, bool wasOpen);
  // A save in two halves: on the queue, under the file's lock, the merge of what another program wrote and
  // the file's head and record stream taken from the engine; then, off the engine, the compression and
  // the atomic write, after which the written file's stamp is noted and the lock let go.
  struct PreparedSave {
    int code = 0;
    QString message;
    std::unique_ptr<FileLock> lock;
    QByteArray head;     // the whole file when `compress` is false
    QByteArray records;  // the record stream to compress behind the head
    bool compress = false;
  };
  PreparedSave prepareSave(const QString& path, bool replaceExisting);
  int writeSave(const QString& path, PreparedSave& prepared, QString* message);
  int completeSave(const QString& path, PreparedSave& prepared, QString* message);
  void finishSave(int code, const QString& message, quint64 savedCount, quint64 savedSettingsCount);
  // Makes `path` the document's file without watching it yet; false when it already was.
  bool takeFileName(const QString& path);
  void armWatcher();
  void fileChangedOutside();
  // Queues a look at the file: merged when it changed since it was last read or written here.
  void lookForOutsideChange();
  // On the queue, after the file at `path` was merged: whether the database holds anything the file lacks
  // (an entry it does not have or has in an older version, a deletion, newer settings or texts), so that
  // the file needs saving although nothing was edited here.
  bool holdsMoreThanFile(const QString& path);
  // On the queue, under the file's lock: a backup copy of another database (a path that once held another
  // document) is replaced by this one's, so that a damaged file is never restored from a stranger.
  void replaceForeignBackup();
  void autosaveNow();

  void registerUndo(const QString& name, uint32_t step);
  void doUndo(uint32_t step);
  void doRedo(uint32_t step);
  // Keeps the undo stack to what the engine still holds, after every block of the queue.
  void scheduleUndoTrim();
  // How soon a trim put off by a busy queue looks again.
  static constexpr int kUndoTrimRetryMs = 10;
  void trimUndo();

  // On the main thread, after the client answered with the account's address.
  void storeAccountAddress(const QString& token, const QString& email);

  // On the queue, after a load from the document's file: takes in what its cache holds and the file lacks.
  void catchUpWithCache();
  // After a save of `savedCount` changes: records what it holds of the received changes. Main thread.
  void confirmReceived(quint64 savedCount);
  struct Received {
    quint64 count = 0;  // the change count that holds it
    QString image;
    QString revision;
  };
  // Received from the cloud, waiting for a save. Main thread.
  std::vector<Received> received_;
  // Set on the queue by catchUpWithCache, taken on the main thread once the read is done.
  bool caughtUp_ = false;

  std::unique_ptr<quenz::DataBase> database_;
  std::unique_ptr<DropboxClient> dropboxClient_;
  std::atomic<bool> hasDropboxClient_{false};
  // The user was told that the cache folder is refused (once a document's life).
  std::atomic<bool> cacheRefusalTold_{false};
  std::once_flag queueMade_;
  std::unique_ptr<WorkQueue> queue_;

  QString fileName_;
  // What the file looked like when this document last read or wrote it.
  FileStamp knownStamp() const;
  void setKnownStamp(const FileStamp& stamp);
  mutable std::mutex stampMutex_;
  FileStamp knownStamp_;
  mutable std::mutex pathMutex_;
  bool restoredFromBackup_ = false;
  bool reading_ = false;
  // The file as the last outside change found it, whether it merged or not: the watch reports one change
  // once, however many events it brings. Touched only on the queue.
  FileStamp lastOutsideStamp_;

  QUndoStack* undoStack_ = nullptr;
  bool suppressUndo_ = false;
  // Engine steps opened by initUndo on the queue whose registration has not reached the main thread.
  // Touched only while holding the engine.
  std::set<uint32_t> pendingSteps_;
  std::atomic<bool> trimQueued_{false};

  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* quietTimer_ = nullptr;
  QTimer* latestTimer_ = nullptr;
  bool autosaveEnabled_ = true;
  bool saveInFlight_ = false;
  // Saves between taking the engine's data and noting the written file: the watch ignores the file then.
  std::atomic<int> writesInFlight_{0};
  std::mutex writerMutex_;
  std::thread writer_;
  quint64 changeCount_ = 0;
  quint64 savedChangeCount_ = 0;
  quint64 settingsCount_ = 0;
  quint64 savedSettingsCount_ = 0;
};
