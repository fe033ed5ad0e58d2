// A cell whose text takes one colour on a normal row and another on a highlighted one (the amount cells,
// green on a normal row). Only when both colours are set does the cell colour its text; with either one
// missing the text keeps whatever colour it has. Main thread only.
#pragma once

#include "table_cell_view.h"

class ColoredTextCell : public TableCellView {
  Q_OBJECT

 public:
  explicit ColoredTextCell(QWidget* parent = nullptr);
  explicit ColoredTextCell(Elements elements, QWidget* parent = nullptr);

  // An invalid colour is no colour.
  QColor textColor() const { return textColor_; }
  void setTextColor(const QColor& color) { textColor_ = color; }
  QColor highlightTextColor() const { return highlightTextColor_; }
  void setHighlightTextColor(const QColor& color) { highlightTextColor_ = color; }

  void setBackgroundStyle(BackgroundStyle style) override;

 private:
  QColor textColor_;
  QColor highlightTextColor_;
};
