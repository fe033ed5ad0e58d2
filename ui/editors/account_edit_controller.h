// The popover editor of one account or one account group of the accounts list: its kind (for a new entry
// only), name, comment, the closed/hidden flag, the currency, the opening balance and the icon.
//
// Accounts are read and written through the accounts collection; account groups, which have no collection,
// through the store's own entry operations, always starting from the stored group so that what the form
// does not show (its reserved field, owner and flags) is kept and its old texts are replaced, not orphaned.
// The save rules are those of every popover editor (PopoverEditor): an existing entry is saved when its
// popover closes with changes, a new one only by Save.
//
// Set up by its caller with setDocument(), setAccountID() and setIsGroup(), then viewDidLoad() (or showing
// it, which calls it once). Lives on the main thread; the entry is read and written by blocks on the
// document's work queue, each working on its own copy, and the form's controls are touched only on the
// main thread. The document is not owned.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

#include "account.h"
#include "popover_editor.h"

class Document;
namespace quenz {
class DataBase;
}
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class ImagePickerController;
class SegmentedControl;

class AccountEditController : public PopoverEditor {
  Q_OBJECT

 public:
  explicit AccountEditController(QWidget* parent = nullptr);

  void setDocument(Document* document);
  Document* document() const;
  // The account or group to edit; 0 for a new entry.
  void setAccountID(uint64_t accountID) { accountID_ = accountID; }
  uint64_t accountID() const { return accountID_; }
  // Whether the entry is an account group (the list sets it for a group row; a new entry starts as an
  // account).
  void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
  bool isGroup() const { return isGroup_; }

  // Titles the controls, shows what fits the entry's kind, and queues the loading of the entry. Once.
  void viewDidLoad();
  // Whether the entry's fields have reached the form.
  bool isLoaded() const override { return loaded_; }

  bool isNewEntry() const override { return accountID_ == 0; }
  bool hasChanges() const override;
  void saveData() override;
  bool entryStillStored() override;

  // The entry as the form holds it (for a group only name, comment, currency and icon count).
  const quenz::TAccount& account() const { return account_; }
  bool isModified() const { return isModified_; }

  SegmentedControl* accountType() const { return accountType_; }
  QCheckBox* hiddenCheckbox() const { return hiddenCheckbox_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLineEdit* nameText() const { return nameText_; }
  QLineEdit* commentText() const { return commentText_; }
  QPushButton* currencyButton() const { return currencyButton_; }
  QLineEdit* initialBalanceText() const { return initialBalanceText_; }
  QWidget* initialBalanceView() const { return initialBalanceView_; }
  QToolButton* iconButton() const { return iconButton_; }
  QMenu* currenciesMenu() const { return currenciesMenu_; }
  // The icon picker opened last, while it is open.
  ImagePickerController* imagePicker() const;

  // The opening balance typed as `text`: its digits, sign and the locale's decimal separator only; 0 when
  // they make no number.
  static double parseBalance(const QString& text);

 public Q_SLOTS:
  void accountTypeClick();
  void currencyClick();
  void onCurrencySelected(uint64_t currencyID, const QString& name);
  void onIconClick();
  void onImageSelected(uint32_t icon);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void applyKind();
  void showIcon();
  void fill(const quenz::TAccount& loaded, const QString& currencyName);
  // Whether the group or account the form edits is in the store; on the queue's turn.
  static bool isStored(quenz::DataBase& db, uint64_t id, bool isGroup);

  QPointer<Document> document_;
  uint64_t accountID_ = 0;
  bool isGroup_ = false;
  bool isModified_ = false;
  bool didLoad_ = false;
  bool loaded_ = false;

  quenz::TAccount account_;
  // What the form showed when the entry arrived, for the change test and to keep stored texts and the
  // stored opening balance exactly as they are when the user left them alone.
  std::u32string loadedName_;
  std::u32string loadedComment_;
  bool loadedVisible_ = true;
  QString loadedBalanceText_;

  SegmentedControl* accountType_ = nullptr;
  QCheckBox* hiddenCheckbox_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* buttonsView_ = nullptr;
  QLineEdit* nameText_ = nullptr;
  QLineEdit* commentText_ = nullptr;
  QPushButton* currencyButton_ = nullptr;
  QLabel* currencyLabel_ = nullptr;
  QLineEdit* initialBalanceText_ = nullptr;
  QLabel* initialBalanceLabel_ = nullptr;
  QWidget* initialBalanceView_ = nullptr;
  QToolButton* iconButton_ = nullptr;
  QMenu* currenciesMenu_ = nullptr;
  QPointer<ImagePickerController> imagePicker_;
};
