/*
 * Recolours the text each time the background style is set. The colour setters only store their
 * values, so a new colour shows at the next setBackgroundStyle().
 */
#include "colored_text_cell.h"

#include <QLabel>

ColoredTextCell::ColoredTextCell(QWidget* parent) : ColoredTextCell(TextField, parent) {}

ColoredTextCell::ColoredTextCell(Elements elements, QWidget* parent) : TableCellView(elements, parent) {}

void ColoredTextCell::setBackgroundStyle(BackgroundStyle style) {
  TableCellView::setBackgroundStyle(style);
  if (!highlightTextColor_.isValid() || !textColor_.isValid()) return;
  TableCellView::setTextColor(textField(), style == BackgroundStyle::Normal ? textColor_ : highlightTextColor_);
}
