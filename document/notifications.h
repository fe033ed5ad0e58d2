// The two change announcements of a document and the process-wide centre that delivers them.
//
// Anything may post, from any thread; observers connect to NotificationCenter::posted and always receive
// it on the main thread (at once when posted there, queued otherwise). A notification whose document
// was destroyed before delivery is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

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

  // Runs `changed` on the main thread whenever one of `names` is posted for `document` (and not for the
  // document that may later live at its address): later, after the posting returned, as observers hop to
  // the main queue, and never once `receiver` is gone. Disconnect the connection to stop.
  QMetaObject::Connection observe(QObject* receiver, Document* document, const QStringList& names,
                                  std::function<void()> changed);

 Q_SIGNALS:
  void posted(const QString& name, Document* document);

 private:
  NotificationCenter() = default;
};
