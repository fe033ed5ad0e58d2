/*
 * Paints a grid cell entirely by itself, without asking the style, so selection shows only in the
 * background and text colours. The image and the number below it are centred as one block, and
 * each cell has the same fixed size whatever its content.
 */
#include "image_view_item.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kCornerRadius = 4.0;
constexpr int kImagePoints = 32;
}  // namespace

ImageViewItem::ImageViewItem(QObject* parent) : QStyledItemDelegate(parent) {}

void ImageViewItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // The inset of 2 on each side leaves a gap of 4 between the backgrounds of neighbouring cells.
  const QRectF cell = QRectF(option.rect).adjusted(2, 2, -2, -2);
  const bool selected = option.state & QStyle::State_Selected;
  QPainterPath background;
  background.addRoundedRect(cell, kCornerRadius, kCornerRadius);
  painter->fillPath(background, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));

  const QImage image = index.data(Qt::DecorationRole).value<QImage>();
  const int textHeight = option.fontMetrics.height();
  // In a 56 by 60 cell at the origin with text 16 high, top is 2 + (56 - 32 - 16) / 2 = 6: the
  // image spans 6 to 38 and the number 38 to 54.
  const qreal top = cell.top() + (cell.height() - kImagePoints - textHeight) / 2;
  const QRectF imageRect(cell.center().x() - kImagePoints / 2.0, top, kImagePoints, kImagePoints);
  if (!image.isNull()) painter->drawImage(imageRect, image);
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(QRectF(cell.left(), imageRect.bottom(), cell.width(), textHeight), Qt::AlignCenter,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

QSize ImageViewItem::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(kWidth, kHeight);
}
