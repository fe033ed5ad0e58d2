/*
 * Builds a change image's name from two numbers and takes such a name apart again. Parsing accepts
 * just the spelling that building produces, so one pair of numbers has one valid name.
 */
#include "cloud_file_names.h"

namespace {

std::optional<uint64_t> decimal(QStringView digits) {
  if (digits.isEmpty() || digits.size() > 20) return std::nullopt;
  if (digits.size() > 1 && digits.front() == QLatin1Char('0')) return std::nullopt;
  uint64_t value = 0;
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const uint64_t digit = uint64_t(c.unicode() - '0');
    // Checked before multiplying, because the product would wrap: after 1844674407370955161 a
    // digit 5 still fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

QString CloudFileNames::changeImageName(uint64_t databaseId, uint64_t stamp) {
  return QStringLiteral("%1.%2").arg(databaseId).arg(stamp);
}

std::optional<uint64_t> CloudFileNames::changeImageStamp(const QString& name, uint64_t databaseId) {
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot <= 0) return std::nullopt;
  const std::optional<uint64_t> id = decimal(QStringView(name).left(dot));
  if (!id || *id != databaseId) return std::nullopt;
  // A second dot lands in this part and fails as a non-digit; a name ending at the dot leaves it
  // empty, which fails too.
  return decimal(QStringView(name).mid(dot + 1));
}
