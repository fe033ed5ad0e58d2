// The outline's row commands and drag and drop: delete (with undo), make group, edit, the enabling of the
// menu items, and drops of transactions onto days, splits, categories and payees and of categories onto
// categories, each ending in one undo step, the update notification and a change image.
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include "popover.h"
#include "transaction_edit_controller.h"

#include "transactions_edit_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;
using MenuItem = TransactionsController::MenuItem;

// Tests follow one pattern: show(n) fills the outline under grouping n (2 by day, 3 by category, 5
// by payee), a command or drop runs on rows looked up by name, settle() lets its work finish, and
// the stored entries are read back by ID. Reading the database as well as the rows catches a
// command that only changes what is displayed.
class TransactionsCommandsTest : public TransactionsEditFixture {
 protected:
  // Equality with a one-element list checks both the kind and the number of notifications, so a
  // command that posts the update twice, or posts another one beside it, fails here.
  void expectOneChange() {
    EXPECT_EQ(notifications_, QStringList{kUpdateDataNotification});
    EXPECT_EQ(changeImages(), 1);
    EXPECT_EQ(undoStepsOpened(), 1);
  }
  // A change still on its way would go unseen here, so a test whose command could reach the
  // document's queue settles before calling this.
  void expectNoChange() {
    EXPECT_TRUE(notifications_.isEmpty());
    EXPECT_EQ(changeImages(), 0);
    EXPECT_EQ(undoStepsOpened(), 0);
  }
  // Drags the rows onto the target as the view does: the model's data for the rows, then the drop.
  bool drag(const QModelIndexList& rows, const QModelIndex& target) {
    // mimeData() hands over ownership of a new object, or null when none of the rows can be
    // dragged, which counts as a refused drag.
    std::unique_ptr<QMimeData> data(controller_->model()->mimeData(rows));
    if (!data) return false;
    if (!controller_->model()->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, target)) return false;
    // Row and column -1 are Qt's way of saying that the drop lands on the target itself and not
    // between its children. The result is held until settle() is done, so callers can check the
    // stored entries at once.
    const bool taken = controller_->model()->dropMimeData(data.get(), Qt::MoveAction, -1, -1, target);
    settle();
    return taken;
  }
};

// ---- Delete ---------------------------------------------------------------------------------------------

TEST_F(TransactionsCommandsTest, DeleteRemovesTheSelectionAndUndoBringsItBack) {
  show(2);
  select({named(u"Bread"_s), named(u"Coffee"_s)});
  controller_->onDeleteClick();
  settle();
  expectOneChange();
  // A lookup of an entry that is gone gives one whose header ID is 0, which is how the tests in
  // this file recognise a deletion.
  EXPECT_EQ(stored(bread_).Header.ID, 0u);
  EXPECT_EQ(stored(coffee_).Header.ID, 0u);
  EXPECT_FALSE(named(u"Bread"_s).isValid());  // the outline reloaded

  // The lookups below use the IDs from before the deletion, so undo has to restore the same
  // entries and not make new ones with the same names.
  document_.undoStack()->undo();
  settle();
  EXPECT_EQ(stored(bread_).Name, U"Bread");
  EXPECT_EQ(stored(coffee_).Name, U"Coffee");
  EXPECT_TRUE(named(u"Bread"_s).isValid());
}

TEST_F(TransactionsCommandsTest, DeleteButtonUnderTheOutlineFollowsTheSelectionAndDeletes) {
  show(2);
  EXPECT_FALSE(controller_->deleteButton()->isEnabled());
  // A day row is a selection too, but holds no entry to delete, so the button has to look at what
  // is selected and not just whether anything is.
  select({day(2)});
  EXPECT_FALSE(controller_->deleteButton()->isEnabled());
  select({named(u"Bread"_s)});
  // click() does nothing on a disabled button, so the test stops here instead of failing later for
  // a less obvious reason.
  ASSERT_TRUE(controller_->deleteButton()->isEnabled());
  controller_->deleteButton()->click();
  settle();
  expectOneChange();
  EXPECT_EQ(stored(bread_).Header.ID, 0u);
}

TEST_F(TransactionsCommandsTest, DeleteActsOnTheClickedRowWhenItIsNotSelected) {
  show(2);
  select({named(u"Bread"_s)});
  // The clicked row lies outside the selection and takes its place: Coffee goes and Bread,
  // although selected, stays. Deleting both would be the error to watch for.
  controller_->setClickedRow(named(u"Coffee"_s));
  EXPECT_TRUE(controller_->validateMenuItem(MenuItem::Delete));
  controller_->onDeleteClick();
  settle();
  expectOneChange();
  EXPECT_EQ(stored(coffee_).Header.ID, 0u);
  EXPECT_EQ(stored(bread_).Name, U"Bread");
}

TEST_F(TransactionsCommandsTest, DeletingOnlyGroupRowsDoesNothing) {
  show(2);
  QSignalSpy enabled(controller_.get(), &TransactionsController::deleteEnabledChanged);
  // Selecting Bread first turns deletion on, so that the move to the day rows has something to
  // turn off. That gives at least two signals, and the last one must carry false.
  select({named(u"Bread"_s)});
  select({day(2), day(10)});
  ASSERT_GE(enabled.count(), 2);
  EXPECT_FALSE(enabled.back().front().toBool());
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::Delete));
  controller_->onDeleteClick();
  settle();
  expectNoChange();
}

TEST_F(TransactionsCommandsTest, DeletingASplitTakesItsMembersAndAGhostItsSchedule) {
  show(2);
  // Only the split row is selected, not Apples or Pears, so their deletion below has to come from
  // the split. Rent is a ghost row, and what disappears is the scheduled entry behind it, looked
  // up by rentID_.
  select({named(u"Market"_s, 0, ViewNode::kSplit), named(u"Rent"_s)});
  controller_->onDeleteClick();
  settle();
  expectOneChange();
  EXPECT_EQ(storedSplit(market_).Header.ID, 0u);
  EXPECT_EQ(stored(apples_).Header.ID, 0u);
  EXPECT_EQ(stored(pears_).Header.ID, 0u);
  EXPECT_EQ(stored(rentID_).Header.ID, 0u);
}

TEST_F(TransactionsCommandsTest, DeletingACategoryMovesItsChildrenUp) {
  show(3);
  select({named(u"Food"_s, 0, ViewNode::kCategory)});
  controller_->onDeleteClick();
  settle();
  expectOneChange();
  EXPECT_EQ(storedCategory(food_).Header.ID, 0u);
  // 2 is the root that Food itself hangs under, so Groceries moves up exactly one level and does
  // not stay behind pointing at a deleted parent.
  EXPECT_EQ(storedCategory(groceries_).Data.RootID, 2u);
}

// ---- Make group and the menu --------------------------------------------------------------------------------

TEST_F(TransactionsCommandsTest, MakeGroupBundlesTheSelectionIntoASplitAtTheLastOnesDate) {
  show(2);
  const QModelIndex bread = named(u"Bread"_s), coffee = named(u"Coffee"_s);
  select({bread, coffee});
  // The menu item needs a clicked row as well as a selection; without this line the check below
  // would be false.
  controller_->setClickedRow(coffee);
  EXPECT_TRUE(controller_->validateMenuItem(MenuItem::MakeGroup));
  controller_->onMakeGroupClick();
  settle();
  expectOneChange();
  // Coffee is the later of the two, on 10 March at 13:00. Bread, from 2 March at 9:00, therefore
  // takes over both the date and the time, and the new split carries the same. Months count from
  // zero in quenz::QDate, so month 2 is March.
  const quenz::TTransaction b = stored(bread_), c = stored(coffee_);
  ASSERT_NE(b.Data.SplitID, 0u);
  EXPECT_EQ(b.Data.SplitID, c.Data.SplitID);
  const quenz::TSplit split = storedSplit(b.Data.SplitID);
  EXPECT_EQ(split.Name, U"Split");
  EXPECT_EQ(split.Data.AccountID, cash_);
  for (const auto& date : {b.Data.Date, c.Data.Date, split.Data.Date}) EXPECT_EQ(date.Val, quenz::QDate(2026, 2, 10).Val);
  EXPECT_EQ(b.Data.Time.Val, 13 * kHour);
  EXPECT_EQ(split.Data.Time.Val, 13 * kHour);
  // Shown as a split with both.
  const uint64_t splitID = b.Data.SplitID;
  // The split is found by its ID, since its name need not be unique. The this-> is required:
  // inside its own initializer the plain name row already means the local variable and hides the
  // fixture's method.
  const QModelIndex row = this->row([&](const ViewNode& n) { return n.Type == ViewNode::kSplit && n.Split->Header.ID == splitID; });
  ASSERT_TRUE(row.isValid());
  QStringList members;
  for (int r = 0; r < controller_->model()->rowCount(row); ++r)
    members.push_back(controller_->model()->node(controller_->model()->index(r, 0, row))->Name);
  // Only membership matters here, so the names are sorted to keep the test independent of the
  // order in which the outline lists the members.
  members.sort();
  EXPECT_EQ(members, (QStringList{u"Bread"_s, u"Coffee"_s})) << members.join(u","_s).toStdString();
}

// A refused split leaves the transactions where they were, members of their old splits included.
TEST_F(TransactionsCommandsTest, MakeGroupWithARefusedSplitLeavesTheTransactionsInTheirSplits) {
  show(2);
  select({named(u"Apples"_s), named(u"Coffee"_s)});
  // Read-only makes the engine refuse the new split. The flag is changed inside the queue, in turn
  // with the other work on the database.
  document_.queue().sync([&] { document_.database()->ReadOnly = true; });
  controller_->onMakeGroupClick();
  settle();
  // The flag may be lifted only after settle(): cleared earlier, it could let the command's write
  // through and the refusal would not be tested.
  document_.queue().sync([&] { document_.database()->ReadOnly = false; });
  // Even a refused command counts as one change, with its undo step, notification and image; what
  // must not happen is that Apples leaves Market or Coffee gets another date.
  expectOneChange();
  EXPECT_EQ(stored(apples_).Data.SplitID, market_);
  EXPECT_EQ(stored(coffee_).Data.SplitID, 0u);
  EXPECT_EQ(stored(coffee_).Data.Date.Val, quenz::QDate(2026, 2, 10).Val);
}

TEST_F(TransactionsCommandsTest, MakeGroupAndEditAreOfferedOnlyWhereTheyApply) {
  show(2);
  const QModelIndex bread = named(u"Bread"_s), coffee = named(u"Coffee"_s), rent = named(u"Rent"_s);
  select({bread, coffee});
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::MakeGroup));  // no clicked row
  // The clicked row survives the later select() calls, so from here on only the selection decides.
  // The day row case further down relies on Bread still being the clicked row.
  controller_->setClickedRow(bread);
  EXPECT_TRUE(controller_->validateMenuItem(MenuItem::MakeGroup));
  select({bread});
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::MakeGroup));  // one row
  select({bread, rent});
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::MakeGroup));  // a scheduled one
  select({bread, coffee, day(2)});
  EXPECT_TRUE(controller_->validateMenuItem(MenuItem::MakeGroup));  // day rows do not count

  // Edit takes the clicked row when it is not selected, else the row selected last.
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::Edit));
  select({bread});
  // Day 2 is clicked outside the selection, so it wins over the selected Bread and there is
  // nothing to edit. Coffee, clicked the same way next, wins too and can be edited.
  controller_->setClickedRow(day(2));
  EXPECT_FALSE(controller_->validateMenuItem(MenuItem::Edit));
  controller_->setClickedRow(coffee);
  EXPECT_TRUE(controller_->validateMenuItem(MenuItem::Edit));
}

TEST_F(TransactionsCommandsTest, EditOpensTheFormForTheClickedTransaction) {
  show(2);
  std::vector<uint64_t> opened;
  // The opener replaces the real form and records the ID it is asked for. It also checks that the
  // popover would get a place to point at: a rectangle that is not empty, with the outline's
  // viewport as its widget.
  controller_->setEditFormOpener([&](uint64_t id, const QRect& rect, QWidget* view) {
    opened.push_back(id);
    EXPECT_FALSE(rect.isEmpty());
    EXPECT_EQ(view, controller_->outlineView()->viewport());
  });
  select({named(u"Bread"_s)});
  controller_->setClickedRow(named(u"Coffee"_s));
  controller_->onEditClick();
  // An empty index clears the clicked row, so the next edit falls back to the selected Bread. With
  // the day row adding nothing and ID 0 standing for a new transaction, the list becomes Coffee,
  // Bread, 0.
  controller_->setClickedRow({});
  controller_->onEditClick();
  select({day(2)});
  controller_->onEditClick();  // not a transaction
  controller_->setClickedRow({});
  controller_->addTransaction();
  EXPECT_EQ(opened, (std::vector<uint64_t>{coffee_, bread_, 0}));
  expectNoChange();
}

TEST_F(TransactionsCommandsTest, EditShowsTheTransactionFormInAPopoverBesideTheRow) {
  show(2);
  select({named(u"Bread"_s)});
  controller_->onEditClick();
  // No opener is set here, so the default one runs. findChild() searches all levels below the
  // viewport, so the form is found however deep the popover places it.
  auto* form = controller_->outlineView()->viewport()->findChild<TransactionEditController*>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->transactionID(), bread_);
  EXPECT_EQ(form->document(), &document_);
  ASSERT_NE(Popover::popoverForController(form), nullptr);
  settle();
  // Closing the popover without confirming must leave the document alone: no undo step, no
  // notification and no image.
  delete Popover::popoverForController(form);
  settle();
  expectNoChange();
}

TEST_F(TransactionsCommandsTest, DoubleClickOpensATransactionAndTogglesAnyOtherRow) {
  show(2);
  std::vector<uint64_t> opened;
  controller_->setEditFormOpener([&](uint64_t id, const QRect&, QWidget*) { opened.push_back(id); });
  const QModelIndex market = named(u"Market"_s, 0, ViewNode::kSplit);
  ASSERT_TRUE(controller_->outlineView()->isExpanded(market));
  select({market});
  // The handler works on the selected row. Market is closed and opened again without reaching the
  // opener, which is why the list at the end holds Apples alone.
  controller_->onOutlineViewDoubleClick();
  EXPECT_FALSE(controller_->outlineView()->isExpanded(market));
  controller_->onOutlineViewDoubleClick();
  EXPECT_TRUE(controller_->outlineView()->isExpanded(market));
  select({named(u"Apples"_s)});
  controller_->onOutlineViewDoubleClick();
  EXPECT_EQ(opened, std::vector<uint64_t>{apples_});
}

TEST_F(TransactionsCommandsTest, DoubleClickBelowTheRowsAndTheKeyOpenTheNewTransactionForm) {
  show(2);
  std::vector<uint64_t> opened;
  controller_->setEditFormOpener([&](uint64_t id, const QRect&, QWidget*) { opened.push_back(id); });
  QWidget* viewport = controller_->outlineView()->viewport();
  // Four pixels above the lower edge lies in the empty area only while the rows leave room, so the
  // next line stops the test if a row is there; the double click would otherwise open that row.
  const QPoint below(viewport->width() / 2, viewport->height() - 4);
  ASSERT_FALSE(controller_->outlineView()->indexAt(below).isValid()) << "the rows fill the outline";
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
  EXPECT_EQ(opened, std::vector<uint64_t>{0});

  // The key, named in the "+" button's tooltip beside its text.
  const QString key = TransactionsController::kAddTransactionKey.toString(QKeySequence::NativeText);
  EXPECT_EQ(controller_->addButton()->toolTip(), u"add ("_s + key + u')');
  controller_->outlineView()->setFocus();
  // Control and T are pressed literally, while the tooltip is compared with kAddTransactionKey, so
  // a change of that key has to be made here as well.
  QTest::keyClick(controller_->outlineView(), Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(opened, (std::vector<uint64_t>{0, 0}));
  expectNoChange();
}

// ---- Drag and drop --------------------------------------------------------------------------------------------

TEST_F(TransactionsCommandsTest, DragTransactionOntoADayGivesItTheDayAndTakesItOutOfItsSplit) {
  show(2);
  // One drag carries a free transaction and a member of Market. Bread only changes its day, from 2
  // to 20 March, while Apples must also leave the split, since its date would no longer be that of
  // Market.
  ASSERT_TRUE(drag({named(u"Bread"_s), named(u"Apples"_s)}, day(20)));
  expectOneChange();
  const quenz::TTransaction bread = stored(bread_), apples = stored(apples_);
  EXPECT_EQ(bread.Data.Date.Val, quenz::QDate(2026, 2, 20).Val);
  EXPECT_EQ(bread.Data.Time.Val, 9 * kHour);  // its time stays
  EXPECT_EQ(apples.Data.Date.Val, quenz::QDate(2026, 2, 20).Val);
  EXPECT_EQ(apples.Data.SplitID, 0u);
}

TEST_F(TransactionsCommandsTest, DragTransactionOntoASplitGivesItTheSplitsDateTimeAndClearedState) {
  show(2);
  ASSERT_TRUE(drag({named(u"Coffee"_s)}, named(u"Market"_s, 0, ViewNode::kSplit)));
  expectOneChange();
  // Coffee starts on 10 March at 13:00, uncleared. Joining Market moves it to 12 March at 10:00
  // and clears it, so that a member agrees with its split in all three.
  const quenz::TTransaction coffee = stored(coffee_);
  EXPECT_EQ(coffee.Data.SplitID, market_);
  EXPECT_EQ(coffee.Data.Date.Val, quenz::QDate(2026, 2, 12).Val);
  EXPECT_EQ(coffee.Data.Time.Val, 10 * kHour);
  EXPECT_EQ(coffee.Data.Cleared, 1);
}

TEST_F(TransactionsCommandsTest, DragIncomeOntoAnExpenseCategoryMakesItAnExpense) {
  show(3);
  const QModelIndex food = row([](const ViewNode& n) { return n.Type == ViewNode::kCategory && n.Name == u"Food"; });
  ASSERT_TRUE(drag({named(u"Wages"_s)}, food));
  expectOneChange();
  const quenz::TTransaction wages = stored(wages_);
  EXPECT_EQ(wages.Categories.CategoryID, food_);
  // The sides are swapped and the sign is not: the 1000 that came into the bank account as target
  // amount becomes a withdraw amount of 1000, still positive, and the target side is emptied.
  EXPECT_EQ(wages.Data.WithdrawAccountID, bank_);
  EXPECT_EQ(wages.Data.TargetAccountID, 0u);
  EXPECT_EQ(wages.Data.WithdrawAmount, 1000);
  EXPECT_EQ(wages.Data.TargetAmount, 0);
}

TEST_F(TransactionsCommandsTest, DragTransactionOntoAPayee) {
  show(5);
  // Under the payee grouping the payee rows are nodes of type kCategory too, so a drop has to tell
  // from the grouping, not from the node type, whether it sets a payee or a category.
  const QModelIndex employer = named(u"Employer"_s, 0, ViewNode::kCategory);
  ASSERT_TRUE(employer.isValid());
  ASSERT_TRUE(drag({named(u"Concert"_s)}, employer));
  expectOneChange();
  const quenz::TTransaction concert = stored(concert_);
  EXPECT_EQ(concert.Categories.PayeeID, employer_);
  // Concert had no category before, and setting the payee must not write the payee's ID into the
  // category as well.
  EXPECT_EQ(concert.Categories.CategoryID, 0u);
}

TEST_F(TransactionsCommandsTest, DragSplitOntoADayMovesItsMembers) {
  show(2);
  ASSERT_TRUE(drag({named(u"Market"_s, 0, ViewNode::kSplit)}, day(2)));
  expectOneChange();
  EXPECT_EQ(storedSplit(market_).Data.Date.Val, quenz::QDate(2026, 2, 2).Val);
  EXPECT_EQ(stored(apples_).Data.Date.Val, quenz::QDate(2026, 2, 2).Val);
  EXPECT_EQ(stored(pears_).Data.Date.Val, quenz::QDate(2026, 2, 2).Val);
}

TEST_F(TransactionsCommandsTest, DragSplitOntoAnotherSplitChangesNothingButIsAStep) {
  show(2);
  // The drop is accepted although it moves nothing: Market keeps 12 March and does not take Dust's
  // date, yet the step, notification and image are still made.
  ASSERT_TRUE(drag({named(u"Market"_s, 0, ViewNode::kSplit)}, named(u"Dust"_s, 0, ViewNode::kSplit)));
  expectOneChange();
  EXPECT_EQ(storedSplit(market_).Data.Date.Val, quenz::QDate(2026, 2, 12).Val);
}

TEST_F(TransactionsCommandsTest, DragCategoryOntoCategoryAndOntoTheKindRow) {
  show(3);
  ASSERT_TRUE(drag({named(u"Groceries"_s, 0, ViewNode::kCategory)}, named(u"Salary"_s, 0, ViewNode::kCategory)));
  expectOneChange();
  EXPECT_EQ(storedCategory(groceries_).Data.RootID, salary_);

  // The outline is shown afresh and the rows are looked up again, because the first drop reloaded
  // it and moved Groceries below Salary. expectOneChange() then wants exactly one change for the
  // second drop alone.
  show(3);
  ASSERT_TRUE(drag({named(u"Groceries"_s, 0, ViewNode::kCategory)}, kindRow(ViewNode::kExpenses)));
  expectOneChange();
  EXPECT_EQ(storedCategory(groceries_).Data.RootID, 4u);
}

// A category cannot become its own ancestor: the drop is refused before any undo step or notification.
TEST_F(TransactionsCommandsTest, DropOfACategoryIntoItsOwnSubtreeIsRefused) {
  show(3);
  const QModelIndex food = named(u"Food"_s, 0, ViewNode::kCategory);
  // Both the child and the category itself are tried, as either would close a loop. acceptDrop()
  // is called directly, without validateDrop() before it, so the refusal has to be in acceptDrop()
  // too.
  for (const QModelIndex& target : {named(u"Groceries"_s, 0, ViewNode::kCategory), food}) {
    std::unique_ptr<QMimeData> data(controller_->model()->mimeData({food}));
    EXPECT_FALSE(controller_->acceptDrop(data.get(), target));
  }
  settle();
  expectNoChange();
  EXPECT_EQ(storedCategory(food_).Data.RootID, 2u);
  EXPECT_EQ(storedCategory(groceries_).Data.RootID, food_);
}

TEST_F(TransactionsCommandsTest, DropOntoATransactionOrTheTransfersRowIsRefused) {
  show(3);
  std::unique_ptr<QMimeData> data(controller_->model()->mimeData({named(u"Bread"_s)}));
  EXPECT_FALSE(controller_->validateDrop(data.get(), named(u"Coffee"_s)));
  EXPECT_FALSE(controller_->validateDrop(data.get(), kindRow(ViewNode::kTransfers)));
  EXPECT_TRUE(controller_->validateDrop(data.get(), kindRow(ViewNode::kExpenses)));
  // An empty index stands for the free area of the outline, which accepts the drop, unlike the
  // Coffee and Transfers rows above.
  EXPECT_TRUE(controller_->validateDrop(data.get(), {}));
  EXPECT_FALSE(controller_->model()->flags(named(u"Coffee"_s)) & Qt::ItemIsDropEnabled);
  EXPECT_FALSE(controller_->model()->mimeData({kindRow(ViewNode::kExpenses)}));  // group rows are not dragged
}

// Only this outline's own drags are taken: the IDs mean nothing elsewhere, and outside data is read with
// bounds checks.
TEST_F(TransactionsCommandsTest, DropOfForeignOrDamagedDataIsRefused) {
  show(2);
  // Both outlines show the same document, so the dragged ID would even be valid here; the refusal
  // has to come from where the data was made, not from a failed lookup.
  auto other = makeController();
  ASSERT_TRUE(load(*other, 2));
  // Data made by another outline (here over the same rows) names that outline, not this one.
  std::unique_ptr<QMimeData> fromOther;
  {
    // Bread is searched by hand, day by day, because named() looks in controller_ and not in this
    // second outline.
    QModelIndex bread;
    for (int r = 0; r < other->model()->rowCount() && !bread.isValid(); ++r) {
      const QModelIndex dayRow = other->model()->index(r, 0);
      for (int c = 0; c < other->model()->rowCount(dayRow); ++c)
        if (other->model()->node(other->model()->index(c, 0, dayRow))->Name == u"Bread")
          bread = other->model()->index(c, 0, dayRow);
    }
    ASSERT_TRUE(bread.isValid());
    fromOther.reset(other->model()->mimeData({bread}));
  }
  ASSERT_TRUE(fromOther);
  EXPECT_FALSE(controller_->validateDrop(fromOther.get(), day(20)));
  EXPECT_FALSE(controller_->acceptDrop(fromOther.get(), day(20)));

  // The private type on plain data, as another program would put it.
  QMimeData plain;
  // The bytes are copied unchanged from a good drag, so only the kind of object that carries them
  // is different, and that alone must lead to the refusal.
  plain.setData(TransactionsController::kPasteboardType, std::unique_ptr<QMimeData>(controller_->model()->mimeData({named(u"Bread"_s)}))->data(TransactionsController::kPasteboardType));
  EXPECT_FALSE(controller_->acceptDrop(&plain, day(20)));

  // Damaged data of our own kind: counts the bytes cannot hold, short and trailing bytes.
  std::unique_ptr<QMimeData> own(controller_->model()->mimeData({named(u"Bread"_s)}));
  const QByteArray good = own->data(TransactionsController::kPasteboardType);
  // The intact bytes have to give back Bread first; otherwise the empty results below could come
  // from a reader that never works.
  ASSERT_EQ(controller_->draggedIDs(own.get()), (std::vector<uint64_t>{bread_}));
  // The first four bytes are the count. The cases are nothing at all, less than a count, an ID cut
  // by one byte, one byte too many, and two counts that claim more than the single ID that
  // follows. A reader that trusted the count would run past the end.
  const QByteArray damaged[] = {
      QByteArray(),
      good.left(3),
      good.left(good.size() - 1),
      good + QByteArray(1, '\0'),
      QByteArray::fromHex("ffffffff") + good.mid(4),
      QByteArray::fromHex("00000002") + good.mid(4),
  };
  for (const QByteArray& bytes : damaged) {
    // The object stays this outline's own and only its bytes are exchanged, so the check of the
    // origin passes and the reading of the bytes has to refuse.
    own->setData(TransactionsController::kPasteboardType, bytes);
    EXPECT_TRUE(controller_->draggedIDs(own.get()).empty()) << bytes.toHex().toStdString();
    EXPECT_FALSE(controller_->acceptDrop(own.get(), day(20)));
  }
  settle();
  expectNoChange();
  EXPECT_EQ(stored(bread_).Data.Date.Val, quenz::QDate(2026, 2, 2).Val);
}

// An entry deleted after the drag began is not made again by the drop.
TEST_F(TransactionsCommandsTest, DropOfALostTransactionOrOntoALostSplitWritesNothing) {
  show(2);
  std::unique_ptr<QMimeData> bread(controller_->model()->mimeData({named(u"Bread"_s)}));
  std::unique_ptr<QMimeData> coffee(controller_->model()->mimeData({named(u"Coffee"_s)}));
  // Both target rows are looked up before the deletions and used after them. The entries are
  // deleted directly in the engine, without a notification, so the outline still shows the old
  // rows and the indexes stay usable.
  const QModelIndex market = named(u"Market"_s, 0, ViewNode::kSplit);
  const QModelIndex day20 = day(20);
  size_t before = 0;
  document_.queue().sync([&] {
    quenz::DataBase& db = *document_.database();
    db.Transactions().Delete(bread_);
    db.Splits().Delete(market_);
    std::vector<quenz::TTransaction> all;
    db.GetTransactions(all, false);
    // Counted after the deletions and in the same turn of the queue, so Bread is already missing
    // from the number that the end of the test compares with.
    before = all.size();
  });
  // Both dropped onto the rows as they were shown when the drags began.
  EXPECT_TRUE(controller_->acceptDrop(bread.get(), day20));
  // Both drops are accepted, as the outline cannot know yet that the entries are gone; the loss
  // only shows when the change is applied. settle() waits until both are made, so that no reload
  // comes between them and outdates the market index.
  EXPECT_TRUE(controller_->acceptDrop(coffee.get(), market));
  settle();
  EXPECT_EQ(stored(bread_).Header.ID, 0u);
  EXPECT_EQ(stored(coffee_).Data.SplitID, 0u);
  // Coffee must not be half moved: with Market gone it gets neither the split's ID nor its date of
  // 12 March, and stays on the 10th.
  EXPECT_EQ(stored(coffee_).Data.Date.Val, quenz::QDate(2026, 2, 10).Val);
  // The lookup by the old ID would miss a Bread written again under a new one, so the number of
  // transactions is compared as well.
  document_.queue().sync([&] {
    std::vector<quenz::TTransaction> all;
    document_.database()->GetTransactions(all, false);
    EXPECT_EQ(all.size(), before);
  });
}

}  // namespace
