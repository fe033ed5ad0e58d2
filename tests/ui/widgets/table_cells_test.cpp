/*
 * Checks how the table cell views and the delegate that draws them behave: text colours under row
 * highlighting, plain-text fields, the layout of reused views and clicks on the check box. The
 * first tests work on cells directly, setting a style or texts and reading back colours and child
 * geometry. The delegate tests share a fixture whose callback fills a view for a row of a small
 * model; they paint a row into an image and count pixels near a colour, or pass mouse events to
 * the delegate. Two more let a QTreeView do the drawing and inspect a grab of it. Widgets are made
 * throughout, so a QApplication must exist before the tests run.
 */
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "checkbox_cell.h"
#include "colored_text_cell.h"
#include "header_cell.h"
#include "table_cell_delegate.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Roughly 38, 171, 54 in 8-bit channels. That is about 500 away from white by the measure of
// CountNear, so the background is never counted as green.
const QColor kGreen = QColor::fromRgbF(0.15f, 0.67f, 0.21f, 1.0f);
const QColor kLabel = QColor(Qt::black);
const QColor kSecondary = QColor(0x80, 0x80, 0x80);

using Style = TableCellView::BackgroundStyle;

// Colours present in an image, by how close each pixel is to `color`.
int CountNear(const QImage& image, const QColor& color, int tolerance = 40) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The distance is the sum of the three channel differences, and alpha is ignored. With
      // tolerance 40, a pixel of 20, 10, 10 still counts as black and one of 20, 20, 10 does not.
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
              std::abs(c.blue() - color.blue()) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

// What a colour test starts from: the colour the list gave the field, and the two cell colours (invalid
// when not set).
struct ColorCase {
  const char* name;
  QColor textColor;
  QColor highlightTextColor;
  QColor normal;       // the field's colour on a normal row
  QColor highlighted;  // and on a highlighted one
};

// gtest finds this overload by the argument's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class ColoredTextCellTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColoredTextCellTest, ColoursFollowTheRowHighlight) {
  const ColorCase& c = GetParam();
  ColoredTextCell cell;
  // Gives the field a known colour before the cell's pair is set, so a case that expects
  // kSecondary proves the cell left the field alone.
  TableCellView::setTextColor(cell.textField(), kSecondary);
  cell.setTextColor(c.textColor);
  cell.setHighlightTextColor(c.highlightTextColor);
  // Normal, highlighted, back to normal, and highlighted by a style other than the first non-normal one.
  cell.setBackgroundStyle(Style::Normal);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), c.normal);
  cell.setBackgroundStyle(Style::Emphasized);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), c.highlighted);
  EXPECT_EQ(cell.backgroundStyle(), Style::Emphasized);
  // Going back to normal must restore the first colour, which fails if the highlighted colour
  // overwrites the remembered one.
  cell.setBackgroundStyle(Style::Normal);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), c.normal);
  // The test in the cell has to be "not Normal": a comparison with Emphasized alone would pass the
  // checks above and fail for this value.
  cell.setBackgroundStyle(static_cast<Style>(2));
  EXPECT_EQ(TableCellView::textColor(cell.textField()), c.highlighted);
}

// The function at the end makes the case name part of the test name, so the names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    TableCells, ColoredTextCellTest,
    ::testing::Values(ColorCase{"BothColours", kGreen, kLabel, kGreen, kLabel},
                      // With either colour missing the field keeps the colour it has.
                      ColorCase{"OnlyTextColor", kGreen, QColor(), kSecondary, kSecondary},
                      ColorCase{"OnlyHighlightColor", QColor(), kLabel, kSecondary, kSecondary},
                      ColorCase{"NoColours", QColor(), QColor(), kSecondary, kSecondary}),
    [](const ::testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

// textField() has no colour of its own at first and follows the cell's style, while the added
// label is green in both styles. What counts is whether a colour was set on the field, not which
// colour it is.
TEST(TableCells, InheritedTextTurnsToHighlightedTextAndAnOwnColourStays) {
  TableCellView cell;
  auto* own = new QLabel(&cell);
  TableCellView::setTextColor(own, kGreen);
  cell.setBackgroundStyle(Style::Emphasized);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), cell.palette().color(QPalette::HighlightedText));
  EXPECT_EQ(TableCellView::textColor(own), kGreen);
  cell.setBackgroundStyle(Style::Normal);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), QApplication::palette().color(QPalette::WindowText));
  // Also a colour equal to the inherited one is the field's own.
  TableCellView::setTextColor(cell.textField(), QApplication::palette().color(QPalette::WindowText));
  // A field that was judged by comparing its colour with the palette's would be taken for an
  // inheriting one here and turn to HighlightedText.
  cell.setBackgroundStyle(Style::Emphasized);
  EXPECT_EQ(TableCellView::textColor(cell.textField()), QApplication::palette().color(QPalette::WindowText));
  // The style must be normal before the colour is removed: on a highlighted row an inheriting
  // field shows HighlightedText, and the check below expects WindowText.
  cell.setBackgroundStyle(Style::Normal);
  // An invalid colour gives the field back its inherited one.
  TableCellView::setTextColor(own, QColor());
  EXPECT_EQ(TableCellView::textColor(own), QApplication::palette().color(QPalette::WindowText));
}

// QLabel guesses the format by default and would render a text such as <b>x</b> as bold with its
// tags gone, so each field has to be set to PlainText explicitly.
TEST(TableCells, FieldsShowTextsFromDocumentsAsPlainText) {
  HeaderCell header;
  CheckboxCell checkbox;
  ColoredTextCell colored;
  for (QLabel* field : {header.name(), header.amount(), checkbox.textField(), colored.textField()}) {
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->textFormat(), Qt::PlainText);
  }
  // The name label doubles as the cell's text field, so code that handles textField() reaches it
  // without knowing the cell type.
  EXPECT_EQ(header.textField(), header.name());
  EXPECT_NE(checkbox.checkBox(), nullptr);
  EXPECT_NE(checkbox.imageView(), nullptr);
  EXPECT_EQ(colored.imageView(), nullptr);
}

// One view filled and laid out again and again, as a list does with it, places its children where a new
// view filled the same way and laid out once places them.
struct LayoutStep {
  const char* what;
  QString name;
  QString amount;
  // Read for CheckboxCell only. When false, the image view takes the check box's place, so exactly
  // one of the two is shown.
  bool checkBoxShown;
  QSize size;
};

// Compares two ways to the same geometry. One view is kept through all steps and placed by
// layOut(); at each step a fresh view is resized and placed by its QLayout. A place remembered
// wrongly, such as one for width 220 used at width 90, shows as a different rectangle.
TEST(TableCells, ALaidOutViewPlacesItsChildrenAsANewOneDoes) {
  const LayoutStep steps[] = {
      {"first", QStringLiteral("Groceries"), QStringLiteral("12.00"), true, QSize(220, 18)},
      {"longer texts", QStringLiteral("Groceries and household things"), QStringLiteral("1,234,567.00"), true, QSize(220, 18)},
      {"same texts, narrower", QStringLiteral("Groceries and household things"), QStringLiteral("1,234,567.00"), true, QSize(90, 18)},
      {"shorter total", QStringLiteral("Rent"), QStringLiteral("5"), true, QSize(90, 18)},
      {"no check box", QStringLiteral("Rent"), QStringLiteral("5"), false, QSize(90, 18)},
      {"taller", QStringLiteral("Salary"), QStringLiteral(""), false, QSize(300, 30)},
      {"check box again", QStringLiteral("Salary"), QStringLiteral("-0.01"), true, QSize(300, 30)},
      // Back to places computed before (one view serves columns of several widths).
      {"first width again", QStringLiteral("Coffee"), QStringLiteral("12.00"), true, QSize(220, 18)},
      {"narrow again", QStringLiteral("Tea"), QStringLiteral("5"), false, QSize(90, 18)},
  };
  auto fill = [](TableCellView* view, const LayoutStep& step) {
    if (auto* header = qobject_cast<HeaderCell*>(view)) {
      header->name()->setText(step.name);
      header->amount()->setText(step.amount);
    } else if (auto* check = qobject_cast<CheckboxCell*>(view)) {
      check->textField()->setText(step.name);
      check->checkBox()->setVisible(step.checkBoxShown);
      check->imageView()->setVisible(!step.checkBoxShown);
    }
  };
  using Make = std::function<TableCellView*()>;
  // No view is a window, as none of the delegate's is: a window's layout sets the window's minimum size.
  QWidget host;
  for (const Make& make : {Make([&] { return new HeaderCell(&host); }), Make([&] { return new CheckboxCell(&host); })}) {
    // The views are deleted before host is, and a deleted child leaves its parent's list, so no
    // view is deleted twice.
    std::unique_ptr<TableCellView> reused(make());
    for (const LayoutStep& step : steps) {
      SCOPED_TRACE(step.what);
      fill(reused.get(), step);
      reused->layOut(step.size);
      std::unique_ptr<TableCellView> fresh(make());
      // Filled twice, so that an empty text is one set over another, as on the reused view.
      fill(fresh.get(), steps[0]);
      fill(fresh.get(), step);
      fresh->resize(step.size);
      // A widget that is not shown gets no resize event right away, so the layout is run by hand.
      // Without this the children would keep the geometry they were created with.
      fresh->layout()->activate();
      // Children are listed in the order they were added, which is the same for two views of one
      // type, so index i means the same child in both lists.
      const QList<QWidget*> expected = fresh->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      const QList<QWidget*> children = reused->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      ASSERT_EQ(children.size(), expected.size());
      for (qsizetype i = 0; i < children.size(); ++i) {
        // A layout skips hidden widgets and leaves their old geometry, which may differ between
        // the views. isHidden() is true only for children hidden on purpose; isVisible() would be
        // false for all of them, since host is never shown.
        if (expected[i]->isHidden()) continue;
        EXPECT_EQ(children[i]->geometry(), expected[i]->geometry()) << children[i]->metaObject()->className();
      }
    }
  }
}

// A list of one column drawn by the cells' delegate, as the outline draws its rows.
class DelegateTest : public ::testing::Test {
 protected:
  // Row 0 is a heading, row 1 an amount and row 2 a name with a check box. Tests that need a row
  // without a view add a fourth, for which the callback returns nullptr.
  void SetUp() override {
    model.setRowCount(3);
    model.setColumnCount(1);
    delegate.registerTemplate(QStringLiteral("AmountCell"), [] {
      auto* cell = new ColoredTextCell;
      cell->textField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      return cell;
    });
    delegate.registerTemplate(QStringLiteral("HeaderCell"), [] { return new HeaderCell; });
    delegate.registerTemplate(QStringLiteral("TransactionNameCell"), [] { return new CheckboxCell; });
    // Runs each time the delegate needs a view, and fills the one shared by all rows of that
    // identifier. The static_casts hold only while each identifier is registered with the type it
    // is cast to here.
    delegate.setViewForIndex([this](const QModelIndex& index) -> TableCellView* {
      switch (index.row()) {
        case 0: {
          auto* cell = static_cast<HeaderCell*>(delegate.makeViewWithIdentifier(QStringLiteral("HeaderCell")));
          cell->name()->setText(QStringLiteral("Income"));
          cell->amount()->setText(QStringLiteral("1,250.00"));
          return cell;
        }
        case 1: {
          auto* cell = static_cast<ColoredTextCell*>(delegate.makeViewWithIdentifier(QStringLiteral("AmountCell")));
          cell->textField()->setText(QStringLiteral("<b>+1,000.00</b>"));
          cell->setTextColor(kGreen);
          cell->setHighlightTextColor(highlightText);
          return cell;
        }
        case 2: {
          auto* cell =
              static_cast<CheckboxCell*>(delegate.makeViewWithIdentifier(QStringLiteral("TransactionNameCell")));
          cell->textField()->setText(QStringLiteral("Groceries"));
          cell->checkBox()->setChecked(true);
          cell->checkBox()->setVisible(checkBoxShown);
          cell->imageView()->setVisible(!checkBoxShown);
          return cell;
        }
      }
      return nullptr;
    });
  }

  // Paints one row the way a view would ask for it. The row starts at the image's origin, so image
  // and row coordinates are the same.
  QImage paintRow(int row, bool selected, QSize size = QSize(220, 22)) {
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before counting; white is also the
    // ground the tests expect under an unselected row.
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected) option.state |= QStyle::State_Selected;
    option.palette = QApplication::palette();
    delegate.paint(&painter, option, model.index(row, 0));
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
  }

  QStandardItemModel model;
  TableCellDelegate delegate;
  // Read when the fixture is made for each test, by which time the QApplication exists; a
  // namespace constant would be initialised before main().
  QColor highlightText = QApplication::palette().color(QPalette::HighlightedText);
  // The callback reads this on each call, so a change takes effect the next time the delegate asks
  // for a view.
  bool checkBoxShown = true;
};

TEST_F(DelegateTest, AmountIsGreenOnANormalRowAndNotOnASelectedOne) {
  const QImage normal = paintRow(1, false);
  // Antialiased glyph edges blend with the background, so only a small number of near matches is
  // required, not an exact one.
  EXPECT_GT(CountNear(normal, kGreen), 10);
  // Right-aligned: the text lies in the right half.
  EXPECT_EQ(CountNear(normal.copy(0, 0, 60, 22), kGreen), 0);

  const QImage selected = paintRow(1, true);
  EXPECT_EQ(CountNear(selected, kGreen), 0);
  const QColor highlight = QApplication::palette().color(QPalette::Highlight);
  // More than half of the 4840 pixels, that is over 2420, must be highlight colour; the rest is
  // left to the text and to whatever edge the style draws.
  EXPECT_GT(CountNear(selected, highlight, 10), 220 * 22 / 2);
  // The text is drawn in the highlight text colour over it.
  EXPECT_GT(CountNear(selected, highlightText, 60), 5);
}

TEST_F(DelegateTest, HeaderShowsTitleLeftAndTotalRight) {
  const QImage image = paintRow(0, false, QSize(300, 22));
  // The 300 pixels are cut into 0 to 99, 110 to 229 and 230 to 299. Tolerance 200 takes in dark
  // glyph edges: a grey of 66 sums to 198 and counts, one of 67 sums to 201 and does not.
  const int left = CountNear(image.copy(0, 0, 100, 22), Qt::black, 200);
  const int middle = CountNear(image.copy(110, 0, 120, 22), Qt::black, 200);
  const int right = CountNear(image.copy(230, 0, 70, 22), Qt::black, 200);
  EXPECT_GT(left, 10);
  EXPECT_EQ(middle, 0);
  EXPECT_GT(right, 10);
}

TEST_F(DelegateTest, IndexWithoutViewDrawsOnlyTheRowBackground) {
  model.setRowCount(4);
  const QImage normal = paintRow(3, false);
  // With tolerance 0 all 4840 pixels must still be white, so a single drawn pixel fails the test.
  EXPECT_EQ(CountNear(normal, Qt::white, 0), 220 * 22);
  const QImage selected = paintRow(3, true);
  EXPECT_GT(CountNear(selected, QApplication::palette().color(QPalette::Highlight), 10), 220 * 22 / 2);
}

TEST_F(DelegateTest, TheItemsOwnBackgroundIsDrawnUnderItsCell) {
  model.setRowCount(4);
  // Row 3 has no view and must be yellow in all 4840 pixels. Row 1 has text over it and needs more
  // than 3630, which leaves a quarter for the glyphs.
  model.setData(model.index(1, 0), QBrush(Qt::yellow), Qt::BackgroundRole);
  model.setData(model.index(3, 0), QBrush(Qt::yellow), Qt::BackgroundRole);
  EXPECT_EQ(CountNear(paintRow(3, false), Qt::yellow, 0), 220 * 22);
  // Under the amount's text.
  EXPECT_GT(CountNear(paintRow(1, false), Qt::yellow, 0), 220 * 22 * 3 / 4);
}

// Because the same view comes back for an identifier, it still holds what the previous row put
// into it, and whoever fills it must set everything that can differ.
TEST_F(DelegateTest, ViewsAreMadeOncePerIdentifier) {
  TableCellView* first = delegate.makeViewWithIdentifier(QStringLiteral("AmountCell"));
  EXPECT_EQ(delegate.makeViewWithIdentifier(QStringLiteral("AmountCell")), first);
  EXPECT_EQ(first->identifier(), QStringLiteral("AmountCell"));
  EXPECT_EQ(delegate.makeViewWithIdentifier(QStringLiteral("NoSuchCell")), nullptr);
}

TEST_F(DelegateTest, ViewsAreNoWindowsSoThatDrawingOneKeepsAnOpenPopupOpen) {
  QWidget popup(nullptr, Qt::Popup);
  popup.resize(100, 100);
  popup.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  TableCellView* view = delegate.makeViewWithIdentifier(QStringLiteral("HeaderCell"));
  ASSERT_NE(view, nullptr);
  // The templates create their cells without a parent, which makes them windows, so this holds
  // only if the view has since been given one.
  EXPECT_FALSE(view->isWindow());
  // Lets queued events run, so that a close of the popup that was only pending would show in the
  // next check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(popup.isVisible());
}

TEST_F(DelegateTest, ClickOnTheCheckBoxIsReportedAndDoesNotSelect) {
  QSignalSpy clicked(&delegate, &TableCellDelegate::checkBoxClicked);
  QStyleOptionViewItem option;
  // The place of row 2 in a list of rows 22 high, 2 * 22 = 44. Mouse positions are in the same
  // coordinates as this rectangle.
  option.rect = QRect(0, 44, 220, 22);
  option.state = QStyle::State_Enabled;
  // True only if the delegate took both events; false means that at least one of them was left to
  // the view.
  auto click = [&](QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, {});
    const bool pressTaken = delegate.editorEvent(&press, &model, option, model.index(2, 0));
    const bool releaseTaken = delegate.editorEvent(&release, &model, option, model.index(2, 0));
    return pressTaken && releaseTaken;
  };
  auto* cell = static_cast<CheckboxCell*>(delegate.makeViewWithIdentifier(QStringLiteral("TransactionNameCell")));
  (void)paintRow(2, false);
  // geometry() is relative to the cell, and the row was painted first so that the check box has
  // its place. A centre at (9, 11) in the cell is clicked at (9, 55) in the list.
  const QPoint onBox = cell->checkBox()->geometry().center() + option.rect.topLeft();
  EXPECT_TRUE(click(onBox));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.first().first().toModelIndex(), model.index(2, 0));

  // On the text: an ordinary click of the row.
  EXPECT_FALSE(click(QPoint(150, 55)));
  EXPECT_EQ(clicked.count(), 1);

  // A hidden check box (a transaction dated after today) takes no clicks.
  checkBoxShown = false;
  // Nothing is painted after the flag changes, so this passes only if the delegate has the view
  // filled anew for the event instead of trusting its last painted state.
  EXPECT_FALSE(click(onBox));
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(DelegateTest, AHeadingWiderThanTheListShowsItsTotalInView) {
  // Two columns of 400 points in a list 260 wide: the heading row spans both, and its total (drawn at
  // the heading's right end) must still be inside what the list shows.
  model.setColumnCount(2);
  // The view does not own the model or the delegate. It is destroyed at the end of the test body,
  // before the fixture's members.
  QTreeView view;
  view.setHeaderHidden(true);
  view.setModel(&model);
  view.setItemDelegate(&delegate);
  // Otherwise the header may choose the last column's width itself, and the heading would not be
  // sure to span 800.
  view.header()->setStretchLastSection(false);
  view.setColumnWidth(0, 400);
  view.setColumnWidth(1, 400);
  view.setFirstColumnSpanned(0, QModelIndex(), true);
  view.resize(260, 120);
  view.show();
  const QRect row = view.visualRect(model.index(0, 0));
  const QImage image = view.viewport()->grab().toImage();
  const int ratio = qRound(image.devicePixelRatio());
  // The right third of the visible heading holds dark text: the total.
  int dark = 0;
  for (int y = row.top() * ratio; y < row.bottom() * ratio; ++y)
    for (int x = image.width() * 2 / 3; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
  EXPECT_GT(dark, 10);
}

TEST_F(DelegateTest, DrawsInATreeView) {
  QTreeView view;
  view.setHeaderHidden(true);
  view.setModel(&model);
  view.setItemDelegate(&delegate);
  view.resize(260, 120);
  view.show();
  view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);
  const QImage image = view.grab().toImage();
  // The grab also holds unselected rows and the frame, so the test asks only for enough highlight
  // to show that the selected row was drawn.
  EXPECT_GT(CountNear(image, QApplication::palette().color(QPalette::Highlight), 10), 100);
  // A row lower than its cell's own hint would cut the text off.
  EXPECT_GE(delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)).height(),
            delegate.makeViewWithIdentifier(QStringLiteral("HeaderCell"))->sizeHint().height());
}

}  // namespace
