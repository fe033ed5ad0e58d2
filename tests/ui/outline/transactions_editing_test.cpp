// In-place editing of the outline's rows: what each editable column writes, which refresh follows (the
// row alone, new totals with the accounts notification, or everything through the update notification),
// and that every write reaches a change image, opens one undo step and never recreates a lost entry.
#include <QLineEdit>
#include <QTest>
#include <cmath>

#include "conversions.h"
#include "category_search_controller.h"
#include "suggestion.h"
#include "transactions_edit_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

// The tests call the controller's end-of-editing methods, or drive an editor, then run settle()
// and compare the counters that show() reset. Without settle() the write on the queue and the
// refresh it hands to the main thread might not have run yet, so the checks come after it. Stored
// values are read from the database, not from the model, so a value that changed on the screen
// alone does not pass.
class TransactionsEditingTest : public TransactionsEditFixture {
 protected:
  // Edits a cell through its editor, as the user would: the editor starts with the cell's text.
  void editThroughEditor(const QModelIndex& index, const QString& text) {
    // The editor is made by the controller directly, without the view knowing, so the helper ends
    // the editing and deletes the widget itself.
    QWidget* editor = controller_->createEditor(controller_->outlineView()->viewport(), index);
    ASSERT_NE(editor, nullptr);
    auto* field = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(field, nullptr);
    // A null text leaves the field as the controller filled it, which is how a test ends editing
    // without a change. An empty but non-null string would be set and would clear the field.
    if (!text.isNull()) field->setText(text);
    controller_->editorEndEditing(editor, index);
    delete editor;
  }
  // The list is compared whole, so an extra, missing or reordered notification fails. The counts
  // run from the last show(), which makes this good for one edit per show().
  void expectOneEdit(const QStringList& notifications) {
    EXPECT_EQ(notifications_, notifications);
    EXPECT_EQ(changeImages(), 1);
    EXPECT_EQ(undoStepsOpened(), 1);
  }
  // The notifications are joined into the failure message, so it tells which refresh was posted
  // unexpectedly.
  void expectNoEdit() {
    EXPECT_TRUE(notifications_.isEmpty()) << notifications_.join(u", "_s).toStdString();
    EXPECT_EQ(changeImages(), 0);
    EXPECT_EQ(undoStepsOpened(), 0);
  }
};

// Names and comments of every kind of row: only the row is reloaded, nothing is announced.
TEST_F(TransactionsEditingTest, TextEditsWriteTheRowAndReloadOnlyIt) {
  struct Case {
    const char* label;
    int groupBy;
    QString row;
    int32_t type;
    int column;
  };
  const Case cases[] = {
      // Comments first: a renamed row is found by its new name no more.
      {"transaction comment", 2, u"Bread"_s, ViewNode::kTransaction, Model::CommentColumn},
      {"transaction name", 2, u"Bread"_s, ViewNode::kTransaction, Model::NameColumn},
      {"split comment", 2, u"Market"_s, ViewNode::kSplit, Model::CommentColumn},
      {"split name", 2, u"Market"_s, ViewNode::kSplit, Model::NameColumn},
      {"category comment", 3, u"Groceries"_s, ViewNode::kCategory, Model::CommentColumn},
      {"category name", 3, u"Groceries"_s, ViewNode::kCategory, Model::NameColumn},
      {"payee name", 5, u"Shop"_s, ViewNode::kCategory, Model::NameColumn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    show(c.groupBy);
    const QModelIndex index = named(c.row, c.column, c.type);
    ASSERT_TRUE(index.isValid());
    ASSERT_TRUE(controller_->model()->flags(index) & Qt::ItemIsEditable);
    // Both spies start after show(), so the resets of the load itself are not counted.
    QSignalSpy resets(controller_->model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(controller_->model(), &QAbstractItemModel::dataChanged);
    const QString text = u"Edited "_s + QString::fromLatin1(c.label);
    // The text carries the label, as in "Edited split name", so it differs from what any earlier
    // case wrote and is a real change each time.
    editThroughEditor(index, text);
    settle();
    expectOneEdit({});
    // No reset also means that the index taken before the edit still points to the same row, which
    // the lookup of the node below relies on.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(changed.count(), 1);
    const ViewNode& n = *controller_->model()->node(index);
    std::u32string name, comment;
    if (c.type == ViewNode::kTransaction) {
      const quenz::TTransaction t = stored(n.Transaction->Header.ID);
      name = t.Name, comment = t.Comment;
    } else if (c.type == ViewNode::kSplit) {
      // The ID comes from the entry the row carries, and the value from the store under that ID. A
      // payee row takes the last branch, since payees are kept among the categories.
      const quenz::TSplit s = storedSplit(n.Split->Header.ID);
      name = s.Name, comment = s.Comment;
    } else {
      const quenz::TCategory k = storedCategory(n.Category->Header.ID);
      name = k.Name, comment = k.Comment;
    }
    EXPECT_EQ(c.column == Model::NameColumn ? name : comment, getwstring(text));
  }
}

// All nine columns are opened and ended within one show(), so a single write from any of them
// breaks the check at the end. For dates, times and numbers this means that the shown text, read
// back, must count as the same value.
TEST_F(TransactionsEditingTest, AnUnchangedTextIsNoEdit) {
  show(2);
  for (int column : {int(Model::NameColumn), int(Model::CommentColumn), int(Model::DateColumn), int(Model::TimeColumn),
                     int(Model::AmountColumn), int(Model::QuantityColumn), int(Model::PriceColumn),
                     int(Model::CategoryColumn), int(Model::PayeeColumn)}) {
    SCOPED_TRACE(column);
    editThroughEditor(named(u"Bread"_s, column), QString());
  }
  settle();
  expectNoEdit();
}

// An amount shown rounded to the currency's decimals is not written back rounded.
TEST_F(TransactionsEditingTest, ARoundedAmountLeftAsShownKeepsItsDigits) {
  // Written straight to the database before show(), so the change is not counted as an edit and
  // the outline loads the new amount.
  document_.queue().sync([&] {
    quenz::TTransaction t = document_.database()->Transactions().Get(bread_);
    t.Data.WithdrawAmount = 12.499;
    document_.database()->Transactions().Update(t, {});
  });
  show(2);
  editThroughEditor(named(u"Bread"_s, Model::AmountColumn), QString());
  settle();
  expectNoEdit();
  // With two decimals 12.499 shows as 12.50, and storing what the field shows would give 12.5. The
  // comparison is exact so that this small loss is seen.
  EXPECT_EQ(stored(bread_).Data.WithdrawAmount, 12.499);
}

TEST_F(TransactionsEditingTest, AmountEditsKeepTheKindAndAnnounceByTheBalanceColumn) {
  struct Case {
    const char* label;
    QString row;
    QString typed;
    bool balanceShown;
    double withdraw, target;  // stored afterwards
    bool written;
  };
  // The sign typed does not turn an expense into an income or back: -25 on Wages is stored as a
  // target amount of 25, and 25 on Bread as a withdrawal of 25. Typing -12.5 on Bread equals the
  // stored 12.5 and writes nothing, as does text without a number.
  const Case cases[] = {
      {"income typed negative", u"Wages"_s, u"-25"_s, true, 0, 25, true},
      {"expense typed as shown", u"Bread"_s, u"-12.5"_s, true, 12.5, 0, false},
      {"expense typed positive", u"Bread"_s, u"25"_s, true, 25, 0, true},
      {"expense with symbol", u"Bread"_s, u"-$1,234.50"_s, false, 1234.5, 0, true},
      {"letters", u"Bread"_s, u"abc"_s, true, 12.5, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The column is set before show() because its visibility decides which notification the edit
    // must post: the full update when it is shown, the accounts one when it is hidden.
    controller_->outlineView()->setColumnHidden(Model::BalanceColumn, !c.balanceShown);
    show(2);
    const QModelIndex index = named(c.row, Model::AmountColumn);
    // The ID is taken before the edit, since a full reload resets the model and the index can't be
    // used after it.
    const uint64_t id = controller_->model()->node(index)->Transaction->Header.ID;
    const quenz::TTransaction before = stored(id);
    controller_->amountFieldEndEditing(index, c.typed);
    settle();
    if (c.written)
      expectOneEdit({c.balanceShown ? kUpdateDataNotification : kUpdateAccountsNotification});
    else
      expectNoEdit();
    const quenz::TTransaction after = stored(id);
    EXPECT_EQ(after.Data.WithdrawAmount, c.withdraw);
    EXPECT_EQ(after.Data.TargetAmount, c.target);
    // The accounts must stay as they were, whatever sign was typed.
    EXPECT_EQ(after.Data.WithdrawAccountID, before.Data.WithdrawAccountID);
    EXPECT_EQ(after.Data.TargetAccountID, before.Data.TargetAccountID);
    // Put back for the next case.
    document_.queue().sync([&] { document_.database()->Transactions().Update(before, {}); });
  }
}

// With the Balance column hidden the outline recomputes its totals itself; the display amount comes from
// the account's currency into the display currency.
TEST_F(TransactionsEditingTest, AmountEditRecomputesTotalsInTheDisplayCurrency) {
  // The rate is set before the load, so the display amounts are already converted with it when the
  // edit comes.
  document_.queue().sync([&] { ASSERT_TRUE(document_.database()->SetExRate(eur_, usd_, 1.25)); });
  controller_->outlineView()->setColumnHidden(Model::BalanceColumn, true);
  show(2);
  const QModelIndex concert = named(u"Concert"_s, Model::AmountColumn);
  QSignalSpy resets(controller_->model(), &QAbstractItemModel::modelReset);
  controller_->amountFieldEndEditing(concert, u"40"_s);
  settle();
  expectOneEdit({kUpdateAccountsNotification});
  EXPECT_EQ(resets.count(), 0);
  // The index from before the edit is still good because the totals are recomputed without a
  // reset.
  const ViewNode& n = *controller_->model()->node(concert);
  EXPECT_DOUBLE_EQ(n.Amount, -50.0);  // 40 € at 1.25 $ a euro
  // The stored amount stays unsigned and in euros, while the row's display amount is negative and
  // in dollars.
  EXPECT_EQ(stored(concert_).Data.WithdrawAmount, 40);
  // The day's total follows.
  EXPECT_DOUBLE_EQ(controller_->model()->node(concert.parent())->Amount, -50.0);
}

// The two halves depend on each other: the quantity of 4 stored by the first is what the price in
// the second is multiplied by.
TEST_F(TransactionsEditingTest, QuantityAndPriceEdits) {
  controller_->outlineView()->setColumnHidden(Model::BalanceColumn, true);
  show(2);
  const QModelIndex quantity = named(u"Bread"_s, Model::QuantityColumn);
  controller_->amountFieldEndEditing(quantity, u"4"_s);
  settle();
  expectOneEdit({kUpdateAccountsNotification});
  EXPECT_EQ(stored(bread_).Data.Quantity, 4);

  // Shown again to set the counters to zero, so the price edit is checked as one edit of its own.
  show(2);
  const QModelIndex price = named(u"Bread"_s, Model::PriceColumn);
  controller_->amountFieldEndEditing(price, u"2.5"_s);
  settle();
  expectOneEdit({kUpdateAccountsNotification});
  // A price has no stored amount of its own here: 4 pieces at 2.5 become a withdrawal of 10.
  EXPECT_EQ(stored(bread_).Data.WithdrawAmount, 10);
  // The shown amount and the display amount follow the price.
  EXPECT_EQ(controller_->model()->text(named(u"Bread"_s, Model::AmountColumn)), u"$-10.00"_s);
  // The amount is checked twice because the cell's text and the node's total are separate values,
  // and both must follow.
  EXPECT_DOUBLE_EQ(controller_->model()->node(price)->Amount, -10.0);
}

TEST_F(TransactionsEditingTest, DateEditsAnnounceByGrouping) {
  struct Case {
    int groupBy;
    int column;
    QString typed;
    quenz::QDate date;
    uint32_t hour;
    QStringList notifications;
  };
  // The cases build on each other and must keep this order: the third edits the time alone and
  // expects the 5th that the second stored. The typed date is month first, and quenz::QDate counts
  // months from 0, so 3/4/26 is QDate(2026, 2, 4), unlike Qt's own QDate. Moving the date under
  // date grouping may move the row to another day, hence the full update; under grouping 3 the
  // accounts notification is enough.
  const Case cases[] = {
      {2, Model::DateColumn, u"3/4/26"_s, quenz::QDate(2026, 2, 4), 9, {kUpdateDataNotification}},
      {3, Model::DateColumn, u"3/5/26"_s, quenz::QDate(2026, 2, 5), 9, {kUpdateAccountsNotification}},
      {3, Model::TimeColumn, u"7:30 PM"_s, quenz::QDate(2026, 2, 5), 19, {kUpdateAccountsNotification}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    controller_->outlineView()->setColumnHidden(Model::BalanceColumn, true);
    show(c.groupBy);
    // Date and time cells end in the same method, and the column of the index tells which part is
    // replaced. The other part is kept: hour 9 survives both date edits.
    controller_->dateFieldEndEditing(named(u"Bread"_s, c.column), c.typed);
    settle();
    expectOneEdit(c.notifications);
    const quenz::TTransaction t = stored(bread_);
    EXPECT_EQ(t.Data.Date.Val, c.date.Val);
    // Whole division drops the minutes, so 7:30 PM gives 19.
    EXPECT_EQ(t.Data.Time.Val / kHour, c.hour);
  }
  // Text that can't be read as a date leaves the stored one alone. The new show() clears the
  // counts of the last case.
  show(2);
  controller_->dateFieldEndEditing(named(u"Bread"_s, Model::DateColumn), u"not a date"_s);
  settle();
  expectNoEdit();
}

TEST_F(TransactionsEditingTest, ClearedClickWritesAndReloadsWithTheBalanceColumn) {
  show(2);
  // The click goes to the controller with the wanted state, without an editor, yet it is held to
  // the same rule of one undo step and one change image.
  controller_->onTransactionStatusClick(named(u"Coffee"_s), true);
  settle();
  expectOneEdit({kUpdateDataNotification});
  EXPECT_EQ(stored(coffee_).Data.Cleared, 1);
}

TEST_F(TransactionsEditingTest, ATypedCategoryIsMadeBelowTheRootAndReloadsWhenGroupedByIt) {
  struct Case {
    int groupBy;
    QStringList notifications;
  };
  // A new category moves the row when the outline is grouped by category (3), so everything
  // reloads; grouped by date (2) the row stays where it is and nothing is posted.
  for (const Case& c : {Case{3, {kUpdateDataNotification}}, Case{2, {}}}) {
    SCOPED_TRACE(c.groupBy);
    show(c.groupBy);
    const QModelIndex index = named(u"Bread"_s, Model::CategoryColumn);
    QWidget* editor = controller_->createEditor(controller_->outlineView()->viewport(), index);
    auto* field = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(field, nullptr);
    // A keystroke leaves no suggestion chosen.
    field->setText(u"Bakery "_s + QString::number(c.groupBy));
    // The null suggestion drops the category the row had, and 4 is the root the new one goes
    // under. Ending the editing then makes a category from the typed name.
    controller_->categorySuggested(nullptr, 4, field);
    controller_->editorEndEditing(editor, index);
    delete editor;
    settle();
    // Making the category and changing the transaction count as one edit, so a single undo step
    // covers both.
    expectOneEdit(c.notifications);
    const quenz::TTransaction t = stored(bread_);
    const quenz::TCategory made = storedCategory(t.Categories.CategoryID);
    EXPECT_EQ(made.Name, getwstring(u"Bakery "_s + QString::number(c.groupBy)));
    // The name holds the grouping, "Bakery 3" and then "Bakery 2", so the second round makes a
    // category too and does not find the first.
    EXPECT_EQ(made.Data.RootID, 4u);
  }
}

TEST_F(TransactionsEditingTest, ACategorySuggestionIsTakenAndEscapeRestoresTheStoredOne) {
  show(2);
  const QModelIndex index = named(u"Bread"_s, Model::PayeeColumn);
  QWidget* editor = controller_->createEditor(controller_->outlineView()->viewport(), index);
  auto* field = qobject_cast<QLineEdit*>(editor);
  ASSERT_NE(field, nullptr);
  field->setText(u"Empl"_s);
  // Typing clears the payee in the row's node at once, before anything is written; 7 is the root
  // of the payees. Cancelling puts the stored one back in the node.
  controller_->categorySuggested(nullptr, 7, field);
  EXPECT_EQ(controller_->model()->node(index)->PayeeID, 0u);
  controller_->categorySuggestionCanceled(7, field);
  EXPECT_EQ(controller_->model()->node(index)->PayeeID, shop_);

  Suggestion employer;
  employer.categoryID = employer_;
  employer.categoryName = u"Employer"_s;
  // Taking a suggestion writes by itself, without editorEndEditing. The one edit counted below
  // also shows that the clearing and the cancelling before it wrote nothing.
  controller_->categorySuggested(&employer, 7, field);
  delete editor;
  settle();
  expectOneEdit({});  // grouped by date: only the row
  EXPECT_EQ(stored(bread_).Categories.PayeeID, employer_);
}

TEST_F(TransactionsEditingTest, ADescriptionSuggestionSetsNameAndCategory) {
  show(3);
  const QModelIndex index = named(u"Bread"_s, Model::NameColumn);
  QWidget* editor = controller_->createEditor(controller_->outlineView()->viewport(), index);
  auto* field = qobject_cast<QLineEdit*>(editor);
  ASSERT_NE(field, nullptr);
  Suggestion s;
  s.entryName = u"Coffee"_s;
  s.categoryID = food_;
  s.categoryName = u"Food"_s;
  field->setText(s.entryName);
  // Name and category are written together as one edit. The field's text already equals the
  // suggested name, as it would when the pop-up fills it in.
  controller_->descriptionSuggested(s, field);
  controller_->editorEndEditing(editor, index);  // the field's own end: no second edit
  delete editor;
  settle();
  expectOneEdit({kUpdateDataNotification});
  const quenz::TTransaction t = stored(bread_);
  EXPECT_EQ(t.Name, U"Coffee");
  EXPECT_EQ(t.Categories.CategoryID, food_);
}

// An entry deleted after the outline was loaded is not made again by an edit of its row, and the outline
// shows what is stored.
TEST_F(TransactionsEditingTest, AnEditOfALostEntryWritesNothingAndShowsTheStoredRows) {
  struct Case {
    const char* label;
    int groupBy;
    QString row;
    int column;
  };
  // The deleted entries are not put back, so each case uses a row of its own.
  const Case cases[] = {
      {"transaction", 2, u"Bread"_s, Model::CategoryColumn},
      {"split", 2, u"Market"_s, Model::NameColumn},
      {"category", 3, u"Food"_s, Model::NameColumn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    show(c.groupBy);
    const QModelIndex index = named(c.row, c.column);
    ASSERT_TRUE(index.isValid());
    const ViewNode& n = *controller_->model()->node(index);
    const int32_t type = n.Type;
    // The ID must be read before the delete and the reload, while the node still holds its entry.
    // Which entry that is depends on the type of the row.
    const uint64_t id = type == ViewNode::kTransaction ? n.Transaction->Header.ID
                        : type == ViewNode::kSplit     ? n.Split->Header.ID
                                                       : n.Category->Header.ID;
    size_t categoriesBefore = 0;
    // Deleting straight in the database leaves the outline unaware, so it still shows the row that
    // is edited next.
    document_.queue().sync([&] {
      quenz::DataBase& db = *document_.database();
      if (type == ViewNode::kTransaction) db.Transactions().Delete(id);
      if (type == ViewNode::kSplit) db.Splits().Delete(id);
      if (type == ViewNode::kCategory) db.Categories().Delete(id, false);
      // Counted after the delete, within the same task, so that only a category made by the edit
      // could change the number.
      categoriesBefore = db.Categories().GetSubtree(4).size();
    });
    if (c.column == Model::CategoryColumn) {
      // A new name typed: the row carries no category ID until the write.
      controller_->model()->node(index)->CategoryID = 0;
      controller_->categoryFieldEndEditing(index, u"New one"_s);
    } else {
      controller_->textFieldEndEditing(index, u"Renamed"_s);
    }
    settle();
    EXPECT_GE(loads(), 1);  // the stored rows are shown again
    document_.queue().sync([&] {
      quenz::DataBase& db = *document_.database();
      // A missing entry reads back with ID 0. The ID is looked up in all three tables whatever the
      // kind of row, so an entry made again in the wrong table would be seen too.
      EXPECT_EQ(db.Transactions().Get(id).Header.ID, 0u);
      EXPECT_EQ(db.Splits().Get(id).Header.ID, 0u);
      EXPECT_EQ(db.Categories().Get(id).Header.ID, 0u);
      // No category was made for the lost transaction.
      EXPECT_EQ(db.Categories().GetSubtree(4).size(), categoriesBefore);
    });
    // The row must be gone from the reloaded outline as well, not just from the store.
    EXPECT_FALSE(named(c.row).isValid());
  }
}

TEST_F(TransactionsEditingTest, EditingAFutureOccurrenceKeepsItsRecurrence) {
  show(2);
  const QModelIndex ghost = named(u"Rent"_s, Model::NameColumn);
  ASSERT_TRUE(ghost.isValid());
  // The date of a future occurrence can't be edited in place, though its name can.
  EXPECT_FALSE(controller_->model()->flags(ghost.siblingAtColumn(Model::DateColumn)) & Qt::ItemIsEditable);
  controller_->textFieldEndEditing(ghost, u"Rent and heating"_s);
  settle();
  expectOneEdit({});
  document_.queue().sync([&] {
    quenz::DataBase& db = *document_.database();
    // The name goes to the entry under rentID_ itself, and its schedule must come through the
    // write unchanged.
    EXPECT_EQ(db.GetSchedule(rentID_).ScheduleType, 2);
    EXPECT_EQ(db.Transactions().Get(rentID_).Name, U"Rent and heating");
  });
}

TEST_F(TransactionsEditingTest, AnEditKeepsTheSelectedRowAndNoneWhenNoneWasSelected) {
  controller_->outlineView()->setColumnHidden(Model::BalanceColumn, true);
  show(2);
  // Cleared explicitly so that the first half starts with no selection; the refresh after the edit
  // must not make one.
  controller_->outlineView()->selectionModel()->clearSelection();
  controller_->amountFieldEndEditing(named(u"Bread"_s, Model::QuantityColumn), u"3"_s);
  settle();
  EXPECT_FALSE(controller_->outlineView()->selectionModel()->hasSelection());

  const QModelIndex coffee = named(u"Coffee"_s);
  select({coffee});
  // A quantity of 5, not 3 again, so this edit also changes something and causes a refresh. The
  // edited row is Bread while Coffee is selected, so the selection must not jump to the edited
  // row.
  controller_->amountFieldEndEditing(named(u"Bread"_s, Model::QuantityColumn), u"5"_s);
  settle();
  // selectedRows() lists a row only when all its columns are selected, which is why select() spans
  // the full width.
  const QModelIndexList selected = controller_->outlineView()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(controller_->model()->node(selected.front())->Name, u"Coffee"_s);
}

// A write the store refuses (here a database opened read-only) leaves the stored values on the screen.
TEST_F(TransactionsEditingTest, ARefusedWriteShowsTheStoredValuesAgain) {
  show(2);
  // Set on the queue, where the database is used, and after show(), so the outline is loaded
  // normally and only the write is refused.
  document_.queue().sync([&] { document_.database()->ReadOnly = true; });
  controller_->textFieldEndEditing(named(u"Bread"_s), u"Cake"_s);
  settle();
  // The refused edit is followed by a load, which replaces the typed name on the screen with the
  // stored one.
  EXPECT_GE(loads(), 1);
  EXPECT_TRUE(named(u"Bread"_s).isValid());
  EXPECT_FALSE(named(u"Cake"_s).isValid());
  EXPECT_EQ(stored(bread_).Name, U"Bread");
  document_.queue().sync([&] { document_.database()->ReadOnly = false; });
}

// The editor the view opens on a cell of the selected row, ended with Return as the user would.
TEST_F(TransactionsEditingTest, TheViewsEditorWritesWhenReturnIsPressed) {
  show(2);
  const QModelIndex comment = named(u"Coffee"_s, Model::CommentColumn);
  select({comment});
  // select() makes the current index from the last row given; setting it again here also passes
  // through the view, as moving to the cell would.
  controller_->outlineView()->setCurrentIndex(comment);
  controller_->outlineView()->edit(comment);
  QLineEdit* field = controller_->editingField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), u""_s);
  field->setText(u"with milk"_s);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  expectOneEdit({});
  EXPECT_EQ(stored(coffee_).Comment, U"with milk");
  // Cells that are never edited open no editor.
  EXPECT_EQ(controller_->createEditor(controller_->outlineView()->viewport(), named(u"Coffee"_s, Model::BalanceColumn)),
            nullptr);
  EXPECT_EQ(controller_->createEditor(controller_->outlineView()->viewport(), day(10)), nullptr);
}

// Return in a payee field whose pop-up shows takes the chosen payee: the pop-up sees the key before the
// view's editor ends the editing with the half-typed name.
TEST_F(TransactionsEditingTest, ReturnInTheViewsPayeeEditorTakesTheChosenSuggestion) {
  show(2);
  // The pop-up and the key presses depend on keyboard focus, which a field gets only in an active
  // window.
  controller_->activateWindow();
  const QModelIndex payee = named(u"Bread"_s, Model::PayeeColumn);
  select({payee});
  controller_->outlineView()->setCurrentIndex(payee);
  controller_->outlineView()->edit(payee);
  QLineEdit* field = controller_->editingField();
  ASSERT_NE(field, nullptr);
  settle();
  field->setFocus();
  field->selectAll();
  // Typed key by key because setText() does not emit textEdited, as real typing does.
  QTest::keyClicks(field, u"Empl"_s);
  settle();
  ASSERT_TRUE(controller_->payeeSearchController()->isVisible());
  // Down moves to the suggestion and Return takes it. If the view's editor got Return first, it
  // would end with "Empl" and make a payee of that name, which the last check rules out.
  QTest::keyClick(field, Qt::Key_Down);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(stored(bread_).Categories.PayeeID, employer_);
  // Taking the suggestion and closing the editor must add up to one write.
  EXPECT_EQ(changeImages(), 1);
  document_.queue().sync([&] {
    for (const auto& c : document_.database()->Categories().GetSubtree(7)) EXPECT_NE(c->Name, U"Empl");
  });
}

// Escape into the view's own category or payee editor after typing there: the row keeps its stored
// category and payee, and the next edit of another cell of the row, again through the view's editor,
// stores the transaction with them: no new category or payee of the same name appears.
TEST_F(TransactionsEditingTest, EscapeInTheViewsCategoryOrPayeeEditorKeepsTheRowsOwn) {
  // Counts the stored categories, payees included, so an entry made by mistake in either round
  // shows up as a larger number.
  const auto entries = [this] {
    std::vector<quenz::TCategory> list;
    document_.queue().sync([&] { document_.database()->GetCategories(list, true); });
    return list.size();
  };
  int round = 0;
  for (const int column : {int(Model::CategoryColumn), int(Model::PayeeColumn)}) {
    SCOPED_TRACE(column);
    show(2);
    controller_->activateWindow();
    const size_t before = entries();
    QTreeView* view = controller_->outlineView();
    const QModelIndex cell = named(u"Bread"_s, column);
    select({cell});
    view->setCurrentIndex(cell);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* field = controller_->editingField();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible());
    settle();
    field->selectAll();
    // The typed text is only the start of the stored name, "Gro" for Groceries and "Sho" for Shop,
    // so it would not match an existing entry if it were written.
    QTest::keyClicks(field, column == Model::CategoryColumn ? u"Gro"_s : u"Sho"_s);
    settle();
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    // The row is looked up again instead of reusing the index, which a reload would have made
    // invalid.
    const ViewNode* n = controller_->model()->node(named(u"Bread"_s, column));
    ASSERT_NE(n, nullptr);
    // Both IDs are checked in both rounds, so restoring one field must not disturb the other.
    EXPECT_EQ(n->CategoryID, groceries_);
    EXPECT_EQ(n->PayeeID, shop_);

    const QModelIndex comment = named(u"Bread"_s, Model::CommentColumn);
    select({comment});
    view->setCurrentIndex(comment);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* other = controller_->editingField();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, field);
    other->selectAll();
    // The number makes the comment differ between rounds, "fresh 1" and "fresh 2"; the same text
    // again would be no edit.
    const QString text = u"fresh "_s + QString::number(++round);
    QTest::keyClicks(other, text);
    QTest::keyClick(other, Qt::Key_Return);
    settle();
    const quenz::TTransaction t = stored(bread_);
    EXPECT_EQ(t.Comment, getwstring(text));
    // The comment's write stores the transaction with the category and payee of the row. An ID
    // left at 0 by the Escape would be stored here, or lead to a second entry of the same name,
    // which the count below would show.
    EXPECT_EQ(t.Categories.CategoryID, groceries_);
    EXPECT_EQ(t.Categories.PayeeID, shop_);
    EXPECT_EQ(entries(), before);
  }
}

}  // namespace
