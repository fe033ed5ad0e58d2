// The row view of the accounts list, for all three kinds of row: the overall balance, an account (icon,
// name, comment under it, balance) and an account group (name and total).
//
// The list fills it for each row it draws; the balance takes `balanceColor` on a normal row and
// `highlightBalanceColor` on a highlighted one. An invalid colour stands for the label colour of the row,
// which follows the highlight by itself. Main thread only; owned by the delegate that made it.
#pragma once

#include <QColor>

#include "table_cell_view.h"

class AccountCell : public TableCellView {
  Q_OBJECT

 public:
  explicit AccountCell(QWidget* parent = nullptr);
  // The cell of the overall balance: name and balance in bold, no image or comment.
  static AccountCell* makeOverallCell();
  // The cell of an account group: name and total in a smaller bold face, no image or comment.
  static AccountCell* makeGroupCell();

  QLabel* name() const { return name_; }
  QLabel* comment() const { return comment_; }
  QLabel* balance() const { return balance_; }
  QLabel* accountImage() const { return accountImage_; }

  QColor balanceColor() const { return balanceColor_; }
  void setBalanceColor(const QColor& color) { balanceColor_ = color; }
  QColor highlightBalanceColor() const { return highlightBalanceColor_; }
  void setHighlightBalanceColor(const QColor& color) { highlightBalanceColor_ = color; }

  void setBackgroundStyle(BackgroundStyle style) override;

 private:
  QLabel* name_ = nullptr;
  QLabel* comment_ = nullptr;
  QLabel* balance_ = nullptr;
  QLabel* accountImage_ = nullptr;
  QColor balanceColor_;
  QColor highlightBalanceColor_;
};
