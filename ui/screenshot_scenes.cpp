// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QCoreApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <map>

#include <QListWidget>

#include "account.h"
#include "accounts.h"
#include "app_delegate.h"
#include "categories.h"
#include "currencies.h"
#include "currency.h"
#include "database.h"
#include "description_search_controller.h"
#include "document.h"
#include "image_picker_controller.h"
#include "localized_string.h"
#include "popover.h"
#include "screenshot_scene.h"
#include "start_window.h"
#include "suggestions_table_controller.h"
#include "suggestions_window.h"
#include "transaction_edit_controller.h"
#include "transactions.h"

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

// The picker as it opens from an account's icon button, on the food section with one icon chosen.
std::unique_ptr<QWidget> MakeImagePicker(ScreenshotSceneContext&) {
  auto picker = std::make_unique<ImagePickerController>();
  picker->tableView()->setCurrentRow(1);
  picker->collectionView()->setCurrentRow(9);
  return picker;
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
      {.name = u"TransactionEditController"_s,
       .make = &MakeTransactionEditController,
       .ready = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->ready(); },
       .overlays = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->overlays(); }},
  };
}
