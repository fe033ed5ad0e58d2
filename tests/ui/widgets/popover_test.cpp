/*
 * Tests a popover against a real window, with synthetic clicks and keys, plus one set of tests of
 * its placement arithmetic that needs no window. The editor tests give the popover a fake editor
 * whose two answers are fixed in advance, then count saves through an integer the test owns.
 * Closing hides a popover first and deletes it later, so tests hold it in a QPointer and flush the
 * deferred deletions before they judge the outcome. The later tests stack a second popover on the
 * first and check that a click, a dismissal or a deletion reaches the right one.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "image_picker_controller.h"
#include "popover.h"
#include "popover_editor.h"

#include <gtest/gtest.h>

namespace {

// An editor of one entry with the two answers the rules depend on set by the test.
class FakeEditor : public PopoverEditor {
 public:
  // The counter stays the caller's and is written through the pointer, so it must outlive the
  // editor. Keeping it outside lets a test read the count after the popover and its editor have
  // been deleted.
  FakeEditor(bool isNew, bool changed, int* saves) : isNew_(isNew), changed_(changed), saves_(saves) {
    auto* layout = new QVBoxLayout(this);
    field = new QLineEdit(this);
    layout->addWidget(field);
    buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    save = new QPushButton(QStringLiteral("Save"), buttons);
    cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    row->addWidget(save);
    row->addWidget(cancel);
    layout->addWidget(buttons);
    // Both buttons lead to the slots of the base class, so a click runs the real save and cancel
    // logic and only the answers about the entry are faked.
    connect(save, &QPushButton::clicked, this, &PopoverEditor::onSaveClick);
    connect(cancel, &QPushButton::clicked, this, &PopoverEditor::onCancelClick);
    // From here on the base class decides when the row is visible. The close rules test relies on
    // that: hidden for an existing entry, shown for a new one or once detached.
    setButtonsView(buttons);
    // A fixed size keeps the editor equally large whether its button row is shown or hidden.
    setFixedSize(200, 120);
  }
  bool isNewEntry() const override { return isNew_; }
  bool hasChanges() const override { return changed_; }
  // Counting, rather than setting a flag, makes a double save show up as 2.
  void saveData() override { ++*saves_; }

  QLineEdit* field = nullptr;
  QWidget* buttons = nullptr;
  QPushButton* save = nullptr;
  QPushButton* cancel = nullptr;

 private:
  bool isNew_;
  bool changed_;
  int* saves_;
};

// A controller that is no editor: it answers nothing, so every default applies.
class Plain : public QWidget {
 public:
  Plain() { setFixedSize(120, 80); }
};

// Gives each test a shown window with one button to anchor popovers to. The tests click through
// the native window handle, so the window has to be on the screen before a test body starts.
class PopoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new QWidget;
    window->setGeometry(100, 100, 500, 380);
    anchor = new QPushButton(QStringLiteral("Edit"), window);
    // With the anchor here, a 200 by 120 editor centred below it ends at about x = 160, y = 164 in
    // the window, far from the point (480, 360) that counts as outside.
    anchor->setGeometry(20, 20, 80, 24);
    window->show();
    // A failure here skips the test body, while TearDown still runs and deletes the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // The anchor is a child of the window and goes with it.
  void TearDown() override { delete window; }

  // A click on the window at a point well away from any popover.
  void clickOutside() { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(480, 360)); }
  void pressEscape(Popover* popover) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : popover;
    QTest::keyClick(target, Qt::Key_Escape);
  }

  QWidget* window = nullptr;
  QPushButton* anchor = nullptr;
};

TEST_F(PopoverTest, OutsideClickClosesPlainPopover) {
  auto* popover = new Popover(new Plain);
  QPointer<Popover> guard(popover);
  QSignalSpy closed(popover, &Popover::didClose);
  popover->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  ASSERT_TRUE(popover->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), popover);
  EXPECT_FALSE(popover->detachButton()->isVisible());
  // The click is addressed to the main window, but while a popup is open Qt hands mouse events to
  // the active popup. The popover therefore sees a press that lies outside its own rectangle.
  clickOutside();
  EXPECT_EQ(closed.count(), 1);
  // At this point the popover may be hidden and still waiting for deletion, so either state is
  // accepted.
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
  // Objects given to deleteLater() are destroyed by an event loop, and the test body runs none. A
  // null receiver flushes the pending deletions of all objects.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}


// Treats a hidden popover and a deleted one alike, so a test can ask before or after the deferred
// deletion has run.
bool Closed(const QPointer<Popover>& popover) { return popover.isNull() || !popover->isVisible(); }

// Where a popover goes, on a screen of 800 by 600 points.
struct PlacementCase {
  const char* name;
  QRect anchor;
  QSize size;
  RectEdge preferred;
  // Differs from the preferred edge in the cases where the popover has to flip.
  RectEdge used;
  QRect frame;
};

// GoogleTest finds this by the argument's namespace, so it must stay in the same one as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// The placement is a static function from rectangles to a rectangle, so an invented screen will do
// and the results do not depend on the machine.
TEST_P(PlacementTest, OpensOnPreferredEdgeOrFlips) {
  const PlacementCase& c = GetParam();
  // Starts on an edge that most cases do not expect, so in those an edge left unwritten would fail
  // the comparison.
  RectEdge used = RectEdge::MinX;
  const QRect frame = Popover::placement(c.anchor, c.size, c.preferred, QRect(0, 0, 800, 600), 9, &used);
  EXPECT_EQ(used, c.used);
  EXPECT_EQ(frame, c.frame);
}

// The frames follow from centring, flipping and clamping. BelowRow: the row's centre is x = 250,
// so a width of 200 starts at 150, and the top is 100 + 20 = 120. LeftOfButtonAtRightBorder: 780 +
// 200 passes 800, so it flips to 740 - 200 = 540. KeptOnScreenNearBottom: centring gives y = 495,
// whose end 645 passes 600, so it moves up to 450. TooTallForEitherSide: 400 points above beat 180
// below, and the top of -100 becomes 0, which lets the popover cover the row.
INSTANTIATE_TEST_SUITE_P(
    Popover, PlacementTest,
    ::testing::Values(
        // A row of a list: below it, centred on it.
        PlacementCase{"BelowRow", QRect(100, 100, 300, 20), QSize(200, 150), RectEdge::MaxY, RectEdge::MaxY,
                      QRect(150, 120, 200, 150)},
        // A row near the bottom of the screen: above it.
        PlacementCase{"AboveRowAtBottom", QRect(100, 500, 300, 20), QSize(200, 150), RectEdge::MaxY,
                      RectEdge::MinY, QRect(150, 350, 200, 150)},
        // A row at the top asked for above: flips below.
        PlacementCase{"BelowRowAtTop", QRect(100, 10, 300, 20), QSize(200, 150), RectEdge::MinY, RectEdge::MaxY,
                      QRect(150, 30, 200, 150)},
        // An icon button: right of it, centred on it.
        PlacementCase{"RightOfButton", QRect(300, 200, 40, 20), QSize(200, 150), RectEdge::MaxX, RectEdge::MaxX,
                      QRect(340, 135, 200, 150)},
        // A button at the right border: left of it.
        PlacementCase{"LeftOfButtonAtRightBorder", QRect(740, 200, 40, 20), QSize(200, 150), RectEdge::MaxX,
                      RectEdge::MinX, QRect(540, 135, 200, 150)},
        // Near a corner it stays on the screen along the edge.
        PlacementCase{"KeptOnScreenAlongEdge", QRect(0, 100, 20, 20), QSize(200, 150), RectEdge::MaxY,
                      RectEdge::MaxY, QRect(0, 120, 200, 150)},
        PlacementCase{"KeptOnScreenNearBottom", QRect(300, 560, 40, 20), QSize(200, 150), RectEdge::MaxX,
                      RectEdge::MaxX, QRect(340, 450, 200, 150)},
        // Too tall for either side: the side with more room, kept on the screen.
        PlacementCase{"TooTallForEitherSide", QRect(100, 400, 300, 20), QSize(200, 500), RectEdge::MaxY,
                      RectEdge::MinY, QRect(150, 0, 200, 500)}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// The flip again, this time with a shown window and the real screen, so that the mapping of the
// anchor to global coordinates is tested too.
TEST_F(PopoverTest, FlipsAboveAnAnchorAtTheBottomOfTheScreen) {
  const QRect screen = window->screen()->availableGeometry();
  window->move(screen.left() + 50, screen.bottom() - window->height() - 10);
  // Runs the event loop briefly so that the move can take effect before positions are read.
  QTest::qWait(1);
  // The 24 point anchor now ends 6 points above the window's lower edge, which is itself about 10
  // above the end of the screen. Some 16 points remain below, too few for a popover 80 high.
  anchor->move(20, window->height() - 30);
  auto* popover = new Popover(new Plain);
  popover->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  const QRect global(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  EXPECT_EQ(popover->shownEdge(), RectEdge::MinY);
  // QRect::bottom() is the last row inside the rectangle, so a popover that just touches the
  // anchor ends at global.top() - 1.
  EXPECT_LE(popover->geometry().bottom(), global.top());
  EXPECT_TRUE(screen.contains(popover->geometry()));
  popover->dismiss();

  // With room below, the same anchor opens below.
  window->move(screen.left() + 50, screen.top() + 10);
  anchor->move(20, 20);
  auto* below = new Popover(new Plain);
  below->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  EXPECT_EQ(below->shownEdge(), RectEdge::MaxY);
  // The anchor's height, mapped as a y coordinate, is the first row beneath it.
  EXPECT_GE(below->geometry().top(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
  below->dismiss();
}

// The save-on-close rules of the editors, for every kind of entry and every way of closing.
enum class Action { OutsideClick, Escape, DetachThenCloseWindow, DetachThenSave, Cancel, Save };

// One entry state and one way of closing, with the outcome: whether the popover is gone afterwards
// and how often saveData() ran.
struct CloseCase {
  const char* name;
  bool isNew;
  bool changed;
  Action action;
  bool closed;
  int saves;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CloseRulesTest : public PopoverTest, public ::testing::WithParamInterface<CloseCase> {};

// Presents an editor, checks the state it opens in, performs the action, flushes deletions and
// compares. The guard is taken before the action because the raw pointer may dangle after it.
TEST_P(CloseRulesTest, SavesOnlyWhereTheRulesSay) {
  const CloseCase& c = GetParam();
  int saves = 0;
  auto* editor = new FakeEditor(c.isNew, c.changed, &saves);
  auto* popover = Popover::present(editor, anchor->rect(), anchor, RectEdge::MaxY);
  QPointer<Popover> guard(popover);
  EXPECT_EQ(popover->parentWidget(), anchor);
  EXPECT_EQ(popover->behavior(), Popover::Behavior::Transient);
  ASSERT_TRUE(popover->isVisible());
  // Save and Cancel are shown for a new entry only, until the popover is detached.
  EXPECT_EQ(editor->buttons->isVisible(), c.isNew);
  EXPECT_TRUE(popover->detachButton()->isVisible());

  switch (c.action) {
    case Action::OutsideClick:
      clickOutside();
      break;
    case Action::Escape:
      // The key goes to the line edit, where a user would be typing, and has to travel up from
      // there to close the popover.
      QTest::keyClick(editor->field, Qt::Key_Escape);
      break;
    case Action::DetachThenCloseWindow:
    case Action::DetachThenSave:
      QTest::mouseClick(popover->detachButton(), Qt::LeftButton);
      // Lets work queued by the detach run before the new state is read.
      QCoreApplication::processEvents();
      ASSERT_FALSE(guard.isNull());
      EXPECT_TRUE(popover->isDetached());
      EXPECT_TRUE(popover->isVisible());
      // Once it is no popup, Qt stops sending it clicks made elsewhere, which is why the outside
      // click further down leaves it open.
      EXPECT_FALSE(popover->windowFlags().testFlag(Qt::Popup));
      EXPECT_TRUE(editor->buttons->isVisible());
      EXPECT_FALSE(popover->detachButton()->isVisible());
      if (c.action == Action::DetachThenSave) {
        QTest::mouseClick(editor->save, Qt::LeftButton);
      } else {
        // An outside click means nothing to a window; its close button closes it.
        clickOutside();
        EXPECT_TRUE(popover->isVisible());
        popover->close();
      }
      break;
    case Action::Cancel:
      QTest::mouseClick(editor->cancel, Qt::LeftButton);
      break;
    case Action::Save:
      QTest::mouseClick(editor->save, Qt::LeftButton);
      break;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Closed(guard), c.closed);
  EXPECT_EQ(saves, c.saves);
  // Reached by NewChangedOutside, where the refused click left the popover open. Its expected
  // count of 0 must still hold after Escape.
  if (!guard.isNull()) {
    // Whatever stays open still closes by Escape, without saving.
    QTest::keyClick(editor->field, Qt::Key_Escape);
    EXPECT_TRUE(Closed(guard));
    EXPECT_EQ(saves, c.saves);
  }
}

// Read as rules, an outside click saves a changed existing entry, closes an unchanged one and is
// refused by a new entry with changes. Escape, Cancel and closing a detached window drop the
// changes. ExistingChangedOutside and ExistingChangedDetachClose show the difference: the same
// entry gives 1 save in the popover and 0 once it is a window.
INSTANTIATE_TEST_SUITE_P(
    Popover, CloseRulesTest,
    ::testing::Values(
        CloseCase{"ExistingUnchangedOutside", false, false, Action::OutsideClick, true, 0},
        CloseCase{"ExistingChangedOutside", false, true, Action::OutsideClick, true, 1},
        CloseCase{"ExistingUnchangedEscape", false, false, Action::Escape, true, 0},
        CloseCase{"ExistingChangedEscape", false, true, Action::Escape, true, 0},
        CloseCase{"ExistingUnchangedDetachClose", false, false, Action::DetachThenCloseWindow, true, 0},
        CloseCase{"ExistingChangedDetachClose", false, true, Action::DetachThenCloseWindow, true, 0},
        CloseCase{"ExistingChangedDetachSave", false, true, Action::DetachThenSave, true, 1},
        CloseCase{"NewUnchangedOutside", true, false, Action::OutsideClick, true, 0},
        CloseCase{"NewChangedOutside", true, true, Action::OutsideClick, false, 0},
        CloseCase{"NewUnchangedEscape", true, false, Action::Escape, true, 0},
        CloseCase{"NewChangedEscape", true, true, Action::Escape, true, 0},
        CloseCase{"NewUnchangedDetachClose", true, false, Action::DetachThenCloseWindow, true, 0},
        CloseCase{"NewChangedDetachClose", true, true, Action::DetachThenCloseWindow, true, 0},
        CloseCase{"NewChangedDetachSave", true, true, Action::DetachThenSave, true, 1},
        CloseCase{"NewChangedCancel", true, true, Action::Cancel, true, 0},
        // Save writes once; the close that follows writes nothing more.
        CloseCase{"NewChangedSave", true, true, Action::Save, true, 1}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Tells the test when its popover closes.
class Watched : public Plain, public PopoverDelegate {
 public:
  explicit Watched(int* willClose) : willClose_(willClose) {}
  // Counts calls, so a popover that announced its closing twice would be noticed.
  void popoverWillClose(Popover*) override { ++*willClose_; }

 private:
  int* willClose_;
};

// The editor is an existing entry with changes on purpose: if a click meant for the child also
// reached it, it would save, and the count of 0 would break.
TEST_F(PopoverTest, ChildPopoverClosesAloneOnAnOutsideClick) {
  int saves = 0;
  auto* editor = new FakeEditor(false, true, &saves);
  auto* iconButton = new QToolButton(editor);
  editor->layout()->addWidget(iconButton);
  QPointer<Popover> parent(new Popover(editor));
  parent->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);

  int childCloses = 0;
  QPointer<Popover> child(new Popover(new Watched(&childCloses)));
  // Anchoring to a button inside the first popover is what stacks the second one on it.
  child->showRelativeToRect(iconButton->rect(), iconButton, RectEdge::MaxX);
  EXPECT_EQ(child->shownEdge(), RectEdge::MaxX);
  EXPECT_EQ(QApplication::activePopupWidget(), child.data());

  // A click inside the child is the child's own.
  QTest::mouseClick(child->windowHandle(), Qt::LeftButton, {}, child->rect().center());
  EXPECT_FALSE(Closed(child));

  // Outside both: only the child closes, and the editor below it neither closes nor saves.
  clickOutside();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Closed(child));
  EXPECT_EQ(childCloses, 1);
  ASSERT_FALSE(Closed(parent));
  // With the child gone, the editor's popover is the active popup again and receives the next
  // click.
  EXPECT_EQ(QApplication::activePopupWidget(), parent.data());
  EXPECT_EQ(saves, 0);

  // A second child, closed by a click on the editor below it: the editor stays.
  QPointer<Popover> second(new Popover(new Watched(&childCloses)));
  second->showRelativeToRect(iconButton->rect(), iconButton, RectEdge::MaxX);
  // The child is the active popup, so the click is sent to its window. The point over the editor's
  // field is converted to global and then to the child's coordinates, where it falls outside the
  // child.
  QTest::mouseClick(second->windowHandle(), Qt::LeftButton, {}, second->mapFromGlobal(editor->field->mapToGlobal(QPoint(3, 3))));
  EXPECT_TRUE(Closed(second));
  EXPECT_FALSE(Closed(parent));
  EXPECT_EQ(saves, 0);

  // Then the editor's own outside click saves and closes it.
  clickOutside();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Closed(parent));
  EXPECT_EQ(saves, 1);
}

TEST_F(PopoverTest, IconPickerOverAnEditorReportsAndClosesAlone) {
  int saves = 0;
  auto* editor = new FakeEditor(false, false, &saves);
  auto* iconButton = new QToolButton(editor);
  editor->layout()->addWidget(iconButton);
  QPointer<Popover> parent(new Popover(editor));
  parent->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);

  auto* picker = new ImagePickerController;
  QPointer<Popover> child(new Popover(picker));
  // The picker announces that it is done, and this connection turns that into closing the child
  // alone.
  QObject::connect(picker, &ImagePickerController::dismissed, child.data(), &Popover::dismiss);
  QList<uint32_t> chosen;
  // The lambda writes to a local list, so the picker must be gone before the test returns. The
  // flush after the click sees to that.
  QObject::connect(picker, &ImagePickerController::imageSelected, [&](uint32_t icon) { chosen.append(icon); });
  child->showRelativeToRect(iconButton->rect(), iconButton, RectEdge::MaxX);
  EXPECT_FALSE(child->detachButton()->isVisible());

  QTest::mouseClick(picker->noneButton(), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The button for no image reports 0, and reports it once.
  EXPECT_EQ(chosen, QList<uint32_t>{0});
  EXPECT_TRUE(Closed(child));
  ASSERT_FALSE(Closed(parent));
  EXPECT_EQ(QApplication::activePopupWidget(), parent.data());
  parent->dismiss();
  EXPECT_EQ(saves, 0);
}

// Only the parent is told to close. The child must still announce its own closing exactly once,
// and no popup may remain active, or it would go on taking the window's input.
TEST_F(PopoverTest, ChildPopoverClosesFirstWhenItsParentIsDismissed) {
  auto* content = new Plain;
  auto* button = new QToolButton(content);
  QPointer<Popover> parent(new Popover(content));
  parent->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  int childCloses = 0;
  QPointer<Popover> child(new Popover(new Watched(&childCloses)));
  child->showRelativeToRect(button->rect(), button, RectEdge::MaxX);
  parent->dismiss();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(childCloses, 1);
  EXPECT_TRUE(child.isNull());
  EXPECT_TRUE(parent.isNull());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The content gives no answers here, so the default applies. The key is sent to the popover
// itself.
TEST_F(PopoverTest, EscapeWithoutDelegateClosesLikeAnOutsideClick) {
  QPointer<Popover> popover(new Popover(new Plain));
  popover->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  QTest::keyClick(popover.data(), Qt::Key_Escape);
  EXPECT_TRUE(Closed(popover));
}

TEST_F(PopoverTest, NewEntryWithChangesRefusesEveryCloseItDidNotAskFor) {
  int saves = 0;
  auto* editor = new FakeEditor(true, true, &saves);
  QPointer<Popover> popover(new Popover(editor));
  popover->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  // What the application does to its popups when it loses the focus.
  EXPECT_FALSE(popover->close());
  // Like close(), this asks the editor and accepts its refusal, while dismiss() below closes
  // without asking.
  popover->performClose();
  EXPECT_FALSE(Closed(popover));
  // A command closes it.
  popover->dismiss();
  EXPECT_TRUE(Closed(popover));
  EXPECT_EQ(saves, 0);
}

// The entry has changes, yet nothing may be saved: the editor that would do it no longer exists.
TEST_F(PopoverTest, ControllerDeletedWhileShownClosesThePopover) {
  int saves = 0;
  auto* editor = new FakeEditor(false, true, &saves);
  QPointer<Popover> popover(new Popover(editor));
  popover->showRelativeToRect(anchor->rect(), anchor, RectEdge::MaxY);
  delete editor;
  // Checked before any event runs, because a delegate still set at this point would be a dangling
  // pointer.
  EXPECT_EQ(popover->delegate(), nullptr);
  QCoreApplication::processEvents();
  // processEvents() outside an event loop leaves deferred deletions pending, so they need this
  // separate flush.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popover.isNull());
  EXPECT_EQ(saves, 0);
}

// The lookup must work from the controller and from a widget inside it, and give null for a widget
// in no popover. The popover is never shown, so no close will delete it and the test does so
// itself.
TEST_F(PopoverTest, ControllerFindsItsPopover) {
  auto* editor = new Plain;
  auto* inner = new QLineEdit(editor);
  auto* popover = new Popover(editor);
  EXPECT_EQ(Popover::popoverForController(editor), popover);
  EXPECT_EQ(Popover::popoverForController(inner), popover);
  EXPECT_EQ(Popover::popoverForController(anchor), nullptr);
  EXPECT_EQ(popover->contentViewController(), editor);
  delete popover;
}

}  // namespace
