// The crossings between the engine's own types and Qt's: texts, calendar days and times of day.
//
// Texts cross losslessly through their UTF-16 units, so that a name holding a lone surrogate (which the
// store may carry from an old or foreign file) comes back unchanged after being shown; only
// `displayString` replaces such units, and `getwstring(edited, original)` gives the stored text back when
// the user left its display form as it was.
//
// Days and times are counted in UTC with days of exactly 86,400 seconds: a `quenz::QDate` is the instant
// 00:00 UTC of its day, a `quenz::QTime` the whole seconds since the start of a UTC day. Nothing here looks
// at the computer's time zone, so a day never shifts for a user west or east of Greenwich.
//
// Plain functions without state: safe on any thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <string>

#include "qdate.h"

// Engine text (UTF-32) to Qt; lone surrogates are kept as single units.
QString stringWithwstring(const std::u32string& text);
// UTF-8 bytes to Qt; the empty string when they are not valid UTF-8.
QString stringWithstring(const std::string& text);
// Qt text to the engine's UTF-32; surrogate pairs are joined, lone surrogates kept as their unit value.
std::u32string getwstring(const QString& text);
// The engine text for what an editor holds after it was filled with `displayString` of `original`: the
// original itself when the user did not change the shown text, so a name is never rewritten by being shown.
std::u32string getwstring(const QString& edited, const std::u32string& original);
// UTF-8 up to the first NUL.
std::string getstring(const QString& text);

// The form of an engine text that is shown to people: every lone surrogate becomes U+FFFD.
QString displayString(const QString& text);
QString displayString(const std::u32string& text);

// Keeps digits, "-" and the characters of `extra`; characters of `extra` at either end are dropped as well,
// so "," as `extra` turns " ,5 " into "5" but keeps the comma of "1 234,5".
QString stringByClearingNonDigitalCharacters(const QString& text, const QString& extra);

// 00:00 UTC of the day.
QDateTime dateWithQDate(quenz::QDate date);
// The day at the time of day, in whole seconds (1,999 ms add one second), in UTC.
QDateTime dateWithDateTime(quenz::QDate date, quenz::QTime time);
// The time of day on 1970-01-01, in UTC.
QDateTime dateWithQTime(quenz::QTime time);
// The UTC day of the instant (an instant before 1970 belongs to the day it falls in, not the next one).
quenz::QDate getQDate(const QDateTime& dateTime);
// Milliseconds since the start of the instant's UTC day, in whole seconds: 0 .. 86,399,000.
quenz::QTime getQTime(const QDateTime& dateTime);

// The calendar day of a day count and back, for date editors (Julian day = count + 2440588).
QDate calendarDateWithQDate(quenz::QDate date);
quenz::QDate getQDate(QDate calendarDate);
