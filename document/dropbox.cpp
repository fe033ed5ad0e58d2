#include "dropbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <sys/stat.h>

#include "backup_cache.h"
#include "cloud_file_names.h"
#include "document.h"
#include "dropbox_client.h"
#include "database.h"
#include "long_poll_backoff.h"
#include "notifications.h"
#include "stream_adapters.h"
#include "work_queue.h"

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCloudSync, "quenz.sync")

namespace {

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs at once on the main thread, else queued to it (guarded by the context when there is one).
void onMain(QObject* context, std::function<void()> task) {
  if (onMainThread()) {
    task();
    return;
  }
  if (context != nullptr)
    runOnMainThread(context, std::move(task));
  else
    runOnMainThread(std::move(task));
}

std::mutex gHooksMutex;
Dropbox::SyncPass gSyncPass;
Dropbox::Scheduler gScheduler;
std::atomic<int> gPassesStarted{0};

// The one loop of the process. The flag and the generation may be touched from any thread; the rest only
// on the main thread.
struct LongPollLoop {
  std::atomic<bool> running{false};
  std::atomic<quint64> generation{0};
  QPointer<Document> document;
  std::chrono::milliseconds firstWait{std::chrono::seconds(2)};
  std::chrono::milliseconds maxWait{std::chrono::minutes(5)};
  LongPollBackoff backoff;
  // The request under way, so that a stop can drop it.
  QPointer<DropboxClient> client;
  DropboxClient::RequestId request = 0;
  quint64 requestGeneration = 0;
};

LongPollLoop& loop() {
  static LongPollLoop state;
  return state;
}

bool isCurrent(quint64 generation) {
  return loop().running.load() && loop().generation.load() == generation;
}

// Uploads under way, by client and name. Kept by client: the calls of a client that goes never answer, and
// must not hold their names back from the next client.
QHash<const DropboxClient*, QSet<QString>>& uploadsInFlight() {
  static QHash<const DropboxClient*, QSet<QString>> uploads;
  return uploads;
}

struct FileStamp {
  bool exists = false;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  quint64 inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = info.st_size;
  stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.inode = info.st_ino;
  return stamp;
}

void cycle(QPointer<Document> document, quint64 generation);

void nextCycle(QPointer<Document> document, quint64 generation, std::chrono::milliseconds wait) {
  Dropbox::schedule(wait, nullptr, [document, generation] { cycle(document, generation); });
}

void cycle(QPointer<Document> document, quint64 generation) {
  LongPollLoop& state = loop();
  // A cycle of a loop that was stopped and started again ends here: the new loop runs on its own.
  if (state.generation.load() != generation) return;
  qCInfo(lcCloudSync) << "Dropbox: longPool run";
  DropboxClient* client = document ? document->dropboxClient() : nullptr;
  if (!state.running.load() || client == nullptr || !document->autoSyncEnabled()) {
    state.running = false;
    return;
  }
  state.client = client;
  state.requestGeneration = generation;
  state.request = client->listFolderGetLatestCursor(
      document->cloudFolder(), [document, generation](const DropboxResult<QString>& cursor) {
        if (!isCurrent(generation)) return;
        LongPollLoop& state = loop();
        if (!cursor.ok()) {
          qCWarning(lcCloudSync).noquote() << "Dropbox: longPool cursor error:" << cursor.error().text;
          nextCycle(document, generation, state.backoff.afterError(cursor.error().retryAfterSeconds));
          return;
        }
        DropboxClient* client = document ? document->dropboxClient() : nullptr;
        if (client == nullptr) {
          nextCycle(document, generation, std::chrono::milliseconds(0));
          return;
        }
        state.client = client;
        state.request = client->listFolderLongpoll(
            cursor.value(), [document, generation](const DropboxResult<DropboxLongPollResult> answer) {
              if (!isCurrent(generation)) return;
              LongPollLoop& state = loop();
              if (!answer.ok()) {
                qCWarning(lcCloudSync).noquote() << "Dropbox: longPool error:" << answer.error().text;
                nextCycle(document, generation, state.backoff.afterError(answer.error().retryAfterSeconds));
                return;
              }
              if (answer.value().changes && document) Dropbox::syncDatabase(document, {}, false);
              nextCycle(document, generation, state.backoff.afterAnswer(answer.value().backoff));
            });
      });
}

// ---- The program's pass ----------------------------------------------------------------------------------

// The working state of one pass, shared by its handlers (all on the main thread).
struct Pass {
  QPointer<Document> document;
  Dropbox::SyncDone done;
  bool upload = false;
  QList<DropboxMetadata> entries;
  QSet<QString> pending;
  QString error;  // the last download error wins
  int pages = 0;
};
using PassPtr = std::shared_ptr<Pass>;

void finishSyncDocument(const PassPtr& pass, const QString& error, bool upload, bool sendBroadcast) {
  qCInfo(lcCloudSync) << "Dropbox: finishSyncDocument";
  Document* document = pass->document;
  if (document == nullptr) return;
  if (error.isEmpty()) document->setSetting(Dropbox::kLastSyncDateKey, QDateTime::currentDateTimeUtc());
  if (pass->done)
    pass->done(error);
  else if (sendBroadcast)
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, document);
  if (upload) {
    document->queue().async([document] {
      // On the queue the document still exists: its destructor runs every queued block first.
      document->backupCache().stageSnapshot(*document->database());
      Dropbox::uploadFiles(document);
    });
  }
}

void downloadFinished(const PassPtr& pass, const QString& name) {
  pass->pending.remove(name);
  if (pass->pending.isEmpty()) finishSyncDocument(pass, pass->error, pass->upload, true);
}

QString errorText(const DropboxError& error) { return error.text.isEmpty() ? error.summary : error.text; }

void fetchSnapshot(const PassPtr& pass, DropboxClient* client, const DropboxMetadata& entry) {
  pass->pending.insert(entry.name);
  const QString rev = entry.rev;
  client->downloadData(entry.pathLower, [pass, rev](const DropboxResult<DropboxDownloadResult>& result) {
    Document* document = pass->document;
    if (!result.ok()) {
      pass->error = errorText(result.error());
    } else if (document != nullptr) {
      const QByteArray bytes = result.value().data;
      document->queue().async([document, bytes, rev] {
        DataInputStream in;
        in.OpenData(bytes);
        const quint64 before = BackupCache::contentMark(*document->database());
        // Only a snapshot that merged is remembered: one that did not is fetched again next time.
        if (document->database()->Merge(in) == 0)
          document->keepReceived(QString(), rev, BackupCache::contentMark(*document->database()) != before);
      });
    }
    downloadFinished(pass, CloudFileNames::snapshotName());
  });
}

void fetchImage(const PassPtr& pass, DropboxClient* client, const DropboxMetadata& entry, const BackupCache& cache) {
  const QString name = entry.name;
  pass->pending.insert(name);
  const QString local = QDir(cache.cacheFolder()).filePath(name);
  client->downloadFile(entry.pathLower, local, true,
                       [pass, name, local](const DropboxResult<DropboxDownloadResult>& result) {
                         Document* document = pass->document;
                         if (!result.ok()) {
                           pass->error = errorText(result.error());
                         } else if (document != nullptr) {
                           document->queue().async([document, name, local] {
                             const quint64 before = BackupCache::contentMark(*document->database());
                             const int code = document->database()->MergePartialFile(QFile::encodeName(local).constData());
                             // An image that cannot be read goes, so that the next pass fetches it again; one
                             // that applied is remembered beyond pruning, once the file holds it.
                             if (code == -1 || code == -2)
                               QFile::remove(local);
                             else
                               document->keepReceived(name, QString(),
                                                      BackupCache::contentMark(*document->database()) != before);
                           });
                         }
                         downloadFinished(pass, name);
                       });
}

void downloadFiles(const PassPtr& pass, const DropboxListFolderResult& page) {
  qCInfo(lcCloudSync) << "Dropbox: downloadFiles";
  Document* document = pass->document;
  DropboxClient* client = document ? document->dropboxClient() : nullptr;
  if (client == nullptr) return;
  pass->entries += page.entries;
  if (page.hasMore) {
    if (++pass->pages >= client->settings().maxListPages) {
      if (pass->done) pass->done(u"Dropbox: the folder listing does not end"_s);
      return;
    }
    client->listFolderContinue(page.cursor, [pass](const DropboxResult<DropboxListFolderResult>& next) {
      if (!next.ok()) {
        if (pass->done) pass->done(errorText(next.error()));
        return;
      }
      downloadFiles(pass, next.value());
    });
    return;
  }

  const uint64_t id = document->databaseID();
  const BackupCache cache = document->backupCache();
  const QString storedRev = document->settings().value(Dropbox::kFileRevisionKey).toString();
  const QSet<QString> applied = cache.appliedImages();
  QSet<QString> listed;
  bool mainListed = false;
  bool cacheReady = false;
  for (const DropboxMetadata& entry : pass->entries) {
    if (!entry.isFile() || pass->pending.contains(entry.name)) continue;
    if (CloudFileNames::isSnapshot(entry.name)) {
      mainListed = true;
      if (!pass->upload && entry.rev == storedRev) continue;
      fetchSnapshot(pass, client, entry);
    } else if (CloudFileNames::isChangeImage(entry.name, id)) {
      listed.insert(entry.name);
      if (applied.contains(entry.name) || QFileInfo::exists(QDir(cache.cacheFolder()).filePath(entry.name)))
        continue;
      if (!cacheReady && !(cacheReady = cache.makeCacheFolder())) continue;
      fetchImage(pass, client, entry, cache);
    }
  }
  cache.keepApplied(listed);
  const bool upload = pass->upload || !mainListed;
  // Every handler runs later, from the event loop: none can find the pending set empty before this point.
  if (pass->pending.isEmpty()) finishSyncDocument(pass, QString(), upload, false);
}

void runPass(Document* document, const Dropbox::SyncDone& done, bool upload) {
  DropboxClient* client = document->dropboxClient();
  auto pass = std::make_shared<Pass>();
  pass->document = document;
  pass->done = done;
  pass->upload = upload;
  client->listFolder(document->cloudFolder(), [pass](const DropboxResult<DropboxListFolderResult>& result) {
    if (result.ok()) {
      downloadFiles(pass, result.value());
      return;
    }
    // The folder does not exist yet: this copy makes it with its snapshot.
    if (result.error().isRouteError()) {
      finishSyncDocument(pass, QString(), true, false);
      return;
    }
    if (pass->done) pass->done(errorText(result.error()));
  });
}

}  // namespace

// ---- The pass -------------------------------------------------------------------------------------------

void Dropbox::setSyncPass(SyncPass pass) {
  std::lock_guard lock(gHooksMutex);
  gSyncPass = std::move(pass);
}

int Dropbox::passesStarted() { return gPassesStarted.load(); }

void Dropbox::syncDatabase(Document* document, const SyncDone& done, bool upload) {
  qCInfo(lcCloudSync) << "Dropbox: syncDataBase";
  QPointer<Document> weak(document);
  onMain(document, [weak, done, upload] {
    if (!weak || weak->dropboxClient() == nullptr) return;
    SyncPass pass;
    {
      std::lock_guard lock(gHooksMutex);
      pass = gSyncPass;
    }
    ++gPassesStarted;
    if (pass)
      pass(weak.data(), done, upload);
    else
      runPass(weak.data(), done, upload);
  });
}

// ---- Uploads --------------------------------------------------------------------------------------------

void Dropbox::uploadFiles(Document* document) {
  qCInfo(lcCloudSync) << "Dropbox: uploadFiles";
  QPointer<Document> weak(document);
  onMain(document, [weak] {
    if (!weak) return;
    DropboxClient* client = weak->dropboxClient();
    if (client == nullptr) return;
    const BackupCache cache = weak->backupCache();
    const QStringList names = cache.stagedFiles(weak->databaseID());
    if (names.isEmpty()) return;
    auto& uploads = uploadsInFlight();
    const DropboxClient* key = client;
    if (!uploads.contains(key))
      QObject::connect(client, &QObject::destroyed, [key] { uploadsInFlight().remove(key); });
    QSet<QString>& inFlight = uploads[key];
    const QDir folder(cache.uploadFolder());
    for (const QString& name : names) {
      if (inFlight.contains(name)) continue;
      const QString local = folder.filePath(name);
      const FileStamp sent = stampOf(local);
      if (!sent.exists) continue;
      inFlight.insert(name);
      client->uploadFile(cache.cloudFolder() + name, local,
                         [weak, key, name, local, sent](const DropboxResult<DropboxMetadata>& result) {
                           // Only while the client lives: its handlers never run after it.
                           uploadsInFlight()[key].remove(name);
                           if (!weak) return;
                           if (!result.ok()) {
                             qCWarning(lcCloudSync).noquote()
                                 << "Dropbox: upload error:" << name << result.error().text;
                             return;
                           }
                           if (CloudFileNames::isSnapshot(name)) weak->setSetting(kFileRevisionKey, result.value().rev);
                           // A file staged again while this one went out is newer: it goes out next.
                           if (stampOf(local) == sent)
                             QFile::remove(local);
                           else
                             Dropbox::uploadFiles(weak.data());
                         });
    }
  });
}

// ---- The long poll --------------------------------------------------------------------------------------

void Dropbox::startLongPool(Document* document) {
  QPointer<Document> weak(document);
  onMain(nullptr, [weak] {
    LongPollLoop& state = loop();
    if (state.running.load() || !weak || weak->dropboxClient() == nullptr || !weak->autoSyncEnabled()) return;
    qCInfo(lcCloudSync) << "Dropbox: longPool start";
    state.backoff = LongPollBackoff(state.firstWait, state.maxWait);
    state.document = weak;
    const quint64 generation = ++state.generation;
    state.running = true;
    cycle(weak, generation);
  });
}

void Dropbox::stopLongPool() {
  qCInfo(lcCloudSync) << "Dropbox: longPool stop";
  LongPollLoop& state = loop();
  const quint64 stopped = state.generation.load();
  state.running = false;
  // The long poll under way may wait minutes for its answer: it is dropped, unless a new loop has begun.
  onMain(nullptr, [stopped] {
    LongPollLoop& state = loop();
    if (state.requestGeneration != stopped || state.generation.load() != stopped || state.running.load()) return;
    if (state.client) state.client->cancel(state.request);
    state.client.clear();
    state.request = 0;
  });
}

void Dropbox::doLongPool(Document* document) {
  QPointer<Document> weak(document);
  onMain(nullptr, [weak] { cycle(weak, loop().generation.load()); });
}

bool Dropbox::isLongPollRunning() { return loop().running.load(); }

// ---- Time -----------------------------------------------------------------------------------------------

void Dropbox::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
  Scheduler scheduler;
  {
    std::lock_guard lock(gHooksMutex);
    scheduler = gScheduler;
  }
  if (scheduler) {
    scheduler(delay, context, std::move(task));
    return;
  }
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  auto run = [guard, guarded, task = std::move(task)] {
    if (guarded && !guard) return;
    task();
  };
  // The timer must belong to the main thread's event loop.
  onMain(nullptr, [delay, run = std::move(run)] {
    QTimer::singleShot(delay, QCoreApplication::instance(), run);
  });
}

void Dropbox::setSchedulerForTesting(Scheduler scheduler) {
  std::lock_guard lock(gHooksMutex);
  gScheduler = std::move(scheduler);
}

void Dropbox::setErrorWaitsForTesting(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait) {
  loop().firstWait = firstWait;
  loop().maxWait = maxWait;
}
