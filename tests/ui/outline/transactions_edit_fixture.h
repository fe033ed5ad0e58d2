// The outline of the transactions fixture, shown and loaded, with what its changes leave behind counted:
// the notifications posted for the document, the change images asked for (autosyncDataRequested), the undo
// steps opened and the loads shown. The model runs under QAbstractItemModelTester throughout.
#pragma once

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QUndoStack>
#include <functional>

#include "notifications.h"
#include "transactions_fixture.h"

class TransactionsEditFixture : public TransactionsFixture {
 protected:
  void SetUp() override {
    TransactionsFixture::SetUp();
    if (HasFatalFailure()) return;
    controller_ = makeController();
    controller_->show();
    tester_ = std::make_unique<QAbstractItemModelTester>(controller_->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  void TearDown() override {
    tester_.reset();
    controller_.reset();
    TransactionsFixture::TearDown();
  }

  // Loads the outline grouped as asked, every row expanded, and starts counting from there.
  void show(int groupBy) {
    ASSERT_TRUE(load(*controller_, groupBy));
    controller_->outlineView()->expandAll();
    settle();
    notifications_.clear();
    autosync_ = std::make_unique<QSignalSpy>(&document_, &Document::autosyncDataRequested);
    loaded_ = std::make_unique<QSignalSpy>(controller_.get(), &TransactionsController::dataLoaded);
    undoSteps_ = document_.undoStack()->count();
    QObject::disconnect(connection_);
    connection_ = QObject::connect(&document_, &Document::posted,
                                   [this](const QString& name) { notifications_.push_back(name); });
  }
  // Runs the queue dry and everything it handed to the main thread, reloads included.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      document_.queue().sync([] {});
      QCoreApplication::processEvents();
    }
  }
  ~TransactionsEditFixture() override { QObject::disconnect(connection_); }

  int changeImages() const { return autosync_ ? int(autosync_->count()) : 0; }
  int undoStepsOpened() const { return document_.undoStack()->count() - undoSteps_; }
  int loads() const { return loaded_ ? int(loaded_->count()) : 0; }

  // The first shown row that satisfies `match`, in the column asked for.
  QModelIndex row(const std::function<bool(const ViewNode&)>& match, int column = 0) const {
    TransactionsModel* m = controller_->model();
    std::vector<QModelIndex> stack;
    for (int r = m->rowCount() - 1; r >= 0; --r) stack.push_back(m->index(r, 0));
    while (!stack.empty()) {
      const QModelIndex i = stack.back();
      stack.pop_back();
      if (match(*m->node(i))) return i.siblingAtColumn(column);
      for (int r = m->rowCount(i) - 1; r >= 0; --r) stack.push_back(m->index(r, 0, i));
    }
    return {};
  }
  QModelIndex named(const QString& name, int column = 0, int32_t type = 0) const {
    return row([&](const ViewNode& n) { return n.Name == name && (type == 0 || n.Type == type); }, column);
  }
  QModelIndex day(int dayOfMarch) const {
    return row([&](const ViewNode& n) { return n.Type == ViewNode::kDay && n.Date.date() == QDate(2026, 3, dayOfMarch); });
  }
  QModelIndex kindRow(int32_t type) const {
    return row([&](const ViewNode& n) { return n.Type == type; });
  }
  void select(const QModelIndexList& rows) {
    QItemSelection selection;
    for (const QModelIndex& i : rows) selection.select(i.siblingAtColumn(0), i.siblingAtColumn(TransactionsModel::ColumnCount - 1));
    controller_->outlineView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty())
      controller_->outlineView()->selectionModel()->setCurrentIndex(rows.back(), QItemSelectionModel::NoUpdate);
  }

  quenz::TTransaction stored(uint64_t id) {
    quenz::TTransaction t;
    document_.queue().sync([&] { t = document_.database()->Transactions().Get(id); });
    return t;
  }
  quenz::TSplit storedSplit(uint64_t id) {
    quenz::TSplit s;
    document_.queue().sync([&] { s = document_.database()->Splits().Get(id); });
    return s;
  }
  quenz::TCategory storedCategory(uint64_t id) {
    quenz::TCategory c;
    document_.queue().sync([&] { c = document_.database()->Categories().Get(id); });
    return c;
  }

  std::unique_ptr<TransactionsController> controller_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::unique_ptr<QSignalSpy> autosync_;
  std::unique_ptr<QSignalSpy> loaded_;
  QStringList notifications_;
  QMetaObject::Connection connection_;
  int undoSteps_ = 0;
};
