// The outline over many rows: rows made only as they are shown and the same as the facade's tree once all
// are made, groups opened and closed from the keyboard and sorted from the header under the item-model
// tester, a newer search ending an older one, the busy state of a slow load, and typing in a cell that
// an outside change of the file does not lose.
#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cmath>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "clock.h"
#include "database.h"
#include "document.h"
#include "generator.h"
#include "generated_document_fixture.h"
#include "transactions_controller.h"
#include "transactions_edit_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

class TransactionsLazyTest : public GeneratedDocumentFixture {
 protected:
  // A generated database of `transactions` rows over `years`, opened showing all of it.
  void open(uint64_t transactions, uint32_t years) {
    options_.Transactions = transactions;
    options_.Years = years;
    generateAndOpen(options_, "many.zrv");
    quenz::QDate start;
    document_.queue().sync([&] { start = document_.database()->GetStartDate(); });
    document_.setPeriod(quenz::TimeInterval(start, info_.LastDay));
    controller_ = std::make_unique<TransactionsController>();
    controller_->setDocument(&document_);
    controller_->setCurrencyID(info_.HomeCurrencyID);
    controller_->resize(1000, 400);
    controller_->show();
  }
  bool load(int groupBy) {
    controller_->setGroupBy(groupBy);
    QSignalSpy loaded(controller_.get(), &TransactionsController::dataLoaded);
    controller_->loadData();
    return loaded.wait(60000);
  }
  // Rows made below `parent`, all levels.
  int made(const QModelIndex& parent = {}) const {
    int count = 0;
    for (int r = 0; r < model()->rowCount(parent); ++r) count += 1 + made(model()->index(r, 0, parent));
    return count;
  }
  Model* model() const { return controller_->model(); }

  quenz::bench::GeneratorOptions options_;
  std::unique_ptr<TransactionsController> controller_;
};

// The row and the facade's row agree in every field the cells show, and so do their children, in order.
void ExpectSameTree(const Model& model, const QModelIndex& parent, const ViewNode& expected, const std::string& path) {
  ASSERT_EQ(model.rowCount(parent), int(expected.FilteredNodes.size())) << path;
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex index = model.index(r, 0, parent);
    const ViewNode& got = *model.node(index);
    const ViewNode& want = *expected.FilteredNodes[size_t(r)];
    const std::string at = path + "/" + std::to_string(r) + ":" + want.Name.toStdString();
    ASSERT_EQ(got.Type, want.Type) << at;
    EXPECT_EQ(got.ID, want.ID) << at;
    EXPECT_EQ(got.Name, want.Name) << at;
    EXPECT_EQ(got.Comment, want.Comment) << at;
    EXPECT_EQ(got.Date, want.Date) << at;
    EXPECT_EQ(got.Cleared, want.Cleared) << at;
    EXPECT_NEAR(got.Amount, want.Amount, 1e-6 * (1 + std::abs(want.Amount))) << at;
    EXPECT_NEAR(got.Quantity, want.Quantity, 1e-6 * (1 + std::abs(want.Quantity))) << at;
    EXPECT_NEAR(got.Balance, want.Balance, 1e-6 * (1 + std::abs(want.Balance))) << at;
    EXPECT_NEAR(got.Price, want.Price, 1e-9 * (1 + std::abs(want.Price))) << at;
    EXPECT_EQ(got.CategoryID, want.CategoryID) << at;
    EXPECT_EQ(got.CategoryName, want.CategoryName) << at;
    EXPECT_EQ(got.PayeeID, want.PayeeID) << at;
    EXPECT_EQ(got.PayeeName, want.PayeeName) << at;
    EXPECT_EQ(got.WithdrawAccountName, want.WithdrawAccountName) << at;
    EXPECT_EQ(got.TargetAccountName, want.TargetAccountName) << at;
    if (::testing::Test::HasFailure()) return;
    ExpectSameTree(model, index, want, at);
  }
}

class LazyGroupingTest : public TransactionsLazyTest, public ::testing::WithParamInterface<int> {};

TEST_P(LazyGroupingTest, RowsAreMadeAsShownAndAreTheFacadesOnceAllAreMade) {
  ASSERT_NO_FATAL_FAILURE(open(3000, 3));
  const int groupBy = GetParam();
  ASSERT_TRUE(load(groupBy));
  // Far fewer rows made than the period holds (the tester, which walks every row, comes after).
  EXPECT_LT(made(), 1500) << "seed " << options_.Seed;
  QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

  const std::vector<ViewNodePtr> rows =
      document_.getTransactionsGroupedBy(groupBy, groupBy == 2, info_.HomeCurrencyID, {});
  const ViewNodePtr expected = ViewNode::create(rows);
  expected->filterNodes({});
  model()->fetchAll();
  ExpectSameTree(*model(), {}, *expected, "seed " + std::to_string(options_.Seed));
}

INSTANTIATE_TEST_SUITE_P(Groupings, LazyGroupingTest, ::testing::Values(2, 3, 5));

TEST_F(TransactionsLazyTest, GroupsOpenCloseScrollAndSortThroughTheKeysAndTheHeader) {
  ASSERT_NO_FATAL_FAILURE(open(1200, 2));
  QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QTreeView* view = controller_->outlineView();

  // By date: the End key goes to the last row made, and the rows after it are made as it comes into view.
  ASSERT_TRUE(load(2));
  const int topBefore = model()->rowCount();
  view->setFocus();
  view->setCurrentIndex(model()->index(0, 0));
  QTest::keyClick(view, Qt::Key_End);
  QCoreApplication::processEvents();
  EXPECT_GT(model()->rowCount(), topBefore);

  // By category: a category opened and closed with the arrow keys, its rows freed once it is closed.
  ASSERT_TRUE(load(3));
  QModelIndex category;
  for (int k = 0; k < model()->rowCount() && !category.isValid(); ++k) {
    const QModelIndex kind = model()->index(k, 0);
    for (int r = 0; r < model()->rowCount(kind); ++r) {
      const QModelIndex i = model()->index(r, 0, kind);
      if (model()->node(i)->Type == ViewNode::kCategory && model()->hasChildren(i)) {
        category = i;
        break;
      }
    }
  }
  ASSERT_TRUE(category.isValid());
  const QPersistentModelIndex opened(category);
  const uint64_t categoryID = model()->node(category)->ID;
  view->setCurrentIndex(opened);
  QTest::keyClick(view, Qt::Key_Right);
  ASSERT_TRUE(view->isExpanded(opened));
  ASSERT_GT(model()->rowCount(opened), 0);
  const std::weak_ptr<ViewNode> child = model()->node(model()->index(0, 0, opened))->shared_from_this();
  QTest::keyClick(view, Qt::Key_Left);
  EXPECT_FALSE(view->isExpanded(opened));
  // Its rows are freed (the tester may ask for new ones: they are other rows).
  EXPECT_TRUE(QTest::qWaitFor([&] { return child.expired(); }, TransactionsController::kReleaseDelayMs * 5));
  QTest::keyClick(view, Qt::Key_Right);
  EXPECT_GT(model()->rowCount(opened), 0);

  // A click on the Amount header sorts the rows of each group by amount.
  QHeaderView* header = view->header();
  const QPoint amount(header->sectionViewportPosition(Model::AmountColumn) + 10, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, amount);
  ASSERT_EQ(header->sortIndicatorSection(), int(Model::AmountColumn));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model()->view() && !model()->view()->descriptors.empty(); }, 10000));
  const Qt::SortOrder order = header->sortIndicatorOrder();
  double previous = order == Qt::AscendingOrder ? -INFINITY : INFINITY;
  // The sorted rows are other rows: the category is found again by its ID, and opened.
  QModelIndex sorted;
  for (int k = 0; k < model()->rowCount() && !sorted.isValid(); ++k)
    for (int r = 0; r < model()->rowCount(model()->index(k, 0)); ++r)
      if (const QModelIndex i = model()->index(r, 0, model()->index(k, 0)); model()->node(i)->ID == categoryID) sorted = i;
  ASSERT_TRUE(sorted.isValid());
  view->expand(sorted);
  model()->fetchAll(sorted);
  ASSERT_GT(model()->rowCount(sorted), 1);
  for (int r = 0; r < model()->rowCount(sorted); ++r) {
    const ViewNode* n = model()->node(model()->index(r, 0, sorted));
    EXPECT_TRUE(order == Qt::AscendingOrder ? n->Amount >= previous : n->Amount <= previous)
        << r << " " << n->Amount << " after " << previous << " type " << n->Type << " order " << int(order);
    previous = n->Amount;
  }

  // A search shows only what matches, every level open.
  controller_->setFilter(QStringLiteral("a"));
  QSignalSpy filtered(controller_.get(), &TransactionsController::filtered);
  controller_->filterData();
  ASSERT_TRUE(filtered.wait(10000));
  model()->fetchAll();
  std::vector<QModelIndex> stack{QModelIndex()};
  while (!stack.empty()) {
    const QModelIndex p = stack.back();
    stack.pop_back();
    for (int r = 0; r < model()->rowCount(p); ++r) {
      const QModelIndex i = model()->index(r, 0, p);
      const ViewNode* n = model()->node(i);
      if (n->Type == ViewNode::kTransaction) EXPECT_TRUE(n->Name.contains(u'a', Qt::CaseInsensitive)) << n->Name.toStdString();
      stack.push_back(i);
    }
  }
}

TEST_F(TransactionsLazyTest, ANewerSearchEndsAnOlderOne) {
  // Enough rows that the search runs on another thread.
  ASSERT_NO_FATAL_FAILURE(open(TransactionsController::kFilterHereBelow + 1000, 1));
  ASSERT_TRUE(load(2));
  QSignalSpy filtered(controller_.get(), &TransactionsController::filtered);
  const QString older = QStringLiteral("e"), newer = QStringLiteral("zq");
  {
    // The rows are held while both searches start: the older cannot finish before the newer is asked.
    std::unique_lock hold(model()->snapshot()->mutex);
    controller_->setFilter(older);
    controller_->filterData();
    QTest::qWait(TransactionsController::kSearchDelayMs + 100);
    controller_->setFilter(newer);
    controller_->filterData();
    QTest::qWait(TransactionsController::kSearchDelayMs + 100);
    EXPECT_EQ(filtered.count(), 0);
  }
  ASSERT_TRUE(filtered.wait(30000));
  QTest::qWait(300);
  EXPECT_EQ(filtered.count(), 1);
  EXPECT_EQ(model()->view()->filter, newer);
  model()->fetchAll();
  std::vector<QModelIndex> stack{QModelIndex()};
  while (!stack.empty()) {
    const QModelIndex p = stack.back();
    stack.pop_back();
    for (int r = 0; r < model()->rowCount(p); ++r) {
      const QModelIndex i = model()->index(r, 0, p);
      if (const ViewNode* n = model()->node(i); n->Type == ViewNode::kTransaction)
        EXPECT_TRUE(n->Name.contains(newer, Qt::CaseInsensitive)) << n->Name.toStdString();
      stack.push_back(i);
    }
  }
}

// One more character typed filters only the rows the shorter text showed: the rows, their order and the
// totals are those of a search from scratch, for every grouping and sort order (the group totals that an
// amount order sorts by change with the rows, so that order is searched from scratch).
TEST_F(TransactionsLazyTest, ALongerTextShowsWhatASearchFromScratchShows) {
  ASSERT_NO_FATAL_FAILURE(open(3000, 2));
  struct Typed {
    const char16_t* shorter;
    const char16_t* longer;
  };
  const Typed typed[] = {{u"", u"e"}, {u"e", u"er"}, {u"E", u"eR"}, {u"er", u"ser"}, {u"a", u"zq"}};
  const std::vector<std::vector<ViewNodeSortDescriptor>> orders = {
      {}, {{u"Date"_s, false}}, {{u"Name"_s, true}}, {{u"Amount"_s, true}}, {{u"Date"_s, true}, {u"Name"_s, false}}};
  for (int groupBy : {2, 3, 5}) {
    Model::Request request;
    request.groupBy = groupBy;
    request.currencyID = info_.HomeCurrencyID;
    const std::shared_ptr<Model::Snapshot> snapshot = Model::build(document_, request);
    for (const auto& order : orders) {
      for (const Typed& t : typed) {
        const std::string at = "group by " + std::to_string(groupBy) + ", order " +
                               (order.empty() ? std::string("none") : order.front().key.toStdString()) + ", \"" +
                               QString::fromUtf16(t.shorter).toStdString() + "\" then \"" +
                               QString::fromUtf16(t.longer).toStdString() + "\"";
        const auto base = Model::makeView(*snapshot, QString::fromUtf16(t.shorter), order);
        const auto narrowed = Model::makeView(*snapshot, QString::fromUtf16(t.longer), order, {}, base.get());
        const auto fresh = Model::makeView(*snapshot, QString::fromUtf16(t.longer), order);
        ASSERT_TRUE(base && narrowed && fresh) << at;
        EXPECT_EQ(narrowed->shown, fresh->shown) << at;
        // The totals are added up in the shown order, not the facade's: equal but for the last bits.
        ASSERT_EQ(narrowed->amount.size(), fresh->amount.size()) << at;
        for (size_t g = 0; g < fresh->amount.size(); ++g) {
          EXPECT_NEAR(narrowed->amount[g], fresh->amount[g], 1e-9 * (1 + std::abs(fresh->amount[g]))) << at;
          EXPECT_NEAR(narrowed->quantity[g], fresh->quantity[g], 1e-9 * (1 + std::abs(fresh->quantity[g]))) << at;
        }
      }
    }
  }
}

class TransactionsBusyTest : public TransactionsEditFixture {};

TEST_F(TransactionsBusyTest, ASlowLoadShowsItIsBusyAndANewerRequestEndsIt) {
  show(2);
  QTreeView* view = controller_->outlineView();
  EXPECT_FALSE(controller_->isBusy());
  // The queue is held by a long block: the loads asked now wait behind it.
  std::atomic<bool> release{false};
  document_.queue().async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  QSignalSpy loaded(controller_.get(), &TransactionsController::dataLoaded);
  controller_->loadData();
  controller_->loadData();  // the newer request: the older gives up
  EXPECT_FALSE(controller_->isBusy());  // not at once
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->isBusy(); }, TransactionsController::kBusyDelayMs * 10));
  EXPECT_TRUE(controller_->busyIndicator()->isVisible());
  EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(controller_->rowsAreStale());
  // The window answers meanwhile: a row is selected with the keyboard.
  view->setFocus();
  const QModelIndex first = controller_->model()->index(0, 0);
  view->setCurrentIndex(first);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_NE(view->currentIndex(), first);
  release = true;
  ASSERT_TRUE(loaded.wait(10000));
  QTest::qWait(200);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_FALSE(controller_->isBusy());
  EXPECT_FALSE(controller_->busyIndicator()->isVisible());
  EXPECT_FALSE(controller_->rowsAreStale());
  EXPECT_NE(view->viewport()->cursor().shape(), Qt::BusyCursor);
}

TEST_F(TransactionsBusyTest, TypingInACellSurvivesAnotherProgramsSaveMergedIn) {
  const QString path = folder_.filePath("shared.zrv");
  document_.setFileName(path);
  ASSERT_EQ(document_.save(true), 0);
  show(2);
  // The user starts typing a comment into the cell editor the view opens with the edit key.
  QTreeView* view = controller_->outlineView();
  const QModelIndex comment = named(u"Coffee"_s, Model::CommentColumn);
  ASSERT_TRUE(comment.isValid());
  view->setFocus();
  select({comment});
  view->setCurrentIndex(comment);
  QTest::keyClick(view, Qt::Key_F2);
  QLineEdit* field = controller_->editingField();
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, u"typed meanwhile"_s);
  // Another program adds a transaction to the file; it is merged in and the outline reloads.
  {
    Document other;
    ASSERT_EQ(other.readFromFile(path), 0);
    other.setAutosaveEnabled(false);
    other.queue().sync([&] {
      other.database()->Login(0);
      add(*other.database(), {11, 9, cash_, 0, 3, 0, U"From elsewhere"});
    });
    ASSERT_EQ(other.save(), 0);
  }
  ASSERT_EQ(document_.revert(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return named(u"From elsewhere"_s).isValid(); }, 10000));
  settle();
  EXPECT_EQ(stored(coffee_).Comment, U"typed meanwhile");
  const QModelIndex coffee = named(u"Coffee"_s);
  ASSERT_TRUE(coffee.isValid());
  EXPECT_EQ(controller_->model()->node(coffee)->Comment, u"typed meanwhile"_s);
}

}  // namespace
