// Pictures of widgets for a person to look at: a test renders what it built into a PNG, either into the
// folder named by QUENZ_SCREENSHOT_DIR or, without it, into a temporary folder that goes with the test
// program. Offscreen rendering needs no display.
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

inline QString ScreenshotDir() {
  const QString named = qEnvironmentVariable("QUENZ_SCREENSHOT_DIR");
  if (!named.isEmpty()) {
    QDir().mkpath(named);
    return named;
  }
  static QTemporaryDir temporary;
  return temporary.path();
}

// Renders `base` with every `overlay` (top-level windows such as popovers and sheets) drawn where it stands
// on the screen, and writes `name`.png; gives the file's path, empty when it could not be written.
inline QString SaveScreenshot(QWidget* base, const QList<QWidget*>& overlays, const QString& name) {
  QRect area(base->mapToGlobal(QPoint(0, 0)), base->size());
  for (QWidget* overlay : overlays) area |= QRect(overlay->mapToGlobal(QPoint(0, 0)), overlay->size());
  QImage image(area.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawPixmap(base->mapToGlobal(QPoint(0, 0)) - area.topLeft(), base->grab());
  for (QWidget* overlay : overlays) {
    painter.drawPixmap(overlay->mapToGlobal(QPoint(0, 0)) - area.topLeft(), overlay->grab());
  }
  painter.end();
  const QString path = QDir(ScreenshotDir()).filePath(name + QStringLiteral(".png"));
  return image.save(path, "PNG") ? path : QString();
}
