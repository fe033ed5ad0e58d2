// The popover editor of one currency of the currencies list (or of a new one): its name, three-letter code,
// symbol, the side the symbol is written on and the number of decimal places.
//
// The save rules are those of every popover editor (PopoverEditor): an existing currency is saved when its
// popover closes with changes, a new one only by Save; Escape closes without saving; detaching shows the
// buttons and turns saving on close off. Saving fills the loaded copy, so that what the form does not show
// (the Enabled flag, the icon, the built-in flag) is kept; a currency with a code takes part in rate
// downloads and one without does not.
//
// A code is three ASCII letters, or none at all. Anything else is refused: the field keeps at most three
// characters, and a code that is still not three letters is written nowhere: Save and an outside click
// leave the popover open and say why, and a close that cannot be refused saves nothing.
//
// Set up by its caller with setDocument() and setCurrencyID(), then viewDidLoad() (or showing it, which
// calls it once). Lives on the main thread; the currency is read and written by blocks on the document's
// work queue, each with its own copy, and the form is filled and read only on the main thread. The
// document is not owned.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>

#include "popover_editor.h"

class Document;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SizableTextField;

namespace quenz {
class TCurrency;
}

class CurrencyEditController : public PopoverEditor {
  Q_OBJECT

 public:
  // The places a currency may show; a stored currency with more shows (and is saved with) the most.
  static constexpr int kMaxDecimals = 12;

  explicit CurrencyEditController(QWidget* parent = nullptr);
  ~CurrencyEditController() override;

  void setDocument(Document* document);
  Document* document() const;
  // The currency to edit; 0 for a new one.
  void setCurrencyID(uint64_t currencyID) { currencyID_ = currencyID; }
  uint64_t currencyID() const { return currencyID_; }

  // Titles the controls and queues the loading of the currency. Once.
  void viewDidLoad();
  // Whether the currency has reached the form.
  bool isLoaded() const override { return loaded_; }

  // Whether the currency is new: the loaded copy has no ID (an ID that named no currency gives a new one).
  bool isNewEntry() const override;
  bool hasChanges() const override;
  // Writes the form's currency (added or updated) unless its code is refused.
  void saveData() override;
  bool entryStillStored() override;

  // Whether a code may be stored: empty, or exactly three ASCII letters.
  static bool isValidCode(const QString& code);
  // Whether the form's code may be stored; when it may not, the form says why.
  bool validateCode();

  // The currency as loaded (before saving) or as last saved.
  const quenz::TCurrency& currency() const;

  SizableTextField* currencyName() const { return currencyName_; }
  QLineEdit* code() const { return code_; }
  QLineEdit* symbol() const { return symbol_; }
  QComboBox* symbolPosition() const { return symbolPosition_; }
  QComboBox* decimals() const { return decimals_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* codeLabel() const { return codeLabel_; }
  QLabel* symbolLabel() const { return symbolLabel_; }
  QLabel* symbolPositionLabel() const { return symbolPositionLabel_; }
  QLabel* decimalsLabel() const { return decimalsLabel_; }
  // Why the code is refused; hidden while it is not.
  QLabel* codeError() const { return codeError_; }

  // An outside click: refused while the form holds a code that cannot be stored.
  bool popoverShouldClose(Popover* popover) override;

 public Q_SLOTS:
  // Save: refused, with the reason shown, while the code cannot be stored; else the editor's Save.
  void onSaveClick();
  // The code field's edits: more than three characters are cut to the first three.
  void controlTextDidChange();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fill(const quenz::TCurrency& loaded);
  void viewDidAppear();
  void refitPopover();

  QPointer<Document> document_;
  uint64_t currencyID_ = 0;
  bool didLoad_ = false;
  bool loaded_ = false;
  bool focusedOnce_ = false;
  std::unique_ptr<quenz::TCurrency> currency_;

  SizableTextField* currencyName_ = nullptr;
  QLineEdit* code_ = nullptr;
  QLineEdit* symbol_ = nullptr;
  QComboBox* symbolPosition_ = nullptr;
  QComboBox* decimals_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* codeLabel_ = nullptr;
  QLabel* symbolLabel_ = nullptr;
  QLabel* symbolPositionLabel_ = nullptr;
  QLabel* decimalsLabel_ = nullptr;
  QLabel* codeError_ = nullptr;
  QWidget* buttonsView_ = nullptr;
};
