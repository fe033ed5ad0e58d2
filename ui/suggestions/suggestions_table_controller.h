// The list of a suggestion pop-up ("SuggestionsTable"): one row per suggestion, a tall two-line
// "SuggestionCell" for a description and a short "SuggestionSmallCell" for a category or payee, moved
// through by the field's Up and Down keys and chosen by a click. It never takes the keyboard focus: the
// keys stay with the text field being completed, which forwards them here.
//
// A click on a row goes out as suggestionSelected(), which its SuggestionsWindowController takes as it takes
// Return in the field.
//
// Main thread only. Made by its SuggestionsWindowController, whose window shows it.
#pragma once

#include <QListView>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "suggestion.h"

class SuggestionsTableModel;
class TableCellDelegate;
class TableCellView;

class SuggestionsTableController : public QWidget {
  Q_OBJECT

 public:
  // Row heights (spacing not included), the vertical space between two rows, and how many rows the list
  // is tall at most (longer lists scroll).
  static constexpr double kRowHeight = 32.0;
  static constexpr double kSmallRowHeight = 22.0;
  static constexpr double kIntercellSpacing = 2.0;
  static constexpr int kMaxVisibleRows = 10;

  explicit SuggestionsTableController(QWidget* parent = nullptr);
  ~SuggestionsTableController() override;

  const SuggestionList& suggestions() const;
  // Stores the rows and reloads the list; a selected row index stays selected while the list still has it.
  void setSuggestions(const SuggestionList& suggestions);

  QListView* tableView() const { return tableView_; }

  // The row above the selected one (row 0 when that is selected or none is), scrolled into view.
  void moveUp();
  // The row below the selected one (row 0 when none is), never beyond the last, scrolled into view.
  void moveDown();
  // Neither moves anything in an empty list.

  // The selected row's suggestion; none when no row is selected or the selection lies beyond the list.
  std::optional<Suggestion> selectedSuggestion() const;
  // The selected row, or -1.
  int selectedRow() const;
  // Selects a row of the list and scrolls it into view.
  void selectRow(int row);
  // The row under a point of the screen, or -1.
  int rowAt(const QPoint& globalPosition) const;

  // The height of a row (its suggestion's entryID decides) without the spacing.
  double heightOfRow(int row) const;
  // The first rows' heights, at most kMaxVisibleRows of them, each with the spacing; 0 for an empty list.
  double tableHeight() const;

  // The row view of a row, filled: the list's cell delegate draws it.
  TableCellView* viewForRow(int row);

  // A click on a row: sends suggestionSelected() with the selected suggestion.
  void onTableAction();

 Q_SIGNALS:
  // The chosen row's suggestion, or nullptr when no row was selected. The pointer is valid for the call.
  void suggestionSelected(const Suggestion* suggestion);

 private:
  QListView* tableView_ = nullptr;
  SuggestionsTableModel* model_ = nullptr;
  TableCellDelegate* cellDelegate_ = nullptr;
  std::unique_ptr<QWidget> cellShelf_;
};
