// The currencies list's rows: replaced as a whole, changed for the view row by row, so that a row that
// stays keeps its index (and the view its selection) across refilters and reloads.
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "currencies_model.h"

using namespace Qt::Literals::StringLiterals;

namespace {

Currency Heading(bool active) {
  Currency row;
  row.isGroup = true;
  row.isActive = active;
  row.Name = active ? u"Active"_s : u"All"_s;
  return row;
}

Currency Row(uint64_t id, const QString& name, bool active = true) {
  Currency row;
  row.ID = id;
  row.Name = name;
  row.isActive = active;
  row.Code = name.left(3).toUpper();
  return row;
}

// A list written as "+" (the Active heading), "*" (All) and currency IDs.
std::vector<Currency> List(const std::vector<int>& wanted) {
  std::vector<Currency> rows;
  for (int id : wanted) {
    if (id == -1)
      rows.push_back(Heading(true));
    else if (id == -2)
      rows.push_back(Heading(false));
    else
      rows.push_back(Row(uint64_t(id), u"Currency %1"_s.arg(id)));
  }
  return rows;
}

std::vector<int> RowIDs(const CurrenciesModel& model) {
  std::vector<int> wanted;
  for (const Currency& row : model.rows()) wanted.push_back(row.isGroup ? (row.isActive ? -1 : -2) : int(row.ID));
  return wanted;
}

TEST(CurrenciesModelTest, EveryChangeOfRowsEndsInTheNewListAndKeepsTheRowsThatStay) {
  constexpr int A = -1, L = -2;
  const struct {
    std::vector<int> before;
    std::vector<int> after;
    // Rows that stand in both lists without a reorder keep their persistent index.
    bool kept;
  } cases[] = {
      {{}, {A, 1, 2, L, 3}, true},
      {{A, 1, 2, L, 3}, {A, L}, true},           // a search that matches nothing
      {{A, L}, {A, 1, 2, L, 3}, true},
      {{A, 1, 2, L, 3, 4}, {A, 2, L, 4}, true},  // a narrower search
      {{A, 2, L, 4}, {A, 1, 2, L, 3, 4, 5}, true},
      {{A, 1, 2, L, 3}, {A, 2, 1, L, 3}, false},  // a rename moved a currency
      {{A, 1, 2, L, 3}, {A, 1, 3, L, 2}, false},  // enabled and disabled swapped
      {{A, 1, 2, L, 3}, {}, true},
  };
  for (const auto& test : cases) {
    CurrenciesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(List(test.before));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    std::vector<std::pair<QPersistentModelIndex, int>> staying;
    for (int row = 0; row < model.rowCount(); ++row) staying.emplace_back(model.index(row), test.before[size_t(row)]);
    model.setRows(List(test.after));
    EXPECT_EQ(RowIDs(model), test.after);
    EXPECT_EQ(resets.size(), 0);
    if (!test.kept) continue;
    // Every row in both lists kept its persistent index, which now points at its new place; the others lost
    // theirs.
    for (const auto& [index, id] : staying) {
      const bool inAfter = std::count(test.after.begin(), test.after.end(), id) > 0;
      ASSERT_EQ(index.isValid(), inAfter) << id;
      if (inAfter) {
        EXPECT_EQ(RowIDs(model)[size_t(index.row())], id);
      }
    }
  }
}

TEST(CurrenciesModelTest, AChangedRowIsReportedAsChangedInPlace) {
  CurrenciesModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({Heading(true), Row(1, u"Euro"_s), Row(2, u"US Dollar"_s), Heading(false)});
  const QPersistentModelIndex euro = model.index(1);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  std::vector<Currency> rows = model.rows();
  rows[1].ExRate = u"$1.25"_s;
  model.setRows(rows);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
  EXPECT_EQ(removed.size(), 0);
  EXPECT_EQ(euro.row(), 1);
  EXPECT_EQ(euro.data(CurrenciesModel::ExRateRole).toString(), u"$1.25"_s);
  // The same rows again change nothing.
  changed.clear();
  model.setRows(rows);
  EXPECT_EQ(changed.size(), 0);
}

TEST(CurrenciesModelTest, RolesAndRowsOutsideTheList) {
  CurrenciesModel model;
  Currency dollar = Row(7, u"US Dollar"_s);
  dollar.isDefault = true;
  dollar.ExRate = u"$1.00"_s;
  model.setRows({Heading(true), dollar});
  const QModelIndex heading = model.index(0);
  const QModelIndex row = model.index(1);
  EXPECT_EQ(heading.data().toString(), u"Active"_s);
  EXPECT_TRUE(heading.data(CurrenciesModel::IsGroupRole).toBool());
  EXPECT_EQ(heading.data(CurrenciesModel::IDRole).value<quint64>(), 0u);
  EXPECT_EQ(row.data(CurrenciesModel::IDRole).value<quint64>(), 7u);
  EXPECT_TRUE(row.data(CurrenciesModel::IsDefaultRole).toBool());
  EXPECT_TRUE(row.data(CurrenciesModel::IsActiveRole).toBool());
  EXPECT_EQ(row.data(CurrenciesModel::CodeRole).toString(), u"US "_s);
  EXPECT_EQ(row.data(CurrenciesModel::ExRateRole).toString(), u"$1.00"_s);
  EXPECT_TRUE(model.flags(heading) & Qt::ItemIsSelectable);
  EXPECT_EQ(model.currency(2), nullptr);
  EXPECT_EQ(model.currency(-1), nullptr);
  EXPECT_EQ(model.rowOfCurrency(7), 1);
  EXPECT_EQ(model.rowOfCurrency(0), -1);
  EXPECT_FALSE(model.index(5).data().isValid());
}

}  // namespace
