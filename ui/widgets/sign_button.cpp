/*
 * Draws the plus or minus glyph in code and sets up the flat button that shows an icon.
 */
#include "sign_button.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QToolButton>

QIcon SignIcon(bool plus, const QColor& color) {
  QPixmap pixmap(QSize(32, 32));
  // 32 pixels at a ratio of 2 give a 16 by 16 drawing area, so strokes from 4 to 12 are centred on
  // 8.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4, 8), QPointF(12, 8));
  if (plus) painter.drawLine(QPointF(8, 4), QPointF(8, 12));
  return QIcon(pixmap);
}

QToolButton* MakeBarButton(const QIcon& icon, const QString& toolTip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  return button;
}
