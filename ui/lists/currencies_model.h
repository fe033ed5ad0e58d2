// The rows the currencies list shows: the "Active" heading, the enabled currencies, the "All" heading and
// the other currencies, as far as the search text lets them through.
//
// Rows are replaced as a whole by setRows(), but the change reaches the view as removals, insertions and
// data changes of the rows concerned (a heading by which one it is, a currency by its ID), so that a refilter or
// a reload keeps the selected currency selected and the list where it was scrolled.
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <vector>

// One row: a currency as the list shows it, or one of the two headings. A plain value made on the
// document's work queue from a stored currency and handed to the main thread; it holds copies only. (It
// lives here rather than in a file of its own: "currency.h" is the engine's record.)
struct Currency {
  // One of the two headings ("Active", "All"); then only `Name` counts and `ID` is 0.
  bool isGroup = false;
  // The currency's Enabled flag; on a heading, whether it is the "Active" one.
  bool isActive = false;
  // The currency's stored Default flag (a built-in currency), not the database's default currency.
  bool isDefault = false;
  uint64_t ID = 0;
  // The currency's name, or the heading's title.
  QString Name;
  QString Code;
  // Enabled currencies only: the rate to the default currency, as an amount of it with its symbol; empty
  // when the currency has no rate to it, stored or derived.
  QString ExRate;

  friend bool operator==(const Currency&, const Currency&) = default;
};

class CurrenciesModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Headings stand a little taller than the currencies under them.
  static constexpr int kGroupRowHeight = 26;
  static constexpr int kRowHeight = 22;

  enum Role {
    IDRole = Qt::UserRole + 1,  // quint64; 0 for headings
    IsGroupRole,                // bool
    IsActiveRole,               // bool
    IsDefaultRole,              // bool: the stored Default flag
    CodeRole,                   // QString
    ExRateRole,                 // QString
  };

  explicit CurrenciesModel(QObject* parent = nullptr);

  void setRows(std::vector<Currency> rows);
  const std::vector<Currency>& rows() const { return rows_; }
  // The row; null outside the list.
  const Currency* currency(int row) const;
  // The row of a currency (not a heading) by ID; -1 when it is not shown.
  int rowOfCurrency(uint64_t id) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<Currency> rows_;
};
