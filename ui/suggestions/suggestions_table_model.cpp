/*
 * Presents the suggestion list as a flat, text-only Qt model. setSuggestions() edits rows in place
 * instead of resetting the model, so a view's selection survives on rows that still exist.
 */
#include "suggestions_table_model.h"

#include <algorithm>

#include "conversions.h"

SuggestionsTableModel::SuggestionsTableModel(QObject* parent) : QAbstractListModel(parent) {}

QString SuggestionsTableModel::shownName(const Suggestion& suggestion) {
  return suggestion.entryName.isEmpty() ? suggestion.categoryName : suggestion.entryName;
}

void SuggestionsTableModel::setSuggestions(SuggestionList suggestions) {
  const int before = static_cast<int>(suggestions_.size());
  const int after = static_cast<int>(suggestions.size());
  // From 5 rows to 3, rows 3 to 4 are removed and 0 to 2 rewritten; from 3 to 5, rows 0 to 2 are
  // rewritten and 3 to 4 inserted.
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    suggestions_.resize(after);
    endRemoveRows();
  }
  const int kept = std::min(before, after);
  for (int row = 0; row < kept; ++row) suggestions_[row] = suggestions[row];
  // With either list empty nothing was kept, and index(kept - 1) would be invalid.
  if (kept > 0) Q_EMIT dataChanged(index(0), index(kept - 1));
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    for (int row = before; row < after; ++row) suggestions_.append(suggestions[row]);
    endInsertRows();
  }
}

int SuggestionsTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(suggestions_.size());
}

QVariant SuggestionsTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Suggestion& suggestion = suggestions_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return displayString(shownName(suggestion));
    default:
      return {};
  }
}
