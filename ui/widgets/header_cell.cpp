/*
 * Adds a right-aligned amount after the base cell's text field. The bold font is set on the cell
 * for its labels to inherit.
 */
#include "header_cell.h"

#include <QHBoxLayout>
#include <QLabel>

HeaderCell::HeaderCell(QWidget* parent) : TableCellView(TextField, parent) {
  name_ = textField();
  amount_ = makeTextField();
  amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  amount_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  rowLayout()->addWidget(amount_, 0);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
}
