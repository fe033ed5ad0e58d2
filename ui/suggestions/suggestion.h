// One candidate row of a suggestion pop-up: a description already used on transactions (with the category
// it was used in), or a category or payee. A plain value, copied freely; built on a document's work queue
// and then handed to the main thread, where the lists and the search controllers keep it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class Suggestion {
 public:
  // Kind of the transactions that bear the description: 0 expense, 1 income, 2 transfer; 0 for categories.
  int32_t Type = 0;
  // A transaction that bears the description; 0 for categories. Non-zero makes the row a tall two-line one.
  uint64_t entryID = 0;
  // The description, trimmed of white space and line breaks at both ends; empty for categories.
  QString entryName;
  // The description (for categories the category's name) split at every single space; empty pieces stay.
  QStringList words;
  // The description's category, or the suggested category itself.
  QString categoryName;
  uint32_t categoryImage = 0;
  uint64_t categoryID = 0;

  // `text` split as `words` is: at every " ", keeping the empty pieces between two spaces.
  static QStringList splitWords(const QString& text);
  // Whether `text` starts with `query`, ignoring case. An empty query starts nothing.
  static bool startsWith(const QString& text, const QString& query);
  // Whether one of `words` starts with `query`.
  static bool anyStartsWith(const QStringList& words, const QString& query);

  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

using SuggestionList = QList<Suggestion>;
