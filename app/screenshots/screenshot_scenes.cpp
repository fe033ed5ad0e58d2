// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "about_window.h"
#include "account.h"
#include "account_edit_controller.h"
#include "accounts.h"
#include "accounts_controller.h"
#include "app_delegate.h"
#include "categories.h"
#include "clock.h"
#include "currencies.h"
#include "currencies_controller.h"
#include "currencies_model.h"
#include "currency.h"
#include "currency_edit_controller.h"
#include "database.h"
#include "description_search_controller.h"
#include "document.h"
#include "enter_password_controller.h"
#include "generator.h"
#include "image_picker_controller.h"
#include "localized_string.h"
#include "main_view_controller.h"
#include "popover.h"
#include "schedule_edit_controller.h"
#include "screenshot_scene.h"
#include "sheet.h"
#include "start_window.h"
#include "suggestions_table_controller.h"
#include "suggestions_window.h"
#include "time_interval_controller.h"
#include "transaction_edit_controller.h"
#include "transaction_edit_view.h"
#include "transactions.h"
#include "transactions_controller.h"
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

// A household's accounts: cash and cards in dollars, a bank group, euros kept from a trip, and a closed
// account that the list leaves out.
Document* MakeAccountsDocument(ScreenshotSceneContext& context) {
  auto* document = new Document(&context.keeper);
  document->newFromTemplate({u"en-US"_s});
  document->setAutosaveEnabled(false);
  document->queue().sync([document] {
    quenz::DataBase& db = *document->database();
    std::vector<quenz::TAccount> existing;
    db.GetAccounts(existing, false);
    for (const quenz::TAccount& account : existing) db.Accounts().Delete(account.Header.ID);
    std::vector<quenz::TAccGroup> groups;
    db.GetAccGroups(groups, false);
    for (const quenz::TAccGroup& group : groups) db.DeleteEntry(quenz::kGroupMain, group.Header.ID);
    uint64_t usd = 0, eur = 0;
    for (const quenz::TCurrency& currency : db.Currencies().GetAll()) {
      if (currency.GetCode() == U"USD") usd = currency.Header.ID;
      if (currency.GetCode() == U"EUR") eur = currency.Header.ID;
    }
    db.UserSettings.DefaultCurrencyID = usd;
    db.Currencies().SetExRate(eur, usd, 1.08);
    auto group = [&db](const std::u32string& name, uint64_t currency) {
      auto entry = std::make_unique<quenz::TAccGroup>();
      entry->Name = name;
      entry->Data.CurrencyID = currency;
      std::unique_ptr<quenz::TBaseEntry> handle = std::move(entry);
      return db.AddEntry(handle, 0, db.Now());
    };
    auto account = [&db](const std::u32string& name, const std::u32string& comment, uint64_t currency,
                         uint64_t groupID, double balance, uint32_t icon, bool visible = true) {
      quenz::TAccount entry;
      entry.Name = name;
      entry.Comment = comment;
      entry.Data.CurrencyID = currency;
      entry.Data.GroupID = groupID;
      entry.Data.InitialBalance = balance;
      entry.Data.ImageIndex = icon;
      entry.Data.Visible = visible;
      return db.Accounts().Add(entry);
    };
    const uint64_t cash = group(U"Cash", usd);
    const uint64_t bank = group(U"Bank", usd);
    const uint64_t travel = group(U"Travel", eur);
    std::vector<uint64_t> order = {
        account(U"Wallet", U"", usd, 0, 84.20, 175),
        cash,
        account(U"Piggy bank", U"For the summer holiday", usd, cash, 312.00, 611),
        account(U"Kitchen jar", U"", usd, cash, 45.50, 0),
        bank,
        account(U"Checking", U"Salary and bills", usd, bank, 2415.37, 13),
        account(U"Savings", U"", usd, bank, 12000.00, 0),
        account(U"Credit card", U"Pays off on the 25th", usd, bank, -486.15, 644),
        travel,
        account(U"Euro cash", U"", eur, travel, 150.00, 176),
        account(U"Old savings", U"", usd, bank, 0, 0, false),
    };
    uint32_t number = 1;
    for (uint64_t id : order) db.SetSortOrder(id, number++, true);
    db.ClearUndo();
  });
  document->undoStack()->clear();
  return document;
}

// The sidebar's accounts tab as a window of the sidebar's size.
std::unique_ptr<QWidget> MakeAccountsWindow(ScreenshotSceneContext& context) {
  Document* document = MakeAccountsDocument(context);
  auto window = std::make_unique<QWidget>();
  auto* controller = new AccountsController(window.get());
  controller->setObjectName(u"AccountsController"_s);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(controller);
  window->setWindowTitle(controller->windowTitle());
  window->resize(300, 460);
  controller->setDocument(document);
  controller->loadData();
  return window;
}

AccountsController* AccountsIn(QWidget* window) {
  return window->findChild<AccountsController*>(u"AccountsController"_s);
}

// Ready once the rows are there, with one account selected as a user would have it.
bool AccountsReady(QWidget* window) {
  AccountsController* controller = AccountsIn(window);
  if (!controller || controller->model()->rowCount() < 2) return false;
  const QModelIndex checking = controller->model()->index(6);
  if (!controller->tableView()->selectionModel()->isSelected(checking))
    controller->tableView()->selectionModel()->setCurrentIndex(checking, QItemSelectionModel::ClearAndSelect);
  return true;
}

// The editor of the selected account, opened from its row as a double click opens it.
bool AccountEditorReady(QWidget* window) {
  if (!AccountsReady(window)) return false;
  AccountsController* controller = AccountsIn(window);
  if (!controller->editController()) controller->onTableViewDoubleClick();
  AccountEditController* editor = controller->editController();
  return editor && editor->isLoaded() && Popover::popoverForController(editor);
}

QList<QWidget*> AccountEditorOverlays(QWidget* window) {
  AccountsController* controller = AccountsIn(window);
  if (!controller || !controller->editController()) return {};
  return {Popover::popoverForController(controller->editController())};
}

// A form with a description field in which the user has typed "Gr": the description pop-up lists what the
// document's transactions offer for it.
class SuggestionsScene : public QWidget {
 public:
  explicit SuggestionsScene(Document* document) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(16, 16, 16, 16);
    description = new QLineEdit(this);
    auto* category = new QLineEdit(this);
    auto* payee = new QLineEdit(this);
    form->addRow(LocalizedString(401, u"Description"_s), description);
    form->addRow(LocalizedString(2012, u"Category"_s), category);
    form->addRow(LocalizedString(419, u"Payee"_s), payee);
    resize(460, 300);
    controller = new DescriptionSearchController(this);
    controller->setDatabase(document);
    controller->attachTextField(description);
  }

  QLineEdit* description = nullptr;
  DescriptionSearchController* controller = nullptr;

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (typed_) return;
    typed_ = true;
    // Typed as a user types, once the window is up.
    QTimer::singleShot(0, this, [this] {
      description->setFocus(Qt::OtherFocusReason);
      for (const QString& letter : {u"G"_s, u"r"_s}) {
        QKeyEvent press(QEvent::KeyPress, letter == u"G"_s ? Qt::Key_G : Qt::Key_R,
                        letter == u"G"_s ? Qt::ShiftModifier : Qt::NoModifier, letter);
        QCoreApplication::sendEvent(description, &press);
      }
    });
  }

 private:
  bool typed_ = false;
};

// Ready once the pop-up is open and the user has moved down to its second row with the arrow key.
bool SuggestionsSceneReady(QWidget* window) {
  auto* scene = static_cast<SuggestionsScene*>(window);
  if (!scene->controller->isVisible()) return false;
  SuggestionsTableController* table = scene->controller->suggestionsTableController();
  for (int press = 0; press < 2 && table->selectedRow() < 1; ++press) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(scene->description, &down);
  }
  return true;
}

// The category of the template with that name, made when the template lacks it.
uint64_t CategoryNamed(quenz::DataBase& db, const std::u32string& name, uint64_t root) {
  for (const auto& category : db.Categories().GetSubtree(4)) {
    if (db.GetString(category->Data.NameID) == name) return category->Header.ID;
  }
  return db.Categories().AddByName(name, root);
}

std::unique_ptr<QWidget> MakeSuggestionsWindowController(ScreenshotSceneContext& context) {
  auto* document = new Document(&context.keeper);
  document->newFromTemplate({StringTableLanguage()});
  document->queue().sync([document] {
    quenz::DataBase& db = *document->database();
    quenz::TAccount wallet;
    wallet.Name = U"Wallet";
    const uint64_t account = db.Accounts().Add(wallet);
    const std::pair<const char32_t*, const char32_t*> expenses[] = {
        {U"Grocery store", U"Groceries"},  {U"Green market", U"Groceries"},    {U"Weekly groceries", U"Food"},
        {U"Greek restaurant", U"Restaurants"}, {U"Supermarket", U"Groceries"}, {U"Bus ticket", U"Public transport"},
        {U"Coffee to go", U"Coffee and snacks"}};
    for (const auto& [name, category] : expenses) {
      quenz::TTransaction transaction;
      transaction.Name = name;
      transaction.Data.WithdrawAccountID = account;
      transaction.Data.WithdrawAmount = 12.5;
      transaction.Categories.CategoryID = CategoryNamed(db, category, 2);
      db.Transactions().Add(transaction, quenz::TSchedule());
    }
  });
  return std::make_unique<SuggestionsScene>(document);
}

// A household's currencies: the template's, with six in use, the euro the default one, and the rates of a
// recent download, all quoted against the dollar: the list shows the others' rates to the euro through it.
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
    if (!ids.count(U"USD") || !ids.count(U"EUR")) return;
    db.UserSettings.DefaultCurrencyID = ids[U"EUR"];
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

// A window of the document over which the transaction form opens for a stored transfer from a dollar
// account to a euro card, with its rate, category, payee and comment.
class TransactionEditScene : public QWidget {
 public:
  explicit TransactionEditScene(Document* document) : document_(document) {
    setWindowTitle(LocalizedString(2000, u"Transaction"_s));
    resize(560, 640);
    document->queue().sync([this, document] {
      quenz::DataBase& db = *document->database();
      uint64_t dollar = 0, euro = 0;
      for (const auto& currency : db.Currencies().GetAll()) {
        if (currency.GetCode() == U"USD") dollar = currency.Header.ID;
        if (currency.GetCode() == U"EUR") euro = currency.Header.ID;
      }
      db.SetExRate(dollar, euro, 0.92);
      quenz::TAccount account;
      account.Name = U"Checking";
      account.Data.CurrencyID = dollar;
      const uint64_t checking = db.Accounts().Add(account);
      account.Name = U"Euro travel card";
      account.Data.CurrencyID = euro;
      account.Data.ImageIndex = 0;
      const uint64_t card = db.Accounts().Add(account);
      quenz::TTransaction transfer;
      transfer.Name = U"Top-up for the Lisbon trip";
      transfer.Comment = U"Hotel and museum tickets";
      transfer.Data.WithdrawAccountID = checking;
      transfer.Data.TargetAccountID = card;
      transfer.Data.WithdrawAmount = 500;
      transfer.Data.TargetAmount = 460;
      transfer.Categories.CategoryID = db.Categories().AddByName(U"Travel", 2);
      transfer.Categories.PayeeID = db.Categories().AddByName(U"Lisbon Bank", 7);
      transactionID_ = db.Transactions().Add(transfer, quenz::TSchedule());
    });
  }

  // Opens the form once the window is up; ready once the transfer has reached it.
  bool ready() {
    if (!form_) {
      form_ = new TransactionEditController;
      form_->setDocument(document_);
      form_->setTransactionID(transactionID_);
      popover_ = Popover::present(form_, QRect(width() / 2 - 40, 16, 80, 24), this, RectEdge::MaxY);
    }
    return form_ && form_->isLoaded();
  }
  QList<QWidget*> overlays() const { return popover_ ? QList<QWidget*>{popover_.data()} : QList<QWidget*>{}; }

 private:
  Document* document_;
  uint64_t transactionID_ = 0;
  QPointer<TransactionEditController> form_;
  QPointer<Popover> popover_;
};

std::unique_ptr<QWidget> MakeTransactionEditController(ScreenshotSceneContext& context) {
  auto* document = new Document(&context.keeper);
  document->newFromTemplate({StringTableLanguage()});
  return std::make_unique<TransactionEditScene>(document);
}

// The transaction form of a scheduled payment with its schedule form open beside the schedule button, as
// the button opens it: a quarterly tax payment on the 15th of January, April, July and October, for a year.
class ScheduleEditScene : public QWidget {
 public:
  explicit ScheduleEditScene(Document* document) : document_(document) {
    setWindowTitle(LocalizedString(2000, u"Transaction"_s));
    resize(900, 640);
    document->queue().sync([this, document] {
      quenz::DataBase& db = *document->database();
      quenz::TAccount account;
      account.Name = U"Checking";
      quenz::TTransaction tax;
      tax.Name = U"Estimated income tax";
      tax.Comment = U"Quarterly payment";
      tax.Data.WithdrawAccountID = db.Accounts().Add(account);
      tax.Data.WithdrawAmount = 1250;
      tax.Categories.CategoryID = db.Categories().AddByName(U"Taxes", 2);
      quenz::TSchedule schedule;
      schedule.ScheduleType = 4;
      schedule.Day = 15;
      // The next payment still to come, and a year of them.
      quenz::QDate next = quenz::QDate::Today() + 1;
      while (next.Day() != 15 || next.Month() % 3 != 0) next += 1;
      schedule.BeginDate = next;
      schedule.End = true;
      schedule.EndDate = quenz::QDate(next.Year() + 1, next.Month(), 14);
      for (int m = 0; m < 12; ++m) schedule.Months[m] = m % 3 == 0;
      tax.Data.Date = schedule.BeginDate;
      transactionID_ = db.Transactions().Add(tax, schedule);
    });
  }

  // Opens the transaction form once the window is up, then, once it is loaded, its schedule form.
  bool ready() {
    if (!form_) {
      form_ = new TransactionEditController;
      form_->setDocument(document_);
      form_->setTransactionID(transactionID_);
      popover_ = Popover::present(form_, QRect(60, 16, 80, 24), this, RectEdge::MaxY);
      return false;
    }
    if (!form_->isLoaded() || !form_->view()->scheduleButton()->isVisible()) return false;
    if (!editor_) {
      form_->view()->scheduleButton()->click();
      editor_ = form_->findChild<ScheduleEditController*>();
    }
    return editor_ && Popover::popoverForController(editor_) && editor_->isVisible();
  }
  QList<QWidget*> overlays() const {
    QList<QWidget*> shown;
    if (popover_) shown.append(popover_.data());
    if (editor_ && Popover::popoverForController(editor_)) shown.append(Popover::popoverForController(editor_));
    return shown;
  }

 private:
  Document* document_;
  uint64_t transactionID_ = 0;
  QPointer<TransactionEditController> form_;
  QPointer<Popover> popover_;
  QPointer<ScheduleEditController> editor_;
};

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
  // At the size the program opens it with, so that the picture shows what a new user sees.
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
      {.name = u"SuggestionsWindowController"_s,
       .make = &MakeSuggestionsWindowController,
       .ready = &SuggestionsSceneReady,
       .overlays = [](QWidget* window) -> QList<QWidget*> {
         return {static_cast<SuggestionsScene*>(window)->controller->window()};
       }},
      {.name = u"AccountsController"_s, .make = &MakeAccountsWindow, .ready = &AccountsReady},
      {.name = u"AccountEditController"_s,
       .make = &MakeAccountsWindow,
       .ready = &AccountEditorReady,
       .overlays = &AccountEditorOverlays},
      {.name = u"CurrenciesController"_s, .make = &MakeCurrenciesController, .ready = &CurrenciesControllerReady},
      {.name = u"CurrencyEditController"_s,
       .make = &MakeCurrenciesController,
       .ready = &CurrencyEditControllerReady,
       .overlays = &CurrencyEditControllerOverlays},
      {.name = u"TransactionsController"_s,
       .make = &MakeTransactionsController,
       .ready = [](QWidget* window) { return static_cast<TransactionsController*>(window)->data() != nullptr; }},
      {.name = u"TransactionEditController"_s,
       .make = &MakeTransactionEditController,
       .ready = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->ready(); },
       .overlays = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->overlays(); }},
      {.name = u"ScheduleEditController"_s,
       .make = [](ScreenshotSceneContext& context) -> std::unique_ptr<QWidget> {
         auto* document = new Document(&context.keeper);
         document->newFromTemplate({StringTableLanguage()});
         return std::make_unique<ScheduleEditScene>(document);
       },
       .ready = [](QWidget* window) { return static_cast<ScheduleEditScene*>(window)->ready(); },
       .overlays = [](QWidget* window) { return static_cast<ScheduleEditScene*>(window)->overlays(); }},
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
      {.name = u"AboutWindow"_s,
       .make = [](ScreenshotSceneContext&) -> std::unique_ptr<QWidget> { return std::make_unique<AboutWindow>(); }},
  };
}
