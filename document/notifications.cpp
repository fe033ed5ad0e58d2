/*
 * Every post becomes one signal on the main thread that carries the name and the document; each
 * observer filters that signal for itself, then hands its callback to the main queue in a second
 * hop.
 */
#include "notifications.h"

#include <QCoreApplication>
#include <QPointer>

#include "document.h"
#include "work_queue.h"

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = [] {
    auto* made = new NotificationCenter;
    // It lives on the main thread whichever thread asked first, so that its signal reaches observers there.
    if (QCoreApplication::instance() != nullptr) made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return *center;
}

void NotificationCenter::post(const QString& name, Document* document) {
  QPointer<Document> guarded(document);
  // Tells a post made without a document from one whose document died while queued: `guarded` is
  // null in both, but only the second is dropped.
  const bool hadDocument = document != nullptr;
  runOnMainThreadNowOrLater(this, [this, name, guarded, hadDocument] {
    if (hadDocument && guarded.isNull()) return;
    Q_EMIT posted(name, guarded.data());
  });
}

QMetaObject::Connection NotificationCenter::observe(QObject* receiver, Document* document, const QStringList& names,
                                                    std::function<void()> changed) {
  QPointer<Document> observed(document);
  return connect(this, &NotificationCenter::posted, receiver,
                 [receiver, observed, names, changed = std::move(changed)](const QString& name, Document* from) {
                   // Null is refused first, since it would equal `observed.data()` once the
                   // observed document is gone.
                   if (from == nullptr || from != observed.data() || !names.contains(name)) return;
                   runOnMainThread(receiver, changed);
                 });
}
