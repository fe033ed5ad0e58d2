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

#include "backup_cache.h"
#include "cloud_file_names.h"
#include "cloud_document.h"
#include "dropbox_client.h"
#include "file_stamp.h"
#include "database.h"
#include "long_poll_backoff.h"
#include "stream_adapters.h"
#include "work_queue.h"

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCloudSync, "quenz.sync", QtWarningMsg)

namespace {

std::mutex gHooksMutex;
Dropbox::SyncPass gSyncPass;
Dropbox::Scheduler gScheduler;
Dropbox::Clock gClock;

std::chrono::milliseconds now() {
  Dropbox::Clock clock;
  {
    std::lock_guard lock(gHooksMutex);
    clock = gClock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}
std::atomic<int> gPassesStarted{0};

// The one loop of the process. The flag and the generation may be touched from any thread; the rest only
// on the main thread.
struct LongPollLoop {
  std::atomic<bool> running{false};
  // When the cycle under way started, on the loop's clock: a service that answers at once is asked again
  // only once kMinCycleSpacing has passed since.
  std::chrono::milliseconds cycleStart{0};
  std::atomic<quint64> generation{0};
  QPointer<CloudDocument> document;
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

// The uploads of one client: the names under way, and the hold after a failure. Kept by client: the calls
// of a client that goes never answer, and must not hold their names back from the next client.
struct Uploads {
  QSet<QString> inFlight;
  // After an upload that the service answered with a Retry-After, nothing goes out until that wait is
  // over; then everything staged goes out once. Other failures wait for the next upload, as before.
  bool held = false;
};
QHash<const DropboxClient*, Uploads>& uploadsOf() {
  static QHash<const DropboxClient*, Uploads> uploads;
  return uploads;
}

void cycle(QPointer<CloudDocument> document, quint64 generation);

void nextCycle(QPointer<CloudDocument> document, quint64 generation, std::chrono::milliseconds wait) {
  Dropbox::schedule(wait, nullptr, [document, generation] { cycle(document, generation); });
}

void cycle(QPointer<CloudDocument> document, quint64 generation) {
  LongPollLoop& state = loop();
  // A cycle of a loop that was stopped and started again ends here: the new loop runs on its own.
  if (state.generation.load() != generation) return;
  qCInfo(lcCloudSync) << "Dropbox: longPool run";
  DropboxClient* client = document ? document->dropboxClient() : nullptr;
  if (!state.running.load() || client == nullptr || !document->autoSyncEnabled()) {
    state.running = false;
    return;
  }
  state.cycleStart = now();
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
              // At once after an answer that took its time; after one that came at once, not before the
              // spacing is over, so that a service answering at once cannot make the loop spin.
              const std::chrono::milliseconds spacing = Dropbox::kMinCycleSpacing - (now() - state.cycleStart);
              nextCycle(document, generation, std::max(state.backoff.afterAnswer(answer.value().backoff), spacing));
            });
      });
}

// ---- The program's pass ----------------------------------------------------------------------------------

// One pass at a time per document: a pass asked for while one runs is run once that one has ended (all
// such asks together as one), so that a service reporting changes at every call cannot pile passes up.
struct PassGate {
  bool running = false;
  bool again = false;
  bool againUpload = false;
  QList<Dropbox::SyncDone> waiting;
  // The snapshot last uploaded holds every change of the database: a folder found missing again gets no
  // new one until the database changes (a local change image, or a merge).
  bool snapshotCurrent = false;
};

QHash<const CloudDocument*, PassGate>& passGates() {
  static QHash<const CloudDocument*, PassGate> gates;
  return gates;
}

// The gate of a document, made (and dropped with the document) on first use. Main thread only.
PassGate& passGate(CloudDocument* document) {
  auto& gates = passGates();
  if (!gates.contains(document)) {
    const CloudDocument* key = document;
    QObject::connect(document, &QObject::destroyed, [key] { passGates().remove(key); });
    QObject::connect(document, &CloudDocument::changeImageWritten, [key] {
      if (passGates().contains(key)) passGates()[key].snapshotCurrent = false;
    });
  }
  return gates[document];
}

// The working state of one pass, shared by its handlers (all on the main thread). The pass ends when the
// last of them lets it go.
struct Pass {
  QPointer<CloudDocument> document;
  const CloudDocument* key = nullptr;
  Dropbox::SyncDone done;
  bool upload = false;
  QList<DropboxMetadata> entries;
  qint64 entryBytes = 0;
  QSet<QString> pending;
  // Downloads not started yet: a bounded number runs at a time, and each opens its file only when it starts.
  // They are handed the pass when they start, so that the list holds no pass of its own.
  QList<std::function<void(const std::shared_ptr<Pass>&, DropboxClient*)>> queued;
  int running = 0;
  QString error;  // the last download error wins
  int pages = 0;

  ~Pass() {
    const CloudDocument* gateKey = key;
    QPointer<CloudDocument> weak = document;
    // Later, from the event loop: a pass ends also inside the destruction of its client or document.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [gateKey, weak] {
          auto& gates = passGates();
          if (!gates.contains(gateKey)) return;
          PassGate& gate = gates[gateKey];
          gate.running = false;
          if (!gate.again || !weak) return;
          const QList<Dropbox::SyncDone> waiting = std::exchange(gate.waiting, {});
          const bool upload = std::exchange(gate.againUpload, false);
          gate.again = false;
          Dropbox::SyncDone done;
          if (!waiting.isEmpty())
            done = [waiting](const QString& error) {
              for (const Dropbox::SyncDone& each : waiting)
                if (each) each(error);
            };
          Dropbox::syncDatabase(weak.data(), done, upload);
        },
        Qt::QueuedConnection);
  }
};
using PassPtr = std::shared_ptr<Pass>;

void finishSyncDocument(const PassPtr& pass, const QString& error, bool upload, bool sendBroadcast) {
  qCInfo(lcCloudSync) << "Dropbox: finishSyncDocument";
  CloudDocument* document = pass->document;
  if (document == nullptr) return;
  if (error.isEmpty()) document->setSetting(Dropbox::kLastSyncDateKey, QDateTime::currentDateTimeUtc());
  // Behind the merges of this pass: a copy that only receives has its cache bounded here, not by a change.
  document->queue().async([document] { document->backupCache().pruneReceivedImages(*document->database()); });
  if (pass->done)
    pass->done(error);
  else if (sendBroadcast)
    document->postDataUpdate();
  // A pass that fetched something changed the database; one that did not leaves an uploaded snapshot current.
  if (sendBroadcast) passGate(document).snapshotCurrent = false;
  if (upload && !passGate(document).snapshotCurrent) {
    document->queue().async([document] {
      // On the queue the document still exists: its destructor runs every queued block first.
      document->backupCache().stageSnapshot(*document->database());
      Dropbox::uploadFiles(document);
    });
  }
}

// Starts queued downloads while fewer than the bound run.
void startDownloads(const PassPtr& pass) {
  DropboxClient* client = pass->document ? pass->document->dropboxClient() : nullptr;
  if (client == nullptr) {
    pass->queued.clear();
    return;
  }
  while (pass->running < Dropbox::kMaxConcurrentDownloads && !pass->queued.isEmpty()) {
    ++pass->running;
    pass->queued.takeFirst()(pass, client);
  }
}

void downloadFinished(const PassPtr& pass, const QString& name) {
  pass->pending.remove(name);
  --pass->running;
  if (pass->pending.isEmpty()) {
    finishSyncDocument(pass, pass->error, pass->upload, true);
    return;
  }
  startDownloads(pass);
}

QString errorText(const DropboxError& error) { return error.text.isEmpty() ? error.summary : error.text; }

QString bombError(const QString& name) {
  return u"Dropbox: %1 refused: it inflates to far more than it holds"_s.arg(name);
}

void fetchSnapshot(const PassPtr& pass, const DropboxMetadata& entry) {
  pass->pending.insert(entry.name);
  const QString path = entry.pathLower;
  const QString rev = entry.rev;
  pass->queued.append([path, rev](const PassPtr& pass, DropboxClient* client) {
    client->downloadData(path, [pass, rev](const DropboxResult<DropboxDownloadResult>& result) {
      if (!result.ok() || pass->document == nullptr) {
        if (!result.ok()) pass->error = errorText(result.error());
        downloadFinished(pass, CloudFileNames::snapshotName());
        return;
      }
      // Whether it is a bomb is told off the queue, as for an image.
      // The pass goes back with the answer: it ends (and lets its document go) on the main thread only.
      runInBackground([pass, rev, bytes = result.value().data]() mutable {
        const bool bomb = BackupCache::snapshotIsBomb(bytes);
        runOnMainThread([pass = std::move(pass), rev, bytes, bomb] {
          if (CloudDocument* document = pass->document) {
            if (bomb) {
              // Nothing of it is merged, and it is not fetched again while its revision stands: a bomb
              // costs its whole inflating. Nothing of it waits for a save to be held, so it is remembered
              // at once.
              pass->error = bombError(CloudFileNames::snapshotName());
              qCWarning(lcCloudSync).noquote() << pass->error;
              document->setSetting(Dropbox::kFileRevisionKey, rev);
            } else {
              document->queue().async([document, bytes, rev] {
                DataInputStream in;
                in.OpenData(bytes);
                const quint64 before = BackupCache::contentMark(*document->database());
                // Only a snapshot that merged is remembered: one that did not is fetched again next time.
                if (document->database()->Merge(in) == 0)
                  document->keepReceived(QString(), rev,
                                         BackupCache::contentMark(*document->database()) != before);
              });
            }
          }
          downloadFinished(pass, CloudFileNames::snapshotName());
        });
      });
    });
  });
}

// Applies a downloaded image on the document's queue. Whether it is a bomb is told first, off the queue,
// so that one never holds the engine (and the main thread's reads that wait for it) while it inflates.
void applyImage(const PassPtr& pass, const QString& name, const QString& local, uint64_t databaseId) {
  runInBackground([pass, name, local, databaseId]() mutable {
    const bool bomb = BackupCache::imageIsBomb(local, databaseId);
    runOnMainThread([pass = std::move(pass), name, local, bomb] {
      if (CloudDocument* document = pass->document) {
        const BackupCache cache = document->backupCache();
        if (bomb) {
          // Nothing of it is merged: it is refused at once, and never fetched again.
          pass->error = bombError(name);
          document->queue().async([cache, name] { cache.refuseImage(name); });
        } else {
          document->queue().async([document, cache, name, local] {
            const quint64 before = BackupCache::contentMark(*document->database());
            const int code = document->database()->MergePartialFile(QFile::encodeName(local).constData());
            const bool changed = BackupCache::contentMark(*document->database()) != before;
            // An image that cannot be read goes, so that the next pass fetches it again; one that applied is
            // remembered beyond pruning, once the file holds it. One that is not an image of this database
            // goes too, and is remembered, so that it is neither kept nor fetched again; so does a bomb.
            if (BackupCache::lastReadWasBomb(*document->database())) {
              cache.refuseImage(name);
              if (changed) document->keepReceived(QString(), QString(), true);
            } else if (code == -1 || code == -2) {
              QFile::remove(local);
            } else {
              if (code == 3) QFile::remove(local);
              document->keepReceived(name, QString(), changed);
            }
          });
        }
      }
      downloadFinished(pass, name);
    });
  });
}

void fetchImage(const PassPtr& pass, const DropboxMetadata& entry, const BackupCache& cache, uint64_t databaseId) {
  const QString name = entry.name;
  const QString path = entry.pathLower;
  pass->pending.insert(name);
  const QString local = QDir(cache.cacheFolder()).filePath(name);
  pass->queued.append([name, path, local, databaseId](const PassPtr& pass, DropboxClient* client) {
    client->downloadFile(path, local, true,
                         [pass, name, local, databaseId](const DropboxResult<DropboxDownloadResult>& result) {
                           if (!result.ok()) {
                             pass->error = errorText(result.error());
                           } else if (pass->document != nullptr) {
                             applyImage(pass, name, local, databaseId);
                             return;
                           }
                           downloadFinished(pass, name);
                         });
  });
}

void downloadFiles(const PassPtr& pass, const DropboxListFolderResult& page) {
  qCInfo(lcCloudSync) << "Dropbox: downloadFiles";
  CloudDocument* document = pass->document;
  DropboxClient* client = document ? document->dropboxClient() : nullptr;
  if (client == nullptr) return;
  pass->entries += page.entries;
  for (const DropboxMetadata& entry : page.entries) pass->entryBytes += DropboxClient::bytesHeld(entry);
  ++pass->pages;
  // A listing past what a real folder holds ends the pass with nothing fetched.
  if (const QString problem = client->listingProblem(pass->pages + (page.hasMore ? 1 : 0), pass->entries.size(),
                                                     pass->entryBytes);
      !problem.isEmpty()) {
    pass->entries.clear();
    qCWarning(lcCloudSync).noquote() << "Dropbox:" << problem;
    if (pass->done) pass->done(u"Dropbox: "_s + problem);
    return;
  }
  if (page.hasMore) {
    client->listFolderContinue(page.cursor, [pass](const DropboxResult<DropboxListFolderResult>& next) {
      if (!next.ok()) {
        if (pass->done) pass->done(errorText(next.error()));
        return;
      }
      downloadFiles(pass, next.value());
    });
    return;
  }

  // What to fetch is decided on the work queue, in turn with the merges: the main thread neither waits for
  // a merge under way nor looks up a long listing in the file system.
  const BackupCache cache = document->backupCache();
  document->queue().async([pass, document, cache, entries = std::exchange(pass->entries, {})] {
    // On the queue the document still exists: its destructor runs every queued block first.
    const uint64_t id = document->databaseID();
    const QString storedRev = document->settings().value(Dropbox::kFileRevisionKey).toString();
    const QSet<QString> applied = cache.appliedImages();
    const QDir folder(cache.cacheFolder());
    QList<DropboxMetadata> snapshots;
    QList<DropboxMetadata> images;
    QSet<QString> seen;
    QSet<QString> listed;
    bool mainListed = false;
    bool cacheReady = false;
    for (const DropboxMetadata& entry : entries) {
      if (!entry.isFile() || seen.contains(entry.name)) continue;
      if (CloudFileNames::isSnapshot(entry.name)) {
        mainListed = true;
        if (!pass->upload && entry.rev == storedRev) continue;
        seen.insert(entry.name);
        snapshots.append(entry);
      } else if (CloudFileNames::isChangeImage(entry.name, id)) {
        listed.insert(entry.name);
        if (applied.contains(entry.name) || QFileInfo::exists(folder.filePath(entry.name))) continue;
        if (!cacheReady && !(cacheReady = cache.makeCacheFolder())) continue;
        seen.insert(entry.name);
        images.append(entry);
      }
    }
    cache.keepApplied(listed);
    runOnMainThread(document, [pass, cache, snapshots, images, mainListed, id] {
      for (const DropboxMetadata& entry : snapshots) fetchSnapshot(pass, entry);
      for (const DropboxMetadata& entry : images) fetchImage(pass, entry, cache, id);
      const bool upload = pass->upload || !mainListed;
      // Every handler runs later, from the event loop: none can find the pending set empty before this point.
      if (pass->pending.isEmpty()) {
        finishSyncDocument(pass, QString(), upload, false);
        return;
      }
      startDownloads(pass);
    });
  });
}

void runPass(CloudDocument* document, const Dropbox::SyncDone& done, bool upload) {
  PassGate& gate = passGate(document);
  if (gate.running) {
    gate.again = true;
    gate.againUpload = gate.againUpload || upload;
    if (done) gate.waiting.append(done);
    return;
  }
  gate.running = true;
  DropboxClient* client = document->dropboxClient();
  auto pass = std::make_shared<Pass>();
  pass->document = document;
  pass->key = document;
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

void Dropbox::syncDatabase(CloudDocument* document, const SyncDone& done, bool upload) {
  qCInfo(lcCloudSync) << "Dropbox: syncDataBase";
  QPointer<CloudDocument> weak(document);
  runOnMainThreadNowOrLater(document, [weak, done, upload] {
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

void Dropbox::uploadFiles(CloudDocument* document) {
  qCInfo(lcCloudSync) << "Dropbox: uploadFiles";
  QPointer<CloudDocument> weak(document);
  runOnMainThreadNowOrLater(document, [weak] {
    if (!weak) return;
    DropboxClient* client = weak->dropboxClient();
    if (client == nullptr) return;
    auto& all = uploadsOf();
    const DropboxClient* key = client;
    if (!all.contains(key)) QObject::connect(client, &QObject::destroyed, [key] { uploadsOf().remove(key); });
    if (all[key].held) return;
    const BackupCache cache = weak->backupCache();
    const QStringList names = cache.stagedFiles(weak->databaseID());
    if (names.isEmpty()) return;
    const QDir folder(cache.uploadFolder());
    for (const QString& name : names) {
      if (all[key].inFlight.contains(name)) continue;
      const QString local = folder.filePath(name);
      const FileStamp sent = FileStamp::of(local);
      if (!sent.exists) continue;
      all[key].inFlight.insert(name);
      client->uploadFile(cache.cloudFolder() + name, local,
                         [weak, key, name, local, sent](const DropboxResult<DropboxMetadata>& result) {
                           // Only while the client lives: its handlers never run after it.
                           Uploads& uploads = uploadsOf()[key];
                           uploads.inFlight.remove(name);
                           if (!result.ok()) {
                             qCWarning(lcCloudSync).noquote()
                                 << "Dropbox: upload error:" << name << result.error().text;
                             if (uploads.held || result.error().retryAfterSeconds <= 0) return;
                             const std::chrono::milliseconds wait = std::chrono::seconds(result.error().retryAfterSeconds);
                             uploads.held = true;
                             Dropbox::schedule(wait, nullptr, [weak, key] {
                               if (!uploadsOf().contains(key)) return;
                               uploadsOf()[key].held = false;
                               if (weak) Dropbox::uploadFiles(weak.data());
                             });
                             return;
                           }
                           if (!weak) return;
                           if (CloudFileNames::isSnapshot(name)) {
                             weak->setSetting(kFileRevisionKey, result.value().rev);
                             if (FileStamp::of(local) == sent) passGate(weak.data()).snapshotCurrent = true;
                           }
                           // A file staged again while this one went out is newer: it goes out next.
                           if (FileStamp::of(local) == sent)
                             QFile::remove(local);
                           else
                             Dropbox::uploadFiles(weak.data());
                         });
    }
  });
}

// ---- The long poll --------------------------------------------------------------------------------------

void Dropbox::startLongPool(CloudDocument* document) {
  QPointer<CloudDocument> weak(document);
  runOnMainThreadNowOrLater(nullptr, [weak] {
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
  runOnMainThreadNowOrLater(nullptr, [stopped] {
    LongPollLoop& state = loop();
    if (state.requestGeneration != stopped || state.generation.load() != stopped || state.running.load()) return;
    if (state.client) state.client->cancel(state.request);
    state.client.clear();
    state.request = 0;
  });
}

void Dropbox::doLongPool(CloudDocument* document) {
  QPointer<CloudDocument> weak(document);
  runOnMainThreadNowOrLater(nullptr, [weak] { cycle(weak, loop().generation.load()); });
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
  runOnMainThreadNowOrLater(nullptr, [delay, run = std::move(run)] {
    QTimer::singleShot(delay, QCoreApplication::instance(), run);
  });
}

void Dropbox::setSchedulerForTesting(Scheduler scheduler) {
  std::lock_guard lock(gHooksMutex);
  gScheduler = std::move(scheduler);
}

void Dropbox::setClockForTesting(Clock clock) {
  std::lock_guard lock(gHooksMutex);
  gClock = std::move(clock);
}

void Dropbox::setErrorWaitsForTesting(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait) {
  loop().firstWait = firstWait;
  loop().maxWait = maxWait;
}
