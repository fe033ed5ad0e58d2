// The transactions outline over a generated year of rows: the model stays sound under the item-model
// tester through loads, sorting and searching, and drawing builds cells only for the rows in view, however
// far the list is scrolled.
#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"
#include "generated_document_fixture.h"
#include "transactions_controller.h"

namespace {

class TransactionsScrollTest : public GeneratedDocumentFixture {
 protected:
  // A generated year of `transactions` rows, opened as a document showing that year.
  void open(uint64_t transactions) {
    quenz::bench::GeneratorOptions options;
    options.Transactions = transactions;
    options.Years = 1;
    generateAndOpen(options, "year.zrv");
    document_.setPeriod(quenz::TimeInterval(quenz::QDate(2024, 0, 1), quenz::QDate(2024, 11, 31)));
  }

  // The outline over the open document, shown at the given size.
  void show(TransactionsController& c, int width, int height) {
    c.setDocument(&document_);
    c.setCurrencyID(info_.HomeCurrencyID);
    c.resize(width, height);
    c.show();
  }

  static bool load(TransactionsController& c, int groupBy) {
    c.setGroupBy(groupBy);
    QSignalSpy loaded(&c, &TransactionsController::dataLoaded);
    c.loadData();
    return loaded.wait(30000);
  }
  // Sets the search text and waits until its rows are shown.
  static bool search(TransactionsController& c, const QString& text) {
    c.setFilter(text);
    QSignalSpy filtered(&c, &TransactionsController::filtered);
    c.filterData();
    return filtered.wait(30000);
  }

};

TEST_F(TransactionsScrollTest, DrawingBuildsCellsOnlyForRowsInView) {
  ASSERT_NO_FATAL_FAILURE(open(4000));
  TransactionsController c;
  show(c, 1200, 500);
  ASSERT_TRUE(load(c, 2));
  QTreeView* view = c.outlineView();
  // Every row made (the outline makes them as they come into view), then every row expanded.
  c.model()->fetchAll();
  view->expandAll();
  std::vector<QPersistentModelIndex> built;
  c.setCellObserver([&](const QModelIndex& index) { built.emplace_back(index); });
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 50000);  // thousands of rows
  const QRect viewport = view->viewport()->rect();
  size_t total = 0;
  for (int step = 0; step <= 20; ++step) {
    built.clear();
    bar->setValue(bar->maximum() * step / 20);
    view->viewport()->repaint();
    ASSERT_FALSE(built.empty()) << step;
    for (const QPersistentModelIndex& index : built) {
      EXPECT_TRUE(view->visualRect(index).intersects(viewport)) << step << " row " << index.row();
    }
    // One screen of rows at most, whatever the size of the list.
    EXPECT_LT(built.size(), size_t(viewport.height() / TransactionsController::kRowHeight + 2) * TransactionsModel::ColumnCount);
    total += built.size();
  }
  EXPECT_GT(total, 0u);
}

TEST_F(TransactionsScrollTest, ModelStaysSoundThroughLoadsSortsAndSearches) {
  ASSERT_NO_FATAL_FAILURE(open(600));
  TransactionsController c;
  QAbstractItemModelTester tester(c.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  show(c, 900, 400);
  for (int groupBy : {3, 5, 2}) {
    ASSERT_TRUE(load(c, groupBy)) << groupBy;
    ASSERT_GT(c.model()->rowCount(), 0);
    c.outlineView()->header()->setSortIndicator(TransactionsModel::AmountColumn, Qt::DescendingOrder);
    ASSERT_TRUE(search(c, QStringLiteral("a")));
    c.outlineView()->header()->setSortIndicator(TransactionsModel::DateColumn, Qt::AscendingOrder);
    ASSERT_TRUE(search(c, {}));
  }
  // Every shown row's model index leads back to its row.
  const ViewNodePtr root = c.data();
  ASSERT_TRUE(root);
  for (const ViewNodePtr& day : root->FilteredNodes) {
    const QModelIndex index = c.model()->indexOf(day.get());
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(c.model()->node(index), day.get());
    for (const ViewNodePtr& row : day->FilteredNodes) EXPECT_EQ(c.model()->parent(c.model()->indexOf(row.get())), index);
  }
}

TEST_F(TransactionsScrollTest, PagingDownADayLongerThanABatchMakesItsRowsBeforeTheyAreReached) {
  // About a hundred rows a day: a day holds two batches of children and more.
  quenz::bench::GeneratorOptions options;
  options.Transactions = 36000;
  options.Years = 1;
  generateAndOpen(options, "busy.zrv");
  document_.setPeriod(quenz::TimeInterval(quenz::QDate(2024, 11, 25), quenz::QDate(2024, 11, 31)));
  TransactionsController c;
  show(c, 1000, 500);
  ASSERT_TRUE(load(c, 2));
  QTreeView* view = c.outlineView();
  QAbstractItemModel* model = c.model();
  ASSERT_GT(model->rowCount(), 1);
  const QModelIndex firstDay = model->index(0, 0);
  ASSERT_TRUE(view->isExpanded(firstDay));
  ASSERT_TRUE(model->canFetchMore(firstDay)) << "the first day should be longer than what is made at first";
  view->setFocus();
  view->setCurrentIndex(model->index(0, 0, firstDay));
  QScrollBar* bar = view->verticalScrollBar();
  for (int page = 0; page < 400; ++page) {
    // The rows in view, and the rest of the screen below them, are made before the next page is asked.
    const QModelIndex bottom = view->indexAt(QPoint(5, view->viewport()->height() - 2));
    if (bottom.isValid() && bottom.parent().isValid()) {
      const int row = bottom.row();
      EXPECT_TRUE(row + 1 < model->rowCount(bottom.parent()) || !model->canFetchMore(bottom.parent()))
          << "page " << page << ": the last row in view is the last made of its day";
    }
    const int before = bar->value();
    QTest::keyClick(view, Qt::Key_PageDown);
    QCoreApplication::processEvents();
    // At the end the list stops moving (the last row may rest a little above the very bottom).
    if (bar->value() == before) break;
  }
  ASSERT_GE(bar->value(), bar->maximum() - TransactionsController::kRowHeight);
  for (int day = 0; day < model->rowCount(); ++day)
    EXPECT_FALSE(model->canFetchMore(model->index(day, 0))) << "day " << day << " was paged over but not made whole";
}

}  // namespace
