/*
 * Pins down how editing one of a transaction's linked values recomputes another, how price and
 * exchange rate are derived, and how a template is applied. An accepted edit moves its code to the
 * back of an edit order kept outside the transactions, and the code then at the front names the
 * value that follows. The codes 0, 1 and 2 stand for amount, price and quantity or, in a transfer,
 * for withdrawn amount, target amount and rate. The steps of a scenario build on one another, so
 * none can be moved or dropped alone.
 */
#include "amount_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "transaction.h"

namespace {

using namespace quenz;

// The values index the name table in OpName, so both must keep the same sequence.
enum Op { Price, Quantity, Amount, Withdraw, Target, Rate };

const char* OpName(Op op) {
  static const char* names[] = {"SetPrice", "SetQuantity", "SetAmount", "SetWithdrawAmount", "SetTargetAmount",
                                "SetExchangeRate"};
  return names[op];
}

void Apply(TTransaction& t, Op op, double v) {
  switch (op) {
    case Price: t.SetPrice(v); break;
    case Quantity: t.SetQuantity(v); break;
    case Amount: t.SetAmount(v); break;
    case Withdraw: t.SetWithdrawAmount(v); break;
    case Target: t.SetTargetAmount(v); break;
    case Rate: t.SetExchangeRate(v); break;
  }
}

// One edit and the state expected after it. The tables fill the members by position, so a member
// moved here would silently shift the numbers.
struct Step {
  Op Edit;
  double Value;
  std::vector<int> Order;  // the edit order afterwards
  double Withdraw, Target, Quantity, ExRate;
};

struct Scenario {
  const char* Name;
  std::vector<int> Before;  // edit order to start from
  // Zero means no account on that side. Two nonzero IDs make a transfer, where the two amounts and
  // the rate are linked instead of amount, price and quantity.
  uint64_t WithdrawAccount, TargetAccount;
  double Withdraw, Target, Quantity, ExRate;
  std::vector<Step> Steps;
};

// Brings the shared order to `codes` by edits of a scratch transaction.
void StartOrder(const std::vector<int>& codes) {
  // The reset leaves [0], and each edit below moves its code to the back: {1, 0} is reached as
  // [0], [0, 1], [1, 0]. A list without 0 could not be reached this way.
  ResetEditOrder();
  TTransaction scratch;
  for (int c : codes) {
    if (c == kEditAmount) scratch.SetAmount(0);
    if (c == kEditPrice) scratch.SetPrice(0);
    if (c == kEditQuantity) scratch.SetQuantity(1);
  }
  ASSERT_EQ(GetEditOrder(), codes);
}

class AmountRules : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so an order left by one test does not become the start of
  // the next.
  void TearDown() override { ResetEditOrder(); }
};

TEST_F(AmountRules, EachEditRecomputesTheLinkedValueEditedLeastRecently) {
  // Used by the last scenario. Finite input is refused there as well when its result leaves the
  // range of a double, about 1.8e308: 1e300 / 1e-300 and 1e300 x 1e10 both do.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first scenario, Amount -24 is divided by the old price 96 / 2 = 48, giving the quantity
  // -0.5. With a quantity that is not positive, the price reads as the withdrawn amount itself,
  // here -24. That is the negative old price which makes the next step, Amount 10, leave the
  // quantity at -0.5.
  const Scenario scenarios[] = {
      {"price and quantity of an expense", {0}, 1, 0, 0, 0, 3, 1,
       {
           {Price, 5, {0, 1}, 15, 15, 3, 1},      // the amount follows
           {Amount, 30, {1, 0}, 30, 30, 3, 1},    // the price (now 10) follows
           {Quantity, 2, {1, 0, 2}, 30, 30, 2, 1},  // the price (now 15) follows
           {Price, 6, {0, 2, 1}, 12, 12, 2, 1},
           {Quantity, 4, {0, 1, 2}, 24, 24, 4, 1},  // old price 6
           {Amount, 48, {1, 2, 0}, 48, 48, 4, 1},
           {Price, 8, {2, 0, 1}, 48, 48, 6, 1},     // the quantity follows
           {Price, 0, {2, 0, 1}, 48, 48, 1, 1},     // no quantity for a zero price
           {Price, -4, {2, 0, 1}, 48, 48, 1, 1},
           {Amount, 96, {2, 1, 0}, 96, 96, 2, 1},   // quantity = amount / old price 48
           {Amount, -24, {2, 1, 0}, -24, -24, -0.5, 1},
           {Amount, 10, {2, 1, 0}, 10, 10, -0.5, 1},  // the old price is negative: the quantity stays
       }},
      {"price of an income comes from the target side", {0, 2}, 0, 2, 10, 40, 4, 1,
       {
           {Amount, 80, {2, 0}, 80, 80, 8, 1},    // old price 40 / 4
           {Quantity, 0, {0, 2}, 0, 0, 0, 1},     // old price 10 x 0
           {Quantity, 5, {0, 2}, 0, 0, 5, 1},     // price with quantity 0 is the withdraw amount, 0
       }},
      {"transfer with an exchange rate", {0}, 1, 2, 100, 150, 1, 1,
       {
           {Target, 300, {0, 1}, 200, 300, 1, 1},   // old rate 1.5
           {Withdraw, 400, {1, 0}, 400, 600, 1, 1},
           {Rate, 2, {1, 0, 2}, 400, 800, 1, 2},
           {Withdraw, 100, {1, 2, 0}, 100, 200, 1, 2},
           {Target, 500, {2, 0, 1}, 100, 500, 1, 2},  // the rate (now 5) follows
           {Rate, 4, {0, 1, 2}, 125, 500, 1, 4},
           {Rate, 0, {0, 1, 2}, 125, 500, 1, 0},     // no rate: the withdrawn amount stays
           {Rate, -1, {0, 1, 2}, 500, 500, 1, -1},   // a negative rate copies the target
           {Target, -100, {0, 2, 1}, -100, -100, 1, -1},  // derived rate 1
           {Target, 50, {0, 2, 1}, -50, 50, 1, -1},       // the stored negative rate
       }},
      {"a stored rate stands in when the amounts give none", {1, 0}, 1, 2, 100, 0, 1, 1.5,
       {
           {Withdraw, 200, {1, 0}, 200, 300, 1, 1.5},
       }},
      // A negative withdrawn amount gives no derived rate, so the stored rate 0 is used.
      {"a rate of 0 leaves the dependent amount", {1, 0}, 1, 2, -100, 300, 1, 0,
       {
           {Withdraw, -50, {1, 0}, -50, 300, 1, 0},
           {Target, 60, {0, 1}, -50, 60, 1, 0},
           {Rate, 0, {0, 1, 2}, -50, 60, 1, 0},
           {Withdraw, -5, {1, 2, 0}, -5, 60, 1, 0},
           {Rate, 0, {1, 0, 2}, -5, 60, 1, 0},
       }},
      // A refused edit changes nothing, the edit order included.
      {"no edit stores an infinite or NaN value", {2, 0}, 1, 0, 1e300, 1e300, 1, 1,
       {
           {Amount, nan, {2, 0}, 1e300, 1e300, 1, 1},
           {Rate, inf, {2, 0}, 1e300, 1e300, 1, 1},
           {Price, 1e-300, {2, 0}, 1e300, 1e300, 1, 1},  // the quantity would overflow
           {Quantity, 1e10, {2, 0}, 1e300, 1e300, 1, 1},  // the amount would overflow
           {Quantity, 0.5, {0, 2}, 5e299, 5e299, 0.5, 1},
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.Name);
    StartOrder(s.Before);
    TTransaction t;
    // The fields are written directly because setters would recompute linked values and move the
    // shared order just prepared.
    t.Data.WithdrawAccountID = s.WithdrawAccount;
    t.Data.TargetAccountID = s.TargetAccount;
    t.Data.WithdrawAmount = s.Withdraw;
    t.Data.TargetAmount = s.Target;
    t.Data.Quantity = s.Quantity;
    t.ExRate = s.ExRate;
    // One transaction goes through all the steps, so a wrong result can make later steps fail too;
    // look at the first failure reported.
    for (const Step& step : s.Steps) {
      SCOPED_TRACE(::testing::Message() << OpName(step.Edit) << "(" << step.Value << ")");
      Apply(t, step.Edit, step.Value);
      EXPECT_EQ(GetEditOrder(), step.Order);
      // Allows a difference of 4 units in the last place for rounding in the divisions. NaN equals
      // nothing, so a stored NaN would fail here.
      EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, step.Withdraw);
      EXPECT_DOUBLE_EQ(t.Data.TargetAmount, step.Target);
      EXPECT_DOUBLE_EQ(t.Data.Quantity, step.Quantity);
      EXPECT_DOUBLE_EQ(t.ExRate, step.ExRate);
    }
  }
}

TEST_F(AmountRules, DerivedPriceAndRate) {
  // Without a withdraw account the price comes from the target side, 40 / 4 = 10. The quantity -2
  // gives the withdrawn amount 10, not -5. The rate is target by withdrawn amount, 40 / 10 = 4,
  // even where 7 is stored; with -100 withdrawn the stored 2 is used.
  struct Case {
    uint64_t WithdrawAccount, TargetAccount;
    double Withdraw, Target, Quantity, ExRate;
    double Price, Rate;
  } cases[] = {
      {1, 0, 30, 30, 3, 1, 10, 1},
      {0, 2, 10, 40, 4, 1, 10, 4},
      {0, 2, 10, 40, 0, 1, 10, 4},    // quantity 0: the withdraw amount, also with only a target account
      {1, 2, 10, 40, -2, 7, 10, 4},
      {1, 2, 100, 0, 1, 1.5, 100, 1.5},  // no target amount: the stored rate
      {1, 2, -100, 50, 1, 2, -100, 2},
  };
  for (const Case& c : cases) {
    TTransaction t;
    t.Data.WithdrawAccountID = c.WithdrawAccount;
    t.Data.TargetAccountID = c.TargetAccount;
    t.Data.WithdrawAmount = c.Withdraw;
    t.Data.TargetAmount = c.Target;
    t.Data.Quantity = c.Quantity;
    t.ExRate = c.ExRate;
    EXPECT_DOUBLE_EQ(t.GetPrice(), c.Price);
    EXPECT_DOUBLE_EQ(t.GetExchangeRate(), c.Rate);
    EXPECT_EQ(t.IsTransfer(), c.WithdrawAccount != 0 && c.TargetAccount != 0);
  }
}

TEST_F(AmountRules, TheEditOrderIsSharedByAllTransactions) {
  TTransaction a, b;
  a.Data.Quantity = 3;
  a.SetPrice(5);  // [0, 1]
  b.Data.WithdrawAmount = b.Data.TargetAmount = 30;
  b.Data.Quantity = 3;
  b.SetAmount(30);  // [1, 0]: the front is the price, edited on another transaction
  // With the price at the front, the amount stays 30 and the price becomes 15. Had b an order of
  // its own, starting at [0], the amount would be at the front and become 10 x 2 = 20.
  b.SetQuantity(2);
  EXPECT_DOUBLE_EQ(b.Data.WithdrawAmount, 30);
  EXPECT_EQ(GetEditOrder(), (std::vector<int>{1, 0, 2}));
  ResetEditOrder();
  EXPECT_EQ(GetEditOrder(), (std::vector<int>{0}));
}

TEST_F(AmountRules, ApplyTemplateFillsWhatIsEmptyOrOverwrites) {
  TTransaction pattern;
  pattern.Name = U"Coffee";
  pattern.Comment = U"morning";
  pattern.CustomText1 = U"c1";
  pattern.CustomText2 = U"c2";
  pattern.Categories = {101, 102, 103, 104};
  pattern.Tags = {7};
  pattern.Data.CustomCheckBox = true;
  pattern.Data.WithdrawAmount = 3.5;
  pattern.Data.TargetAmount = 3.5;
  pattern.Data.Tax = 0.5;
  pattern.Data.Quantity = 2;
  pattern.Data.LoanID = 9;
  pattern.Data.CurrencyID = 5;
  pattern.Data.Amount = 3.5;
  pattern.Data.WithdrawAccountID = 61;
  pattern.Data.TargetAccountID = 62;
  pattern.Data.NameID = 1234;

  // Builds a fresh, partly filled transaction for each of the three runs, so none sees what an
  // earlier template left.
  auto target = [] {
    TTransaction t;
    t.Name = U"old";
    t.Data.NameID = 88;
    t.Categories = {201, 0, 203, 0};
    t.Tags = {1};
    t.Data.WithdrawAmount = 10;
    t.Data.CurrencyID = 4;
    t.Data.Amount = 10;
    t.Data.WithdrawAccountID = 71;
    t.Data.Date = QDate::FromVal(100);
    t.Data.Cleared = 0;
    return t;
  };

  TTransaction fill = target();
  fill.ApplyTemplate(pattern, false);
  // The name is replaced although it was not empty and overwriting is off.
  EXPECT_EQ(fill.Name, U"Coffee");
  EXPECT_EQ(fill.Data.NameID, 88u) << "texts are taken, text entries are not shared";
  EXPECT_EQ(fill.Comment + fill.CustomText1 + fill.CustomText2, U"morningc1c2");
  // Categories are filled slot by slot: the empty second and fourth take 102 and 104, but 203
  // stays. The first slot is the exception, as 101 replaces 201.
  EXPECT_EQ(fill.Categories, (TCategories{101, 102, 203, 104}));
  EXPECT_EQ(fill.Tags, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(fill.Data.CustomCheckBox);
  EXPECT_EQ(fill.Data.WithdrawAmount, 10);
  EXPECT_EQ(fill.Data.TargetAmount, 3.5);
  EXPECT_EQ(fill.Data.Tax, 0.5);
  EXPECT_EQ(fill.Data.Quantity, 2);
  EXPECT_EQ(fill.Data.LoanID, 9u);
  // Currency and its amount are neither kept (4 and 10) nor taken from the pattern (5 and 3.5)
  // when filling: both end at zero.
  EXPECT_EQ(fill.Data.CurrencyID, 0u);
  EXPECT_EQ(fill.Data.Amount, 0);
  EXPECT_EQ(fill.Data.WithdrawAccountID, 71u);
  // An empty account side is not filled, so the pattern's 62 does not turn the transaction into a
  // transfer.
  EXPECT_EQ(fill.Data.TargetAccountID, 0u);
  EXPECT_EQ(fill.Data.Date.Val, 100);
  EXPECT_EQ(fill.Data.Cleared, 0);

  TTransaction over = target();
  over.ApplyTemplate(pattern, true);
  EXPECT_EQ(over.Categories, pattern.Categories);
  EXPECT_EQ(over.Tags, pattern.Tags);
  EXPECT_EQ(over.Data.WithdrawAmount, 3.5);
  EXPECT_EQ(over.Data.CurrencyID, 5u);
  EXPECT_EQ(over.Data.Amount, 3.5);
  EXPECT_EQ(over.Data.WithdrawAccountID, 61u) << "both withdraw sides set";
  EXPECT_EQ(over.Data.TargetAccountID, 0u) << "this one has no target account";

  TTransaction member = target();
  // A nonzero SplitID is the only difference from the run above, where overwriting replaced
  // account 71 with 61.
  member.Data.SplitID = 3;
  member.ApplyTemplate(pattern, true);
  EXPECT_EQ(member.Data.WithdrawAccountID, 71u) << "a split member keeps its accounts";
}

}  // namespace
