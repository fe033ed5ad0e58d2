#include "shared_utils.h"

#include <QLocale>
#include <QRegularExpression>
#include <utility>

#include "conversions.h"
#include "exrates_download.h"
#include "localized_string.h"
#include "qdate.h"

using namespace Qt::StringLiterals;

namespace {

struct Day {
  int year;
  int month;  // 0 .. 11
  int day;    // 1 .. 31
};

Day CalendarDay(quenz::QDate date) {
  const quenz::detail::CivilDate civil = quenz::detail::CivilFromDays(date.Val);
  return Day{civil.Year, civil.Month, civil.Day};
}

// The last day of a month by the table that the periods are made with (every fourth year is a leap year).
int MonthLength(int year, int month) {
  return static_cast<int>(quenz::DaysInMonth[quenz::IsLeapYear(year) ? 1 : 0][month]);
}

QString ShortDate(quenz::QDate date) {
  // Through the calendar day, not a local date and time: the day stays the day in every time zone.
  return QLocale().toString(calendarDateWithQDate(date), QLocale::ShortFormat);
}

// One day as the locale writes a date in full, without the weekday: "March 5, 2024" in the US, "5 March
// 2024" in Britain, "5 марта 2024 г." in Russia (whose month names in a date are not those of a month
// alone). Through the calendar day, as ShortDate.
QString DayTitle(quenz::QDate date) {
  const QLocale locale;
  QString format = locale.dateFormat(QLocale::LongFormat);
  // The weekday ("dddd" or "ddd") and the separator between it and the rest, at either end.
  static const QRegularExpression leadingWeekday(u"^\\s*d{3,4}[^dMy']*"_s);
  static const QRegularExpression trailingWeekday(u"[^dMy']*(?<!d)d{3,4}\\s*$"_s);
  format.remove(leadingWeekday);
  format.remove(trailingWeekday);
  return locale.toString(calendarDateWithQDate(date), format);
}

}  // namespace

QString SharedUtils::monthName(int month) {
  static const char16_t* const kNames[12] = {u"January", u"February", u"March",     u"April",
                                             u"May",     u"June",     u"July",      u"August",
                                             u"September", u"October", u"November", u"December"};
  if (month < 0 || month > 11) return QString();
  return LocalizedString(100 + static_cast<uint32_t>(month), QString::fromUtf16(kNames[month]));
}

QString SharedUtils::formatInterval(quenz::TimeInterval interval) {
  quenz::QDate begin = interval.BeginDate;
  quenz::QDate end = interval.EndDate;
  if (end < begin) std::swap(begin, end);
  const Day b = CalendarDay(begin);
  const Day e = CalendarDay(end);

  if (begin == end) return DayTitle(begin);
  if (b.year == e.year) {
    if (b.day == 1 && b.month == e.month && e.day == MonthLength(b.year, b.month)) {
      return monthName(b.month) + u' ' + QString::number(b.year);
    }
    if (b.day == 1 && b.month % 3 == 0 && e.month == b.month + 2 && e.day == MonthLength(b.year, e.month)) {
      return u'Q' + QString::number(b.month / 3 + 1) + u' ' + QString::number(b.year);
    }
    if (b.day == 1 && b.month == 0 && e.month == 11 && e.day == 31) return QString::number(b.year);
  }
  return ShortDate(begin) + u" - "_s + ShortDate(end);
}

QString SharedUtils::decodeDBError(int code) {
  switch (code) {
    case -6:
      return LocalizedString(1114, u"Unknown data base version. Update software to latest version to open this file."_s);
    case -5:
      return LocalizedString(1113, u"Data base version too old. Update impossible."_s);
    case -4:
      return LocalizedString(1112, u"Can't create backup file. Update failed."_s);
    case -3:
      return LocalizedString(1111, u"Update failed."_s);
    case -2:
      return LocalizedString(1052, u"Can't open file"_s);
    case -1:
      return LocalizedString(1109, u"This is not a valid Zorvel data base file."_s);
    case 1:
      return LocalizedString(1107, u"Version mismatch. Update data base file first."_s);
    case 3:
      return LocalizedString(1108, u"Data base ID mismatch, sync impossible."_s);
    case 4:
      return LocalizedString(1058, u"Invalid password"_s);
    default:
      return u"Unknown error: "_s + QString::number(code);
  }
}

QString SharedUtils::decodeUndoStatus(int code) {
  switch (code) {
    case 1:
      return LocalizedString(40, u"import"_s);
    case 2:
      return LocalizedString(37, u"add"_s);
    case 3:
      return LocalizedString(38, u"edit"_s);
    case 4:
      return LocalizedString(39, u"delete"_s);
    case 5:
      return LocalizedString(41, u"reconciliation"_s);
    default:
      return QString();
  }
}

void SharedUtils::updateExRates(uint64_t currencyID, Document* document, QObject* receiver,
                                std::function<void(const QString& result)> updateDone) {
  ExRatesDownload::start(currencyID, document, receiver, std::move(updateDone));
}
