// What the cloud synchronisation (Dropbox) needs of a document, and no more: its client, its cloud switch
// and ID, its cloud and cache folders, its work queue and database for the blocks a pass queues, the
// per-database settings the passes keep, where a received change is handed back, and the notice to the
// views that the data changed. The synchronisation reaches the document only through this, so that the
// document may own and start it without the two knowing each other's insides.
//
// Lives on the main thread, like the document that implements it; each function says from which threads it
// may be called. A pass holds the document weakly (QPointer): the document may go at any time.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>

#include "backup_cache.h"

class DropboxClient;
class WorkQueue;

namespace quenz {
class DataBase;
}  // namespace quenz

class CloudDocument : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The client of the stored account, or none. Main thread (the client lives there).
  virtual DropboxClient* dropboxClient() const = 0;
  // The database's cloud-synchronisation switch; false while it is not open. Any thread.
  virtual bool autoSyncEnabled() = 0;
  // The database ID; 0 while it is not open. Any thread.
  virtual uint64_t databaseID() = 0;
  // The document's folder in the cloud. Any thread.
  virtual QString cloudFolder() const = 0;
  // The cache of the document's file; a null cache while the document has no file. Any thread.
  virtual BackupCache backupCache() const = 0;
  // The document's serial work queue, and its database, used only on that queue.
  virtual WorkQueue& queue() = 0;
  virtual quenz::DataBase* database() const = 0;
  // The per-database settings (read whole; one key written in turn with every other such write). Any
  // thread.
  virtual QVariantMap settings() = 0;
  virtual void setSetting(const QString& key, const QVariant& value) = 0;
  // After a pass merged the snapshot of `revision` or applied the change image `image`: what the document
  // must keep until a save holds it. Any thread.
  virtual void keepReceived(const QString& image, const QString& revision, bool changed) = 0;
  // Posts the update-data notification with the document as its object, for the views. Any thread.
  virtual void postDataUpdate() = 0;

 Q_SIGNALS:
  // A change image was written into the cache folder (its name): the snapshot last uploaded no longer
  // holds the database as it is.
  void changeImageWritten(const QString& name);
};
