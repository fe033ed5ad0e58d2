/*
 * Turns a document's grouped transactions into a snapshot (the node tree, one Item per node, the
 * prepared looks and the currencies) and serves that snapshot to Qt views as an item model.
 * build() does the database reading without touching a model instance; setSnapshot() then swaps
 * the result in. Filtering and sorting change the nodes' FilteredNodes, and link() copies that
 * order into the items' parent, row and children, which is what index(), parent() and rowCount()
 * answer from. So a change to FilteredNodes needs link() after it, inside a model reset or a
 * layout change. Cell texts are made on request from the node and its look.
 */
#include "transactions_model.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <QSize>
#include <array>

#include "account.h"
#include "amount_format.h"
#include "conversions.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "localized_string.h"
#include "split.h"
#include "transaction.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Entry c belongs to column c, so the order must follow the column enum. A new column needs an
// entry here and in kSortKeys: a shorter list still compiles and leaves null pointers at the end.
constexpr std::array<const char16_t*, TransactionsModel::ColumnCount> kIdentifiers = {
    u"Name", u"Date", u"Time", u"Category", u"Payee", u"Amount", u"Quantity", u"Price", u"Balance", u"Comment"};
// The row property each column sorts by: the Time column sorts by the row's date and time like the Date
// column, the Category and Payee columns by the names they show.
constexpr std::array<const char16_t*, TransactionsModel::ColumnCount> kSortKeys = {
    u"Name", u"Date", u"Date", u"CategoryName", u"PayeeName", u"Amount", u"Quantity", u"Price", u"Balance", u"Comment"};

// Every row below `root`, root first, each before its children (in the order of AllNodes).
std::vector<ViewNode*> AllRows(ViewNode* root) {
  std::vector<ViewNode*> rows;
  std::vector<ViewNode*> stack{root};
  while (!stack.empty()) {
    ViewNode* n = stack.back();
    stack.pop_back();
    rows.push_back(n);
    // Pushed in reverse so that the first child is popped first: for children A and B the stack
    // gets B, then A, and A's whole subtree is listed before B.
    for (auto it = n->AllNodes.rbegin(); it != n->AllNodes.rend(); ++it) stack.push_back(it->get());
  }
  return rows;
}

// The medium date style with the weekday's short name first ("Sat, Dec 19, 2026"): the locale's long
// format with its weekday taken out and the month's name shortened.
QString MediumDayFormat(const QLocale& locale) {
  // Worked example: "dddd, MMMM d, yyyy" loses "dddd, ", becomes "MMM d, yyyy", and is returned as
  // "ddd, MMM d, yyyy".
  QString format = locale.dateFormat(QLocale::LongFormat);
  // The patterns with a separator come before the bare "dddd", so that the comma or space goes
  // away together with the weekday. Only the first pattern found is removed.
  for (const QString& weekday : {u"dddd, "_s, u"dddd "_s, u", dddd"_s, u" dddd"_s, u"dddd"_s}) {
    if (format.contains(weekday)) {
      format.remove(weekday);
      break;
    }
  }
  format.replace(u"MMMM"_s, u"MMM"_s);
  return u"ddd, "_s + format.trimmed();
}

// Collects what a row's cells need from the database, so that drawing never has to query it. It
// reads the node's Amount and therefore has to run after the filtering.
TransactionsModel::Look MakeLook(quenz::DataBase& db, const ViewNode& n, const TransactionsModel::Request& request,
                                 quenz::QDate today) {
  TransactionsModel::Look look;
  using Kind = TransactionsModel::Look::Kind;
  look.positive = n.Amount >= TransactionsModel::kPositiveThreshold;
  switch (n.Type) {
    case ViewNode::kDay:
    case ViewNode::kExpenses:
    case ViewNode::kIncome:
    case ViewNode::kTransfers:
      look.title = TransactionsModel::groupTitle(n);
      break;
    case ViewNode::kTransaction: {
      // A transaction node without its record keeps the default look, apart from the positive flag
      // set above.
      if (!n.Transaction) break;
      const quenz::TTransaction& t = *n.Transaction;
      // Strictly later than today: a transaction dated today is not a future one.
      look.future = t.Data.Date.Val > today.Val;
      look.dimmed = look.future || !n.Cleared;
      look.ghost = t.IsGhost;
      // Account ID 0 means that the side is absent; its currency then stays at the look's default.
      if (t.Data.WithdrawAccountID != 0) look.withdrawCurrency = db.GetAccountCurrency(t.Data.WithdrawAccountID);
      if (t.Data.TargetAccountID != 0) look.targetCurrency = db.GetAccountCurrency(t.Data.TargetAccountID);
      // Transfers are tested first, because the two tests after it look at the withdraw side
      // alone. With exactly one chosen account a transfer shows a single amount; with none chosen
      // (meaning all) or with several it shows both sides.
      if (t.IsTransfer())
        look.kind = request.accounts.size() == 1 ? Kind::TransferOneAmount : Kind::Transfer;
      else if (t.Data.WithdrawAccountID == 0)
        // No account on either side counts as an income, as the tree files it under income.
        look.kind = Kind::Income;
      else
        look.kind = Kind::Expense;
      break;
    }
    case ViewNode::kSplit:
      look.future = n.Split && n.Split->Data.Date.Val > today.Val;
      look.dimmed = look.future || !n.Cleared;
      break;
    default:
      break;
  }
  return look;
}

TransactionsModel::Currency ReadCurrency(quenz::DataBase& db, uint64_t id) {
  quenz::TCurrency record;
  // A failed read falls back to a default record, so that the amounts can still be formatted.
  if (!db.GetCurrency(id, record, true)) record = quenz::TCurrency{};
  TransactionsModel::Currency currency;
  // A damaged record may claim any number of decimals; a double carries no more than 17 digits.
  currency.decimals = std::min<int>(record.Data.Decimals, 17);
  currency.symbol = stringWithwstring(record.Symbol);
  currency.alignRight = record.Data.AlignRight;
  return currency;
}

}  // namespace

QString TransactionsModel::columnIdentifier(int column) {
  if (column < 0 || column >= ColumnCount) return {};
  return QString::fromUtf16(kIdentifiers[size_t(column)]);
}

// The comparison is exact, including case: "Date" finds its column, "date" gives -1.
int TransactionsModel::columnOfIdentifier(const QString& identifier) {
  for (int c = 0; c < ColumnCount; ++c)
    if (identifier == QStringView(kIdentifiers[size_t(c)])) return c;
  return -1;
}

// Not reversible: Date and Time both answer "Date", so a key alone does not tell which column was
// clicked.
QString TransactionsModel::sortKey(int column) {
  if (column < 0 || column >= ColumnCount) return {};
  return QString::fromUtf16(kSortKeys[size_t(column)]);
}

// Writes as many decimals as the value needs and no exponent: 2.50 becomes "2.5" and 3.0 becomes
// "3" in an English locale.
QString TransactionsModel::formatQuantity(double quantity) {
  return QLocale().toString(quantity, 'f', QLocale::FloatingPointShortest);
}

QString TransactionsModel::formatAmount(double value, const Currency& currency) {
  // The leading :: is required: inside the class the member of the same name hides the free
  // function.
  return ::formatAmount(value, currency.decimals, currency.symbol, currency.alignRight);
}

// Uses only the currencies gathered by build(). An unknown ID, or a model without a snapshot, gets
// the default Currency instead of a database read.
QString TransactionsModel::format(double value, uint64_t currencyID) const {
  if (snapshot_) {
    const auto it = snapshot_->currencies.find(currencyID);
    if (it != snapshot_->currencies.end()) return formatAmount(value, it->second);
  }
  return formatAmount(value, Currency{});
}

QString TransactionsModel::groupTitle(const ViewNode& node) {
  switch (node.Type) {
    case ViewNode::kTransfers:
      return LocalizedString(1090, u"Transfers"_s);
    case ViewNode::kIncome:
      return LocalizedString(1038, u"Income"_s);
    case ViewNode::kExpenses:
      return LocalizedString(1039, u"Expenses"_s);
    case ViewNode::kDay: {
      const QLocale locale;
      return locale.toString(node.Date.date(), MediumDayFormat(locale));
    }
    default:
      return {};
  }
}

// Works only on its arguments and a fresh snapshot, so it can run away from the main thread while
// the model still shows the previous one. The document must have an open database.
std::shared_ptr<TransactionsModel::Snapshot> TransactionsModel::build(Document& document, const Request& request) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->request = request;
  snapshot->root =
      ViewNode::create(document.getTransactionsGroupedBy(request.groupBy, request.byDays, request.currencyID,
                                                         request.accounts));
  // The root lands at position 0, and link(), index() and rowCount() rely on items.front() being
  // the root.
  const std::vector<ViewNode*> rows = AllRows(snapshot->root.get());
  // The items get their final number before any address is taken. byNode and the parent and
  // children links point at them, so growing the container later could leave those pointers
  // dangling.
  snapshot->items.resize(rows.size());
  snapshot->byNode.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    snapshot->items[i].node = rows[i];
    snapshot->byNode.emplace(rows[i], &snapshot->items[i]);
  }
  // The totals and prices that the texts show come from filtering.
  applyFilter(*snapshot, request.filter, request.descriptors, request.byDays);
  quenz::DataBase& db = *document.database();
  // Read once, so that a load running across midnight judges all its rows against the same day.
  const quenz::QDate today = quenz::QDate::Today();
  auto& currencies = snapshot->currencies;
  // The display currency is read in any case: totals and balances are written in it even when none
  // of the accounts uses it.
  currencies.emplace(request.currencyID, ReadCurrency(db, request.currencyID));
  // Starts at 1 because the root is never drawn and needs no look.
  for (size_t i = 1; i < rows.size(); ++i) {
    Look& look = snapshot->items[i].look;
    look = MakeLook(db, *rows[i], request, today);
    // Looking first saves database reads: emplace alone would call ReadCurrency for every row and
    // then discard the duplicates.
    for (uint64_t id : {look.withdrawCurrency, look.targetCurrency})
      if (!currencies.count(id)) currencies.emplace(id, ReadCurrency(db, id));
  }
  return snapshot;
}

// The order matters: filtering settles which rows show and their totals, sorting may compare those
// totals, and link() must see the final order.
void TransactionsModel::applyFilter(Snapshot& snapshot, const QString& text,
                                    const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays) {
  snapshot.root->filterNodes(text);
  sortRoot(*snapshot.root, descriptors, byDays);
  link(snapshot);
  // Filtering can change the total of a row with children, so its positive flag is derived anew.
  // Leaf rows keep the flag they got from MakeLook.
  for (Item& item : snapshot.items)
    if (!item.node->AllNodes.empty()) item.look.positive = item.node->Amount >= kPositiveThreshold;
}

void TransactionsModel::sortRoot(ViewNode& root, const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays) {
  // Without descriptors the rows stay in their present order; an earlier sort is not undone.
  if (descriptors.empty()) return;
  // The top rows themselves are reordered only when they are days and the first key is the date,
  // which includes a click on the Time column. For any other key the days or kinds keep their
  // places and only the rows inside each are sorted.
  if (byDays && descriptors.front().key == u"Date") {
    root.sortChildredUsingDescriptors(descriptors);
  } else {
    for (const ViewNodePtr& top : root.FilteredNodes) top->sortChildredUsingDescriptors(descriptors);
  }
}

// Rebuilds the links from scratch. A row that is filtered out ends with row -1 but keeps its old
// parent pointer, so row is the value to test for whether it is shown.
void TransactionsModel::link(Snapshot& snapshot) {
  for (Item& item : snapshot.items) {
    item.children.clear();
    item.row = -1;
  }
  // Walked from the root through the shown rows only, so that a row filtered out keeps no stale place.
  std::vector<Item*> stack{&snapshot.items.front()};
  while (!stack.empty()) {
    Item* item = stack.back();
    stack.pop_back();
    const std::vector<ViewNodePtr>& shown = item->node->FilteredNodes;
    item->children.reserve(shown.size());
    for (const ViewNodePtr& child : shown) {
      const auto it = snapshot.byNode.find(child.get());
      // A node without an item is skipped. The row number comes from the children linked so far,
      // so no gap arises: if the second of three is skipped, the third gets row 1.
      if (it == snapshot.byNode.end()) continue;
      Item* c = it->second;
      c->parent = item;
      c->row = int(item->children.size());
      item->children.push_back(c);
      stack.push_back(c);
    }
  }
}

TransactionsModel::TransactionsModel(QObject* parent) : QAbstractItemModel(parent) {}

TransactionsModel::~TransactionsModel() = default;

// A full reset, because existing indexes hold raw pointers to items of the old snapshot, which may
// be freed by the assignment. A null snapshot is allowed and leaves an empty model.
void TransactionsModel::setSnapshot(std::shared_ptr<Snapshot> snapshot) {
  beginResetModel();
  snapshot_ = std::move(snapshot);
  endResetModel();
}

void TransactionsModel::filter(const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors,
                               bool byDays) {
  if (!snapshot_) return;
  // Rows may appear and vanish at every level, so this is a reset too: views lose their selection
  // and expansion, and the caller has to restore them.
  beginResetModel();
  applyFilter(*snapshot_, text, descriptors, byDays);
  endResetModel();
}

// Sorting keeps the same rows, so a layout change is enough, and selection and expansion survive
// through the persistent indexes.
void TransactionsModel::sort(const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays) {
  if (!snapshot_) return;
  // Has to be emitted before the order changes, so that views can save their state as persistent
  // indexes first.
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  sortRoot(*snapshot_->root, descriptors, byDays);
  link(*snapshot_);
  // These indexes still carry the old row numbers, but their item pointers are valid because
  // sorting moves no Item. An index that was at row 0 is thus rewritten to, say, row 4 with the
  // same pointer and column.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) {
    Item* it = item(index);
    after.push_back(it && it->row >= 0 ? createIndex(it->row, index.column(), it) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// With a node, refreshes that one row across all columns, or nothing if it is filtered out; its
// children are not included. With null, refreshes every shown row.
void TransactionsModel::reloadItem(const ViewNode* n) {
  if (!snapshot_) return;
  if (n) {
    const QModelIndex first = indexOf(n, 0);
    if (first.isValid()) Q_EMIT dataChanged(first, first.siblingAtColumn(ColumnCount - 1));
    return;
  }
  std::vector<Item*> stack{&snapshot_->items.front()};
  while (!stack.empty()) {
    Item* parent = stack.back();
    stack.pop_back();
    if (parent->children.empty()) continue;
    // One signal per parent, since a dataChanged range must lie under a single parent. The root is
    // the item without a parent, and Qt knows it as the invalid index.
    const QModelIndex parentIndex = parent->parent ? createIndex(parent->row, 0, parent) : QModelIndex();
    Q_EMIT dataChanged(index(0, 0, parentIndex), index(int(parent->children.size()) - 1, ColumnCount - 1, parentIndex));
    for (Item* child : parent->children) stack.push_back(child);
  }
}

TransactionsModel::Item* TransactionsModel::item(const QModelIndex& index) const {
  // The model check matters because the internal pointer of another model's index, such as a
  // proxy's, is not an Item. An index kept from before a reset is not detected here and must not
  // be passed in.
  if (!snapshot_ || !index.isValid() || index.model() != this) return nullptr;
  return static_cast<Item*>(index.internalPointer());
}

ViewNode* TransactionsModel::node(const QModelIndex& index) const {
  Item* it = item(index);
  return it ? it->node : nullptr;
}

// The pointer leads into the snapshot, so it must not be kept beyond the next setSnapshot().
const TransactionsModel::Look* TransactionsModel::look(const QModelIndex& index) const {
  Item* it = item(index);
  return it ? &it->look : nullptr;
}

QModelIndex TransactionsModel::indexOf(const ViewNode* n, int column) const {
  if (!snapshot_ || !n) return {};
  const auto it = snapshot_->byNode.find(n);
  // The root and the rows that are filtered out have no index.
  if (it == snapshot_->byNode.end() || it->second->row < 0 || !it->second->parent) return {};
  return createIndex(it->second->row, column, it->second);
}

// text() and isEditable() ask this first and then dereference node() and look() unchecked, so it
// must stay false for any index without a node.
bool TransactionsModel::hasCell(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  if (!n) return false;
  const int column = index.column();
  switch (n->Type) {
    case ViewNode::kDay:
    case ViewNode::kExpenses:
    case ViewNode::kIncome:
    case ViewNode::kTransfers:
      return column == NameColumn;
    case ViewNode::kTransaction:
      if (column == QuantityColumn || column == PriceColumn) return !(n->Transaction && n->Transaction->IsTransfer());
      return true;
    case ViewNode::kSplit:
      return column != PriceColumn && column != CategoryColumn && column != PayeeColumn;
    case ViewNode::kCategory:
      return column == NameColumn || column == CommentColumn || column == AmountColumn || column == QuantityColumn;
    default:
      return false;
  }
}

QString TransactionsModel::text(const QModelIndex& index) const {
  if (!hasCell(index)) return {};
  const ViewNode& n = *node(index);
  const Look& l = *look(index);
  // The group rows (days, expenses, income, transfers) are the ones with a negative Type;
  // hasCell() has already limited them to the name column.
  if (n.Type < 0) return l.title;
  switch (index.column()) {
    case NameColumn:
      return displayString(n.Name);
    case CommentColumn:
      return displayString(n.Comment);
    // Dates need no engine: made for the rows drawn, not for every row of a load.
    case DateColumn:
      return QLocale().toString(n.Date.date(), QLocale::ShortFormat);
    case TimeColumn:
      return QLocale().toString(n.Date.time(), QLocale::ShortFormat);
    case AmountColumn:
      return amountText(n, l);
    case BalanceColumn:
      return format(n.Balance, snapshot_->request.currencyID);
    case QuantityColumn:
      return formatQuantity(n.Quantity);
    case PriceColumn:
      // In the currency of the withdraw account, else of the target account, else no text.
      if (n.Transaction && n.Transaction->Data.WithdrawAccountID != 0) return format(n.Price, l.withdrawCurrency);
      if (n.Transaction && n.Transaction->Data.TargetAccountID != 0) return format(n.Price, l.targetCurrency);
      return {};
    case CategoryColumn:
      return displayString(n.CategoryName);
    case PayeeColumn:
      return displayString(n.PayeeName);
    default:
      return {};
  }
}

// The column is ignored: any index in a group row gives the total, and other rows give an empty
// string.
QString TransactionsModel::headerAmount(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  return n && n->Type < 0 ? format(n->Amount, snapshot_->request.currencyID) : QString();
}

QString TransactionsModel::amountText(const ViewNode& n, const Look& l) const {
  const uint64_t display = snapshot_->request.currencyID;
  switch (l.kind) {
    case Look::Kind::Transfer:
      return format(n.WithdrawAmount, l.withdrawCurrency) + u" ➝ "_s + format(n.TargetAmount, l.targetCurrency);
    case Look::Kind::Expense:
      // The withdrawn amount is negated for display: a WithdrawAmount of 25 is shown as -25.
      return format(-n.WithdrawAmount, l.withdrawCurrency);
    case Look::Kind::Income:
      return format(n.TargetAmount, l.targetCurrency);
    // These show the node's own Amount, in the display currency and not in that of an account.
    case Look::Kind::TransferOneAmount:
    case Look::Kind::Other:
      return format(n.Amount, display);
  }
  return {};
}

bool TransactionsModel::dimmed(const QModelIndex& index) const {
  const Look* l = look(index);
  return l && l->dimmed;
}

// The order of the tests sets the priority: category rows are judged by sign alone, and for
// transactions and splits dimming wins over green, so a future income is drawn in the secondary
// tone.
TransactionsModel::Tone TransactionsModel::amountTone(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  if (!n) return Tone::Label;
  const Look& l = *look(index);
  if (n->Type == ViewNode::kCategory) return l.positive ? Tone::Green : Tone::Label;
  if (n->Type != ViewNode::kTransaction && n->Type != ViewNode::kSplit) return Tone::Label;
  if (l.dimmed) return Tone::Secondary;
  if (index.column() != AmountColumn) return Tone::Label;  // prices
  if (n->Type == ViewNode::kSplit) return l.positive ? Tone::Green : Tone::Label;
  // By kind, not by sign: an income is green whatever its amount.
  if (l.kind == Look::Kind::Income) return Tone::Green;
  if (l.kind == Look::Kind::TransferOneAmount && l.positive) return Tone::Green;
  return Tone::Label;
}

QModelIndex TransactionsModel::index(int row, int column, const QModelIndex& parent) const {
  if (!snapshot_ || column < 0 || column >= ColumnCount || row < 0) return {};
  // Following Qt's convention, only column 0 has children; rowCount() answers the same way.
  if (parent.isValid() && parent.column() != 0) return {};
  Item* p = parent.isValid() ? item(parent) : &snapshot_->items.front();
  if (!p || row >= int(p->children.size())) return {};
  return createIndex(row, column, p->children[size_t(row)]);
}

QModelIndex TransactionsModel::parent(const QModelIndex& child) const {
  Item* it = item(child);
  // A top-level row's parent is the root, which has no parent itself, so the answer is the invalid
  // index. The root never gets an index of its own.
  if (!it || !it->parent || !it->parent->parent) return {};
  return createIndex(it->parent->row, 0, it->parent);
}

int TransactionsModel::rowCount(const QModelIndex& parent) const {
  if (!snapshot_) return 0;
  if (!parent.isValid()) return int(snapshot_->items.front().children.size());
  if (parent.column() != 0) return 0;
  Item* p = item(parent);
  return p ? int(p->children.size()) : 0;
}

int TransactionsModel::columnCount(const QModelIndex&) const { return ColumnCount; }

bool TransactionsModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TransactionsModel::data(const QModelIndex& index, int role) const {
  const ViewNode* n = node(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return text(index);
    case Qt::SizeHintRole:
      // The heights equal kGroupRowHeight and kRowHeight of TransactionsController and must be
      // changed together with them.
      return QSize(-1, n->Type < 0 ? 22 : 18);
    default:
      return {};
  }
}

QVariant TransactionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::TextAlignmentRole) {
    // Over the numbers, which stand right-aligned.
    const bool numbers = section == AmountColumn || section == QuantityColumn || section == PriceColumn ||
                         section == BalanceColumn;
    return QVariant::fromValue(Qt::Alignment((numbers ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  }
  if (role != Qt::DisplayRole) return {};
  const QString identifier = columnIdentifier(section);
  // The identifier serves both as the lookup key and as the fallback text.
  return LocalizedStringForKey(identifier, identifier);
}

Qt::ItemFlags TransactionsModel::flags(const QModelIndex& index) const {
  const ViewNode* n = node(index);
  // The root takes drops too (a drop below the last row).
  if (!n) return index.isValid() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (isEditable(index)) flags |= Qt::ItemIsEditable;
  if (n->Type == ViewNode::kTransaction || n->Type == ViewNode::kSplit || n->Type == ViewNode::kCategory)
    flags |= Qt::ItemIsDragEnabled;
  // Only a first sieve for drops: transactions and the transfers group refuse them, while the
  // validate hook decides about the rest.
  if (n->Type != ViewNode::kTransaction && n->Type != ViewNode::kTransfers) flags |= Qt::ItemIsDropEnabled;
  return flags;
}

bool TransactionsModel::isEditable(const QModelIndex& index) const {
  if (!hasCell(index)) return false;
  const ViewNode& n = *node(index);
  const Look& l = *look(index);
  const bool rowKind = n.Type == ViewNode::kTransaction || n.Type == ViewNode::kSplit || n.Type == ViewNode::kCategory;
  switch (index.column()) {
    case NameColumn:
    case CommentColumn:
      return rowKind;
    // Ghost transactions have fixed dates. MakeLook sets the ghost flag only for transactions, so
    // it does not hold back a split.
    case DateColumn:
    case TimeColumn:
      return (n.Type == ViewNode::kTransaction || n.Type == ViewNode::kSplit) && !l.ghost;
    // Only plain expenses and incomes: transfers, splits and category rows show an amount that
    // cannot be edited in place.
    case AmountColumn:
      return n.Type == ViewNode::kTransaction && (l.kind == Look::Kind::Expense || l.kind == Look::Kind::Income);
    // Quantity and price of a transfer never get here, as hasCell() has ruled them out.
    case QuantityColumn:
    case PriceColumn:
    case CategoryColumn:
    case PayeeColumn:
      return n.Type == ViewNode::kTransaction;
    default:
      return false;
  }
}

QStringList TransactionsModel::mimeTypes() const { return dragHooks_.types; }

// Without a hook the result is null, and Qt's item views then start no drag.
QMimeData* TransactionsModel::mimeData(const QModelIndexList& indexes) const {
  return dragHooks_.mimeData ? dragHooks_.mimeData(indexes) : nullptr;
}

// The row and column of the drop are ignored, so a drop between two rows counts as one on their
// parent; an invalid parent means the top level. Without a validate hook every drop is refused.
bool TransactionsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                        const QModelIndex& parent) const {
  return action == Qt::MoveAction && dragHooks_.validate && dragHooks_.validate(data, parent);
}

bool TransactionsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
  // Validated again here, so the drop hook runs only for a move that the validate hook accepts.
  if (!canDropMimeData(data, action, row, column, parent) || !dragHooks_.drop) return false;
  return dragHooks_.drop(data, parent);
}
