#include "table_cell_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// Whether the widget's palette sets its text colour itself, in every colour group, to `color`.
bool HasOwnTextColor(const QWidget* widget, const QColor& color) {
  if (!widget->testAttribute(Qt::WA_SetPalette)) return false;
  const QPalette& palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    if (!palette.isBrushSet(group, QPalette::WindowText) || palette.color(group, QPalette::WindowText) != color)
      return false;
  }
  return true;
}

}  // namespace

TableCellView::TableCellView(Elements elements, QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(3, 0, 3, 0);
  row_->setSpacing(4);
  if (elements & ImageView) {
    imageView_ = new QLabel(this);
    imageView_->setFixedSize(16, 16);
    imageView_->setScaledContents(true);
    row_->addWidget(imageView_, 0, Qt::AlignVCenter);
  }
  if (elements & TextField) {
    textField_ = makeTextField();
    row_->addWidget(textField_, 1);
  }
}

QLabel* TableCellView::makeTextField() {
  auto* field = new QLabel(this);
  // Names and comments come from documents: never read as markup.
  field->setTextFormat(Qt::PlainText);
  field->setWordWrap(false);
  field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return field;
}

void TableCellView::setBackgroundStyle(BackgroundStyle style) {
  backgroundStyle_ = style;
  // Fields without a colour of their own inherit this one.
  const QPalette base = QApplication::palette(this);
  const QColor color = style == BackgroundStyle::Normal ? base.color(QPalette::WindowText)
                                                        : base.color(QPalette::HighlightedText);
  // Every cell a list draws sets its style again; a palette set passes through all the fields, so only a
  // change is worth one.
  if (HasOwnTextColor(this, color)) return;
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, color);
  setPalette(palette);
}

QColor TableCellView::textColor(const QLabel* field) {
  return field ? field->palette().color(QPalette::WindowText) : QColor();
}

void TableCellView::setTextColor(QLabel* field, const QColor& color) {
  if (!field) return;
  // The lists set the colours of a cell for every cell they draw, mostly to what they already are.
  if (color.isValid() ? HasOwnTextColor(field, color) : !field->testAttribute(Qt::WA_SetPalette)) return;
  QPalette palette = field->palette();
  if (color.isValid()) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::WindowText, color);
    }
    field->setPalette(palette);
  } else {
    // A palette that resolves nothing inherits everything again.
    field->setPalette(QPalette());
  }
}
