// The rows of a suggestion pop-up's list as an item model: one row per suggestion, its shown name as the
// display text. Replacing the suggestions keeps the rows that stay (they change their data) and removes or
// inserts the difference, so that a selected row index survives the reload, as the list of a table view
// keeps its selection when it reloads.
//
// Main thread only; owned by its SuggestionsTableController.
#pragma once

#include <QAbstractListModel>

#include "suggestion.h"

class SuggestionsTableModel : public QAbstractListModel {
 public:
  explicit SuggestionsTableModel(QObject* parent = nullptr);

  const SuggestionList& suggestions() const { return suggestions_; }
  void setSuggestions(SuggestionList suggestions);

  // The text a row shows first: the description, or the category's name when there is none.
  static QString shownName(const Suggestion& suggestion);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  SuggestionList suggestions_;
};
