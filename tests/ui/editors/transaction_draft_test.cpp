// The transaction form's records and rules on their own: no window, no document. Accounts 1 and 3 are in
// currency 10, account 2 in currency 20.
#include <QLocale>
#include <cmath>
#include <string>
#include <vector>

#include "amount_rules.h"
#include "conversions.h"
#include "transaction_draft.h"

#include <gtest/gtest.h>

namespace {

using quenz::TTransaction;
using Draft = TransactionDraft;

quenz::TAccount Account(uint64_t id, uint64_t currency) {
  quenz::TAccount account;
  account.Header.ID = id;
  account.Data.CurrencyID = currency;
  account.Name = U"Account " + std::u32string(1, char32_t(U'0' + id));
  return account;
}

// A stored transaction from `withdraw` to `target` (0: none) with the two amounts, loaded into a draft.
Draft Loaded(uint64_t withdraw, uint64_t target, double withdrawAmount, double targetAmount) {
  const uint64_t currencies[] = {0, 10, 20, 10};
  Draft::Loaded loaded;
  loaded.transaction.Header.ID = 5;
  loaded.transaction.Data.WithdrawAccountID = withdraw;
  loaded.transaction.Data.TargetAccountID = target;
  loaded.transaction.Data.WithdrawAmount = withdrawAmount;
  loaded.transaction.Data.TargetAmount = targetAmount;
  loaded.transaction.Data.Date = quenz::QDate::FromVal(20000);
  loaded.transaction.Data.Time = quenz::QTime(12 * 3600 * 1000 + 789);
  loaded.transaction.Name = U"Lunch";
  if (withdraw != 0) loaded.withdrawAccount = Account(withdraw, currencies[withdraw]);
  if (target != 0) loaded.targetAccount = Account(target, currencies[target]);
  Draft draft;
  draft.take(loaded);
  return draft;
}

class TransactionDraftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenz::ResetEditOrder();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    quenz::ResetEditOrder();
    QLocale::setDefault(QLocale::c());
  }
};

// The kind a loaded transaction shows, and the side an expense or an income mirrors.
TEST_F(TransactionDraftTest, LoadedRecordsChooseTheKindAndMirrorTheOneSide) {
  struct Case {
    uint64_t withdraw, target;
    double withdrawAmount, targetAmount;
    int kind;
    uint64_t shownWithdraw, shownTarget;
    double shownWithdrawAmount, shownTargetAmount;
  } cases[] = {
      {1, 0, 20, 0, Draft::kExpense, 1, 1, 20, 20},
      {0, 2, 0, 30, Draft::kIncome, 2, 2, 30, 30},
      {1, 2, 50, 45, Draft::kTransfer, 1, 2, 50, 45},
      // No account at all: an income with no account.
      {0, 0, 0, 0, Draft::kIncome, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.withdraw << " -> " << c.target);
    const Draft draft = Loaded(c.withdraw, c.target, c.withdrawAmount, c.targetAmount);
    EXPECT_EQ(draft.kind(), c.kind);
    EXPECT_EQ(draft.withdrawAccount().Header.ID, c.shownWithdraw);
    EXPECT_EQ(draft.targetAccount().Header.ID, c.shownTarget);
    EXPECT_DOUBLE_EQ(draft.transaction().Data.WithdrawAmount, c.shownWithdrawAmount);
    EXPECT_DOUBLE_EQ(draft.transaction().Data.TargetAmount, c.shownTargetAmount);
    EXPECT_FALSE(draft.isModified());
  }
}

// Each case runs its inputs in order on a freshly loaded draft, from the start-up edit order, and gives
// the records after the last one. What is recomputed follows the edit order: of three linked values the
// one edited least recently.
TEST_F(TransactionDraftTest, AmountRules) {
  enum Field { kWithdraw, kTarget, kRate, kQuantity, kPrice };
  struct Input {
    Field field;
    double value;
  };
  struct Case {
    const char* name;
    uint64_t withdraw, target;
    double withdrawAmount, targetAmount;
    std::vector<Input> inputs;
    bool lastTaken;
    double expectWithdraw, expectTarget, expectQuantity, expectRate, expectPrice;
  } cases[] = {
      // One currency: an amount sets both amounts, whichever field it came from.
      {"expense amount", 1, 0, 20, 0, {{kWithdraw, 12.5}}, true, 12.5, 12.5, 1, 1, 12.5},
      {"expense amount retyped", 1, 0, 20, 0, {{kWithdraw, 20}}, false, 20, 20, 1, 1, 20},
      {"expense target field", 1, 0, 20, 0, {{kTarget, 7}}, true, 7, 7, 1, 1, 7},
      {"income amount", 0, 2, 0, 30, {{kTarget, 5}}, true, 5, 5, 1, 1, 5},
      {"negative amount", 1, 0, 20, 0, {{kWithdraw, -7}}, true, -7, -7, 1, 1, -7},
      {"transfer in one currency", 1, 3, 40, 40, {{kWithdraw, 25}}, true, 25, 25, 1, 1, 25},
      // Two currencies: each amount alone, the rate or the other side follows.
      {"withdraw first: the rate follows", 1, 2, 50, 45, {{kWithdraw, 100}}, true, 100, 45, 1, 0.45, 100},
      {"target: the withdraw amount follows", 1, 2, 50, 45, {{kTarget, 90}}, true, 100,
       90, 1, 0.9, 100},
      {"rate: the amount edited least recently follows", 1, 2, 50, 45, {{kRate, 1.25}}, true, 36, 45, 1, 1.25, 36},
      {"rate after both amounts: the target follows", 1, 2, 50, 45,
       {{kTarget, 90}, {kWithdraw, 200}, {kRate, 0.5}}, true, 200, 100, 1, 0.5, 200},
      {"rate retyped", 1, 2, 50, 45, {{kRate, 0.9}}, false, 50, 45, 1, 0.9, 50},
      // Amount = price x quantity.
      {"quantity: the amount follows", 1, 0, 30, 0, {{kQuantity, 3}}, true, 90, 90, 3, 1, 30},
      {"price after the quantity: the amount follows", 1, 0, 30, 0, {{kQuantity, 3}, {kPrice, 4.5}}, true, 13.5,
       13.5, 3, 1, 4.5},
      {"amount after the quantity: the quantity follows", 1, 0, 30, 0, {{kQuantity, 2}, {kWithdraw, 80}}, true, 80,
       80, 80.0 / 30, 1, 30},
      {"price after quantity and amount: the quantity follows", 1, 0, 30, 0,
       {{kQuantity, 2}, {kWithdraw, 80}, {kPrice, 20}}, true, 80, 80, 4, 1, 20},
      {"price retyped", 1, 0, 30, 0, {{kPrice, 30}}, false, 30, 30, 1, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quenz::ResetEditOrder();
    Draft draft = Loaded(c.withdraw, c.target, c.withdrawAmount, c.targetAmount);
    int runs = 0;
    draft.setExclusive([&runs](const std::function<void()>& block) {
      ++runs;
      block();
    });
    bool taken = false;
    for (const Input& input : c.inputs) {
      switch (input.field) {
        case kWithdraw: taken = draft.enterWithdrawAmount(input.value); break;
        case kTarget: taken = draft.enterTargetAmount(input.value); break;
        case kRate: taken = draft.enterExchangeRate(input.value); break;
        case kQuantity: taken = draft.enterQuantity(input.value); break;
        case kPrice: taken = draft.enterPrice(input.value); break;
      }
    }
    EXPECT_EQ(taken, c.lastTaken);
    // A retyped value in the only input changes nothing; every rule that ran ran inside the exclusive block.
    EXPECT_EQ(draft.isModified(), c.lastTaken || c.inputs.size() > 1);
    EXPECT_EQ(runs, int(c.inputs.size()) - (c.lastTaken ? 0 : 1));
    const TTransaction& t = draft.transaction();
    EXPECT_NEAR(t.Data.WithdrawAmount, c.expectWithdraw, 1e-9);
    EXPECT_NEAR(t.Data.TargetAmount, c.expectTarget, 1e-9);
    EXPECT_NEAR(t.Data.Quantity, c.expectQuantity, 1e-9);
    EXPECT_NEAR(t.GetExchangeRate(), c.expectRate, 1e-9);
    EXPECT_NEAR(t.GetPrice(), c.expectPrice, 1e-9);
  }
}

TEST_F(TransactionDraftTest, PickedAccountsOfATransferSetTheirRate) {
  // An expense turned transfer goes from its account to itself until the target is picked.
  Draft draft = Loaded(1, 0, 100, 0);
  draft.chooseKind(Draft::kTransfer);
  EXPECT_FALSE(draft.twoCurrencies());
  std::vector<std::pair<uint64_t, uint64_t>> asked;
  auto rateOf = [&asked](uint64_t from, uint64_t to) {
    asked.emplace_back(from, to);
    return 0.9;
  };
  draft.pickAccount(Draft::Side::Target, Account(2, 20), rateOf);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(uint64_t(1), uint64_t(2)));
  EXPECT_TRUE(draft.twoCurrencies());
  EXPECT_NEAR(draft.transaction().GetExchangeRate(), 0.9, 1e-12);
  EXPECT_NEAR(draft.transaction().Data.WithdrawAmount * 0.9, draft.transaction().Data.TargetAmount, 1e-9);
  // The price of anything but an expense is shown in the target account.
  EXPECT_EQ(draft.priceAccountID(), 2u);

  // The swap exchanges the accounts and the amounts and asks for no rate.
  const TTransaction before = draft.transaction();
  draft.swapAccounts();
  EXPECT_EQ(draft.withdrawAccount().Header.ID, 2u);
  EXPECT_EQ(draft.targetAccount().Header.ID, 1u);
  EXPECT_DOUBLE_EQ(draft.transaction().Data.WithdrawAmount, before.Data.TargetAmount);
  EXPECT_DOUBLE_EQ(draft.transaction().Data.TargetAmount, before.Data.WithdrawAmount);
  EXPECT_EQ(asked.size(), 1u);

  // An account picked for an expense sets no rate.
  Draft expense = Loaded(1, 0, 20, 0);
  expense.pickAccount(Draft::Side::Withdraw, Account(3, 10), rateOf);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(expense.isModified());
  EXPECT_EQ(expense.withdrawAccount().Header.ID, 3u);
  EXPECT_EQ(expense.priceAccountID(), 3u);
}

// The records as written: the kind's unused side is cleared, the typed names stand for new entries, and a
// date left as the picker showed it keeps the stored time with its milliseconds.
TEST_F(TransactionDraftTest, FinishedRecordsFollowTheKindAndTheFields) {
  struct Case {
    int kind;
    uint64_t withdrawID, targetID;
    double withdrawAmount, targetAmount;
  } cases[] = {
      {Draft::kExpense, 1, 0, 20, 0},
      {Draft::kIncome, 0, 1, 0, 20},
      {Draft::kTransfer, 1, 1, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Draft draft = Loaded(1, 0, 20, 0);
    const QDateTime shown = dateWithDateTime(quenz::QDate::FromVal(20000), quenz::QTime(12 * 3600 * 1000));
    draft.setShownDateTime(shown);
    if (c.kind != Draft::kExpense) draft.chooseKind(c.kind);
    Draft::Fields fields{.name = QStringLiteral("Lunch"), .dateTime = shown, .cleared = true, .categoryText = QStringLiteral("Bakery")};
    const TTransaction& t = draft.finish(fields);
    EXPECT_EQ(t.Data.WithdrawAccountID, c.withdrawID);
    EXPECT_EQ(t.Data.TargetAccountID, c.targetID);
    EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, c.withdrawAmount);
    EXPECT_DOUBLE_EQ(t.Data.TargetAmount, c.targetAmount);
    EXPECT_EQ(t.Data.Time, quenz::QTime(12 * 3600 * 1000 + 789));
    EXPECT_EQ(draft.category().Header.ID, 0u);
    EXPECT_EQ(draft.category().Name, U"Bakery");
    EXPECT_TRUE(draft.payee().Name.empty());
    EXPECT_EQ(draft.schedule().Day, 1);
  }
}

TEST_F(TransactionDraftTest, AFieldChangedFromWhatWasShownIsAChange) {
  const QDateTime shown = dateWithDateTime(quenz::QDate::FromVal(20000), quenz::QTime(12 * 3600 * 1000));
  const Draft::Fields asShown{.name = QStringLiteral("Lunch"), .dateTime = shown, .cleared = true};
  struct Case {
    const char* name;
    std::function<void(Draft::Fields&)> edit;
    bool changed;
  } cases[] = {
      {"as shown", [](Draft::Fields&) {}, false},
      {"typed category", [](Draft::Fields& f) { f.categoryText = QStringLiteral("New"); }, false},
      {"description", [](Draft::Fields& f) { f.name = QStringLiteral("Dinner"); }, true},
      {"comment", [](Draft::Fields& f) { f.comment = QStringLiteral("with Anna"); }, true},
      {"date", [&](Draft::Fields& f) { f.dateTime = shown.addSecs(60); }, true},
      {"cleared", [](Draft::Fields& f) { f.cleared = false; }, true},
      {"star", [](Draft::Fields& f) { f.star = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = Loaded(1, 0, 20, 0);
    draft.setShownDateTime(shown);
    Draft::Fields fields = asShown;
    c.edit(fields);
    EXPECT_EQ(draft.hasChanges(fields), c.changed);
  }
  // A pick changes what no field shows.
  Draft draft = Loaded(1, 0, 20, 0);
  draft.setShownDateTime(shown);
  draft.takeCategorySuggestion(7, true, 44, 3, U"Corner shop");
  EXPECT_TRUE(draft.hasChanges(asShown));
  EXPECT_EQ(draft.payee().Header.ID, 44u);
}

TEST_F(TransactionDraftTest, ScheduleItemsOfANewTransactionStartOnItsDay) {
  // 2024-10-16, a Wednesday.
  const quenz::QDate day(2024, 9, 16);
  struct Case {
    int item;
    uint8_t type;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Draft draft;
    draft.chooseScheduleItem(c.item, true, day);
    EXPECT_EQ(draft.schedule().ScheduleType, c.type);
    EXPECT_EQ(Draft::scheduleItemOfType(c.type), c.item);
    EXPECT_TRUE(draft.isModified());
    if (c.item == 1) EXPECT_EQ(draft.schedule().Day, 1);
    if (c.item == 2)
      for (size_t d = 0; d < 7; ++d) EXPECT_EQ(draft.schedule().WeekDays[d], d == size_t(day.DayOfWeek()) % 7) << d;
    if (c.item == 3) EXPECT_EQ(draft.schedule().Day, day.Day());
  }
}

}  // namespace
