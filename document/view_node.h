// The row that the outline and table views display: one row wraps one node of an engine display tree
// (quenz::Node) and copies the fields that the views show and edit, so that cells never reach into engine
// records. A row holds its child rows (`AllNodes`), the subset that passes the search text in display
// order (`FilteredNodes`), and totals over its cleared shown children.
//
// Rows live in shared pointers (made only by the factories below) and own their children; `Parent` is a
// weak back pointer. The engine records are shared with the tree the rows were built from and stay valid
// however long a row lives.
//
// A tree is built on the document's work queue (the build reads the database) and then handed over to
// the main thread, which filters, sorts, edits and reads it; a tree is never used by two threads at once.
// Every walk over a tree (building, filtering, sorting, totals, search, release) uses its own stack, so a
// category chain of any depth from a damaged file cannot overflow the thread's stack.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "node.h"

namespace quenz {
class DataBase;
}

class ViewNode;
using ViewNodePtr = std::shared_ptr<ViewNode>;

// One key of a sort order: the name of a row property ("Date", "Name", "Amount", ...) and the direction.
// Texts compare as `caseSensitivity` says; keys that name no property compare equal.
struct ViewNodeSortDescriptor {
  QString key;
  bool ascending = true;
  Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive;
};

class ViewNode : public std::enable_shared_from_this<ViewNode> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Row kinds: the engine's node types, and 0 for the overall-balance row that the accounts list makes.
  enum : int32_t {
    kOverall = 0,
    kDay = quenz::Node::kDay,
    kExpenses = quenz::Node::kExpenses,
    kIncome = quenz::Node::kIncome,
    kTransfers = quenz::Node::kTransfers,
    kTransaction = quenz::Node::kTransaction,
    kSplit = quenz::Node::kSplit,
    kCategory = quenz::Node::kCategory,
    kAccount = quenz::Node::kAccount,
    kAccountGroup = quenz::Node::kAccountGroup,
  };

  // An empty row: type 0, no texts, no children, numbers 0, not cleared.
  static ViewNodePtr create();
  // An empty row that holds `rows` as its children (their `Parent` becomes the new row); not filtered yet.
  static ViewNodePtr create(std::vector<ViewNodePtr> rows);
  // A row and all its descendants built from an engine node; an empty row for a null node. Reads names,
  // icons and exchange rates from `db`, so it runs where the database may be used.
  static ViewNodePtr initWithNode(const quenz::NodePtr& node, quenz::DataBase& db);
  // One row for each node of an engine tree's top level, in order.
  static std::vector<ViewNodePtr> initWithNodes(const quenz::NodeList& nodes, quenz::DataBase& db);

  explicit ViewNode(Token) {}
  ~ViewNode();
  ViewNode(const ViewNode&) = delete;
  ViewNode& operator=(const ViewNode&) = delete;

  // This row when its ID equals `id`, else the first match depth first through the shown children (each
  // child's subtree before the next child); null when none.
  ViewNodePtr findNodeByID(uint64_t id);
  // Recomputes the shown children of this row and every descendant for the search text, then the totals.
  // A null or empty text shows every row; otherwise a transaction is shown when its name contains the text
  // in any letter case, and any other row when it still shows children.
  void filterNodes(const QString& text);
  // Sorts the shown children by the descriptors (the first that tells two rows apart decides; equal rows
  // keep their order), then those of every shown row below, recursively.
  void sortChildredUsingDescriptors(const std::vector<ViewNodeSortDescriptor>& descriptors);
  // The totals: a row with shown children gets the sums of `Amount` and `Quantity` over its cleared shown
  // children (computed first); a transaction without children gets its price per unit. `Balance` is never
  // recomputed.
  void calculate();

  // Where this row stands among its parent's shown children; -1 at the top or when it is not shown.
  int row() const;
  std::shared_ptr<ViewNode> parent() const { return Parent.lock(); }

  std::weak_ptr<ViewNode> Parent;
  int32_t Type = kOverall;
  uint64_t ID = 0;
  std::shared_ptr<quenz::TTransaction> Transaction;
  std::shared_ptr<quenz::TSplit> Split;
  std::shared_ptr<quenz::TCategory> Category;
  std::shared_ptr<quenz::TAccount> Account;
  std::shared_ptr<quenz::TAccGroup> Group;
  std::vector<ViewNodePtr> AllNodes;
  // Empty until the first filtering.
  std::vector<ViewNodePtr> FilteredNodes;
  QDateTime Date;  // in UTC
  // Texts as the engine holds them, lone surrogates included; cells show them through displayString().
  QString Name;
  QString Comment;
  bool Cleared = false;
  uint64_t CategoryID = 0;
  QString CategoryName;
  uint32_t CategoryIcon = 0;
  uint64_t PayeeID = 0;
  QString PayeeName;
  uint32_t PayeeIcon = 0;
  QString WithdrawAccountName;
  uint32_t WithdrawAccountIcon = 0;
  QString TargetAccountName;
  uint32_t TargetAccountIcon = 0;
  double WithdrawAmount = 0;
  double TargetAmount = 0;
  double Amount = 0;
  double Quantity = 0;
  double Balance = 0;
  double Tax = 0;
  double Price = 0;

 private:
  // The totals of this row alone, its shown children's totals being final.
  void calculateRow();
  // Completes freshly built rows, listed parents before children: group balances, then the totals.
  static void finishRows(const std::vector<ViewNode*>& built, quenz::DataBase& db);
};
