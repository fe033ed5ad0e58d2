/*
 * Paints a section row in two passes: the style draws the background from an option stripped of
 * its content, then the image, the title and the count are drawn over it from the model's data.
 * The count keeps its full width and the title is shortened to what remains; sizeHint asks for
 * enough width to avoid that.
 */
#include "image_cell.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {
constexpr int kImagePoints = 24;
constexpr int kMargin = 6;
}  // namespace

ImageCell::ImageCell(QObject* parent) : QStyledItemDelegate(parent) {}

void ImageCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The style draws the row's background and selection; the cell draws its own content.
  opt.text.clear();
  // initStyleOption has just filled in the model's text and icon; left there, the style would draw
  // them beneath the cell's own.
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  painter->save();
  const QRect rect = option.rect.adjusted(kMargin, 0, -kMargin, 0);
  const QImage image = index.data(Qt::DecorationRole).value<QImage>();
  const QRect imageRect(rect.left(), rect.top() + (rect.height() - kImagePoints) / 2, kImagePoints, kImagePoints);
  if (!image.isNull()) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(imageRect, image);
  }
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
  painter->setPen(option.palette.color(textRole));
  const QString details = index.data(DetailsRole).toString();
  const int detailsWidth = option.fontMetrics.horizontalAdvance(details);
  const QRect detailsRect(rect.right() - detailsWidth, rect.top(), detailsWidth, rect.height());
  // In a row 200 wide starting at x 0, the image covers 6 to 29. A count 20 wide starts at 173, so
  // the title gets 36 to 167.
  const QRect nameRect(imageRect.right() + kMargin + 1, rect.top(),
                       detailsRect.left() - imageRect.right() - 2 * kMargin, rect.height());
  const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                     nameRect.width());
  painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name);
  // Only an unselected row greys its count; a selected one keeps the highlighted text colour for
  // contrast.
  if (!selected) painter->setPen(option.palette.color(QPalette::PlaceholderText));
  painter->drawText(detailsRect, Qt::AlignRight | Qt::AlignVCenter, details);
  painter->restore();
}

QSize ImageCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The four margins are the two outer edges and the gaps on either side of the title. The height
  // is 24 + 12 = 36.
  const int width = kMargin * 4 + kImagePoints +
                    option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) +
                    option.fontMetrics.horizontalAdvance(index.data(DetailsRole).toString());
  return QSize(width, kImagePoints + 2 * kMargin);
}
