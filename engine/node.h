#pragma once
// One node of a display tree: a day or kind heading, a transaction, a split, a category, an account or an
// account group. The entries a tree points to are copies made for it; changing them changes nothing stored.
#include <cstdint>
#include <memory>
#include <vector>

#include "account.h"
#include "category.h"
#include "qdate.h"
#include "split.h"
#include "transaction.h"

namespace quenz {

struct Node {
  enum : int32_t {
    kDay = -1,
    kExpenses = -2,
    kIncome = -3,
    kTransfers = -4,
    kTransaction = 1,
    kSplit = 2,
    kCategory = 3,
    kAccount = 7,
    kAccountGroup = 8,
  };

  int32_t Type = 0;
  // Set while a tree is built once the node has been put under a parent.
  bool Attached = false;
  QDate Date = QDate::Today();
  double Balance = 0.0;
  std::shared_ptr<TTransaction> Transaction;
  std::shared_ptr<TSplit> Split;
  std::shared_ptr<TCategory> Category;
  std::shared_ptr<TAccount> Account;
  std::shared_ptr<TAccGroup> Group;
  std::vector<std::shared_ptr<Node>> Children;

  explicit Node(int32_t type) : Type(type) {}
  explicit Node(std::shared_ptr<TTransaction> t) : Type(kTransaction), Transaction(std::move(t)) {}
  explicit Node(std::shared_ptr<TSplit> s) : Type(kSplit), Split(std::move(s)) {}
  explicit Node(std::shared_ptr<TCategory> c) : Type(kCategory), Category(std::move(c)) {}
  explicit Node(std::shared_ptr<TAccGroup> g) : Type(kAccountGroup), Group(std::move(g)) {}
  explicit Node(std::shared_ptr<TAccount> a) : Type(kAccount), Account(std::move(a)) {}

  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  // Frees the subtree without recursion: a category chain from a damaged or hostile file may be deep
  // enough that a recursive release would overflow the stack.
  ~Node() {
    std::vector<std::shared_ptr<Node>> pending = std::move(Children);
    while (!pending.empty()) {
      std::shared_ptr<Node> n = std::move(pending.back());
      pending.pop_back();
      if (n && n.use_count() == 1) {
        for (auto& child : n->Children) pending.push_back(std::move(child));
        n->Children.clear();
      }
    }
  }
};

using NodePtr = std::shared_ptr<Node>;
using NodeList = std::vector<NodePtr>;

}  // namespace quenz
