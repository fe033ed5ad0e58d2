// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <map>

#include "app_delegate.h"
#include "currencies.h"
#include "currencies_controller.h"
#include "currencies_model.h"
#include "currency.h"
#include "currency_edit_controller.h"
#include "database.h"
#include "document.h"
#include "image_picker_controller.h"
#include "popover.h"
#include "screenshot_scene.h"
#include "start_window.h"
#include "work_queue.h"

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

// A household's currencies: the template's, with six in use, the dollar the default one, and the rates of
// a recent download.
Document* MakeCurrenciesDocument(ScreenshotSceneContext& context) {
  auto* document = new Document(&context.keeper);
  document->setAutosaveEnabled(false);
  document->newFromTemplate({u"en-US"_s});
  document->queue().sync([document] {
    quenz::DataBase& db = *document->database();
    struct Used {
      const char32_t* symbol;
      bool right;
      double toDollar;
    };
    const std::map<std::u32string, Used> used = {
        {U"USD", {U"$", false, 1.0}},      {U"EUR", {U"€", false, 1.0825}}, {U"GBP", {U"£", false, 1.2710}},
        {U"JPY", {U"¥", false, 0.006696}}, {U"CHF", {U" Fr.", true, 1.1290}}, {U"CAD", {U"C$", false, 0.7360}},
    };
    std::map<std::u32string, uint64_t> ids;
    for (quenz::TCurrency currency : db.Currencies().GetAll()) {
      const auto it = used.find(currency.GetCode());
      currency.Data.Enabled = it != used.end();
      currency.Data.UpdateExRates = currency.Data.Enabled;
      if (it != used.end()) {
        currency.Symbol = it->second.symbol;
        currency.Data.AlignRight = it->second.right;
        currency.Data.Decimals = currency.GetCode() == U"JPY" ? 0 : 2;
        ids[it->first] = currency.Header.ID;
      }
      db.Currencies().Update(currency);
    }
    if (!ids.count(U"USD")) return;
    db.UserSettings.DefaultCurrencyID = ids[U"USD"];
    for (const auto& [code, id] : ids)
      if (code != U"USD") db.Currencies().SetExRate(id, ids[U"USD"], used.at(code).toDollar);
  });
  return document;
}

std::unique_ptr<QWidget> MakeCurrenciesController(ScreenshotSceneContext& context) {
  Document* document = MakeCurrenciesDocument(context);
  auto list = std::make_unique<CurrenciesController>();
  list->resize(300, 620);
  list->setDocument(document);
  list->loadData();
  return list;
}

bool CurrenciesLoaded(QWidget* window) {
  auto* list = qobject_cast<CurrenciesController*>(window);
  return list && list->currencies().size() > 2;
}

// The list with the euro chosen, as a user sees it after a click on the row.
bool CurrenciesControllerReady(QWidget* window) {
  if (!CurrenciesLoaded(window)) return false;
  auto* list = static_cast<CurrenciesController*>(window);
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    if (list->model()->currency(row)->Code != u"EUR"_s) continue;
    list->tableView()->selectionModel()->select(list->model()->index(row), QItemSelectionModel::ClearAndSelect);
  }
  return true;
}

// The editor of the euro, opened by a double click on its row.
bool CurrencyEditControllerReady(QWidget* window) {
  if (!CurrenciesControllerReady(window)) return false;
  auto* list = static_cast<CurrenciesController*>(window);
  if (!list->editController()) list->onTableViewDoubleClick();
  return list->editController() && list->editController()->isLoaded();
}

QList<QWidget*> CurrencyEditControllerOverlays(QWidget* window) {
  auto* list = static_cast<CurrenciesController*>(window);
  if (Popover* popover = Popover::popoverForController(list->editController())) return {popover};
  return {};
}

// The picker as it opens from an account's icon button, on the food section with one icon chosen.
std::unique_ptr<QWidget> MakeImagePicker(ScreenshotSceneContext&) {
  auto picker = std::make_unique<ImagePickerController>();
  picker->tableView()->setCurrentRow(1);
  picker->collectionView()->setCurrentRow(9);
  return picker;
}

}  // namespace

std::vector<ScreenshotScene> ScreenshotScenes() {
  return {
      {.name = u"StartWindow"_s, .make = &MakeStartWindow},
      {.name = u"CurrenciesController"_s, .make = &MakeCurrenciesController, .ready = &CurrenciesControllerReady},
      {.name = u"CurrencyEditController"_s,
       .make = &MakeCurrenciesController,
       .ready = &CurrencyEditControllerReady,
       .overlays = &CurrencyEditControllerOverlays},
      {.name = u"ImagePickerController"_s, .make = &MakeImagePicker},
  };
}
