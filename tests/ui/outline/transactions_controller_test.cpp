// The transactions outline on a real document: every grouping as a table of its rows and cell texts, the
// colours and dimming of the rows, the cell kinds of ghost rows and transfers, what a reload keeps, and the
// search text.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "checkbox_cell.h"
#include "colored_text_cell.h"
#include "header_cell.h"
#include "notifications.h"
#include "table_cell_view.h"
#include "transactions_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

class TransactionsControllerTest : public TransactionsFixture {
 protected:
  // Every shown row from the top, as the outline lists them (with every row expanded first when asked).
  static QModelIndexList rows(TransactionsController& c, bool expandAll = true) {
    if (expandAll) c.outlineView()->expandAll();
    QModelIndexList out;
    std::vector<QModelIndex> stack;
    Model* m = c.model();
    for (int r = m->rowCount() - 1; r >= 0; --r) stack.push_back(m->index(r, 0));
    while (!stack.empty()) {
      const QModelIndex i = stack.back();
      stack.pop_back();
      out.push_back(i);
      if (!c.outlineView()->isExpanded(i)) continue;
      for (int r = m->rowCount(i) - 1; r >= 0; --r) stack.push_back(m->index(r, 0, i));
    }
    return out;
  }
  static int depth(QModelIndex i) {
    int d = 0;
    while (i.parent().isValid()) {
      i = i.parent();
      ++d;
    }
    return d;
  }
  // One line per row: indentation by depth, then the text of every column's cell ("-" where the row
  // shows no cell); a group row as its title and its total.
  static QString table(TransactionsController& c) {
    QStringList lines;
    for (const QModelIndex& i : rows(c)) {
      QString line = QString(depth(i) * 2, u' ');
      if (auto* header = qobject_cast<HeaderCell*>(c.viewForTableColumn(i))) {
        line += header->name()->text() + u" = "_s + header->amount()->text();
        // A group row has no cell of its own in any other column: its first one spans the row.
        for (int col = 1; col < Model::ColumnCount; ++col)
          if (c.viewForTableColumn(i.siblingAtColumn(col))) line += u" (cell in column "_s + QString::number(col) + u")"_s;
        lines.push_back(line);
        continue;
      }
      QStringList cells;
      for (int col = 0; col < Model::ColumnCount; ++col) {
        TableCellView* cell = c.viewForTableColumn(i.siblingAtColumn(col));
        cells.push_back(cell ? cell->textField()->text() : u"-"_s);
      }
      QString text = line + cells.join(u" | "_s);
      while (text.endsWith(u' ')) text.chop(1);
      lines.push_back(text);
    }
    return lines.join(u'\n');
  }
  // The first shown row named `name`.
  static QModelIndex find(TransactionsController& c, const QString& name, int column = 0, bool expandAll = true) {
    for (const QModelIndex& i : rows(c, expandAll))
      if (c.model()->node(i)->Name == name) return i.siblingAtColumn(column);
    return {};
  }
  static QStringList names(TransactionsController& c, bool expandAll) {
    QStringList out;
    for (const QModelIndex& i : rows(c, expandAll)) {
      const ViewNode* n = c.model()->node(i);
      out.push_back(n->Type < 0 ? c.model()->text(i) : n->Name);
    }
    return out;
  }
};

struct GroupingCase {
  const char* name;
  int groupBy;
  bool bankOnly;
  const char* expected;
};

void PrintTo(const GroupingCase& c, std::ostream* out) { *out << c.name; }

class GroupingTest : public TransactionsControllerTest, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(GroupingTest, RowsOrderTotalsAndEveryCellText) {
  const GroupingCase& g = GetParam();
  auto c = makeController();
  QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(load(*c, g.groupBy, g.bankOnly ? QList<uint64_t>{bank_} : QList<uint64_t>{}));
  EXPECT_EQ(table(*c), QString::fromUtf8(g.expected));
  // Group rows span the whole width; no other row does.
  for (int row = 0; row < c->model()->rowCount(); ++row) EXPECT_TRUE(c->outlineView()->isFirstColumnSpanned(row, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, GroupingTest,
    ::testing::Values(
        // By date: days in the facade's order, each day's rows latest first; the uncleared coffee shows
        // but does not count; the split bundles its members; a transfer shows both sides in their own
        // currencies while every account is shown.
        GroupingCase{"ByDate", 2, false, R"(Mon, Mar 2, 2026 = $987.50
  Wages | 3/2/26 | 6:00 PM | Salary | Employer | $1,000.00 | 1 | $1,000.00 | $987.50 |
  Bread | 3/2/26 | 9:00 AM | Groceries | Shop | $-12.50 | 1 | $12.50 | $-12.50 | weekly
Thu, Mar 5, 2026 = $20.00
  Split | 3/5/26 | 8:00 AM | - | - | $20.00 | 1 | - | $1,007.50 |
    Refund | 3/5/26 | 8:00 AM |  | Shop | $20.00 | 1 | $20.00 | $1,007.50 |
Fri, Mar 6, 2026 = $0.00
  Dust | 3/6/26 | 8:00 AM | - | - | $0.00 | 1 | - | $1,007.50 |
    Crumb | 3/6/26 | 8:00 AM |  |  | $0.00 | 1 | $0.00 | $1,007.50 |
Tue, Mar 10, 2026 = $-10.00
  Coffee | 3/10/26 | 1:00 PM | Food |  | $-5.00 | 1 | $5.00 | $997.50 |
  To card | 3/10/26 | 12:00 PM |  |  | $100.00 ➝ 90.00€ | - | - | $997.50 |
Thu, Mar 12, 2026 = $-10.00
  Market | 3/12/26 | 10:00 AM | - | - | $-10.00 | 2 | - | $987.50 |
    Pears | 3/12/26 | 10:00 AM | Groceries | Shop | $-3.00 | 1 | $3.00 | $987.50 |
    Apples | 3/12/26 | 10:00 AM | Groceries | Shop | $-7.00 | 1 | $7.00 | $990.50 |
Fri, Mar 20, 2026 = $-30.00
  Concert | 3/20/26 | 10:00 AM |  | Shop | -30.00€ | 1 | 30.00€ | $957.50 |
Wed, Mar 25, 2026 = $-500.00
  Rent | 3/25/26 | 9:00 AM |  |  | $-500.00 | 1 | $500.00 | $457.50 |)"},
        // By category: income first; rows without a category before the category rows; a category whose
        // parent holds rows of its own sits under the parent.
        GroupingCase{"ByCategory", 3, false, R"(Income = $1,020.00
  Refund | 3/5/26 | 8:00 AM |  | Shop | $20.00 | 1 | $20.00 | $1,007.50 |
  Crumb | 3/6/26 | 8:00 AM |  |  | $0.00 | 1 | $0.00 | $1,007.50 |
  Salary | - | - | - | - | $1,000.00 | 1 | - | - |
    Wages | 3/2/26 | 6:00 PM | Salary | Employer | $1,000.00 | 1 | $1,000.00 | $987.50 |
Expenses = $-552.50
  Concert | 3/20/26 | 10:00 AM |  | Shop | -30.00€ | 1 | 30.00€ | $957.50 |
  Rent | 3/25/26 | 9:00 AM |  |  | $-500.00 | 1 | $500.00 | $457.50 |
  Food | - | - | - | - | $-22.50 | 3 | - | - |
    Coffee | 3/10/26 | 1:00 PM | Food |  | $-5.00 | 1 | $5.00 | $997.50 |
    Groceries | - | - | - | - | $-22.50 | 3 | - | - |
      Bread | 3/2/26 | 9:00 AM | Groceries | Shop | $-12.50 | 1 | $12.50 | $-12.50 | weekly
      Apples | 3/12/26 | 10:00 AM | Groceries | Shop | $-7.00 | 1 | $7.00 | $990.50 |
      Pears | 3/12/26 | 10:00 AM | Groceries | Shop | $-3.00 | 1 | $3.00 | $987.50 |
Transfers = $-10.00
  To card | 3/10/26 | 12:00 PM |  |  | $100.00 ➝ 90.00€ | - | - | $997.50 |)"},
        GroupingCase{"ByPayee", 5, false, R"(Income = $1,020.00
  Crumb | 3/6/26 | 8:00 AM |  |  | $0.00 | 1 | $0.00 | $1,007.50 |
  Shop | - | - | - | - | $20.00 | 1 | - | - |
    Refund | 3/5/26 | 8:00 AM |  | Shop | $20.00 | 1 | $20.00 | $1,007.50 |
  Employer | - | - | - | - | $1,000.00 | 1 | - | - |
    Wages | 3/2/26 | 6:00 PM | Salary | Employer | $1,000.00 | 1 | $1,000.00 | $987.50 |
Expenses = $-552.50
  Coffee | 3/10/26 | 1:00 PM | Food |  | $-5.00 | 1 | $5.00 | $997.50 |
  Rent | 3/25/26 | 9:00 AM |  |  | $-500.00 | 1 | $500.00 | $457.50 |
  Shop | - | - | - | - | $-52.50 | 4 | - | - |
    Bread | 3/2/26 | 9:00 AM | Groceries | Shop | $-12.50 | 1 | $12.50 | $-12.50 | weekly
    Apples | 3/12/26 | 10:00 AM | Groceries | Shop | $-7.00 | 1 | $7.00 | $990.50 |
    Pears | 3/12/26 | 10:00 AM | Groceries | Shop | $-3.00 | 1 | $3.00 | $987.50 |
    Concert | 3/20/26 | 10:00 AM |  | Shop | -30.00€ | 1 | 30.00€ | $957.50 |
Transfers = $-10.00
  To card | 3/10/26 | 12:00 PM |  |  | $100.00 ➝ 90.00€ | - | - | $997.50 |)"},
        // One account: a transfer is one signed amount in the display currency.
        GroupingCase{"OneAccount", 2, true, R"(Mon, Mar 2, 2026 = $1,000.00
  Wages | 3/2/26 | 6:00 PM | Salary | Employer | $1,000.00 | 1 | $1,000.00 | $1,000.00 |
Tue, Mar 10, 2026 = $-100.00
  To card | 3/10/26 | 12:00 PM |  |  | $-100.00 | - | - | $900.00 |
Wed, Mar 25, 2026 = $-500.00
  Rent | 3/25/26 | 9:00 AM |  |  | $-500.00 | 1 | $500.00 | $400.00 |)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The look of one cell: its kind, whether the row is dimmed, and the colour its text takes.
struct LookCase {
  const char* name;     // of the row
  int groupBy;
  int column;
  const char* identifier;
  enum Colour { Label, Secondary, Green } colour;
  bool selectedOne = false;  // with the card account alone selected
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name << " column " << c.column; }

class LookTest : public TransactionsControllerTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(LookTest, CellKindAndColour) {
  const LookCase& l = GetParam();
  auto c = makeController();
  ASSERT_TRUE(load(*c, l.groupBy, l.selectedOne ? QList<uint64_t>{card_} : QList<uint64_t>{}));
  const QModelIndex index = find(*c, QString::fromUtf8(l.name), l.column);
  ASSERT_TRUE(index.isValid()) << l.name;
  TableCellView* cell = c->viewForTableColumn(index);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->identifier(), QString::fromUtf8(l.identifier));
  const QColor expected = l.colour == LookCase::Green       ? TransactionsController::green()
                          : l.colour == LookCase::Secondary ? c->secondaryLabelColor()
                                                            : c->labelColor();
  cell->setBackgroundStyle(TableCellView::BackgroundStyle::Normal);
  EXPECT_EQ(TableCellView::textColor(cell->textField()), expected) << l.name << " " << l.column;
  // Highlighted, a dimmed row stays dimmed and every other text turns to the highlighted label colour.
  cell->setBackgroundStyle(TableCellView::BackgroundStyle::Emphasized);
  EXPECT_EQ(TableCellView::textColor(cell->textField()),
            l.colour == LookCase::Secondary ? c->secondaryLabelColor() : c->highlightedLabelColor());
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, LookTest,
    ::testing::Values(
        LookCase{"Wages", 2, Model::AmountColumn, "EditableAmount", LookCase::Green},  // an income
        LookCase{"Wages", 2, Model::PriceColumn, "EditableAmount", LookCase::Label},   // prices never green
        LookCase{"Wages", 2, Model::NameColumn, "TransactionNameCell", LookCase::Label},
        LookCase{"Bread", 2, Model::AmountColumn, "EditableAmount", LookCase::Label},  // an expense
        LookCase{"Bread", 2, Model::CategoryColumn, "CategoryCell", LookCase::Label},
        LookCase{"Bread", 2, Model::QuantityColumn, "EditableQuantity", LookCase::Label},
        LookCase{"Bread", 2, Model::BalanceColumn, "QuantityCell", LookCase::Label},
        LookCase{"Bread", 2, Model::CommentColumn, "EditableText", LookCase::Label},
        LookCase{"Bread", 2, Model::DateColumn, "DateCell", LookCase::Label},
        LookCase{"Bread", 2, Model::TimeColumn, "TimeCell", LookCase::Label},
        // Uncleared, and dated after today: dimmed in every column.
        LookCase{"Coffee", 2, Model::AmountColumn, "EditableAmount", LookCase::Secondary},
        LookCase{"Coffee", 2, Model::NameColumn, "TransactionNameCell", LookCase::Secondary},
        LookCase{"Concert", 2, Model::AmountColumn, "EditableAmount", LookCase::Secondary},
        LookCase{"Concert", 2, Model::PayeeColumn, "CategoryCell", LookCase::Secondary},
        // A ghost row's date and time are plain text cells.
        LookCase{"Rent", 2, Model::DateColumn, "TextCell", LookCase::Secondary},
        LookCase{"Rent", 2, Model::TimeColumn, "TextCell", LookCase::Secondary},
        // Transfers: with the arrow never green; as one positive amount green.
        LookCase{"To card", 2, Model::AmountColumn, "AmountCell", LookCase::Label},
        LookCase{"To card", 2, Model::AmountColumn, "AmountCell", LookCase::Green, true},
        // Splits: green when positive, and 5e-10 is not positive.
        LookCase{"Split", 2, Model::AmountColumn, "AmountCell", LookCase::Green},
        LookCase{"Dust", 2, Model::AmountColumn, "AmountCell", LookCase::Label},
        LookCase{"Market", 2, Model::AmountColumn, "AmountCell", LookCase::Label},
        LookCase{"Market", 2, Model::NameColumn, "NameCell", LookCase::Label},
        LookCase{"Market", 2, Model::QuantityColumn, "QuantityCell", LookCase::Label},
        // Category and payee rows: green when positive, never dimmed.
        LookCase{"Salary", 3, Model::AmountColumn, "AmountCell", LookCase::Green},
        LookCase{"Food", 3, Model::AmountColumn, "AmountCell", LookCase::Label},
        LookCase{"Food", 3, Model::NameColumn, "NameCell", LookCase::Label},
        LookCase{"Shop", 5, Model::AmountColumn, "AmountCell", LookCase::Green},  // the first: its income
        LookCase{"Employer", 5, Model::AmountColumn, "AmountCell", LookCase::Green}),
    [](const auto& info) {
      std::string name = std::string(info.param.name) + "_" + std::to_string(info.param.column) +
                         (info.param.selectedOne ? "_one" : "");
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The cells write amounts without the engine, from the currencies prepared with the rows: exactly as the
// document does.
TEST_F(TransactionsControllerTest, AmountsReadAsTheDocumentWritesThem) {
  auto c = makeController();
  ASSERT_TRUE(load(*c, 2));
  for (const char* locale : {"en_US", "de_DE", "ru_RU"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    for (uint64_t currency : {usd_, eur_, uint64_t(987654321)}) {
      for (double value : {0.0, 1e-14, -1e-14, -0.001, 2.675, -12.5, 1234567.25, -98765.4321}) {
        EXPECT_EQ(c->model()->format(value, currency), document_.format(value, currency, true))
            << locale << " " << currency << " " << value;
      }
    }
  }
}

TEST_F(TransactionsControllerTest, CheckBoxFollowsClearedAndHidesForRowsToCome) {
  auto c = makeController();
  ASSERT_TRUE(load(*c, 2));
  struct Case {
    const char* name;
    bool visible, checked;
  };
  for (const Case& k : {Case{"Bread", true, true}, Case{"Coffee", true, false}, Case{"Concert", false, true}}) {
    auto* cell = qobject_cast<CheckboxCell*>(c->viewForTableColumn(find(*c, QString::fromUtf8(k.name))));
    ASSERT_NE(cell, nullptr) << k.name;
    EXPECT_EQ(cell->checkBox()->isVisibleTo(cell), k.visible) << k.name;
    EXPECT_EQ(cell->checkBox()->isChecked(), k.checked) << k.name;
    // The image stands in for the check box exactly when the check box is hidden.
    EXPECT_EQ(cell->imageView()->isVisibleTo(cell), !k.visible) << k.name;
  }
  // Names come from the document and are never read as markup.
  EXPECT_EQ(c->viewForTableColumn(find(*c, u"Bread"_s))->textField()->textFormat(), Qt::PlainText);
  // A split's name cell shows the receipt; a category row its icon or its initials badge.
  EXPECT_FALSE(c->viewForTableColumn(find(*c, u"Market"_s))->imageView()->pixmap().isNull());
  ASSERT_TRUE(load(*c, 3));
  EXPECT_FALSE(c->viewForTableColumn(find(*c, u"Groceries"_s))->imageView()->pixmap().isNull());
}

TEST_F(TransactionsControllerTest, HiddenColumnsGetNoCellsAndTheHeaderMenuRemembersThem) {
  auto c = makeController();
  ASSERT_TRUE(load(*c, 2));
  const QModelIndex bread = find(*c, u"Bread"_s, Model::PayeeColumn);
  ASSERT_NE(c->viewForTableColumn(bread), nullptr);
  QAction* payee = nullptr;
  for (QAction* a : c->headerMenu()->actions()) {
    EXPECT_NE(a->data().toInt(), int(Model::NameColumn));  // the first column cannot be hidden
    if (a->data().toInt() == Model::PayeeColumn) payee = a;
  }
  ASSERT_NE(payee, nullptr);
  EXPECT_EQ(c->headerMenu()->actions().size(), Model::ColumnCount - 1);
  EXPECT_TRUE(payee->isChecked());
  payee->trigger();
  EXPECT_TRUE(c->outlineView()->isColumnHidden(Model::PayeeColumn));
  EXPECT_EQ(c->viewForTableColumn(bread), nullptr);
  // A new outline starts with the same columns hidden.
  auto again = makeController();
  EXPECT_TRUE(again->outlineView()->isColumnHidden(Model::PayeeColumn));
  EXPECT_FALSE(again->outlineView()->isColumnHidden(Model::CategoryColumn));
  payee->trigger();
  EXPECT_FALSE(c->outlineView()->isColumnHidden(Model::PayeeColumn));
  // The first column stays first.
  QHeaderView* header = c->outlineView()->header();
  header->moveSection(0, 3);
  EXPECT_EQ(header->logicalIndex(0), int(Model::NameColumn));
  header->moveSection(4, 0);
  EXPECT_EQ(header->logicalIndex(0), int(Model::NameColumn));
}

TEST_F(TransactionsControllerTest, SortingByDateReordersTheDaysOtherColumnsOnlyTheirRows) {
  auto c = makeController();
  QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(load(*c, 2));
  QHeaderView* header = c->outlineView()->header();
  header->setSortIndicator(Model::DateColumn, Qt::DescendingOrder);
  QStringList days;
  for (int r = 0; r < c->model()->rowCount(); ++r) days.push_back(c->model()->text(c->model()->index(r, 0)));
  EXPECT_EQ(days.front(), u"Wed, Mar 25, 2026"_s);
  EXPECT_EQ(days.back(), u"Mon, Mar 2, 2026"_s);

  header->setSortIndicator(Model::NameColumn, Qt::AscendingOrder);
  EXPECT_EQ(c->model()->text(c->model()->index(0, 0)), u"Wed, Mar 25, 2026"_s);  // days stay as they were
  const QStringList shown = names(*c, true);
  EXPECT_LT(shown.indexOf(u"Bread"_s), shown.indexOf(u"Wages"_s));
  EXPECT_LT(shown.indexOf(u"Apples"_s), shown.indexOf(u"Pears"_s));

  // By category the three kinds keep the facade's order whatever the column.
  ASSERT_TRUE(load(*c, 3));
  header->setSortIndicator(Model::DateColumn, Qt::AscendingOrder);
  EXPECT_EQ(c->model()->text(c->model()->index(0, 0)), u"Income"_s);
  EXPECT_EQ(c->model()->text(c->model()->index(2, 0)), u"Transfers"_s);
}

TEST_F(TransactionsControllerTest, SearchTextExpandsEveryLevelFiltersSortedAndRetotals) {
  auto c = makeController();
  QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(load(*c, 3));
  // Without a search text only the top rows are expanded.
  EXPECT_EQ(names(*c, false), (QStringList{u"Income"_s, u"Refund"_s, u"Crumb"_s, u"Salary"_s, u"Expenses"_s,
                                           u"Concert"_s, u"Rent"_s, u"Food"_s, u"Transfers"_s, u"To card"_s}));
  c->outlineView()->header()->setSortIndicator(Model::NameColumn, Qt::DescendingOrder);
  ASSERT_TRUE(search(*c, u"EA"_s));  // any letter case
  // Every level expanded, in the sort order of the header (the filtered rows keep it); headings left
  // without rows disappear.
  const QStringList filtered{u"Expenses"_s, u"Food"_s, u"Groceries"_s, u"Pears"_s, u"Bread"_s};
  EXPECT_EQ(names(*c, false), filtered);
  auto total = [&](int row) {
    return qobject_cast<HeaderCell*>(c->viewForTableColumn(c->model()->index(row, 0)))->amount()->text();
  };
  EXPECT_EQ(total(0), u"$-15.50"_s);
  EXPECT_EQ(c->viewForTableColumn(find(*c, u"Food"_s, Model::AmountColumn))->textField()->text(), u"$-15.50"_s);

  // A reload under the search text shows the same.
  ASSERT_TRUE(load(*c, 3));
  EXPECT_EQ(names(*c, false), filtered);
  EXPECT_EQ(total(0), u"$-15.50"_s);

  // Clearing it brings every row back with the full totals.
  ASSERT_TRUE(search(*c, {}));
  EXPECT_EQ(c->model()->rowCount(), 3);
  EXPECT_EQ(total(1), u"$-552.50"_s);
}

TEST_F(TransactionsControllerTest, ReloadKeepsExpandedRowsSelectionAndDistanceFromTheEnd) {
  // More rows than fit: a month of days with two rows each.
  document_.queue().sync([&] {
    for (int day = 1; day <= 28; ++day) add(*document_.database(), {day, 7, cash_, 0, 1, 0, u"Tea"_s.toStdU32String()});
  });
  auto c = makeController();
  c->resize(1000, 300);
  c->show();
  QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(load(*c, 2));
  QTreeView* view = c->outlineView();
  // The user expands the market split; a row far down is selected and the list scrolled to the middle.
  const QModelIndex market = find(*c, u"Market"_s);
  view->collapseAll();
  for (int r = 0; r < c->model()->rowCount(); ++r) view->expand(c->model()->index(r, 0));
  view->expand(market);
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 200);
  bar->setValue(bar->maximum() / 2);
  const int distance = bar->maximum() - bar->value();
  QModelIndexList before = rows(*c, false);
  view->selectionModel()->select(before[20], QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const QString selectedBefore = c->model()->node(before[20])->Name;
  QCoreApplication::processEvents();  // the expanded rows reach the settings

  // Rows arrive above: a new first day.
  document_.queue().sync([&] { add(*document_.database(), {1, 6, cash_, 0, 2, 0, U"Milk"}); });
  QSignalSpy loaded(c.get(), &TransactionsController::dataLoaded);
  document_.post(kUpdateDataNotification);
  ASSERT_TRUE(loaded.wait(5000));

  EXPECT_EQ(bar->maximum() - bar->value(), distance);
  EXPECT_TRUE(view->isExpanded(find(*c, u"Market"_s, 0, false)));
  const QModelIndexList after = rows(*c, false);
  EXPECT_EQ(after.size(), before.size() + 1);
  const QModelIndexList selected = view->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  // The same position is selected, which now holds the row above the one selected before.
  EXPECT_EQ(selected.front(), after[20]);
  EXPECT_EQ(c->model()->node(after[21])->Name, selectedBefore);

  // Another outline of the program restores the expanded rows from the settings.
  auto other = makeController();
  ASSERT_TRUE(load(*other, 2));
  EXPECT_TRUE(other->outlineView()->isExpanded(find(*other, u"Market"_s, 0, false)));
  EXPECT_TRUE(QSettings().value(TransactionsController::kExpandedItemsKey).toStringList().contains(QString::number(market_)));

  // At the top, the list stays at the top when rows come above.
  bar->setValue(0);
  document_.queue().sync([&] { add(*document_.database(), {1, 5, cash_, 0, 2, 0, U"Juice"}); });
  document_.post(kUpdateDataNotification);
  ASSERT_TRUE(loaded.wait(5000));
  EXPECT_EQ(bar->value(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(TransactionsControllerTest, UpdateNotificationReloadsOnlyWhileShown) {
  auto c = makeController();
  ASSERT_TRUE(load(*c, 2));
  QSignalSpy loaded(c.get(), &TransactionsController::dataLoaded);
  document_.post(kUpdateDataNotification);
  EXPECT_FALSE(loaded.wait(300));
  // Another document's notification is not this outline's.
  c->show();
  Document other;
  other.post(kUpdateDataNotification);
  EXPECT_FALSE(loaded.wait(300));
  document_.post(kUpdateAccountsNotification);
  EXPECT_FALSE(loaded.wait(300));
  document_.post(kUpdateDataNotification);
  EXPECT_TRUE(loaded.wait(5000));
}

TEST_F(TransactionsControllerTest, EmptyPeriodShowsNothing) {
  document_.setPeriod(quenz::TimeInterval(quenz::QDate(2025, 0, 1), quenz::QDate(2025, 0, 31)));
  auto c = makeController();
  c->show();
  QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(load(*c, 2));
  EXPECT_EQ(c->model()->rowCount(), 0);
  EXPECT_TRUE(c->outlineView()->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(c->outlineView()->verticalScrollBar()->value(), 0);
  // By kind the three headings stay, empty.
  ASSERT_TRUE(load(*c, 5));
  EXPECT_EQ(c->model()->rowCount(), 3);
  EXPECT_EQ(c->model()->rowCount(c->model()->index(0, 0)), 0);
}

TEST_F(TransactionsControllerTest, TheControllerMayGoBeforeItsLoadArrives) {
  auto c = makeController();
  c->setGroupBy(2);
  c->loadData();
  c.reset();
  // The queue's answer finds no controller and is dropped.
  document_.queue().sync([] {});
  QCoreApplication::processEvents();
  SUCCEED();
}

}  // namespace
