/*
 * Carries a transaction through an edit: load() reads the records, take() makes them the working
 * copy, the user's changes alter that copy, and finish() merges in the form's fields and yields
 * the record to write. Meanwhile the picked accounts, category and payee live in records of their
 * own; finish() is what brings the IDs inside the transaction in line with them. Changes that run
 * the transaction's linked amount rules pass through exclusive(). A copy of the loaded transaction
 * stays untouched as the baseline for hasChanges() and for the texts.
 */
#include "transaction_draft.h"

#include <QLocale>
#include <cmath>
#include <utility>

#include "accounts.h"
#include "categories.h"
#include "conversions.h"
#include "database.h"
#include "transactions.h"

using quenz::kCategoriesRoot;
using quenz::kPayeesRoot;

// ---- Loading -------------------------------------------------------------------------------------------

TransactionDraft::Loaded TransactionDraft::load(quenz::DataBase& db, uint64_t transactionID,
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
  // A schedule type other than 0 makes the transaction a template, which shows its schedule's
  // begin date in place of its own.
  if (result.schedule.ScheduleType != 0) {
    t.Data.Date = result.schedule.BeginDate;
    result.isTemplate = true;
  }
  // The defaults go in before the lookups below, so that the accounts fetched match the IDs chosen
  // here. Only the withdraw side gets an account; with no target account, take() then shows an
  // expense.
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

void TransactionDraft::take(const Loaded& loaded) {
  transaction_ = loaded.transaction;
  loadedTransaction_ = loaded.transaction;
  schedule_ = loaded.schedule;
  isTemplate_ = loaded.isTemplate;
  withdrawAccount_ = loaded.withdrawAccount;
  targetAccount_ = loaded.targetAccount;
  category_ = loaded.category;
  payee_ = loaded.payee;
  // Two accounts make a transfer, a withdraw account alone an expense, and anything else, even no
  // account at all, an income. The one-sided kinds are mirrored: an expense of 50 also gets a
  // target amount of 50, which is still there if the user switches to income.
  if (transaction_.Data.WithdrawAccountID != 0 && transaction_.Data.TargetAccountID != 0) {
    kind_ = kTransfer;
  } else if (transaction_.Data.WithdrawAccountID != 0) {
    kind_ = kExpense;
    targetAccount_ = withdrawAccount_;
    transaction_.Data.TargetAmount = transaction_.Data.WithdrawAmount;
  } else {
    kind_ = kIncome;
    withdrawAccount_ = targetAccount_;
    transaction_.Data.WithdrawAmount = transaction_.Data.TargetAmount;
  }
}

// ---- Kind and amounts ----------------------------------------------------------------------------------

bool TransactionDraft::twoCurrencies() const {
  // Compares the picked account records, not the IDs in the transaction, so a new pick counts at
  // once.
  return kind_ == kTransfer && withdrawAccount_.Data.CurrencyID != targetAccount_.Data.CurrencyID;
}

uint64_t TransactionDraft::priceAccountID() const {
  return kind_ != kExpense ? targetAccount_.Header.ID : withdrawAccount_.Header.ID;
}

void TransactionDraft::chooseKind(int kind) {
  // Any negative number is taken as an income.
  kind_ = kind < 0 ? kIncome : kind;
  isModified_ = true;
}

void TransactionDraft::exclusive(const std::function<void()>& block) const {
  // The rules' edit order is one for the whole process: serialised with the engine like any engine use.
  if (exclusive_) exclusive_(block);
  else block();
}

bool TransactionDraft::enter(double value, double current,
                             const std::function<void(quenz::TTransaction&, double)>& rule) {
  // An equal number must not reach the rule, where it would count as a fresh edit and could move
  // the linked values.
  if (value == current) return false;
  isModified_ = true;
  // The block captures locals by reference, so exclusive_ must run it before returning.
  exclusive([&] { rule(transaction_, value); });
  return true;
}

bool TransactionDraft::enterWithdrawAmount(double value) {
  // Settled before the rule runs: with one currency SetAmount() sets both sides, with two only
  // this side is entered.
  const bool two = twoCurrencies();
  return enter(value, transaction_.Data.WithdrawAmount, [two](quenz::TTransaction& t, double v) {
    if (two) t.SetWithdrawAmount(v);
    else t.SetAmount(v);
  });
}

bool TransactionDraft::enterTargetAmount(double value) {
  const bool two = twoCurrencies();
  return enter(value, transaction_.Data.TargetAmount, [two](quenz::TTransaction& t, double v) {
    if (two) t.SetTargetAmount(v);
    else t.SetAmount(v);
  });
}

bool TransactionDraft::enterExchangeRate(double value) {
  return enter(value, transaction_.GetExchangeRate(), [](quenz::TTransaction& t, double v) { t.SetExchangeRate(v); });
}

bool TransactionDraft::enterQuantity(double value) {
  return enter(value, transaction_.Data.Quantity, [](quenz::TTransaction& t, double v) { t.SetQuantity(v); });
}

bool TransactionDraft::enterPrice(double value) {
  return enter(value, transaction_.GetPrice(), [](quenz::TTransaction& t, double v) { t.SetPrice(v); });
}

// ---- Accounts ------------------------------------------------------------------------------------------

void TransactionDraft::pickAccount(Side side, const quenz::TAccount& account,
                                   const std::function<double(uint64_t, uint64_t)>& rateOf) {
  (side == Side::Withdraw ? withdrawAccount_ : targetAccount_) = account;
  isModified_ = true;
  // Only a transfer takes a rate from its accounts; without rateOf the present rate stays.
  if (kind_ != kTransfer || !rateOf) return;
  const uint64_t withdrawID = withdrawAccount_.Header.ID;
  const uint64_t targetID = targetAccount_.Header.ID;
  exclusive([&] { transaction_.SetExchangeRate(rateOf(withdrawID, targetID)); });
}

void TransactionDraft::swapAccounts() {
  isModified_ = true;
  // Each amount moves with its account: 100 from A and 90 to B becomes 90 from B and 100 to A. The
  // plain swap runs no amount rule, so it needs no exclusive block.
  std::swap(withdrawAccount_, targetAccount_);
  std::swap(transaction_.Data.WithdrawAmount, transaction_.Data.TargetAmount);
}

// ---- Categories and payees -----------------------------------------------------------------------------

void TransactionDraft::chooseCategory(uint64_t root, const quenz::TCategory* record, const std::u32string& name) {
  // Every root other than kPayeesRoot lands in the category.
  quenz::TCategory& chosen = root == kPayeesRoot ? payee_ : category_;
  if (record) {
    chosen = *record;
    chosen.Name = name;
  } else {
    // ID 0 stands for no stored entry; the old name stays until finish() takes the field's text.
    chosen.Header.ID = 0;
  }
  isModified_ = true;
}

void TransactionDraft::takeDescriptionCategory(uint64_t categoryID, uint32_t categoryImage,
                                               const std::u32string& categoryName) {
  isModified_ = true;
  category_.Header.ID = categoryID;
  category_.Data.ImageIndex = categoryImage;
  category_.Name = categoryName;
}

void TransactionDraft::takeCategorySuggestion(uint64_t parentID, bool chosen, uint64_t categoryID,
                                              uint32_t categoryImage, const std::u32string& categoryName) {
  isModified_ = true;
  // Unlike in chooseCategory(), an unknown parent is not taken for a category: it gives nullptr
  // and neither record changes.
  quenz::TCategory* record = parentID == kPayeesRoot ? &payee_ : parentID == kCategoriesRoot ? &category_ : nullptr;
  if (!record) return;
  if (!chosen) {
    record->Header.ID = 0;
  } else {
    record->Header.ID = categoryID;
    record->Data.ImageIndex = categoryImage;
    record->Name = categoryName;
  }
}

// ---- Schedule ------------------------------------------------------------------------------------------

int TransactionDraft::scheduleItemOfType(uint8_t type) {
  // Must stay the reverse of the table in chooseScheduleItem(): types 2, 3 and 4 are items 1, 2
  // and 3.
  switch (type) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

void TransactionDraft::chooseScheduleItem(int item, bool isNew, quenz::QDate day) {
  isModified_ = true;
  // Without isNew only the type changes, so the interval, weekdays and months survive a switch to
  // another item and back.
  switch (item) {
    case 1:
      schedule_.ScheduleType = 2;
      // Day is the interval here but the day of the month in case 3. Without the reset, a new
      // schedule switched from monthly on the 17th to daily would repeat every 17 days.
      if (isNew) schedule_.Day = 1;
      break;
    case 2:
      schedule_.ScheduleType = 3;
      if (isNew) {
        schedule_.WeekDays.fill(false);
        // The remainder keeps the index within 0 to 6: 3 stays 3, and 7 would become 0.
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
}

void TransactionDraft::dateChanged(quenz::QDate day) {
  // Does not mark the draft changed: hasChanges() finds the new date in the form's fields.
  if (isTemplate_) schedule_.BeginDate = day;
}

void TransactionDraft::setSchedule(const quenz::TSchedule& schedule) {
  schedule_ = schedule;
  isModified_ = true;
}

// ---- Change detection and the records to write ---------------------------------------------------------

bool TransactionDraft::hasChanges(const Fields& fields) const {
  if (isModified_) return true;
  const quenz::TTransaction& t = loadedTransaction_;
  // Texts pass through the same getwstring() call as in finish(), so both judge an edit alike. The
  // category and payee texts are not compared; their changes count through isModified_.
  return fields.star != t.Data.CustomCheckBox || getwstring(fields.name, t.Name) != t.Name ||
         getwstring(fields.comment, t.Comment) != t.Comment || fields.dateTime != shownDateTime_ ||
         fields.cleared != (t.Data.Cleared != 0);
}

const quenz::TTransaction& TransactionDraft::finish(const Fields& fields) {
  // Neither an interval nor a day of the month can be 0, so the smallest usable value goes in.
  if (schedule_.Day == 0) schedule_.Day = 1;
  category_.Name = getwstring(fields.categoryText, category_.Name);
  payee_.Name = getwstring(fields.payeeText, payee_.Name);

  quenz::TTransaction t = transaction_;
  t.Data.TargetAccountID = targetAccount_.Header.ID;
  t.Data.WithdrawAccountID = withdrawAccount_.Header.ID;
  t.Categories.CategoryID = category_.Header.ID;
  t.Categories.PayeeID = payee_.Header.ID;
  t.Name = getwstring(fields.name, loadedTransaction_.Name);
  t.Comment = getwstring(fields.comment, loadedTransaction_.Comment);
  // The picker shows whole seconds of the stored time (and may show less): only a date or time the user
  // changed replaces the stored one.
  if (fields.dateTime != shownDateTime_) {
    t.Data.Date = getQDate(fields.dateTime);
    t.Data.Time = getQTime(fields.dateTime);
  }
  t.Data.Cleared = fields.cleared ? 1 : 0;
  t.Data.CustomCheckBox = fields.star;
  // Undoes the mirroring of take(). The kind is not written as such but read back from which
  // account IDs are set, so an expense that kept its mirrored target account would load as a
  // transfer.
  switch (kind_) {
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
  return transaction_;
}

// ---- Numbers as the form reads and shows them ----------------------------------------------------------

double TransactionDraft::doubleFromString(const QString& text) {
  const QLocale locale;
  // With a point as decimal separator, "1,234.50" is cleaned to "1234.50" and read as 1234.5. A
  // misplaced minus, as in "12-3", survives the cleaning, fails to parse and gives 0.
  const QString cleaned = stringByClearingNonDigitalCharacters(text, locale.decimalPoint());
  bool ok = false;
  const double value = locale.toDouble(cleaned, &ok);
  return ok && std::isfinite(value) ? value : 0.0;
}

QString TransactionDraft::numberText(double value, bool grouping) {
  QLocale locale;
  if (!grouping) locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // Ten fixed decimals, then trimmed: 1.5 is first 1.5000000000 and ends as 1.5, while
  // 0.00000000001 rounds away and shows as 0.
  QString text = locale.toString(value, 'f', 10);
  const QString point = locale.decimalPoint();
  const qsizetype dot = text.indexOf(point);
  if (dot >= 0) {
    qsizetype end = text.size();
    while (end > dot + point.size() && text.at(end - 1) == locale.zeroDigit().at(0)) --end;
    // Only zeros followed the separator, so it goes as well: 3.0000000000 ends as 3.
    if (end == dot + point.size()) end = dot;
    text.truncate(end);
  }
  return text;
}
