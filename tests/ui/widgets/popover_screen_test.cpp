// Popovers on a maximized window of a 1600x1000 screen (popover_screen_test.screens.json): every form
// opened from a button at the window's bottom edge lies inside the screen's available area and off the
// button it came from, also after its content has grown.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "account_edit_controller.h"
#include "accounts_controller.h"
#include "main_window_fixture.h"
#include "master_view_controller.h"
#include "popover.h"
#include "transaction_edit_controller.h"
#include "transaction_edit_view.h"
#include "transactions_controller.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class PopoverScreenTest : public MainWindowFixture {
 protected:
  MainViewController* maximized(Document* document) {
    MainViewController* window = show(document);
    window->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 5000));
    QCoreApplication::processEvents();
    return window;
  }
  static Popover* shownPopover(QWidget* window) {
    Popover* found = nullptr;
    QTest::qWaitFor([&] {
      for (Popover* popover : window->findChildren<Popover*>())
        if (popover->isVisible()) found = popover;
      return found != nullptr;
    }, 5000);
    return found;
  }
  // Lets the queue answer and the popover take the size of what its form then shows.
  static void settle(Document* document) {
    for (int round = 0; round < 3; ++round) {
      document->queue().sync([] {});
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
    }
  }
  static void expectOnScreenBeside(Popover* popover, QWidget* anchor) {
    const QRect screen = anchor->screen()->availableGeometry();
    const QRect frame = popover->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height() << " on " << screen.width() << "x" << screen.height();
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    EXPECT_FALSE(frame.intersects(button));
  }
};

TEST_F(PopoverScreenTest, TheScreenIsTheWideOne) {
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1600, 1000));
}

TEST_F(PopoverScreenTest, NewTransactionFormStaysOnTheScreenAndOffItsButton) {
  auto document = makeFile(u"screen.zrv"_s);
  MainViewController* window = maximized(document.get());
  QToolButton* add = window->transactionsController()->addButton();
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(add->isVisible());
  // The button sits at the window's bottom: below it there is no room for the form.
  ASSERT_GT(add->mapToGlobal(QPoint(0, add->height())).y(), 900);
  QTest::mouseClick(add, Qt::LeftButton);
  Popover* popover = shownPopover(window);
  ASSERT_NE(popover, nullptr);
  auto* form = qobject_cast<TransactionEditController*>(popover->contentViewController());
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->isLoaded(); }, 5000));
  settle(document.get());
  expectOnScreenBeside(popover, add);
  EXPECT_TRUE(form->view()->okButton()->isVisible());
  const QRect save(form->view()->okButton()->mapTo(popover, QPoint(0, 0)), form->view()->okButton()->size());
  EXPECT_TRUE(popover->rect().contains(save));

  // More rows: the form grows, the popover with it, and it is placed again.
  const int before = popover->height();
  QTest::mouseClick(form->view()->showAmountDetailsButton(), Qt::LeftButton);
  settle(document.get());
  ASSERT_TRUE(form->view()->quantityView()->isVisible());
  EXPECT_GT(popover->height(), before);
  expectOnScreenBeside(popover, add);
}

TEST_F(PopoverScreenTest, NewAccountFormStaysOnTheScreenAndOffItsButton) {
  auto document = makeFile(u"accounts.zrv"_s);
  MainViewController* window = maximized(document.get());
  auto* accounts = window->masterViewController()->findChild<AccountsController*>();
  ASSERT_NE(accounts, nullptr);
  QToolButton* add = accounts->addButton();
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(add->isVisible());
  QTest::mouseClick(add, Qt::LeftButton);
  Popover* popover = shownPopover(window);
  ASSERT_NE(popover, nullptr);
  auto* form = qobject_cast<AccountEditController*>(popover->contentViewController());
  ASSERT_NE(form, nullptr);
  settle(document.get());
  expectOnScreenBeside(popover, add);
}

}  // namespace
