// The cell of a transaction's name: a check box for its cleared state before the image and the text. The
// list hides the check box where it does not apply and shows the image in its place. A click on the check
// box reaches the list through TableCellDelegate::checkBoxClicked. Main thread only.
#pragma once

#include "table_cell_view.h"

class QCheckBox;

class CheckboxCell : public TableCellView {
  Q_OBJECT

 public:
  explicit CheckboxCell(QWidget* parent = nullptr);

  QCheckBox* checkBox() const { return checkBox_; }

 private:
  QCheckBox* checkBox_ = nullptr;
};
