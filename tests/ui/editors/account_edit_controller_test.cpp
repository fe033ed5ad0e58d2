/*
 * Opens the editor for accounts and groups in a popover over a shown window, works its widgets,
 * and then looks at the database, the undo stack and the number of change images to see what was
 * written. Data goes from the form to the store when the popover closes or Save is pressed,
 * through blocks on the document's queue, so a settle() has to run between an action and the
 * checks on its result. The ID given to open() picks the case: 0 makes a new entry, another value
 * loads a stored one. The second half repeats the main paths with real key presses and mouse
 * clicks and deletes entries under an open form.
 */
#include <QCheckBox>
#include <algorithm>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUndoStack>

#include "account_edit_controller.h"
#include "alert.h"
#include "localized_string.h"
#include "accounts_fixture.h"
#include "controller_registry.h"
#include "image_picker_controller.h"
#include "popover.h"
#include "segmented_control.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds a window and a popover to the document of the base fixture. The window owns the anchor as
// its child, while the popover is held by a weak pointer, because it may be deleted as soon as it
// closes.
class AccountEditControllerTest : public AccountsFixture {
 protected:
  void SetUp() override {
    // The expected number texts, such as "-1,234.57", are in US form, so the locale is fixed
    // before the document and the widgets exist.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AccountsFixture::SetUp();
    window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 600, 500);
    anchor = new QWidget(window.get());
    anchor->setGeometry(20, 20, 200, 24);
    window->show();
    // Focus and visibility are checked later, and neither can be relied on until the window is on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The window goes first, so that the widgets under it are destroyed while the document, freed
    // by the base class, still exists.
    window.reset();
    AccountsFixture::TearDown();
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
  }

  // An editor made by its identifier, set up as the list sets it up, shown in a popover below the anchor.
  AccountEditController* open(uint64_t id, bool isGroup) {
    auto* editor = ControllerRegistry::shared().instantiate<AccountEditController>("AccountEditController");
    EXPECT_NE(editor, nullptr);
    // The document, the ID and the kind are set before the popover is presented, since loading
    // needs them: the ID says which entry, the flag whether it is a group or an account.
    editor->setDocument(document.get());
    editor->setAccountID(id);
    editor->setIsGroup(isGroup);
    popover = Popover::present(editor, anchor->rect(), anchor, RectEdge::MaxY);
    // The entry is read on the queue and comes back to the main thread. Waiting here lets callers
    // read the fields as soon as open() returns.
    settle();
    EXPECT_TRUE(editor->isLoaded());
    return editor;
  }
  // A popover that is hidden but not yet deleted counts as closed too. The null test has to come
  // first, as the pointer clears itself on deletion.
  bool closed() { return popover.isNull() || !popover->isVisible(); }
  // Asks the popover to close, which the editor may refuse, so the caller checks closed()
  // afterwards. The popover must still exist when this is called.
  void clickOutside() {
    popover->performClose();
    settle();
  }

  std::unique_ptr<QWidget> window;
  QWidget* anchor = nullptr;
  QPointer<Popover> popover;
};

TEST_F(AccountEditControllerTest, NewEntryShowsButtonsAndTheKindSwitchWithTheDefaultCurrency) {
  AccountEditController* editor = open(0, false);
  EXPECT_EQ(editor->windowTitle(), "Account");
  EXPECT_TRUE(editor->okButton()->isVisible());
  EXPECT_TRUE(editor->cancelButton()->isVisible());
  EXPECT_EQ(editor->okButton()->text(), "Save");
  EXPECT_TRUE(editor->accountType()->isEnabled());
  EXPECT_EQ(editor->accountType()->selectedSegment(), 0);
  EXPECT_FALSE(editor->hiddenCheckbox()->isChecked());
  EXPECT_EQ(editor->hiddenCheckbox()->text(), QString::fromUtf8("\xD0\xA1losed/hidden account"));
  // The currency comes from the document's default, which the fixture sets to USD.
  EXPECT_EQ(editor->account().Data.CurrencyID, usd);
  EXPECT_EQ(editor->nameText()->placeholderText(), "Name");
  EXPECT_EQ(editor->initialBalanceText()->text(), document->format(0, usd, false));
  EXPECT_TRUE(editor->nameText()->hasFocus() || QApplication::focusWidget() == editor->nameText());
  // The default currency and the zero balance filled in by the form do not count as input, so an
  // untouched new entry has no changes.
  EXPECT_FALSE(editor->hasChanges());
}

// With Save hidden, a stored entry is saved by closing its popover. The kind is locked because the
// entry already exists as an account or as a group.
TEST_F(AccountEditControllerTest, ExistingEntryHidesButtonsAndLocksTheKind) {
  AccountEditController* editor = open(savings, false);
  EXPECT_FALSE(editor->okButton()->isVisible());
  EXPECT_FALSE(editor->accountType()->isEnabled());
  EXPECT_EQ(editor->nameText()->text(), "Savings");
  EXPECT_EQ(editor->currencyButton()->text(), "Euro");
  EXPECT_TRUE(editor->initialBalanceView()->isVisible());
  clickOutside();
  EXPECT_TRUE(closed());
  // Closing without changes writes nothing.
  EXPECT_EQ(changeImages->count(), 0);
  EXPECT_EQ(document->undoStack()->count(), 0);
}

TEST_F(AccountEditControllerTest, EditedGroupIsSavedOnCloseFromItsStoredCopy) {
  // What the form does not show: the reserved field and the stored texts' IDs.
  quenz::TAccGroup before;
  document->queue().sync([&] {
    quenz::DataBase& db = *document->database();
    // Written straight into the stored entry, because the form has no field for these two. A save
    // that built a new group from the form, rather than from the stored copy, would lose the 77
    // and the 5.
    auto* group = static_cast<quenz::TAccGroup*>(db.GetEntryForWrite(bank, quenz::kGroupMain));
    group->Data.Reserved0 = 77;
    group->Data.Reserved1 = 5;
  });
  ASSERT_TRUE(groupExists(bank, &before));
  size_t texts = 0;
  // Names and comments are stored as text entries of their own, so their number before the edit
  // tells later whether a text was reused or added.
  document->queue().sync([&] { texts = document->database()->Entries[quenz::kGroupTexts].size(); });

  AccountEditController* editor = open(bank, true);
  EXPECT_EQ(editor->windowTitle(), "Group");
  EXPECT_FALSE(editor->hiddenCheckbox()->isVisible());
  EXPECT_FALSE(editor->initialBalanceView()->isVisible());
  EXPECT_EQ(editor->nameText()->text(), "Bank");
  editor->nameText()->setText("Bank accounts");
  editor->commentText()->setText("Two banks");
  clickOutside();
  EXPECT_TRUE(closed());

  quenz::TAccGroup after;
  ASSERT_TRUE(groupExists(bank, &after));
  EXPECT_EQ(after.Name, U"Bank accounts");
  EXPECT_EQ(after.Comment, U"Two banks");
  EXPECT_EQ(after.Data.CurrencyID, eur);
  EXPECT_EQ(after.Data.Reserved0, 77u);
  EXPECT_EQ(after.Data.Reserved1, 5u);
  EXPECT_EQ(after.Data.NameID, before.Data.NameID);
  EXPECT_EQ(after.Header.OwnerID, before.Header.OwnerID);
  size_t textsAfter = 0;
  document->queue().sync([&] { textsAfter = document->database()->Entries[quenz::kGroupTexts].size(); });
  // The name is rewritten in place; only the new comment is a new text.
  EXPECT_EQ(textsAfter, texts + 1);
  EXPECT_EQ(document->undoStack()->undoText(), Document::undoActionName(Document::kUndoEdit));
  // The group, its rewritten name and its new comment are sent as one change image, not as three.
  EXPECT_EQ(changeImages->count(), 1);

  undo();
  ASSERT_TRUE(groupExists(bank, &after));
  EXPECT_EQ(after.Name, U"Bank");
}

// A new entry is stored by Save and not by a close, so a close that would throw away typed input
// is refused. Cancelling is the explicit way to discard it.
TEST_F(AccountEditControllerTest, NewEntryWithInputStaysOpenOnOutsideClickAndEscapeDiscardsIt) {
  AccountEditController* editor = open(0, false);
  editor->nameText()->setText("Broker");
  EXPECT_TRUE(editor->hasChanges());
  clickOutside();
  EXPECT_FALSE(closed());
  editor->cancelOperation(popover);
  settle();
  EXPECT_TRUE(closed());
  // The four accounts are the fixture's own: Main, Wallet, Savings and Old card. "Broker" was not
  // added.
  EXPECT_EQ(accountsOf(*document->database()).size(), 4u);
  EXPECT_EQ(changeImages->count(), 0);
}

TEST_F(AccountEditControllerTest, ChoosingACurrencyAloneIsSavedOnClose) {
  AccountEditController* editor = open(wallet, false);
  editor->currencyClick();
  settle();
  QMenu* menu = editor->currenciesMenu();
  ASSERT_NE(menu, nullptr);
  QAction* euro = nullptr;
  QStringList titles;
  for (QAction* item : menu->actions()) {
    titles << item->text();
    // Each menu item carries its currency's ID as data, so the item is found without relying on
    // its title.
    if (item->data().toULongLong() == eur) euro = item;
  }
  // The enabled currencies in name order.
  EXPECT_EQ(titles, QStringList({"British Pound Sterling", "Euro", "United States Dollar"}));
  ASSERT_NE(euro, nullptr);
  euro->trigger();
  // Triggering an action from code does not close the menu as a user's click would, so it is
  // hidden by hand.
  menu->hide();
  EXPECT_EQ(editor->currencyButton()->text(), "Euro");
  EXPECT_TRUE(editor->hasChanges());
  // The menu is built once.
  editor->currencyClick();
  settle();
  EXPECT_EQ(editor->currenciesMenu(), menu);
  menu->hide();
  clickOutside();
  EXPECT_EQ(account(wallet).Data.CurrencyID, eur);
  // Changing the currency leaves the amount alone: 100 USD becomes 100 EUR, not the 90.91 EUR that
  // the fixture's rate of 1.1 would give.
  EXPECT_DOUBLE_EQ(account(wallet).Data.InitialBalance, 100);
  EXPECT_EQ(changeImages->count(), 1);
}

// Two popovers are open at once here: the picker beside its button and the editor below the
// anchor. Choosing an icon must close the first and leave the second open, with the choice held in
// the form until that closes as well.
TEST_F(AccountEditControllerTest, IconPickerOpensBesideTheIconButtonAndItsChoiceIsSaved) {
  AccountEditController* editor = open(wallet, false);
  editor->onIconClick();
  ImagePickerController* picker = editor->imagePicker();
  ASSERT_NE(picker, nullptr);
  QPointer<Popover> pickerPopover = Popover::popoverForController(picker);
  ASSERT_FALSE(pickerPopover.isNull());
  EXPECT_TRUE(pickerPopover->isVisible());
  EXPECT_FALSE(closed());
  EXPECT_EQ(pickerPopover->shownEdge(), RectEdge::MaxX);
  // Row 2 is picked below, so the list needs at least three icons.
  ASSERT_GT(picker->collectionView()->count(), 2);
  picker->collectionView()->setCurrentRow(2);
  const uint32_t icon = picker->iconForIndex(2);
  ASSERT_NE(icon, 0u);
  picker->okButton()->click();
  // Window events are left undelivered, or the closing of the picker could take the editor's
  // popover with it and the closed() check below would fail.
  settleQueued();
  EXPECT_TRUE(pickerPopover.isNull() || !pickerPopover->isVisible());
  EXPECT_FALSE(closed());
  EXPECT_EQ(editor->account().Data.ImageIndex, icon);
  EXPECT_FALSE(editor->iconButton()->icon().isNull());
  EXPECT_TRUE(editor->hasChanges());
  // Closed directly rather than by clickOutside(), because that one ends in settle(), which does
  // deliver window events.
  popover->performClose();
  settleQueued();
  EXPECT_TRUE(closed());
  EXPECT_EQ(account(wallet).Data.ImageIndex, icon);
  EXPECT_EQ(changeImages->count(), 1);
}

// The field shows the balance rounded to the currency's places, so reading it back on save would
// turn -1234.56789 into -1234.57. The stored number may be replaced only when the user has changed
// the text.
TEST_F(AccountEditControllerTest, UnchangedOpeningBalanceIsKeptExactly) {
  document->queue().sync([&] {
    quenz::TAccount a = document->database()->Accounts().Get(wallet);
    a.Data.InitialBalance = -1234.56789;
    document->database()->Accounts().Update(a);
  });
  AccountEditController* editor = open(wallet, false);
  EXPECT_EQ(editor->initialBalanceText()->text(), "-1,234.57");
  editor->commentText()->setText("Pocket money");
  clickOutside();
  EXPECT_EQ(account(wallet).Comment, U"Pocket money");
  // Compared for exact equality on purpose: a tolerance could hide a value that had been through
  // the text field.
  EXPECT_EQ(account(wallet).Data.InitialBalance, -1234.56789);

  editor = open(wallet, false);
  editor->initialBalanceText()->setText("-1,234.5");
  // A typed opening balance alone is a change, so closing saves it.
  EXPECT_TRUE(editor->hasChanges());
  clickOutside();
  EXPECT_EQ(account(wallet).Data.InitialBalance, -1234.5);
  // The two images come from the two saves by the form. The update made directly on the queue at
  // the start adds none.
  EXPECT_EQ(changeImages->count(), 2);
}

TEST_F(AccountEditControllerTest, OpeningBalanceIsReadFromDigitsSignAndDecimalSeparator) {
  struct Case {
    const char* text;
    double value;
  };
  for (const Case& c : {Case{"$1,234.50", 1234.5}, Case{"-1 234.5", -1234.5}, Case{"12.5 \xE2\x82\xAC", 12.5},
                        Case{"abc", 0}, Case{"", 0}, Case{"1-2", 0}, Case{".5", 0.5},
                        Case{"-$.25", -0.25}, Case{"7.", 7}})
    EXPECT_DOUBLE_EQ(AccountEditController::parseBalance(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(AccountEditControllerTest, NewEntrySwitchedToGroupIsSavedAsAGroup) {
  AccountEditController* editor = open(0, false);
  editor->accountType()->setSelectedSegment(1);
  // Setting the segment from code is followed by the click handler, which is what switches the
  // form over to a group.
  editor->accountTypeClick();
  EXPECT_EQ(editor->windowTitle(), "Group");
  EXPECT_FALSE(editor->hiddenCheckbox()->isVisible());
  editor->nameText()->setText("Investments");
  editor->commentText()->setText("Long term");
  editor->onCurrencySelected(eur, "Euro");
  editor->onImageSelected(611);
  editor->hiddenCheckbox()->setChecked(true);
  editor->okButton()->click();
  settle();
  EXPECT_TRUE(closed());
  // Still four accounts: the entry was stored as a group and not as an account besides.
  EXPECT_EQ(accountsOf(*document->database()).size(), 4u);
  std::vector<quenz::TAccGroup> groups;
  document->queue().sync([&] { document->database()->GetAccGroups(groups, true); });
  // Cash and Bank from the fixture, and the new group.
  ASSERT_EQ(groups.size(), 3u);
  const quenz::TAccGroup* made = nullptr;
  for (const auto& g : groups)
    if (g.Name == U"Investments") made = &g;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Comment, U"Long term");
  EXPECT_EQ(made->Data.CurrencyID, eur);
  EXPECT_EQ(made->Data.ImageIndex, 611u);
  EXPECT_EQ(document->undoStack()->undoText(), Document::undoActionName(Document::kUndoAdd));
  EXPECT_EQ(changeImages->count(), 1);
  undo();
  // Emptied first, so that the count below is right whether the call replaces the list or appends
  // to it.
  groups.clear();
  document->queue().sync([&] { document->database()->GetAccGroups(groups, true); });
  EXPECT_EQ(groups.size(), 2u);
}

// U+D800 is half of a surrogate pair and no character by itself, so a trip through a text field
// need not bring it back unchanged. An untouched name therefore has to be kept from the store when
// another field is saved.
TEST_F(AccountEditControllerTest, NameWithALoneSurrogateSurvivesAnEditOfTheComment) {
  const std::u32string odd = U"Caf\xD800";
  document->queue().sync([&] {
    quenz::TAccount a = document->database()->Accounts().Get(main);
    a.Name = odd;
    document->database()->Accounts().Update(a);
  });
  AccountEditController* editor = open(main, false);
  // The name as shown may differ from the stored one, and that difference must not pass for an
  // edit.
  EXPECT_FALSE(editor->hasChanges());
  editor->commentText()->setText("Everyday");
  clickOutside();
  EXPECT_EQ(account(main).Name, odd);
  EXPECT_EQ(account(main).Comment, U"Everyday");
}

}  // namespace

// ---- Keys and clicks as the user makes them, and entries that went meanwhile ----------------------------

class AccountEditByUserTest : public AccountEditControllerTest {
 protected:
  // Sends the click to the native window, so that it takes the same way as a user's click. The
  // point is near the lower right corner of the 600 by 500 window, far from the anchor at the
  // upper left.
  void clickOutsideWithTheMouse() {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(590, 490));
    settle();
  }
  // Reads the database directly, so it has to be called from within a block on the document's
  // queue.
  static bool isGroupStored(quenz::DataBase& db, uint64_t id) {
    quenz::TAccGroup group;
    return db.GetAccountGroup(id, group, false);
  }
  bool stored(uint64_t id, bool isGroup) {
    bool found = false;
    document->queue().sync([&] {
      quenz::DataBase& db = *document->database();
      // Asking for an account that is gone gives an entry with ID 0, while the group lookup
      // reports by its return value.
      found = isGroup ? isGroupStored(db, id) : db.Accounts().Get(id).Header.ID != 0;
    });
    return found;
  }
  // The alert shown over the window, when there is one.
  Alert* shownAlert() {
    Alert* found = nullptr;
    // The alert may appear a little after the form has closed, so the search is repeated for up to
    // two seconds. Without a visible alert the result is null.
    QTest::qWaitFor([&] {
      for (Alert* alert : window->findChildren<Alert*>())
        if (alert->isVisible()) found = alert;
      return found != nullptr;
    }, 2000);
    return found;
  }
};

TEST_F(AccountEditByUserTest, FirstKeysTypedGoIntoTheName) {
  for (const uint64_t id : {uint64_t(0), wallet}) {
    AccountEditController* editor = open(id, false);
    ASSERT_EQ(QApplication::focusWidget(), editor->nameText());
    QTest::keyClicks(QApplication::focusWidget(), "X");
    // Holds whether the key replaces a selected "Wallet" or is added at its end.
    EXPECT_TRUE(editor->nameText()->text().endsWith("X"));
    // Escape throws the typed letter away, so the wallet keeps its name.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(closed());
  }
}

TEST_F(AccountEditByUserTest, ReturnInAFieldOfANewAccountPressesSave) {
  AccountEditController* editor = open(0, false);
  QTest::keyClicks(editor->nameText(), "Broker");
  QTest::keyClick(editor->nameText(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(closed());
  const auto accounts = accountsOf(*document->database());
  EXPECT_EQ(accounts.size(), 5u);
  EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [](const quenz::TAccount& a) { return a.Name == U"Broker"; }));
  // One step also shows that Return did not save the account twice.
  EXPECT_EQ(document->undoStack()->count(), 1);
}

TEST_F(AccountEditByUserTest, OpeningBalanceStillBeingTypedIsSavedByAnOutsideClick) {
  AccountEditController* editor = open(wallet, false);
  QLineEdit* field = editor->initialBalanceText();
  field->setFocus(Qt::OtherFocusReason);
  // The field already holds the balance of 100. Selecting it makes "75" replace the text rather
  // than join it. No Return or Tab follows, so the click finds the field still being edited.
  field->selectAll();
  QTest::keyClicks(field, "75");
  clickOutsideWithTheMouse();
  EXPECT_TRUE(closed());
  double balance = 0;
  document->queue().sync([&] { balance = document->database()->Accounts().Get(wallet).Data.InitialBalance; });
  EXPECT_DOUBLE_EQ(balance, 75);
  EXPECT_EQ(document->undoStack()->count(), 1);
}

// An account or a group deleted while its form is open, announced (as the list and an undo announce it) or
// not yet: the form closes without writing it back, and says so.
TEST_F(AccountEditByUserTest, EntryDeletedWhileOpenIsNeverRecreated) {
  for (const bool isGroup : {false, true}) {
    for (const bool announced : {true, false}) {
      SCOPED_TRACE(std::string(isGroup ? "group" : "account") + (announced ? ", announced" : ", not announced"));
      // Read again in each round, because putting an entry back gives bank or wallet the ID of the
      // new entry.
      const uint64_t id = isGroup ? bank : wallet;
      ASSERT_TRUE(stored(id, isGroup));
      AccountEditController* editor = open(id, isGroup);
      editor->commentText()->setFocus(Qt::OtherFocusReason);
      // The typed text gives the form a change to save, without which closing would write nothing
      // in any case.
      QTest::keyClicks(editor->commentText(), "typed");
      document->queue().sync([&] {
        quenz::DataBase& db = *document->database();
        if (isGroup)
          db.DeleteEntry(quenz::kGroupMain, id);
        else
          db.Accounts().Delete(id);
        if (announced) document->post(kUpdateDataNotification);
      });
      settle();
      // After the announcement the form closes by itself. Without it the form stays open until the
      // click, and finds out that the entry is gone when it tries to save.
      EXPECT_EQ(closed(), announced);
      if (!announced) clickOutsideWithTheMouse();
      EXPECT_TRUE(closed());
      settle();
      EXPECT_FALSE(stored(id, isGroup));
      Alert* alert = shownAlert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->messageText(), LocalizedStringForKey(u"PopoverEditor.EntryDeleted"_s, {}));
      EXPECT_FALSE(alert->messageText().isEmpty());
      // Dismissed here, so that shownAlert() in the next round cannot find this one.
      alert->buttons().front()->click();
      settle();
      // Put back for the next case, as the fixture had it.
      document->queue().sync([&] {
        quenz::DataBase& db = *document->database();
        if (isGroup)
          bank = addGroup(db, U"Bank", eur);
        else
          wallet = addAccount(db, U"Wallet", usd, cash, 100);
      });
    }
  }
}

// An undo that takes back the adding of an account closes the account's open form.
TEST_F(AccountEditByUserTest, UndoingTheAddOfAnOpenAccountClosesItsForm) {
  AccountEditController* editor = open(0, false);
  QTest::keyClicks(editor->nameText(), "Broker");
  QTest::mouseClick(editor->okButton(), Qt::LeftButton);
  settle();
  uint64_t broker = 0;
  // The editor does not hand back the ID of what it added, so the new account is looked up by its
  // name.
  for (const quenz::TAccount& a : accountsOf(*document->database()))
    if (a.Name == U"Broker") broker = a.Header.ID;
  ASSERT_NE(broker, 0u);
  editor = open(broker, false);
  QTest::keyClicks(editor->commentText(), "typed");
  // The adding is the last step on the stack, so one undo removes the very account that the form
  // shows.
  document->undoStack()->undo();
  settle();
  EXPECT_TRUE(closed());
  settle();
  EXPECT_FALSE(stored(broker, false));
  EXPECT_EQ(accountsOf(*document->database()).size(), 4u);
  ASSERT_NE(shownAlert(), nullptr);
}
