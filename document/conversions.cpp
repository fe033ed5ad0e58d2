/*
 * Converts texts, days and times between the engine's types and Qt's. Texts pass through UTF-16
 * units, and the display form is derived from the converted text as a separate step, which the
 * two-argument getwstring repeats to detect an edit. Dates and times go through whole seconds
 * since 1970 in UTC, split into a day and a time of day that must round the same way for instants
 * before 1970.
 */
#include "conversions.h"

#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>
#include <limits>

#include "bytes.h"

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kMillisecondsPerDay = kSecondsPerDay * 1000;
// The Julian day of 1970-01-01.
constexpr qint64 kEpochJulianDay = 2440588;

bool IsCounted(QChar c) { return c == u'-' || (c >= u'0' && c <= u'9'); }

// Saturates a day count that does not fit in 32 bits, where a plain cast would turn a far future
// day into an unrelated one.
int32_t ClampDays(qint64 days) {
  return static_cast<int32_t>(std::clamp<qint64>(days, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

// Floor division: an instant before 1970 belongs to the day it falls in.
qint64 FloorDiv(qint64 a, qint64 b) {
  const qint64 q = a / b;
  // C++ division truncates toward zero, so an inexact negative quotient is lowered by one: -1
  // second / 86400 gives 0, corrected to -1, while -86400 divides exactly and stays -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

QString stringWithwstring(const std::u32string& text) {
  return QString::fromStdU16String(quenz::EncodeUtf16String(text));
}

QString stringWithstring(const std::string& text) {
  // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
  // would hold it back for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens in this conversion to QString, so hasError() means something only after
  // it.
  QString result = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decoder.hasError()) return QString();
  return result;
}

std::u32string getwstring(const QString& text) {
  const std::u16string units = text.toStdU16String();
  return quenz::DecodeUtf16(units.data(), units.size());
}

std::u32string getwstring(const QString& edited, const std::u32string& original) {
  // Compared in display form, since the editor never held the original's lone surrogates. After
  // any real edit, every U+FFFD shown in their place is stored as such.
  if (edited == displayString(original)) return original;
  return getwstring(edited);
}

std::string getstring(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const qsizetype nul = bytes.indexOf('\0');
  return std::string(bytes.constData(), static_cast<size_t>(nul < 0 ? bytes.size() : nul));
}

QString displayString(const QString& text) {
  QString shown = text;
  const qsizetype n = shown.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = shown.at(i);
    if (c.isHighSurrogate() && i + 1 < n && shown.at(i + 1).isLowSurrogate()) {
      // Steps over the low half of a valid pair, so a surrogate reaching the other branch is
      // unpaired. Replacement is one unit for one, which keeps n valid.
      ++i;
    } else if (c.isSurrogate()) {
      shown[i] = QChar(QChar::ReplacementCharacter);
    }
  }
  return shown;
}

QString displayString(const std::u32string& text) { return displayString(stringWithwstring(text)); }

QString stringByClearingNonDigitalCharacters(const QString& text, const QString& extra) {
  qsizetype begin = 0;
  // The ends are trimmed without regard to extra, which counts only between the outermost digits
  // or minus signs. With none of those in the text, begin meets end and the result is empty.
  qsizetype end = text.size();
  while (begin < end && !IsCounted(text.at(begin))) ++begin;
  while (end > begin && !IsCounted(text.at(end - 1))) --end;
  QString result;
  result.reserve(end - begin);
  for (qsizetype i = begin; i < end; ++i) {
    const QChar c = text.at(i);
    if (IsCounted(c) || extra.contains(c)) result.append(c);
  }
  return result;
}

// Qt::UTC rather than QTimeZone::utc(): the same instants, but such a QDateTime keeps its value inline,
// while one with a time zone allocates its data and looks the zone up; views build one for every row.
QDateTime dateWithQDate(quenz::QDate date) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.Val) * kSecondsPerDay, Qt::UTC);
}

QDateTime dateWithDateTime(quenz::QDate date, quenz::QTime time) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.Val) * kSecondsPerDay + time.Val / 1000,
                                       Qt::UTC);
}

QDateTime dateWithQTime(quenz::QTime time) {
  return QDateTime::fromSecsSinceEpoch(time.Val / 1000, Qt::UTC);
}

quenz::QDate getQDate(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return quenz::QDate();
  return quenz::QDate::FromVal(ClampDays(FloorDiv(dateTime.toSecsSinceEpoch(), kSecondsPerDay)));
}

quenz::QTime getQTime(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return quenz::QTime();
  qint64 ms = (dateTime.toSecsSinceEpoch() % kSecondsPerDay) * 1000;
  // The remainder is negative before 1970: one second before the epoch gives -1000, which becomes
  // 86,399,000 here, matching the day -1 that getQDate returns for it.
  if (ms < 0) ms += kMillisecondsPerDay;
  return quenz::QTime(static_cast<uint32_t>(ms));
}

QDate calendarDateWithQDate(quenz::QDate date) {
  return QDate::fromJulianDay(static_cast<qint64>(date.Val) + kEpochJulianDay);
}

quenz::QDate getQDate(QDate calendarDate) {
  if (!calendarDate.isValid()) return quenz::QDate();
  return quenz::QDate::FromVal(ClampDays(calendarDate.toJulianDay() - kEpochJulianDay));
}
