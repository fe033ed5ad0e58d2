// Takes the pictures of windows for --screenshot and --screenshot-all: waits until a window is shown (and
// its scene says it is ready), grabs it and writes a PNG atomically.
//
// Main thread only. The waits spin a local event loop with a limit, so the program keeps working (the
// document's work queue answers, windows lay out) while they wait; they are only used by these two
// options, which end the program afterwards.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "app_delegate.h"
#include "screenshot_scene.h"

class QWidget;

class Screenshooter {
 public:
  // How long a window may take to appear and become ready before the shot counts as failed.
  static constexpr int kLimitMs = 20000;

  // Runs the event loop until `condition` holds or `limitMs` have passed; whether it held.
  static bool waitFor(const std::function<bool()>& condition, int limitMs = kLimitMs);
  // The active window, or else the first visible top-level window; nullptr when none is shown.
  static QWidget* shownWindow();
  // `window` with every one of `overlays` drawn over it where it stands on the screen; the picture grows
  // to hold them all.
  static QImage picture(QWidget* window, const QList<QWidget*>& overlays = {});
  // Writes `window` (with its overlays) as a PNG at `path`, replaced atomically; on failure `error` says
  // why.
  static bool save(QWidget* window, const QString& path, QString* error, const QList<QWidget*>& overlays = {});

  // --screenshot: waits for the active window to be shown and to stay the same for a moment, writes it.
  // The exit status for the program: 0 written, 1 not.
  static int shootShownWindow(const QString& path);
  // --screenshot-all: builds, shows and writes every scene into `folder` (made owner-only when it has to
  // be created), printing each written path. 0 when every scene was written, 1 otherwise (the others are
  // still written).
  static int shootScenes(AppDelegate& delegate, const std::vector<ScreenshotScene>& scenes,
                         const QString& folder);

  // Both modes as the program runs them: --screenshot-all with every scene of ScreenshotScenes().
  static ScreenshotModes programModes();
};
