// A window as scripts/screenshots shows it: built with realistic data, shot offscreen or under Xvfb and
// written as <DIR>/<name>.png by `quenz-finance --screenshot-all DIR`.
//
// Every window of the program has one scene. A scene is added by one entry in the list that
// ScreenshotScenes() returns (screenshot_scenes.cpp): the window's controller class as the name, and a
// function that builds the window. Scenes are built, shown and destroyed one at a time on the main thread.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class AppDelegate;

// What a scene may use while it builds its window. Lives until its window has been shot and destroyed.
struct ScreenshotSceneContext {
  ScreenshotSceneContext(AppDelegate& delegate, QString folder) : delegate(delegate), folder(std::move(folder)) {}

  // For installMainMenu, so that a main window shows the menu bar it has in the program.
  AppDelegate& delegate;
  // A fresh folder of its own, removed afterwards: for the scene's documents, caches and settings.
  QString folder;
  // Parent here whatever the window needs besides itself (a document, a model); it is deleted after the
  // window.
  QObject keeper;
};

struct ScreenshotScene {
  // The window's controller class ("StartWindow"): the picture is <name>.png.
  QString name;
  // Builds the top-level window with its data; the shooter shows it. Returns nullptr when it cannot.
  std::function<std::unique_ptr<QWidget>(ScreenshotSceneContext&)> make;
  // Whether the window shows its data yet (for example once the document's work queue has answered);
  // polled after the window is shown, with a limit. Empty: ready as soon as it is shown.
  std::function<bool(QWidget*)> ready = {};
  // What else belongs in the picture: pop-ups of the window that are windows of their own (popovers,
  // sheets, open menus), each drawn where it stands on the screen. Asked for once the window is ready.
  // Empty: the window alone.
  std::function<QList<QWidget*>(QWidget*)> overlays = {};
};

// Every scene, in the order the pictures are taken.
std::vector<ScreenshotScene> ScreenshotScenes();
