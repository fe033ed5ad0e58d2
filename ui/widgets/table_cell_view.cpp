#include "table_cell_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>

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

// Whether a child takes the place its layout leaves it whatever its size hint says: a widget of a row
// without an alignment of its own and of ignored width gets the width left over and the row's full height.
bool FillsWhatIsLeft(const QBoxLayout* row, const QLayoutItem* item, const QWidget* widget) {
  const QSizePolicy policy = widget->sizePolicy();
  return row && (row->direction() == QBoxLayout::LeftToRight || row->direction() == QBoxLayout::RightToLeft) &&
         item->alignment() == Qt::Alignment() && policy.horizontalPolicy() == QSizePolicy::Ignored &&
         !widget->hasHeightForWidth();
}

// Everything of `layout`'s items that the places it gives them depend on and that a list may change from
// one cell to the next. The rest (margins, spacing, stretch factors, alignments) is set by the templates.
void AppendLayoutKey(const QLayout* layout, bool top, QList<int>& key) {
  const auto* row = top ? qobject_cast<const QBoxLayout*>(layout) : nullptr;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (const QLayout* inner = item->layout()) {
      key.append(-1);
      AppendLayoutKey(inner, false, key);
      continue;
    }
    const QWidget* widget = item->widget();
    if (!widget) continue;
    const QSizePolicy policy = widget->sizePolicy();
    key.append({widget->isHidden(), int(policy.horizontalPolicy()), int(policy.verticalPolicy()),
                policy.retainSizeWhenHidden(), policy.hasHeightForWidth(), widget->minimumWidth(),
                widget->minimumHeight(), widget->maximumWidth(), widget->maximumHeight()});
    if (item->isEmpty() || FillsWhatIsLeft(row, item, widget)) continue;
    const QSize hint = widget->sizeHint();
    const QSize minimum = widget->minimumSizeHint();
    key.append({hint.width(), hint.height(), minimum.width(), minimum.height()});
  }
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

void TableCellView::layOut(const QSize& size) {
  resize(size);
  QLayout* layout = this->layout();
  if (!layout) return;
  QList<int> key{size.width(), size.height()};
  key.reserve(places_[0].key.size());
  AppendLayoutKey(layout, true, key);
  const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (const Places& places : places_) {
    if (places.key != key || places.geometries.size() != children.size()) continue;
    for (qsizetype i = 0; i < children.size(); ++i) {
      if (!children[i]->isHidden() && children[i]->geometry() != places.geometries[i])
        children[i]->setGeometry(places.geometries[i]);
    }
    return;
  }
  // Activating a layout that nothing invalidated does nothing, also after a resize of a view that is never
  // shown (a shown one would hear of its resize).
  layout->invalidate();
  layout->activate();
  Places& places = places_[nextPlaces_++ % places_.size()];
  places.key = std::move(key);
  places.geometries.clear();
  for (const QWidget* child : children) places.geometries.append(child->geometry());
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
