// Pictures of the shared widgets for a person to look at: a list drawn by the cells with an editor popover
// over one row and a picker popover over the editor, and an alert sheet. Set QUENZ_SCREENSHOT_DIR to keep
// them.
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "alert.h"
#include "checkbox_cell.h"
#include "colored_text_cell.h"
#include "header_cell.h"
#include "image_picker_controller.h"
#include "popover.h"
#include "popover_editor.h"
#include "segmented_control.h"
#include "table_cell_delegate.h"
#include "screenshot.h"
#include "widget_screenshot.h"

#include <gtest/gtest.h>

namespace {

const QColor kGreen = QColor::fromRgbF(0.15f, 0.67f, 0.21f, 1.0f);

// Fixed content for a popover. It answers as a new entry with changes and saves nothing, so it can
// be opened and dismissed with no data behind it.
class SampleEditor : public PopoverEditor {
 public:
  SampleEditor() {
    setWindowTitle(QStringLiteral("Account"));
    auto* layout = new QVBoxLayout(this);
    auto* kind = new SegmentedControl(this);
    kind->setSegmentCount(2);
    kind->setLabel(QStringLiteral("Account"), 0);
    kind->setLabel(QStringLiteral("Group"), 1);
    kind->setSelectedSegment(0);
    layout->addWidget(kind, 0, Qt::AlignHCenter);
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(QStringLiteral("Savings <b>bank</b>"), this);
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("Comment"), new QLineEdit(this));
    icon = new QToolButton(this);
    icon->setText(QStringLiteral("Icon"));
    form->addRow(QStringLiteral("Icon"), icon);
    layout->addLayout(form);
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->addStretch(1);
    row->addWidget(new QPushButton(QStringLiteral("Cancel"), buttons));
    row->addWidget(new QPushButton(QStringLiteral("Save"), buttons));
    layout->addWidget(buttons);
    setButtonsView(buttons);
  }
  bool isNewEntry() const override { return true; }
  bool hasChanges() const override { return true; }
  void saveData() override {}

  // Kept so that the test can anchor the picker popover to this button. The editor owns it, so the
  // pointer is good only while the editor lives.
  QToolButton* icon = nullptr;
};

struct Row {
  const char* name;
  const char* amount;
  bool header;
  // Sets the check mark; a row that is not cleared is also drawn in the secondary colour.
  bool cleared;
  // Replaces the check box with an image and dims the row, even when it is cleared.
  bool future;
  bool income;
};

// The model's row number is the index into this table, so order matters: the test below anchors
// the editor popover to row 1 and selects row 4.
const Row kRows[] = {
    {"Income", "1,250.00 $", true, false, false, false},
    {"Salary", "1,000.00 $", false, true, false, true},
    {"Interest <i>on deposit</i>", "250.00 $", false, false, false, true},
    {"Expenses", "-84.10 $", true, false, false, false},
    {"Groceries", "-64.10 $", false, true, false, false},
    {"Rent (next month)", "-20.00 $", false, true, true, false},
};

TEST(UiBaseScreenshots, ListWithEditorAndPickerPopovers) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Quenz Finance"));
  window.setGeometry(40, 40, 560, 330);
  auto* layout = new QVBoxLayout(&window);
  auto* period = new SegmentedControl(&window);
  period->setTrackingMode(SegmentedControl::TrackingMode::Momentary);
  period->setSegmentCount(3);
  period->setLabel(QStringLiteral("◀"), 0);
  period->setLabel(QStringLiteral("December 2026"), 1);
  period->setLabel(QStringLiteral("▶"), 2);
  layout->addWidget(period, 0, Qt::AlignHCenter);

  // The model supplies only the number of rows and the column titles. The cell texts come from
  // kRows through the delegate's callback, so the two must have the same number of rows.
  QStandardItemModel model(int(std::size(kRows)), 2);
  auto* view = new QTreeView(&window);
  view->setRootIsDecorated(false);
  view->setModel(&model);
  model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Amount")});
  view->header()->resizeSection(0, 320);
  TableCellDelegate delegate;
  delegate.registerTemplate(QStringLiteral("HeaderCell"), [] { return new HeaderCell; });
  delegate.registerTemplate(QStringLiteral("TransactionNameCell"), [] { return new CheckboxCell; });
  delegate.registerTemplate(QStringLiteral("AmountCell"), [] {
    auto* cell = new ColoredTextCell;
    cell->textField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return cell;
  });
  const QColor label = QApplication::palette().color(QPalette::WindowText);
  const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
  const QColor highlighted = QApplication::palette().color(QPalette::HighlightedText);
  delegate.setViewForIndex([&](const QModelIndex& index) -> TableCellView* {
    const Row& row = kRows[index.row()];
    // Interest is dimmed because it is not cleared, and Rent because it lies in the future
    // although it is cleared.
    const bool dimmed = row.future || !row.cleared;
    if (row.header) {
      // The heading spans both columns and its cell draws the amount too, so the second column has
      // no view of its own.
      if (index.column() != 0) return nullptr;
      auto* cell = static_cast<HeaderCell*>(delegate.makeViewWithIdentifier(QStringLiteral("HeaderCell")));
      cell->name()->setText(QString::fromUtf8(row.name));
      cell->amount()->setText(QString::fromUtf8(row.amount));
      return cell;
    }
    if (index.column() == 0) {
      auto* cell = static_cast<CheckboxCell*>(delegate.makeViewWithIdentifier(QStringLiteral("TransactionNameCell")));
      // One view serves all the name rows, so every property that differs between rows is set each
      // time. Without this, the check box hidden for Rent could stay hidden in the next row drawn.
      cell->checkBox()->setChecked(row.cleared);
      cell->checkBox()->setVisible(!row.future);
      cell->imageView()->setVisible(row.future);
      cell->imageView()->setPixmap(QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(16));
      cell->textField()->setText(QString::fromUtf8(row.name));
      // The label colour is the inherited one, so that it follows the row highlight.
      TableCellView::setTextColor(cell->textField(), dimmed ? secondary : QColor());
      return cell;
    }
    auto* cell = static_cast<ColoredTextCell*>(delegate.makeViewWithIdentifier(QStringLiteral("AmountCell")));
    cell->textField()->setText(QString::fromUtf8(row.amount));
    // Dimming wins over income: Salary is green, Interest is income too but not cleared and so
    // secondary, and Groceries has the label colour. Both colours must be valid, because the cell
    // leaves its field unchanged when either is missing, and the field could then keep another
    // row's colour.
    cell->setTextColor(dimmed ? secondary : row.income ? kGreen : label);
    // A dimmed amount stays secondary on a highlighted row as well.
    cell->setHighlightTextColor(dimmed ? secondary : highlighted);
    return cell;
  });
  view->setItemDelegate(&delegate);
  for (int r = 0; r < model.rowCount(); ++r) {
    if (kRows[r].header) view->setFirstColumnSpanned(r, QModelIndex(), true);
  }
  layout->addWidget(view);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The Rows flag extends the selection to the amount column, so the picture shows both cell types
  // on a highlighted row.
  view->selectionModel()->select(model.index(4, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);

  auto* editor = new SampleEditor;
  auto* popover = new Popover(editor);
  // The anchor is the whole row, joined from its two cells. visualRect() gives viewport
  // coordinates, so the viewport is passed as the widget they belong to, not the view.
  popover->showRelativeToRect(view->visualRect(model.index(1, 0)).united(view->visualRect(model.index(1, 1))),
                              view->viewport(), RectEdge::MaxY);
  // Lets pending layout and paint events run before the picture is taken.
  QCoreApplication::processEvents();
  const ScreenshotFolder folder;
  ASSERT_TRUE(folder.save(ComposeScreenshot(&window, {popover}), QStringLiteral("PopoverAndCells")));
  // Loading the file again proves that a readable image was written under the expected name.
  EXPECT_FALSE(QImage(folder.path() + QStringLiteral("/PopoverAndCells.png")).isNull());

  // The picker over the editor; on a small screen it has room on neither side and covers its button.
  auto* picker = new Popover(new ImagePickerController);
  // rect() is in the button's own coordinates, so the button itself is the reference widget.
  picker->showRelativeToRect(editor->icon->rect(), editor->icon, RectEdge::MaxX);
  QCoreApplication::processEvents();
  ASSERT_TRUE(folder.save(ComposeScreenshot(&window, {popover, picker}), QStringLiteral("PickerOverEditorPopover")));
  // Closed in the reverse order of opening, since the picker is anchored to a button inside the
  // editor popover.
  picker->dismiss();
  popover->dismiss();
}

TEST(UiBaseScreenshots, AlertSheet) {
  QWidget window;
  window.setGeometry(40, 40, 460, 240);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* alert = new Alert;
  // The tags let the person looking at the picture see whether the text appears as written or as
  // markup.
  alert->setMessageText(QStringLiteral("Delete account \"<b>Cash</b>\"?"));
  alert->setInformativeText(QStringLiteral("All transactions will be deleted as well"));
  alert->addButton(QStringLiteral("Delete"));
  alert->addButton(QStringLiteral("Cancel"));
  // The call returns with the sheet still open, so the test can take the picture and then close
  // the sheet itself with reject().
  alert->beginSheetModalForWindow(&window);
  QCoreApplication::processEvents();
  const ScreenshotFolder folder;
  ASSERT_TRUE(folder.save(ComposeScreenshot(alert, {}), QStringLiteral("AlertSheet")));
  alert->reject();
}

}  // namespace
