// The widgets of the transaction form: the kind segments, the description, the rows of the accounts,
// amounts, rate, quantity, price, date, schedule, category and payee (each a label of the common width and
// its controls), the comment, the cleared box and the star, and the Save and Cancel buttons.
//
// It shows what it is given and decides nothing: TransactionEditController connects to its controls,
// hands it the records of its TransactionDraft to show and reads back what the user typed. Tests and the
// screenshot scenes reach the controls through it. Lives on the main thread, as a child of its controller;
// it never touches the document or the engine.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "account.h"
#include "category.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SegmentedControl;

class TransactionEditView : public QWidget {
  Q_OBJECT

 public:
  explicit TransactionEditView(QWidget* parent = nullptr);

  // Titles the kinds, the rows, the placeholders, the schedule items and the buttons from the string table.
  void setTexts();

  // Which rows show for `kind` (the draft's numbering), a transfer in `twoCurrencies`, the detail rows
  // as their buttons stand, and the schedule item of `scheduleType`.
  void showRows(int kind, bool twoCurrencies, uint8_t scheduleType);
  bool amountDetailsShown() const;
  void setAmountDetailsShown(bool on);
  // The account buttons: name and icon of each account.
  void showAccounts(const quenz::TAccount& withdraw, const quenz::TAccount& target);
  // The category and payee fields and images: a chosen entry shows its name and icon, a typed name the
  // grey initials of a name that is created at save, an empty field no image.
  void showCategories(const quenz::TCategory& category, const quenz::TCategory& payee);
  // The star's image: filled when checked, its disabled form otherwise.
  void showStar();

  // The amount fields' texts. A field remembers the text it was filled with: leaving a field that still
  // holds it is no edit, however the shown (rounded) value compares with the stored one.
  struct AmountTexts {
    QString withdrawAmount, targetAmount, quantity, price, exchangeRate;
  };
  void showAmounts(const AmountTexts& texts);
  static bool holdsShownText(const QLineEdit* field);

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
  QWidget* buttonsView() const { return buttonsView_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 private:
  // One row: a label of the common width, then the row's controls, which go into the layout returned.
  QHBoxLayout* addRow(QWidget** view);
  void addAccountAndAmountRows();
  void addDateAndScheduleRows();
  // The category and the payee rows: the entry's icon, its name to type or search, and the picker's arrow.
  void addPickerRow(QLabel** image, QLineEdit** text, QToolButton** button);
  void addFooter();

  QBoxLayout* layout_ = nullptr;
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
  QList<QLabel*> rowLabels_;
};
