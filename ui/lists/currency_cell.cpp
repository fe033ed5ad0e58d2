/*
 * Lays out one row as a name that takes the spare width, a right-aligned detail text and a
 * 16-pixel star. The kind, fixed at construction, decides margins and fonts, and later which label
 * counts as secondary when the background style changes.
 */
#include "currency_cell.h"

#include <QApplication>
#include <QHBoxLayout>

CurrencyCell::CurrencyCell(Kind kind, QWidget* parent) : TableCellView(NoElements, parent), kind_(kind) {
  name_ = makeTextField();
  details_ = makeTextField();
  details_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A rate is read in full before a long name: the name gives way first.
  details_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  star_ = new QLabel(this);
  star_->setFixedSize(16, 16);
  star_->setScaledContents(true);
  // The star starts hidden in either kind, so whoever fills the cell has to show it.
  star_->hide();
  rowLayout()->setContentsMargins(kind == Kind::Heading ? 6 : 14, 0, 8, 0);
  rowLayout()->addWidget(name_, 1);
  rowLayout()->addWidget(details_, 0);
  rowLayout()->addWidget(star_, 0, Qt::AlignVCenter);
  if (kind == Kind::Heading) {
    details_->hide();
    QFont font = name_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    name_->setFont(font);
    name_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    name_->setContentsMargins(0, 0, 0, 3);
  }
}

void CurrencyCell::setBackgroundStyle(BackgroundStyle style) {
  TableCellView::setBackgroundStyle(style);
  const QPalette base = QApplication::palette(this);
  QColor secondary = base.color(QPalette::HighlightedText);
  if (style == BackgroundStyle::Normal) {
    secondary = base.color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
  }
  // Set after the base class call, so this colour is the one that stays on the label. A heading's
  // details are hidden, which makes its title the secondary text.
  setTextColor(kind_ == Kind::Heading ? name_ : details_, secondary);
}
