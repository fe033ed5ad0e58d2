#include "notifications.h"

#include "document.h"
#include "work_queue.h"

void Document::post(const QString& name) {
  // Queued to the document itself when posted elsewhere: a document destroyed first takes the announcement
  // with it.
  runOnMainThreadNowOrLater(this, [this, name] { Q_EMIT posted(name); });
}

QMetaObject::Connection Document::observe(QObject* receiver, const QStringList& names,
                                          std::function<void()> changed) {
  // Later, on the main queue, as every observer is told: never inside the posting.
  return connect(this, &Document::posted, receiver,
                 [receiver, names, changed = std::move(changed)](const QString& name) {
                   if (names.contains(name)) runOnMainThread(receiver, changed);
                 });
}
