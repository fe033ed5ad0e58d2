/*
 * Inserts the check box at index 0 of the base cell's row, before its other items.
 */
#include "checkbox_cell.h"

#include <QCheckBox>
#include <QHBoxLayout>

CheckboxCell::CheckboxCell(QWidget* parent) : TableCellView(ImageView | TextField, parent) {
  checkBox_ = new QCheckBox(this);
  checkBox_->setFocusPolicy(Qt::NoFocus);
  rowLayout()->insertWidget(0, checkBox_, 0, Qt::AlignVCenter);
}
