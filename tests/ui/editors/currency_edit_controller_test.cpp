// The currency editor in a popover over a document of its own: what it shows for a new and a stored
// currency, the save rules of popover editors, the code's limits (three ASCII letters or none), what saving
// keeps and writes (undo step, change image), and the growing name field.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "alert.h"
#include "conversions.h"
#include "localized_string.h"
#include "notifications.h"
#include "currencies_fixture.h"
#include "currency_edit_controller.h"
#include "popover.h"
#include "sizable_text_field.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds a window and a popover to the five currencies of the base fixture. The popover and the
// editor are held by weak pointers, which turn null when the objects are deleted, and closed()
// relies on that.
class CurrencyEditControllerTest : public CurrenciesFixture {
 protected:
  void SetUp() override {
    CurrenciesFixture::SetUp();
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 100, 600, 500);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    // The window goes before the document, which the base class frees, so that widgets under it do
    // not outlive what they show.
    window_.reset();
    CurrenciesFixture::TearDown();
  }

  // Opens the editor for a currency (0: a new one) in a popover and waits until the currency is shown.
  CurrencyEditController* open(uint64_t id) {
    auto* editor = new CurrencyEditController;
    editor->setDocument(document_.get());
    editor->setCurrencyID(id);
    // The editor is made directly here, so its viewDidLoad() is called by hand, after the document
    // and the ID are set.
    editor->viewDidLoad();
    popover_ = Popover::present(editor, QRect(20, 20, 200, 22), window_.get(), RectEdge::MaxY);
    editor_ = editor;
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->isLoaded(); }));
    return editor;
  }
  // Whether the popover has closed (it goes once it has).
  bool closed() { return QTest::qWaitFor([&] { return popover_.isNull(); }); }
  void escape() { QTest::keyClick(popover_.data(), Qt::Key_Escape); }

  std::unique_ptr<QWidget> window_;
  QPointer<Popover> popover_;
  QPointer<CurrencyEditController> editor_;
};

TEST_F(CurrencyEditControllerTest, ANewCurrencyOpensEmptyWithTheSymbolLeftAndTwoPlaces) {
  CurrencyEditController* editor = open(0);
  EXPECT_TRUE(editor->isNewEntry());
  EXPECT_EQ(editor->windowTitle(), u"Currency"_s);
  EXPECT_EQ(editor->currencyName()->placeholderText(), u"Name"_s);
  EXPECT_EQ(editor->codeLabel()->text(), u"Code"_s);
  EXPECT_EQ(editor->symbolLabel()->text(), u"Symbol"_s);
  EXPECT_EQ(editor->symbolPositionLabel()->text(), u"Symbol alignment"_s);
  EXPECT_EQ(editor->decimalsLabel()->text(), u"Decimal places"_s);
  EXPECT_EQ(editor->symbolPosition()->itemText(0), u"Left ($100.00)"_s);
  EXPECT_EQ(editor->symbolPosition()->itemText(1), u"Right (100.00$)"_s);
  // The list begins at 0 places, so it has one entry more than the maximum, and an entry's index
  // is its number of places.
  EXPECT_EQ(editor->decimals()->count(), CurrencyEditController::kMaxDecimals + 1);
  EXPECT_EQ(editor->saveButton()->text(), u"Save"_s);
  EXPECT_EQ(editor->cancelButton()->text(), u"Cancel"_s);

  EXPECT_TRUE(editor->currencyName()->text().isEmpty());
  EXPECT_TRUE(editor->code()->text().isEmpty());
  EXPECT_TRUE(editor->symbol()->text().isEmpty());
  EXPECT_EQ(editor->symbolPosition()->currentIndex(), 0);
  EXPECT_EQ(editor->decimals()->currentIndex(), 2);
  EXPECT_FALSE(editor->hasChanges());
  // A new currency has its buttons, and the name field takes the typing.
  EXPECT_TRUE(editor->saveButton()->isVisible());
  // Focus may arrive only after the popover has become active, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor->currencyName(); }));
}

TEST_F(CurrencyEditControllerTest, SavingANewCurrencyAddsAnEnabledOneMarkedForRatesExactlyWhenItHasACode) {
  const struct {
    QString code;
    bool updates;
  } cases[] = {{u""_s, false}, {u"NOK"_s, true}};
  for (const auto& test : cases) {
    // Both cases run in the same document, so the checks compare with the counts taken before each
    // save rather than with fixed numbers.
    const size_t before = storedAll().size();
    const int steps = undoSteps();
    const qsizetype images = autosync_->size();
    CurrencyEditController* editor = open(0);
    editor->currencyName()->setText(u"Norwegian Krone"_s);
    editor->code()->setText(test.code);
    editor->symbol()->setText(u"kr"_s);
    editor->symbolPosition()->setCurrentIndex(1);
    editor->decimals()->setCurrentIndex(3);
    editor->saveButton()->click();
    ASSERT_TRUE(closed());
    settle();
    std::vector<quenz::TCurrency> all = storedAll();
    ASSERT_EQ(all.size(), before + 1);
    const auto added = std::find_if(all.begin(), all.end(), [&](const quenz::TCurrency& c) {
      // The first case has left a currency of the same name behind, so the code is needed to tell
      // the two apart.
      return c.Name == U"Norwegian Krone" && c.GetCode() == getwstring(test.code);
    });
    ASSERT_NE(added, all.end()) << test.code.toStdString();
    EXPECT_EQ(added->Symbol, U"kr");
    EXPECT_TRUE(added->Data.AlignRight);
    EXPECT_EQ(added->Data.Decimals, 3);
    EXPECT_TRUE(added->Data.Enabled);
    EXPECT_FALSE(added->Data.Default);
    // A currency is marked for rate updates by having a code: the one saved without a code is not,
    // NOK is.
    EXPECT_EQ(added->Data.UpdateExRates, test.updates) << test.code.toStdString();
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(document_->undoStack()->undoText(), Document::undoActionName(Document::kUndoAdd));
    EXPECT_EQ(autosync_->size(), images + 1);
  }
}

TEST_F(CurrencyEditControllerTest, ANewCurrencyWithChangesStaysOpenOnAnOutsideClickAndCancelAddsNothing) {
  CurrencyEditController* editor = open(0);
  editor->currencyName()->setText(u"Krona"_s);
  // The close is refused, because a new currency with input is stored by Save alone and would
  // otherwise be lost without a word.
  popover_->performClose();
  EXPECT_FALSE(popover_.isNull());
  EXPECT_TRUE(popover_->isVisible());
  editor->cancelButton()->click();
  ASSERT_TRUE(closed());
  settle();
  // The fixture's five currencies and no sixth.
  EXPECT_EQ(storedAll().size(), 5u);
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CurrencyEditControllerTest, AStoredCurrencyIsShownAsStoredWithoutButtons) {
  CurrencyEditController* editor = open(yen_);
  EXPECT_FALSE(editor->isNewEntry());
  EXPECT_EQ(editor->currencyName()->text(), u"Japanese Yen"_s);
  EXPECT_EQ(editor->code()->text(), u"JPY"_s);
  EXPECT_EQ(editor->symbol()->text(), u"¥"_s);
  EXPECT_EQ(editor->symbolPosition()->currentIndex(), 0);
  // The yen is stored with 0 places. A new currency starts at 2, so index 0 shows that the value
  // was read from the store.
  EXPECT_EQ(editor->decimals()->currentIndex(), 0);
  EXPECT_FALSE(editor->hasChanges());
  EXPECT_FALSE(editor->saveButton()->isVisible());
}

TEST_F(CurrencyEditControllerTest, EachFieldCountsAsAChange) {
  // Each edit changes one field of the stored euro. The name differs by a trailing space alone, so
  // names are compared without trimming.
  const std::function<void(CurrencyEditController*)> edits[] = {
      [](CurrencyEditController* e) { e->symbolPosition()->setCurrentIndex(1); },
      [](CurrencyEditController* e) { e->decimals()->setCurrentIndex(4); },
      [](CurrencyEditController* e) { e->currencyName()->setText(u"Euro "_s); },
      [](CurrencyEditController* e) { e->symbol()->setText(u"EUR"_s); },
      [](CurrencyEditController* e) { e->code()->setText(u"EUX"_s); },
  };
  for (const auto& edit : edits) {
    CurrencyEditController* editor = open(euro_);
    ASSERT_FALSE(editor->hasChanges());
    edit(editor);
    EXPECT_TRUE(editor->hasChanges());
    // Escape drops the edit, so the next round opens the euro as it was stored, and no undo step
    // is left at the end.
    escape();
    ASSERT_TRUE(closed());
  }
  settle();
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CurrencyEditControllerTest, ClosingAChangedCurrencySavesItAndKeepsWhatTheFormDoesNotShow) {
  // The built-in franc: disabled, with its flag, and an icon number.
  document_->queue().sync([&] {
    // The icon number has no field in the form, so it is set in the store first. A save that did
    // not start from the stored copy would lose it.
    quenz::TCurrency franc = db().Currencies().Get(franc_);
    franc.Data.ImageIndex = 611;
    db().Currencies().Update(franc);
  });
  CurrencyEditController* editor = open(franc_);
  editor->currencyName()->setText(u"Franc suisse"_s);
  editor->symbolPosition()->setCurrentIndex(1);
  popover_->performClose();
  ASSERT_TRUE(closed());
  settle();
  const quenz::TCurrency franc = stored(franc_);
  EXPECT_EQ(franc.Name, U"Franc suisse");
  EXPECT_EQ(franc.Symbol, U"Fr.");
  EXPECT_EQ(franc.GetCode(), U"CHF");
  EXPECT_TRUE(franc.Data.AlignRight);
  EXPECT_FALSE(franc.Data.Enabled);
  EXPECT_TRUE(franc.Data.Default);
  EXPECT_EQ(franc.Data.ImageIndex, 611u);
  // Saved with a code: it now takes part in rate downloads.
  EXPECT_TRUE(franc.Data.UpdateExRates);
  // The icon update made directly on the queue adds no undo step, so this one is the save by the
  // form.
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_EQ(document_->undoStack()->undoText(), Document::undoActionName(Document::kUndoEdit));
  EXPECT_EQ(autosync_->size(), 1);

  // One undo takes back both edited fields, the name and the alignment.
  document_->undoStack()->undo();
  settle();
  EXPECT_EQ(stored(franc_).Name, U"Swiss Franc");
  EXPECT_FALSE(stored(franc_).Data.AlignRight);
}

TEST_F(CurrencyEditControllerTest, AnUnchangedCurrencyWritesNothingWhenClosed) {
  // Loading a currency into the fields must not look like an edit, or opening and closing it would
  // leave an undo step.
  open(euro_);
  popover_->performClose();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_EQ(autosync_->size(), 0);
}

TEST_F(CurrencyEditControllerTest, EscapeClosesAChangedCurrencyWithoutSaving) {
  CurrencyEditController* editor = open(euro_);
  editor->currencyName()->setText(u"Euro (changed)"_s);
  // The same edit would be saved by an outside click. Escape is the way to leave a stored currency
  // without saving.
  escape();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(euro_).Name, U"Euro");
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CurrencyEditControllerTest, FourteenStoredPlacesShowAsTwelveAndAreStoredAsTwelve) {
  const uint64_t many = addCurrency({U"Bitcoin", U"XBT", U"₿", true, false, false, 14});
  CurrencyEditController* editor = open(many);
  EXPECT_EQ(editor->decimals()->currentIndex(), 12);
  // Nothing was typed, yet the 12 shown differs from the 14 stored, and this counts as a change.
  // So closing the form is enough to store 12.
  EXPECT_TRUE(editor->hasChanges());
  popover_->performClose();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(many).Data.Decimals, 12);
}

TEST_F(CurrencyEditControllerTest, ClearingTheCodeSavesACurrencyThatTakesNoPartInRateDownloads) {
  ASSERT_TRUE(stored(euro_).Data.UpdateExRates);
  CurrencyEditController* editor = open(euro_);
  // An empty code is valid, so the close is not refused. It takes the currency out of the rate
  // updates that the euro was marked for.
  editor->code()->clear();
  popover_->performClose();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(euro_).GetCode(), U"");
  EXPECT_FALSE(stored(euro_).Data.UpdateExRates);
}

// The limit holds for the three ways text can come in: typing turns "ABCD" into "ABC", pasting
// "EURO" into "EUR", and setting "DOLLAR" from code into "DOL".
TEST_F(CurrencyEditControllerTest, TheCodeFieldKeepsItsFirstThreeCharacters) {
  CurrencyEditController* editor = open(0);
  QTest::keyClicks(editor->code(), u"ABCD"_s);
  EXPECT_EQ(editor->code()->text(), u"ABC"_s);
  // The field is full at three characters, so it is emptied first, or the paste would have no
  // room.
  editor->code()->clear();
  QApplication::clipboard()->setText(u"EURO"_s);
  editor->code()->paste();
  EXPECT_EQ(editor->code()->text(), u"EUR"_s);
  editor->code()->setText(u"DOLLAR"_s);
  EXPECT_EQ(editor->code()->text(), u"DOL"_s);
}

TEST_F(CurrencyEditControllerTest, ACodeThatIsNotThreeAsciiLettersIsRefused) {
  // Some are too short, some have three characters with a sign, a digit or a space among them, and
  // the last two of three characters are letters outside ASCII.
  const QString refused[] = {u"US"_s, u"U$D"_s, u"12A"_s, u"U D"_s, u"ДОЛ"_s, u"ÄÖÜ"_s, u"E"_s};
  for (const QString& code : refused) {
    EXPECT_FALSE(CurrencyEditController::isValidCode(code)) << code.toStdString();
    CurrencyEditController* editor = open(euro_);
    editor->code()->setText(code);
    // The reason is not shown while a code is being entered, but once a close or a save has been
    // refused.
    EXPECT_FALSE(editor->codeError()->isVisible());
    // An outside click leaves the popover open and says why.
    popover_->performClose();
    ASSERT_FALSE(popover_.isNull()) << code.toStdString();
    EXPECT_TRUE(popover_->isVisible());
    EXPECT_TRUE(editor->codeError()->isVisible());
    EXPECT_EQ(editor->codeError()->textFormat(), Qt::PlainText);
    // The popover grew to show the reason whole.
    QLabel* reason = editor->codeError();
    // The popover may take its new size a little later, so the test waits until the label is as
    // high as its wrapped text needs at its present width.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reason->height() >= reason->heightForWidth(reason->width()); }))
        << reason->height() << " < " << reason->heightForWidth(reason->width());
    // Save does not close it either.
    editor->onSaveClick();
    EXPECT_FALSE(popover_.isNull());
    // A close that cannot be refused stores nothing.
    popover_->dismiss();
    // This close cannot be refused, so the bad code is dropped and the stored EUR stays.
    ASSERT_TRUE(closed());
    settle();
    EXPECT_EQ(stored(euro_).GetCode(), U"EUR") << code.toStdString();
    EXPECT_EQ(undoSteps(), 0) << code.toStdString();
  }
  // Small letters are accepted here and turned into capitals on saving. The empty code stands for
  // a currency without one.
  for (const QString& code : {u""_s, u"USD"_s, u"usd"_s, u"XbT"_s})
    EXPECT_TRUE(CurrencyEditController::isValidCode(code)) << code.toStdString();
}

TEST_F(CurrencyEditControllerTest, TheReasonGoesOnceTheCodeIsMended) {
  CurrencyEditController* editor = open(euro_);
  editor->code()->setText(u"E1"_s);
  popover_->performClose();
  ASSERT_TRUE(editor->codeError()->isVisible());
  editor->code()->setText(u"EUX"_s);
  // Editing the code is enough to hide the reason. It does not take another attempt to close.
  EXPECT_FALSE(editor->codeError()->isVisible());
  popover_->performClose();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(euro_).GetCode(), U"EUX");
}

TEST_F(CurrencyEditControllerTest, AnIdThatNamesNoCurrencyOpensANewOneThatClosingDoesNotAdd) {
  // No currency has this ID, so the editor falls back to a new entry, with its buttons shown.
  CurrencyEditController* editor = open(euro_ + 777);
  EXPECT_TRUE(editor->isNewEntry());
  EXPECT_TRUE(editor->saveButton()->isVisible());
  editor->currencyName()->setText(u"Ghost"_s);
  // Uses dismiss(), because performClose() would be refused for a new entry with input. The forced
  // close must not add it.
  popover_->dismiss();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(storedAll().size(), 5u);
}

TEST_F(CurrencyEditControllerTest, ADetachedEditorShowsItsButtonsAndSavesOnlyBySave) {
  CurrencyEditController* editor = open(euro_);
  // A detached popover no longer saves when it closes, which is why it gets its buttons even for a
  // stored currency.
  popover_->detach();
  ASSERT_TRUE(popover_->isDetached());
  EXPECT_TRUE(editor->saveButton()->isVisible());
  editor->symbol()->setText(u"EU€"_s);
  popover_->close();
  ASSERT_TRUE(closed());
  settle();
  // The plain close has dropped the edit, so the symbol is still the fixture's. The second half
  // makes the same edit and keeps it by pressing Save.
  EXPECT_EQ(stored(euro_).Symbol, U"€");

  editor = open(euro_);
  popover_->detach();
  editor->symbol()->setText(u"EU€"_s);
  editor->saveButton()->click();
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(euro_).Symbol, U"EU€");
}

// ---- Keys and clicks as the user makes them, and a currency that went meanwhile ------------------------

TEST_F(CurrencyEditControllerTest, FirstKeysTypedGoIntoTheName) {
  CurrencyEditController* editor = open(0);
  // The keys below go to whichever widget has the focus, so the test waits until that is the name
  // field.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor->currencyName(); }));
  QTest::keyClicks(QApplication::focusWidget(), u"Krone"_s);
  EXPECT_EQ(editor->currencyName()->text(), u"Krone"_s);
}

// Return in the code field presses Save; the code typed in small letters is stored in capitals.
TEST_F(CurrencyEditControllerTest, ReturnSavesANewCurrencyWithItsCodeInCapitals) {
  CurrencyEditController* editor = open(0);
  QTest::keyClicks(editor->currencyName(), u"Norwegian Krone"_s);
  editor->code()->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(editor->code(), u"nok"_s);
  QTest::keyClick(editor->code(), Qt::Key_Return);
  ASSERT_TRUE(closed());
  settle();
  const std::vector<quenz::TCurrency> all = storedAll();
  // The fixture's five and the new one, so Return saved once.
  ASSERT_EQ(all.size(), 6u);
  const auto added = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.Name == U"Norwegian Krone"; });
  ASSERT_NE(added, all.end());
  EXPECT_EQ(added->GetCode(), U"NOK");
  EXPECT_TRUE(added->Data.UpdateExRates);
}

TEST_F(CurrencyEditControllerTest, ACodeTypedInSmallLettersIntoAStoredCurrencyIsStoredInCapitals) {
  CurrencyEditController* editor = open(yen_);
  editor->code()->setFocus(Qt::OtherFocusReason);
  // JPY already fills the three characters the field allows. Without the selection the typed
  // letters would find no room and be dropped.
  editor->code()->selectAll();
  QTest::keyClicks(editor->code(), u"jpx"_s);
  // The point lies near the lower right corner of the window, away from the rectangle at the upper
  // left that the popover belongs to.
  QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, QPoint(590, 490));
  ASSERT_TRUE(closed());
  settle();
  EXPECT_EQ(stored(yen_).GetCode(), U"JPX");
}

// A currency deleted while its form is open, announced or not yet: the form closes without writing it
// back, and says so.
TEST_F(CurrencyEditControllerTest, ACurrencyDeletedWhileOpenIsNeverRecreated) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    // Each round deletes a currency of its own, so nothing has to be put back afterwards.
    const uint64_t id = addCurrency({U"Krona", U"SEK", U"kr", true, true, false, 2});
    const size_t before = storedAll().size();
    CurrencyEditController* editor = open(id);
    editor->symbol()->setFocus(Qt::OtherFocusReason);
    // Gives the form a change to save, without which closing would write nothing in any case.
    QTest::keyClicks(editor->symbol(), u"!"_s);
    document_->queue().sync([&] {
      db().Currencies().Delete(id);
      if (announced) document_->post(kUpdateDataNotification);
    });
    settle();
    // Without the announcement the form still stands open. The click makes it try to save, and it
    // then finds the currency gone.
    if (!announced) {
      ASSERT_FALSE(popover_.isNull());
      QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, QPoint(590, 490));
    }
    ASSERT_TRUE(closed());
    settle();
    // Asking for an ID that is no longer stored gives a currency with ID 0.
    EXPECT_EQ(stored(id).Header.ID, 0u);
    EXPECT_EQ(storedAll().size(), before - 1);
    Alert* shown = nullptr;
    for (Alert* alert : window_->findChildren<Alert*>())
      if (alert->isVisible()) shown = alert;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->messageText(), LocalizedStringForKey(u"PopoverEditor.EntryDeleted"_s, {}));
    // Dismissed, so that the search in the next round cannot take this alert for its own.
    shown->buttons().front()->click();
    settle();
  }
}

// Needs no document or window: the field is measured and filled without being shown.
TEST(SizableTextFieldTest, GrowsWithItsWrappedTextAndHoldsOneParagraph) {
  SizableTextField field;
  field.resize(160, field.sizeHint().height());
  field.setText(u"Euro"_s);
  const int oneLine = field.heightForWidth(160);
  field.setText(u"Special drawing rights of the International Monetary Fund"_s);
  EXPECT_GT(field.heightForWidth(160), oneLine);
  // The same text needs less height at ten times the width, so the height follows the wrapping and
  // not the length of the text.
  EXPECT_LT(field.heightForWidth(1600), field.heightForWidth(160));
  EXPECT_EQ(field.sizeHint().height(), field.heightForWidth(field.width()));

  field.setText(u"two\nlines\r\nthree"_s);
  // A line break becomes one space, and "\r\n" counts as a single break, so there is no double
  // space before "three".
  EXPECT_EQ(field.text(), u"two lines three"_s);
  field.clear();
  QApplication::clipboard()->setText(u"pasted\ntext"_s);
  field.paste();
  EXPECT_EQ(field.text(), u"pasted text"_s);
  // Return belongs to the form: no line break is typed.
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(field.text(), u"pasted text"_s);
  // Rich text pasted arrives as its plain text.
  field.clear();
  // The clipboard takes ownership of the data in setMimeData(), so it is not deleted here.
  auto* html = new QMimeData;
  html->setHtml(u"<b>bold</b>"_s);
  html->setText(u"bold"_s);
  QApplication::clipboard()->setMimeData(html);
  field.paste();
  EXPECT_EQ(field.text(), u"bold"_s);
  // The plain text would read "bold" either way, so the field's HTML is searched for the bold
  // weight as well.
  EXPECT_FALSE(field.toHtml().contains(u"font-weight:700"_s));
}

}  // namespace
