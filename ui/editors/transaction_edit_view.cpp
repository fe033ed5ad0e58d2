/*
 * Builds the widgets of a form once, in the constructor, and afterwards only fills, shows or hides
 * them when asked. Labelled rows are stacked through one helper that also collects their labels,
 * and the titles are later matched to those labels by position, so the order of building and the
 * table of titles have to change together. Records and texts then flow into the fields through the
 * show functions, while the state of the detail rows and the star is kept in the checkable buttons
 * themselves. No signal is connected here, so a click on a control changes no other widget by
 * itself.
 */
#include "transaction_edit_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "conversions.h"
#include "localized_string.h"
#include "segmented_control.h"
#include "transaction_draft.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The property that holds the text an amount field was last filled with.
constexpr char kShownText[] = "quenzShownText";

// A null image gives an empty icon, which removes the icon a button had before.
QIcon iconOf(const QImage& image) { return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)); }

QPixmap pixmapOf(const QImage& image) { return image.isNull() ? QPixmap() : QPixmap::fromImage(image); }

QLineEdit* numberField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setAlignment(Qt::AlignRight);
  return field;
}

}  // namespace

TransactionEditView::TransactionEditView(QWidget* parent) : QWidget(parent) {
  setObjectName(u"TransactionEditView"_s);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(14, 12, 14, 12);
  layout_->setSpacing(6);

  transactionType_ = new SegmentedControl(this);
  transactionType_->setSegmentCount(3);
  auto* typeRow = new QHBoxLayout;
  // Equal stretches on both sides keep the segments centred.
  typeRow->addStretch();
  typeRow->addWidget(transactionType_);
  typeRow->addStretch();
  layout_->addLayout(typeRow);

  nameText_ = new QLineEdit(this);
  layout_->addWidget(nameText_);

  // The order of these calls sets the order on screen and the label indices: accounts, amounts and
  // details take 0 to 6, date and schedule 7 and 8, category 9, payee 10.
  addAccountAndAmountRows();
  addDateAndScheduleRows();
  addPickerRow(&categoryImage_, &categoryText_, &categoryButton_);
  addPickerRow(&payeeImage_, &payeeText_, &payeeButton_);
  addFooter();
}

// Each row is a widget of its own, so hiding it hides the label and controls together and the form
// closes the gap. `view` is written before the return, so callers can use it as the parent of the
// row's controls.
QHBoxLayout* TransactionEditView::addRow(QWidget** view) {
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(6);
  auto* label = new QLabel(row);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  rowLayout->addWidget(label);
  // The index in this list picks the title in setTexts: a new row needs a title at the same place
  // there, or the loop reads past the array.
  rowLabels_.append(label);
  layout_->addWidget(row);
  *view = row;
  return rowLayout;
}

void TransactionEditView::addAccountAndAmountRows() {
  QHBoxLayout* row = addRow(&withdrawAccountView_);
  withdrawAccountButton_ = new QPushButton(withdrawAccountView_);
  withdrawAccountButton_->setStyleSheet(u"text-align: left; padding: 3px 6px;"_s);
  row->addWidget(withdrawAccountButton_, 1);
  swapButton_ = new QToolButton(withdrawAccountView_);
  swapButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  swapButton_->setAutoRaise(true);
  row->addWidget(swapButton_);

  row = addRow(&withdrawAmountView_);
  withdrawAmountText_ = numberField(withdrawAmountView_);
  row->addWidget(withdrawAmountText_, 1);
  showAmountDetailsButton_ = new QToolButton(withdrawAmountView_);
  row->addWidget(showAmountDetailsButton_);

  row = addRow(&exchangeRateView_);
  exchangeRateText_ = numberField(exchangeRateView_);
  row->addWidget(exchangeRateText_, 1);

  row = addRow(&targetAccountView_);
  targetAccountButton_ = new QPushButton(targetAccountView_);
  targetAccountButton_->setStyleSheet(u"text-align: left; padding: 3px 6px;"_s);
  row->addWidget(targetAccountButton_, 1);

  row = addRow(&targetAmountView_);
  targetAmountText_ = numberField(targetAmountView_);
  row->addWidget(targetAmountText_, 1);
  showAmountDetailsButton2_ = new QToolButton(targetAmountView_);
  row->addWidget(showAmountDetailsButton2_);

  // Each amount row has its own details button, because an expense and an income show different
  // amount rows.
  for (QToolButton* details : {showAmountDetailsButton_, showAmountDetailsButton2_}) {
    details->setCheckable(true);
    details->setArrowType(Qt::DownArrow);
    details->setAutoRaise(true);
  }

  row = addRow(&quantityView_);
  quantityText_ = numberField(quantityView_);
  row->addWidget(quantityText_, 1);

  row = addRow(&priceView_);
  priceText_ = numberField(priceView_);
  row->addWidget(priceText_, 1);
}

void TransactionEditView::addDateAndScheduleRows() {
  QHBoxLayout* row = addRow(&dateView_);
  datePicker_ = new QDateTimeEdit(dateView_);
  datePicker_->setCalendarPopup(true);
  // Dates cross between the engine and Qt at UTC: a day never shifts with the computer's time zone.
  datePicker_->setTimeSpec(Qt::UTC);
  datePicker_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + u"  "_s +
                                QLocale().timeFormat(QLocale::ShortFormat));
  row->addWidget(datePicker_, 1);

  row = addRow(&scheduleView_);
  scheduleType_ = new QComboBox(scheduleView_);
  row->addWidget(scheduleType_, 1);
  scheduleButton_ = new QPushButton(scheduleView_);
  scheduleButton_->setText(u"…"_s);
  row->addWidget(scheduleButton_);
}

void TransactionEditView::addPickerRow(QLabel** image, QLineEdit** text, QToolButton** button) {
  // No member keeps this row's widget: showRows leaves the category and payee rows alone.
  QWidget* view = nullptr;
  QHBoxLayout* row = addRow(&view);
  *image = new QLabel(view);
  (*image)->setFixedSize(18, 18);
  // The fixed size set above keeps the name field in place when the image is cleared.
  row->addWidget(*image);
  *text = new QLineEdit(view);
  row->addWidget(*text, 1);
  *button = new QToolButton(view);
  (*button)->setArrowType(Qt::DownArrow);
  row->addWidget(*button);
}

// The comment and the status line bypass addRow, so they have no entry among the row labels.
void TransactionEditView::addFooter() {
  commentText_ = new QLineEdit(this);
  layout_->addWidget(commentText_);

  auto* statusRow = new QHBoxLayout;
  transactionStatus_ = new QCheckBox(this);
  statusRow->addWidget(transactionStatus_);
  statusRow->addStretch();
  starButton_ = new QToolButton(this);
  starButton_->setCheckable(true);
  starButton_->setAutoRaise(true);
  statusRow->addWidget(starButton_);
  layout_->addLayout(statusRow);

  buttonsView_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonsView_);
  buttons->setContentsMargins(0, 6, 0, 0);
  buttons->addStretch();
  cancelButton_ = new QPushButton(buttonsView_);
  okButton_ = new QPushButton(buttonsView_);
  okButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);
  layout_->addWidget(buttonsView_);
}

void TransactionEditView::setTexts() {
  transactionType_->setLabel(LocalizedString(14, u"Expense"_s), TransactionDraft::kExpense);
  transactionType_->setLabel(LocalizedString(13, u"Income"_s), TransactionDraft::kIncome);
  transactionType_->setLabel(LocalizedString(15, u"Transfer"_s), TransactionDraft::kTransfer);
  nameText_->setPlaceholderText(LocalizedString(401, u"Description"_s));
  commentText_->setPlaceholderText(LocalizedString(405, u"Comment"_s));
  transactionStatus_->setText(LocalizedString(2050, u"Cleared"_s));
  // In the order the rows were added.
  const QString labels[] = {
      LocalizedString(2001, u"Withdraw from"_s), LocalizedString(2032, u"Amount"_s),
      LocalizedString(2033, u"Exchange rate"_s), LocalizedString(2006, u"Target account"_s),
      LocalizedString(2032, u"Amount"_s),        LocalizedString(402, u"Quantity"_s),
      LocalizedString(404, u"Price"_s),          LocalizedString(2010, u"Date"_s),
      LocalizedString(2040, u"Schedule"_s),      LocalizedString(2012, u"Category"_s),
      LocalizedString(419, u"Payee"_s)};
  // The widest label sets the width of all: hints of 60, 95 and 70 give 95 each. Hidden rows count
  // too, so the column stays put when the kind changes.
  int labelWidth = 0;
  for (int i = 0; i < rowLabels_.size(); ++i) {
    rowLabels_[i]->setText(labels[i]);
    labelWidth = std::max(labelWidth, rowLabels_[i]->sizeHint().width());
  }
  for (QLabel* label : rowLabels_) label->setFixedWidth(labelWidth);
  // addItems appends, so a second call of setTexts would list the four items twice. The items must
  // exist before showRows can select one.
  scheduleType_->addItems({LocalizedString(2041, u"Not set"_s), LocalizedString(17002, u"Daily"_s),
                           LocalizedString(17003, u"Weekly"_s), LocalizedString(17004, u"Monthly"_s)});
  okButton_->setText(LocalizedString(24, u"Save"_s));
  cancelButton_->setText(LocalizedString(2, u"Cancel"_s));
}

// An expense shows the withdraw account and amount, an income the target account and amount, a
// transfer both accounts and the withdraw amount. `twoCurrencies` adds the target amount and the
// rate without a test of `kind`.
void TransactionEditView::showRows(int kind, bool twoCurrencies, uint8_t scheduleType) {
  using Draft = TransactionDraft;
  // Read from the button, so setAmountDetailsShown has to come before this call to take effect in
  // it.
  const bool details = amountDetailsShown();
  withdrawAccountView_->setVisible(kind != Draft::kIncome);
  withdrawAmountView_->setVisible(kind != Draft::kIncome);
  targetAccountView_->setVisible(kind != Draft::kExpense);
  targetAmountView_->setVisible(kind == Draft::kIncome || twoCurrencies);
  exchangeRateView_->setVisible(twoCurrencies);
  // A transfer hides the details but leaves the buttons checked, so they return with the next
  // expense or income.
  quantityView_->setVisible(kind != Draft::kTransfer && details);
  priceView_->setVisible(kind != Draft::kTransfer && details);
  showAmountDetailsButton_->setVisible(kind != Draft::kTransfer);
  showAmountDetailsButton2_->setVisible(kind != Draft::kTransfer);
  swapButton_->setVisible(kind == Draft::kTransfer);
  // A changed index emits currentIndexChanged, just as a choice by the user does.
  scheduleType_->setCurrentIndex(TransactionDraft::scheduleItemOfType(scheduleType));
  scheduleButton_->setVisible(scheduleType != 0);
}

// Asks the first button only, even when the second is the visible one, and so relies on both being
// kept in step.
bool TransactionEditView::amountDetailsShown() const { return showAmountDetailsButton_->isChecked(); }

// setChecked emits toggled only on a real change and never clicked, so setting the button that was
// just pressed causes no further signal.
void TransactionEditView::setAmountDetailsShown(bool on) {
  showAmountDetailsButton_->setChecked(on);
  showAmountDetailsButton2_->setChecked(on);
}

void TransactionEditView::showAccounts(const quenz::TAccount& withdraw, const quenz::TAccount& target) {
  // The text is set first because the icon is made from the button's text.
  auto showAccount = [](QPushButton* button, const quenz::TAccount& account) {
    button->setText(displayString(account.Name));
    button->setIcon(iconOf(Utils::makeIcon(account.Data.ImageIndex, button->text(), account.Header.ID, true)));
  };
  showAccount(withdrawAccountButton_, withdraw);
  showAccount(targetAccountButton_, target);
}

// An ID of 0 means that no record is chosen; the field's text is then left as it is, and decides
// between initials and no image.
void TransactionEditView::showCategories(const quenz::TCategory& category, const quenz::TCategory& payee) {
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
  showCategory(categoryText_, categoryImage_, category);
  showCategory(payeeText_, payeeImage_, payee);
}

void TransactionEditView::showStar() {
  const QImage star = Utils::imageNamed(u"Star_16px"_s);
  // Without the image the button keeps the icon it has.
  if (star.isNull()) return;
  const QIcon icon(QPixmap::fromImage(star));
  // Off, the star is drawn as the disabled form of the filled one.
  starButton_->setIcon(starButton_->isChecked() ? icon : QIcon(icon.pixmap(16, 16, QIcon::Disabled)));
}

void TransactionEditView::showAmounts(const AmountTexts& texts) {
  auto fill = [](QLineEdit* field, const QString& text) {
    // setText emits textChanged before the property is updated, so a slot on that signal still
    // compares with the previous fill.
    field->setText(text);
    field->setProperty(kShownText, text);
  };
  fill(withdrawAmountText_, texts.withdrawAmount);
  fill(targetAmountText_, texts.targetAmount);
  fill(quantityText_, texts.quantity);
  fill(priceText_, texts.price);
  fill(exchangeRateText_, texts.exchangeRate);
}

// Compares texts, not numbers: after a fill with "12.50", typing "12.5" counts as an edit, while
// retyping "12.50" does not. A field that was never filled has no property, which reads as an
// empty text, so it matches while it is empty.
bool TransactionEditView::holdsShownText(const QLineEdit* field) {
  return field->text() == field->property(kShownText).toString();
}
