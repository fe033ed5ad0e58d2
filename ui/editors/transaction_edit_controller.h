// The popover form in which one transaction is created or changed: its kind (expense, income, transfer),
// accounts, amounts with quantity, price and exchange rate, date and time, schedule (for a new transaction
// or a scheduled one), category and payee (picked from menus, completed by suggestions, or typed as new
// names), description, comment, cleared state and star.
//
// Opening it: make it by the identifier "TransactionEditController" (or directly), then
//   form->setDocument(document);
//   form->setTransactionID(id);      // 0 for a new transaction
//   form->setAccountID(accountID);   // a new transaction's withdraw account, when the outline shows one
//   Popover::present(form, rowRect, outlineViewport, RectEdge::MaxY);
// Showing the form runs viewDidLoad(), which queues the loading; nothing else is to be set. The schedule
// row's button opens the schedule editor (ScheduleEditController) in a popover beside it, announced by
// editScheduleRequested(); each change made there comes back through onScheduleUpdated().
//
// The description, category and payee fields complete through DescriptionSearchController and two
// CategorySearchControllers (roots 4 and 7) that the form makes and attaches to them.
//
// The save rules are PopoverEditor's: an existing transaction is saved when its popover closes with
// changes, a new one only by Save; Escape, Cancel and a detached window's close drop the changes. A field
// the user left as it was shown is no edit: a rounded amount, a display form of a stored text or the
// seconds of a time are never written back for having been shown. An entry deleted meanwhile (by undo, by
// a merge or by cloud synchronisation) is never written back: the form closes as soon as it learns of the
// loss and tells transactionLost().
//
// Lives on the main thread. The transaction is read, and written with the categories and payees it names
// anew, by blocks on the document's work queue, each working on its own copies; the amount rules, the
// accounts' exchange rate and the formatting of amounts run on the main thread inside the queue's
// exclusive(), since the engine is never used while a block runs. The document is not owned.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "account.h"
#include "category.h"
#include "category_search_controller_delegate.h"
#include "description_search_controller_delegate.h"
#include "popover_editor.h"
#include "schedule.h"
#include "transaction.h"
#include "view_node.h"

class CategorySearchController;
class DescriptionSearchController;
class Document;
namespace quenz {
class DataBase;
}
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
#include <QMenu>
class QPushButton;
class QToolButton;
class SegmentedControl;

class TransactionEditController : public PopoverEditor,
                                  public DescriptionSearchControllerDelegate,
                                  public CategorySearchControllerDelegate {
  Q_OBJECT

 public:
  // The kind segments of transactionType.
  enum Kind : int { kExpense = 0, kIncome = 1, kTransfer = 2 };
  explicit TransactionEditController(QWidget* parent = nullptr);
  ~TransactionEditController() override;

  void setDocument(Document* document);
  Document* document() const;
  void setTransactionID(uint64_t id) { transactionID_ = id; }
  uint64_t transactionID() const { return transactionID_; }
  void setAccountID(std::optional<uint64_t> accountID) { accountID_ = accountID; }
  std::optional<uint64_t> accountID() const { return accountID_; }

  // Titles the controls and queues the loading of the transaction. Once; showing the form calls it.
  void viewDidLoad();
  // Whether the loaded transaction has reached the controls.
  bool isLoaded() const { return loaded_; }

  bool isNewEntry() const override { return transaction_.Header.ID == 0; }
  bool hasChanges() const override;
  void saveData() override;
  bool entryStillStored() override;

  // The form's working records.
  const quenz::TTransaction& transaction() const { return transaction_; }
  const quenz::TSchedule& schedule() const { return schedule_; }
  const quenz::TAccount& withdrawAccount() const { return withdrawAccount_; }
  const quenz::TAccount& targetAccount() const { return targetAccount_; }
  const quenz::TCategory& category() const { return category_; }
  const quenz::TCategory& payee() const { return payee_; }
  bool isTemplate() const { return isTemplate_; }
  bool isModified() const { return isModified_; }
  int selectedKind() const;
  QString title() const { return windowTitle(); }

  // The number typed in an amount field: its digits, "-" and the locale's decimal separator only; 0 when
  // they make no number.
  static double doubleFromString(const QString& text);
  // A rate or quantity as the form shows it: up to 10 fraction digits, no trailing zeros.
  static QString numberText(double value, bool grouping);

  // The controls, for the outline's tests and the screenshots.
  SegmentedControl* transactionType() const { return transactionType_; }
  QLineEdit* nameText() const { return nameText_; }
  QLineEdit* commentText() const { return commentText_; }
  QCheckBox* transactionStatus() const { return transactionStatus_; }
  QToolButton* starButton() const { return starButton_; }
  QDateTimeEdit* datePicker() const { return datePicker_; }
  QPushButton* withdrawAccountButton() const { return withdrawAccountButton_; }
  QPushButton* targetAccountButton() const { return targetAccountButton_; }
  QToolButton* swapButton() const { return swapButton_; }
  QLineEdit* withdrawAmountText() const { return withdrawAmountText_; }
  QLineEdit* targetAmountText() const { return targetAmountText_; }
  QLineEdit* exchangeRateText() const { return exchangeRateText_; }
  QLineEdit* quantityText() const { return quantityText_; }
  QLineEdit* priceText() const { return priceText_; }
  QToolButton* showAmountDetailsButton() const { return showAmountDetailsButton_; }
  QToolButton* showAmountDetailsButton2() const { return showAmountDetailsButton2_; }
  QWidget* withdrawAccountView() const { return withdrawAccountView_; }
  QWidget* withdrawAmountView() const { return withdrawAmountView_; }
  QWidget* exchangeRateView() const { return exchangeRateView_; }
  QWidget* targetAccountView() const { return targetAccountView_; }
  QWidget* targetAmountView() const { return targetAmountView_; }
  QWidget* quantityView() const { return quantityView_; }
  QWidget* priceView() const { return priceView_; }
  QWidget* scheduleView() const { return scheduleView_; }
  QComboBox* scheduleType() const { return scheduleType_; }
  QPushButton* scheduleButton() const { return scheduleButton_; }
  QLineEdit* categoryText() const { return categoryText_; }
  QLabel* categoryImage() const { return categoryImage_; }
  QToolButton* categoryButton() const { return categoryButton_; }
  QLineEdit* payeeText() const { return payeeText_; }
  QLabel* payeeImage() const { return payeeImage_; }
  QToolButton* payeeButton() const { return payeeButton_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  // The suggestion pop-ups of the description, category and payee fields.
  DescriptionSearchController* descriptionSearchController() const { return descriptionSearchController_; }
  CategorySearchController* categorySearchController() const { return categorySearchController_; }
  CategorySearchController* payeeSearchController() const { return payeeSearchController_; }
  // The menu popped up last (accounts, categories or payees), while it exists.
  QMenu* lastMenu() const { return lastMenu_; }
  // Whether the lists behind the menus have been fetched.
  bool hasAccountsList() const { return accounts_.has_value(); }
  bool hasCategoriesList() const { return categories_.has_value(); }
  bool hasPayeesList() const { return payees_.has_value(); }

 public Q_SLOTS:
  void transactionTypeClick();
  void onStarClick();
  void showAmountDetailsClick(bool on);

  void onWithdrawAmountAction();
  void onTargetAmountAction();
  void onExRateAction();
  void onQuantityAction();
  void onPriceAction();

  void onWithdrawAccountClick();
  void onTargetAccountClick();
  void onWithdrawAccountSelected(const ViewNodePtr& row);
  void onTargetAccountSelected(const ViewNodePtr& row);
  void swapAccountsClick();
  void onCategoryClick();
  void onPayeeClick();
  void onCategorySelected(const ViewNodePtr& row);
  void onPayeeSelected(const ViewNodePtr& row);

  void onScheduleTypeChanged(int item);
  void onDateChange();
  // From the schedule editor: the form's schedule becomes `schedule`.
  void onScheduleUpdated(const quenz::TSchedule& schedule);

  // What the suggestion pop-ups report. A description suggestion brings its category; one without a
  // category leaves the category chosen before as it is. A category suggestion of `parentID` (4
  // categories, 7 payees) chooses that entry; none (the typed text changed) makes the text a new name.
  void takeDescriptionSuggestion(const QString& entryName, uint64_t categoryID, uint32_t categoryImage,
                                 const QString& categoryName);
  void takeCategorySuggestion(uint64_t parentID, bool chosen, uint64_t categoryID, uint32_t categoryImage,
                              const QString& categoryName);

  // The suggestion pop-ups' messages, handed to the two above. The form does not answer
  // categorySuggestionCanceled: Escape goes on to close the form.
  void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField) override;
  void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField) override;

 Q_SIGNALS:
  // The schedule button: the schedule editor opens for `schedule` and answers with onScheduleUpdated().
  void editScheduleRequested(const quenz::TSchedule& schedule);
  // The transaction no longer exists in the store; the form closes without writing.
  void transactionLost();
  // The write of saveData() has been queued (the outline's tests wait for the queue after it).
  void saveQueued();

 protected:
  void showEvent(QShowEvent* event) override;
  void entryLost() override;

 private:
  struct Loaded {
    quenz::TTransaction transaction;
    quenz::TSchedule schedule;
    quenz::TAccount withdrawAccount;
    quenz::TAccount targetAccount;
    quenz::TCategory category;
    quenz::TCategory payee;
    bool isTemplate = false;
    bool lost = false;
  };
  // On the work queue.
  static Loaded load(quenz::DataBase& db, uint64_t transactionID, std::optional<uint64_t> accountID);
  void show(const Loaded& loaded);
  void lose();
  void checkStillStored();

  void updateView();
  void updateAmountView();
  void updateAccountsView();
  void updateCategoriesView();
  void onAccountSelected();
  // The two accounts of a transaction, for what the withdraw and target sides do alike.
  enum class Side { Withdraw, Target };
  void onAccountClick(Side side);
  void selectAccount(Side side, const ViewNodePtr& row);
  // The same for the categories and the payees, told apart by the root of their tree.
  void onCategoryListClick(uint64_t root);
  void selectCategory(uint64_t root, const ViewNodePtr& row);
  // Whether the pickers' `list` (read once a window) is there; if not, reads it with `read` on the data
  // base queue and calls `again` on the main thread once it has.
  bool haveList(std::optional<std::vector<ViewNodePtr>> TransactionEditController::*list,
                std::function<std::vector<ViewNodePtr>(Document*)> read,
                std::function<void(TransactionEditController*)> again);
  bool twoCurrencies() const;
  // Runs an amount rule on the form's transaction, serialised with the engine's queue.
  void applyRule(const std::function<void(quenz::TTransaction&)>& rule);
  void amountAction(QLineEdit* field, double current, const std::function<void(quenz::TTransaction&, double)>& rule);
  void setFieldText(QLineEdit* field, const QString& text);
  void popUp(QMenu* menu, QWidget* button);
  void showStar();
  // Fits the popover (or the form) to the rows shown.
  void fitPopover();

  QPointer<Document> document_;
  uint64_t transactionID_ = 0;
  std::optional<uint64_t> accountID_;
  bool didLoad_ = false;
  bool loaded_ = false;
  bool focusedOnce_ = false;
  bool isTemplate_ = false;
  bool isModified_ = false;

  quenz::TTransaction transaction_;
  quenz::TSchedule schedule_;
  quenz::TAccount withdrawAccount_;
  quenz::TAccount targetAccount_;
  quenz::TCategory category_;
  quenz::TCategory payee_;
  // The transaction as loaded, for the change test, and what the date picker showed of it.
  quenz::TTransaction loadedTransaction_;
  QDateTime loadedDateTime_;

  std::optional<std::vector<ViewNodePtr>> accounts_;
  std::optional<std::vector<ViewNodePtr>> categories_;
  std::optional<std::vector<ViewNodePtr>> payees_;
  QPointer<QMenu> lastMenu_;

  SegmentedControl* transactionType_ = nullptr;
  QLineEdit* nameText_ = nullptr;
  QLineEdit* commentText_ = nullptr;
  QCheckBox* transactionStatus_ = nullptr;
  QToolButton* starButton_ = nullptr;
  QDateTimeEdit* datePicker_ = nullptr;
  QPushButton* withdrawAccountButton_ = nullptr;
  QPushButton* targetAccountButton_ = nullptr;
  QToolButton* swapButton_ = nullptr;
  QLineEdit* withdrawAmountText_ = nullptr;
  QLineEdit* targetAmountText_ = nullptr;
  QLineEdit* exchangeRateText_ = nullptr;
  QLineEdit* quantityText_ = nullptr;
  QLineEdit* priceText_ = nullptr;
  QToolButton* showAmountDetailsButton_ = nullptr;
  QToolButton* showAmountDetailsButton2_ = nullptr;
  QWidget* withdrawAccountView_ = nullptr;
  QWidget* withdrawAmountView_ = nullptr;
  QWidget* exchangeRateView_ = nullptr;
  QWidget* targetAccountView_ = nullptr;
  QWidget* targetAmountView_ = nullptr;
  QWidget* quantityView_ = nullptr;
  QWidget* priceView_ = nullptr;
  QWidget* dateView_ = nullptr;
  QWidget* scheduleView_ = nullptr;
  QComboBox* scheduleType_ = nullptr;
  QPushButton* scheduleButton_ = nullptr;
  QLineEdit* categoryText_ = nullptr;
  QLabel* categoryImage_ = nullptr;
  QToolButton* categoryButton_ = nullptr;
  QLineEdit* payeeText_ = nullptr;
  QLabel* payeeImage_ = nullptr;
  QToolButton* payeeButton_ = nullptr;
  QWidget* buttonsView_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  DescriptionSearchController* descriptionSearchController_ = nullptr;
  CategorySearchController* categorySearchController_ = nullptr;
  CategorySearchController* payeeSearchController_ = nullptr;
  QList<QLabel*> rowLabels_;
  int maxPopoverHeight_ = 0;
};
