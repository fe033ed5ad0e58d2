// The cell of a group row drawn across the whole width of a list: the group's title on the left and its
// total on the right, both in the bold face of group rows. Main thread only.
#pragma once

#include "table_cell_view.h"

class HeaderCell : public TableCellView {
  Q_OBJECT

 public:
  explicit HeaderCell(QWidget* parent = nullptr);

  QLabel* name() const { return name_; }
  QLabel* amount() const { return amount_; }

 private:
  QLabel* name_ = nullptr;
  QLabel* amount_ = nullptr;
};
