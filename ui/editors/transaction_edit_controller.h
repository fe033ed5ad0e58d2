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
// The form is three parts: the widgets (TransactionEditView, its child, through which tests and the
// screenshot scenes reach the controls), the records and the rules that act on them (TransactionDraft, no
// widgets), and this controller between them, which carries each user action to the draft, shows what the
// draft then holds, reads and writes the records on the document's queue and pops up the pickers' menus.
//
// Lives on the main thread. The transaction is read, and written with the categories and payees it names
// anew, by blocks on the document's work queue, each working on its own copies; the amount rules, the
// accounts' exchange rate and the formatting of amounts run on the main thread inside the queue's
// exclusive(), since the engine is never used while a block runs. The document is not owned.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "popover_editor.h"
#include "schedule.h"
#include "transaction_draft.h"
#include "view_node.h"

class CategorySearchController;
class DescriptionSearchController;
class Document;
class QLineEdit;
class QMenu;
class Suggestion;
class TransactionEditView;

class TransactionEditController : public PopoverEditor {
  Q_OBJECT

 public:
  // The kind segments of transactionType, as the draft numbers them.
  static constexpr int kExpense = TransactionDraft::kExpense;
  static constexpr int kIncome = TransactionDraft::kIncome;
  static constexpr int kTransfer = TransactionDraft::kTransfer;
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
  bool isLoaded() const override { return loaded_; }

  bool isNewEntry() const override { return draft_.transaction().Header.ID == 0; }
  bool hasChanges() const override;
  void saveData() override;
  bool entryStillStored() override;

  // The form's controls and its working records.
  TransactionEditView* view() const { return view_; }
  const TransactionDraft& draft() const { return draft_; }
  QString title() const { return windowTitle(); }

  // The suggestion pop-ups of the description, category and payee fields.
  DescriptionSearchController* descriptionSearchController() const { return descriptionSearchController_; }
  CategorySearchController* categorySearchController() const { return categorySearchController_; }
  CategorySearchController* payeeSearchController() const { return payeeSearchController_; }
  // The menu popped up last (accounts, categories or payees), while it exists.
  QMenu* lastMenu() const;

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

  // The suggestion pop-ups' signals, handed to the two above. The form does not answer
  // categorySuggestionCanceled: Escape goes on to close the form.
  void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField);
  void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField);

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
  using Side = TransactionDraft::Side;
  void connectView();
  void show(const TransactionDraft::Loaded& loaded);
  void checkStillStored();
  // What the free fields hold, for the draft's change test and its records to write.
  TransactionDraft::Fields fields() const;

  void updateView();
  void updateAmountView();
  void updateAccountsView();
  void updateCategoriesView();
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
  // An amount field's edit: none when the field still holds what it was filled with; otherwise its number
  // goes to the draft's `enter`, and the fields are rewritten when the draft took it.
  void amountAction(QLineEdit* field, bool (TransactionDraft::*enter)(double));
  void popUp(QMenu* menu, QWidget* button);
  // Fits the popover (or the form) to the rows shown.
  void fitPopover();

  QPointer<Document> document_;
  uint64_t transactionID_ = 0;
  std::optional<uint64_t> accountID_;
  bool didLoad_ = false;
  bool loaded_ = false;
  bool focusedOnce_ = false;

  TransactionEditView* view_ = nullptr;
  TransactionDraft draft_;

  std::optional<std::vector<ViewNodePtr>> accounts_;
  std::optional<std::vector<ViewNodePtr>> categories_;
  std::optional<std::vector<ViewNodePtr>> payees_;
  QPointer<QMenu> lastMenu_;

  DescriptionSearchController* descriptionSearchController_ = nullptr;
  CategorySearchController* categorySearchController_ = nullptr;
  CategorySearchController* payeeSearchController_ = nullptr;
  int maxPopoverHeight_ = 0;
};
