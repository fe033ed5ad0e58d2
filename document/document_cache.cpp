// The document's backup cache: its folders, the change images written behind every change, and the
// received changes recorded once a save holds them.
#include "document.h"

#include <algorithm>
#include <mutex>

#include "database.h"
#include "dropbox.h"
#include "localized_string.h"

using namespace Qt::StringLiterals;

namespace {

// Tests put their own cache root in place; read from any thread.
std::mutex gCacheRootMutex;
QString gCacheRoot;

}  // namespace

// ---- Backup cache and change images ---------------------------------------------------------------------

QString Document::cacheRoot() {
  std::lock_guard lock(gCacheRootMutex);
  if (!gCacheRoot.isEmpty()) return gCacheRoot;
  return BackupCache::defaultRoot();
}

void Document::setCacheRoot(const QString& folder) {
  std::lock_guard lock(gCacheRootMutex);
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

QString Document::cacheFolderRefusedMessage(const QString& folder) {
  return LocalizedStringForKey(u"document.cache_folder_refused"_s,
                               u"The cache folder %1 is not a folder of yours alone (it is a link, or another user's "
                               "folder): nothing is written into it or uploaded from it."_s)
      .arg(folder);
}

void Document::writeAutosyncData() {
  runOnMainThreadNowOrLater(this, [this] { Q_EMIT autosyncDataRequested(); });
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
  runOnMainThreadNowOrLater(this, keep);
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
