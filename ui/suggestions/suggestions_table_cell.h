// The row view of a suggestion pop-up, in two kinds made by identifier: "SuggestionCell", the tall row of a
// description (its icon, the description as `name` and its category as `comment` below it), and
// "SuggestionSmallCell", the short row of a category or payee (its small icon and `name`; no comment).
//
// Filled by SuggestionsTableController for each row it draws; texts are shown as plain text. Main thread
// only; owned by the list's cell delegate.
#pragma once

#include <QLabel>
#include <QPointer>

#include "table_cell_view.h"

class SuggestionsTableCell : public TableCellView {
  Q_OBJECT

 public:
  enum class Kind { Tall, Small };

  explicit SuggestionsTableCell(Kind kind, QWidget* parent = nullptr);

  QLabel* name() const { return name_; }
  // None in a small cell.
  QLabel* comment() const { return comment_; }
  QLabel* categoryImage() const { return categoryImage_; }

  // The comment is drawn dimmer than the name on a normal row, and in the highlighted text colour on a
  // highlighted one, like the name.
  void setBackgroundStyle(BackgroundStyle style) override;

 private:
  QPointer<QLabel> name_;
  QPointer<QLabel> comment_;
  QPointer<QLabel> categoryImage_;
};
