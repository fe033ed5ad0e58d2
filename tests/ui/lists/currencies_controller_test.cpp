// The currencies list over a document of its own: rows, rates and the star, the search, the selection it
// reports, making a currency the default, deleting with undo (never the default or a built-in one), the
// editor it opens, reloading only while shown, and the rate download against a quotes service on loopback
// with its report shown as plain text.
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "alert.h"
#include "controller_registry.h"
#include "currencies_controller.h"
#include "currencies_fixture.h"
#include "currencies_model.h"
#include "currency_cell.h"
#include "currency_edit_controller.h"
#include "exrates_download.h"
#include "fake_quotes_server.h"
#include "popover.h"
#include "sizable_text_field.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The fixture shows a loaded list in a real window before each test, so tests may use row numbers
// directly: 0 "Active", 1 Euro, 2 US Dollar, 3 "All", 4 Japanese Yen, 5 Pound Sterling, 6 Swiss
// Franc. Those numbers hold only until a test searches, adds, deletes or changes what is enabled;
// after that rowOf() finds the row.
class CurrenciesControllerTest : public CurrenciesFixture {
 protected:
  void SetUp() override {
    CurrenciesFixture::SetUp();
    controller_ = std::make_unique<CurrenciesController>();
    // With fatal reporting, a model that announces its row changes wrongly ends the run, so every
    // test here also checks the model's signals while it does something else.
    tester_ = std::make_unique<QAbstractItemModelTester>(controller_->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    controller_->resize(280, 420);
    // The list has to be visible, as it ignores update notifications while hidden and most tests
    // wait for the reload that follows a change.
    controller_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_.get()));
    selected_ = std::make_unique<QSignalSpy>(controller_.get(), &CurrenciesController::currencySelected);
    // The document comes before loadData(), which lists nothing without one.
    controller_->setDocument(document_.get());
    controller_->loadData();
    settle();
  }
  // The spy and the tester watch the controller and its model, so they go first; the controller
  // holds a plain pointer to the document and goes before the base fixture is taken down.
  void TearDown() override {
    selected_.reset();
    tester_.reset();
    controller_.reset();
    CurrenciesFixture::TearDown();
  }

  // Headings get a "# " prefix, so one comparison covers the grouping and the order as well as the
  // names.
  QStringList names() const {
    QStringList list;
    for (const Currency& row : controller_->currencies()) list << (row.isGroup ? u"# "_s : QString()) + row.Name;
    return list;
  }
  // Gives -1 for a currency that is not listed, for example after a delete, so check the result
  // before using it as an index.
  int rowOf(uint64_t id) const { return controller_->model()->rowOfCurrency(id); }
  // Selects through the selection model, with no mouse event, and replaces the earlier selection,
  // so at most one row is selected.
  void select(int row) {
    controller_->tableView()->selectionModel()->select(controller_->model()->index(row),
                                                       QItemSelectionModel::ClearAndSelect);
  }
  // The cast is unchecked: pass only a row that is in the list.
  CurrencyCell* cell(int row) const { return static_cast<CurrencyCell*>(controller_->viewForRow(row)); }

  std::unique_ptr<CurrenciesController> controller_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::unique_ptr<QSignalSpy> selected_;
};

TEST_F(CurrenciesControllerTest, ListsEnabledThenOtherCurrenciesInNameOrderWithRatesToTheDefault) {
  EXPECT_EQ(controller_->windowTitle(), u"Currencies"_s);
  EXPECT_EQ(controller_->searchField()->placeholderText(), u"Search"_s);
  EXPECT_EQ(controller_->contextMenu()->actions().first()->text(), u"Set default"_s);
  // Two enabled and three disabled currencies: seven rows.
  EXPECT_EQ(names(), (QStringList{u"# Active"_s, u"Euro"_s, u"US Dollar"_s, u"# All"_s, u"Japanese Yen"_s,
                                  u"Pound Sterling"_s, u"Swiss Franc"_s}));

  const Currency& euro = controller_->currencies()[1];
  EXPECT_EQ(euro.ID, euro_);
  EXPECT_EQ(euro.Code, u"EUR"_s);
  EXPECT_TRUE(euro.isActive);
  EXPECT_EQ(euro.ExRate, document_->format(1.0825, dollar_, true));
  EXPECT_EQ(euro.ExRate, u"$"_s + QLocale().toString(1.08, 'f', 2));
  // Disabled currencies carry no rate; the built-in flag is the stored one.
  EXPECT_TRUE(controller_->currencies()[4].ExRate.isEmpty());
  // isDefault on a row is the built-in flag. The document's default currency is a separate thing,
  // told by defaultCurrencyID(), and is the dollar here.
  EXPECT_TRUE(controller_->currencies()[6].isDefault);
  EXPECT_FALSE(controller_->currencies()[5].isDefault);

  // Headings stand taller than currencies.
  const QModelIndex heading = controller_->model()->index(0);
  EXPECT_EQ(heading.data(Qt::SizeHintRole).toSize().height(), CurrenciesModel::kGroupRowHeight);
  EXPECT_EQ(controller_->model()->index(1).data(Qt::SizeHintRole).toSize().height(), CurrenciesModel::kRowHeight);
  // The size hint alone would not prove that the view uses it, so the height really laid out is
  // checked too.
  EXPECT_EQ(controller_->tableView()->visualRect(heading).height(), CurrenciesModel::kGroupRowHeight);

  // Cells: an enabled currency shows its rate, a disabled one its code, the default the star alone.
  EXPECT_EQ(cell(1)->name()->text(), u"Euro"_s);
  EXPECT_EQ(cell(1)->details()->text(), euro.ExRate);
  // isVisibleTo() asks whether the star is hidden within its own cell, so the answer does not
  // depend on whether the cell itself is on screen.
  EXPECT_FALSE(cell(1)->star()->isVisibleTo(cell(1)));
  EXPECT_EQ(cell(5)->details()->text(), u"GBP"_s);
  CurrencyCell* dollar = cell(2);
  EXPECT_TRUE(dollar->details()->text().isEmpty());
  EXPECT_TRUE(dollar->star()->isVisibleTo(dollar));
  // A label without a picture would still count as visible, so the pixmap is checked as well.
  EXPECT_FALSE(dollar->star()->pixmap().isNull());
  EXPECT_EQ(cell(0)->kind(), CurrencyCell::Kind::Heading);
  EXPECT_EQ(cell(0)->name()->text(), u"Active"_s);
}

TEST_F(CurrenciesControllerTest, DefaultCurrencyShowsTheStarEvenWhenDisabled) {
  document_->setDefaultCurrency(pound_);
  controller_->loadData();
  settle();
  CurrencyCell* pound = cell(rowOf(pound_));
  EXPECT_TRUE(pound->star()->isVisibleTo(pound));
  // As an ordinary disabled currency the pound showed its code, GBP; as the default it shows the
  // star in place of that text.
  EXPECT_TRUE(pound->details()->text().isEmpty());
  // Rates are now to the pound: none is stored and none leads to it, so none is shown (never a 1.00).
  EXPECT_TRUE(controller_->currencies()[size_t(rowOf(dollar_))].ExRate.isEmpty());
  EXPECT_TRUE(cell(rowOf(dollar_))->details()->text().isEmpty());
  EXPECT_TRUE(cell(rowOf(euro_))->details()->text().isEmpty());
  EXPECT_FALSE(cell(rowOf(dollar_))->star()->isVisibleTo(cell(rowOf(dollar_))));
}

TEST_F(CurrenciesControllerTest, RatesToTheDefaultGoThroughACurrencyWithRatesToBoth) {
  // Every stored rate is against the dollar; with the euro the default, the pound's rate goes through it.
  document_->queue().sync([&] {
    quenz::TCurrency pound = db().Currencies().Get(pound_);
    // Disabled currencies carry no rate, so the pound has to be enabled to show one.
    pound.Data.Enabled = true;
    db().Currencies().Update(pound);
    ASSERT_TRUE(db().SetExRate(pound_, dollar_, 1.27));
  });
  document_->setDefaultCurrency(euro_);
  controller_->loadData();
  settle();
  // One pound is 1.27 dollars and one euro is 1.0825 dollars, so a pound is 1.27 / 1.0825 = 1.173
  // euros, shown as €1.17.
  EXPECT_EQ(controller_->currencies()[size_t(rowOf(pound_))].ExRate, document_->format(1.27 / 1.0825, euro_, true));
  EXPECT_EQ(cell(rowOf(pound_))->details()->text(), u"€"_s + QLocale().toString(1.17, 'f', 2));
  // Only the euro's rate to the dollar is stored, so the dollar's rate is that one turned round: 1
  // / 1.0825, about 0.92 euros.
  EXPECT_EQ(cell(rowOf(dollar_))->details()->text(), document_->format(1 / 1.0825, euro_, true));
}

TEST_F(CurrenciesControllerTest, SearchKeepsHeadingsAndMatchesNameOrElseCodeAnywhereIgnoringCase) {
  // Each case gives the text typed and the currencies left, in list order. "an" is found in
  // "Japanese" and "Franc", while "gbp" is in no name and finds the pound by its code.
  const struct {
    QString text;
    QStringList shown;
  } cases[] = {
      {u""_s, {u"Euro"_s, u"US Dollar"_s, u"Japanese Yen"_s, u"Pound Sterling"_s, u"Swiss Franc"_s}},
      {u"zzz"_s, {}},
      {u"gbp"_s, {u"Pound Sterling"_s}},          // the code only
      {u"ur"_s, {u"Euro"_s}},                     // inside the name
      {u"DOLL"_s, {u"US Dollar"_s}},              // case ignored
      {u"an"_s, {u"Japanese Yen"_s, u"Swiss Franc"_s}},
      {u"u"_s, {u"Euro"_s, u"US Dollar"_s, u"Pound Sterling"_s}},
  };
  for (const auto& test : cases) {
    // The rows are read right after the text is set, with no settle(), so the filter has to work
    // at once on the rows already loaded. Each text replaces the one before, so the list both
    // shrinks and grows along the way.
    controller_->searchField()->setText(test.text);
    // Both headings are expected even with nothing under them: "zzz" leaves just "# Active" and "#
    // All". Euro and US Dollar are the enabled pair and belong under the first heading, the rest
    // under the second.
    QStringList expected{u"# Active"_s};
    QStringList others{u"# All"_s};
    for (const QString& name : test.shown)
      (name == u"Euro"_s || name == u"US Dollar"_s ? expected : others) << name;
    EXPECT_EQ(names(), expected + others) << test.text.toStdString();
  }
}

TEST_F(CurrenciesControllerTest, SearchKeepsTheSelectedCurrencySelected) {
  select(rowOf(pound_));
  controller_->searchField()->setText(u"p"_s);
  EXPECT_EQ(names(), (QStringList{u"# Active"_s, u"# All"_s, u"Japanese Yen"_s, u"Pound Sterling"_s}));
  const QModelIndexList rows = controller_->tableView()->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  // The search moves the pound from row 5 to row 3, so the selection has to follow the currency
  // and not the row number; rowOf() is asked again for that reason.
  EXPECT_EQ(rows.first().row(), rowOf(pound_));
  EXPECT_TRUE(controller_->deleteButton()->isEnabled());
}

TEST_F(CurrenciesControllerTest, SelectionTellsTheCurrencyAndWhetherItMayBeDeleted) {
  // A heading is reported as currency 0, the same value as for no selection, so a listener needs
  // no special case for headings.
  const struct {
    int row;
    uint64_t told;
    bool deletable;
  } cases[] = {
      {0, 0, false},                // "Active"
      {1, euro_, true},             // Euro
      {2, dollar_, false},          // the database's default currency
      {3, 0, false},                // "All"
      {5, pound_, true},            // Pound Sterling
      {6, franc_, false},           // built in
  };
  for (const auto& test : cases) {
    selected_->clear();
    select(test.row);
    // Moving the selection deselects one row and selects another, yet must be told once, with the
    // new currency.
    ASSERT_EQ(selected_->size(), 1) << test.row;
    EXPECT_EQ(selected_->first().at(0).value<uint64_t>(), test.told) << test.row;
    EXPECT_EQ(controller_->deleteButton()->isEnabled(), test.deletable) << test.row;
    EXPECT_EQ(controller_->deleteAction()->isEnabled(), test.deletable) << test.row;
  }
  selected_->clear();
  controller_->tableView()->selectionModel()->clearSelection();
  ASSERT_EQ(selected_->size(), 1);
  EXPECT_EQ(selected_->first().at(0).value<uint64_t>(), 0u);
  EXPECT_FALSE(controller_->deleteButton()->isEnabled());
}

TEST_F(CurrenciesControllerTest, SetDefaultIsOfferedForEnabledCurrenciesOnlyAndNeedsNoUndoStep) {
  // Row -1 stands for a menu opened on no row. Row 2 is already the default and is still offered
  // the command, because only being enabled counts.
  const struct {
    int row;
    bool offered;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, true}, {3, false}, {4, false}, {5, false}};
  for (const auto& test : cases) {
    controller_->setClickedRow(test.row);
    // The clicked row is set first, because validateMenuItems() decides from it whether the action
    // is enabled.
    controller_->validateMenuItems();
    EXPECT_EQ(controller_->setDefaultAction()->isEnabled(), test.offered) << test.row;
  }

  // Set default on a disabled currency does nothing even when asked directly.
  controller_->setClickedRow(rowOf(pound_));
  // Calling the slot directly passes by the disabled action, so the slot has to check the row for
  // itself.
  controller_->onSetDefaultClick();
  EXPECT_EQ(defaultCurrency(), dollar_);

  // The document must start out unchanged, or the later check that it is changed would prove
  // nothing.
  ASSERT_FALSE(document_->isChanged());
  QSignalSpy posted(document_.get(), &Document::posted);
  controller_->setClickedRow(rowOf(euro_));
  controller_->validateMenuItems();
  controller_->setDefaultAction()->trigger();
  // The new default can be read before settle(); only the list's reload has to be waited for.
  EXPECT_EQ(defaultCurrency(), euro_);
  settle();
  // More than one notification may be posted; what matters is that the first is the one that makes
  // lists reload.
  EXPECT_GE(posted.size(), 1);
  EXPECT_EQ(posted.first().at(0).toString(), kUpdateDataNotification);
  // A setting: saved with the file, with no undo step and no change image.
  EXPECT_TRUE(document_->isChanged());
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_EQ(autosync_->size(), 0);
  // The list reloaded: the star moved, rates are now in euros, and the euro may no longer be deleted.
  EXPECT_EQ(controller_->defaultCurrencyID(), euro_);
  EXPECT_TRUE(cell(rowOf(euro_))->star()->isVisibleTo(cell(rowOf(euro_))));
  EXPECT_EQ(controller_->currencies()[size_t(rowOf(dollar_))].ExRate, document_->format(1 / 1.0825, euro_, true));
  EXPECT_FALSE(controller_->canDeleteRow(rowOf(euro_)));
  // The dollar was protected only for being the default, not as a built-in currency, so it can be
  // deleted once the euro takes over.
  EXPECT_TRUE(controller_->canDeleteRow(rowOf(dollar_)));
}

TEST_F(CurrenciesControllerTest, DeleteRemovesTheCurrencyWithAnUndoStepAndAChangeImage) {
  select(rowOf(pound_));
  controller_->onDeleteClick();
  settle();
  // Reading a currency that is gone gives a record whose ID is 0.
  EXPECT_EQ(stored(pound_).Header.ID, 0u);
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_EQ(document_->undoStack()->undoText(), Document::undoActionName(Document::kUndoDelete));
  EXPECT_EQ(autosync_->size(), 1);
  EXPECT_EQ(names(), (QStringList{u"# Active"_s, u"Euro"_s, u"US Dollar"_s, u"# All"_s, u"Japanese Yen"_s,
                                  u"Swiss Franc"_s}));

  document_->undoStack()->undo();
  settle();
  EXPECT_EQ(stored(pound_).Name, U"Pound Sterling");
  // Undo brings the pound back under its old ID, and name order puts it in row 5 again.
  EXPECT_EQ(rowOf(pound_), 5);

  document_->undoStack()->redo();
  settle();
  EXPECT_EQ(stored(pound_).Header.ID, 0u);
  EXPECT_EQ(rowOf(pound_), -1);
}

TEST_F(CurrenciesControllerTest, DeleteLeavesTheDefaultTheBuiltInAndHeadingsAlone) {
  // The rows are worked out once, before the loop, and stay right because no pass may delete
  // anything: all five currencies must still be stored after each.
  for (int row : {0, rowOf(dollar_), 3, rowOf(franc_)}) {
    select(row);
    controller_->onDeleteClick();
    settle();
    EXPECT_EQ(storedAll().size(), 5u) << row;
    EXPECT_EQ(undoSteps(), 0) << row;
  }
  // Nothing selected: nothing happens.
  controller_->tableView()->selectionModel()->clearSelection();
  controller_->onDeleteClick();
  settle();
  EXPECT_EQ(storedAll().size(), 5u);
}

TEST_F(CurrenciesControllerTest, DeleteAsksAgainOnTheQueueWhetherTheCurrencyIsTheDefault) {
  // The list still shows the dollar as the default when the pound becomes it.
  select(rowOf(pound_));
  // A hidden list ignores update notifications, so it goes on holding the dollar as the default
  // and the pound as deletable. Only a check against the stored default can then stop the delete.
  controller_->hide();
  document_->setDefaultCurrency(pound_);
  controller_->onDeleteClick();
  settle();
  EXPECT_EQ(stored(pound_).Name, U"Pound Sterling");
  EXPECT_EQ(storedAll().size(), 5u);
}

TEST_F(CurrenciesControllerTest, DoubleClickOpensTheEditorForTheRowAndAHeadingForANewCurrency) {
  select(rowOf(euro_));
  // The handler takes no position and works on the selected row, which is why the row is selected
  // first.
  controller_->onTableViewDoubleClick();
  CurrencyEditController* editor = controller_->editController();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currencyID(), euro_);
  EXPECT_EQ(editor->document(), document_.get());
  Popover* popover = Popover::popoverForController(editor);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->behavior(), Popover::Behavior::Transient);
  // The editor opens before its data is there, so its fields can be checked only once it reports
  // itself loaded.
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isLoaded(); }));
  EXPECT_EQ(editor->code()->text(), u"EUR"_s);
  popover->dismiss();
  // The controller lets go of the editor some time after the popover is dismissed. Without this
  // wait the next part could find the first editor still there and take it for the new one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->editController() == nullptr; }));

  select(3);
  controller_->onTableViewDoubleClick();
  ASSERT_NE(controller_->editController(), nullptr);
  // ID 0 means a new currency, just as when the editor is opened by onAddClick().
  EXPECT_EQ(controller_->editController()->currencyID(), 0u);
  Popover::popoverForController(controller_->editController())->dismiss();
}

TEST_F(CurrenciesControllerTest, AddingThroughTheEditorListsTheNewCurrencyAndUndoTakesItAway) {
  controller_->onAddClick();
  CurrencyEditController* editor = controller_->editController();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currencyID(), 0u);
  // Typing waits for the load to finish, so that the load cannot come in after the texts are set.
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isLoaded(); }));
  editor->currencyName()->setText(u"Czech Koruna"_s);
  editor->code()->setText(u"CZK"_s);
  editor->symbol()->setText(u"Kč"_s);
  editor->symbolPosition()->setCurrentIndex(1);
  editor->onSaveClick();
  settle();
  // The new currency is enabled without being told to be, so it stands under "Active", where its
  // name puts it ahead of Euro.
  EXPECT_EQ(names(), (QStringList{u"# Active"_s, u"Czech Koruna"_s, u"Euro"_s, u"US Dollar"_s, u"# All"_s,
                                  u"Japanese Yen"_s, u"Pound Sterling"_s, u"Swiss Franc"_s}));
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_EQ(document_->undoStack()->undoText(), Document::undoActionName(Document::kUndoAdd));
  EXPECT_EQ(autosync_->size(), 1);
  // Its rate to the dollar: none stored yet, so none is shown.
  EXPECT_TRUE(controller_->currencies()[1].ExRate.isEmpty());

  document_->undoStack()->undo();
  settle();
  EXPECT_EQ(storedAll().size(), 5u);
  // Five currencies and two headings.
  EXPECT_EQ(names().size(), 7);
}

TEST_F(CurrenciesControllerTest, ReloadsOnTheUpdateNotificationOnlyWhileShown) {
  controller_->hide();
  addCurrency({U"Danish Krone", U"DKK", U"kr"});
  document_->post(kUpdateDataNotification);
  settle();
  EXPECT_FALSE(names().contains(u"Danish Krone"_s));

  // Another document's notification is not this list's business.
  controller_->show();
  Document other;
  other.post(kUpdateDataNotification);
  settle();
  // This also shows that becoming visible does not reload the list by itself: it has been shown
  // and settled, and still lacks the krone.
  EXPECT_FALSE(names().contains(u"Danish Krone"_s));

  document_->post(kUpdateDataNotification);
  settle();
  EXPECT_TRUE(names().contains(u"Danish Krone"_s));
}

TEST_F(CurrenciesControllerTest, TheSidebarReachesTheListByRegistryAndMetaObjectAlone) {
  // As the sidebar does it: made by identifier, handed the document and asked to load by name, and heard
  // by the signature of its selection signal.
  std::unique_ptr<QWidget> list(
      ControllerRegistry::shared().instantiateControllerWithIdentifier(u"CurrenciesController"_s));
  ASSERT_NE(qobject_cast<CurrenciesController*>(list.get()), nullptr);
  list->show();
  // invokeMethod() finds the method by name at run time and returns false if there is none that
  // fits, so renaming it or changing its parameter type would compile and fail only here.
  ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "setDocument", Q_ARG(Document*, document_.get())));
  ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "loadData"));
  settle();
  auto* controller = static_cast<CurrenciesController*>(list.get());
  EXPECT_EQ(controller->currencies().size(), 7u);
  const QMetaObject* meta = list->metaObject();
  // Qt keeps parameter types as the text written in the signal's declaration, so declaring it with
  // quint64 would make this lookup fail even where the two are the same type.
  const int signal = meta->indexOfSignal(QMetaObject::normalizedSignature("currencySelected(uint64_t)"));
  // indexOfSignal() gives -1 when nothing matches, and the spy below needs a real signal.
  ASSERT_GE(signal, 0);
  QSignalSpy told(list.get(), meta->method(signal));
  controller->tableView()->selectionModel()->select(controller->model()->index(1), QItemSelectionModel::ClearAndSelect);
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told.first().at(0).value<uint64_t>(), euro_);

  std::unique_ptr<QWidget> editor(
      ControllerRegistry::shared().instantiateControllerWithIdentifier(u"CurrencyEditController"_s));
  EXPECT_NE(qobject_cast<CurrencyEditController*>(editor.get()), nullptr);
}

TEST_F(CurrenciesControllerTest, WithoutADocumentNothingHappens) {
  CurrenciesController empty;
  empty.loadData();
  empty.onUpdateRatesClick();
  empty.onDeleteClick();
  empty.onAddClick();
  // Lets anything the calls may have posted run before the checks.
  QCoreApplication::processEvents();
  EXPECT_TRUE(empty.currencies().empty());
  // A running download hides this button, so finding it unhidden shows that none was started.
  EXPECT_FALSE(empty.updateRatesButton()->isHidden());
  EXPECT_EQ(empty.editController(), nullptr);
}

// ---- The rate download ---------------------------------------------------------------------------------

class CurrenciesRateDownloadTest : public CurrenciesControllerTest {
 protected:
  // Sends the download to the local server through the settings. Organization, application and
  // format are set before the first QSettings() is made, since a plain QSettings() takes its place
  // from them.
  void SetUp() override {
    QCoreApplication::setOrganizationName(u"quenz-tests"_s);
    QCoreApplication::setApplicationName(u"currencies-list"_s);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    CurrenciesControllerTest::SetUp();
    // setPath() has no effect on QSettings objects that already exist, so it has to come before
    // the clear() below.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(u"settings"_s));
    QSettings().clear();
    ASSERT_TRUE(server_.isListening());
    QSettings().setValue(ExRatesDownload::kHostSettingsKey, server_.url().toString());
    // The timeouts are static and outlast the test, which is why TearDown() sets them to 0 again.
    ExRatesDownload::setTimeouts(20000, 20000);
  }
  void TearDown() override {
    ExRatesDownload::setTimeouts(0, 0);
    QSettings().clear();
    CurrenciesControllerTest::TearDown();
  }

  // Starts the download from the list's button and waits until the list was told.
  void download() {
    // The button gives way to the progress indicator within the click itself, and its return is
    // the sign that the download has ended, whether it succeeded, failed or had nothing to ask.
    controller_->updateRatesButton()->click();
    EXPECT_TRUE(controller_->updateRatesButton()->isHidden());
    EXPECT_TRUE(controller_->progressIndicator()->isVisibleTo(controller_.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->updateRatesButton()->isHidden(); }, 30000));
    EXPECT_FALSE(controller_->progressIndicator()->isVisibleTo(controller_.get()));
    // The button may be back before the list has reloaded, so the reload is waited for separately.
    settle();
  }

  FakeQuotesServer server_;
};

TEST_F(CurrenciesRateDownloadTest, NewRatesAreStoredShownAndSentOnWithoutAnAlert) {
  // The answer is queued before the download starts, ready for the request it will make.
  server_.answerNext(FakeQuotesServer::Answer::ok("EURUSD,1.25\n"));
  download();
  ASSERT_EQ(server_.requests().size(), 1);
  // Only the two enabled currencies are asked for, as one pair; the three disabled ones are left
  // out.
  EXPECT_EQ(server_.lastCurrencies(), "EURUSD");
  EXPECT_DOUBLE_EQ(rate(euro_, dollar_), 1.25);
  EXPECT_EQ(controller_->alert(), nullptr);
  // The list reloaded with the new rate; the rates form one undo step and go out in a change image.
  EXPECT_EQ(controller_->currencies()[size_t(rowOf(euro_))].ExRate, document_->format(1.25, dollar_, true));
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_GE(autosync_->size(), 1);

  document_->undoStack()->undo();
  settle();
  // One undo brings back the earlier rate, and the list follows it without being asked to load.
  EXPECT_DOUBLE_EQ(rate(euro_, dollar_), 1.0825);
  EXPECT_EQ(controller_->currencies()[size_t(rowOf(euro_))].ExRate, document_->format(1.0825, dollar_, true));
}

TEST_F(CurrenciesRateDownloadTest, CurrenciesWithoutARateAreReportedAsPlainTextInAnAlert) {
  // A name that looks like markup is shown as it stands.
  const uint64_t rand = addCurrency({U"South African <b>Rand</b>", U"ZAR", U"R"});
  controller_->loadData();
  settle();
  // Three pairs asked (in name order, each worth more first by the stored rates), only one answered.
  server_.answerNext(FakeQuotesServer::Answer::ok("ZAREUR,n/a\nEURUSD,1.3\nUSDZAR,\n"));
  download();
  EXPECT_EQ(server_.lastCurrencies(), "ZAREUR,EURUSD,USDZAR");
  // "n/a" and an empty value both count as no answer, and neither keeps the good rate in the same
  // reply from being stored.
  EXPECT_DOUBLE_EQ(rate(euro_, dollar_), 1.3);
  Alert* alert = controller_->alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->alertStyle(), Alert::Style::Warning);
  EXPECT_EQ(alert->messageText(), u"Update failed"_s);
  // Only the start and the end of the text are pinned: the heading line, and the rand as the last
  // entry with its tags intact.
  EXPECT_TRUE(alert->informativeText().startsWith(u"Can't update currencies:\n"_s));
  EXPECT_TRUE(alert->informativeText().endsWith(u"\nSouth African <b>Rand</b> (ZAR)"_s));
  // A QLabel left to detect the format by itself could take the <b> in the name for markup and
  // drop the tags from view.
  EXPECT_EQ(alert->informativeLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->messageLabel()->textFormat(), Qt::PlainText);
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons().first()->text(), u"OK"_s);
  // The list reloaded all the same.
  EXPECT_EQ(controller_->currencies()[size_t(rowOf(euro_))].ExRate, document_->format(1.3, dollar_, true));
  EXPECT_NE(rowOf(rand), -1);
  alert->buttons().first()->click();
  // The alert is let go some time after the click, so its end is waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->alert() == nullptr; }));
}

TEST_F(CurrenciesRateDownloadTest, AServiceErrorIsReportedAndStoresNothing) {
  server_.answerNext(FakeQuotesServer::Answer::withStatus(503, "<html>down</html>"));
  download();
  EXPECT_DOUBLE_EQ(rate(euro_, dollar_), 1.0825);
  Alert* alert = controller_->alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(u"503"_s)) << alert->informativeText().toStdString();
  // The report gives the status code but must not carry the body the server sent with it.
  EXPECT_FALSE(alert->informativeText().contains(u"<html>"_s));
  EXPECT_EQ(alert->informativeLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CurrenciesRateDownloadTest, NothingToAskShowsNoAlertButTheListStillReloads) {
  // EURUSD is the one pair asked for in this document, so taking the dollar out of the updates
  // leaves nothing to ask.
  document_->queue().sync([&] {
    quenz::TCurrency dollar = db().Currencies().Get(dollar_);
    dollar.Data.UpdateExRates = false;
    db().Currencies().Update(dollar);
  });
  QSignalSpy posted(document_.get(), &Document::posted);
  download();
  // download() has still seen the button hide and come back, so the whole course is run even
  // though the server hears nothing.
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_EQ(controller_->alert(), nullptr);
  bool updateData = false;
  // Other notifications may be posted around it, so the update one may stand anywhere among them.
  for (const QList<QVariant>& post : posted) updateData |= post.at(0).toString() == kUpdateDataNotification;
  EXPECT_TRUE(updateData);
}

}  // namespace
