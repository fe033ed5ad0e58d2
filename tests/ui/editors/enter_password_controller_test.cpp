// The password prompt over a document window: whether it is shown (by the stored password length), OK with
// the right and the wrong password, Cancel, and the hint.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "alert.h"
#include "enter_password_controller.h"
#include "main_window_fixture.h"
#include "master_view_controller.h"
#include "sheet.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the password prompt that covers a document window and checks at which moment the document
// becomes available. Each test stores a file, opens it as a document and shows a window for it;
// the helpers then find the visible prompt, type an answer and look for the alert. The database's
// login flag and the document held by the window's controllers tell whether the prompt has been
// passed. Closed prompts and alerts can live on until deferred deletions are processed, so the
// helpers go by visibility.
class EnterPasswordControllerTest : public MainWindowFixture {
 protected:
  static bool loggedIn(Document& document) {
    return read(document, [](quenz::DataBase& db) { return db.LoggedIn; });
  }
  static EnterPasswordController* prompt(MainViewController* window) {
    auto* found = window->findChild<EnterPasswordController*>();
    return found && found->isVisible() ? found : nullptr;
  }
  // Searches the whole top-level window of the widget, because the alert is a child of the
  // prompt's sheet and not of the prompt itself.
  static Alert* shownAlert(QWidget* over) {
    for (Alert* alert : over->window()->findChildren<Alert*>())
      if (alert->isVisible()) return alert;
    return nullptr;
  }
  // setText() replaces the former answer, and click() runs the connected handlers before it
  // returns, so callers can check the outcome at once.
  static void answer(EnterPasswordController* prompt, const QString& typed) {
    prompt->passwordText()->setText(typed);
    prompt->okButton()->click();
  }
};

TEST_F(EnterPasswordControllerTest, UnprotectedDocumentOpensWithoutPrompt) {
  makeFile(u"a.zrv"_s);
  auto document = openFile(u"a.zrv"_s);
  // Opening the file does not log in yet; for an unprotected file that happens when the window is
  // shown.
  EXPECT_FALSE(loggedIn(*document));
  MainViewController* window = show(document.get());
  EXPECT_EQ(prompt(window), nullptr);
  EXPECT_TRUE(loggedIn(*document));
  EXPECT_EQ(window->transactionsController()->document(), document.get());
}

TEST_F(EnterPasswordControllerTest, PromptTitlesAndHintAsPlainText) {
  makeProtectedFile(u"a.zrv"_s, u"secret", U"<b>the cat's</b> name");
  auto document = openFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  EnterPasswordController* shown = prompt(window);
  ASSERT_NE(shown, nullptr);
  Sheet* sheet = Sheet::sheetForController(shown);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), window);
  EXPECT_EQ(shown->titleLabel()->text(), u"Password check"_s);
  EXPECT_EQ(shown->passwordLabel()->text(), u"Password"_s);
  EXPECT_EQ(shown->okButton()->text(), u"OK"_s);
  EXPECT_EQ(shown->cancelButton()->text(), u"Cancel"_s);
  EXPECT_EQ(shown->hintLabel()->text(), u"<b>the cat's</b> name"_s);
  // text() gives back the string as it was set even if the label rendered its tags, so the format
  // needs a check of its own.
  EXPECT_EQ(shown->hintLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(shown->hintLabel()->isVisible());
  EXPECT_EQ(shown->passwordText()->echoMode(), QLineEdit::Password);
  // Nothing is handed out before the prompt is passed.
  EXPECT_FALSE(loggedIn(*document));
  EXPECT_EQ(window->transactionsController()->document(), nullptr);
  EXPECT_EQ(window->masterViewController()->document(), nullptr);
}

TEST_F(EnterPasswordControllerTest, WrongPasswordAlertsAndKeepsThePromptUntilTheRightOne) {
  makeProtectedFile(u"a.zrv"_s, u"Secret 1", U"");
  auto document = openFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  // Attached after the window is shown, so it counts only what the answers cause: 0 after each
  // wrong one, 1 after the right one.
  QSignalSpy shown(window, &MainViewController::documentShown);
  EnterPasswordController* asked = prompt(window);
  ASSERT_NE(asked, nullptr);
  EXPECT_FALSE(asked->hintLabel()->isVisible());
  // Exactly the same characters: no trimming, no case folding; the empty text is wrong too.
  for (const QString& wrong : {u"secret 1"_s, u"Secret 1 "_s, u" Secret 1"_s, QString(), u"Secret"_s}) {
    answer(asked, wrong);
    Alert* alert = shownAlert(asked);
    ASSERT_NE(alert, nullptr) << wrong.toStdString();
    EXPECT_EQ(alert->messageText(), u"Invalid password!"_s);
    EXPECT_TRUE(alert->informativeText().isEmpty());
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->parentWidget(), Sheet::sheetForController(asked));
    alert->buttons().first()->click();
    // No event loop runs here, so deletions asked for with deleteLater() wait until they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(prompt(window), asked);
    EXPECT_EQ(asked->passwordText()->text(), wrong);
    EXPECT_FALSE(loggedIn(*document));
    EXPECT_EQ(shown.count(), 0);
  }
  answer(asked, u"Secret 1"_s);
  // The next check finds hidden prompts too, so it holds only once the prompt is really deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->findChild<EnterPasswordController*>(), nullptr);
  EXPECT_TRUE(loggedIn(*document));
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(window->transactionsController()->document(), document.get());
  EXPECT_EQ(window->masterViewController()->document(), document.get());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(EnterPasswordControllerTest, CancelAsksToCloseTheDocument) {
  makeProtectedFile(u"a.zrv"_s, u"pw", U"hint");
  auto document = openFile(u"a.zrv"_s);
  for (bool byEscape : {false, true}) {
    // Starts the second round with a new window over the same document, which still asks for the
    // password because cancelling never logged in.
    windows_.clear();
    MainViewController* window = show(document.get());
    QList<Document*> closing;
    QObject::connect(window, &MainViewController::closeDocumentRequested,
                     [&closing](Document* asked) { closing << asked; });
    EnterPasswordController* asked = prompt(window);
    ASSERT_NE(asked, nullptr);
    QSignalSpy outcome(asked, &EnterPasswordController::passwordEntered);
    // reject() is what a QDialog runs on Escape, so both ways out must end in the same single
    // report of false.
    if (byEscape)
      Sheet::sheetForController(asked)->reject();
    else
      asked->cancelButton()->click();
    ASSERT_EQ(outcome.count(), 1);
    EXPECT_FALSE(outcome.at(0).at(0).toBool());
    ASSERT_EQ(closing.count(), 1);
    EXPECT_EQ(closing.at(0), document.get());
    EXPECT_FALSE(loggedIn(*document));
    EXPECT_EQ(window->transactionsController()->document(), nullptr);
  }
}

TEST_F(EnterPasswordControllerTest, ProtectionIsDecidedByTheStoredLengthAndUnitsAreComparedAsStored) {
  // A lone surrogate makes no whole character: the prompt is shown all the same and wants exactly that unit.
  const std::u16string lone = {char16_t(0xD83D)};
  makeProtectedFile(u"a.zrv"_s, lone, U"");
  auto document = openFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  EnterPasswordController* asked = prompt(window);
  ASSERT_NE(asked, nullptr);
  // Makes sure the unit survived storage; a conversion to whole characters could have replaced it,
  // and the answers below would then be compared with something else.
  ASSERT_EQ(asked->password(), QString(QChar(0xD83D)));
  answer(asked, QString());
  Alert* alert = shownAlert(asked);
  ASSERT_NE(alert, nullptr);
  alert->buttons().first()->click();
  answer(asked, QString(QChar(0xD83D)));
  EXPECT_TRUE(loggedIn(*document));
}

// The key sign takes two UTF-16 units, so this password has 5 characters but 6 units.
TEST_F(EnterPasswordControllerTest, CharactersOutsideTheBasicPlaneMatchAsTyped) {
  makeProtectedFile(u"a.zrv"_s, u"ключ🔑", U"");
  auto document = openFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  EnterPasswordController* asked = prompt(window);
  ASSERT_NE(asked, nullptr);
  answer(asked, u"ключ🔑"_s);
  EXPECT_TRUE(loggedIn(*document));
}

}  // namespace
