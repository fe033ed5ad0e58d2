#include "transaction_edit_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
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
#include "transactions.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;
using quenz::kCategoriesRoot;
using quenz::kPayeesRoot;

namespace {

// The text an amount field was last filled with: leaving a field that still holds it is no edit, however
// the shown (rounded) value compares with the stored one.
constexpr char kShownText[] = "quenzShownText";

QIcon iconOf(const QImage& image) { return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)); }

QPixmap pixmapOf(const QImage& image) { return image.isNull() ? QPixmap() : QPixmap::fromImage(image); }

// The schedule pop-up's items and the schedule types they stand for.
int scheduleItemOfType(uint8_t type) {
  switch (type) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

}  // namespace

TransactionEditController::TransactionEditController(QWidget* parent) : PopoverEditor(parent) {
  setObjectName(u"TransactionEditController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(6);

  transactionType_ = new SegmentedControl(this);
  transactionType_->setSegmentCount(3);
  auto* typeRow = new QHBoxLayout;
  typeRow->addStretch();
  typeRow->addWidget(transactionType_);
  typeRow->addStretch();
  layout->addLayout(typeRow);

  nameText_ = new QLineEdit(this);
  layout->addWidget(nameText_);

  // One row: a label of the common width, then the row's controls.
  auto makeRow = [&](QWidget** view) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* label = new QLabel(row);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rowLayout->addWidget(label);
    rowLabels_.append(label);
    layout->addWidget(row);
    *view = row;
    return rowLayout;
  };

  QHBoxLayout* row = makeRow(&withdrawAccountView_);
  withdrawAccountButton_ = new QPushButton(withdrawAccountView_);
  withdrawAccountButton_->setStyleSheet(u"text-align: left; padding: 3px 6px;"_s);
  row->addWidget(withdrawAccountButton_, 1);
  swapButton_ = new QToolButton(withdrawAccountView_);
  swapButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  swapButton_->setAutoRaise(true);
  row->addWidget(swapButton_);

  row = makeRow(&withdrawAmountView_);
  withdrawAmountText_ = new QLineEdit(withdrawAmountView_);
  withdrawAmountText_->setAlignment(Qt::AlignRight);
  row->addWidget(withdrawAmountText_, 1);
  showAmountDetailsButton_ = new QToolButton(withdrawAmountView_);
  row->addWidget(showAmountDetailsButton_);

  row = makeRow(&exchangeRateView_);
  exchangeRateText_ = new QLineEdit(exchangeRateView_);
  exchangeRateText_->setAlignment(Qt::AlignRight);
  row->addWidget(exchangeRateText_, 1);

  row = makeRow(&targetAccountView_);
  targetAccountButton_ = new QPushButton(targetAccountView_);
  targetAccountButton_->setStyleSheet(u"text-align: left; padding: 3px 6px;"_s);
  row->addWidget(targetAccountButton_, 1);

  row = makeRow(&targetAmountView_);
  targetAmountText_ = new QLineEdit(targetAmountView_);
  targetAmountText_->setAlignment(Qt::AlignRight);
  row->addWidget(targetAmountText_, 1);
  showAmountDetailsButton2_ = new QToolButton(targetAmountView_);
  row->addWidget(showAmountDetailsButton2_);

  for (QToolButton* details : {showAmountDetailsButton_, showAmountDetailsButton2_}) {
    details->setCheckable(true);
    details->setArrowType(Qt::DownArrow);
    details->setAutoRaise(true);
  }

  row = makeRow(&quantityView_);
  quantityText_ = new QLineEdit(quantityView_);
  quantityText_->setAlignment(Qt::AlignRight);
  row->addWidget(quantityText_, 1);

  row = makeRow(&priceView_);
  priceText_ = new QLineEdit(priceView_);
  priceText_->setAlignment(Qt::AlignRight);
  row->addWidget(priceText_, 1);

  row = makeRow(&dateView_);
  datePicker_ = new QDateTimeEdit(dateView_);
  datePicker_->setCalendarPopup(true);
  // Dates cross between the engine and Qt at UTC: a day never shifts with the computer's time zone.
  datePicker_->setTimeSpec(Qt::UTC);
  datePicker_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + u"  "_s +
                                QLocale().timeFormat(QLocale::ShortFormat));
  row->addWidget(datePicker_, 1);

  row = makeRow(&scheduleView_);
  scheduleType_ = new QComboBox(scheduleView_);
  row->addWidget(scheduleType_, 1);
  scheduleButton_ = new QPushButton(scheduleView_);
  scheduleButton_->setText(u"…"_s);
  row->addWidget(scheduleButton_);

  // The category and the payee rows: the entry's icon, its name to type or search, and the picker's arrow.
  auto makePickerRow = [&](QLabel** image, QLineEdit** text, QToolButton** button) {
    QWidget* view = nullptr;
    QHBoxLayout* pickerRow = makeRow(&view);
    *image = new QLabel(view);
    (*image)->setFixedSize(18, 18);
    pickerRow->addWidget(*image);
    *text = new QLineEdit(view);
    pickerRow->addWidget(*text, 1);
    *button = new QToolButton(view);
    (*button)->setArrowType(Qt::DownArrow);
    pickerRow->addWidget(*button);
  };
  makePickerRow(&categoryImage_, &categoryText_, &categoryButton_);
  makePickerRow(&payeeImage_, &payeeText_, &payeeButton_);

  commentText_ = new QLineEdit(this);
  layout->addWidget(commentText_);

  auto* statusRow = new QHBoxLayout;
  transactionStatus_ = new QCheckBox(this);
  statusRow->addWidget(transactionStatus_);
  statusRow->addStretch();
  starButton_ = new QToolButton(this);
  starButton_->setCheckable(true);
  starButton_->setAutoRaise(true);
  statusRow->addWidget(starButton_);
  layout->addLayout(statusRow);

  buttonsView_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonsView_);
  buttons->setContentsMargins(0, 6, 0, 0);
  buttons->addStretch();
  cancelButton_ = new QPushButton(buttonsView_);
  okButton_ = new QPushButton(buttonsView_);
  okButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);
  layout->addWidget(buttonsView_);
  setMinimumWidth(400);

  connect(transactionType_, &SegmentedControl::clicked, this, &TransactionEditController::transactionTypeClick);
  connect(starButton_, &QToolButton::clicked, this, &TransactionEditController::onStarClick);
  connect(showAmountDetailsButton_, &QToolButton::clicked, this, &TransactionEditController::showAmountDetailsClick);
  connect(showAmountDetailsButton2_, &QToolButton::clicked, this, &TransactionEditController::showAmountDetailsClick);
  connect(withdrawAmountText_, &QLineEdit::editingFinished, this, &TransactionEditController::onWithdrawAmountAction);
  connect(targetAmountText_, &QLineEdit::editingFinished, this, &TransactionEditController::onTargetAmountAction);
  connect(exchangeRateText_, &QLineEdit::editingFinished, this, &TransactionEditController::onExRateAction);
  connect(quantityText_, &QLineEdit::editingFinished, this, &TransactionEditController::onQuantityAction);
  connect(priceText_, &QLineEdit::editingFinished, this, &TransactionEditController::onPriceAction);
  connect(withdrawAccountButton_, &QPushButton::clicked, this, &TransactionEditController::onWithdrawAccountClick);
  connect(targetAccountButton_, &QPushButton::clicked, this, &TransactionEditController::onTargetAccountClick);
  connect(swapButton_, &QToolButton::clicked, this, &TransactionEditController::swapAccountsClick);
  connect(categoryButton_, &QToolButton::clicked, this, &TransactionEditController::onCategoryClick);
  connect(payeeButton_, &QToolButton::clicked, this, &TransactionEditController::onPayeeClick);
  connect(scheduleType_, &QComboBox::activated, this, &TransactionEditController::onScheduleTypeChanged);
  connect(scheduleButton_, &QPushButton::clicked, this, [this] { Q_EMIT editScheduleRequested(schedule_); });
  // The schedule form opens beside its button and hands every change back at once.
  connect(this, &TransactionEditController::editScheduleRequested, this, [this](const quenz::TSchedule& schedule) {
    ScheduleEditController* editor = ScheduleEditController::present(schedule, scheduleButton_);
    connect(editor, &ScheduleEditController::scheduleUpdated, this, &TransactionEditController::onScheduleUpdated);
  });
  connect(datePicker_, &QDateTimeEdit::dateTimeChanged, this, &TransactionEditController::onDateChange);
  connect(okButton_, &QPushButton::clicked, this, &TransactionEditController::onSaveClick);
  connect(cancelButton_, &QPushButton::clicked, this, &TransactionEditController::onCancelClick);
  // An entry deleted while the form is open (undo, a merge, a cloud pass) must not come back by a save.
  connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
          [this](const QString& name, Document* document) {
            if (name == kUpdateDataNotification && document == document_) checkStillStored();
          });
}

TransactionEditController::~TransactionEditController() = default;

void TransactionEditController::setDocument(Document* document) { document_ = document; }

Document* TransactionEditController::document() const { return document_; }

int TransactionEditController::selectedKind() const {
  const int kind = transactionType_->selectedSegment();
  return kind < 0 ? kIncome : kind;
}

void TransactionEditController::viewDidLoad() {
  if (didLoad_) return;
  didLoad_ = true;
  isModified_ = false;
  setPopoverDetached(false);

  setWindowTitle(isTemplate_ ? LocalizedString(1223, u"Template"_s) : LocalizedString(2000, u"Transaction"_s));
  transactionType_->setLabel(LocalizedString(14, u"Expense"_s), kExpense);
  transactionType_->setLabel(LocalizedString(13, u"Income"_s), kIncome);
  transactionType_->setLabel(LocalizedString(15, u"Transfer"_s), kTransfer);
  nameText_->setPlaceholderText(LocalizedString(401, u"Description"_s));
  commentText_->setPlaceholderText(LocalizedString(405, u"Comment"_s));
  transactionStatus_->setText(LocalizedString(2050, u"Cleared"_s));
  const QString labels[] = {
      LocalizedString(2001, u"Withdraw from"_s), LocalizedString(2032, u"Amount"_s),
      LocalizedString(2033, u"Exchange rate"_s), LocalizedString(2006, u"Target account"_s),
      LocalizedString(2032, u"Amount"_s),        LocalizedString(402, u"Quantity"_s),
      LocalizedString(404, u"Price"_s),          LocalizedString(2010, u"Date"_s),
      LocalizedString(2040, u"Schedule"_s),      LocalizedString(2012, u"Category"_s),
      LocalizedString(419, u"Payee"_s)};
  int labelWidth = 0;
  for (int i = 0; i < rowLabels_.size(); ++i) {
    rowLabels_[i]->setText(labels[i]);
    labelWidth = std::max(labelWidth, rowLabels_[i]->sizeHint().width());
  }
  for (QLabel* label : rowLabels_) label->setFixedWidth(labelWidth);
  scheduleType_->addItems({LocalizedString(2041, u"Not set"_s), LocalizedString(17002, u"Daily"_s),
                           LocalizedString(17003, u"Weekly"_s), LocalizedString(17004, u"Monthly"_s)});
  okButton_->setText(LocalizedString(24, u"Save"_s));
  cancelButton_->setText(LocalizedString(2, u"Cancel"_s));
  showStar();

  // Until the entry arrives the form is the new entry it would be: Save and Cancel for ID 0 only.
  setButtonsView(buttonsView_);
  buttonsView_->setVisible(transactionID_ == 0);

  descriptionSearchController_ = new DescriptionSearchController(this);
  descriptionSearchController_->setDelegate(this);
  descriptionSearchController_->setDatabase(document_);
  descriptionSearchController_->attachTextField(nameText_);
  categorySearchController_ = new CategorySearchController(this);
  categorySearchController_->setDelegate(this);
  categorySearchController_->setDatabase(document_);
  categorySearchController_->setParentID(kCategoriesRoot);
  categorySearchController_->attachTextField(categoryText_);
  payeeSearchController_ = new CategorySearchController(this);
  payeeSearchController_->setDelegate(this);
  payeeSearchController_->setDatabase(document_);
  payeeSearchController_->setParentID(kPayeesRoot);
  payeeSearchController_->attachTextField(payeeText_);
  scheduleView_->setVisible(transactionID_ == 0);
  updateView();

  if (!document_) return;
  // The block works on copies: the form may be gone by the time it runs.
  QPointer<TransactionEditController> self(this);
  Document* document = document_;
  const uint64_t id = transactionID_;
  const std::optional<uint64_t> accountID = accountID_;
  document->queue().async([self, document, id, accountID] {
    Loaded loaded = load(*document->database(), id, accountID);
    runOnMainThread(self, [self, loaded] { self->show(loaded); });
  });
}

void TransactionEditController::showEvent(QShowEvent* event) {
  viewDidLoad();
  PopoverEditor::showEvent(event);
  if (!focusedOnce_) {
    focusedOnce_ = true;
    nameText_->setFocus(Qt::OtherFocusReason);
  }
}

// ---- Loading -------------------------------------------------------------------------------------------

TransactionEditController::Loaded TransactionEditController::load(quenz::DataBase& db, uint64_t transactionID,
                                                                  std::optional<uint64_t> accountID) {
  Loaded result;
  result.transaction = db.Transactions().Get(transactionID);
  if (transactionID != 0 && result.transaction.Header.ID == 0) {
    // Deleted meanwhile: a fresh record here would be saved as a new transaction.
    result.lost = true;
    return result;
  }
  quenz::TTransaction& t = result.transaction;
  result.schedule = db.GetSchedule(t.ScheduleID);
  if (result.schedule.ScheduleType != 0) {
    t.Data.Date = result.schedule.BeginDate;
    result.isTemplate = true;
  }
  if (t.Header.ID == 0) {
    t.Data.SplitID = 0;
    t.Data.Cleared = uint8_t(db.Transactions().DefaultCleared);
    t.Data.Date = db.Transactions().LastDate;
    t.Data.Time = quenz::QTime::Now();
    t.Data.WithdrawAccountID = accountID ? *accountID : db.Accounts().GetDefaultAccountID();
    t.SetAccess(false, false, db.CurrentUserID);
  }
  result.withdrawAccount = db.Accounts().Get(t.Data.WithdrawAccountID);
  result.targetAccount = db.Accounts().Get(t.Data.TargetAccountID);
  result.category = db.Categories().Get(t.Categories.CategoryID);
  result.payee = db.Categories().Get(t.Categories.PayeeID);
  return result;
}

void TransactionEditController::show(const Loaded& loaded) {
  if (loaded.lost) {
    lose();
    return;
  }
  transaction_ = loaded.transaction;
  loadedTransaction_ = loaded.transaction;
  schedule_ = loaded.schedule;
  isTemplate_ = loaded.isTemplate;
  withdrawAccount_ = loaded.withdrawAccount;
  targetAccount_ = loaded.targetAccount;
  category_ = loaded.category;
  payee_ = loaded.payee;

  // An expense or an income holds its one account and amount on both sides, so switching the kind keeps
  // them.
  if (transaction_.Data.WithdrawAccountID != 0 && transaction_.Data.TargetAccountID != 0) {
    transactionType_->setSelectedSegment(kTransfer);
  } else if (transaction_.Data.WithdrawAccountID != 0) {
    transactionType_->setSelectedSegment(kExpense);
    targetAccount_ = withdrawAccount_;
    transaction_.Data.TargetAmount = transaction_.Data.WithdrawAmount;
  } else {
    transactionType_->setSelectedSegment(kIncome);
    withdrawAccount_ = targetAccount_;
    transaction_.Data.WithdrawAmount = transaction_.Data.TargetAmount;
  }

  if (descriptionSearchController_) descriptionSearchController_->setEntryType(selectedKind());
  starButton_->setChecked(transaction_.Data.CustomCheckBox);
  showStar();
  nameText_->setText(displayString(transaction_.Name));
  commentText_->setText(displayString(transaction_.Comment));
  transactionStatus_->setChecked(transaction_.Data.Cleared != 0);
  {
    const QSignalBlocker blocker(datePicker_);
    datePicker_->setDateTime(dateWithDateTime(transaction_.Data.Date, transaction_.Data.Time));
  }
  loadedDateTime_ = datePicker_->dateTime();

  setWindowTitle(isTemplate_ ? LocalizedString(1223, u"Template"_s) : LocalizedString(2000, u"Transaction"_s));
  scheduleView_->setVisible(transaction_.Header.ID == 0 || isTemplate_);
  updateButtonsView();
  loaded_ = true;

  updateView();
  updateAmountView();
  updateAccountsView();
  updateCategoriesView();
}

void TransactionEditController::lose() { loseEntry(); }

void TransactionEditController::entryLost() {
  loaded_ = false;
  Q_EMIT transactionLost();
}

bool TransactionEditController::entryStillStored() {
  const uint64_t id = loadedTransaction_.Header.ID;
  if (!loaded_ || id == 0 || !document_) return true;
  bool stored = true;
  document_->queue().exclusive(
      [&] { stored = document_->database()->Transactions().Get(id).Header.ID != 0; });
  return stored;
}

void TransactionEditController::checkStillStored() {
  if (loaded_) checkEntryStillStored();
}

// ---- Layout --------------------------------------------------------------------------------------------

bool TransactionEditController::twoCurrencies() const {
  return selectedKind() == kTransfer && withdrawAccount_.Data.CurrencyID != targetAccount_.Data.CurrencyID;
}

void TransactionEditController::updateView() {
  const int kind = selectedKind();
  const bool details = showAmountDetailsButton_->isChecked();
  withdrawAccountView_->setVisible(kind != kIncome);
  withdrawAmountView_->setVisible(kind != kIncome);
  targetAccountView_->setVisible(kind != kExpense);
  targetAmountView_->setVisible(kind == kIncome || twoCurrencies());
  exchangeRateView_->setVisible(twoCurrencies());
  quantityView_->setVisible(kind != kTransfer && details);
  priceView_->setVisible(kind != kTransfer && details);
  showAmountDetailsButton_->setVisible(kind != kTransfer);
  showAmountDetailsButton2_->setVisible(kind != kTransfer);
  swapButton_->setVisible(kind == kTransfer);
  scheduleType_->setCurrentIndex(scheduleItemOfType(schedule_.ScheduleType));
  scheduleButton_->setVisible(schedule_.ScheduleType != 0);
  updateAccountsView();
  fitPopover();
}

void TransactionEditController::fitPopover() {
  if (QLayout* own = layout()) own->activate();
  Popover* popover = Popover::popoverForController(this);
  if (!popover || !popover->isVisible()) {
    adjustSize();
    return;
  }
  if (QLayout* frame = popover->layout()) frame->activate();
  QRect frame = popover->geometry();
  if (maxPopoverHeight_ == 0) maxPopoverHeight_ = frame.height();
  // The popover was shaped to its first size, before the entry arrived with every row shown: it may
  // shrink to fit the rows of the kind and grow back, but never beyond that first outline.
  const int height = std::min(popover->sizeHint().height(), maxPopoverHeight_);
  if (height == frame.height()) return;
  if (!popover->isDetached() && popover->shownEdge() == RectEdge::MinY) {
    // Above its anchor the popover keeps its arrow's tip where it is: its bottom edge stays.
    frame.setTop(frame.bottom() - height + 1);
  } else {
    frame.setHeight(height);
  }
  popover->setGeometry(frame);
}

void TransactionEditController::updateAccountsView() {
  auto showAccount = [](QPushButton* button, const quenz::TAccount& account) {
    button->setText(displayString(account.Name));
    button->setIcon(iconOf(Utils::makeIcon(account.Data.ImageIndex, button->text(), account.Header.ID, true)));
  };
  showAccount(withdrawAccountButton_, withdrawAccount_);
  showAccount(targetAccountButton_, targetAccount_);
}

void TransactionEditController::updateCategoriesView() {
  auto showCategory = [](QLineEdit* field, QLabel* image, const quenz::TCategory& record) {
    if (record.Header.ID != 0) {
      field->setText(displayString(record.Name));
      image->setPixmap(pixmapOf(Utils::makeIcon(record.Data.ImageIndex, field->text(), record.Header.ID, true)));
    } else if (!field->text().isEmpty()) {
      // Grey initials: a name that is created when the transaction is saved.
      image->setPixmap(pixmapOf(Utils::makeIcon(0, field->text(), 1, true)));
    } else {
      image->clear();
    }
  };
  showCategory(categoryText_, categoryImage_, category_);
  showCategory(payeeText_, payeeImage_, payee_);
}

void TransactionEditController::showStar() {
  const QImage star = Utils::imageNamed(u"Star_16px"_s);
  if (star.isNull()) return;
  const QIcon icon(QPixmap::fromImage(star));
  // Off, the star is drawn as the disabled form of the filled one.
  starButton_->setIcon(starButton_->isChecked() ? icon : QIcon(icon.pixmap(16, 16, QIcon::Disabled)));
}

// ---- Amounts -------------------------------------------------------------------------------------------

double TransactionEditController::doubleFromString(const QString& text) {
  const QLocale locale;
  const QString cleaned = stringByClearingNonDigitalCharacters(text, locale.decimalPoint());
  bool ok = false;
  const double value = locale.toDouble(cleaned, &ok);
  return ok && std::isfinite(value) ? value : 0.0;
}

QString TransactionEditController::numberText(double value, bool grouping) {
  QLocale locale;
  if (!grouping) locale.setNumberOptions(QLocale::OmitGroupSeparator);
  QString text = locale.toString(value, 'f', 10);
  const QString point = locale.decimalPoint();
  const qsizetype dot = text.indexOf(point);
  if (dot >= 0) {
    qsizetype end = text.size();
    while (end > dot + point.size() && text.at(end - 1) == locale.zeroDigit().at(0)) --end;
    if (end == dot + point.size()) end = dot;
    text.truncate(end);
  }
  return text;
}

void TransactionEditController::setFieldText(QLineEdit* field, const QString& text) {
  field->setText(text);
  field->setProperty(kShownText, text);
}

void TransactionEditController::updateAmountView() {
  if (!document_) return;
  const uint64_t withdrawID = withdrawAccount_.Header.ID;
  const uint64_t targetID = targetAccount_.Header.ID;
  setFieldText(withdrawAmountText_, document_->formatAccount(transaction_.Data.WithdrawAmount, withdrawID, false));
  setFieldText(targetAmountText_, document_->formatAccount(transaction_.Data.TargetAmount, targetID, false));
  setFieldText(quantityText_, numberText(std::fabs(transaction_.Data.Quantity), false));
  const uint64_t priceAccount = selectedKind() != kExpense ? targetID : withdrawID;
  setFieldText(priceText_, document_->formatAccount(transaction_.GetPrice(), priceAccount, false));
  setFieldText(exchangeRateText_, numberText(transaction_.GetExchangeRate(), true));
}

void TransactionEditController::applyRule(const std::function<void(quenz::TTransaction&)>& rule) {
  // The rules' edit order is one for the whole process: serialised with the engine like any engine use.
  if (document_) document_->queue().exclusive([&] { rule(transaction_); });
  else rule(transaction_);
}

void TransactionEditController::amountAction(QLineEdit* field, double current,
                                             const std::function<void(quenz::TTransaction&, double)>& rule) {
  // Leaving a field as it was filled is no edit, even when the shown text rounds the stored value.
  if (field->text() == field->property(kShownText).toString()) return;
  const double value = doubleFromString(field->text());
  if (value == current) return;
  isModified_ = true;
  applyRule([&](quenz::TTransaction& t) { rule(t, value); });
  updateAmountView();
}

void TransactionEditController::onWithdrawAmountAction() {
  const bool two = twoCurrencies();
  amountAction(withdrawAmountText_, transaction_.Data.WithdrawAmount, [two](quenz::TTransaction& t, double v) {
    if (two) t.SetWithdrawAmount(v);
    else t.SetAmount(v);
  });
}

void TransactionEditController::onTargetAmountAction() {
  const bool two = twoCurrencies();
  amountAction(targetAmountText_, transaction_.Data.TargetAmount, [two](quenz::TTransaction& t, double v) {
    if (two) t.SetTargetAmount(v);
    else t.SetAmount(v);
  });
}

void TransactionEditController::onExRateAction() {
  amountAction(exchangeRateText_, transaction_.GetExchangeRate(),
               [](quenz::TTransaction& t, double v) { t.SetExchangeRate(v); });
}

void TransactionEditController::onQuantityAction() {
  amountAction(quantityText_, transaction_.Data.Quantity,
               [](quenz::TTransaction& t, double v) { t.SetQuantity(v); });
}

void TransactionEditController::onPriceAction() {
  amountAction(priceText_, transaction_.GetPrice(), [](quenz::TTransaction& t, double v) { t.SetPrice(v); });
}

// ---- Kind, star, details -------------------------------------------------------------------------------

void TransactionEditController::transactionTypeClick() {
  isModified_ = true;
  updateView();
  updateAmountView();
  if (descriptionSearchController_) descriptionSearchController_->setEntryType(selectedKind());
}

void TransactionEditController::onStarClick() { showStar(); }

void TransactionEditController::showAmountDetailsClick(bool on) {
  showAmountDetailsButton_->setChecked(on);
  showAmountDetailsButton2_->setChecked(on);
  updateView();
}

// ---- Accounts ------------------------------------------------------------------------------------------

void TransactionEditController::popUp(QMenu* menu, QWidget* button) {
  if (lastMenu_) lastMenu_->deleteLater();
  lastMenu_ = menu;
  menu->setAttribute(Qt::WA_DeleteOnClose, false);
  menu->popup(button->mapToGlobal(QPoint(0, 0)));
}

bool TransactionEditController::haveList(std::optional<std::vector<ViewNodePtr>> TransactionEditController::*list,
                                         std::function<std::vector<ViewNodePtr>(Document*)> read,
                                         std::function<void(TransactionEditController*)> again) {
  if (this->*list) return true;
  QPointer<TransactionEditController> self(this);
  Document* document = document_;
  document->queue().async([self, document, list, read = std::move(read), again = std::move(again)] {
    auto rows = read(document);
    runOnMainThread(self, [self, list, again, rows] {
      (*self).*list = rows;
      again(self);
    });
  });
  return false;
}

void TransactionEditController::onWithdrawAccountClick() { onAccountClick(Side::Withdraw); }

void TransactionEditController::onTargetAccountClick() { onAccountClick(Side::Target); }

void TransactionEditController::onAccountClick(Side side) {
  if (!document_) return;
  if (!haveList(&TransactionEditController::accounts_, [](Document* document) { return document->getAccounts(); },
                [side](TransactionEditController* self) { self->onAccountClick(side); }))
    return;
  popUp(AccountPicker::getAccountsMenu(*accounts_, [this, side](const ViewNodePtr& row) { selectAccount(side, row); },
                                       this),
        side == Side::Withdraw ? withdrawAccountButton_ : targetAccountButton_);
}

void TransactionEditController::onWithdrawAccountSelected(const ViewNodePtr& row) {
  selectAccount(Side::Withdraw, row);
}

void TransactionEditController::onTargetAccountSelected(const ViewNodePtr& row) { selectAccount(Side::Target, row); }

void TransactionEditController::selectAccount(Side side, const ViewNodePtr& row) {
  if (!row || !row->Account) return;
  (side == Side::Withdraw ? withdrawAccount_ : targetAccount_) = *row->Account;
  onAccountSelected();
}

void TransactionEditController::onAccountSelected() {
  isModified_ = true;
  if (selectedKind() == kTransfer && document_) {
    const uint64_t withdrawID = withdrawAccount_.Header.ID;
    const uint64_t targetID = targetAccount_.Header.ID;
    document_->queue().exclusive([&] {
      const double rate = document_->database()->Accounts().GetExRate(withdrawID, targetID);
      transaction_.SetExchangeRate(rate);
    });
  }
  updateView();
  updateAccountsView();
  updateAmountView();
}

void TransactionEditController::swapAccountsClick() {
  isModified_ = true;
  std::swap(withdrawAccount_, targetAccount_);
  std::swap(transaction_.Data.WithdrawAmount, transaction_.Data.TargetAmount);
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
  const auto list = payees ? &TransactionEditController::payees_ : &TransactionEditController::categories_;
  auto read = [root](Document* document) {
    quenz::DataBase& db = *document->database();
    return ViewNode::initWithNodes(db.Categories().GetTree(root), db);
  };
  if (!haveList(list, read, [root](TransactionEditController* self) { self->onCategoryListClick(root); })) return;
  popUp(CategoryPicker::getCategoriesMenu(nullptr, *(this->*list),
                                          [this, root](const ViewNodePtr& row) { selectCategory(root, row); }, this),
        payees ? payeeButton_ : categoryButton_);
}

void TransactionEditController::onCategorySelected(const ViewNodePtr& row) { selectCategory(kCategoriesRoot, row); }

void TransactionEditController::onPayeeSelected(const ViewNodePtr& row) { selectCategory(kPayeesRoot, row); }

void TransactionEditController::selectCategory(uint64_t root, const ViewNodePtr& row) {
  const bool payee = root == kPayeesRoot;
  quenz::TCategory& record = payee ? payee_ : category_;
  if (row && row->Category) {
    record = *row->Category;
    record.Name = getwstring(row->Name);
  } else {
    record.Header.ID = 0;
    (payee ? payeeText_ : categoryText_)->clear();
  }
  isModified_ = true;
  updateCategoriesView();
}

void TransactionEditController::takeDescriptionSuggestion(const QString& entryName, uint64_t categoryID,
                                                          uint32_t categoryImage, const QString& categoryName) {
  nameText_->setText(entryName);
  isModified_ = true;
  category_.Header.ID = categoryID;
  category_.Data.ImageIndex = categoryImage;
  category_.Name = getwstring(categoryName);
  // A description last used without a category brings none: the field empties too, or its text would be
  // saved as a new category of the old name.
  if (categoryID == 0) categoryText_->clear();
  updateCategoriesView();
}

void TransactionEditController::takeCategorySuggestion(uint64_t parentID, bool chosen, uint64_t categoryID,
                                                       uint32_t categoryImage, const QString& categoryName) {
  isModified_ = true;
  quenz::TCategory* record = parentID == kPayeesRoot ? &payee_ : parentID == kCategoriesRoot ? &category_ : nullptr;
  if (record) {
    if (!chosen) {
      record->Header.ID = 0;
    } else {
      record->Header.ID = categoryID;
      record->Data.ImageIndex = categoryImage;
      record->Name = getwstring(categoryName);
    }
  }
  updateCategoriesView();
}

void TransactionEditController::descriptionSuggested(const Suggestion& suggestion, QLineEdit*) {
  takeDescriptionSuggestion(suggestion.entryName, suggestion.categoryID, suggestion.categoryImage,
                            suggestion.categoryName);
}

void TransactionEditController::categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit*) {
  if (suggestion) {
    takeCategorySuggestion(parent, true, suggestion->categoryID, suggestion->categoryImage, suggestion->categoryName);
  } else {
    takeCategorySuggestion(parent, false, 0, 0, {});
  }
}

// ---- Schedule ------------------------------------------------------------------------------------------

void TransactionEditController::onScheduleTypeChanged(int item) {
  isModified_ = true;
  const bool isNew = transactionID_ == 0;
  const quenz::QDate day = getQDate(datePicker_->dateTime());
  switch (item) {
    case 1:
      schedule_.ScheduleType = 2;
      if (isNew) schedule_.Day = 1;
      break;
    case 2:
      schedule_.ScheduleType = 3;
      if (isNew) {
        schedule_.WeekDays.fill(false);
        schedule_.WeekDays[size_t(day.DayOfWeek()) % 7] = true;
      }
      break;
    case 3:
      schedule_.ScheduleType = 4;
      if (isNew) {
        schedule_.Day = uint16_t(day.Day());
        schedule_.Months.fill(true);
      }
      break;
    default:
      schedule_.ScheduleType = 0;
      break;
  }
  scheduleButton_->setVisible(schedule_.ScheduleType != 0);
}

void TransactionEditController::onDateChange() {
  if (isTemplate_) schedule_.BeginDate = getQDate(datePicker_->dateTime());
}

void TransactionEditController::onScheduleUpdated(const quenz::TSchedule& schedule) {
  schedule_ = schedule;
  const quenz::QTime time = getQTime(datePicker_->dateTime());
  {
    const QSignalBlocker blocker(datePicker_);
    datePicker_->setDateTime(dateWithDateTime(schedule_.BeginDate, time));
  }
  isModified_ = true;
  updateView();
}

// ---- Change detection and saving ------------------------------------------------------------------------

bool TransactionEditController::hasChanges() const {
  if (!loaded_) return false;
  if (isModified_) return true;
  const quenz::TTransaction& t = loadedTransaction_;
  return starButton_->isChecked() != t.Data.CustomCheckBox || getwstring(nameText_->text(), t.Name) != t.Name ||
         getwstring(commentText_->text(), t.Comment) != t.Comment || datePicker_->dateTime() != loadedDateTime_ ||
         transactionStatus_->isChecked() != (t.Data.Cleared != 0);
}

void TransactionEditController::saveData() {
  if (!loaded_ || !document_) return;
  Document* document = document_;
  const uint64_t id = transaction_.Header.ID;
  if (id != 0) {
    checkStillStored();
    if (!loaded_) return;
  }

  if (schedule_.Day == 0) schedule_.Day = 1;
  category_.Name = getwstring(categoryText_->text(), category_.Name);
  payee_.Name = getwstring(payeeText_->text(), payee_.Name);

  quenz::TTransaction t = transaction_;
  t.Data.TargetAccountID = targetAccount_.Header.ID;
  t.Data.WithdrawAccountID = withdrawAccount_.Header.ID;
  t.Categories.CategoryID = category_.Header.ID;
  t.Categories.PayeeID = payee_.Header.ID;
  t.Name = getwstring(nameText_->text(), loadedTransaction_.Name);
  t.Comment = getwstring(commentText_->text(), loadedTransaction_.Comment);
  // The picker shows whole seconds of the stored time (and may show less): only a date or time the user
  // changed replaces the stored one.
  if (datePicker_->dateTime() != loadedDateTime_) {
    t.Data.Date = getQDate(datePicker_->dateTime());
    t.Data.Time = getQTime(datePicker_->dateTime());
  }
  t.Data.Cleared = transactionStatus_->isChecked() ? 1 : 0;
  t.Data.CustomCheckBox = starButton_->isChecked();
  switch (selectedKind()) {
    case kExpense:
      t.Data.TargetAccountID = 0;
      t.Data.TargetAmount = 0;
      break;
    case kIncome:
      t.Data.WithdrawAccountID = 0;
      t.Data.WithdrawAmount = 0;
      break;
    default:
      break;
  }
  transaction_ = t;

  DocumentOperations(document).saveTransaction(t, schedule_, category_, payee_, this, [this](ChangeOutcome outcome) {
    // The entry went away between the check above and the write (a cloud pass runs on the queue).
    if (outcome == ChangeOutcome::Untouched) Q_EMIT transactionLost();
  });
  Q_EMIT saveQueued();
}
