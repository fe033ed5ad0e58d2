/*
 * Checks a row of segment buttons in its two modes by clicking them and reading the selection
 * back. In the default mode a click moves the one checked segment. In momentary mode nothing stays
 * checked, and the selection tells a click handler which segment was hit. Selections that no
 * longer name a segment become -1.
 */
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "segmented_control.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentedControl, SelectOneKeepsOneSegmentChecked) {
  SegmentedControl control;
  control.setSegmentCount(2);
  control.setLabel(QStringLiteral("Account"), 0);
  control.setLabel(QStringLiteral("Group"), 1);
  control.setSelectedSegment(0);
  control.show();
  QSignalSpy clicked(&control, &SegmentedControl::clicked);
  EXPECT_EQ(control.label(1), QStringLiteral("Group"));
  EXPECT_TRUE(control.segmentButton(0)->isChecked());

  QTest::mouseClick(control.segmentButton(1), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(control.selectedSegment(), 1);
  EXPECT_FALSE(control.segmentButton(0)->isChecked());
  EXPECT_TRUE(control.segmentButton(1)->isChecked());

  // Setting the selection in code sends nothing.
  control.setSelectedSegment(0);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(control.segmentButton(0)->isChecked());
  // There are only segments 0 and 1, so an index of 5 clears the selection instead of being
  // clamped to the last one.
  control.setSelectedSegment(5);
  EXPECT_EQ(control.selectedSegment(), -1);
  EXPECT_FALSE(control.segmentButton(0)->isChecked());
  EXPECT_FALSE(control.segmentButton(1)->isChecked());
}

TEST(SegmentedControl, MomentaryReportsTheClickedSegmentAndShowsNoSelection) {
  // The period control: back, the period's title, forward.
  SegmentedControl control;
  control.setTrackingMode(SegmentedControl::TrackingMode::Momentary);
  control.setSegmentCount(3);
  QMenu menu;
  menu.addAction(QStringLiteral("Day"));
  control.setMenu(&menu, 1);
  control.setShowsMenuIndicator(true, 1);
  control.show();
  QList<int> seen;
  // The handler reads the selection while the signal is being sent, which is how an owner learns
  // which segment was clicked.
  QObject::connect(&control, &SegmentedControl::clicked, [&] { seen.append(control.selectedSegment()); });
  // The order 2, 0, 1 differs from the layout order, so a mere count of clicks could not pass.
  // Segment 1 is the one with the menu.
  for (int segment : {2, 0, 1}) QTest::mouseClick(control.segmentButton(segment), Qt::LeftButton);
  EXPECT_EQ(seen, (QList<int>{2, 0, 1}));
  for (int segment = 0; segment < 3; ++segment) EXPECT_FALSE(control.segmentButton(segment)->isChecked());
  // A plain click does not open the segment's menu: the owner pops it where it wants.
  EXPECT_FALSE(menu.isVisible());
  EXPECT_EQ(control.menu(1), &menu);
  EXPECT_EQ(control.menu(0), nullptr);
}

TEST(SegmentedControl, DisabledSegmentSendsNothingAndCountChangesKeepSelectionValid) {
  SegmentedControl control;
  control.setSegmentCount(3);
  control.setSelectedSegment(2);
  control.setEnabled(false, 1);
  control.show();
  QSignalSpy clicked(&control, &SegmentedControl::clicked);
  QTest::mouseClick(control.segmentButton(1), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_FALSE(control.isEnabled(1));
  EXPECT_TRUE(control.isEnabled(0));
  // Drops segment 2, the selected one, so the selection must not keep pointing at it.
  control.setSegmentCount(2);
  EXPECT_EQ(control.segmentCount(), 2);
  EXPECT_EQ(control.selectedSegment(), -1);
  EXPECT_EQ(control.segmentButton(2), nullptr);
  EXPECT_EQ(control.label(7), QString());
}

}  // namespace
