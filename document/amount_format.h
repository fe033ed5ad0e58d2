// The one rule by which an amount in a currency becomes text, shared by the document's formatter and the
// views that format many amounts at once and so read each currency's fields ahead, once.
#pragma once

#include <QLocale>
#include <QString>

// `value` in the locale's digits with `decimals` places (at most 17; a double carries no more), the
// currency symbol before it, or after it when `alignRight`. Values within 1e-13 of zero, and any that
// round to zero, show no minus sign. Reads nothing but its arguments.
QString formatAmount(double value, int decimals, const QString& symbol, bool alignRight,
                     const QLocale& locale = QLocale());
