// The outline's row commands (add, edit, delete, make group), their enabling, and drag and drop inside the
// outline. See transactions_controller.h for the threading.
#include <QAction>
#include <QDataStream>
#include <QIODevice>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "categories.h"
#include "category.h"
#include "controller_registry.h"
#include "conversions.h"
#include "database.h"
#include "document_operations.h"
#include "localized_string.h"
#include "notifications.h"
#include "popover.h"
#include "schedule.h"
#include "split.h"
#include "splits.h"
#include "transaction.h"
#include "transaction_edit_controller.h"
#include "transactions.h"
#include "transactions_controller.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

// The data of a drag that this outline started: it names the outline, so that a drop takes only rows
// of its own (the IDs mean nothing in another document's window).
class OutlineMimeData : public QMimeData {
 public:
  // Set by mimeDataForRows and compared by address in draggedIDs, which never follows it. While it
  // is null the data matches no outline.
  const TransactionsController* source = nullptr;
};

// Far more rows than an outline shows; a count above it marks damaged data.
constexpr quint32 kMaxDraggedRows = 1u << 20;

// Layout: a 32-bit count, then eight bytes for each ID, so three IDs take 4 + 3 * 8 = 28 bytes.
// draggedIDs checks the length against this sum, so a change to the layout has to be made in both
// places.
QByteArray EncodeIDs(const std::vector<uint64_t>& ids) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // The stream version is pinned to the one draggedIDs sets, so that writer and reader agree
  // whichever Qt release the program runs with.
  out.setVersion(QDataStream::Qt_6_4);
  out << quint32(ids.size());
  for (uint64_t id : ids) out << quint64(id);
  return bytes;
}

}  // namespace

// The ID under which the document operations find the row. A ghost that comes from a schedule
// stands for the schedule: with ScheduleID 7 it gives 7. A ghost with ScheduleID 0 and an ordinary
// transaction give their header's ID, and a node without a transaction gives its own.
uint64_t TransactionsController::storedTransactionID(const ViewNode& node) {
  if (!node.Transaction) return node.ID;
  const quenz::TTransaction& t = *node.Transaction;
  return t.IsGhost && t.ScheduleID != 0 ? t.ScheduleID : t.Header.ID;
}

// Called once, at the end of setUpEditing. The context menu, the view and the model have to exist
// by then, as all three are wired here.
void TransactionsController::setUpCommands() {
  const QList<QAction*> items = contextMenu_->actions();
  // The items are known by position alone: 0 makes a group, 1 edits, 2 deletes. showContextMenu
  // enables them by the same positions, so reordering the menu means changing both. A menu with
  // fewer than three items is left unconnected.
  if (items.size() >= 3) {
    connect(items[0], &QAction::triggered, this, [this] { onMakeGroupClick(); });
    connect(items[1], &QAction::triggered, this, [this] { onEditClick(); });
    connect(items[2], &QAction::triggered, this, [this] { onDeleteClick(); });
  }
  outlineView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(outlineView_, &QWidget::customContextMenuRequested, this, &TransactionsController::showContextMenu);
  // The clicked row lasts until the chosen item has run (it runs after the menu hid).
  connect(contextMenu_, &QMenu::aboutToHide, this,
          [this] { QTimer::singleShot(0, this, [this] { clickedRow_ = QPersistentModelIndex(); }); });

  outlineView_->setDragEnabled(true);
  outlineView_->setAcceptDrops(true);
  outlineView_->setDropIndicatorShown(true);
  outlineView_->setDragDropMode(QAbstractItemView::DragDrop);
  outlineView_->setDefaultDropAction(Qt::MoveAction);
  // In overwrite mode Qt drops onto a row and not between two rows. The hooks below depend on
  // that: they get one target index and no position to insert at.
  outlineView_->setDragDropOverwriteMode(true);
  TransactionsModel::DragHooks hooks;
  hooks.types = {kPasteboardType};
  hooks.mimeData = [this](const QModelIndexList& indexes) { return mimeDataForRows(indexes); };
  hooks.validate = [this](const QMimeData* data, const QModelIndex& target) { return validateDrop(data, target); };
  hooks.drop = [this](const QMimeData* data, const QModelIndex& target) { return acceptDrop(data, target); };
  model_->setDragHooks(std::move(hooks));
}

void TransactionsController::showContextMenu(const QPoint& at) {
  // Commands compare and look up rows by their first column, so the cell under the pointer is
  // mapped to it. A click on empty space gives an invalid index, and the commands then go by the
  // selection alone.
  clickedRow_ = outlineView_->indexAt(at).siblingAtColumn(0);
  const QList<QAction*> items = contextMenu_->actions();
  if (items.size() >= 3) {
    // Enabled anew at each opening, after clickedRow_ is set, because validateMenuItem reads it.
    items[0]->setEnabled(validateMenuItem(MenuItem::MakeGroup));
    items[1]->setEnabled(validateMenuItem(MenuItem::Edit));
    items[2]->setEnabled(validateMenuItem(MenuItem::Delete));
  }
  contextMenu_->popup(outlineView_->viewport()->mapToGlobal(at));
}

// ---- Which rows a command acts on ----------------------------------------------------------------------

QModelIndexList TransactionsController::commandRows(bool deleting) const {
  // With `deleting` set, a right-clicked row outside the selection is taken alone, so the selected
  // rows elsewhere stay untouched. A clicked row inside the selection stands for the whole
  // selection. Without `deleting` the clicked row plays no part.
  QItemSelectionModel* selection = outlineView_->selectionModel();
  const QModelIndex clicked = clickedRow_;
  if (deleting && clicked.isValid() && !(selection && selection->isRowSelected(clicked.row(), clicked.parent())))
    return {clicked};
  // The selected rows in the order the outline shows them.
  QModelIndexList rows;
  if (!selection) return rows;
  // Going through the visible rows gives display order, which the selection model does not
  // promise. The edit command relies on it when it falls back to the last row of this list.
  for (const QModelIndex& i : visibleRows())
    if (selection->isRowSelected(i.row(), i.parent())) rows.push_back(i);
  return rows;
}

// One selected row with a type above 0 is enough to enable deleting. The signal goes out only when
// the answer differs from the last one, so calling this often costs listeners nothing.
void TransactionsController::updateButtons() {
  bool enabled = false;
  for (const QModelIndex& i : commandRows(false)) {
    const ViewNode* n = model_->node(i);
    if (n && n->Type > 0) enabled = true;
  }
  if (enabled != deleteEnabled_) {
    deleteEnabled_ = enabled;
    Q_EMIT deleteEnabledChanged(enabled);
  }
}

bool TransactionsController::validateMenuItem(MenuItem item) const {
  QItemSelectionModel* selection = outlineView_->selectionModel();
  const QModelIndex clicked = clickedRow_;
  // A clicked row outside the selection is judged by itself for Delete and Edit, while a clicked
  // row inside it leaves the decision to the selected rows.
  const bool clickedSelected = clicked.isValid() && selection && selection->isRowSelected(clicked.row(), clicked.parent());
  switch (item) {
    case MenuItem::Delete: {
      if (clicked.isValid() && !clickedSelected) {
        const ViewNode* n = model_->node(clicked);
        return n && n->Type > 0;
      }
      for (const QModelIndex& i : commandRows(false))
        if (const ViewNode* n = model_->node(i); n && n->Type > 0) return true;
      return false;
    }
    case MenuItem::Edit: {
      QModelIndex row = clicked.isValid() && !clickedSelected ? clicked : QModelIndex();
      if (!row.isValid() && selection) {
        const QModelIndexList rows = commandRows(false);
        const QModelIndex current = selection->currentIndex().siblingAtColumn(0);
        // Of several selected rows the current one is edited. If the current row is not itself
        // selected, the last selected row in display order is taken, and with no selection an
        // invalid index, for which the item stays disabled.
        row = rows.contains(current) ? current : (rows.isEmpty() ? QModelIndex() : rows.back());
      }
      const ViewNode* n = model_->node(row);
      return n && n->Type == ViewNode::kTransaction;
    }
    case MenuItem::MakeGroup: {
      const QModelIndexList rows = commandRows(false);
      // Grouping works on the selection, so it needs at least two selected rows and a click on one
      // of them.
      if (rows.size() < 2 || !clickedSelected) return false;
      for (const QModelIndex& i : rows) {
        const ViewNode* n = model_->node(i);
        if (!n || n->Type <= 0) continue;
        // A single split, category or scheduled transaction in the selection disables grouping
        // altogether. Rows with a type of 0 or less were skipped above and do not count against
        // it.
        if (n->Type != ViewNode::kTransaction || !n->Transaction || n->Transaction->ScheduleID != 0) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- Add and edit -------------------------------------------------------------------------------------------

void TransactionsController::onAddClick(QWidget* sender) {
  QWidget* view = sender ? sender : outlineView_->viewport();
  // Transaction ID 0 asks openEditForm for a new transaction. Without a sender the form is placed
  // against the whole visible area of the outline.
  openEditForm(0, view->rect(), view);
}

void TransactionsController::addTransaction() { onAddClick(nullptr); }

void TransactionsController::onEditClick() {
  QModelIndex row = clickedRow_;
  // After a double click, or with the menu closed, there is no clicked row. The choice then falls
  // on the current row if it is selected, else on the last selected one.
  if (!row.isValid()) {
    QItemSelectionModel* selection = outlineView_->selectionModel();
    const QModelIndexList rows = commandRows(false);
    const QModelIndex current = selection ? selection->currentIndex().siblingAtColumn(0) : QModelIndex();
    row = rows.contains(current) ? current : (rows.isEmpty() ? QModelIndex() : rows.back());
  }
  const ViewNode* n = model_->node(row);
  if (!n || n->Type != ViewNode::kTransaction || !n->Transaction) return;
  const QRect cell = outlineView_->visualRect(row);
  // The form is anchored to the full width of the row and not to one cell, so its place does not
  // depend on how far the first column is indented.
  const QRect rect(0, cell.top(), outlineView_->viewport()->width(), cell.height());
  openEditForm(storedTransactionID(*n), rect, outlineView_->viewport());
}

// Transactions open the edit form, other rows fold or unfold. The toggle is done here by hand
// because setUpEditing turns the view's own off; with both active, one double click would toggle
// twice and change nothing.
void TransactionsController::onOutlineViewDoubleClick() {
  QItemSelectionModel* selection = outlineView_->selectionModel();
  const QModelIndex current = selection ? selection->currentIndex().siblingAtColumn(0) : QModelIndex();
  const ViewNode* n = model_->node(current);
  if (!n) return;
  if (n->Type == ViewNode::kTransaction) {
    onEditClick();
    return;
  }
  outlineView_->setExpanded(current, !outlineView_->isExpanded(current));
}

// ---- Delete -----------------------------------------------------------------------------------------------

void TransactionsController::onDeleteClick() {
  if (!document_) return;
  // The selection can mix kinds of rows, so the IDs are sorted into one list per kind and handed
  // over in a single call. Other types, such as transfers, are passed over, and if nothing is left
  // no operation starts.
  std::vector<uint64_t> transactions, categories, splits;
  for (const QModelIndex& i : commandRows(true)) {
    const ViewNode* n = model_->node(i);
    if (!n) continue;
    if (n->Type == ViewNode::kTransaction)
      transactions.push_back(storedTransactionID(*n));
    else if (n->Type == ViewNode::kCategory)
      categories.push_back(n->Category ? n->Category->Header.ID : n->ID);
    else if (n->Type == ViewNode::kSplit)
      splits.push_back(n->Split ? n->Split->Header.ID : n->ID);
  }
  if (transactions.empty() && categories.empty() && splits.empty()) return;
  DocumentOperations(document_).deleteRows(std::move(transactions), std::move(categories), std::move(splits));
}

// ---- Make group ---------------------------------------------------------------------------------------------

void TransactionsController::onMakeGroupClick() {
  if (!document_) return;
  std::vector<uint64_t> ids;
  for (const QModelIndex& i : commandRows(false)) {
    const ViewNode* n = model_->node(i);
    // Scheduled rows and ghosts are left out again here, so that only header IDs of ordinary
    // transactions reach makeGroup, whatever the menu allowed.
    if (n && n->Type == ViewNode::kTransaction && n->Transaction && n->Transaction->ScheduleID == 0 &&
        !n->Transaction->IsGhost)
      ids.push_back(n->Transaction->Header.ID);
  }
  if (ids.empty()) return;
  DocumentOperations(document_).makeGroup(std::move(ids), getwstring(LocalizedString(23009, u"Split"_s)));
}

// ---- Drag and drop ----------------------------------------------------------------------------------------

QMimeData* TransactionsController::mimeDataForRows(const QModelIndexList& indexes) const {
  std::vector<uint64_t> ids;
  std::vector<const ViewNode*> seen;
  for (const QModelIndex& index : indexes) {
    const ViewNode* n = model_->node(index);
    // The view may pass one index for each selected cell. The cells of a row share one node, so
    // remembering the nodes keeps an ID from being written several times: a row selected over five
    // columns is still one ID.
    if (!n || std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    seen.push_back(n);
    // The node's own ID travels, not the stored one, since acceptDrop looks the row up with
    // findNodeByID and only then turns it into the stored ID. A row with ID 0 could not be found
    // again.
    if ((n->Type == ViewNode::kTransaction || n->Type == ViewNode::kSplit || n->Type == ViewNode::kCategory) &&
        n->ID != 0)
      ids.push_back(n->ID);
  }
  // With no row to drag the caller gets null; otherwise it receives a new object that it has to
  // own.
  if (ids.empty()) return nullptr;
  auto* data = new OutlineMimeData;
  data->source = this;
  data->setData(kPasteboardType, EncodeIDs(ids));
  return data;
}

// Empty for data from elsewhere, for another outline's drag and for bytes that do not fit the
// layout of EncodeIDs. Callers read an empty list as a refusal.
std::vector<uint64_t> TransactionsController::draggedIDs(const QMimeData* data) const {
  const auto* own = dynamic_cast<const OutlineMimeData*>(data);
  if (!own || own->source != this || !own->hasFormat(kPasteboardType)) return {};
  const QByteArray bytes = own->data(kPasteboardType);
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_6_4);
  quint32 count = 0;
  in >> count;
  // Each ID takes eight bytes: a count the data cannot hold is damage, not a reason to allocate.
  if (in.status() != QDataStream::Ok || count > kMaxDraggedRows || qsizetype(count) * 8 != bytes.size() - 4) return {};
  std::vector<uint64_t> ids;
  ids.reserve(count);
  for (quint32 i = 0; i < count; ++i) {
    quint64 id = 0;
    in >> id;
    if (in.status() != QDataStream::Ok) return {};
    ids.push_back(id);
  }
  return ids;
}

// A drop on empty space has an invalid target and is allowed. Transactions and transfer rows take
// no drops, and neither does an index without a node.
bool TransactionsController::validateDrop(const QMimeData* data, const QModelIndex& target) const {
  if (target.isValid()) {
    const ViewNode* n = model_->node(target);
    if (!n || n->Type == ViewNode::kTransaction || n->Type == ViewNode::kTransfers) return false;
  }
  return !draggedIDs(data).empty();
}

bool TransactionsController::acceptDrop(const QMimeData* data, const QModelIndex& target) {
  // The check is repeated at the drop itself, so acceptance does not depend on an earlier validate
  // call for the same target.
  if (!document_ || !validateDrop(data, target)) return false;
  ViewNodePtr root = this->data();
  if (!root) return false;
  DropTarget where;
  where.groupBy = model_->snapshot() ? model_->snapshot()->request.groupBy : groupBy();
  // For a drop on empty space this block is skipped, and `where` keeps only groupBy besides its
  // initial values.
  if (const ViewNode* t = model_->node(target)) {
    where.type = t->Type;
    where.id = t->Type == ViewNode::kSplit && t->Split ? t->Split->Header.ID
               : t->Type == ViewNode::kCategory && t->Category ? t->Category->Header.ID
                                                                : t->ID;
    where.date = t->Date;
    ViewNodePtr top = const_cast<ViewNode*>(t)->shared_from_this();
    // Climbs to the ancestor just below the root, whose type tells moveRows which kind of top row
    // the target lies under. For a split inside a transaction inside a category row, that is the
    // category's type. The step limit ends the climb even if the parent links formed a loop.
    for (int steps = 0; steps < 100000; ++steps) {
      ViewNodePtr up = top->parent();
      // The root row holds the top rows: its children have it as their parent, but it is no row.
      if (!up || up == root) break;
      top = up;
    }
    where.topType = top->Type;
  }

  // The rows are found among this outline's own, here on the main thread.
  std::vector<DraggedRow> rows;
  for (uint64_t id : draggedIDs(data)) {
    // A row that has left the outline since the drag began is no longer found and is dropped from
    // the move, while the others still go through.
    ViewNodePtr n = root->findNodeByID(id);
    if (!n || n == root) continue;
    if (n->Type == ViewNode::kTransaction)
      rows.push_back({n->Type, storedTransactionID(*n)});
    else if (n->Type == ViewNode::kSplit)
      rows.push_back({n->Type, n->Split ? n->Split->Header.ID : n->ID});
    else if (n->Type == ViewNode::kCategory)
      rows.push_back({n->Type, n->Category ? n->Category->Header.ID : n->ID});
  }
  // A category dropped onto itself or onto a row below it would become its own ancestor: such rows are
  // left out before anything is opened or announced.
  if (where.type == ViewNode::kCategory) {
    Document* document = document_;
    // The categories are read through the document's work queue. The lambda holds references to
    // locals, and `rows` is used right after, so this depends on the call having finished when it
    // returns.
    document->queue().exclusive([&] {
      quenz::ICategories& categories = document->database()->Categories();
      rows.erase(std::remove_if(rows.begin(), rows.end(),
                                [&](const DraggedRow& r) {
                                  // The order of arguments matters: the dragged category first, as
                                  // the possible ancestor, and the target second. Splits and
                                  // transactions always stay in the list.
                                  return r.type == ViewNode::kCategory && categories.IsChild(r.id, where.id);
                                }),
                 rows.end());
    });
  }
  // Refused when every row was filtered out, so that no operation begins for an empty move.
  if (rows.empty()) return false;

  DocumentOperations(document_).moveRows(std::move(rows), where);
  return true;
}

void TransactionsController::openEditForm(uint64_t transactionID, const QRect& rect, QWidget* view) {
  // When an opener is set it replaces the form entirely, and it gets the call even without a
  // document.
  if (editFormOpener_) {
    editFormOpener_(transactionID, rect, view);
    return;
  }
  if (!document_ || !view) return;
  auto* form = ControllerRegistry::shared().instantiate<TransactionEditController>(u"TransactionEditController"_s);
  if (!form) return;
  form->setDocument(document_);
  form->setTransactionID(transactionID);
  // A new transaction starts on the first of the accounts the outline shows.
  const QList<uint64_t> shown = accounts();
  if (transactionID == 0 && !shown.isEmpty()) form->setAccountID(shown.front());
  Popover::present(form, rect, view, RectEdge::MaxY, Popover::Behavior::Transient);
}
