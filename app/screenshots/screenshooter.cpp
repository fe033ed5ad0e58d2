/*
 * Finds or builds windows, waits for them to settle and writes them as PNG files. Both modes poll
 * through waitFor, then go through save, which has picture compose the image and replaces the
 * target in one step. Failures travel as text in an `error` string and end up on stderr, while the
 * return value becomes the exit status.
 */
#include "screenshooter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDevice>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>

#include "localized_string.h"
#include "main_view_controller.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPollMs = 50;

// Visible alone is not enough: the native window must exist and be exposed, which is when the
// window system lets it paint.
bool IsShown(QWidget* window) {
  return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

void PrintError(const QString& text) {
  std::fputs(qPrintable(text + u'\n'), stderr);
}

}  // namespace

// The condition is tested before the clock, so one that already holds returns without running the
// loop, and one that comes true during the last poll still counts. The wait can overrun limitMs by
// about one poll.
bool Screenshooter::waitFor(const std::function<bool()>& condition, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() >= limitMs) return false;
    QEventLoop loop;
    QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

QWidget* Screenshooter::shownWindow() {
  if (QWidget* active = QApplication::activeWindow(); IsShown(active)) return active;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Leaves out pop-ups, tool tips and splash screens, which are top-level widgets too.
    const Qt::WindowType type = widget->windowType();
    if ((type == Qt::Window || type == Qt::Dialog) && IsShown(widget)) return widget;
  }
  return nullptr;
}

QImage Screenshooter::picture(QWidget* window, const QList<QWidget*>& overlays) {
  const QPixmap base = window->grab();
  if (overlays.isEmpty()) return base.toImage();
  const QPoint origin = window->mapToGlobal(QPoint(0, 0));
  // The area is in screen coordinates. A 300x460 window at (100, 100) with a 200x300 overlay at
  // (380, 150) gives 480x460 from (100, 100); the overlay is then drawn at (280, 50). At a ratio
  // of 2 the image has 960x920 pixels.
  QRect area(origin, window->size());
  for (QWidget* overlay : overlays) area |= QRect(overlay->mapToGlobal(QPoint(0, 0)), overlay->size());
  const qreal ratio = base.devicePixelRatio();
  QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // Overlays that stick out leave corners nothing is drawn on; without the fill they would hold
  // uninitialized pixels.
  image.fill(window->palette().color(QPalette::Window));
  QPainter painter(&image);
  painter.drawPixmap(origin - area.topLeft(), base);
  for (QWidget* overlay : overlays) painter.drawPixmap(overlay->mapToGlobal(QPoint(0, 0)) - area.topLeft(), overlay->grab());
  return image;
}

bool Screenshooter::save(QWidget* window, const QString& path, QString* error, const QList<QWidget*>& overlays) {
  const QImage image = picture(window, overlays);
  if (image.isNull()) {
    *error = LocalizedStringForKey(u"cli.error.empty_window"_s, u"The window has nothing to show."_s);
    return false;
  }
  QSaveFile file(path);
  // Without commit() QSaveFile drops its temporary file, so a failure at any step leaves an older
  // picture at `path` as it was. An encoder failure may set no file error, hence the second text.
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    *error = file.error() != QFileDevice::NoError
                 ? file.errorString()
                 : LocalizedStringForKey(u"cli.error.png"_s, u"The picture cannot be encoded."_s);
    return false;
  }
  return true;
}

int Screenshooter::shootShownWindow(const QString& path) {
  // A window that opens another at once (a document named on the command line replacing the start
  // window) is not what the user ends up looking at: the window must stay the shown one for a few polls.
  QPointer<QWidget> candidate;
  // Counts repeats, not sightings: the first sighting sets 0 and four more polls reach 4, about
  // 200 ms. A poll that finds no window or another one starts over.
  int steadyPolls = 0;
  const bool shown = waitFor([&] {
    QWidget* window = shownWindow();
    // A document window whose file still loads is not what the user ends up looking at either.
    if (const auto* main = qobject_cast<MainViewController*>(window); main && !main->document()) window = nullptr;
    if (window && window == candidate) {
      ++steadyPolls;
    } else {
      candidate = window;
      steadyPolls = 0;
    }
    return candidate && steadyPolls >= 4;
  });
  const QString failure = LocalizedStringForKey(u"cli.error.screenshot"_s, u"Could not write the picture %1: %2"_s);
  if (!shown) {
    PrintError(failure.arg(path, LocalizedStringForKey(u"cli.error.no_window"_s, u"No window was shown."_s)));
    return 1;
  }
  QString error;
  if (!save(candidate, path, &error)) {
    PrintError(failure.arg(path, error));
    return 1;
  }
  return 0;
}

int Screenshooter::shootScenes(AppDelegate& delegate, const std::vector<ScreenshotScene>& scenes,
                               const QString& folder) {
  const QString failure = LocalizedStringForKey(u"cli.error.screenshot"_s, u"Could not write the picture %1: %2"_s);
  QDir dir(folder);
  if (!dir.exists()) {
    if (!QDir().mkpath(folder)) {
      PrintError(failure.arg(folder, LocalizedStringForKey(u"cli.error.no_folder"_s,
                                                           u"The folder cannot be made."_s)));
      return 1;
    }
    // Only a folder made here is narrowed to its owner; one that already existed keeps its
    // permissions.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  int status = 0;
  for (const ScreenshotScene& scene : scenes) {
    const QString path = dir.filePath(scene.name + u".png"_s);
    // Declaration order matters: locals die in reverse, so the context with its documents goes
    // before the folder their files are in.
    QTemporaryDir sceneFolder;
    // The context outlives the window: what the scene parented to its keeper is still there while the
    // window is destroyed.
    ScreenshotSceneContext context(delegate, sceneFolder.path());
    std::unique_ptr<QWidget> window = sceneFolder.isValid() ? scene.make(context) : nullptr;
    QString error;
    if (!window) {
      error = LocalizedStringForKey(u"cli.error.no_window"_s, u"No window was shown."_s);
    } else {
      window->show();
      window->raise();
      window->activateWindow();
      // scene.ready is asked only once the window is exposed, and again at each poll until it
      // agrees, so it may open an editor on one call and find it loaded on a later one.
      const bool ready = waitFor([&] { return IsShown(window.get()) && (!scene.ready || scene.ready(window.get())); });
      if (!ready) {
        error = LocalizedStringForKey(u"cli.error.no_window"_s, u"No window was shown."_s);
      } else {
        // One more turn of the loop for what the last answer queued (layouts, repaints).
        waitFor([] { return false; }, 2 * kPollMs);
        // Asked after the extra wait, so that pop-ups are found where the layout finally put them.
        const QList<QWidget*> overlays = scene.overlays ? scene.overlays(window.get()) : QList<QWidget*>();
        // The result can be ignored because save fills `error` whenever it fails, and that is
        // tested below.
        save(window.get(), path, &error, overlays);
      }
    }
    if (error.isEmpty()) {
      std::fputs(qPrintable(path + u'\n'), stdout);
      std::fflush(stdout);
    } else {
      PrintError(failure.arg(path, error));
      status = 1;
    }
    window.reset();
  }
  return status;
}

ScreenshotModes Screenshooter::programModes() {
  // The scene list is built when the mode runs, not when the modes are handed over.
  return {.shootScenes = [](AppDelegate& delegate,
                            const QString& folder) { return shootScenes(delegate, ScreenshotScenes(), folder); },
          .shootShownWindow = [](const QString& path) { return shootShownWindow(path); }};
}
