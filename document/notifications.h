// The two change announcements of a document: the names that Document::post() takes and that its signal
// Document::posted carries.
//
// Anything may post, from any thread; observers connect to the document they show (or use
// Document::observe) and always receive the announcement on the main thread (at once when posted there,
// queued otherwise). An announcement whose document was destroyed before delivery is dropped with it.
#pragma once

#include <QString>

// Entries of the document changed: every view of it reloads.
inline const QString kUpdateDataNotification = QStringLiteral("com.quenz.finance.mac.notification.update_data");
// Balances changed without a change of rows: the accounts list reloads its balances.
inline const QString kUpdateAccountsNotification =
    QStringLiteral("com.quenz.finance.mac.notification.update_accounts");
