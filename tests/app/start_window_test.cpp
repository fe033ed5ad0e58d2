// The start window only asks: each button sends its request, Open Recent offers the recent documents.
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "start_window.h"

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(StartWindowTest, EachButtonSendsItsRequest) {
  StartWindow window;
  QSignalSpy created(&window, &StartWindow::newRequested);
  QSignalSpy opened(&window, &StartWindow::openRequested);
  QSignalSpy quit(&window, &StartWindow::quitRequested);
  struct Case {
    QString button;
    // A pointer, since a QSignalSpy is a QObject and cannot be copied.
    const QSignalSpy* spy;
  };
  const Case cases[] = {{u"newButton"_s, &created}, {u"openButton"_s, &opened}, {u"quitButton"_s, &quit}};
  for (const Case& c : cases) {
    // The lookup goes by object name, so renaming a button in the window ends the test at the
    // check below.
    auto* button = window.findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr) << c.button.toStdString();
    button->click();
  }
  // Counted after all three clicks, so a button that also sent another's request would raise that
  // count to 2.
  for (const Case& c : cases) EXPECT_EQ(c.spy->count(), 1) << c.button.toStdString();
}

TEST(StartWindowTest, OpenRecentOffersTheDocumentsByName) {
  StartWindow window;
  auto* button = window.findChild<QPushButton*>(u"openRecentButton"_s);
  EXPECT_FALSE(button->isEnabled());
  // Both paths end in the same file name, so only the folder tells them apart.
  window.setRecentDocuments({u"/home/anna/Family budget.zrv"_s, u"/home/anna/Work/Family budget.zrv"_s});
  EXPECT_TRUE(button->isEnabled());
  const QList<QAction*> items = button->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  // Two documents of one name are told apart by the path on hover.
  EXPECT_EQ(items.at(0)->text(), u"Family budget.zrv"_s);
  EXPECT_EQ(items.at(1)->toolTip(), u"/home/anna/Work/Family budget.zrv"_s);
  QSignalSpy opened(&window, &StartWindow::openRecentRequested);
  items.at(1)->trigger();
  ASSERT_EQ(opened.count(), 1);
  // The first index picks the emission, the second its argument: the full path, not the name shown
  // in the menu.
  EXPECT_EQ(opened.at(0).at(0).toString(), u"/home/anna/Work/Family budget.zrv"_s);
}

}  // namespace
