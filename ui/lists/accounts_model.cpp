/*
 * Feeds the accounts list its rows and turns a drag within that list into a checked move.
 * setRows() is the one place that changes the rows; the rest reads them. A drag runs from
 * mimeData() through encodeRows() into bytes, and a drop runs back through decodeRows(), dropFor()
 * and validateDrop(). canDropMimeData() stops at that verdict, while dropMimeData() repeats the
 * checks and then calls the drop handler. A drop leaves the rows here untouched, so its result
 * shows only after the next setRows().
 */
#include "accounts_model.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSize>
#include <algorithm>
#include <set>

#include "conversions.h"
#include "localized_string.h"

namespace {

// The layout of the pasteboard data: format number, the model's token, the number of rows, then each row's
// index and ID.
constexpr quint32 kPasteboardFormat = 1;

// A missing node is of no type, so callers may pass the result of node() unchecked.
bool IsType(const ViewNodePtr& node, int32_t type) { return node && node->Type == type; }

}  // namespace

// Setting the lowest bit keeps the token from ever being 0, the value decodeRows() starts from
// before it has read anything.
AccountsModel::AccountsModel(QObject* parent)
    : QAbstractListModel(parent), token_(QRandomGenerator::global()->generate64() | 1) {}

// Going from 5 rows to 3 removes rows 3 and 4 and then reports 0 to 2 as changed; going from 3 to
// 5 reports 0 to 2 as changed and then inserts 3 and 4. Each size change must stay between its
// begin and end call, or the view's indexes no longer match the rows.
void AccountsModel::setRows(std::vector<Row> rows) {
  const int oldCount = static_cast<int>(rows_.size());
  const int newCount = static_cast<int>(rows.size());
  // Rows that stay are changed in place, so that the view keeps its selection; the tail grows or shrinks.
  if (newCount < oldCount) {
    beginRemoveRows({}, newCount, oldCount - 1);
    rows_.resize(size_t(newCount));
    endRemoveRows();
  }
  const int common = std::min(oldCount, newCount);
  for (int i = 0; i < common; ++i) rows_[size_t(i)] = rows[size_t(i)];
  if (common > 0) Q_EMIT dataChanged(index(0), index(common - 1));
  if (newCount > oldCount) {
    beginInsertRows({}, oldCount, newCount - 1);
    for (int i = oldCount; i < newCount; ++i) rows_.push_back(rows[size_t(i)]);
    endInsertRows();
  }
}

// The bounds check lets callers pass row numbers that came from a drag or a view, -1 included, and
// test the result for null.
ViewNodePtr AccountsModel::node(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[size_t(row)].node;
}

int AccountsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AccountsModel::data(const QModelIndex& index, int role) const {
  // Past this check the row number is known to lie inside rows_, so the access below needs no test
  // of its own.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& row = rows_[size_t(index.row())];
  if (!row.node) return {};
  const ViewNode& node = *row.node;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return node.Type == ViewNode::kOverall ? LocalizedString(1076, QStringLiteral("Overall balance"))
                                             : displayString(node.Name);
    case Qt::ToolTipRole:
      return node.Comment.isEmpty() ? QVariant() : QVariant(displayString(node.Comment));
    case Qt::SizeHintRole:
      return QSize(0, node.Type == ViewNode::kAccountGroup ? kGroupRowHeight : kRowHeight);
    case TypeRole:
      return int(node.Type);
    case IDRole:
      return quint64(node.ID);
    case BalanceRole:
      return node.Balance;
    case BalanceTextRole:
      return row.balanceText;
    default:
      return {};
  }
}

Qt::ItemFlags AccountsModel::flags(const QModelIndex& index) const {
  // Drops between rows and after the last one land on the list itself.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const ViewNodePtr row = node(index.row());
  // The overall row can be selected but not dragged; validateDrop() refuses it again should its
  // number still arrive in a drag.
  if (row && row->Type != ViewNode::kOverall) flags |= Qt::ItemIsDragEnabled;
  // Only a group takes a row dropped onto it (an account joining it).
  if (IsType(row, ViewNode::kAccountGroup)) flags |= Qt::ItemIsDropEnabled;
  return flags;
}

QStringList AccountsModel::mimeTypes() const { return {kPasteboardType}; }

QByteArray AccountsModel::encodeRows(const std::vector<int>& rows) const {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // The stream version fixes how values are written, so it has to be the same here and in
  // decodeRows().
  out.setVersion(QDataStream::Qt_6_4);
  out << kPasteboardFormat << token_ << quint32(rows.size());
  for (int row : rows) {
    const ViewNodePtr n = node(row);
    // The ID travels with the row number so that decodeRows() can tell whether the same entry
    // still stands there.
    out << qint32(row) << quint64(n ? n->ID : 0);
  }
  return bytes;
}

QMimeData* AccountsModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && index.model() == this && node(index.row())) rows.push_back(index.row());
  // Without a usable row there is no data, and the view starts no drag.
  if (rows.empty()) return nullptr;
  // One entry per row, in the list's order, as a table writes its dragged rows.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  auto* data = new QMimeData;
  data->setData(kPasteboardType, encodeRows(rows));
  return data;
}

std::optional<std::vector<int>> AccountsModel::decodeRows(const QMimeData* data) const {
  if (!data || !data->hasFormat(kPasteboardType)) return std::nullopt;
  const QByteArray bytes = data->data(kPasteboardType);
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_6_4);
  quint32 format = 0;
  quint64 token = 0;
  quint32 count = 0;
  in >> format >> token >> count;
  // A stream that ran out of bytes is caught by its status, since the values read then mean
  // nothing.
  if (in.status() != QDataStream::Ok || format != kPasteboardFormat || token != token_) return std::nullopt;
  // Every dragged row is a distinct row of the list, so there can be no more of them than rows.
  if (count == 0 || count > rows_.size()) return std::nullopt;
  std::vector<int> result;
  std::set<int> seen;
  for (quint32 i = 0; i < count; ++i) {
    qint32 row = -1;
    quint64 id = 0;
    in >> row >> id;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    const ViewNodePtr n = node(row);
    // The insertion fails for a row named twice, so a repeated row refuses the whole drag instead
    // of being moved twice.
    if (!n || n->ID != id || !seen.insert(row).second) return std::nullopt;
    result.push_back(row);
  }
  if (!in.atEnd()) return std::nullopt;
  return result;
}

// With 5 rows, a drop reported inside row 2 gives {2, on}, one between rows 1 and 2 gives {2,
// above}, and one in the empty area, reported as row -1, gives {5, above}, the place after the
// last row.
AccountsModel::Drop AccountsModel::dropFor(int row, const QModelIndex& parent) const {
  const int count = static_cast<int>(rows_.size());
  if (parent.isValid() && parent.model() == this) return {parent.row(), true};
  if (row >= 0 && row < count) return {row, false};
  return {count, false};
}

bool AccountsModel::validateDrop(const std::vector<int>& sources, const Drop& drop) const {
  // The overall row is no entry: it is never moved, not even to the end.
  for (int source : sources)
    if (!node(source) || node(source)->Type == ViewNode::kOverall) return false;
  if (drop.target >= static_cast<int>(rows_.size())) return !drop.on;
  const ViewNodePtr target = node(drop.target);
  if (!target || target->Type == ViewNode::kOverall) return false;
  // Take the overall row at 0, a group at 1, its account at 2 and a further account at 3. Account
  // 2 may go above 3 or onto 1, but not onto 3 or above itself. Group 1 may go to the end (4), but
  // not above 3, because that target is an account.
  const bool targetIsAccount = target->Type == ViewNode::kAccount;
  for (int source : sources) {
    const ViewNodePtr row = node(source);
    if (!row || source == drop.target || row->Type == ViewNode::kOverall) return false;
    if (row->Type == ViewNode::kAccountGroup && (drop.on || targetIsAccount)) return false;
    if (row->Type == ViewNode::kAccount && drop.on && targetIsAccount) return false;
  }
  return true;
}

bool AccountsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) const {
  Q_UNUSED(column);
  if (action != Qt::MoveAction) return false;
  const std::optional<std::vector<int>> sources = decodeRows(data);
  return sources && validateDrop(*sources, dropFor(row, parent));
}

bool AccountsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
  Q_UNUSED(column);
  if (action != Qt::MoveAction) return false;
  // Decoded and checked anew, because the list may have reloaded since canDropMimeData() last
  // agreed.
  const std::optional<std::vector<int>> sources = decodeRows(data);
  const Drop drop = dropFor(row, parent);
  if (!sources || !validateDrop(*sources, drop)) return false;
  // Without a handler the drop counts as not taken.
  return dropHandler_ && dropHandler_(*sources, drop);
}
