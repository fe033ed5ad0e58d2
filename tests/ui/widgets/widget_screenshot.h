// One picture of a window together with the top-level windows over it (popovers, sheets), each drawn where
// it stands on the screen, for a person to look at. Save it with ScreenshotFolder (screenshot.h).
#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QWidget>

inline QImage ComposeScreenshot(QWidget* base, const QList<QWidget*>& overlays) {
  QRect area(base->mapToGlobal(QPoint(0, 0)), base->size());
  for (QWidget* overlay : overlays) area |= QRect(overlay->mapToGlobal(QPoint(0, 0)), overlay->size());
  QImage image(area.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawPixmap(base->mapToGlobal(QPoint(0, 0)) - area.topLeft(), base->grab());
  for (QWidget* overlay : overlays) {
    painter.drawPixmap(overlay->mapToGlobal(QPoint(0, 0)) - area.topLeft(), overlay->grab());
  }
  return image;
}
