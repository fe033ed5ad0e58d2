/*
 * Recomputes a transaction's linked amounts when one of them is edited, and fills a transaction
 * from a template. A setter drops a non-finite input, asks a trial order from After which value
 * was edited longest ago, derives a new value from the stored fields where one is due, and passes
 * all four to Commit. Commit writes the record and the shared g_order together, so a refused edit
 * changes neither. Both triples use the same three codes, so editing a price also affects what a
 * later exchange rate edit recomputes.
 */
#include "amount_rules.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "transaction.h"

namespace quenz {
namespace {

// Constant-initialised, so that it stands before any code runs.
struct EditOrder {
  // Only the first Count entries count, oldest edit first. Three slots suffice because After keeps
  // a code at most once.
  std::array<int, 3> Codes{kEditAmount, 0, 0};
  size_t Count = 1;

  // The order after an edit of `code`: every occurrence removed, then appended at the back.
  EditOrder After(int code) const {
    EditOrder next;
    next.Count = 0;
    for (size_t i = 0; i < Count; ++i)
      if (Codes[i] != code) next.Codes[next.Count++] = Codes[i];
    next.Codes[next.Count++] = code;
    return next;
  }
  int Front() const { return Codes[0]; }
};

EditOrder g_order;

bool Finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

std::vector<int> GetEditOrder() { return {g_order.Codes.begin(), g_order.Codes.begin() + g_order.Count}; }

void ResetEditOrder() { g_order = EditOrder{}; }

double TTransaction::AccountSideAmount() const {
  return Data.WithdrawAccountID != 0 ? Data.WithdrawAmount : Data.TargetAmount;
}

double TTransaction::GetPrice() const {
  return Data.Quantity > 0 ? AccountSideAmount() / Data.Quantity : Data.WithdrawAmount;
}

double TTransaction::GetExchangeRate() const {
  return Data.TargetAmount > 0 && Data.WithdrawAmount > 0 ? Data.TargetAmount / Data.WithdrawAmount : ExRate;
}

// Setters pass unchanged fields through here too, so a non-finite value already in the record also
// blocks the edit.
void TTransaction::Commit(int code, double withdraw, double target, double quantity, double rate) {
  // An overflowing product or quotient would put an infinite amount into the record; the edit is refused
  // whole instead, and the edit order stays as it was.
  if (!Finite(withdraw, target, quantity, rate)) return;
  g_order = g_order.After(code);
  Data.WithdrawAmount = withdraw;
  Data.TargetAmount = target;
  Data.Quantity = quantity;
  ExRate = rate;
}

// From the start-up order, price 5 with quantity 3 gives [amount, price], so both sides become 15.
// With the quantity as the oldest edit, it is solved from the amount instead, or set to 1 for a
// price of 0 or below.
void TTransaction::SetPrice(double p) {
  if (!std::isfinite(p)) return;
  double w = Data.WithdrawAmount, t = Data.TargetAmount, q = Data.Quantity;
  switch (g_order.After(kEditPrice).Front()) {
    case kEditAmount:
      w = t = p * q;
      break;
    case kEditQuantity:
      q = p > 0 ? AccountSideAmount() / p : 1.0;
      break;
  }
  Commit(kEditPrice, w, t, q, ExRate);
}

void TTransaction::SetQuantity(double q) {
  if (!std::isfinite(q)) return;
  double w = Data.WithdrawAmount, t = Data.TargetAmount;
  // GetPrice still divides by the old quantity here. When the price is oldest nothing is derived,
  // because it is not stored but follows from amount and quantity.
  if (g_order.After(kEditQuantity).Front() == kEditAmount) w = t = GetPrice() * q;
  Commit(kEditQuantity, w, t, q, ExRate);
}

void TTransaction::SetAmount(double a) {
  if (!std::isfinite(a)) return;
  double q = Data.Quantity;
  // Right after start-up the front is the amount itself, and the quantity stays.
  if (g_order.After(kEditAmount).Front() == kEditQuantity) {
    const double price = GetPrice();
    if (price > 0) q = a / price;
  }
  Commit(kEditAmount, a, a, q, ExRate);
}

void TTransaction::SetWithdrawAmount(double w) {
  if (!std::isfinite(w)) return;
  double t = Data.TargetAmount;
  // When the rate is oldest, the target stays and GetExchangeRate yields the new quotient while
  // both amounts are positive.
  if (g_order.After(kEditAmount).Front() == kEditPrice) {
    // A rate of 0 would zero the target; it stays as it was.
    const double rate = GetExchangeRate();
    if (rate != 0) t = rate * w;
  }
  Commit(kEditAmount, w, t, Data.Quantity, ExRate);
}

void TTransaction::SetTargetAmount(double t) {
  if (!std::isfinite(t)) return;
  double w = Data.WithdrawAmount;
  if (g_order.After(kEditPrice).Front() == kEditAmount) {
    const double rate = GetExchangeRate();
    if (rate != 0) w = t / rate;
  }
  Commit(kEditPrice, w, t, Data.Quantity, ExRate);
}

void TTransaction::SetExchangeRate(double r) {
  if (!std::isfinite(r)) return;
  double w = Data.WithdrawAmount, t = Data.TargetAmount;
  switch (g_order.After(kEditQuantity).Front()) {
    // With a target of 100, a rate of 2 sets the withdrawn amount to 50; a rate of 0 leaves both
    // sides alone.
    case kEditAmount:
      if (r > 0) {
        w = t / r;
      } else if (r < 0) {
        w = t;
      }
      break;
    case kEditPrice:
      if (r != 0) t = r * w;
      break;
  }
  Commit(kEditQuantity, w, t, Data.Quantity, r);
}

// Without overwrite, a zero, an empty tag list or a quantity of 1 counts as not filled in. Fields
// are written directly, so the edit order and ExRate stay as they were.
void TTransaction::ApplyTemplate(const TTransaction& pattern, bool overwrite) {
  const TData& p = pattern.Data;
  Name = pattern.Name;
  Comment = pattern.Comment;
  CustomText1 = pattern.CustomText1;
  CustomText2 = pattern.CustomText2;
  Categories.CategoryID = pattern.Categories.CategoryID;
  Data.CustomCheckBox = p.CustomCheckBox;
  if (overwrite || Categories.FamilyID == 0) Categories.FamilyID = pattern.Categories.FamilyID;
  if (overwrite || Categories.PayeeID == 0) Categories.PayeeID = pattern.Categories.PayeeID;
  if (overwrite || Categories.ProjectID == 0) Categories.ProjectID = pattern.Categories.ProjectID;
  if (overwrite || Tags.empty()) Tags = pattern.Tags;
  if (overwrite || Data.WithdrawAmount == 0) Data.WithdrawAmount = p.WithdrawAmount;
  if (overwrite || Data.TargetAmount == 0) Data.TargetAmount = p.TargetAmount;
  if (overwrite || Data.Tax == 0) Data.Tax = p.Tax;
  if (overwrite || Data.Quantity == 1.0) Data.Quantity = p.Quantity;
  Data.LoanID = p.LoanID;
  Data.CurrencyID = overwrite ? p.CurrencyID : 0;
  Data.Amount = overwrite ? p.Amount : 0;
  // An account is replaced only where both records have one on that side, so a template cannot add
  // or remove a side.
  if (overwrite && Data.SplitID == 0) {
    if (Data.WithdrawAccountID != 0 && p.WithdrawAccountID != 0) Data.WithdrawAccountID = p.WithdrawAccountID;
    if (Data.TargetAccountID != 0 && p.TargetAccountID != 0) Data.TargetAccountID = p.TargetAccountID;
  }
}

}  // namespace quenz
