#include "table_cell_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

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
  QPalette palette = this->palette();
  const QPalette base = QApplication::palette(this);
  palette.setColor(QPalette::WindowText, style == BackgroundStyle::Normal
                                             ? base.color(QPalette::WindowText)
                                             : base.color(QPalette::HighlightedText));
  setPalette(palette);
}

QColor TableCellView::textColor(const QLabel* field) {
  return field ? field->palette().color(QPalette::WindowText) : QColor();
}

void TableCellView::setTextColor(QLabel* field, const QColor& color) {
  if (!field) return;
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
