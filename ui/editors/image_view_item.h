// One icon of the picker's grid: the icon image above its 1-based position in the section, on a
// rounded background (corner radius 4) in the selected-control colour when selected and the control
// background otherwise.
//
// A stateless item delegate for the main thread; the grid owns it by parent. A double click on an item
// (after the view's own handling, which selects it) is reported by the view's doubleClicked signal, which
// the picker answers as its OK button.
#pragma once

#include <QStyledItemDelegate>

class ImageViewItem : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The size of one grid cell in points.
  static constexpr int kWidth = 56;
  static constexpr int kHeight = 60;

  explicit ImageViewItem(QObject* parent = nullptr);

  // Item data: Qt::DecorationRole the image (QImage), Qt::DisplayRole the position text.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
