/*
 * Carries each user action from the form's widgets to the draft and then redraws the affected
 * controls from what the draft holds. The document and the ids have to be set before the first
 * show, because viewDidLoad() runs once, passes them on and queues the read. show() then fills the
 * controls and sets loaded_, without which hasChanges() reports nothing and saveData() does
 * nothing. Kind, accounts, amounts and schedule go into the draft as they are set, while the typed
 * texts, cleared state and star are gathered from the widgets by fields(). Picker lists are read
 * on the document's queue at the first click and kept for later ones.
 */
#include "transaction_edit_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "account_picker.h"
#include "accounts.h"
#include "categories.h"
#include "category_picker.h"
#include "category_search_controller.h"
#include "conversions.h"
#include "database.h"
#include "description_search_controller.h"
#include "dismiss_controller.h"
#include "document.h"
#include "document_operations.h"
#include "localized_string.h"
#include "notifications.h"
#include "popover.h"
#include "schedule_edit_controller.h"
#include "segmented_control.h"
#include "suggestion.h"
#include "transaction_edit_view.h"
#include "transactions.h"

using namespace Qt::Literals::StringLiterals;
using quenz::kCategoriesRoot;
using quenz::kPayeesRoot;

TransactionEditController::TransactionEditController(QWidget* parent) : PopoverEditor(parent) {
  setObjectName(u"TransactionEditController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new TransactionEditView(this);
  layout->addWidget(view_);
  setMinimumWidth(400);
  connectView();
}

// The slots are wired once, from the constructor, so they can run before an entry has loaded or a
// document is set. That is why the handlers that need the document or the search controllers test
// for them first.
void TransactionEditController::connectView() {
  using C = TransactionEditController;
  TransactionEditView* v = view_;
  connect(v->transactionType(), &SegmentedControl::clicked, this, &C::transactionTypeClick);
  connect(v->starButton(), &QToolButton::clicked, this, &C::onStarClick);
  connect(v->showAmountDetailsButton(), &QToolButton::clicked, this, &C::showAmountDetailsClick);
  connect(v->showAmountDetailsButton2(), &QToolButton::clicked, this, &C::showAmountDetailsClick);
  // editingFinished comes on Return or when the field loses focus, so typing 12.50 reaches the
  // draft as one number and not as 1, 12 and so on. It also comes for a field that was merely
  // passed through, which amountAction() sorts out.
  connect(v->withdrawAmountText(), &QLineEdit::editingFinished, this, &C::onWithdrawAmountAction);
  connect(v->targetAmountText(), &QLineEdit::editingFinished, this, &C::onTargetAmountAction);
  connect(v->exchangeRateText(), &QLineEdit::editingFinished, this, &C::onExRateAction);
  connect(v->quantityText(), &QLineEdit::editingFinished, this, &C::onQuantityAction);
  connect(v->priceText(), &QLineEdit::editingFinished, this, &C::onPriceAction);
  connect(v->withdrawAccountButton(), &QPushButton::clicked, this, &C::onWithdrawAccountClick);
  connect(v->targetAccountButton(), &QPushButton::clicked, this, &C::onTargetAccountClick);
  connect(v->swapButton(), &QToolButton::clicked, this, &C::swapAccountsClick);
  connect(v->categoryButton(), &QToolButton::clicked, this, &C::onCategoryClick);
  connect(v->payeeButton(), &QToolButton::clicked, this, &C::onPayeeClick);
  // activated is sent for a choice made by the user, not for an index set by code, so filling the
  // combo box does not come back as an edit of the schedule.
  connect(v->scheduleType(), &QComboBox::activated, this, &C::onScheduleTypeChanged);
  // The draft's schedule is read at the moment of the click, so the editor opens with the latest
  // choice of type and date and not with the schedule as loaded.
  connect(v->scheduleButton(), &QPushButton::clicked, this, [this] { Q_EMIT editScheduleRequested(draft_.schedule()); });
  // The schedule form opens beside its button and hands every change back at once.
  connect(this, &C::editScheduleRequested, this, [this](const quenz::TSchedule& schedule) {
    ScheduleEditController* editor = ScheduleEditController::present(schedule, view_->scheduleButton());
    connect(editor, &ScheduleEditController::scheduleUpdated, this, &C::onScheduleUpdated);
  });
  // Unlike the combo box's activated, this signal is also sent when code sets the date. Code here
  // that fills the picker therefore blocks its signals, or the draft would take the filling for a
  // date the user entered.
  connect(v->datePicker(), &QDateTimeEdit::dateTimeChanged, this, &C::onDateChange);
  connect(v->okButton(), &QPushButton::clicked, this, &C::onSaveClick);
  connect(v->cancelButton(), &QPushButton::clicked, this, &C::onCancelClick);
}

TransactionEditController::~TransactionEditController() = default;

// Has to come before the form is shown: viewDidLoad() hands the document to the search controllers
// and queues the loading once, and a later call here repeats neither.
void TransactionEditController::setDocument(Document* document) {
  document_ = document;
  watchDocument(document);
  // The amount rules and the accounts' rate are engine calls made from the main thread.
  QPointer<Document> guard(document);
  // The draft gets a way to run a block exclusively without knowing the document. The guard is
  // looked at on each call, not now; once the document is gone the block still runs, directly, so
  // the draft's step is not silently dropped.
  draft_.setExclusive([guard](const std::function<void()>& block) {
    if (guard) guard->queue().exclusive(block);
    else block();
  });
}

Document* TransactionEditController::document() const { return document_; }

QMenu* TransactionEditController::lastMenu() const { return lastMenu_; }

void TransactionEditController::viewDidLoad() {
  // Showing the form calls this each time, and a direct call may have come before. A second pass
  // would make a second set of search controllers on the same fields and queue another load that
  // overwrites the user's edits.
  if (didLoad_) return;
  didLoad_ = true;
  setPopoverDetached(false);

  setWindowTitle(draft_.isTemplate() ? LocalizedString(1223, u"Template"_s) : LocalizedString(2000, u"Transaction"_s));
  view_->setTexts();
  view_->showStar();

  // Until the entry arrives the form is the new entry it would be: Save and Cancel for ID 0 only.
  setButtonsView(view_->buttonsView());
  // Judged by the requested id, as the draft has no record yet. show() calls updateButtonsView()
  // again once the entry is known.
  view_->buttonsView()->setVisible(transactionID_ == 0);

  descriptionSearchController_ = new DescriptionSearchController(this);
  connect(descriptionSearchController_, &DescriptionSearchController::descriptionSuggested, this,
          &TransactionEditController::descriptionSuggested);
  descriptionSearchController_->setDatabase(document_);
  descriptionSearchController_->attachTextField(view_->nameText());
  categorySearchController_ = new CategorySearchController(this);
  connect(categorySearchController_, &CategorySearchController::categorySuggested, this,
          &TransactionEditController::categorySuggested);
  categorySearchController_->setDatabase(document_);
  categorySearchController_->setParentID(kCategoriesRoot);
  categorySearchController_->attachTextField(view_->categoryText());
  // The payee field uses the same class and the same slot as the category field. The parent id
  // that comes with the signal tells the two apart in categorySuggested().
  payeeSearchController_ = new CategorySearchController(this);
  connect(payeeSearchController_, &CategorySearchController::categorySuggested, this,
          &TransactionEditController::categorySuggested);
  payeeSearchController_->setDatabase(document_);
  payeeSearchController_->setParentID(kPayeesRoot);
  payeeSearchController_->attachTextField(view_->payeeText());
  // A first guess from the id alone: a stored template also has a schedule, but that is known only
  // after loading, so show() decides again.
  view_->scheduleView()->setVisible(transactionID_ == 0);
  updateView();

  // Without a document the form stays as laid out so far, and loaded_ stays false, so it has no
  // changes to report and nothing to save.
  if (!document_) return;
  // The block works on copies: the form may be gone by the time it runs.
  QPointer<TransactionEditController> self(this);
  Document* document = document_;
  const uint64_t id = transactionID_;
  const std::optional<uint64_t> accountID = accountID_;
  document->queue().async([self, document, id, accountID] {
    TransactionDraft::Loaded loaded = TransactionDraft::load(*document->database(), id, accountID);
    // Loading touches no widget on the queue; the finished records travel back by value and are
    // shown on the main thread.
    runOnMainThread(self, [self, loaded] { self->show(loaded); });
  });
}

void TransactionEditController::showEvent(QShowEvent* event) {
  viewDidLoad();
  PopoverEditor::showEvent(event);
  // A widget can be shown more than once. The cursor goes to the description the first time and is
  // left alone afterwards, so a later show does not pull it out of the field being edited.
  if (!focusedOnce_) {
    focusedOnce_ = true;
    view_->nameText()->setFocus(Qt::OtherFocusReason);
  }
}

// ---- Loading -------------------------------------------------------------------------------------------

void TransactionEditController::show(const TransactionDraft::Loaded& loaded) {
  // An entry that was deleted before it could be read is reported as lost before the draft or a
  // control is touched, and loaded_ stays false.
  if (loaded.lost) {
    loseEntry();
    return;
  }
  // The draft takes the records first, because everything below, from the kind segment to the
  // window title, is read back from it.
  draft_.take(loaded);
  const quenz::TTransaction& t = draft_.transaction();
  view_->transactionType()->setSelectedSegment(draft_.kind());

  if (descriptionSearchController_) descriptionSearchController_->setEntryType(draft_.kind());
  view_->starButton()->setChecked(t.Data.CustomCheckBox);
  view_->showStar();
  view_->nameText()->setText(displayString(t.Name));
  view_->commentText()->setText(displayString(t.Comment));
  view_->transactionStatus()->setChecked(t.Data.Cleared != 0);
  {
    // Without the blocker, setting the loaded date would call onDateChange() and pass it to the
    // draft as the user's own change. The inner braces end the blocking right after the call.
    const QSignalBlocker blocker(view_->datePicker());
    view_->datePicker()->setDateTime(dateWithDateTime(t.Data.Date, t.Data.Time));
  }
  // Read back from the picker and not taken from the record, so the draft compares like with like:
  // fields() later asks the same widget for its value, in whatever form the widget keeps it.
  draft_.setShownDateTime(view_->datePicker()->dateTime());

  setWindowTitle(draft_.isTemplate() ? LocalizedString(1223, u"Template"_s) : LocalizedString(2000, u"Transaction"_s));
  view_->scheduleView()->setVisible(t.Header.ID == 0 || draft_.isTemplate());
  updateButtonsView();
  // Set only after the texts, check boxes and date are filled. Earlier, hasChanges() could compare
  // the new record with controls still empty and report edits nobody made.
  loaded_ = true;

  updateView();
  updateAmountView();
  updateAccountsView();
  updateCategoriesView();
}

void TransactionEditController::entryLost() {
  // Clearing loaded_ turns off hasChanges() and saveData(), so closing the form afterwards writes
  // nothing. saveData() also reads this flag to learn that its own check found the entry missing.
  loaded_ = false;
  Q_EMIT transactionLost();
}

bool TransactionEditController::entryStillStored() {
  const uint64_t id = draft_.loadedTransaction().Header.ID;
  // True here means there is nothing that could have been lost: the entry has not arrived, is new
  // and has no id, or has no document to ask.
  if (!loaded_ || id == 0 || !document_) return true;
  bool stored = true;
  // The block writes to a local variable through a reference, so this relies on exclusive() having
  // finished the block when it returns. A record that comes back with id 0 counts as not found.
  document_->queue().exclusive(
      [&] { stored = document_->database()->Transactions().Get(id).Header.ID != 0; });
  return stored;
}

void TransactionEditController::checkStillStored() {
  if (loaded_) checkEntryStillStored();
}

// ---- Layout --------------------------------------------------------------------------------------------

void TransactionEditController::updateView() {
  // Rows are shown or hidden first and the popover is fitted last, because its height follows from
  // the rows that remain visible.
  view_->showRows(draft_.kind(), draft_.twoCurrencies(), draft_.schedule().ScheduleType);
  updateAccountsView();
  fitPopover();
}

void TransactionEditController::fitPopover() {
  // Layouts are brought up to date from the inside out: the view, this form, then the popover
  // around it. Asked sooner, the popover's size hint could still count rows that were just hidden.
  if (QLayout* own = view_->layout()) own->activate();
  if (QLayout* own = layout()) own->activate();
  Popover* popover = Popover::popoverForController(this);
  // Outside a visible popover there is no outline or arrow to respect, so the form simply takes
  // its own preferred size.
  if (!popover || !popover->isVisible()) {
    adjustSize();
    return;
  }
  if (QLayout* frame = popover->layout()) frame->activate();
  QRect frame = popover->geometry();
  // 0 means not yet recorded. The height at the first fit inside a visible popover becomes the
  // limit for later ones: with a limit of 420, a hint of 500 gives 420 and a hint of 300 gives
  // 300.
  if (maxPopoverHeight_ == 0) maxPopoverHeight_ = frame.height();
  // The popover was shaped to its first size, before the entry arrived with every row shown: it may
  // shrink to fit the rows of the kind and grow back, but never beyond that first outline.
  const int height = std::min(popover->sizeHint().height(), maxPopoverHeight_);
  if (height == frame.height()) return;
  if (!popover->isDetached() && popover->shownEdge() == RectEdge::MinY) {
    // Above its anchor the popover keeps its arrow's tip where it is: its bottom edge stays.
    frame.setTop(frame.bottom() - height + 1);
  } else {
    // In the other cases, below the anchor or detached, the top edge stays and the bottom moves.
    // Above the anchor it is the reverse, and the + 1 is there because QRect's bottom is top +
    // height - 1: top 100 and height 300 give bottom 399, so a new height of 200 sets the top to
    // 200.
    frame.setHeight(height);
  }
  popover->setGeometry(frame);
}

void TransactionEditController::updateAccountsView() {
  view_->showAccounts(draft_.withdrawAccount(), draft_.targetAccount());
}

void TransactionEditController::updateCategoriesView() { view_->showCategories(draft_.category(), draft_.payee()); }

// ---- Amounts -------------------------------------------------------------------------------------------

void TransactionEditController::updateAmountView() {
  // Formatting goes through the document, which may be missing or already gone. Each amount is
  // formatted for its own account, so a change of account needs this call even when the numbers
  // stay the same. The quantity is shown without its sign.
  if (!document_) return;
  const quenz::TTransaction& t = draft_.transaction();
  const uint64_t withdrawID = draft_.withdrawAccount().Header.ID;
  const uint64_t targetID = draft_.targetAccount().Header.ID;
  view_->showAmounts({
      .withdrawAmount = document_->formatAccount(t.Data.WithdrawAmount, withdrawID, false),
      .targetAmount = document_->formatAccount(t.Data.TargetAmount, targetID, false),
      .quantity = TransactionDraft::numberText(std::fabs(t.Data.Quantity), false),
      .price = document_->formatAccount(t.GetPrice(), draft_.priceAccountID(), false),
      .exchangeRate = TransactionDraft::numberText(t.GetExchangeRate(), true),
  });
}

// Shared by the five amount fields, which differ just in the draft method that takes the number.
// When that method returns false the fields are not rewritten, so the typed text stays; when it
// returns true all five are refilled, since one entry can change the others.
void TransactionEditController::amountAction(QLineEdit* field, bool (TransactionDraft::*enter)(double)) {
  // Leaving a field as it was filled is no edit, even when the shown text rounds the stored value.
  if (TransactionEditView::holdsShownText(field)) return;
  if ((draft_.*enter)(TransactionDraft::doubleFromString(field->text()))) updateAmountView();
}

void TransactionEditController::onWithdrawAmountAction() {
  amountAction(view_->withdrawAmountText(), &TransactionDraft::enterWithdrawAmount);
}

void TransactionEditController::onTargetAmountAction() {
  amountAction(view_->targetAmountText(), &TransactionDraft::enterTargetAmount);
}

void TransactionEditController::onExRateAction() {
  amountAction(view_->exchangeRateText(), &TransactionDraft::enterExchangeRate);
}

void TransactionEditController::onQuantityAction() {
  amountAction(view_->quantityText(), &TransactionDraft::enterQuantity);
}

void TransactionEditController::onPriceAction() { amountAction(view_->priceText(), &TransactionDraft::enterPrice); }

// ---- Kind, star, details -------------------------------------------------------------------------------

void TransactionEditController::transactionTypeClick() {
  // The draft is told first and then asked for its kind, so the rows, amounts and suggestions
  // follow what the draft settled on and not the raw segment number.
  draft_.chooseKind(view_->transactionType()->selectedSegment());
  updateView();
  updateAmountView();
  if (descriptionSearchController_) descriptionSearchController_->setEntryType(draft_.kind());
}

// The star is not copied to the draft here. The button's checked state is the value, and fields()
// reads it when changes are tested or saved.
void TransactionEditController::onStarClick() { view_->showStar(); }

void TransactionEditController::showAmountDetailsClick(bool on) {
  view_->setAmountDetailsShown(on);
  updateView();
}

// ---- Accounts ------------------------------------------------------------------------------------------

void TransactionEditController::popUp(QMenu* menu, QWidget* button) {
  // One menu is kept at a time. deleteLater() puts off the deletion to the event loop, so a menu
  // still handling an event is not destroyed under its own code.
  if (lastMenu_) lastMenu_->deleteLater();
  lastMenu_ = menu;
  // The menu has to outlive its closing, so that lastMenu() can still return it; it goes when the
  // next one is popped up or with its owner.
  menu->setAttribute(Qt::WA_DeleteOnClose, false);
  // popup() returns at once, unlike exec(), so the choice arrives later through the callback given
  // to the picker. The menu opens at the button's top left corner.
  menu->popup(button->mapToGlobal(QPoint(0, 0)));
}

bool TransactionEditController::haveList(std::optional<std::vector<ViewNodePtr>> TransactionEditController::*list,
                                         std::function<std::vector<ViewNodePtr>(Document*)> read,
                                         std::function<void(TransactionEditController*)> again) {
  // An engaged optional means the list has been read, even if it turned out empty. Testing for an
  // empty vector instead would read again after each answer without rows and, through `again`, go
  // round without end.
  if (this->*list) return true;
  QPointer<TransactionEditController> self(this);
  Document* document = document_;
  document->queue().async([self, document, list, read = std::move(read), again = std::move(again)] {
    // The read runs on the queue and touches just the document. The list member belongs to the
    // main thread and is written there, before `again` runs, so the repeated click finds it
    // filled.
    auto rows = read(document);
    runOnMainThread(self, [self, list, again, rows] {
      (*self).*list = rows;
      again(self);
    });
  });
  // Tells the caller to stop here. The menu is opened by the second run of the click handler,
  // which `again` starts.
  return false;
}

void TransactionEditController::onWithdrawAccountClick() { onAccountClick(Side::Withdraw); }

void TransactionEditController::onTargetAccountClick() { onAccountClick(Side::Target); }

// Runs twice on the first click: once to ask for the list, and again from haveList() when it is
// there. Both sides share the one list, so after a click on either button the other opens its menu
// without a read.
void TransactionEditController::onAccountClick(Side side) {
  if (!document_) return;
  if (!haveList(&TransactionEditController::accounts_, [](Document* document) { return document->getAccounts(); },
                [side](TransactionEditController* self) { self->onAccountClick(side); }))
    return;
  popUp(AccountPicker::getAccountsMenu(*accounts_, [this, side](const ViewNodePtr& row) { selectAccount(side, row); },
                                       this),
        side == Side::Withdraw ? view_->withdrawAccountButton() : view_->targetAccountButton());
}

void TransactionEditController::onWithdrawAccountSelected(const ViewNodePtr& row) {
  selectAccount(Side::Withdraw, row);
}

void TransactionEditController::onTargetAccountSelected(const ViewNodePtr& row) { selectAccount(Side::Target, row); }

void TransactionEditController::selectAccount(Side side, const ViewNodePtr& row) {
  // A row that carries no account changes nothing.
  if (!row || !row->Account) return;
  // Stays empty without a document, so the draft has to cope with having no source for a rate.
  std::function<double(uint64_t, uint64_t)> rateOf;
  if (Document* document = document_) {
    rateOf = [document](uint64_t withdrawID, uint64_t targetID) {
      return document->database()->Accounts().GetExRate(withdrawID, targetID);
    };
  }
  draft_.pickAccount(side, *row->Account, rateOf);
  updateView();
  updateAccountsView();
  updateAmountView();
}

void TransactionEditController::swapAccountsClick() {
  // The draft does the exchange; the amounts are redrawn as well because each is formatted for the
  // account now on its side.
  draft_.swapAccounts();
  updateView();
  updateAccountsView();
  updateAmountView();
}

// ---- Categories and payees -----------------------------------------------------------------------------

void TransactionEditController::onCategoryClick() { onCategoryListClick(kCategoriesRoot); }

void TransactionEditController::onPayeeClick() { onCategoryListClick(kPayeesRoot); }

void TransactionEditController::onCategoryListClick(uint64_t root) {
  if (!document_) return;
  const bool payees = root == kPayeesRoot;
  // A pointer to the member, not to its contents, lets one handler serve both trees and lets
  // haveList() fill the right list when the read is done.
  const auto list = payees ? &TransactionEditController::payees_ : &TransactionEditController::categories_;
  auto read = [root](Document* document) {
    // The root is captured by value, since this runs on the queue after the click handler has
    // returned.
    quenz::DataBase& db = *document->database();
    return ViewNode::initWithNodes(db.Categories().GetTree(root), db);
  };
  if (!haveList(list, read, [root](TransactionEditController* self) { self->onCategoryListClick(root); })) return;
  popUp(CategoryPicker::getCategoriesMenu(nullptr, *(this->*list),
                                          [this, root](const ViewNodePtr& row) { selectCategory(root, row); }, this),
        payees ? view_->payeeButton() : view_->categoryButton());
}

void TransactionEditController::onCategorySelected(const ViewNodePtr& row) { selectCategory(kCategoriesRoot, row); }

void TransactionEditController::onPayeeSelected(const ViewNodePtr& row) { selectCategory(kPayeesRoot, row); }

void TransactionEditController::selectCategory(uint64_t root, const ViewNodePtr& row) {
  if (row && row->Category) {
    draft_.chooseCategory(root, &*row->Category, getwstring(row->Name));
  } else {
    // A row without a category stands for no choice. The text is cleared along with it, because
    // fields() hands the field's text to the draft, where leftover text would count as a typed
    // name.
    draft_.chooseCategory(root, nullptr, {});
    (root == kPayeesRoot ? view_->payeeText() : view_->categoryText())->clear();
  }
  updateCategoriesView();
}

void TransactionEditController::takeDescriptionSuggestion(const QString& entryName, uint64_t categoryID,
                                                          uint32_t categoryImage, const QString& categoryName) {
  view_->nameText()->setText(entryName);
  draft_.takeDescriptionCategory(categoryID, categoryImage, getwstring(categoryName));
  // A description last used without a category brings none: the field empties too, or its text would be
  // saved as a new category of the old name.
  if (categoryID == 0) view_->categoryText()->clear();
  updateCategoriesView();
}

void TransactionEditController::takeCategorySuggestion(uint64_t parentID, bool chosen, uint64_t categoryID,
                                                       uint32_t categoryImage, const QString& categoryName) {
  draft_.takeCategorySuggestion(parentID, chosen, categoryID, categoryImage, getwstring(categoryName));
  updateCategoriesView();
}

void TransactionEditController::descriptionSuggested(const Suggestion& suggestion, QLineEdit*) {
  takeDescriptionSuggestion(suggestion.entryName, suggestion.categoryID, suggestion.categoryImage,
                            suggestion.categoryName);
}

void TransactionEditController::categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit*) {
  // A null suggestion means that nothing was picked, and the zeros and empty name passed on with
  // `chosen` false are just fillers.
  if (suggestion) {
    takeCategorySuggestion(parent, true, suggestion->categoryID, suggestion->categoryImage, suggestion->categoryName);
  } else {
    takeCategorySuggestion(parent, false, 0, 0, {});
  }
}

// ---- Schedule ------------------------------------------------------------------------------------------

void TransactionEditController::onScheduleTypeChanged(int item) {
  // The picker's current date goes along with the choice, so a schedule started here can begin on
  // the date the form shows. The flag says whether the form was opened for a new entry.
  draft_.chooseScheduleItem(item, transactionID_ == 0, getQDate(view_->datePicker()->dateTime()));
  // A schedule type of 0 leaves nothing to edit, so the button that opens the editor is hidden.
  view_->scheduleButton()->setVisible(draft_.schedule().ScheduleType != 0);
}

void TransactionEditController::onDateChange() { draft_.dateChanged(getQDate(view_->datePicker()->dateTime())); }

void TransactionEditController::onScheduleUpdated(const quenz::TSchedule& schedule) {
  draft_.setSchedule(schedule);
  // The time is taken before the picker is overwritten, as the schedule supplies a date alone.
  // With the picker at 5 March 14:30 and a begin date of 1 April, the form then shows 1 April
  // 14:30.
  const quenz::QTime time = getQTime(view_->datePicker()->dateTime());
  {
    // Blocked so that the date just taken from the schedule is not sent back to the draft as a
    // change of date.
    const QSignalBlocker blocker(view_->datePicker());
    view_->datePicker()->setDateTime(dateWithDateTime(draft_.schedule().BeginDate, time));
  }
  updateView();
}

// ---- Change detection and saving ------------------------------------------------------------------------

TransactionDraft::Fields TransactionEditController::fields() const {
  // Gathers what the draft does not receive as it is edited. hasChanges() and saveData() both use
  // it, so the values tested for changes are the values written.
  return {.name = view_->nameText()->text(),
          .comment = view_->commentText()->text(),
          .dateTime = view_->datePicker()->dateTime(),
          .cleared = view_->transactionStatus()->isChecked(),
          .star = view_->starButton()->isChecked(),
          .categoryText = view_->categoryText()->text(),
          .payeeText = view_->payeeText()->text()};
}

bool TransactionEditController::hasChanges() const { return loaded_ && draft_.hasChanges(fields()); }

void TransactionEditController::saveData() {
  if (!loaded_ || !document_) return;
  Document* document = document_;
  const uint64_t id = draft_.transaction().Header.ID;
  // A new entry has no stored record to lose, so the check is for existing ones. It may end in
  // entryLost(), which shows here as loaded_ being false, and the save stops before anything is
  // queued.
  if (id != 0) {
    checkStillStored();
    if (!loaded_) return;
  }
  // finish() comes before the call below, so the schedule, category and payee passed with the
  // record are those the draft holds after finishing.
  quenz::TTransaction t = draft_.finish(fields());

  DocumentOperations(document).saveTransaction(t, draft_.schedule(), draft_.category(), draft_.payee(), this,
                                               [this](ChangeOutcome outcome) {
    // The entry went away between the check above and the write (a cloud pass runs on the queue).
    if (outcome == ChangeOutcome::Untouched) Q_EMIT transactionLost();
  });
  // Sent once the write has been handed over, without waiting for its outcome; a loss found by the
  // write itself is reported separately by the callback above.
  Q_EMIT saveQueued();
}
