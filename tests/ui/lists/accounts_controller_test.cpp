/*
 * Checks the accounts list from the outside: what its model lists, how it reacts to notifications,
 * what it reports when rows are selected, and how delete, edit, add and drag-and-drop change the
 * document. The tests share a fixture that puts an AccountsController in a visible window,
 * attaches a document and records the last accountsSelected signal. Most tests change data through
 * the controller, the model or the document's queue, call settle(), then compare row names, stored
 * records and undo state. Direct database writes notify nobody, so a post or loadData() has to
 * follow before the list shows them.
 */
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QUndoStack>
#include <cmath>
#include <limits>

#include "account_cell.h"
#include "account_edit_controller.h"
#include "accounts_controller.h"
#include "accounts_fixture.h"
#include "alert.h"
#include "controller_registry.h"
#include "popover.h"

namespace {

// Adds the window, the controller and a signal recorder to AccountsFixture. After SetUp the
// default rows are 0 Overall balance, 1 Main, 2 Cash, 3 Wallet, 4 Bank, 5 Savings; the closed Old
// card exists in the database but is not listed.
class AccountsControllerTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 320, 560);
    controller = new AccountsController(window.get());
    controller->setGeometry(0, 0, 320, 560);
    // Watches the model for the whole test. In Fatal mode an inconsistent insert, move or remove
    // signal aborts the run, so tests that reload or drop rows also check the model's signalling.
    tester = std::make_unique<QAbstractItemModelTester>(controller->model(),
                                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    QObject::connect(controller, &AccountsController::accountsSelected,
                     [this](const QList<uint64_t>& ids, uint64_t currency) {
                       selected = ids;
                       selectedCurrency = currency;
                       ++selections;
                     });
    // The window has to be visible before the notification below is posted, because the list
    // ignores notifications while hidden and would stay unloaded.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    controller->setDocument(document.get());
    // The window posts the update notification once the document may be shown; the list loads on it.
    document->post(kUpdateDataNotification);
    settle();
  }
  // The order matters: the tester watches a model reached through the controller, the window
  // deletes the controller as its child, and the controller still points to the document that the
  // base fixture holds.
  void TearDown() override {
    tester.reset();
    window.reset();
    AccountsFixture::TearDown();
  }

  AccountsModel& model() { return *controller->model(); }
  // Finds a row by record ID and returns -1 when the ID is not listed, as for a closed account
  // while those are hidden. The overall row is skipped so that its ID cannot be taken for that of
  // an account or group.
  int rowOf(uint64_t id) {
    for (int r = 0; r < model().rowCount(); ++r)
      if (model().node(r)->ID == id && model().node(r)->Type != ViewNode::kOverall) return r;
    return -1;
  }
  // Gives the row texts in row order, so a position in this list is also a model row; some tests
  // use indexOf() on it that way.
  QStringList names() {
    QStringList list;
    for (int r = 0; r < model().rowCount(); ++r) list << model().index(r).data().toString();
    return list;
  }
  // Replaces the selection in one step, so the controller sees the final set of rows and not a
  // series of partial ones. The first row given then becomes current with NoUpdate, which leaves
  // the selection just made untouched.
  void select(std::initializer_list<int> rows) {
    QItemSelection selection;
    for (int row : rows) selection.select(model().index(row), model().index(row));
    controller->tableView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (rows.size() > 0)
      controller->tableView()->selectionModel()->setCurrentIndex(model().index(*rows.begin()),
                                                                 QItemSelectionModel::NoUpdate);
  }
  // Searches all descendants of the window and skips hidden alerts, so one that was dismissed but
  // not yet deleted does not count.
  Alert* shownAlert() {
    for (Alert* alert : window->findChildren<Alert*>())
      if (alert->isVisible()) return alert;
    return nullptr;
  }
  // The bytes a drag of these rows writes.
  std::unique_ptr<QMimeData> drag(std::initializer_list<int> rows) {
    QModelIndexList indexes;
    for (int row : rows) indexes << model().index(row);
    return std::unique_ptr<QMimeData>(model().mimeData(indexes));
  }
  // Performs a drop the way a Qt view does: row -1 with a valid index means onto that row,
  // otherwise the data goes above the given row, and rowCount() means the end. The permission is
  // asked first, since the drop may change the rows, and both answers must agree so that the view
  // never offers a drop the model then refuses.
  bool drop(const QMimeData* data, int row, const QModelIndex& onto = {}) {
    const bool allowed = model().canDropMimeData(data, Qt::MoveAction, onto.isValid() ? -1 : row, 0, onto);
    const bool taken = model().dropMimeData(data, Qt::MoveAction, onto.isValid() ? -1 : row, 0, onto);
    EXPECT_EQ(allowed, taken);
    settle();
    return taken;
  }
  // Reads the stored sort order on the document's queue. sync() returns only after the lambda has
  // run, so capturing the locals by reference is sound.
  uint32_t orderOf(uint64_t id) {
    uint32_t order = 0;
    bool expanded = false;
    document->queue().sync([&] { document->database()->GetSortOrder(id, order, expanded); });
    return order;
  }

  std::unique_ptr<QWidget> window;
  // Owned by the window as its child, so the pointer is dead once the window is reset.
  AccountsController* controller = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;
  // These hold what the last accountsSelected signal carried and are not cleared between
  // selections; a selection that emits nothing leaves the earlier values in place.
  QList<uint64_t> selected;
  uint64_t selectedCurrency = 0;
  // Counts signals, which lets a test prove that a reload emitted none even though the reported
  // values would look the same.
  int selections = 0;
};

TEST_F(AccountsControllerTest, ListsOverallRowGroupsAndAccountsWithBalances) {
  EXPECT_EQ(controller->windowTitle(), "Accounts");
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Cash", "Wallet", "Bank", "Savings"}));
  EXPECT_EQ(model().node(0)->Type, ViewNode::kOverall);
  EXPECT_EQ(model().node(2)->Type, ViewNode::kAccountGroup);
  EXPECT_EQ(model().node(3)->Type, ViewNode::kAccount);
  // The closed account is not listed and not counted; the euro account counts at its rate.
  EXPECT_NEAR(model().node(0)->Balance, 100 + 250.5 * 1.1, 1e-9);
  // The overall row is formatted in the default currency: 250.5 euros at 1.1 make 275.55, and with
  // the 100 the total is 375.55.
  EXPECT_EQ(model().index(0).data(AccountsModel::BalanceTextRole).toString(),
            document->format(100 + 250.5 * 1.1, usd, true));
  EXPECT_EQ(model().index(5).data(AccountsModel::BalanceTextRole).toString(), document->format(250.5, eur, true));
  // A group shows its total in its own currency.
  EXPECT_EQ(model().index(4).data(AccountsModel::BalanceTextRole).toString(), document->format(250.5, eur, true));
  EXPECT_EQ(model().index(2).data(Qt::SizeHintRole).toSize().height(), 21);
  EXPECT_EQ(model().index(3).data(Qt::SizeHintRole).toSize().height(), 32);

  // Changing the setting is followed by an explicit load here. Old card then takes part with -40
  // euros: 210.5 at 1.1 is 231.55, so the total drops to 331.55.
  document->setShowClosedAccounts(true);
  controller->loadData();
  settle();
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Cash", "Wallet", "Bank", "Savings", "Old card"}));
  EXPECT_NEAR(model().node(0)->Balance, 100 + (250.5 - 40) * 1.1, 1e-9);
}

TEST_F(AccountsControllerTest, EmptyDatabaseShowsOnlyTheOverallRowAtZero) {
  // Both groups have to go along with the accounts, since a group without accounts still gets a
  // row of its own.
  document->queue().sync([&] {
    quenz::DataBase& db = *document->database();
    for (const quenz::TAccount& a : accountsOf(db)) db.Accounts().Delete(a.Header.ID);
    db.DeleteEntry(quenz::kGroupMain, cash);
    db.DeleteEntry(quenz::kGroupMain, bank);
  });
  controller->loadData();
  settle();
  EXPECT_EQ(names(), QStringList({"Overall balance"}));
  EXPECT_EQ(model().index(0).data(AccountsModel::BalanceTextRole).toString(), document->format(0, usd, true));
}

TEST_F(AccountsControllerTest, ReloadsOnNotificationsOnlyWhileShown) {
  document->queue().sync([&] { addAccount(*document->database(), U"Broker", usd, 0, 5); });
  // The notification sent while hidden is dropped, not kept for later: Broker is still absent
  // after the window is shown again and appears only with the next notification from this
  // document.
  window->hide();
  document->post(kUpdateAccountsNotification);
  settle();
  EXPECT_FALSE(names().contains("Broker"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Another document's notification is not this list's business.
  Document other;
  other.post(kUpdateDataNotification);
  settle();
  EXPECT_FALSE(names().contains("Broker"));
  document->post(kUpdateAccountsNotification);
  settle();
  EXPECT_TRUE(names().contains("Broker"));
}

TEST_F(AccountsControllerTest, NegativeBalancesAreRedOnlyBelowTheThreshold) {
  struct Case {
    double balance;
    bool red;
  };
  // The first two cases enclose the threshold: -1e-13 still counts as zero, so a rounding
  // remainder is not painted red, while -2e-13 is negative. NaN is not negative either, as every
  // ordered comparison with it is false.
  for (const Case& c : {Case{-1e-13, false}, Case{-2e-13, true}, Case{0, false}, Case{-40, true},
                        Case{std::numeric_limits<double>::quiet_NaN(), false}, Case{5, false}}) {
    EXPECT_EQ(AccountsController::isNegativeBalance(c.balance), c.red) << c.balance;
  }
  // Old card is the row with a negative balance, and it has no row to fetch a cell for until
  // closed accounts are listed.
  document->setShowClosedAccounts(true);
  controller->loadData();
  settle();
  auto* card = qobject_cast<AccountCell*>(controller->viewForRow(rowOf(oldCard)));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->balanceColor(), AccountsController::negativeBalanceColor());
  EXPECT_EQ(TableCellView::textColor(card->balance()), AccountsController::negativeBalanceColor());
  EXPECT_EQ(card->name()->text(), "Old card");
  EXPECT_TRUE(card->comment()->isHidden());
  EXPECT_FALSE(card->accountImage()->pixmap().isNull());
  // A highlighted row draws the balance in the row's label colour.
  card->setBackgroundStyle(TableCellView::BackgroundStyle::Emphasized);
  EXPECT_NE(TableCellView::textColor(card->balance()), AccountsController::negativeBalanceColor());
  // The local variable hides the fixture's ID of the same name, hence this->wallet in its own
  // initializer.
  auto* wallet = qobject_cast<AccountCell*>(controller->viewForRow(rowOf(this->wallet)));
  // An invalid colour means that the cell sets no special one for this balance.
  EXPECT_FALSE(wallet->balanceColor().isValid());
}

TEST_F(AccountsControllerTest, SelectionReportsAccountsAndCurrency) {
  // The overall row reports an empty list, which stands for all accounts, together with the
  // default currency. It cannot be deleted, so both the button and the action are off.
  select({0});
  EXPECT_EQ(selected, QList<uint64_t>{});
  EXPECT_EQ(selectedCurrency, usd);
  EXPECT_FALSE(controller->deleteButton()->isEnabled());
  EXPECT_FALSE(controller->deleteAction()->isEnabled());

  select({rowOf(savings)});
  EXPECT_EQ(selected, QList<uint64_t>{savings});
  EXPECT_EQ(selectedCurrency, eur);
  EXPECT_TRUE(controller->deleteButton()->isEnabled());
  EXPECT_TRUE(controller->deleteAction()->isEnabled());

  // With more than one account the currency falls back to the default, although Savings alone gave
  // euros. Deleting works on a single row, so the button goes off again.
  select({rowOf(wallet), rowOf(savings)});
  EXPECT_EQ(selected, (QList<uint64_t>{wallet, savings}));
  EXPECT_EQ(selectedCurrency, usd);
  EXPECT_FALSE(controller->deleteButton()->isEnabled());

  // A group with one shown account: that account, in the group's currency.
  select({rowOf(bank)});
  EXPECT_EQ(selected, QList<uint64_t>{savings});
  EXPECT_EQ(selectedCurrency, eur);

  // A group and the overall row: the group's accounts, the default currency when more than one.
  document->setShowClosedAccounts(true);
  controller->loadData();
  settle();
  // Bank gave one account and euros above; with Old card listed it gives two, and the currency
  // becomes the default. The overall row adds nothing to the list and does not widen it to all
  // accounts.
  select({0, rowOf(bank)});
  EXPECT_EQ(selected, (QList<uint64_t>{savings, oldCard}));
  EXPECT_EQ(selectedCurrency, usd);

  // A group without accounts: all accounts, in the default currency.
  uint64_t empty = 0;
  document->queue().sync([&] { empty = addGroup(*document->database(), U"Travel", eur); });
  controller->loadData();
  settle();
  ASSERT_GE(rowOf(empty), 0);
  select({rowOf(empty)});
  EXPECT_EQ(selected, QList<uint64_t>{});
  EXPECT_EQ(selectedCurrency, usd);
}

TEST_F(AccountsControllerTest, ReloadKeepsTheSelectionAndTellsTheSidebarNothing) {
  select({rowOf(savings)});
  // Taken after the selection has been made, so only signals caused by the reload can change the
  // count.
  const int before = selections;
  QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
  document->queue().sync([&] {
    quenz::TAccount a = document->database()->Accounts().Get(savings);
    a.Data.InitialBalance = 300;
    document->database()->Accounts().Update(a);
  });
  document->post(kUpdateAccountsNotification);
  settle();
  // A model reset would clear the view's selection. The reload therefore has to update rows in
  // place, which is also why no new selection signal goes out.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(selections, before);
  EXPECT_TRUE(controller->tableView()->selectionModel()->isSelected(model().index(rowOf(savings))));
  EXPECT_EQ(model().index(rowOf(savings)).data(AccountsModel::BalanceTextRole).toString(),
            document->format(300, eur, true));
  // After a load the delete button follows the single selected row, whichever it is.
  select({0});
  EXPECT_FALSE(controller->deleteButton()->isEnabled());
  controller->loadData();
  settle();
  EXPECT_TRUE(controller->deleteButton()->isEnabled());
  EXPECT_FALSE(controller->deleteAction()->isEnabled());
}

// An account added above the chosen one (as the "+" editor adds one) leaves the highlight on the chosen one,
// whose transactions the outline still shows.
TEST_F(AccountsControllerTest, ARowAddedAboveTheSelectionLeavesTheHighlightOnTheChosenAccount) {
  // A real mouse click is used here instead of select(), so the view sets its selection and
  // current row itself, as it does for a user.
  QAbstractItemView* view = controller->tableView();
  const QRect rect = view->visualRect(model().index(rowOf(savings)));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  settle();
  ASSERT_EQ(selected, QList<uint64_t>{savings});
  document->queue().sync([&] {
    quenz::DataBase& db = *document->database();
    const uint64_t added = addAccount(db, U"Added on top", usd, 0, 0);
    // Order 0 puts the new account ahead of the existing rows, so Savings moves down. The check
    // below compares the ID and not the row number, because a highlight that stayed at the old row
    // would be on another account.
    db.SetSortOrder(added, 0, true);
  });
  document->post(kUpdateDataNotification);
  settle();
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().data(AccountsModel::IDRole).toULongLong(), savings);
  EXPECT_EQ(selected, QList<uint64_t>{savings});
}

TEST_F(AccountsControllerTest, DeletingAnAccountAsksAndCanBeUndone) {
  select({rowOf(wallet)});
  // The alert does not block: onDeleteClick() returns with it open, and nothing is deleted until a
  // button is clicked.
  controller->onDeleteClick();
  Alert* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->messageText(), "Delete account \"Wallet\"?");
  EXPECT_EQ(alert->informativeText(), "All transactions will be deleted as well");
  ASSERT_EQ(alert->buttons().size(), 2);
  EXPECT_EQ(alert->buttons()[0]->text(), "Delete");
  EXPECT_EQ(alert->buttons()[1]->text(), "Cancel");
  // Cancel must leave no trace: the record is still there, no change is counted and no undo step
  // is added.
  alert->buttons()[1]->click();
  settle();
  EXPECT_EQ(account(wallet).Header.ID, wallet);
  EXPECT_EQ(changeImages->count(), 0);
  EXPECT_EQ(document->undoStack()->count(), 0);

  select({rowOf(wallet)});
  controller->onDeleteClick();
  alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  alert->buttons()[0]->click();
  settle();
  // A record that no longer exists reads back with ID 0.
  EXPECT_EQ(account(wallet).Header.ID, 0u);
  EXPECT_FALSE(names().contains("Wallet"));
  EXPECT_EQ(changeImages->count(), 1);
  EXPECT_EQ(document->undoStack()->undoText(), Document::undoActionName(Document::kUndoDelete));

  undo();
  EXPECT_EQ(account(wallet).Header.ID, wallet);
  EXPECT_TRUE(names().contains("Wallet"));
  // Undoing counts as a change of its own, so the deletion and its undo make 2.
  EXPECT_EQ(changeImages->count(), 2);
}

TEST_F(AccountsControllerTest, DeletingAGroupAsksNothingAndKeepsItsAccounts) {
  select({rowOf(cash)});
  controller->onDeleteClick();
  // Checked before settle(), because an alert would already be visible when onDeleteClick()
  // returns, as in the account test.
  EXPECT_EQ(shownAlert(), nullptr);
  settle();
  EXPECT_FALSE(groupExists(cash));
  // The account keeps the ID of the deleted group and is listed without a header. Undo then only
  // has to bring the group back for Wallet to stand under Cash again.
  EXPECT_EQ(account(wallet).Data.GroupID, cash);
  EXPECT_FALSE(names().contains("Cash"));
  EXPECT_TRUE(names().contains("Wallet"));
  EXPECT_EQ(changeImages->count(), 1);
  undo();
  EXPECT_TRUE(groupExists(cash));
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Cash", "Wallet", "Bank", "Savings"}));

  // The overall row deletes nothing.
  select({0});
  controller->onDeleteClick();
  settle();
  EXPECT_EQ(shownAlert(), nullptr);
  // Still the 2 from the group's deletion and its undo; the click on the overall row added
  // nothing.
  EXPECT_EQ(changeImages->count(), 2);
}

TEST_F(AccountsControllerTest, DoubleClickOpensTheEditorForTheRow) {
  select({rowOf(bank)});
  controller->onTableViewDoubleClick();
  AccountEditController* editor = controller->editController();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->accountID(), bank);
  EXPECT_TRUE(editor->isGroup());
  Popover* popover = Popover::popoverForController(editor);
  ASSERT_NE(popover, nullptr);
  // The editor fills its fields after it has been opened, so the name can be read only once that
  // has settled.
  settle();
  EXPECT_EQ(editor->nameText()->text(), "Bank");
  // The first popover is closed before the next double click, so that editController() below
  // refers to the new editor.
  popover->dismiss();
  settle();

  // The overall row opens a new account.
  select({0});
  controller->onTableViewDoubleClick();
  ASSERT_NE(controller->editController(), nullptr);
  // ID 0 marks an account that is not stored yet.
  EXPECT_EQ(controller->editController()->accountID(), 0u);
  EXPECT_FALSE(controller->editController()->isGroup());
  Popover::popoverForController(controller->editController())->dismiss();
  settle();
}

TEST_F(AccountsControllerTest, AddButtonOpensANewAccountThatSaveAdds) {
  controller->onAddClick();
  AccountEditController* editor = controller->editController();
  ASSERT_NE(editor, nullptr);
  // Saving needs a loaded editor, so the load is waited for and then asserted before any field is
  // changed.
  settle();
  ASSERT_TRUE(editor->isLoaded());
  EXPECT_TRUE(editor->okButton()->isVisible());
  editor->nameText()->setText("Broker");
  // Typed as a user would, with currency sign and thousands separator; it has to be stored as the
  // plain number 1234.5.
  editor->initialBalanceText()->setText("$1,234.50");
  editor->okButton()->click();
  settle();
  EXPECT_TRUE(names().contains("Broker"));
  const quenz::TAccount added = account(model().node(int(names().indexOf("Broker")))->ID);
  EXPECT_EQ(added.Name, U"Broker");
  EXPECT_DOUBLE_EQ(added.Data.InitialBalance, 1234.5);
  EXPECT_EQ(added.Data.CurrencyID, usd);
  EXPECT_EQ(document->undoStack()->undoText(), Document::undoActionName(Document::kUndoAdd));
  EXPECT_EQ(changeImages->count(), 1);
  undo();
  EXPECT_FALSE(names().contains("Broker"));
}

// Reordering and regrouping by drag and drop.
TEST_F(AccountsControllerTest, DropAboveAnAccountReordersAndJoinsItsGroup) {
  // Savings above Wallet: it joins Cash, just before Wallet.
  auto data = drag({rowOf(savings)});
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat(AccountsModel::kPasteboardType));
  // Savings goes from row 5 to row 3. The row before the drop is the header of Cash, and that
  // decides the group it joins.
  EXPECT_TRUE(drop(data.get(), rowOf(wallet)));
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Cash", "Savings", "Wallet", "Bank"}));
  EXPECT_EQ(account(savings).Data.GroupID, cash);
  EXPECT_EQ(changeImages->count(), 1);
  EXPECT_EQ(document->undoStack()->undoText(), Document::undoActionName(Document::kUndoEdit));
  // Every listed row numbered from 1, the overall row first; the closed account keeps its number.
  EXPECT_EQ(orderOf(0), 1u);
  EXPECT_EQ(orderOf(main), 2u);
  EXPECT_EQ(orderOf(cash), 3u);
  EXPECT_EQ(orderOf(savings), 4u);
  EXPECT_EQ(orderOf(wallet), 5u);
  EXPECT_EQ(orderOf(bank), 6u);
  // Old card is not listed and so not renumbered. It now shares number 6 with Bank, which means
  // that sort orders are not unique across listed and hidden records.
  EXPECT_EQ(orderOf(oldCard), 6u);  // as the fixture set it
  // A single undo step takes back both the new group and the new order.
  undo();
  EXPECT_EQ(account(savings).Data.GroupID, bank);
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Cash", "Wallet", "Bank", "Savings"}));
}

TEST_F(AccountsControllerTest, DropOntoAGroupMovesTheAccountIntoIt) {
  auto data = drag({rowOf(main)});
  // The account becomes the first in the group, ahead of Savings, and the new group and order
  // together count as one change.
  EXPECT_TRUE(drop(data.get(), -1, model().index(rowOf(bank))));
  EXPECT_EQ(account(main).Data.GroupID, bank);
  EXPECT_EQ(names(), QStringList({"Overall balance", "Cash", "Wallet", "Bank", "Main", "Savings"}));
  EXPECT_EQ(changeImages->count(), 1);
}

TEST_F(AccountsControllerTest, DropAboveTheFirstHeaderOrAtTheEndUngroups) {
  auto data = drag({rowOf(wallet)});
  EXPECT_TRUE(drop(data.get(), rowOf(cash)));
  // Above the header of Cash the row before is Main, an account without a group.
  EXPECT_EQ(account(wallet).Data.GroupID, 0u);
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Wallet", "Cash", "Bank", "Savings"}));

  data = drag({rowOf(savings)});
  // The end of the list is a special case: the last row belongs to Bank, yet a drop there
  // ungroups. Accounts without a group are listed before the groups, so Savings shows up after
  // Wallet at row 3 and not at the bottom.
  EXPECT_TRUE(drop(data.get(), model().rowCount()));
  EXPECT_EQ(account(savings).Data.GroupID, 0u);
  EXPECT_EQ(names().mid(1, 3), QStringList({"Main", "Wallet", "Savings"}));
  EXPECT_EQ(changeImages->count(), 2);
}

TEST_F(AccountsControllerTest, GroupsMoveOnlyAboveGroupsOrToTheEnd) {
  auto data = drag({rowOf(bank)});
  // A group takes its accounts along: Savings follows Bank to its new place and its stored group
  // does not change.
  EXPECT_TRUE(drop(data.get(), rowOf(cash)));
  EXPECT_EQ(names(), QStringList({"Overall balance", "Main", "Bank", "Savings", "Cash", "Wallet"}));
  EXPECT_EQ(account(savings).Data.GroupID, bank);
}

// One drop that must be refused. Rows are given by name and looked up when the test runs, so the
// cases do not depend on row numbers.
struct RefusedDrop {
  const char* name;
  const char* source;  // the dragged row's name
  const char* target;  // the row at the drop, or "end"
  // True drops onto the target row, false drops above it.
  bool on;
};

// GoogleTest finds this function by argument lookup and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedDrop& c, std::ostream* os) { *os << c.name; }

class AccountsRefusedDropTest : public AccountsControllerTest, public ::testing::WithParamInterface<RefusedDrop> {};

TEST_P(AccountsRefusedDropTest, ChangesNothing) {
  const RefusedDrop& c = GetParam();
  const QStringList before = names();
  auto data = drag({int(before.indexOf(c.source))});
  // Even the overall row yields drag data, so its refusal has to come from the drop and not from a
  // missing payload.
  ASSERT_NE(data, nullptr);
  const int target = QString(c.target) == "end" ? model().rowCount() : before.indexOf(c.target);
  if (c.on)
    EXPECT_FALSE(drop(data.get(), -1, model().index(target)));
  else
    EXPECT_FALSE(drop(data.get(), target));
  EXPECT_EQ(names(), before);
  EXPECT_EQ(changeImages->count(), 0);
  EXPECT_EQ(document->undoStack()->count(), 0);
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountsRefusedDropTest,
    ::testing::Values(RefusedDrop{"GroupOntoGroup", "Bank", "Cash", true},
                      RefusedDrop{"GroupAboveAccount", "Bank", "Wallet", false},
                      RefusedDrop{"AccountOntoAccount", "Main", "Wallet", true},
                      RefusedDrop{"OntoItself", "Cash", "Cash", true},
                      RefusedDrop{"AboveItself", "Wallet", "Wallet", false},
                      RefusedDrop{"AboveOverallRow", "Wallet", "Overall balance", false},
                      RefusedDrop{"OntoOverallRow", "Wallet", "Overall balance", true},
                      RefusedDrop{"OverallRowDragged", "Overall balance", "end", false}),
    [](const ::testing::TestParamInfo<RefusedDrop>& info) { return std::string(info.param.name); });

TEST_F(AccountsControllerTest, DropOfARowThatMovedSinceTheDragIsRefused) {
  auto data = drag({rowOf(wallet)});
  const int walletRow = rowOf(wallet);
  // A reload puts another account where Wallet stood.
  document->queue().sync([&] {
    quenz::DataBase& db = *document->database();
    // Broker joins Cash with order 0 and lands ahead of Wallet. The row number in the drag data
    // now belongs to a different row, and a drop that went by the number alone would move the
    // wrong one.
    const uint64_t broker = addAccount(db, U"Broker", usd, cash, 5);
    db.SetSortOrder(broker, 0, true);
  });
  controller->loadData();
  settle();
  // Makes sure the setup really shifted Wallet; otherwise the refusal below would prove nothing.
  ASSERT_NE(rowOf(wallet), walletRow);
  EXPECT_FALSE(drop(data.get(), model().rowCount()));
  EXPECT_EQ(account(wallet).Data.GroupID, cash);
  EXPECT_EQ(changeImages->count(), 0);
}

TEST_F(AccountsControllerTest, ForeignAndDamagedDragDataIsRefused) {
  // Another list's drag: the same rows, but not this list's token.
  AccountsModel other;
  // With identical rows, the IDs and row numbers in the foreign data would all fit this list,
  // which leaves the token as the only ground for refusing it.
  other.setRows(model().rows());
  auto foreign = std::unique_ptr<QMimeData>(other.mimeData({other.index(rowOf(wallet))}));
  EXPECT_FALSE(drop(foreign.get(), model().rowCount()));

  const QByteArray good = model().encodeRows({rowOf(wallet)});
  std::vector<QByteArray> damaged = {
      QByteArray(),                   // empty
      good.left(good.size() - 3),     // cut short
      good + QByteArray("\x01", 1),   // trailing bytes
  };
  {
    // A count far larger than the list.
    QByteArray huge = good;
    // The offsets here and below depend on the layout written by encodeRows(): the count includes
    // byte 12 and the first row index takes bytes 16 to 19. If that layout changes, they have to
    // change with it, or the test damages some other field.
    huge[12] = '\x7f';
    damaged.push_back(huge);
  }
  {
    // A negative index.
    QByteArray negative = model().encodeRows({rowOf(wallet)});
    // Four bytes of 0xff read as -1 in a signed 32-bit integer, whichever the byte order.
    for (int i = 16; i < 20; ++i) negative[i] = '\xff';
    damaged.push_back(negative);
  }
  // Each damaged payload is tried twice: decoding must give no value at all instead of a partial
  // list, and the drop must refuse it as well.
  for (const QByteArray& bytes : damaged) {
    QMimeData data;
    data.setData(AccountsModel::kPasteboardType, bytes);
    EXPECT_FALSE(model().decodeRows(&data).has_value());
    EXPECT_FALSE(drop(&data, model().rowCount()));
  }
  // Data without this list's own format is refused too, even if its text could be read as a row
  // number.
  QMimeData text;
  text.setText("1");
  EXPECT_FALSE(drop(&text, model().rowCount()));
  EXPECT_EQ(changeImages->count(), 0);
}

TEST_F(AccountsControllerTest, IsMadeByItsIdentifier) {
  std::unique_ptr<QWidget> made(
      ControllerRegistry::shared().instantiateControllerWithIdentifier("AccountsController"));
  EXPECT_NE(qobject_cast<AccountsController*>(made.get()), nullptr);
  // What the sidebar finds through the meta-object.
  const QMetaObject* meta = made->metaObject();
  EXPECT_GE(meta->indexOfMethod(QMetaObject::normalizedSignature("setDocument(Document*)")), 0);
  EXPECT_GE(meta->indexOfMethod(QMetaObject::normalizedSignature("loadData()")), 0);
  EXPECT_GE(meta->indexOfSignal(QMetaObject::normalizedSignature("accountsSelected(QList<uint64_t>,uint64_t)")), 0);
  Document other;
  other.newFromTemplate({"en-US"});
  // The call runs directly because caller and controller live in the same thread, so the document
  // is already set on the next line.
  EXPECT_TRUE(QMetaObject::invokeMethod(made.get(), "setDocument", Q_ARG(Document*, &other)));
  EXPECT_EQ(static_cast<AccountsController*>(made.get())->document(), &other);
  // Locals are destroyed in reverse order, which would end the document before the controller that
  // points to it; resetting here turns that around.
  made.reset();
}

}  // namespace
