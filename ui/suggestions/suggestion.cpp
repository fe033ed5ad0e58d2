/*
 * Matches typed text against names by prefix, ignoring case.
 */
#include "suggestion.h"

// "a  b", with two spaces, gives "a", "" and "b"; the empty piece matches no query.
QStringList Suggestion::splitWords(const QString& text) { return text.split(u' ', Qt::KeepEmptyParts); }

bool Suggestion::startsWith(const QString& text, const QString& query) {
  return !query.isEmpty() && text.startsWith(query, Qt::CaseInsensitive);
}

bool Suggestion::anyStartsWith(const QStringList& words, const QString& query) {
  for (const QString& word : words) {
    if (startsWith(word, query)) return true;
  }
  return false;
}
