/*
 * Lays out a list row as image, two stacked texts and a right-aligned balance, and derives the
 * title cells from the same layout by hiding the image and comment. Colour setters only store
 * their value; setBackgroundStyle applies it, so it has to be called after them.
 */
#include "account_cell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AccountCell::AccountCell(QWidget* parent) : TableCellView(NoElements, parent) {
  accountImage_ = new QLabel(this);
  accountImage_->setFixedSize(24, 24);
  accountImage_->setScaledContents(true);
  rowLayout()->setContentsMargins(6, 0, 6, 0);
  rowLayout()->setSpacing(6);
  rowLayout()->addWidget(accountImage_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  name_ = makeTextField();
  comment_ = makeTextField();
  QFont small = comment_->font();
  // Relative to the cell's font: 10 points become 8.5.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  comment_->setFont(small);
  // Equal stretches above and below keep the name centred when the comment is hidden.
  texts->addStretch(1);
  texts->addWidget(name_);
  texts->addWidget(comment_);
  texts->addStretch(1);
  rowLayout()->addLayout(texts, 1);

  balance_ = makeTextField();
  balance_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  balance_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  rowLayout()->addWidget(balance_, 0);
}

void AccountCell::setBackgroundStyle(BackgroundStyle style) {
  // The base class goes first, so that the balance colour set next is the one that stays.
  TableCellView::setBackgroundStyle(style);
  setTextColor(balance_, style == BackgroundStyle::Normal ? balanceColor_ : highlightBalanceColor_);
}

namespace {

// A cell of a row without an account: the name and the total only, in bold, at `scale` times the size.
AccountCell* TitleCell(qreal scale) {
  auto* cell = new AccountCell;
  cell->accountImage()->hide();
  cell->comment()->hide();
  QFont bold = cell->font();
  bold.setBold(true);
  if (scale != 1.0) bold.setPointSizeF(bold.pointSizeF() * scale);
  cell->name()->setFont(bold);
  cell->balance()->setFont(bold);
  return cell;
}

}  // namespace

AccountCell* AccountCell::makeOverallCell() { return TitleCell(1.0); }

AccountCell* AccountCell::makeGroupCell() { return TitleCell(0.9); }
