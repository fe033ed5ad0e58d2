// Small text services shared by the document and the views: the title of a period, the message for a
// result code of the database file operations and the name of an undo action. The views reach them
// through the subclass `Utils`, which adds the icon drawing.
//
// Every text comes from the string table with its English default; the prefix "Unknown error: " and the
// "Q" of quarter titles are fixed. Days are read as UTC calendar days, so a title never depends on the
// computer's time zone. Stateless: safe on any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "time_interval.h"

class Document;
class QObject;

class SharedUtils {
 public:
  // A day ("March 5, 2024"), a whole month ("March 2024"), a calendar quarter ("Q2 2024"), a whole year
  // ("2024"), or else both days in the locale's short date form joined by " - ". Either order of the ends.
  static QString formatInterval(quenz::TimeInterval interval);
  // The message for a result code of loading, saving or merging a database file.
  static QString decodeDBError(int code);
  // The name of an undo action (1 import, 2 add, 3 edit, 4 delete, 5 reconciliation); empty for others.
  static QString decodeUndoStatus(int code);

  // Downloads current exchange rates into the document (see ExRatesDownload): every pair of its enabled
  // currencies marked for updates for currency 0, else only the pairs that hold that currency. Returns at
  // once; `updateDone` is told the outcome on the main thread while `receiver` (held weakly) exists. Any
  // thread.
  static void updateExRates(uint64_t currencyID, Document* document, QObject* receiver,
                            std::function<void(const QString& result)> updateDone);

  // The localised name of a 0-based month; empty outside 0 .. 11.
  static QString monthName(int month);
};
