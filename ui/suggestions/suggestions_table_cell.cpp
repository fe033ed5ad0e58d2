/*
 * Lays out an icon beside a single label for a small row, or beside a name stacked over a smaller
 * comment for a tall one. The constructor settles which labels exist, and setBackgroundStyle()
 * then recolours the comment only where there is one.
 */
#include "suggestions_table_cell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The icon sizes of Utils::makeIcon: 24 points for a description's row, 18 for a category's.
constexpr int kTallIcon = 24;
constexpr int kSmallIcon = 18;

}  // namespace

SuggestionsTableCell::SuggestionsTableCell(Kind kind, QWidget* parent) : TableCellView(NoElements, parent) {
  rowLayout()->setContentsMargins(4, 0, 4, 0);
  rowLayout()->setSpacing(6);

  categoryImage_ = new QLabel(this);
  const int icon = kind == Kind::Tall ? kTallIcon : kSmallIcon;
  categoryImage_->setFixedSize(icon, icon);
  categoryImage_->setAlignment(Qt::AlignCenter);
  rowLayout()->addWidget(categoryImage_, 0, Qt::AlignVCenter);

  name_ = makeTextField();
  // The small kind ends here, so comment_ stays null for it.
  if (kind == Kind::Small) {
    rowLayout()->addWidget(name_, 1, Qt::AlignVCenter);
    return;
  }
  comment_ = makeTextField();
  QFont small = comment_->font();
  // A font sized in pixels reports -1 and keeps its size; 10 points become 8.5.
  small.setPointSizeF(small.pointSizeF() > 0 ? small.pointSizeF() * 0.85 : small.pointSizeF());
  comment_->setFont(small);
  auto* lines = new QVBoxLayout;
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  // This stretch and the equal one below the labels keep the two lines centred vertically.
  lines->addStretch(1);
  lines->addWidget(name_);
  lines->addWidget(comment_);
  lines->addStretch(1);
  rowLayout()->addLayout(lines, 1);
}

void SuggestionsTableCell::setBackgroundStyle(BackgroundStyle style) {
  TableCellView::setBackgroundStyle(style);
  if (!comment_) return;
  const QPalette base = QApplication::palette(this);
  TableCellView::setTextColor(comment_, style == BackgroundStyle::Normal
                                            ? base.color(QPalette::PlaceholderText)
                                            : base.color(QPalette::HighlightedText));
}
