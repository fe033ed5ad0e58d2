// Where the Qt tests put the pictures of their windows for a person to look at: the folder named by
// QUENZ_SCREENSHOT_DIR, or else a temporary folder that lives as long as the helper.
#pragma once

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class ScreenshotFolder {
 public:
  ScreenshotFolder() {
    const QString chosen = qEnvironmentVariable("QUENZ_SCREENSHOT_DIR");
    if (!chosen.isEmpty() && QDir().mkpath(chosen)) {
      path_ = chosen;
    } else {
      temporary_ = std::make_unique<QTemporaryDir>();
      path_ = temporary_->path();
    }
  }

  // Writes `picture` as NAME.png; true when the file was written.
  bool save(const QPixmap& picture, const QString& name) const {
    return picture.save(QDir(path_).filePath(name + QStringLiteral(".png")), "PNG");
  }
  bool save(const QImage& picture, const QString& name) const {
    return picture.save(QDir(path_).filePath(name + QStringLiteral(".png")), "PNG");
  }

  QString path() const { return path_; }

 private:
  std::unique_ptr<QTemporaryDir> temporary_;
  QString path_;
};
