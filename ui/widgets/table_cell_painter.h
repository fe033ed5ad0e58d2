// Draws a filled and laid-out cell view (a TableCellView) straight onto the painter of a list's row as
// QWidget::render would draw it into an image of the cell laid over the row, at a fraction of the cost (a
// soft text edge, blended once instead of twice, may differ by one step of one colour channel). A list
// draws every cell of every row through one view per identifier, so rendering (a paint event per child,
// an image per cell) is what a screen of rows would otherwise spend most of its time on.
//
// A cell view draws nothing of its own; its visible children are drawn in their stacking order, each
// clipped to its rectangle and to the cell: a label of plain text and a pixmap label as QLabel draws them,
// a check box through the style's own control (a box without a text drawn once per look, then copied),
// and any other child, or a label drawn in a way this class does not know, by rendering that child alone.
//
// Main thread only; owned by the delegate that draws the cells. It keeps the scaled copies of the pixmaps
// it draws scaled, as the labels would (the lists set their pixmaps again for every cell), and the images
// of the check boxes, both bounded.
#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QSize>

class QCheckBox;
class QLabel;
class QPainter;
class QRect;
class QStyle;
class QWidget;

class TableCellPainter {
 public:
  // Draws `view` with its top left corner at `origin` in the painter's coordinates.
  void draw(QPainter* painter, const QPoint& origin, QWidget* view);

  // How many children were drawn by rendering them alone: none for the cells of this program's lists.
  qsizetype renderedAlone() const { return renderedAlone_; }

 private:
  // Each draws its widget onto a painter translated, clipped and set up as a painter begun on the widget
  // is, and answers false when it cannot draw it exactly as the widget would.
  bool drawLabel(QPainter* painter, QLabel* label);
  bool drawCheckBox(QPainter* painter, QCheckBox* checkBox);
  void renderAlone(QPainter* painter, QWidget* widget);

  const QPixmap& scaled(const QPixmap& pixmap, const QSize& size, qreal ratio);

  struct ScaledKey {
    qint64 pixmap;
    QSize size;
    qreal ratio;
    bool operator==(const ScaledKey& other) const {
      return pixmap == other.pixmap && size == other.size && ratio == other.ratio;
    }
  };
  friend size_t qHash(const ScaledKey& key, size_t seed) {
    return qHashMulti(seed, key.pixmap, key.size.width(), key.size.height(), key.ratio);
  }
  QHash<ScaledKey, QPixmap> scaled_;

  struct CheckBoxKey {
    const QStyle* style;
    int state;
    QSize size;
    qint64 palette;
    int colorGroup;
    int direction;
    qreal ratio;
    bool operator==(const CheckBoxKey& other) const {
      return style == other.style && state == other.state && size == other.size && palette == other.palette &&
             colorGroup == other.colorGroup && direction == other.direction && ratio == other.ratio;
    }
  };
  friend size_t qHash(const CheckBoxKey& key, size_t seed) {
    return qHashMulti(seed, key.style, key.state, key.size.width(), key.size.height(), key.palette, key.colorGroup,
                      key.direction, key.ratio);
  }
  QHash<CheckBoxKey, QImage> checkBoxes_;
  qsizetype renderedAlone_ = 0;
};
