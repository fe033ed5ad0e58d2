#include "dropbox.h"

#include <QCoreApplication>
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
#include "long_poll_backoff.h"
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

// Uploads under way, by document and name.
QHash<const Document*, QSet<QString>>& uploadsInFlight() {
  static QHash<const Document*, QSet<QString>> uploads;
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
    if (pass) pass(weak.data(), done, upload);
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
    if (!uploads.contains(weak.data()))
      QObject::connect(weak.data(), &QObject::destroyed, [key = static_cast<const Document*>(weak.data())] {
        uploadsInFlight().remove(key);
      });
    QSet<QString>& inFlight = uploads[weak.data()];
    const QDir folder(cache.uploadFolder());
    for (const QString& name : names) {
      if (inFlight.contains(name)) continue;
      const QString local = folder.filePath(name);
      const FileStamp sent = stampOf(local);
      if (!sent.exists) continue;
      inFlight.insert(name);
      client->uploadFile(cache.cloudFolder() + name, local,
                         [weak, name, local, sent](const DropboxResult<DropboxMetadata>& result) {
                           if (!weak) return;
                           uploadsInFlight()[weak.data()].remove(name);
                           if (!result.ok()) {
                             qCWarning(lcCloudSync).noquote()
                                 << "Dropbox: upload error:" << name << result.error().text;
                             return;
                           }
                           // A file staged again while this one went out is newer: it waits for its own upload.
                           if (stampOf(local) == sent) QFile::remove(local);
                           if (CloudFileNames::isSnapshot(name)) weak->setSetting(kFileRevisionKey, result.value().rev);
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
