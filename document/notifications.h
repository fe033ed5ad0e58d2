// The two change announcements of a document and the process-wide centre that delivers them.
//
// Anything may post, from any thread; observers connect to NotificationCenter::posted and always receive
// it on the main thread (at once when posted there, queued otherwise). A notification whose document
// was destroyed before delivery is dropped.
#pragma once

#include <QObject>
#include <QString>

class Document;

// Entries of the document changed: every view of it reloads.
inline const QString kUpdateDataNotification = QStringLiteral("com.quenz.finance.mac.notification.update_data");
// Balances changed without a change of rows: the accounts list reloads its balances.
inline const QString kUpdateAccountsNotification =
    QStringLiteral("com.quenz.finance.mac.notification.update_accounts");

class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  // The centre of the process, created on first use on the main thread's behalf.
  static NotificationCenter& defaultCenter();

  void post(const QString& name, Document* document);

 Q_SIGNALS:
  void posted(const QString& name, Document* document);

 private:
  NotificationCenter() = default;
};
