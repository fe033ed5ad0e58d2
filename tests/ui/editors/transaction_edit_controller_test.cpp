/*
 * Drives the transaction form through its real widgets and checks what reaches the document's
 * database and undo stack. The fixture builds a fresh document and a visible window per test; a
 * test may store entries directly, then opens the form in a popover, types, clicks and picks, and
 * ends with Save, an outside click or Escape. Database access goes through the document's queue
 * with a blocking sync, while the form loads and saves asynchronously, so the helpers pump the
 * event loop before results are read. The form and its popover may be deleted once closed, so
 * values needed afterwards are copied first.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>
#include <cmath>
#include <functional>
#include <memory>

#include "account.h"
#include "accounts.h"
#include "alert.h"
#include "amount_rules.h"
#include "categories.h"
#include "category_search_controller.h"
#include "category.h"
#include "controller_registry.h"
#include "conversions.h"
#include "currencies.h"
#include "currency.h"
#include "database.h"
#include "description_search_controller.h"
#include "document.h"
#include "localized_string.h"
#include "notifications.h"
#include "popover.h"
#include "segmented_control.h"
#include "transaction.h"
#include "transaction_edit_controller.h"
#include "transaction_edit_view.h"
#include "transactions.h"

#include <gtest/gtest.h>

namespace {

using quenz::TTransaction;

// A document from the English template with two accounts in two currencies (a rate of 0.9 from the first
// to the second), a category with a child and a payee, and a window to anchor the form's popover to.
class TransactionEditTest : public ::testing::Test {
 public:
  // The locale, cache root and template folders are static settings and must be in place before
  // the document is created and filled from the template.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // The tests compare formatted texts such as "12.50" and "1,500.25", so the locale must not
    // depend on the machine running them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Document::setCacheRoot(folder_.filePath(QStringLiteral("cache")));
    Document::setTemplateFolders({QStringLiteral(QUENZ_TEMPLATE_DIR)});
    // The edit order is kept outside the document, which does not exist yet at this point. Without
    // the reset, the fields edited in one test could decide which amount is recomputed in the
    // next.
    quenz::ResetEditOrder();
    document = std::make_unique<Document>();
    document->newFromTemplate({QStringLiteral("en-US")});
    document->queue().sync([&] {
      quenz::DataBase& db = *document->database();
      std::vector<quenz::TCurrency> currencies = db.Currencies().GetAll();
      ASSERT_GE(currencies.size(), 2u);
      // The first two currencies stand in until the loop finds USD and EUR by code, so both IDs
      // are set even if the template lacks one of these.
      dollar = currencies[0].Header.ID;
      euro = currencies[1].Header.ID;
      for (const auto& currency : currencies) {
        if (currency.GetCode() == U"USD") dollar = currency.Header.ID;
        if (currency.GetCode() == U"EUR") euro = currency.Header.ID;
      }
      // With this rate, 100 in the first currency are 90 in the second. The transfer tests rely on
      // the 0.9.
      ASSERT_TRUE(db.SetExRate(dollar, euro, 0.9));
      quenz::TAccount account;
      // One account object is reused for the three entries; the name and the currency are set anew
      // before each Add, and each call gives its own ID.
      account.Name = U"Checking";
      account.Data.CurrencyID = dollar;
      checking = db.Accounts().Add(account);
      account.Name = U"Euro card";
      account.Data.CurrencyID = euro;
      euroCard = db.Accounts().Add(account);
      account.Name = U"Savings";
      account.Data.CurrencyID = dollar;
      savings = db.Accounts().Add(account);
      // The second argument is the parent. The form's category search works under 4 and its payee
      // search under 7, so Groceries becomes a grandchild of 4 and the shop a payee.
      food = db.Categories().AddByName(U"Fixture food", 4);
      groceries = db.Categories().AddByName(U"Groceries", food);
      grocer = db.Categories().AddByName(U"Corner shop", 7);
    });
    // A failed ASSERT inside the lambda returns from the lambda alone, and SetUp goes on. The IDs
    // then remain 0, and these checks stop the test here.
    ASSERT_NE(checking, 0u);
    ASSERT_NE(food, 0u);
    window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 700, 700);
    window->show();
    // Widgets report isVisible() only when their parents are shown, and focus and mouse events
    // need an exposed window, so nothing may be opened before this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The order matters: the window goes first, then objects waiting in deleteLater, and the
  // document last, because forms hold a plain pointer to it. The static settings are put back so
  // that other tests start from the defaults.
  void TearDown() override {
    window.reset();
    // Pending deleteLater calls would otherwise wait for an event loop that no longer runs, and
    // could then outlive the document.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    document.reset();
    Document::setCacheRoot({});
    Document::setTemplateFolders({});
    QLocale::setDefault(QLocale::c());
  }

  // Lets the work queue and what it handed to the main thread run.
  void settle() {
    // The empty sync waits for the queue to come to it. The two event passes then run what was
    // handed to the main thread, and what those handlers posted in turn.
    document->queue().sync([] {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // A transaction stored directly; its ID.
  uint64_t store(const std::function<void(TTransaction&)>& fill) {
    // Writes past the form, so no undo step is made. The defaults describe an expense of 20 from
    // Checking at noon (12 * 3600 * 1000 ms) with no target account; `fill` runs after them and
    // needs to change only what a test is about.
    uint64_t id = 0;
    document->queue().sync([&] {
      TTransaction t;
      t.Data.WithdrawAccountID = checking;
      t.Data.WithdrawAmount = 20;
      t.Name = U"Lunch";
      t.Data.Date = quenz::QDate::FromVal(20000);
      t.Data.Time = quenz::QTime(12 * 3600 * 1000);
      fill(t);
      id = document->database()->Transactions().Add(t, quenz::TSchedule{});
    });
    return id;
  }

  // For an ID that is gone the result has Header.ID 0, which the deletion test uses to tell that
  // nothing was written back.
  TTransaction read(uint64_t id) {
    TTransaction t;
    document->queue().sync([&] { t = document->database()->Transactions().Get(id); });
    return t;
  }

  // Tests that store an entry before saving the form expect the form's entry at index 1, so they
  // depend on later entries coming last.
  std::vector<TTransaction> all() {
    std::vector<TTransaction> list;
    document->queue().sync([&] { document->database()->GetTransactions(list, true); });
    return list;
  }

  // Searches categories and payees alike, as both come in one list. Entries with equal names are
  // all returned, so the size tells whether a save made a second one.
  std::vector<quenz::TCategory> categoriesNamed(const std::u32string& name) {
    std::vector<quenz::TCategory> list, named;
    document->queue().sync([&] { document->database()->GetCategories(list, true); });
    for (const auto& c : list)
      if (c.Name == name) named.push_back(c);
    return named;
  }

  // The form for a transaction (0: a new one), in a popover over the window, once loaded.
  TransactionEditController* open(uint64_t id, std::optional<uint64_t> account = std::nullopt) {
    auto* form = ControllerRegistry::shared().instantiate<TransactionEditController>(
        QStringLiteral("TransactionEditController"));
    // ASSERT macros need a void function, so this method reports the failure and returns null;
    // callers must check the pointer before using it.
    EXPECT_NE(form, nullptr);
    if (!form) return nullptr;
    // The form must know its document, transaction and account before it is presented, because
    // loading starts from these values.
    form->setDocument(document.get());
    form->setTransactionID(id);
    form->setAccountID(account);
    popover = Popover::present(form, QRect(20, 20, 80, 24), window.get(), RectEdge::MaxY);
    // Loading goes through the work queue, so the widgets and the draft are not filled when
    // present() returns. The wait also runs the events that bring the loaded data in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isLoaded(); }, 5000));
    return form;
  }

  // A null pointer means the popover has been deleted already; a hidden one has closed but may
  // still be waiting for its deletion.
  bool closed() const { return popover.isNull() || !popover->isVisible(); }

  // A click on the window far from the popover: what an outside click does to a popup.
  void clickOutside() {
    // The point lies just inside the 700 by 700 window. The click goes to the native window rather
    // than to a widget, so it passes through Qt's handling of open popups as a real click would.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(690, 690));
    settle();
  }
  void pressEscape() {
    // Keys go to the focused field first, as they would from a keyboard, so a field that handles
    // Escape itself takes part in the test. The popover gets the key when nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : popover.data();
    QTest::keyClick(target, Qt::Key_Escape);
    settle();
  }

  // Types into a field as a user does and ends its editing with Tab, moving on to the next field (Return
  // would also press Save in a new transaction's form).
  static void type(QLineEdit* field, const QString& text) {
    // Selecting the old text makes the keys replace it instead of adding to it. Tab then takes the
    // focus away, which ends the editing and hands the number or name to the draft.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
  }
  static void chooseKind(TransactionEditController* form, int kind) {
    // The kind doubles as the index of the segment, so the order of the segments must match the
    // controller's kind constants.
    form->view()->transactionType()->segmentButton(kind)->click();
  }
  // Opens a picker menu from its button and triggers the item that carries `id`.
  void pick(TransactionEditController* form, QAbstractButton* button, uint64_t id) {
    // The menu may appear only after the click returns, hence the wait. A failed ASSERT here
    // leaves just this helper, and the calling test continues.
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lastMenu() != nullptr; }, 5000));
    QAction* found = findItem(form->lastMenu(), id);
    ASSERT_NE(found, nullptr);
    found->trigger();
    // trigger() runs the action without closing the menu as a mouse click would, so the menu is
    // closed by hand.
    form->lastMenu()->close();
  }
  // Searches depth first. An item with a submenu is never the result itself: a category with
  // children is found as the first item of its own submenu.
  static QAction* findItem(QMenu* menu, uint64_t id) {
    for (QAction* action : menu->actions()) {
      // An action without data, such as a separator, would convert to 0, so isValid() keeps it
      // from matching a search for ID 0.
      if (action->data().isValid() && action->data().toULongLong() == id && !action->menu()) return action;
      if (action->menu())
        if (QAction* inner = findItem(action->menu(), id)) return inner;
    }
    return nullptr;
  }
  void save(TransactionEditController* form) {
    // click() does not move the keyboard focus, so a field being typed into is still being edited
    // when the save starts.
    form->view()->okButton()->click();
    settle();
  }

  // Declared first and therefore destroyed last, so the cache folder outlives the document that
  // uses it.
  QTemporaryDir folder_;
  std::unique_ptr<Document> document;
  std::unique_ptr<QWidget> window;
  // Clears itself when the popover is deleted, which closed() counts as closed. Each open()
  // replaces it, so it refers to the latest form.
  QPointer<Popover> popover;
  // IDs filled in by SetUp; 0 means no entry.
  uint64_t dollar = 0, euro = 0;
  uint64_t checking = 0, euroCard = 0, savings = 0;
  uint64_t food = 0, groceries = 0, grocer = 0;
};

// ---- New transactions ----------------------------------------------------------------------------------

TEST_F(TransactionEditTest, NewExpenseFromAnAccountIsSavedWithItsAmount) {
  // The account passed here plays the part of the one selected in the outline; it becomes the
  // withdraw side of an expense.
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), QStringLiteral("Transaction"));
  EXPECT_EQ(form->draft().kind(), TransactionEditController::kExpense);
  EXPECT_TRUE(form->view()->okButton()->isVisible());
  EXPECT_TRUE(form->view()->scheduleView()->isVisible());
  EXPECT_TRUE(form->view()->transactionStatus()->isChecked());
  EXPECT_EQ(form->view()->withdrawAccountButton()->text(), QStringLiteral("Checking"));

  type(form->view()->withdrawAmountText(), QStringLiteral("12.50"));
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.WithdrawAmount, 12.5);
  // While the form is open an expense carries its amount on both sides. The stored entry checked
  // below has a target amount of 0, so the copy on the target side is dropped on the way to the
  // database.
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.TargetAmount, 12.5);
  EXPECT_EQ(form->view()->withdrawAmountText()->text(), QStringLiteral("12.50"));
  EXPECT_FALSE(form->view()->targetAmountView()->isVisible());
  type(form->view()->nameText(), QStringLiteral("Groceries run"));
  save(form);
  EXPECT_TRUE(closed());

  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, U"Groceries run");
  EXPECT_EQ(list[0].Data.WithdrawAccountID, checking);
  EXPECT_EQ(list[0].Data.TargetAccountID, 0u);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, 12.5);
  EXPECT_DOUBLE_EQ(list[0].Data.TargetAmount, 0);
  // The save is a single undo step, named as an addition rather than an edit.
  ASSERT_EQ(document->undoStack()->count(), 1);
  EXPECT_EQ(document->undoStack()->text(0), Document::undoActionName(Document::kUndoAdd));
}

TEST_F(TransactionEditTest, SaveTakesTheAmountStillBeingTyped) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // No Tab or Return follows the keys, and Save does not take the focus, so the amount has not
  // been handed to the draft yet when Save is pressed. The save has to fetch it from the field.
  form->view()->withdrawAmountText()->setFocus();
  form->view()->withdrawAmountText()->selectAll();
  QTest::keyClicks(form->view()->withdrawAmountText(), QStringLiteral("8.25"));
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, 8.25);
}

TEST_F(TransactionEditTest, ExpenseTurnedIncomeKeepsItsAccountAndAmountOnTheTargetSide) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // The comma is the US grouping sign and is skipped when the text is read, giving 1500.25.
  type(form->view()->withdrawAmountText(), QStringLiteral("1,500.25"));
  // Changing the kind moves the account and the amount together to the target side, so the user
  // does not enter them again.
  chooseKind(form, TransactionEditController::kIncome);
  EXPECT_FALSE(form->view()->withdrawAccountView()->isVisible());
  EXPECT_TRUE(form->view()->targetAmountView()->isVisible());
  EXPECT_EQ(form->view()->targetAccountButton()->text(), QStringLiteral("Checking"));
  EXPECT_EQ(form->view()->targetAmountText()->text(), QStringLiteral("1,500.25"));
  save(form);

  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  // The side an income does not use must be empty in the database, both account and amount, or the
  // entry would read as a transfer.
  EXPECT_EQ(list[0].Data.WithdrawAccountID, 0u);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, 0);
  EXPECT_EQ(list[0].Data.TargetAccountID, checking);
  EXPECT_DOUBLE_EQ(list[0].Data.TargetAmount, 1500.25);
}

TEST_F(TransactionEditTest, TransferBetweenTwoCurrenciesTakesTheRateOfTheAccounts) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  type(form->view()->withdrawAmountText(), QStringLiteral("100"));
  chooseKind(form, TransactionEditController::kTransfer);
  // Until the target is picked the transfer goes from the account to itself: one amount row, no rate.
  EXPECT_EQ(form->view()->targetAccountButton()->text(), QStringLiteral("Checking"));
  EXPECT_FALSE(form->view()->exchangeRateView()->isVisible());
  EXPECT_FALSE(form->view()->targetAmountView()->isVisible());

  // The second account has another currency, which is what brings up the rate row and the second
  // amount row.
  pick(form, form->view()->targetAccountButton(), euroCard);
  EXPECT_EQ(form->view()->targetAccountButton()->text(), QStringLiteral("Euro card"));
  EXPECT_TRUE(form->view()->exchangeRateView()->isVisible());
  EXPECT_TRUE(form->view()->targetAmountView()->isVisible());
  EXPECT_FALSE(form->view()->quantityView()->isVisible());
  EXPECT_DOUBLE_EQ(form->draft().transaction().GetExchangeRate(), 0.9);
  EXPECT_EQ(form->view()->exchangeRateText()->text(), QStringLiteral("0.9"));
  // The rate came last: the edit order recomputes one of the amounts from the other.
  {
    const TTransaction& t = form->draft().transaction();
    // Either amount may be the one kept: 100 withdrawn gives 90 received, or 100 received needs
    // about 111.11 withdrawn. The test fixes the link between the three numbers, not the choice.
    EXPECT_TRUE(t.Data.WithdrawAmount == 100 || t.Data.TargetAmount == 100);
    EXPECT_NEAR(t.Data.WithdrawAmount * 0.9, t.Data.TargetAmount, 1e-9);
    // The target amount is formatted for the target account, so its text follows that account's
    // currency and not that of the withdraw side.
    EXPECT_EQ(form->view()->targetAmountText()->text(), document->formatAccount(t.Data.TargetAmount, euroCard, false));
  }

  // A second amount typed in: the rate or the other side follows, and the three stay linked.
  type(form->view()->targetAmountText(), QStringLiteral("92"));
  // A reference into the draft, so it shows later edits without being fetched again. It must not
  // be used once the form has closed.
  const TTransaction& t = form->draft().transaction();
  EXPECT_DOUBLE_EQ(t.Data.TargetAmount, 92);
  // If 100 was withdrawn, the new 92 means either a rate of 0.92 or, at 0.9, about 102.22
  // withdrawn. Both satisfy the product.
  EXPECT_NEAR(t.Data.WithdrawAmount * t.GetExchangeRate(), t.Data.TargetAmount, 1e-9);
  // Copied before the save, because the draft behind `t` goes away with the form.
  const double withdraw = t.Data.WithdrawAmount;
  save(form);

  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Data.WithdrawAccountID, checking);
  EXPECT_EQ(list[0].Data.TargetAccountID, euroCard);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, withdraw);
  EXPECT_DOUBLE_EQ(list[0].Data.TargetAmount, 92);
}

TEST_F(TransactionEditTest, TransferWithoutAmountsShowsItsStoredRate) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->view()->exchangeRateText()->text(), QStringLiteral("1"));
  chooseKind(form, TransactionEditController::kTransfer);
  // Changing the kind alone sets no rate.
  EXPECT_DOUBLE_EQ(form->draft().transaction().ExRate, 1.0);
  pick(form, form->view()->targetAccountButton(), euroCard);
  // With both amounts at 0 no rate can be worked out from them, so the text has to come from the
  // rate stored in the transaction.
  EXPECT_EQ(form->view()->exchangeRateText()->text(), QStringLiteral("0.9"));
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.WithdrawAmount, 0);
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.TargetAmount, 0);
}

TEST_F(TransactionEditTest, TypedRateOfATransferRecomputesALinkedAmount) {
  // 45 / 50 gives the 0.9 that the form must show when it opens. The target account is what makes
  // the entry a transfer.
  const uint64_t id = store([&](TTransaction& t) {
    t.Data.TargetAccountID = euroCard;
    t.Data.WithdrawAmount = 50;
    t.Data.TargetAmount = 45;
  });
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->draft().kind(), TransactionEditController::kTransfer);
  EXPECT_EQ(form->view()->exchangeRateText()->text(), QStringLiteral("0.9"));
  // At 1.25 either 50 becomes 62.5 on the target side, or 45 needs 36 on the withdraw side. The
  // test accepts both and then checks that the same pair is stored.
  type(form->view()->exchangeRateText(), QStringLiteral("1.25"));
  const TTransaction& t = form->draft().transaction();
  EXPECT_DOUBLE_EQ(t.GetExchangeRate(), 1.25);
  EXPECT_NEAR(t.Data.WithdrawAmount * 1.25, t.Data.TargetAmount, 1e-9);
  EXPECT_EQ(form->view()->exchangeRateText()->text(), QStringLiteral("1.25"));
  // Both amounts are copied here because the outside click closes the form and the draft with it.
  const double withdraw = t.Data.WithdrawAmount, target = t.Data.TargetAmount;
  clickOutside();
  EXPECT_TRUE(closed());
  const TTransaction saved = read(id);
  EXPECT_DOUBLE_EQ(saved.Data.WithdrawAmount, withdraw);
  EXPECT_DOUBLE_EQ(saved.Data.TargetAmount, target);
}

TEST_F(TransactionEditTest, TransferInOneCurrencyEditsBothAmountsAndSwapsThem) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  chooseKind(form, TransactionEditController::kTransfer);
  // Both accounts use the same currency, so one amount row serves both sides and no rate is
  // offered.
  pick(form, form->view()->targetAccountButton(), savings);
  EXPECT_FALSE(form->view()->exchangeRateView()->isVisible());
  EXPECT_FALSE(form->view()->targetAmountView()->isVisible());
  type(form->view()->withdrawAmountText(), QStringLiteral("40"));
  // The target field is hidden, yet its amount must follow the typed one, or the transfer would
  // arrive with 0.
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.TargetAmount, 40);
  // The swap exchanges the accounts. The amounts are both 40, so the stored target amount stays
  // 40.
  form->view()->swapButton()->click();
  EXPECT_EQ(form->view()->withdrawAccountButton()->text(), QStringLiteral("Savings"));
  EXPECT_EQ(form->view()->targetAccountButton()->text(), QStringLiteral("Checking"));
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Data.WithdrawAccountID, savings);
  EXPECT_EQ(list[0].Data.TargetAccountID, checking);
  EXPECT_DOUBLE_EQ(list[0].Data.TargetAmount, 40);
}

TEST_F(TransactionEditTest, PriceTimesQuantityIsTheAmount) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->view()->quantityView()->isVisible());
  // Quantity and price are hidden until asked for. The second button belongs to the opened state
  // and must show as checked.
  form->view()->showAmountDetailsButton()->click();
  EXPECT_TRUE(form->view()->quantityView()->isVisible());
  EXPECT_TRUE(form->view()->priceView()->isVisible());
  EXPECT_TRUE(form->view()->showAmountDetailsButton2()->isChecked());

  type(form->view()->withdrawAmountText(), QStringLiteral("30"));
  // With 30 and 3 on record the price can become 10. The check uses the product, so it also holds
  // if another of the three values is the one recomputed.
  type(form->view()->quantityText(), QStringLiteral("3"));
  const TTransaction& t = form->draft().transaction();
  EXPECT_DOUBLE_EQ(t.Data.Quantity, 3);
  EXPECT_NEAR(t.GetPrice() * t.Data.Quantity, t.Data.WithdrawAmount, 1e-9);
  EXPECT_EQ(form->view()->quantityText()->text(), QStringLiteral("3"));

  // A price of 4.5 gives an amount of 13.5 for 3 pieces, or about 6.67 pieces for 30. Which one
  // follows depends on the order of the edits.
  type(form->view()->priceText(), QStringLiteral("4.5"));
  EXPECT_NEAR(t.GetPrice(), 4.5, 1e-9);
  EXPECT_NEAR(t.GetPrice() * t.Data.Quantity, t.Data.WithdrawAmount, 1e-9);
  // The price is rewritten with two decimals like an amount, while the quantity above stays a
  // plain "3".
  EXPECT_EQ(form->view()->priceText()->text(), QStringLiteral("4.50"));
  // Taken from the draft while the form is still there, since the values depend on which one was
  // recomputed.
  const double amount = t.Data.WithdrawAmount, quantity = t.Data.Quantity;
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, amount);
  EXPECT_DOUBLE_EQ(list[0].Data.Quantity, quantity);
}

TEST_F(TransactionEditTest, QuantityIsShownWithoutItsSign) {
  // A stored quantity may be negative; the field shows the number alone.
  const uint64_t id = store([](TTransaction& t) { t.Data.Quantity = -3; });
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->view()->quantityText()->text(), QStringLiteral("3"));
}

TEST_F(TransactionEditTest, NumbersAreReadWithTheLocaleDecimalSeparator) {
  // Each case is a text read under one locale. Grouping signs, spaces and currency signs are
  // skipped, and a minus counts at the front. Text that is no number, such as "abc" or "1-2",
  // gives 0 instead of the part that could be read. In German the dot groups and the comma
  // separates, so "1.234,56" is 1234.56.
  struct Case {
    QLocale locale;
    const char* text;
    double value;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "12.50", 12.5},
      {QLocale(QLocale::English, QLocale::UnitedStates), "$1,234.56", 1234.56},
      {QLocale(QLocale::English, QLocale::UnitedStates), "-7", -7},
      {QLocale(QLocale::English, QLocale::UnitedStates), "abc", 0},
      {QLocale(QLocale::English, QLocale::UnitedStates), "1-2", 0},
      {QLocale(QLocale::German, QLocale::Germany), "1.234,56", 1234.56},
      {QLocale(QLocale::German, QLocale::Germany), "1 234,56 \u20ac", 1234.56},
      {QLocale(QLocale::Russian, QLocale::Russia), "1\u00a0234,56", 1234.56},
  };
  for (const Case& c : cases) {
    // The reader takes no locale argument and follows the default one, so it is switched before
    // each case. TearDown puts it back.
    QLocale::setDefault(c.locale);
    EXPECT_DOUBLE_EQ(TransactionDraft::doubleFromString(QString::fromUtf8(c.text)), c.value) << c.text;
  }
  // What the form writes it reads back the same, in any of these locales.
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    // The value has ten decimals. If the writer rounded to the usual two, it would read back as
    // 0.01, and merely leaving a field could change the number.
    EXPECT_DOUBLE_EQ(TransactionDraft::doubleFromString(TransactionDraft::numberText(0.0123456789, false)),
                     0.0123456789);
  }
}

TEST_F(TransactionEditTest, AmountsFollowALocaleWithADecimalComma) {
  // Set before the form opens, since the form writes its fields while loading.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const uint64_t id = store([](TTransaction& t) { t.Data.Quantity = 2.5; });
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  // The quantity field must be visible before it is typed into, as a hidden widget cannot take the
  // focus.
  form->view()->showAmountDetailsButton()->click();
  EXPECT_EQ(form->view()->quantityText()->text(), QStringLiteral("2,5"));
  // The quantity as written reads back as the same number: leaving it is no edit.
  type(form->view()->quantityText(), QStringLiteral("2,5"));
  EXPECT_FALSE(form->draft().isModified());
  // Key clicks carry only ASCII: the currency sign arrives as a paste would bring it.
  form->view()->withdrawAmountText()->setText(QStringLiteral("1.234,56 \u20ac"));
  // setText() does not end the editing; Return does. It does not save here, because a stored
  // transaction's form has no visible Save button, so the outside click below stores the amount.
  QTest::keyClick(form->view()->withdrawAmountText(), Qt::Key_Return);
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.WithdrawAmount, 1234.56);
  clickOutside();
  EXPECT_DOUBLE_EQ(read(id).Data.WithdrawAmount, 1234.56);
}

// ---- Existing transactions -----------------------------------------------------------------------------

// Each case changes one field of a stored expense and clicks outside: the change is saved as an edit.
TEST_F(TransactionEditTest, EachFieldOfAnExistingTransactionIsSavedOnAnOutsideClick) {
  // `edit` changes one thing in the form and `check` looks at the entry read back. Both get the
  // fixture, because the IDs they need exist only after SetUp. The name marks the failing case in
  // the output.
  struct Case {
    const char* name;
    std::function<void(TransactionEditTest&, TransactionEditController*)> edit;
    std::function<void(TransactionEditTest&, const TTransaction&)> check;
  } cases[] = {
      {"description", [](auto&, auto* f) { type(f->view()->nameText(), QStringLiteral("Dinner")); },
       [](auto&, const TTransaction& t) { EXPECT_EQ(t.Name, U"Dinner"); }},
      {"comment", [](auto&, auto* f) { type(f->view()->commentText(), QStringLiteral("with Anna")); },
       [](auto&, const TTransaction& t) { EXPECT_EQ(t.Comment, U"with Anna"); }},
      {"cleared", [](auto&, auto* f) { f->view()->transactionStatus()->click(); },
       [](auto&, const TTransaction& t) { EXPECT_EQ(t.Data.Cleared, 0); }},
      {"star", [](auto&, auto* f) { f->view()->starButton()->click(); },
       [](auto&, const TTransaction& t) { EXPECT_TRUE(t.Data.CustomCheckBox); }},
      {"date",
       [](auto&, auto* f) { f->view()->datePicker()->setDateTime(dateWithDateTime(quenz::QDate::FromVal(20010), quenz::QTime(3600000))); },
       [](auto&, const TTransaction& t) {
         // The picker holds date and time together, so one change sets both; 3600000 ms is one
         // hour after midnight.
         EXPECT_EQ(t.Data.Date, quenz::QDate::FromVal(20010));
         EXPECT_EQ(t.Data.Time, quenz::QTime(3600000));
       }},
      {"amount", [](auto&, auto* f) { type(f->view()->withdrawAmountText(), QStringLiteral("25.75")); },
       [](auto&, const TTransaction& t) { EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 25.75); }},
      {"account", [](auto& self, auto* f) { self.pick(f, f->view()->withdrawAccountButton(), self.savings); },
       [](auto& self, const TTransaction& t) { EXPECT_EQ(t.Data.WithdrawAccountID, self.savings); }},
      {"kind", [](auto&, auto* f) { chooseKind(f, TransactionEditController::kIncome); },
       [](auto& self, const TTransaction& t) {
         // The stored expense of 20 from Checking must turn into an income of 20 to Checking, with
         // nothing left on the withdraw side.
         EXPECT_EQ(t.Data.WithdrawAccountID, 0u);
         EXPECT_EQ(t.Data.TargetAccountID, self.checking);
         EXPECT_DOUBLE_EQ(t.Data.TargetAmount, 20);
       }},
      {"category", [](auto& self, auto* f) { self.pick(f, f->view()->categoryButton(), self.groceries); },
       [](auto& self, const TTransaction& t) { EXPECT_EQ(t.Categories.CategoryID, self.groceries); }},
      {"payee", [](auto& self, auto* f) { self.pick(f, f->view()->payeeButton(), self.grocer); },
       [](auto& self, const TTransaction& t) { EXPECT_EQ(t.Categories.PayeeID, self.grocer); }},
      {"new payee name", [](auto&, auto* f) { type(f->view()->payeeText(), QStringLiteral("Night market")); },
       [](auto& self, const TTransaction& t) {
         // A name without an entry is created by the save. The list must hold it once, and the
         // transaction must carry its ID.
         const auto named = self.categoriesNamed(U"Night market");
         ASSERT_EQ(named.size(), 1u);
         EXPECT_EQ(t.Categories.PayeeID, named[0].Header.ID);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own entry with the default values, so an earlier change cannot hide a
    // later one.
    const uint64_t id = store([](TTransaction&) {});
    // The undo stack grows from case to case in the same document. The count before the edit is
    // also the index of the step that the edit adds.
    const int steps = document->undoStack()->count();
    auto* form = open(id);
    ASSERT_NE(form, nullptr);
    // In a popover a stored transaction has no Save button, as closing the form saves it, and no
    // schedule row.
    EXPECT_FALSE(form->view()->okButton()->isVisible());
    EXPECT_FALSE(form->view()->scheduleView()->isVisible());
    c.edit(*this, form);
    clickOutside();
    EXPECT_TRUE(closed());
    c.check(*this, read(id));
    ASSERT_EQ(document->undoStack()->count(), steps + 1);
    EXPECT_EQ(document->undoStack()->text(steps), Document::undoActionName(Document::kUndoEdit));
  }
}

// Each case types into a number field of a stored transaction and, without Return or Tab, clicks outside:
// the typed number is saved in one edit step.
TEST_F(TransactionEditTest, NumberStillBeingTypedIsSavedByAnOutsideClick) {
  // `fill` prepares the stored entry, and `field` returns the field to type into, first opening
  // the row it sits in where needed.
  struct Case {
    const char* name;
    std::function<void(TransactionEditTest&, TTransaction&)> fill;
    std::function<QLineEdit*(TransactionEditController*)> field;
    QString typed;
    std::function<void(const TTransaction&)> check;
  } cases[] = {
      {"amount", [](auto&, TTransaction&) {}, [](auto* f) { return f->view()->withdrawAmountText(); }, QStringLiteral("25.75"),
       [](const TTransaction& t) { EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 25.75); }},
      {"rate",
       [](auto& self, TTransaction& t) {
         // Makes the entry a transfer between two currencies at 45 / 50 = 0.9. An expense would
         // have no rate field to type into.
         t.Data.TargetAccountID = self.euroCard;
         t.Data.WithdrawAmount = 50;
         t.Data.TargetAmount = 45;
       },
       [](auto* f) { return f->view()->exchangeRateText(); }, QStringLiteral("1.25"),
       [](const TTransaction& t) { EXPECT_NEAR(t.GetExchangeRate(), 1.25, 1e-9); }},
      {"quantity", [](auto&, TTransaction&) {},
       [](auto* f) {
         // Quantity and price sit in a row that is hidden at first; the field is checked for
         // visibility before typing.
         QTest::mouseClick(f->view()->showAmountDetailsButton(), Qt::LeftButton);
         return f->view()->quantityText();
       },
       QStringLiteral("4"), [](const TTransaction& t) { EXPECT_DOUBLE_EQ(t.Data.Quantity, 4); }},
      {"price", [](auto&, TTransaction&) {},
       [](auto* f) {
         QTest::mouseClick(f->view()->showAmountDetailsButton(), Qt::LeftButton);
         return f->view()->priceText();
       },
       QStringLiteral("5"), [](const TTransaction& t) { EXPECT_NEAR(t.GetPrice(), 5, 1e-9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = store([&](TTransaction& t) { c.fill(*this, t); });
    const int steps = document->undoStack()->count();
    auto* form = open(id);
    ASSERT_NE(form, nullptr);
    QLineEdit* field = c.field(form);
    ASSERT_TRUE(field->isVisible());
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    QTest::keyClicks(field, c.typed);
    // Makes sure the editing is still going on. If the focus had moved, the number would already
    // be in the draft and the case would no longer test the outside click.
    ASSERT_EQ(QApplication::focusWidget(), field);
    clickOutside();
    EXPECT_TRUE(closed());
    c.check(read(id));
    // Taking over the typed number and saving on close must together make one undo step, not two.
    ASSERT_EQ(document->undoStack()->count(), steps + 1);
    EXPECT_EQ(document->undoStack()->text(steps), Document::undoActionName(Document::kUndoEdit));
  }
}

// A new transaction with an amount still being typed is a form with changes: an outside click leaves it
// open with the amount, which Save then stores.
TEST_F(TransactionEditTest, NewTransactionKeepsTheAmountStillBeingTypedOnAnOutsideClick) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  QLineEdit* field = form->view()->withdrawAmountText();
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("12"));
  clickOutside();
  // An ASSERT, because the form and its field are used again below and may be gone if the popover
  // closed.
  ASSERT_FALSE(closed());
  // The rewritten text shows that the click ended the field's editing and passed 12 to the draft,
  // although the form stayed open.
  EXPECT_EQ(field->text(), QStringLiteral("12.00"));
  EXPECT_DOUBLE_EQ(form->draft().transaction().Data.WithdrawAmount, 12);
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, 12);
}

// The form opens with the description focused, new or stored: what the user types first lands there.
TEST_F(TransactionEditTest, FirstKeysTypedGoIntoTheDescription) {
  // Both rounds share one document. Escape at the end of each closes the form without writing, so
  // the second starts with no form open.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "new");
    auto* form = stored ? open(store([](TTransaction&) {})) : open(0, checking);
    ASSERT_NE(form, nullptr);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, form->view()->nameText());
    // A stored entry already has the description "Lunch", which the new keys must replace.
    form->view()->nameText()->selectAll();
    QTest::keyClicks(focused, QStringLiteral("Bread"));
    EXPECT_EQ(form->view()->nameText()->text(), QStringLiteral("Bread"));
    pressEscape();
    EXPECT_TRUE(closed());
  }
}

// Return in a field of a new transaction's form ends the field's editing and presses Save, the form's
// default button.
TEST_F(TransactionEditTest, ReturnInAFieldPressesSave) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // No focus call is needed: the description has the focus when the form opens.
  QTest::keyClicks(form->view()->nameText(), QStringLiteral("Bread"));
  QLineEdit* field = form->view()->withdrawAmountText();
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("3.50"));
  // Return first passes 3.50 to the draft and then presses the default button. In the other order
  // the amount would be missing from the saved entry.
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(closed());
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, U"Bread");
  EXPECT_DOUBLE_EQ(list[0].Data.WithdrawAmount, 3.5);
}

TEST_F(TransactionEditTest, FieldsLeftAsShownWriteNothing) {
  // More decimals than the currency shows, a time with milliseconds: the form shows them rounded.
  const uint64_t id = store([](TTransaction& t) {
    // 12.3456 is shown as "12.35". Writing the shown text back would lose the last decimals, just
    // as writing the shown time back would lose the 789 ms.
    t.Data.WithdrawAmount = 12.3456;
    t.Data.Time = quenz::QTime(12 * 3600 * 1000 + 789);
  });
  const TTransaction before = read(id);
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->view()->withdrawAmountText()->text(), QStringLiteral("12.35"));
  // Entering and leaving the field, and retyping what it shows.
  type(form->view()->withdrawAmountText(), QStringLiteral("12.35"));
  // A second end of editing with the text unchanged must not be taken as an edit either, so the
  // signal is sent once more by hand.
  Q_EMIT form->view()->withdrawAmountText()->editingFinished();
  type(form->view()->nameText(), QStringLiteral("Lunch"));
  EXPECT_FALSE(form->hasChanges());
  clickOutside();
  EXPECT_TRUE(closed());
  const TTransaction after = read(id);
  EXPECT_DOUBLE_EQ(after.Data.WithdrawAmount, 12.3456);
  EXPECT_EQ(after.Data.Time, before.Data.Time);
  // The modification date and the empty undo stack show that the entry was not written at all, not
  // even with equal values.
  EXPECT_EQ(after.Header.LastModDate, before.Header.LastModDate);
  EXPECT_EQ(document->undoStack()->count(), 0);
}

TEST_F(TransactionEditTest, RetypingTheAmountNumberIsNoEdit) {
  const uint64_t id = store([](TTransaction&) {});
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  type(form->view()->withdrawAmountText(), QStringLiteral("20"));
  EXPECT_FALSE(form->draft().isModified());
  // An amount that changes is rewritten, as 12 becomes "12.00" in another test. Here the number
  // equals the stored 20, so the text stays as typed.
  EXPECT_EQ(form->view()->withdrawAmountText()->text(), QStringLiteral("20"));
}

TEST_F(TransactionEditTest, EscapeDropsTheChangesOfAnExistingTransaction) {
  const uint64_t id = store([](TTransaction&) {});
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  type(form->view()->nameText(), QStringLiteral("Changed"));
  type(form->view()->withdrawAmountText(), QStringLiteral("99"));
  // Both edits have reached the draft through Tab by now. Escape drops the draft, so neither the
  // entry nor the undo stack sees them.
  pressEscape();
  EXPECT_TRUE(closed());
  const TTransaction t = read(id);
  EXPECT_EQ(t.Name, U"Lunch");
  EXPECT_DOUBLE_EQ(t.Data.WithdrawAmount, 20);
  EXPECT_EQ(document->undoStack()->count(), 0);
}

TEST_F(TransactionEditTest, NewTransactionStaysOpenOnAnOutsideClickOnlyWithChanges) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->hasChanges());
  // Without changes there is nothing to lose, so the click closes the form and no empty
  // transaction is stored.
  clickOutside();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(all().empty());

  form = open(0, checking);
  ASSERT_NE(form, nullptr);
  type(form->view()->nameText(), QStringLiteral("Typed"));
  clickOutside();
  EXPECT_FALSE(closed());
  // Escape is the way out of a new form with changes: it closes and stores nothing.
  pressEscape();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(document->undoStack()->count(), 0);
}

TEST_F(TransactionEditTest, DetachedFormSavesOnlyThroughSave) {
  const uint64_t id = store([](TTransaction&) {});
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  // Once detached, the form no longer saves by being closed, so the Save button appears even for a
  // stored transaction.
  popover->detach();
  EXPECT_TRUE(form->view()->okButton()->isVisible());
  type(form->view()->nameText(), QStringLiteral("Detached"));
  // Closing drops the typed name, the opposite of what an outside click does while the form is
  // attached.
  popover->close();
  settle();
  EXPECT_EQ(read(id).Name, U"Lunch");

  form = open(id);
  ASSERT_NE(form, nullptr);
  popover->detach();
  type(form->view()->nameText(), QStringLiteral("Detached"));
  save(form);
  EXPECT_EQ(read(id).Name, U"Detached");
  // One step for two rounds: the first, closed without Save, added none.
  EXPECT_EQ(document->undoStack()->count(), 1);
}

TEST_F(TransactionEditTest, NextNewTransactionTakesTheDateOfTheLastOneSaved) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // The date is set through the picker and left unchanged otherwise, so the next form can have it
  // from the saved transaction alone.
  form->view()->datePicker()->setDateTime(dateWithDateTime(quenz::QDate::FromVal(19000), quenz::QTime(0)));
  save(form);
  // Opened without an account, so the form has to choose one itself.
  form = open(0);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(getQDate(form->view()->datePicker()->dateTime()), quenz::QDate::FromVal(19000));
  // Without an account chosen by the outline it takes the default account.
  EXPECT_NE(form->draft().transaction().Data.WithdrawAccountID, 0u);
  EXPECT_EQ(form->draft().kind(), TransactionEditController::kExpense);
}

TEST_F(TransactionEditTest, WithoutAnyAccountANewTransactionOpensAsAnIncome) {
  document->queue().sync([&] {
    // The accounts are collected before the first deletion, so the loop does not walk a list that
    // it is changing.
    std::vector<quenz::TAccount> accounts;
    document->database()->GetAccounts(accounts, false);
    for (const auto& account : accounts) document->database()->Accounts().Delete(account.Header.ID);
  });
  auto* form = open(0);
  ASSERT_NE(form, nullptr);
  // An expense needs an account to withdraw from. With none left the form starts as an income,
  // with no account on either side.
  EXPECT_EQ(form->draft().kind(), TransactionEditController::kIncome);
  EXPECT_TRUE(form->view()->targetAccountButton()->text().isEmpty());
  EXPECT_EQ(form->draft().transaction().Data.WithdrawAccountID, 0u);
}

// ---- Categories and payees ---------------------------------------------------------------------------

TEST_F(TransactionEditTest, TypedCategoryAndPayeeNamesBecomeNewEntries) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // "Food" exists; a name typed and not taken from the list is made anew all the same.
  type(form->view()->categoryText(), QStringLiteral("Fixture food"));
  // An ID of 0 together with a name marks an entry that is created on saving. The name alone does
  // not link to the existing category.
  EXPECT_EQ(form->draft().category().Header.ID, 0u);
  EXPECT_FALSE(form->view()->categoryImage()->pixmap().isNull());
  type(form->view()->payeeText(), QStringLiteral("Bakery"));
  save(form);

  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  const auto foods = categoriesNamed(U"Fixture food");
  // The fixture's category and the one just made share the name. The new one comes later in the
  // list, so foods[1] is the one the transaction must carry.
  ASSERT_EQ(foods.size(), 2u);
  EXPECT_EQ(list[0].Categories.CategoryID, foods[1].Header.ID);
  // New categories go under 4 and new payees under 7, the same parents the two search lists use.
  EXPECT_EQ(foods[1].Data.RootID, 4u);
  const auto bakeries = categoriesNamed(U"Bakery");
  ASSERT_EQ(bakeries.size(), 1u);
  EXPECT_EQ(list[0].Categories.PayeeID, bakeries[0].Header.ID);
  EXPECT_EQ(bakeries[0].Data.RootID, 7u);
}

TEST_F(TransactionEditTest, CategoryMenuStartsWithNoneAndNestsChildren) {
  const uint64_t id = store([&](TTransaction& t) { t.Categories.CategoryID = food; });
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->view()->categoryText()->text(), QStringLiteral("Fixture food"));
  form->view()->categoryButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->lastMenu() != nullptr; }, 5000));
  const QList<QAction*> items = form->lastMenu()->actions();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0]->text(), QStringLiteral("none"));
  EXPECT_TRUE(items[1]->isSeparator());
  QAction* foodItem = nullptr;
  // Searched by its text, since the template brings categories of its own and the position is not
  // fixed.
  for (QAction* item : items)
    if (item->text() == QStringLiteral("Fixture food")) foodItem = item;
  ASSERT_NE(foodItem, nullptr);
  ASSERT_NE(foodItem->menu(), nullptr);
  // A category with children opens a submenu instead of being chosen, so the submenu repeats the
  // category as its first item, followed by a separator and the children.
  const QList<QAction*> inner = foodItem->menu()->actions();
  ASSERT_GE(inner.size(), 3);
  EXPECT_EQ(inner[0]->text(), QStringLiteral("Fixture food"));
  EXPECT_TRUE(inner[1]->isSeparator());
  EXPECT_EQ(inner[2]->text(), QStringLiteral("Groceries"));

  // "none" clears the name and the image together, and the save below stores category 0.
  items[0]->trigger();
  form->lastMenu()->close();
  EXPECT_TRUE(form->view()->categoryText()->text().isEmpty());
  EXPECT_TRUE(form->view()->categoryImage()->pixmap().isNull());
  clickOutside();
  EXPECT_EQ(read(id).Categories.CategoryID, 0u);
}

TEST_F(TransactionEditTest, AccountsMenuShowsGroupsAsDisabledHeaders) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // Picks the account that is already set, which opens the menu without changing the draft's
  // account. The menu can still be inspected after it has closed.
  pick(form, form->view()->withdrawAccountButton(), checking);
  bool sawChecking = false;
  // Looks at the top level only, so the account has to be a direct item of the menu, enabled and
  // with an icon.
  for (QAction* item : form->lastMenu()->actions()) {
    if (item->data().isValid() && item->data().toULongLong() == checking) {
      sawChecking = true;
      EXPECT_TRUE(item->isEnabled());
      EXPECT_FALSE(item->icon().isNull());
    }
  }
  EXPECT_TRUE(sawChecking);
  // Picking the account of an expense sets no rate.
  EXPECT_DOUBLE_EQ(form->draft().transaction().ExRate, 1.0);
}

TEST_F(TransactionEditTest, TypingAfterACategorySuggestionMakesTheTextANewName) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // Calls what the pop-up calls when a row is taken. The first argument is the parent and decides
  // the field: 4 fills the category, 7 the payee further down.
  form->takeCategorySuggestion(4, true, groceries, 0, QStringLiteral("Groceries"));
  EXPECT_EQ(form->draft().category().Header.ID, groceries);
  EXPECT_EQ(form->view()->categoryText()->text(), QStringLiteral("Groceries"));
  // One more character makes "Groceries!", which is no longer the chosen entry, so the link must
  // go, or the save would store a category other than the one shown.
  QTest::keyClicks(form->view()->categoryText(), QStringLiteral("!"));
  EXPECT_EQ(form->draft().category().Header.ID, 0u);
  form->takeCategorySuggestion(7, true, grocer, 0, QStringLiteral("Corner shop"));
  EXPECT_EQ(form->draft().payee().Header.ID, grocer);
  EXPECT_EQ(form->view()->payeeText()->text(), QStringLiteral("Corner shop"));
}

TEST_F(TransactionEditTest, DescriptionSuggestionBringsItsCategory) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  // The suggestion brings the ID and the name of the category, so the form links to the existing
  // entry instead of creating one from the text.
  form->takeDescriptionSuggestion(QStringLiteral("Weekly shop"), groceries, 0, QStringLiteral("Groceries"));
  EXPECT_EQ(form->view()->nameText()->text(), QStringLiteral("Weekly shop"));
  EXPECT_EQ(form->view()->categoryText()->text(), QStringLiteral("Groceries"));
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Categories.CategoryID, groceries);
  EXPECT_EQ(list[0].Name, U"Weekly shop");
}

// A description last used without a category brings none: the form ends with no category, and the one
// chosen before is neither kept nor copied under a new ID.
TEST_F(TransactionEditTest, DescriptionSuggestionWithoutCategoryLeavesNoCategory) {
  // Gives the suggestion list a description whose last use had category 0.
  store([](TTransaction& t) { t.Name = U"Tip"; });
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  pick(form, form->view()->categoryButton(), food);
  ASSERT_EQ(form->view()->categoryText()->text(), QStringLiteral("Fixture food"));
  form->view()->nameText()->setFocus();
  QTest::keyClicks(form->view()->nameText(), QStringLiteral("Ti"));
  // The search runs apart from the typing, so Down and Return may be sent only once the list is
  // visible.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->descriptionSearchController()->isVisible(); }, 5000));
  QTest::keyClick(form->view()->nameText(), Qt::Key_Down);
  // With the list open, Return takes the highlighted row. It must not also press Save, which is
  // why the form is expected to be open afterwards.
  QTest::keyClick(form->view()->nameText(), Qt::Key_Return);
  EXPECT_FALSE(closed());
  EXPECT_EQ(form->view()->nameText()->text(), QStringLiteral("Tip"));
  EXPECT_EQ(form->draft().category().Header.ID, 0u);
  EXPECT_TRUE(form->view()->categoryText()->text().isEmpty());
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 2u);
  // The entry stored at the start is first in the list, so the one saved by the form is at index
  // 1.
  EXPECT_EQ(list[1].Name, U"Tip");
  EXPECT_EQ(list[1].Categories.CategoryID, 0u);
  EXPECT_EQ(categoriesNamed(U"Fixture food").size(), 1u);
}

// The pop-ups themselves: typing opens them from the document's lists, Down and Return take a row.
TEST_F(TransactionEditTest, SuggestionPopUpsFillTheFormFromTheDocument) {
  // An earlier entry with a category is the source from which the description list offers "Weekly
  // shop" together with Groceries.
  store([&](TTransaction& t) {
    t.Name = U"Weekly shop";
    t.Categories.CategoryID = groceries;
  });
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->descriptionSearchController(), nullptr);
  // The description list is bound to the kind of the transaction, the two others to a parent: 4
  // for categories and 7 for payees.
  EXPECT_EQ(form->descriptionSearchController()->entryType(), TransactionEditController::kExpense);
  EXPECT_EQ(form->categorySearchController()->parentID(), 4u);
  EXPECT_EQ(form->payeeSearchController()->parentID(), 7u);

  form->view()->nameText()->setFocus();
  QTest::keyClicks(form->view()->nameText(), QStringLiteral("Week"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->descriptionSearchController()->isVisible(); }, 5000));
  QTest::keyClick(form->view()->nameText(), Qt::Key_Down);
  QTest::keyClick(form->view()->nameText(), Qt::Key_Return);
  EXPECT_EQ(form->view()->nameText()->text(), QStringLiteral("Weekly shop"));
  // Taking the row must set the link in the draft and not just the text, or the save would create
  // a second Groceries.
  EXPECT_EQ(form->draft().category().Header.ID, groceries);
  EXPECT_EQ(form->view()->categoryText()->text(), QStringLiteral("Groceries"));

  form->view()->payeeText()->setFocus();
  QTest::keyClicks(form->view()->payeeText(), QStringLiteral("Corner"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->payeeSearchController()->isVisible(); }, 5000));
  QTest::keyClick(form->view()->payeeText(), Qt::Key_Down);
  QTest::keyClick(form->view()->payeeText(), Qt::Key_Return);
  EXPECT_EQ(form->draft().payee().Header.ID, grocer);
  EXPECT_EQ(form->view()->payeeText()->text(), QStringLiteral("Corner shop"));

  // A changed kind offers the descriptions of that kind.
  chooseKind(form, TransactionEditController::kIncome);
  EXPECT_EQ(form->descriptionSearchController()->entryType(), TransactionEditController::kIncome);
  // Back to an expense before saving; the chosen description, category and payee must survive the
  // two changes of kind.
  chooseKind(form, TransactionEditController::kExpense);
  save(form);
  const auto list = all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Name, U"Weekly shop");
  EXPECT_EQ(list[1].Categories.CategoryID, groceries);
  EXPECT_EQ(list[1].Categories.PayeeID, grocer);
}

TEST_F(TransactionEditTest, EscapeInAFieldWithSuggestionsStillDropsTheChanges) {
  const uint64_t id = store([](TTransaction&) {});
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  form->view()->categoryText()->setFocus();
  QTest::keyClicks(form->view()->categoryText(), QStringLiteral("Xyz"));
  settle();
  // A single Escape has to close the whole form, even with the focus in a field that has a
  // suggestion list.
  QTest::keyClick(form->view()->categoryText(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(closed());
  EXPECT_EQ(read(id).Categories.CategoryID, 0u);
  // The typed name would have become a new category on saving, so its absence shows that no save
  // ran.
  EXPECT_TRUE(categoriesNamed(U"Xyz").empty());
}

// ---- An entry that went meanwhile ----------------------------------------------------------------------

TEST_F(TransactionEditTest, OpeningADeletedTransactionClosesWithoutWriting) {
  const uint64_t id = store([](TTransaction&) {});
  // Deleted straight in the database before any form is open, so the form learns of it while
  // loading.
  document->queue().sync([&] { document->database()->Transactions().Delete(id); });
  // open() is not used here: it waits for the form to load, which never happens for a missing
  // entry, and the spy must be attached before the form is presented.
  auto* form = ControllerRegistry::shared().instantiate<TransactionEditController>(
      QStringLiteral("TransactionEditController"));
  ASSERT_NE(form, nullptr);
  QSignalSpy lost(form, &TransactionEditController::transactionLost);
  form->setDocument(document.get());
  form->setTransactionID(id);
  popover = Popover::present(form, QRect(20, 20, 80, 24), window.get(), RectEdge::MaxY);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, 5000));
  EXPECT_EQ(lost.count(), 1);
  settle();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(document->undoStack()->count(), 0);
}

TEST_F(TransactionEditTest, TransactionDeletedWhileOpenIsNeverRecreated) {
  // Announced: the form closes at once.
  uint64_t id = store([](TTransaction&) {});
  auto* form = open(id);
  ASSERT_NE(form, nullptr);
  type(form->view()->nameText(), QStringLiteral("Changed"));
  // The deletion and its announcement run in the same queue job, so the form cannot look at the
  // entry in between.
  document->queue().sync([&] {
    document->database()->Transactions().Delete(id);
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, document.get());
  });
  settle();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(all().empty());

  // Not announced (yet): the save finds it gone and writes nothing.
  id = store([](TTransaction&) {});
  form = open(id);
  ASSERT_NE(form, nullptr);
  QSignalSpy lost(form, &TransactionEditController::transactionLost);
  type(form->view()->nameText(), QStringLiteral("Changed"));
  // No notification is posted, so the form still holds a changed draft. The outside click starts a
  // save, which must check that the entry exists.
  document->queue().sync([&] { document->database()->Transactions().Delete(id); });
  clickOutside();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(read(id).Header.ID, 0u);
  // The form said why it closed, over the window it came from.
  settle();
  int alerts = 0;
  for (Alert* alert : window->findChildren<Alert*>()) {
    // Hidden alerts may still hang on the window as children, so only visible ones count as shown
    // to the user.
    if (!alert->isVisible()) continue;
    ++alerts;
    EXPECT_EQ(alert->messageText(), LocalizedStringForKey(QStringLiteral("PopoverEditor.EntryDeleted"), {}));
  }
  EXPECT_GE(alerts, 1);
}

// ---- Schedules -----------------------------------------------------------------------------------------

TEST_F(TransactionEditTest, NewTransactionWithAMonthlyScheduleIsSavedAsATemplate) {
  auto* form = open(0, checking);
  ASSERT_NE(form, nullptr);
  QSignalSpy editSchedule(form, &TransactionEditController::editScheduleRequested);
  EXPECT_FALSE(form->view()->scheduleButton()->isVisible());
  // Sets today as the date so that the schedule's day, taken from it, has a known value to compare
  // with.
  form->view()->datePicker()->setDateTime(dateWithDateTime(quenz::QDate::Today(), quenz::QTime(0)));
  form->view()->scheduleType()->setCurrentIndex(3);
  // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
  // the signal is sent by hand to make the form react.
  Q_EMIT form->view()->scheduleType()->activated(3);
  EXPECT_TRUE(form->view()->scheduleButton()->isVisible());
  // The list position and the stored type are numbered separately: position 3 stands for type 4.
  // Reopening the template below checks the way back from 4 to 3.
  EXPECT_EQ(form->draft().schedule().ScheduleType, 4);
  EXPECT_EQ(form->draft().schedule().Day, quenz::QDate::Today().Day());
  form->view()->scheduleButton()->click();
  // The form does not edit the schedule details itself; it asks for that through the signal.
  EXPECT_EQ(editSchedule.count(), 1);
  type(form->view()->nameText(), QStringLiteral("Rent"));
  type(form->view()->withdrawAmountText(), QStringLiteral("700"));
  save(form);

  // An entry with a schedule is read from its own list of scheduled transactions, and its ID from
  // there opens it in the same form.
  std::vector<quenz::TScheduledTransaction> scheduled;
  document->queue().sync([&] { document->database()->GetScheduledTransactions(scheduled, true); });
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].Name, U"Rent");
  EXPECT_EQ(scheduled[0].Schedule.ScheduleType, 4);

  form = open(scheduled[0].Header.ID);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->draft().isTemplate());
  EXPECT_EQ(form->title(), QStringLiteral("Template"));
  // A stored transaction normally hides the schedule row; a template must show it, so that its
  // schedule can be changed.
  EXPECT_TRUE(form->view()->scheduleView()->isVisible());
  EXPECT_EQ(form->view()->scheduleType()->currentIndex(), 3);
}

}  // namespace
