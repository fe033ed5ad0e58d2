// The records that the transaction form edits and the rules that act on them: the transaction with its
// schedule, its two accounts, its category and payee, the kind the user chose, and whether anything has
// changed since the records were loaded. The amount rules of the transaction (the linked amounts, rate,
// quantity and price) run here, as do the picks of accounts, categories and payees, the swap of the two
// accounts and the schedule's choice, so each can be tried without a window.
//
// It has no widgets and knows no document: TransactionEditController hands it what the user did and shows
// what it holds (TransactionEditView). The engine's amount rules keep one edit order for the whole process,
// which must not be used while a block of the document's queue runs: the controller hands the draft its
// queue's exclusive() as `setExclusive`, and every rule runs inside it. Reading the records (`load`) runs on
// the document's work queue; everything else on the main thread, on the draft's own copies.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "account.h"
#include "category.h"
#include "qdate.h"
#include "schedule.h"
#include "transaction.h"

namespace quenz {
class DataBase;
}

class TransactionDraft {
 public:
  // The kinds of a transaction, as the form's kind segments number them.
  enum Kind : int { kExpense = 0, kIncome = 1, kTransfer = 2 };
  // The two accounts of a transaction, for what the withdraw and target sides do alike.
  enum class Side { Withdraw, Target };

  // The records of one transaction as the store holds them, read on the document's work queue.
  struct Loaded {
    quenz::TTransaction transaction;
    quenz::TSchedule schedule;
    quenz::TAccount withdrawAccount;
    quenz::TAccount targetAccount;
    quenz::TCategory category;
    quenz::TCategory payee;
    bool isTemplate = false;
    // The transaction asked for is no longer stored.
    bool lost = false;
  };
  // On the work queue. `transactionID` 0 makes a new transaction: dated with the last date saved, timed
  // now, from `accountID` or else the default account.
  static Loaded load(quenz::DataBase& db, uint64_t transactionID, std::optional<uint64_t> accountID);

  // Takes the loaded records and the kind they show. An expense or an income holds its one account and
  // amount on both sides, so that switching the kind keeps them.
  void take(const Loaded& loaded);

  // Runs `block` where the engine may be used from the main thread; by default at once.
  using Exclusive = std::function<void(const std::function<void()>& block)>;
  void setExclusive(Exclusive exclusive) { exclusive_ = std::move(exclusive); }

  const quenz::TTransaction& transaction() const { return transaction_; }
  const quenz::TTransaction& loadedTransaction() const { return loadedTransaction_; }
  const quenz::TSchedule& schedule() const { return schedule_; }
  const quenz::TAccount& withdrawAccount() const { return withdrawAccount_; }
  const quenz::TAccount& targetAccount() const { return targetAccount_; }
  const quenz::TCategory& category() const { return category_; }
  const quenz::TCategory& payee() const { return payee_; }
  bool isTemplate() const { return isTemplate_; }
  // Whether the user changed something that the form's free fields do not show (see hasChanges).
  bool isModified() const { return isModified_; }
  int kind() const { return kind_; }
  // A transfer between accounts of two currencies: both amounts and the rate are shown and edited apart.
  bool twoCurrencies() const;
  // The account whose currency the price is shown in: the target's unless the transaction is an expense.
  uint64_t priceAccountID() const;

  // The kind chosen by the user.
  void chooseKind(int kind);

  // The numbers typed in the amount fields. Each compares the number with the value it stands for; an
  // equal number changes nothing and answers false. Otherwise the draft is marked changed, the rule runs
  // and the answer is true. In one currency an amount sets both amounts; in two each is set alone and the
  // other side, or the rate, follows the edit order.
  bool enterWithdrawAmount(double value);
  bool enterTargetAmount(double value);
  bool enterExchangeRate(double value);
  bool enterQuantity(double value);
  bool enterPrice(double value);

  // An account picked for one side. A transfer then takes the rate `rateOf`(withdraw ID, target ID) of the
  // two accounts, whatever their currencies; `rateOf` runs inside the exclusive block with the rule.
  void pickAccount(Side side, const quenz::TAccount& account,
                   const std::function<double(uint64_t, uint64_t)>& rateOf);
  // Exchanges the two accounts and the two amounts; sets no rate.
  void swapAccounts();

  // A category (root 4) or payee (root 7) picked from its menu: a copy of `record` named `name`, or none
  // for nullptr.
  void chooseCategory(uint64_t root, const quenz::TCategory* record, const std::u32string& name);
  // The category a description suggestion brings (ID 0: none).
  void takeDescriptionCategory(uint64_t categoryID, uint32_t categoryImage, const std::u32string& categoryName);
  // A category suggestion of `parentID` (4 categories, 7 payees; others touch neither): chosen, it names
  // the entry; not chosen (the typed text changed), the typed text stands for a new name.
  void takeCategorySuggestion(uint64_t parentID, bool chosen, uint64_t categoryID, uint32_t categoryImage,
                              const std::u32string& categoryName);

  // The schedule pop-up's item (0 not set, 1 daily, 2 weekly, 3 monthly) and the schedule type it stands
  // for. A new transaction's schedule starts on the day `day` shows.
  static int scheduleItemOfType(uint8_t type);
  void chooseScheduleItem(int item, bool isNew, quenz::QDate day);
  // A template's date is its schedule's begin date.
  void dateChanged(quenz::QDate day);
  // The schedule as the schedule editor left it.
  void setSchedule(const quenz::TSchedule& schedule);

  // What the form's free fields hold: the user's edits of the loaded texts, date, cleared state and star,
  // and the names typed for the category and payee.
  struct Fields {
    QString name;
    QString comment;
    QDateTime dateTime;
    bool cleared = false;
    bool star = false;
    QString categoryText;
    QString payeeText;
  };
  // What the date picker showed of the loaded transaction: a date left as shown is no edit, although the
  // picker shows only whole seconds of the stored time.
  void setShownDateTime(const QDateTime& shown) { shownDateTime_ = shown; }
  bool hasChanges(const Fields& fields) const;
  // Makes the records what is to be written: the transaction with the fields, the kind's unused side
  // cleared and the category and payee named as typed. Returns the transaction.
  const quenz::TTransaction& finish(const Fields& fields);

  // The number typed in an amount field: its digits, "-" and the locale's decimal separator only; 0 when
  // they make no number.
  static double doubleFromString(const QString& text);
  // A rate or quantity as the form shows it: up to 10 fraction digits, no trailing zeros.
  static QString numberText(double value, bool grouping);

 private:
  bool enter(double value, double current, const std::function<void(quenz::TTransaction&, double)>& rule);
  void exclusive(const std::function<void()>& block) const;

  Exclusive exclusive_;
  quenz::TTransaction transaction_;
  // The transaction as loaded, for the change test.
  quenz::TTransaction loadedTransaction_;
  quenz::TSchedule schedule_;
  quenz::TAccount withdrawAccount_;
  quenz::TAccount targetAccount_;
  quenz::TCategory category_;
  quenz::TCategory payee_;
  QDateTime shownDateTime_;
  // Until the records arrive the form shows no kind, which reads as an income.
  int kind_ = kIncome;
  bool isTemplate_ = false;
  bool isModified_ = false;
};
