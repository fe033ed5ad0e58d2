// The icon picker offscreen: its sections and grid, and what OK, None, Cancel and a double click report.
#include <QAbstractItemModelTester>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "icon_sections.h"
#include "image_cell.h"
#include "image_picker_controller.h"
#include "localized_string.h"
#include "screenshot.h"

namespace {

// Runs the icon picker and checks what it shows and what it reports to its owner. Every test gets
// a fresh picker in English, with model testers on the section list and the grid and a spy on each
// of the two signals. A test chooses a section, which refills the grid, then an item by its
// position there, and finally presses a button or double-clicks. The reported icon number is
// compared with the list of that section, and the dismissal is counted separately.
class ImagePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStringTableLanguages({QStringLiteral("en")});
    picker_ = std::make_unique<ImagePickerController>();
    // In fatal mode the tester aborts the run at the first inconsistency in the model, for
    // instance when the grid is refilled for another section.
    sectionsTester_ = std::make_unique<QAbstractItemModelTester>(
        picker_->tableView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    gridTester_ = std::make_unique<QAbstractItemModelTester>(
        picker_->collectionView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    selected_ = std::make_unique<QSignalSpy>(picker_.get(), &ImagePickerController::imageSelected);
    dismissed_ = std::make_unique<QSignalSpy>(picker_.get(), &ImagePickerController::dismissed);
  }

  void show() {
    picker_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker_.get()));
  }

  void chooseSection(int section) { picker_->tableView()->setCurrentRow(section); }
  void selectItem(int k) { picker_->collectionView()->setCurrentRow(k); }

  // Declared first and therefore destroyed last, after the testers and spies that watch it.
  std::unique_ptr<ImagePickerController> picker_;
  std::unique_ptr<QAbstractItemModelTester> sectionsTester_;
  std::unique_ptr<QAbstractItemModelTester> gridTester_;
  std::unique_ptr<QSignalSpy> selected_;
  std::unique_ptr<QSignalSpy> dismissed_;
};

TEST_F(ImagePickerTest, ElevenSectionRowsWithTitleCountAndRepresentative) {
  EXPECT_EQ(picker_->windowTitle(), QStringLiteral("Icon"));
  EXPECT_EQ(picker_->okButton()->text(), QStringLiteral("OK"));
  EXPECT_EQ(picker_->cancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(picker_->noneButton()->text(), QStringLiteral("None"));
  QListWidget* table = picker_->tableView();
  ASSERT_EQ(table->count(), 11);
  ASSERT_EQ(picker_->icons().size(), 11);
  const int counts[] = {122, 87, 75, 164, 118, 157, 113, 194, 216, 186, 168};
  for (int section = 0; section < 11; ++section) {
    QListWidgetItem* row = table->item(section);
    EXPECT_EQ(row->text(), IconSections::title(section));
    EXPECT_EQ(picker_->icons()[section], IconSections::title(section));
    EXPECT_EQ(row->data(ImageCell::DetailsRole).toString(), QString::number(counts[section]));
    EXPECT_FALSE(row->data(Qt::DecorationRole).value<QImage>().isNull());
  }
  EXPECT_EQ(picker_->icons()[7], QStringLiteral("Food"));
  // The first section is chosen from the start, which is why the grid is filled before any test
  // selects a section.
  EXPECT_EQ(table->currentRow(), 0);
}

TEST_F(ImagePickerTest, GridShowsTheSelectedSectionByPosition) {
  QListWidget* grid = picker_->collectionView();
  ASSERT_EQ(grid->count(), 122);
  EXPECT_EQ(picker_->iconForIndex(0), 175u);
  EXPECT_EQ(picker_->iconForIndex(4), 644u);
  // The caption is the position counted from 1 and not the icon number: the first item stands for
  // icon 175 but reads "1".
  EXPECT_EQ(grid->item(0)->text(), QStringLiteral("1"));
  EXPECT_EQ(grid->item(121)->text(), QStringLiteral("122"));
  chooseSection(8);
  ASSERT_EQ(grid->count(), 216);
  const uint32_t first[] = {1, 8, 9, 38, 58};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(picker_->iconForIndex(k), first[k]);
  EXPECT_FALSE(grid->item(215)->data(Qt::DecorationRole).value<QImage>().isNull());
  // Section 8 has positions 0 to 215, so 216 is the first one past the end; like -1 it gives 0,
  // the number None reports.
  EXPECT_EQ(picker_->iconForIndex(216), 0u);
  EXPECT_EQ(picker_->iconForIndex(-1), 0u);
}

TEST_F(ImagePickerTest, NoSectionSelectedGivesAnEmptyGridAndIconZero) {
  // Row -1 leaves the list without a current row.
  chooseSection(-1);
  EXPECT_EQ(picker_->collectionView()->count(), 0);
  EXPECT_EQ(picker_->iconForIndex(0), 0u);
  // Without an icon to report, OK neither reports nor dismisses.
  picker_->onOKClick();
  EXPECT_EQ(selected_->count(), 0);
  EXPECT_EQ(dismissed_->count(), 0);
}

TEST_F(ImagePickerTest, OkWithoutSelectionLeavesThePickerOpen) {
  show();
  picker_->collectionView()->clearSelection();
  QTest::mouseClick(picker_->okButton(), Qt::LeftButton);
  EXPECT_EQ(selected_->count(), 0);
  EXPECT_EQ(dismissed_->count(), 0);
  EXPECT_TRUE(picker_->isVisible());
}

TEST_F(ImagePickerTest, OkReportsTheSelectedIconAndDismisses) {
  show();
  chooseSection(7);
  selectItem(3);
  QTest::mouseClick(picker_->okButton(), Qt::LeftButton);
  ASSERT_EQ(selected_->count(), 1);
  EXPECT_EQ(selected_->at(0).at(0).value<uint32_t>(), IconSections::icons(7)[3]);
  EXPECT_EQ(dismissed_->count(), 1);
  // Shown as a window of its own, the picker also closes itself.
  EXPECT_FALSE(picker_->isVisible());
}

TEST_F(ImagePickerTest, NoneReportsZeroAndDismisses) {
  // An item is selected on purpose: None has to report 0 in spite of it.
  selectItem(2);
  QTest::mouseClick(picker_->noneButton(), Qt::LeftButton);
  ASSERT_EQ(selected_->count(), 1);
  EXPECT_EQ(selected_->at(0).at(0).value<uint32_t>(), 0u);
  EXPECT_EQ(dismissed_->count(), 1);
}

TEST_F(ImagePickerTest, CancelDismissesWithoutReporting) {
  selectItem(2);
  QTest::mouseClick(picker_->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(selected_->count(), 0);
  EXPECT_EQ(dismissed_->count(), 1);
}

TEST_F(ImagePickerTest, DoubleClickReportsTheIconAndCloses) {
  show();
  chooseSection(5);
  QListWidget* grid = picker_->collectionView();
  // visualItemRect() is in viewport coordinates, so the mouse events below go to the viewport and
  // not to the list widget.
  const QRect rect = grid->visualItemRect(grid->item(2));
  ASSERT_TRUE(rect.isValid());
  // A double click is a click followed by the double-click press.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  // A single click only selects; the report waits for the double click.
  EXPECT_EQ(selected_->count(), 0);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  ASSERT_EQ(selected_->count(), 1);
  EXPECT_EQ(selected_->at(0).at(0).value<uint32_t>(), IconSections::icons(5)[2]);
  EXPECT_EQ(dismissed_->count(), 1);
  EXPECT_FALSE(picker_->isVisible());
}

TEST_F(ImagePickerTest, HostedInsideAnotherWidgetOnlyAsksToBeClosed) {
  QWidget host;
  // As a child widget the picker emits dismissed and stays visible, leaving it to the host to take
  // it away.
  picker_->setParent(&host);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  selectItem(0);
  picker_->onOKClick();
  EXPECT_EQ(dismissed_->count(), 1);
  EXPECT_TRUE(picker_->isVisible());
  // Takes the picker back before the host is destroyed. A widget deletes its children, and picker_
  // would then delete the same object a second time.
  picker_->setParent(nullptr);
}

TEST_F(ImagePickerTest, Screenshot) {
  show();
  chooseSection(7);
  selectItem(9);
  ScreenshotFolder folder;
  EXPECT_TRUE(folder.save(picker_->grab(), QStringLiteral("ImagePickerController")));
}

}  // namespace
