// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QAction>
#include <QDir>
#include <QListWidget>
#include <QMainWindow>

#include "app_delegate.h"
#include "database.h"
#include "document.h"
#include "enter_password_controller.h"
#include "generator.h"
#include "image_picker_controller.h"
#include "main_view_controller.h"
#include "screenshot_scene.h"
#include "sheet.h"
#include "start_window.h"
#include "time_interval_controller.h"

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

// The picker as it opens from an account's icon button, on the food section with one icon chosen.
std::unique_ptr<QWidget> MakeImagePicker(ScreenshotSceneContext&) {
  auto picker = std::make_unique<ImagePickerController>();
  picker->tableView()->setCurrentRow(1);
  picker->collectionView()->setCurrentRow(9);
  return picker;
}

// A household's document of a few years: a dozen accounts in three currencies, both category trees, payees,
// splits and rates; the period is the last month of its data. Saved in the scene's folder.
Document* MakeHouseholdDocument(ScreenshotSceneContext& context) {
  Document::setCacheRoot(QDir(context.folder).filePath(u"cache"_s));
  auto* document = new Document(&context.keeper);
  quenz::bench::GeneratorOptions options;
  options.Transactions = 6000;
  options.Years = 4;
  options.Currencies = 3;
  options.AccountGroups = 3;
  options.Accounts = 12;
  options.Categories = 80;
  options.Payees = 60;
  // Schedules would be posted from the end of the data up to today at login.
  options.ScheduledTransactions = 0;
  options.ExRates = 300;
  bool made = false;
  document->queue().sync([&] {
    quenz::bench::GeneratedInfo info;
    made = quenz::bench::Generate(options, *document->database(), info);
  });
  if (!made) return nullptr;
  document->setFileName(QDir(context.folder).filePath(u"Family budget.zrv"_s));
  if (document->save(true) != 0) return nullptr;
  return document;
}

std::unique_ptr<MainViewController> MakeDocumentWindow(ScreenshotSceneContext& context, Document* document) {
  if (!document) return nullptr;
  auto window = std::make_unique<MainViewController>(document);
  context.delegate.installMainMenu(window.get());
  window->resize(1200, 760);
  return window;
}

// Shown once the owner is in and the document's queue has answered what the window asked.
bool DocumentShown(QWidget* widget) {
  auto* window = static_cast<MainViewController*>(widget);
  return window->document() && window->document()->queue().pendingBlocks() == 0;
}

std::unique_ptr<QWidget> MakeMainWindow(ScreenshotSceneContext& context) {
  return MakeDocumentWindow(context, MakeHouseholdDocument(context));
}

std::unique_ptr<QWidget> MakeProtectedWindow(ScreenshotSceneContext& context) {
  Document::setCacheRoot(QDir(context.folder).filePath(u"cache"_s));
  auto* document = new Document(&context.keeper);
  document->newFromTemplate();
  document->queue().sync([&] {
    document->database()->SetPassword(U"correct horse", U"The name of our first cat, twice");
  });
  document->setFileName(QDir(context.folder).filePath(u"Family budget.zrv"_s));
  if (document->save(true) != 0) return nullptr;
  return MakeDocumentWindow(context, document);
}

// The sheet that shows a controller of the class over the window, once it is up.
template <class Controller>
QList<QWidget*> SheetOf(QWidget* window) {
  for (auto* controller : window->findChildren<Controller*>())
    if (Sheet* sheet = Sheet::sheetForController(controller); sheet && sheet->isVisible()) return {sheet};
  return {};
}

}  // namespace

std::vector<ScreenshotScene> ScreenshotScenes() {
  return {
      {.name = u"StartWindow"_s, .make = &MakeStartWindow},
      {.name = u"ImagePickerController"_s, .make = &MakeImagePicker},
      {.name = u"MainViewController"_s, .make = &MakeMainWindow, .ready = &DocumentShown},
      {.name = u"EnterPasswordController"_s,
       .make = &MakeProtectedWindow,
       .ready = [](QWidget* window) { return !SheetOf<EnterPasswordController>(window).isEmpty(); },
       .overlays = &SheetOf<EnterPasswordController>},
      {.name = u"TimeIntervalController"_s,
       .make = &MakeMainWindow,
       .ready =
           [](QWidget* widget) {
             if (!DocumentShown(widget)) return false;
             if (SheetOf<TimeIntervalController>(widget).isEmpty())
               static_cast<MainViewController*>(widget)->intervalMenuItem(u"Custom"_s)->trigger();
             return !SheetOf<TimeIntervalController>(widget).isEmpty();
           },
       .overlays = &SheetOf<TimeIntervalController>},
  };
}
