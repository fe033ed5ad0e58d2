/*
 * Edits one currency on a copy taken from the database. The read runs on the document's queue and
 * fill() sets the controls on the main thread; until then the form reports no changes and saves
 * nothing. hasChanges() compares the controls with that copy, so a value typed and then put back
 * is no change. The currency code is the one field that can be refused: both the Save button and
 * the closing of the popover check it first, and saveData() checks it once more.
 */
#include "currency_edit_controller.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "conversions.h"
#include "currencies.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "document_operations.h"
#include "localized_string.h"
#include "notifications.h"
#include "sizable_text_field.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QLabel* MakeLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

CurrencyEditController::CurrencyEditController(QWidget* parent)
    : PopoverEditor(parent), currency_(std::make_unique<quenz::TCurrency>()) {
  setWindowTitle(LocalizedString(1084, u"Currency"_s));

  currencyName_ = new SizableTextField(this);
  currencyName_->setPlaceholderText(LocalizedString(9, u"Name"_s));

  code_ = new QLineEdit(this);
  // A fourth character typed or pasted is cut off as it arrives (controlTextDidChange does the same for
  // any other way text reaches the field).
  code_->setMaxLength(3);
  code_->setFixedWidth(72);
  symbol_ = new QLineEdit(this);
  symbol_->setFixedWidth(72);

  symbolPosition_ = new QComboBox(this);
  symbolPosition_->addItem(LocalizedString(4004, u"Left ($100.00)"_s));
  symbolPosition_->addItem(LocalizedString(4005, u"Right (100.00$)"_s));
  decimals_ = new QComboBox(this);
  const QLocale locale;
  // The index in this list is the number of places itself, and index 1 of the list above means the
  // symbol stands on the right; fill(), hasChanges() and saveData() rely on both.
  for (int places = 0; places <= kMaxDecimals; ++places) decimals_->addItem(locale.toString(places));

  codeLabel_ = MakeLabel(LocalizedString(4006, u"Code"_s), this);
  symbolLabel_ = MakeLabel(LocalizedString(4001, u"Symbol"_s), this);
  symbolPositionLabel_ = MakeLabel(LocalizedString(4002, u"Symbol alignment"_s), this);
  decimalsLabel_ = MakeLabel(LocalizedString(4003, u"Decimal places"_s), this);

  codeError_ = new QLabel(
      LocalizedStringForKey(u"currency.error.code"_s, u"A code is three Latin letters, such as USD, or none."_s), this);
  codeError_->setTextFormat(Qt::PlainText);
  codeError_->setWordWrap(true);
  QPalette errorPalette = codeError_->palette();
  errorPalette.setColor(QPalette::WindowText, QColor::fromRgbF(0.8f, 0.16f, 0.13f, 1.0f));
  codeError_->setPalette(errorPalette);
  codeError_->hide();

  auto* form = new QGridLayout;
  form->setHorizontalSpacing(8);
  form->setVerticalSpacing(6);
  form->addWidget(codeLabel_, 0, 0);
  form->addWidget(code_, 0, 1, Qt::AlignLeft);
  form->addWidget(codeError_, 1, 1);
  form->addWidget(symbolLabel_, 2, 0);
  form->addWidget(symbol_, 2, 1, Qt::AlignLeft);
  form->addWidget(symbolPositionLabel_, 3, 0);
  form->addWidget(symbolPosition_, 3, 1);
  form->addWidget(decimalsLabel_, 4, 0);
  form->addWidget(decimals_, 4, 1, Qt::AlignLeft);
  form->setColumnStretch(1, 1);

  buttonsView_ = new QWidget(this);
  cancelButton_ = new QPushButton(LocalizedString(2, u"Cancel"_s), buttonsView_);
  saveButton_ = new QPushButton(LocalizedString(24, u"Save"_s), buttonsView_);
  saveButton_->setDefault(true);
  auto* buttons = new QHBoxLayout(buttonsView_);
  buttons->setContentsMargins(0, 6, 0, 0);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(saveButton_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(10);
  layout->addWidget(currencyName_);
  layout->addLayout(form);
  layout->addWidget(buttonsView_);
  setMinimumWidth(330);

  connect(code_, &QLineEdit::textChanged, this, &CurrencyEditController::controlTextDidChange);
  connect(currencyName_, &QTextEdit::textChanged, this, &CurrencyEditController::refitPopover);
  // Save goes through this class's own handler, which checks the code before the base class acts;
  // Cancel needs no check and goes straight to the base.
  connect(saveButton_, &QPushButton::clicked, this, &CurrencyEditController::onSaveClick);
  connect(cancelButton_, &QPushButton::clicked, this, &PopoverEditor::onCancelClick);
}

bool CurrencyEditController::entryStillStored() {
  Document* document = document_;
  // The ID comes from the loaded copy, not from currencyID_: an ID that named no currency was
  // loaded as a new entry with ID 0, and that cannot have been deleted.
  const uint64_t id = loaded_ ? currency_->Header.ID : 0;
  if (!document || id == 0) return true;
  bool stored = true;
  document->queue().exclusive([&] { stored = document->database()->Currencies().Get(id).Header.ID != 0; });
  return stored;
}

// Defined here because the unique_ptr needs the complete TCurrency in order to delete it.
CurrencyEditController::~CurrencyEditController() = default;

void CurrencyEditController::setDocument(Document* document) {
  document_ = document;
  watchDocument(document);
}

Document* CurrencyEditController::document() const { return document_; }

const quenz::TCurrency& CurrencyEditController::currency() const { return *currency_; }

// Before the load the requested ID decides, afterwards the loaded one. If ID 7 names no currency,
// the answer changes from false to true once fill() has run.
bool CurrencyEditController::isNewEntry() const { return loaded_ ? currency_->Header.ID == 0 : currencyID_ == 0; }

// Runs once and needs the document and the ID set beforehand; without a document it gives up, and
// didLoad_ prevents another try.
void CurrencyEditController::viewDidLoad() {
  if (didLoad_) return;
  didLoad_ = true;
  setPopoverDetached(false);
  setButtonsView(buttonsView_);
  Document* document = document_;
  if (!document) return;
  const uint64_t id = currencyID_;
  QPointer<CurrencyEditController> guard(this);
  document->queue().async([document, id, guard] {
    // A copy of its own for the main thread: the form never touches the engine's.
    quenz::TCurrency loaded = document->database()->Currencies().Get(id);
    runOnMainThread([guard, loaded = std::move(loaded)] {
      if (guard) guard->fill(loaded);
    });
  });
}

void CurrencyEditController::fill(const quenz::TCurrency& loaded) {
  *currency_ = loaded;
  currencyName_->setText(displayString(loaded.Name));
  symbol_->setText(displayString(loaded.Symbol));
  code_->setText(stringWithwstring(loaded.GetCode()));
  symbolPosition_->setCurrentIndex(loaded.Data.AlignRight ? 1 : 0);
  decimals_->setCurrentIndex(std::min<int>(loaded.Data.Decimals, kMaxDecimals));
  // Set once the controls are filled and before the buttons are updated, since from here on
  // isNewEntry() answers by the loaded ID.
  loaded_ = true;
  // An ID that named no currency gave a new one: it is saved by Save only, like any new entry.
  updateButtonsView();
}

void CurrencyEditController::showEvent(QShowEvent* event) {
  PopoverEditor::showEvent(event);
  if (!didLoad_) viewDidLoad();
  // Focus is given on the first showing only, through a zero timer so that it happens after the
  // show event has been dealt with.
  if (!focusedOnce_) {
    focusedOnce_ = true;
    QTimer::singleShot(0, this, &CurrencyEditController::viewDidAppear);
  }
}

void CurrencyEditController::viewDidAppear() { currencyName_->setFocus(Qt::OtherFocusReason); }

bool CurrencyEditController::hasChanges() const {
  if (!loaded_) return false;
  const quenz::TCurrency& loaded = *currency_;
  if (loaded.Data.AlignRight != (symbolPosition_->currentIndex() == 1)) return true;
  if (int(loaded.Data.Decimals) != decimals_->currentIndex()) return true;
  if (getwstring(currencyName_->text(), loaded.Name) != loaded.Name) return true;
  if (getwstring(symbol_->text(), loaded.Symbol) != loaded.Symbol) return true;
  // The code is compared as typed, so "usd" over a stored "USD" counts as a change although saving
  // writes capitals.
  return stringWithwstring(loaded.GetCode()) != code_->text();
}

// Accepts "USD", "usd" and the empty code; refuses "US", "U5D" and accented letters, since only A
// to Z in either case pass.
bool CurrencyEditController::isValidCode(const QString& code) {
  if (code.isEmpty()) return true;
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](QChar c) {
           return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
         });
}

void CurrencyEditController::refitPopover() {
  // The popover takes its size once, when it opens; a reason shown or a name wrapping onto another line
  // asks for a new one, worked out for the width it has.
  if (Popover* popover = Popover::popoverForController(this)) {
    if (!popover->isDetached()) popover->adjustSize();
  }
}

bool CurrencyEditController::validateCode() {
  const bool valid = isValidCode(code_->text());
  // Hidden and valid belong together, so a mismatch means the message has to change. With "US" the
  // first Save shows it and refits the popover; a second Save finds it showing and only returns
  // the focus to the field.
  if (codeError_->isHidden() != valid) {
    codeError_->setVisible(!valid);
    refitPopover();
  }
  if (!valid) code_->setFocus(Qt::OtherFocusReason);
  return valid;
}

void CurrencyEditController::controlTextDidChange() {
  const QString text = code_->text();
  if (text.size() >= 4) {
    // Setting the shortened text emits textChanged and enters this method again, so that inner
    // call does the check below and this one ends.
    code_->setText(text.left(3));
    return;
  }
  // The reason goes as soon as the code is one that may be stored; it is shown again only when refused.
  if (!codeError_->isHidden() && isValidCode(text)) {
    codeError_->hide();
    refitPopover();
  }
}

// Keeps the popover open, with the reason showing, when changes include a code that may not be
// stored. An untouched entry is not held back by its code.
bool CurrencyEditController::popoverShouldClose(Popover* popover) {
  if (hasChanges() && !isValidCode(code_->text())) {
    validateCode();
    return false;
  }
  return PopoverEditor::popoverShouldClose(popover);
}

void CurrencyEditController::onSaveClick() {
  if (!validateCode()) return;
  PopoverEditor::onSaveClick();
}

void CurrencyEditController::saveData() {
  Document* document = document_;
  if (!document || !loaded_) return;
  // Codes are stored in capitals, whatever case they were typed in.
  const QString codeText = code_->text().toUpper();
  // A close that cannot be refused (the window going away) stores nothing rather than a wrong code.
  if (!isValidCode(codeText)) return;

  // Starting from the loaded copy keeps the ID and every field the form does not show.
  quenz::TCurrency currency = *currency_;
  currency.Name = getwstring(currencyName_->text(), currency.Name);
  currency.Symbol = getwstring(symbol_->text(), currency.Symbol);
  currency.SetCode(getwstring(codeText));
  currency.Data.AlignRight = symbolPosition_->currentIndex() != 0;
  // A combo box without a selection reports -1, which is stored as 0 places.
  currency.Data.Decimals = uint8_t(std::clamp(decimals_->currentIndex(), 0, kMaxDecimals));
  // Exchange rate updating follows the code on each save: on with a code, off without one.
  currency.Data.UpdateExRates = !codeText.isEmpty();
  *currency_ = currency;

  DocumentOperations(document).saveCurrency(currency);
}
