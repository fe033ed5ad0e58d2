#pragma once
// The edit order behind the linked amounts of TTransaction (amount = price x quantity; target = withdrawn
// x rate). When one of three linked values is edited, the one edited least recently is recomputed.
//
// The order is one list for the whole process, shared by both triples and by every transaction of every
// document. It has no lock: only the main thread's transaction form edits amounts this way.
#include <vector>

namespace quenz {

enum : int {
  kEditAmount = 0,    // the amount, or the withdrawn amount
  kEditPrice = 1,     // the price, or the target amount
  kEditQuantity = 2,  // the quantity, or the exchange rate
};

// Least recently edited first; always holds kEditAmount.
std::vector<int> GetEditOrder();
// Back to the order at start-up, [kEditAmount]. Lets tests start from a known order.
void ResetEditOrder();

}  // namespace quenz
