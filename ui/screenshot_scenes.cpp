// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QFile>
#include <QMainWindow>

#include "app_delegate.h"
#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"
#include "screenshot_scene.h"
#include "start_window.h"
#include "transactions_controller.h"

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

// Puts the engine's clock and the document cache back when the scene is gone.
class SceneRestorer : public QObject {
 public:
  using QObject::QObject;
  ~SceneRestorer() override {
    quenz::clock::SetForTesting(std::nullopt);
    Document::setCacheRoot({});
  }
};

// The last month of a generated household database, grouped by date. The clock stands on the day after
// the data, as the benchmarks have it, so that no schedule falls due while the scene is shown.
std::unique_ptr<QWidget> MakeTransactionsController(ScreenshotSceneContext& context) {
  new SceneRestorer(&context.keeper);
  quenz::clock::SetForTesting(quenz::bench::ReferenceNowSeconds());
  Document::setCacheRoot(context.folder + u"/cache"_s);
  const QString path = context.folder + u"/Household.zrv"_s;
  quenz::bench::GeneratorOptions options;
  options.Transactions = 12000;
  quenz::bench::GeneratedInfo info;
  {
    quenz::DataBase generated;
    if (!quenz::bench::Generate(options, generated, info) ||
        generated.SaveFile(QFile::encodeName(path).constData()) != 0)
      return nullptr;
  }
  auto* document = new Document(&context.keeper);
  document->setAutosaveEnabled(false);
  if (document->readFromFile(path) != 0) return nullptr;
  document->queue().sync([document] { document->database()->Login(0); });
  const quenz::QDate last = info.LastDay;
  document->setPeriod(quenz::TimeInterval(quenz::QDate(last.Year(), last.Month(), 1), last));

  auto controller = std::make_unique<TransactionsController>();
  controller->setWindowTitle(u"Household"_s);
  controller->resize(1280, 760);
  controller->setDocument(document);
  controller->setCurrencyID(info.HomeCurrencyID);
  controller->setGroupBy(2);
  controller->loadData();
  return controller;
}

}  // namespace

std::vector<ScreenshotScene> ScreenshotScenes() {
  return {
      {.name = u"StartWindow"_s, .make = &MakeStartWindow},
      {.name = u"TransactionsController"_s,
       .make = &MakeTransactionsController,
       .ready = [](QWidget* window) { return static_cast<TransactionsController*>(window)->data() != nullptr; }},
  };
}
