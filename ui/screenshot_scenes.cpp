// The list of screenshot scenes. A new window adds one entry at the end: its controller class and a
// function that builds it with the data a user would have (see screenshot_scene.h).
#include <QMainWindow>
#include <QPointer>

#include <QListWidget>

#include "account.h"
#include "accounts.h"
#include "app_delegate.h"
#include "categories.h"
#include "currencies.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "localized_string.h"
#include "image_picker_controller.h"
#include "popover.h"
#include "screenshot_scene.h"
#include "start_window.h"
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
      {.name = u"ImagePickerController"_s, .make = &MakeImagePicker},
      {.name = u"TransactionEditController"_s,
       .make = &MakeTransactionEditController,
       .ready = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->ready(); },
       .overlays = [](QWidget* window) { return static_cast<TransactionEditScene*>(window)->overlays(); }},
  };
}
