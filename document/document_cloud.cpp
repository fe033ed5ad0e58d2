// The document's side of cloud synchronisation: the client of the stored account, the automatic passes,
// and the per-database settings that the passes keep.
#include "document.h"

#include <QDebug>
#include <QSettings>
#include <mutex>
#include <optional>

#include "cloud_account.h"
#include "conversions.h"
#include "database.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "notifications.h"

namespace {

// Every read-change-write of the per-database settings of the process, in turn.
std::mutex gSettingsMutex;

}  // namespace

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

void Document::postDataUpdate() { NotificationCenter::defaultCenter().post(kUpdateDataNotification, this); }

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
