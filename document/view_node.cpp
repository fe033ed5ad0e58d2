#include "view_node.h"

#include <QHash>
#include <algorithm>
#include <utility>

#include "conversions.h"
#include "database.h"
#include "localized_string.h"

using namespace Qt::StringLiterals;

namespace {

// What a row shows of an account, category or payee. One tree names the same few entries on many rows, so
// each is read once a build.
struct Label {
  bool exists = false;
  uint64_t id = 0;
  QString name;
  uint32_t icon = 0;
};

class Labels {
 public:
  explicit Labels(quenz::DataBase& db) : db_(db) {}

  const Label& account(uint64_t id) {
    auto it = accounts_.find(id);
    if (it != accounts_.end()) return *it;
    Label label;
    quenz::TAccount a;
    if (id != 0 && db_.GetAccount(id, a, true)) label = Label{true, a.Header.ID, stringWithwstring(a.Name), a.Data.ImageIndex};
    return *accounts_.insert(id, label);
  }
  const Label& category(uint64_t id) {
    auto it = categories_.find(id);
    if (it != categories_.end()) return *it;
    Label label;
    quenz::TCategory c;
    if (id != 0 && db_.GetCategory(id, c, true)) label = Label{true, c.Header.ID, stringWithwstring(c.Name), c.Data.ImageIndex};
    return *categories_.insert(id, label);
  }
  // The engine keeps its texts as UTF-16 units, lone surrogates included, which is what a QString holds:
  // copied as they stand, rather than through the UTF-32 that GetString() hands out and back.
  QString text(uint64_t id) const {
    const quenz::TBaseEntry* e = id == 0 ? nullptr : db_.GetEntry(id, quenz::kGroupTexts);
    if (e == nullptr || e->Header.Type != quenz::kTypeString) return QString();
    const std::u16string_view units = static_cast<const quenz::TStringEntry*>(e)->Text();
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
  }

 private:
  quenz::DataBase& db_;
  QHash<uint64_t, Label> accounts_;
  QHash<uint64_t, Label> categories_;
};

void FillTransaction(ViewNode& row, const std::shared_ptr<quenz::TTransaction>& t, Labels& labels) {
  row.ID = t->Header.ID;
  row.Transaction = t;
  row.Date = dateWithDateTime(t->Data.Date, t->Data.Time);
  row.Cleared = t->Data.Cleared != 0;
  row.Amount = t->Amount;  // the display amount the tree was built with, not the stored field
  row.Quantity = t->Data.Quantity;
  row.WithdrawAmount = t->Data.WithdrawAmount;
  row.TargetAmount = t->Data.TargetAmount;
  row.Balance = t->Balance;
  row.Name = labels.text(t->Data.NameID);
  row.Comment = labels.text(t->Data.CommentID);
  if (const Label& from = labels.account(t->Data.WithdrawAccountID); from.exists) {
    row.WithdrawAccountName = from.name;
    row.WithdrawAccountIcon = from.icon;
  }
  if (const Label& to = labels.account(t->Data.TargetAccountID); to.exists) {
    row.TargetAccountName = to.name;
    row.TargetAccountIcon = to.icon;
  }
  if (const Label& category = labels.category(t->Categories.CategoryID); category.exists) {
    row.CategoryID = category.id;
    row.CategoryName = category.name;
    row.CategoryIcon = category.icon;
  }
  if (const Label& payee = labels.category(t->Categories.PayeeID); payee.exists) {
    row.PayeeID = payee.id;
    row.PayeeName = payee.name;
    row.PayeeIcon = payee.icon;
  }
}

// Every field that the engine node itself gives; a group's balance waits for its children.
void Fill(ViewNode& row, const quenz::Node& n, Labels& labels) {
  row.ID = 0;
  row.Type = n.Type;
  row.Cleared = true;
  row.CategoryName = u""_s;
  row.PayeeName = u""_s;
  row.WithdrawAccountName = u""_s;
  row.TargetAccountName = u""_s;
  switch (n.Type) {
    case ViewNode::kDay:
      row.Date = dateWithQDate(n.Date);
      break;
    case ViewNode::kTransaction:
      if (n.Transaction) FillTransaction(row, n.Transaction, labels);
      break;
    case ViewNode::kSplit:
      if (const auto& s = n.Split) {
        row.ID = s->Header.ID;
        row.Split = s;
        row.Date = dateWithDateTime(s->Data.Date, s->Data.Time);
        row.Name = labels.text(s->Data.NameID);
        if (row.Name.isEmpty()) row.Name = LocalizedString(23009, u"Split"_s);
        row.Comment = labels.text(s->Data.CommentID);
        row.Balance = n.Balance;
      }
      break;
    case ViewNode::kCategory:
      if (const auto& c = n.Category) {
        row.ID = c->Header.ID;
        row.Category = c;
        row.Name = labels.text(c->Data.NameID);
        row.Comment = labels.text(c->Data.CommentID);
      }
      break;
    case ViewNode::kAccount:
      if (const auto& a = n.Account) {
        row.ID = a->Header.ID;
        row.Account = a;
        row.Balance = a->Balance;  // as the engine computed it for the tree
        row.Name = labels.text(a->Data.NameID);
        row.Comment = labels.text(a->Data.CommentID);
      }
      break;
    case ViewNode::kAccountGroup:
      if (const auto& g = n.Group) {
        row.ID = g->Header.ID;
        row.Group = g;
        row.Name = labels.text(g->Data.NameID);
        row.Comment = labels.text(g->Data.CommentID);
      }
      break;
    default:
      break;
  }
}

// The group's total in its own currency: each account's balance at the rate from the account's currency.
void SumGroupBalance(ViewNode& row, quenz::DataBase& db) {
  if (!row.Group) return;
  const uint64_t groupCurrency = row.Group->Data.CurrencyID;
  double sum = 0;
  for (const ViewNodePtr& child : row.AllNodes) {
    const uint64_t currency = child->Account ? child->Account->Data.CurrencyID : 0;
    sum += child->Balance * db.GetExRate(currency, groupCurrency);
  }
  row.Balance = sum;
}

int Compare(const ViewNode& a, const ViewNode& b, const ViewNodeSortDescriptor& d) {
  auto number = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  auto text = [&](const QString& x, const QString& y) {
    const int c = QString::compare(x, y, d.caseSensitivity);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  const QString& k = d.key;
  if (k == u"Date") return number(a.Date.isValid() ? a.Date.toMSecsSinceEpoch() : INT64_MIN,
                                  b.Date.isValid() ? b.Date.toMSecsSinceEpoch() : INT64_MIN);
  if (k == u"Name") return text(a.Name, b.Name);
  if (k == u"Comment") return text(a.Comment, b.Comment);
  if (k == u"CategoryName") return text(a.CategoryName, b.CategoryName);
  if (k == u"PayeeName") return text(a.PayeeName, b.PayeeName);
  if (k == u"WithdrawAccountName") return text(a.WithdrawAccountName, b.WithdrawAccountName);
  if (k == u"TargetAccountName") return text(a.TargetAccountName, b.TargetAccountName);
  if (k == u"Amount") return number(a.Amount, b.Amount);
  if (k == u"Quantity") return number(a.Quantity, b.Quantity);
  if (k == u"Balance") return number(a.Balance, b.Balance);
  if (k == u"Price") return number(a.Price, b.Price);
  if (k == u"WithdrawAmount") return number(a.WithdrawAmount, b.WithdrawAmount);
  if (k == u"TargetAmount") return number(a.TargetAmount, b.TargetAmount);
  if (k == u"Tax") return number(a.Tax, b.Tax);
  if (k == u"Cleared") return number(a.Cleared, b.Cleared);
  if (k == u"ID") return number(a.ID, b.ID);
  if (k == u"Type") return number(a.Type, b.Type);
  if (k == u"CategoryID") return number(a.CategoryID, b.CategoryID);
  if (k == u"PayeeID") return number(a.PayeeID, b.PayeeID);
  return 0;
}

// The rows of a subtree so that every row comes after all rows above it: walked backwards, children are
// always finished before their parents.
template <typename Children>
std::vector<ViewNode*> PreOrder(ViewNode* root, Children children) {
  std::vector<ViewNode*> order;
  std::vector<ViewNode*> stack{root};
  while (!stack.empty()) {
    ViewNode* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    const std::vector<ViewNodePtr>& kids = children(*n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
  return order;
}

const std::vector<ViewNodePtr>& Shown(const ViewNode& n) { return n.FilteredNodes; }
const std::vector<ViewNodePtr>& All(const ViewNode& n) { return n.AllNodes; }

}  // namespace

ViewNodePtr ViewNode::create() { return std::make_shared<ViewNode>(Token()); }

ViewNodePtr ViewNode::create(std::vector<ViewNodePtr> rows) {
  ViewNodePtr root = create();
  for (const ViewNodePtr& r : rows) r->Parent = root;
  root->AllNodes = std::move(rows);
  return root;
}

namespace {

// The rows of one engine node, each but its totals; the labels are shared by all the trees of one build.
// `built` gets the rows in the order they were made, so that walking it backwards finishes every row
// after its children.
ViewNodePtr Build(const quenz::NodePtr& node, Labels& labels, std::vector<ViewNode*>& built) {
  ViewNodePtr root = ViewNode::create();
  built.push_back(root.get());
  if (!node) return root;
  // Built top down from an explicit stack.
  std::vector<std::pair<const quenz::Node*, ViewNode*>> stack{{node.get(), root.get()}};
  while (!stack.empty()) {
    auto [n, row] = stack.back();
    stack.pop_back();
    if (row != root.get()) built.push_back(row);
    Fill(*row, *n, labels);
    row->AllNodes.reserve(n->Children.size());
    if (!n->Children.empty()) {
      const std::weak_ptr<ViewNode> parent = row->weak_from_this();
      for (size_t i = 0; i < n->Children.size(); ++i) {
        row->AllNodes.push_back(ViewNode::create());
        row->AllNodes.back()->Parent = parent;
      }
    }
    for (size_t i = n->Children.size(); i-- > 0;) {
      // A null child of a damaged tree stays an empty row.
      if (n->Children[i]) stack.emplace_back(n->Children[i].get(), row->AllNodes[i].get());
    }
  }
  return root;
}

}  // namespace

void ViewNode::finishRows(const std::vector<ViewNode*>& built, quenz::DataBase& db) {
  for (auto it = built.rbegin(); it != built.rend(); ++it) {
    ViewNode* row = *it;
    if (row->Type == kAccountGroup) SumGroupBalance(*row, db);
    row->calculateRow();
  }
}

ViewNodePtr ViewNode::initWithNode(const quenz::NodePtr& node, quenz::DataBase& db) {
  Labels labels(db);
  std::vector<ViewNode*> built;
  ViewNodePtr root = Build(node, labels, built);
  finishRows(built, db);
  return root;
}

std::vector<ViewNodePtr> ViewNode::initWithNodes(const quenz::NodeList& nodes, quenz::DataBase& db) {
  // One set of labels for the whole list: a month by date has a tree a day, all naming the same entries.
  Labels labels(db);
  std::vector<ViewNode*> built;
  std::vector<ViewNodePtr> rows;
  rows.reserve(nodes.size());
  for (const quenz::NodePtr& n : nodes) {
    rows.push_back(Build(n, labels, built));
    finishRows(built, db);
    built.clear();
  }
  return rows;
}

ViewNode::~ViewNode() {
  // Released without recursion, as the engine's nodes are.
  FilteredNodes.clear();
  std::vector<ViewNodePtr> pending = std::move(AllNodes);
  while (!pending.empty()) {
    ViewNodePtr n = std::move(pending.back());
    pending.pop_back();
    if (n && n.use_count() == 1) {
      n->FilteredNodes.clear();
      for (ViewNodePtr& child : n->AllNodes) pending.push_back(std::move(child));
      n->AllNodes.clear();
    }
  }
}

ViewNodePtr ViewNode::findNodeByID(uint64_t id) {
  std::vector<ViewNode*> stack{this};
  while (!stack.empty()) {
    ViewNode* n = stack.back();
    stack.pop_back();
    if (n->ID == id) return n->shared_from_this();
    for (auto it = n->FilteredNodes.rbegin(); it != n->FilteredNodes.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

void ViewNode::filterNodes(const QString& text) {
  const std::vector<ViewNode*> order = PreOrder(this, All);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    ViewNode* n = *it;
    n->FilteredNodes.clear();
    for (const ViewNodePtr& c : n->AllNodes) {
      const bool kept = text.isEmpty() ||
                        (c->Type == kTransaction ? c->Name.contains(text, Qt::CaseInsensitive)
                                                 : !c->FilteredNodes.empty());
      if (kept) n->FilteredNodes.push_back(c);
    }
    // The children's totals are final here, so one pass over the row itself completes it.
    n->calculateRow();
  }
}

void ViewNode::sortChildredUsingDescriptors(const std::vector<ViewNodeSortDescriptor>& descriptors) {
  auto less = [&](const ViewNodePtr& a, const ViewNodePtr& b) {
    for (const ViewNodeSortDescriptor& d : descriptors) {
      const int c = Compare(*a, *b, d);
      if (c != 0) return d.ascending ? c < 0 : c > 0;
    }
    return false;
  };
  std::vector<ViewNode*> stack{this};
  while (!stack.empty()) {
    ViewNode* n = stack.back();
    stack.pop_back();
    std::stable_sort(n->FilteredNodes.begin(), n->FilteredNodes.end(), less);
    for (const ViewNodePtr& c : n->FilteredNodes) stack.push_back(c.get());
  }
}

void ViewNode::calculate() {
  const std::vector<ViewNode*> order = PreOrder(this, Shown);
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->calculateRow();
}

void ViewNode::calculateRow() {
  if (FilteredNodes.empty()) {
    if (Type == kTransaction && Transaction && Quantity > 0) {
      if (Transaction->Data.WithdrawAccountID == 0) {
        Price = TargetAmount / Quantity;  // an income
      } else if (Transaction->Data.TargetAccountID == 0) {
        Price = WithdrawAmount / Quantity;  // an expense
      }
    } else if (!AllNodes.empty()) {
      // A heading whose rows are all filtered out totals nothing, rather than what it showed before.
      Amount = 0;
      Quantity = 0;
    }
    return;
  }
  Amount = 0;
  Quantity = 0;
  for (const ViewNodePtr& c : FilteredNodes) {
    if (c->Cleared) {
      Amount += c->Amount;
      Quantity += c->Quantity;
    }
  }
}

int ViewNode::row() const {
  const ViewNodePtr p = Parent.lock();
  if (!p) return -1;
  const auto& shown = p->FilteredNodes;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}
