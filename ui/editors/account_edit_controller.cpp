/*
 * Edits an account or an account group in one form, using a TAccount as the working copy for both
 * kinds. viewDidLoad() queues the read, and fill() puts the result into account_ and the controls
 * and remembers what was loaded. From then on hasChanges() compares the controls with those
 * remembered values, while currency and icon picks go straight into account_ and raise
 * isModified_. saveData() merges the remaining controls into account_ and hands it to
 * DocumentOperations. Queue blocks work on copied values and reach the form again only through a
 * guarded pointer on the main thread.
 */
#include "account_edit_controller.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "accounts.h"
#include "controller_registry.h"
#include "conversions.h"
#include "currencies.h"
#include "database.h"
#include "document.h"
#include "document_operations.h"
#include "image_picker_controller.h"
#include "localized_string.h"
#include "notifications.h"
#include "popover.h"
#include "segmented_control.h"
#include "utils.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QString KindTitle(bool isGroup) {
  return isGroup ? LocalizedString(5005, u"Group"_s) : LocalizedString(409, u"Account"_s);
}

}  // namespace

AccountEditController::AccountEditController(QWidget* parent) : PopoverEditor(parent) {
  iconButton_ = new QToolButton(this);
  iconButton_->setIconSize(QSize(32, 32));
  iconButton_->setFixedSize(44, 44);
  iconButton_->setAutoRaise(false);

  accountType_ = new SegmentedControl(this);
  accountType_->setSegmentCount(2);

  nameText_ = new QLineEdit(this);
  commentText_ = new QLineEdit(this);
  hiddenCheckbox_ = new QCheckBox(this);
  currencyLabel_ = new QLabel(this);
  currencyButton_ = new QPushButton(this);
  currencyButton_->setMinimumWidth(160);

  initialBalanceView_ = new QWidget(this);
  initialBalanceLabel_ = new QLabel(initialBalanceView_);
  initialBalanceText_ = new QLineEdit(initialBalanceView_);
  initialBalanceText_->setAlignment(Qt::AlignRight);
  auto* balanceRow = new QHBoxLayout(initialBalanceView_);
  balanceRow->setContentsMargins(0, 0, 0, 0);
  balanceRow->addWidget(initialBalanceLabel_);
  balanceRow->addWidget(initialBalanceText_, 1);

  buttonsView_ = new QWidget(this);
  cancelButton_ = new QPushButton(buttonsView_);
  okButton_ = new QPushButton(buttonsView_);
  okButton_->setDefault(true);
  auto* buttonRow = new QHBoxLayout(buttonsView_);
  buttonRow->setContentsMargins(0, 6, 0, 0);
  buttonRow->addStretch(1);
  buttonRow->addWidget(cancelButton_);
  buttonRow->addWidget(okButton_);

  auto* top = new QHBoxLayout;
  top->addWidget(iconButton_);
  auto* names = new QVBoxLayout;
  names->addWidget(accountType_, 0, Qt::AlignLeft);
  names->addWidget(nameText_);
  top->addLayout(names, 1);

  auto* currencyRow = new QHBoxLayout;
  currencyRow->addWidget(currencyLabel_);
  currencyRow->addWidget(currencyButton_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  layout->addLayout(top);
  layout->addWidget(commentText_);
  layout->addLayout(currencyRow);
  layout->addWidget(initialBalanceView_);
  layout->addWidget(hiddenCheckbox_);
  layout->addWidget(buttonsView_);
  setMinimumWidth(320);
  // Whoever focuses the form (its popover, when it opens) gives the focus to the name.
  setFocusProxy(nameText_);

  connect(accountType_, &SegmentedControl::clicked, this, &AccountEditController::accountTypeClick);
  connect(currencyButton_, &QPushButton::clicked, this, &AccountEditController::currencyClick);
  connect(iconButton_, &QToolButton::clicked, this, &AccountEditController::onIconClick);
  connect(okButton_, &QPushButton::clicked, this, &PopoverEditor::onSaveClick);
  connect(cancelButton_, &QPushButton::clicked, this, &PopoverEditor::onCancelClick);
}

// Runs inside a queue block, as both callers do. Groups are found by the lookup's return value;
// for accounts the collection returns an entry in any case, and an ID of 0 in its header means
// nothing was found.
bool AccountEditController::isStored(quenz::DataBase& db, uint64_t id, bool isGroup) {
  if (isGroup) {
    quenz::TAccGroup group;
    return db.GetAccountGroup(id, group, false);
  }
  return db.Accounts().Get(id).Header.ID != 0;
}

// A new entry, or a form without a document, answers true without visiting the queue, as there is
// nothing that could have disappeared. The block writes to a local variable by reference, so this
// relies on exclusive() finishing the block before it returns.
bool AccountEditController::entryStillStored() {
  Document* document = document_;
  if (!document || accountID_ == 0) return true;
  bool stored = true;
  document->queue().exclusive([&] { stored = isStored(*document->database(), accountID_, isGroup_); });
  return stored;
}

// Has to come before viewDidLoad(): without a document that method returns before it queues the
// read, and didLoad_ stops a second attempt.
void AccountEditController::setDocument(Document* document) {
  document_ = document;
  watchDocument(document);
}

Document* AccountEditController::document() const { return document_; }

ImagePickerController* AccountEditController::imagePicker() const { return imagePicker_; }

void AccountEditController::showEvent(QShowEvent* event) {
  viewDidLoad();
  PopoverEditor::showEvent(event);
}

void AccountEditController::viewDidLoad() {
  if (didLoad_) return;
  didLoad_ = true;
  isModified_ = false;
  setPopoverDetached(false);

  setWindowTitle(KindTitle(isGroup_));
  nameText_->setPlaceholderText(LocalizedString(9, u"Name"_s));
  commentText_->setPlaceholderText(LocalizedString(405, u"Comment"_s));
  accountType_->setLabel(LocalizedString(409, u"Account"_s), 0);
  accountType_->setLabel(LocalizedString(5005, u"Group"_s), 1);
  // The first letter is the Cyrillic capital Es, as the table has it.
  hiddenCheckbox_->setText(LocalizedString(6011, u"\u0421losed/hidden account"_s));
  currencyLabel_->setText(LocalizedString(1084, u"Currency"_s));
  initialBalanceLabel_->setText(LocalizedString(6008, u"Opening balance"_s));
  okButton_->setText(LocalizedString(24, u"Save"_s));
  cancelButton_->setText(LocalizedString(2, u"Cancel"_s));

  setButtonsView(buttonsView_);
  // Segment 0 is the account and 1 the group, the same order accountTypeClick() reads back. Only a
  // new entry may switch kind, since a stored ID is looked up among either the accounts or the
  // groups.
  accountType_->setSelectedSegment(isGroup_ ? 1 : 0);
  accountType_->setEnabled(accountID_ == 0);
  applyKind();

  Document* document = document_;
  if (!document) return;
  // The form may be closed while the read waits in the queue. The pointer is therefore tested only
  // in the blocks that run on the main thread, where the form lives, and the ID and kind are
  // copied so that the queue never reads the form's members.
  QPointer<AccountEditController> guard(this);
  const uint64_t id = accountID_;
  const bool isGroup = isGroup_;
  document->queue().async([document, guard, id, isGroup] {
    quenz::DataBase& db = *document->database();
    quenz::TAccount loaded;
    // A stored entry that is gone by now would be written as a new one.
    if (id != 0 && !isStored(db, id, isGroup)) {
      runOnMainThread([guard] {
        if (guard) guard->loseEntry();
      });
      return;
    }
    // A group fills only the fields it shares with the form; visibility and opening balance keep
    // the defaults of a fresh TAccount, and the controls for them are hidden.
    if (isGroup) {
      quenz::TAccGroup group;
      if (db.GetAccountGroup(id, group, true)) {
        loaded.Name = group.Name;
        loaded.Comment = group.Comment;
        loaded.Data.CurrencyID = group.Data.CurrencyID;
        loaded.Data.ImageIndex = group.Data.ImageIndex;
      }
    } else {
      loaded = db.Accounts().Get(id);
    }
    // A new entry, or one without a currency, starts with the default currency. This does not
    // raise isModified_, so merely opening such an entry does not count as a change.
    if (loaded.Data.CurrencyID == 0) loaded.Data.CurrencyID = db.Currencies().GetDefaultCurrencyID();
    const QString currencyName = stringWithwstring(db.Currencies().Get(loaded.Data.CurrencyID).Name);
    runOnMainThread([guard, loaded, currencyName] {
      if (guard) guard->fill(loaded, currencyName);
    });
  });
}

// Sets the controls and the values hasChanges() measures them against from the same entry, so a
// freshly filled form has no text or checkbox differences. The balance is remembered as formatted
// text because the format may show fewer digits than the stored number has. loaded_ is set last,
// which opens the way for hasChanges() and saveData().
void AccountEditController::fill(const quenz::TAccount& loaded, const QString& currencyName) {
  account_ = loaded;
  loadedName_ = loaded.Name;
  loadedComment_ = loaded.Comment;
  loadedVisible_ = loaded.Data.Visible;
  currencyButton_->setText(displayString(currencyName));
  nameText_->setText(displayString(loaded.Name));
  commentText_->setText(displayString(loaded.Comment));
  hiddenCheckbox_->setChecked(!loaded.Data.Visible);
  loadedBalanceText_ = document_ ? document_->format(loaded.Data.InitialBalance, loaded.Data.CurrencyID, false)
                                 : QString();
  initialBalanceText_->setText(loadedBalanceText_);
  showIcon();
  loaded_ = true;
}

// Hides what a group does not have. The hidden controls keep their contents, so a new entry
// switched to group and back to account still shows the balance typed before.
void AccountEditController::applyKind() {
  setWindowTitle(KindTitle(isGroup_));
  hiddenCheckbox_->setVisible(!isGroup_);
  initialBalanceView_->setVisible(!isGroup_);
  // A popover fits itself to what its form now shows.
  if (QWidget* frame = Popover::popoverForController(this)) frame->adjustSize();
}

void AccountEditController::accountTypeClick() {
  isGroup_ = accountType_->selectedSegment() == 1;
  applyKind();
}

// Index 0 stands for no icon; index 12 would load the image "category_12". An image that cannot be
// found leaves the button empty.
void AccountEditController::showIcon() {
  const QImage image = account_.Data.ImageIndex == 0
                           ? QImage()
                           : Utils::imageNamed(u"category_"_s + QString::number(account_.Data.ImageIndex));
  iconButton_->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
}

// The first click finds no menu, reads the enabled currencies on the queue, builds the menu and
// calls this method again to open it below the button. Later clicks reuse that menu, so the list
// is read once per form.
void AccountEditController::currencyClick() {
  if (currenciesMenu_) {
    currenciesMenu_->popup(currencyButton_->mapToGlobal(QPoint(0, currencyButton_->height())));
    return;
  }
  Document* document = document_;
  if (!document) return;
  QPointer<AccountEditController> guard(this);
  document->queue().async([document, guard] {
    std::vector<std::pair<uint64_t, QString>> currencies;
    for (const quenz::TCurrency& currency : document->database()->Currencies().GetEnabled())
      currencies.emplace_back(currency.Header.ID, displayString(currency.Name));
    runOnMainThread([guard, currencies] {
      // Two quick clicks can both queue a read before a menu exists; the second result stops here,
      // so only one menu is made.
      if (!guard || guard->currenciesMenu_) return;
      auto* menu = new QMenu(guard);
      for (const auto& [id, name] : currencies) {
        QAction* item = menu->addAction(name);
        item->setData(QVariant::fromValue<quint64>(id));
        const uint64_t currencyID = id;
        const QString title = name;
        // The editor is the context object of the connection, which ends with it, so the plain
        // pointer held by the lambda is not used after the editor is gone.
        QObject::connect(item, &QAction::triggered, guard,
                         [editor = guard.data(), currencyID, title] { editor->onCurrencySelected(currencyID, title); });
      }
      guard->currenciesMenu_ = menu;
      guard->currencyClick();
    });
  });
}

// Picking the currency already set counts as a change too. The balance text is left as it is: no
// amount is converted.
void AccountEditController::onCurrencySelected(uint64_t currencyID, const QString& name) {
  account_.Data.CurrencyID = currencyID;
  currencyButton_->setText(name);
  isModified_ = true;
}

void AccountEditController::onIconClick() {
  auto* picker = ControllerRegistry::shared().instantiate<ImagePickerController>(u"ImagePickerController"_s);
  if (!picker) return;
  imagePicker_ = picker;
  connect(picker, &ImagePickerController::imageSelected, this, &AccountEditController::onImageSelected);
  // The picker does not close its own popover; its dismissed signal does that, provided a popover
  // was really opened.
  Popover* popover = Popover::present(picker, iconButton_->rect(), iconButton_, RectEdge::MaxX);
  if (popover) connect(picker, &ImagePickerController::dismissed, popover, &Popover::dismiss);
}

void AccountEditController::onImageSelected(uint32_t icon) {
  account_.Data.ImageIndex = icon;
  showIcon();
  isModified_ = true;
}

bool AccountEditController::hasChanges() const {
  if (!loaded_) return false;
  // The checkbox means hidden and loadedVisible_ means visible, so equal values are the changed
  // case: a visible account loads unchecked (false against true), and ticking it gives true
  // against true. The texts go through the same conversion as in saveData(), with the loaded text
  // as reference, so an untouched field does not differ.
  return isModified_ || hiddenCheckbox_->isChecked() == loadedVisible_ ||
         getwstring(nameText_->text(), loadedName_) != loadedName_ ||
         getwstring(commentText_->text(), loadedComment_) != loadedComment_ ||
         (!isGroup_ && initialBalanceText_->text() != loadedBalanceText_);
}

double AccountEditController::parseBalance(const QString& text) {
  const QLocale locale;
  const QString separator = locale.decimalPoint();
  // The clearing drops a separator at either end, which would read ".5" as 5: a separator before the first
  // digit gets its zero first.
  QString typed = text;
  // Only a separator ahead of the first digit gets the zero. With a point as separator, ".5"
  // becomes "0.5" and "-.5" becomes "-0.5", while "12.5" stops at its first digit and stays
  // unchanged.
  for (qsizetype i = 0; i < typed.size(); ++i) {
    if (typed.at(i).isDigit()) break;
    if (QStringView(typed).mid(i).startsWith(separator)) {
      typed.insert(i, u'0');
      break;
    }
  }
  const QString cleared = stringByClearingNonDigitalCharacters(typed, separator);
  bool ok = false;
  const double value = locale.toDouble(cleared, &ok);
  return ok ? value : 0.0;
}

// Currency and icon are already in account_; the rest is taken from the controls here. An account
// brings its ID along in the header it was loaded with, but a group's header was never copied into
// account_, which is why accountID_ is passed separately for it.
void AccountEditController::saveData() {
  Document* document = document_;
  // Until the entry has arrived the form holds nothing of it to write.
  if (!document || !loaded_) return;
  account_.Name = getwstring(nameText_->text(), loadedName_);
  account_.Comment = getwstring(commentText_->text(), loadedComment_);
  account_.Data.Visible = !hiddenCheckbox_->isChecked();
  // The stored balance stays exactly as it is (sign and all its digits) unless the user typed another.
  if (initialBalanceText_->text() != loadedBalanceText_)
    account_.Data.InitialBalance = parseBalance(initialBalanceText_->text());

  // A group is written from the form's fields onto the stored group, under the ID the form was opened for.
  if (isGroup_)
    DocumentOperations(document).saveAccountGroup(accountID_, account_);
  else
    DocumentOperations(document).saveAccount(account_);
}
