/*
 * Tests alerts and sheets, which are modal to one window and return to the caller at once, with
 * the answer arriving later through a handler or the shown controller. The fixture supplies a
 * window and a child in it, and tests often pass the child to see that the dialog finds the window
 * itself. Clicks and keys then end the dialog, and a flush of the deferred deletions shows that it
 * deleted itself. The last tests stack containers and check that only the nearest one closes.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "alert.h"
#include "dismiss_controller.h"
#include "popover.h"
#include "sheet.h"

#include <gtest/gtest.h>

namespace {

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new QWidget;
    window->resize(480, 360);
    child = new QLineEdit(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    delete window;
    // Removes dialogs still waiting for deletion, so that none of them lives on into the next
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QWidget* window = nullptr;
  QLineEdit* child = nullptr;
};

// A prompt that tells its delegate (here a counter) how it ended, then dismisses itself.
class Prompt : public QWidget {
 public:
  // The list belongs to the test and must outlive the prompt, which is deleted along with its
  // sheet.
  explicit Prompt(QList<bool>* outcomes) : outcomes_(outcomes) {
    auto* layout = new QVBoxLayout(this);
    text = new QLineEdit(this);
    ok = new QPushButton(QStringLiteral("OK"), this);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(text);
    layout->addWidget(ok);
    layout->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, [this] { finish(true); });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });
  }
  // The outcome is recorded before the dismissal, so it is in the list whatever closing does to
  // the prompt. A repeated call would add a second entry, which the tests would see.
  void finish(bool passed) {
    outcomes_->append(passed);
    dismissController(this);
  }

  QLineEdit* text = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;

 private:
  QList<bool>* outcomes_;
};

// A zero timer serves as a tripwire. It can fire only when events are processed, so if it is still
// silent after the alert is shown, no nested event loop ran.
TEST_F(SheetTest, AlertReturnsAtOnceAndAnswersThroughItsHandler) {
  bool timerFired = false;
  QTimer::singleShot(0, [&] { timerFired = true; });
  QList<int> responses;
  QPointer<Alert> alert(new Alert);
  alert->setMessageText(QStringLiteral("Delete account \"Cash\"?"));
  alert->setInformativeText(QStringLiteral("All transactions will be deleted as well"));
  alert->addButton(QStringLiteral("Delete"));
  alert->addButton(QStringLiteral("Cancel"));
  QSignalSpy finished(alert.data(), &QDialog::finished);
  // Passes a child rather than the window. The parent check below shows that the alert attached
  // itself to the child's window.
  alert->beginSheetModalForWindow(child, [&](int response) { responses.append(response); });

  // Nothing ran while it was shown: no event loop of its own.
  EXPECT_FALSE(timerFired);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->parentWidget(), window);
  EXPECT_TRUE(responses.isEmpty());
  EXPECT_TRUE(alert->buttons().first()->isDefault());

  QCoreApplication::processEvents();
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(alert->isVisible());

  QTest::mouseClick(alert->buttons().at(1), Qt::LeftButton);
  // Answers count up from FirstButtonReturn in the order the buttons were added: Delete is the
  // first, Cancel the first plus 1.
  EXPECT_EQ(responses, QList<int>{Alert::FirstButtonReturn + 1});
  EXPECT_EQ(finished.count(), 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alert.isNull());
}

// The texts contain tags and an entity that a label would interpret if it guessed the format. Both
// labels must be fixed to plain text, and the strings must read back unchanged.
TEST_F(SheetTest, AlertTextsAreNeverMarkup) {
  auto* alert = new Alert;
  const QString name = QStringLiteral("<b>Cash</b> <img src=x> &amp;");
  alert->setMessageText(name);
  alert->beginSheetModalForWindow(window);
  EXPECT_EQ(alert->messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->informativeLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->messageText(), name);
  // An empty informative text takes no room.
  EXPECT_FALSE(alert->informativeLabel()->isVisible());
  alert->setInformativeText(QStringLiteral("Can't update currencies:\n<script>"));
  EXPECT_TRUE(alert->informativeLabel()->isVisible());
  EXPECT_EQ(alert->informativeText(), QStringLiteral("Can't update currencies:\n<script>"));
  // Answers the alert through its default button. No handler was given, so this also covers
  // closing without one.
  QTest::keyClick(alert, Qt::Key_Return);
}

struct EscapeCase {
  const char* name;
  // The titles in the order they are added, which also sets their response numbers.
  QStringList buttons;
  int response;  // -1: Escape leaves the alert open
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class AlertEscapeTest : public SheetTest, public ::testing::WithParamInterface<EscapeCase> {};

// Presses Escape once and compares the answer. Where Escape must do nothing, Return then answers
// with the first button, so that in both branches the alert ends and can be checked for deletion.
TEST_P(AlertEscapeTest, EscapeAnswersAsCancelOrTheOnlyButton) {
  const EscapeCase& c = GetParam();
  QList<int> responses;
  QPointer<Alert> alert(new Alert);
  alert->setAlertStyle(Alert::Style::Warning);
  for (const QString& title : c.buttons) alert->addButton(title);
  alert->beginSheetModalForWindow(window, [&](int response) { responses.append(response); });
  ASSERT_FALSE(alert->buttons().isEmpty());
  QTest::keyClick(alert.data(), Qt::Key_Escape);
  if (c.response < 0) {
    EXPECT_TRUE(responses.isEmpty());
    EXPECT_TRUE(alert->isVisible());
    QTest::keyClick(alert.data(), Qt::Key_Return);
    EXPECT_EQ(responses, QList<int>{Alert::FirstButtonReturn});
  } else {
    EXPECT_EQ(responses, QList<int>{c.response});
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alert.isNull());
}

// A button titled Cancel takes Escape wherever it stands: in DeleteCancel it is second, hence
// FirstButtonReturn + 1. A single button takes it whatever its role. Keep and Delete offer
// neither, so Escape has no answer to give.
INSTANTIATE_TEST_SUITE_P(
    Sheet, AlertEscapeTest,
    ::testing::Values(
        // No buttons: the single default "OK".
        EscapeCase{"NoButtons", {}, Alert::FirstButtonReturn},
        EscapeCase{"OneButton", {QStringLiteral("OK")}, Alert::FirstButtonReturn},
        EscapeCase{"DeleteCancel", {QStringLiteral("Delete"), QStringLiteral("Cancel")}, Alert::FirstButtonReturn + 1},
        EscapeCase{"TwoWithoutCancel", {QStringLiteral("Keep"), QStringLiteral("Delete")}, -1}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST_F(SheetTest, SheetShowsItsControllerWindowModalAndReturnsAtOnce) {
  bool timerFired = false;
  QTimer::singleShot(0, [&] { timerFired = true; });
  QList<bool> outcomes;
  auto* prompt = new Prompt(&outcomes);
  // Guards the content as well as the sheet, because the sheet owns its controller and must delete
  // it along with itself.
  QPointer<Prompt> promptGuard(prompt);
  QPointer<Sheet> sheet(Sheet::present(prompt, child));
  EXPECT_FALSE(timerFired);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), window);
  EXPECT_EQ(Sheet::sheetForController(prompt), sheet.data());
  EXPECT_EQ(sheet->contentViewController(), prompt);

  QTest::mouseClick(prompt->ok, Qt::LeftButton);
  EXPECT_EQ(outcomes, QList<bool>{true});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull());
  EXPECT_TRUE(promptGuard.isNull());
}

// Runs both ways of closing with a fresh prompt each. The list must hold exactly one false: Cancel
// itself dismisses the sheet, and that second close must not trigger Cancel again.
TEST_F(SheetTest, EscapeAndCloseButtonGoThroughTheCancelButton) {
  for (bool byEscape : {true, false}) {
    QList<bool> outcomes;
    auto* prompt = new Prompt(&outcomes);
    QPointer<Sheet> sheet(Sheet::present(prompt, window));
    sheet->setCancelButton(prompt->cancel);
    if (byEscape) {
      QTest::keyClick(prompt->text, Qt::Key_Escape);
    } else {
      sheet->close();
    }
    // The delegate hears of the cancel: the document behind a password prompt is never left half open.
    EXPECT_EQ(outcomes, QList<bool>{false}) << (byEscape ? "Escape" : "close");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
  }
}

TEST_F(SheetTest, AlertOverASheetClosesAloneAndTheSheetGoesOn) {
  QList<bool> outcomes;
  auto* prompt = new Prompt(&outcomes);
  QPointer<Sheet> sheet(Sheet::present(prompt, window));
  // The wrong-password alert of a prompt stands on the prompt's own window.
  QPointer<Alert> alert(new Alert);
  alert->setMessageText(QStringLiteral("Invalid password!"));
  alert->beginSheetModalForWindow(prompt);
  // The alert was begun on the prompt, which is only content. Its window is the sheet, so the
  // sheet becomes the parent and the main window is left alone.
  EXPECT_EQ(alert->parentWidget(), sheet.data());
  // No button was added, so the first one is the default button the alert supplies.
  QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alert.isNull());
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(outcomes.isEmpty());
  QTest::mouseClick(prompt->ok, Qt::LeftButton);
  EXPECT_EQ(outcomes, QList<bool>{true});
}

// Content that agrees to being detached, so that its popover can become a window and stay open
// under a sheet.
class Detachable : public QWidget, public PopoverDelegate {
 public:
  bool popoverShouldDetach(Popover*) override { return true; }
};

TEST_F(SheetTest, DismissClosesTheNearestContainer) {
  // A sheet over a detached popover (a popover proper closes when a modal window opens over it): the
  // controller in the sheet closes the sheet, not the popover.
  auto* content = new Detachable;
  content->setFixedSize(150, 100);
  QPointer<Popover> popover(new Popover(content));
  popover->showRelativeToRect(child->rect(), child, RectEdge::MaxY);
  popover->detach();
  ASSERT_TRUE(popover->isDetached());
  QList<bool> outcomes;
  auto* prompt = new Prompt(&outcomes);
  // Presented on the popover's content, the sheet is attached to the popover's window. The prompt
  // thus sits inside both containers, with the sheet the nearer one.
  QPointer<Sheet> sheet(Sheet::present(prompt, content));
  dismissController(prompt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull());
  ASSERT_FALSE(popover.isNull());
  EXPECT_TRUE(popover->isVisible());
  // The same call from the popover's own content finds no sheet in between and closes the popover.
  dismissController(content);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popover.isNull());
}

}  // namespace
