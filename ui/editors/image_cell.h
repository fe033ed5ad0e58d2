// The row of one icon section in the picker's section list: the representative image, the section's
// title (`name`) and its number of icons (`details`), drawn by the style like any list row otherwise.
// The row's comment stays hidden, so there is none.
//
// A stateless item delegate for the main thread; the list owns it by parent.
#pragma once

#include <QStyledItemDelegate>

class ImageCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Item data: Qt::DisplayRole the title, Qt::DecorationRole the image (QImage), DetailsRole the count.
  static constexpr int DetailsRole = Qt::UserRole + 1;

  explicit ImageCell(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
