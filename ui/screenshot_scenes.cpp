// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QMainWindow>

#include "app_delegate.h"
#include "screenshot_scene.h"
#include "start_window.h"

using namespace Qt::Literals::StringLiterals;

namespace {

std::unique_ptr<QWidget> MakeStartWindow(ScreenshotSceneContext& context) {
  auto window = std::make_unique<StartWindow>();
  context.delegate.installMainMenu(window.get());
  window->setRecentDocuments({u"/home/anna/Documents/Family budget.zrv"_s,
                              u"/home/anna/Documents/Household 2026.zrv"_s,
                              u"/home/anna/Work/Consulting.zrv"_s});
  return window;
}

}  // namespace

std::vector<ScreenshotScene> ScreenshotScenes() {
  return {
      {.name = u"StartWindow"_s, .make = &MakeStartWindow},
  };
}
