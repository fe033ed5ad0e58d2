/*
 * Lets the locale write the number, corrects the sign in the finished text, then attaches the
 * symbol.
 */
#include "amount_format.h"

#include <algorithm>
#include <cmath>

QString formatAmount(double value, int decimals, const QString& symbol, bool alignRight, const QLocale& locale) {
  decimals = std::clamp(decimals, 0, 17);
  if (std::abs(value) < 1e-13) value = 0;
  QString text = locale.toString(value, 'f', decimals);
  // A value that rounds to zero shows no minus sign either.
  const QString negative = locale.negativeSign();
  if (text.startsWith(negative)) {
    // With 2 places, -0.004 arrives as "-0.00" and loses its sign, while "-0.01" keeps it.
    bool allZero = true;
    for (QChar c : QStringView(text).mid(negative.size()))
      if (c.isDigit() && c.digitValue() != 0) allZero = false;
    if (allZero) text.remove(0, negative.size());
  }
  if (symbol.isEmpty()) return text;
  // The sign is already part of the text, so a leading symbol precedes it: "$-5.00".
  return alignRight ? text + symbol : symbol + text;
}
