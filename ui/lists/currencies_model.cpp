#include "currencies_model.h"

#include <QSet>
#include <QSize>

namespace {

// What a row is, whatever it shows: a heading by which of the two it is, a currency by its ID.
QString KeyOf(const Currency& row) {
  if (row.isGroup) return row.isActive ? QStringLiteral("active") : QStringLiteral("all");
  return QString::number(row.ID);
}

}  // namespace

CurrenciesModel::CurrenciesModel(QObject* parent) : QAbstractListModel(parent) {}

const Currency* CurrenciesModel::currency(int row) const {
  if (row < 0 || row >= int(rows_.size())) return nullptr;
  return &rows_[size_t(row)];
}

int CurrenciesModel::rowOfCurrency(uint64_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!rows_[i].isGroup && rows_[i].ID == id) return int(i);
  return -1;
}

void CurrenciesModel::setRows(std::vector<Currency> rows) {
  QSet<QString> incoming;
  for (const Currency& row : rows) incoming.insert(KeyOf(row));

  // Rows that are gone leave first, from the bottom up, one run of neighbours at a time.
  for (int last = int(rows_.size()) - 1; last >= 0;) {
    if (incoming.contains(KeyOf(rows_[size_t(last)]))) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && !incoming.contains(KeyOf(rows_[size_t(first - 1)]))) --first;
    beginRemoveRows(QModelIndex(), first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
    last = first - 1;
  }

  // The rows that stay must keep their order among the incoming ones (a rename may move a currency);
  // when they do not, the list is taken down and put up again.
  size_t matched = 0;
  for (const Currency& row : rows)
    if (matched < rows_.size() && KeyOf(rows_[matched]) == KeyOf(row)) ++matched;
  if (matched != rows_.size()) {
    beginRemoveRows(QModelIndex(), 0, int(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
  }

  // Now every staying row stands where the incoming list has it or further up: new rows go in between.
  for (size_t i = 0; i < rows.size();) {
    if (i < rows_.size() && KeyOf(rows_[i]) == KeyOf(rows[i])) {
      if (!(rows_[i] == rows[i])) {
        rows_[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
      }
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < rows.size() && !(i < rows_.size() && KeyOf(rows_[i]) == KeyOf(rows[end]))) ++end;
    beginInsertRows(QModelIndex(), int(i), int(end) - 1);
    rows_.insert(rows_.begin() + i, std::make_move_iterator(rows.begin() + i),
                 std::make_move_iterator(rows.begin() + end));
    endInsertRows();
    i = end;
  }
}

int CurrenciesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CurrenciesModel::data(const QModelIndex& index, int role) const {
  const Currency* row = index.isValid() && index.column() == 0 ? currency(index.row()) : nullptr;
  if (!row) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row->Name;
    case Qt::SizeHintRole:
      return QSize(0, row->isGroup ? kGroupRowHeight : kRowHeight);
    case IDRole:
      return QVariant::fromValue<quint64>(row->ID);
    case IsGroupRole:
      return row->isGroup;
    case IsActiveRole:
      return row->isActive;
    case IsDefaultRole:
      return row->isDefault;
    case CodeRole:
      return row->Code;
    case ExRateRole:
      return row->ExRate;
    default:
      return {};
  }
}

Qt::ItemFlags CurrenciesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Headings are chosen like rows: "All" shows every currency's accounts, a double click on one adds one.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
