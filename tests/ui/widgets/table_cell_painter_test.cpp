// Every kind of cell the lists draw, drawn by the delegate straight onto the row and, for reference, by
// rendering the same prepared view into an image laid over the same row background: the two must agree
// pixel for pixel.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "account_cell.h"
#include "checkbox_cell.h"
#include "colored_text_cell.h"
#include "currency_cell.h"
#include "header_cell.h"
#include "suggestions_table_cell.h"
#include "table_cell_delegate.h"
#include "utils.h"

#include <gtest/gtest.h>

namespace {

const QColor kGreen = QColor::fromRgbF(0.15f, 0.67f, 0.21f, 1.0f);
const QColor kRed = QColor::fromRgbF(0.88f, 0.29f, 0.27f, 1.0f);
const QColor kSecondary = QColor(0x80, 0x80, 0x80);

// A badge as the lists show for entries without an image of their own, of the size they come in (18 or
// 24 points, drawn at twice the pixels), so that an image view of 16 points scales it.
QPixmap Badge(int size, const QColor& color) {
  return QPixmap::fromImage(Utils::roundImageWithColor(color, QStringLiteral("GM"), size));
}

// Making and filling are separate because the delegate asks for a view by identifier and the case
// fills it anew for each drawing.
struct CellCase {
  const char* name;
  std::function<TableCellView*()> make;
  // Runs more than once in a test, possibly on a view that has been drawn already, so it should
  // set what the case depends on and not count on fresh defaults.
  std::function<void(TableCellView*)> fill;
  // Size of the row, and of the images it is drawn into. The narrow cases use it to force texts to
  // be cut.
  QSize size;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

// Wraps a function for one cell type as a function for the common base, so that cases of different
// types fit in one array. The cast is unchecked: the type named here must be the one the case's
// factory creates.
template <typename Cell>
std::function<void(TableCellView*)> Fill(std::function<void(Cell*)> fill) {
  return [fill](TableCellView* view) { fill(static_cast<Cell*>(view)); };
}

// Returns the pointer it was given, so a factory can align a new cell in a single expression.
TableCellView* RightAligned(TableCellView* cell) {
  cell->textField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return cell;
}

// Must stand above the cases. Constants in one file are initialised in the order they are written,
// and the cases copy this value.
const QSize kOutlineCell(160, 18);

// Badges and palette colours are requested inside the lambdas, not in the table itself. The table
// may be built before the application object exists, and a QPixmap needs one.
const CellCase kCases[] = {
    {"TransactionChecked", [] { return new CheckboxCell; },
     Fill<CheckboxCell>([](CheckboxCell* cell) {
       // In the cases of this cell type the check box and the image take turns: whichever is
       // shown, the other is hidden explicitly.
       cell->textField()->setText(QStringLiteral("Groceries"));
       cell->checkBox()->setChecked(true);
       cell->checkBox()->setVisible(true);
       cell->imageView()->setVisible(false);
     }),
     kOutlineCell},
    {"TransactionNotClearedDimmed", [] { return new CheckboxCell; },
     Fill<CheckboxCell>([](CheckboxCell* cell) {
       cell->textField()->setText(QStringLiteral("Rent"));
       TableCellView::setTextColor(cell->textField(), kSecondary);
       cell->checkBox()->setChecked(false);
       cell->checkBox()->setVisible(true);
       cell->imageView()->setVisible(false);
     }),
     kOutlineCell},
    {"TransactionToComeShowsItsImage", [] { return new CheckboxCell; },
     Fill<CheckboxCell>([](CheckboxCell* cell) {
       cell->textField()->setText(QStringLiteral("Salary"));
       cell->checkBox()->setVisible(false);
       cell->imageView()->setVisible(true);
       cell->imageView()->setPixmap(Badge(18, Qt::darkCyan));
     }),
     kOutlineCell},
    {"NameWithImage", [] { return new TableCellView(TableCellView::ImageView | TableCellView::TextField); },
     Fill<TableCellView>([](TableCellView* cell) {
       cell->textField()->setText(QStringLiteral("Split of three"));
       cell->imageView()->setPixmap(Badge(16, Qt::darkYellow));
       cell->imageView()->setVisible(true);
     }),
     kOutlineCell},
    {"CategoryTextLongerThanTheCell",
     [] { return new TableCellView(TableCellView::ImageView | TableCellView::TextField); },
     Fill<TableCellView>([](TableCellView* cell) {
       // Far wider than the 90 pixels of the cell, so the shortened text has to match in both ways
       // of drawing too.
       cell->textField()->setText(QStringLiteral("Restaurants, cafés and everything eaten away from home"));
       cell->imageView()->setPixmap(Badge(18, Qt::darkMagenta));
       cell->imageView()->setVisible(true);
     }),
     QSize(90, 18)},
    {"AmountGreen", [] { return RightAligned(new ColoredTextCell); },
     Fill<ColoredTextCell>([](ColoredTextCell* cell) {
       cell->textField()->setText(QStringLiteral("+1,000.00 ₽"));
       cell->setTextColor(kGreen);
       cell->setHighlightTextColor(QApplication::palette().color(QPalette::HighlightedText));
     }),
     kOutlineCell},
    {"AmountLongerThanTheCell", [] { return RightAligned(new ColoredTextCell); },
     Fill<ColoredTextCell>([](ColoredTextCell* cell) {
       cell->textField()->setText(QStringLiteral("12,345,678.90 € ➝ 13,000,000.00 $"));
       // QColor() is an invalid colour, so unlike the green amount this case names no colour for
       // the normal row or the selected one.
       cell->setTextColor(QColor());
       cell->setHighlightTextColor(QColor());
     }),
     QSize(70, 18)},
    {"RightAlignedText", [] { return RightAligned(new TableCellView); },
     Fill<TableCellView>([](TableCellView* cell) { cell->textField()->setText(QStringLiteral("1,234.5")); }),
     kOutlineCell},
    {"HeaderWithTotal", [] { return new HeaderCell; },
     Fill<HeaderCell>([](HeaderCell* cell) {
       cell->name()->setText(QStringLiteral("Sat, Dec 19, 2026"));
       cell->amount()->setText(QStringLiteral("-2,480.15 ₽"));
     }),
     QSize(420, 22)},
    {"HeaderNarrowerThanItsTexts", [] { return new HeaderCell; },
     Fill<HeaderCell>([](HeaderCell* cell) {
       // Both texts compete for 120 pixels, which tests how the row is divided as well as how each
       // text is cut.
       cell->name()->setText(QStringLiteral("Transfers between the accounts"));
       cell->amount()->setText(QStringLiteral("123,456,789.00 ₽"));
     }),
     QSize(120, 22)},
    {"AccountWithCommentAndNegativeBalance", [] { return new AccountCell; },
     Fill<AccountCell>([](AccountCell* cell) {
       cell->name()->setText(QStringLiteral("Credit card"));
       cell->comment()->setText(QStringLiteral("Paid off every month"));
       cell->comment()->setVisible(true);
       cell->balance()->setText(QStringLiteral("-310.00 €"));
       cell->setBalanceColor(kRed);
       cell->setHighlightBalanceColor(QColor());
       cell->accountImage()->setPixmap(Badge(24, Qt::darkBlue));
       // The style keeps its value. The call comes last so that the setter runs with the balance
       // colours assigned just above.
       cell->setBackgroundStyle(cell->backgroundStyle());
     }),
     QSize(240, 32)},
    {"AccountGroup", [] { return AccountCell::makeGroupCell(); },
     Fill<AccountCell>([](AccountCell* cell) {
       cell->name()->setText(QStringLiteral("SAVINGS"));
       TableCellView::setTextColor(cell->name(), kSecondary);
       cell->balance()->setText(QStringLiteral("5,000.00 €"));
       cell->setBalanceColor(kSecondary);
       cell->setHighlightBalanceColor(Qt::white);
       cell->setBackgroundStyle(cell->backgroundStyle());
     }),
     QSize(240, 21)},
    {"CurrencyWithRate", [] { return new CurrencyCell; },
     Fill<CurrencyCell>([](CurrencyCell* cell) {
       cell->name()->setText(QStringLiteral("Euro"));
       cell->star()->hide();
       cell->details()->setText(QStringLiteral("1 € = 98.40 ₽"));
     }),
     QSize(220, 22)},
    {"DefaultCurrencyWithStar", [] { return new CurrencyCell; },
     Fill<CurrencyCell>([](CurrencyCell* cell) {
       cell->name()->setText(QStringLiteral("Russian ruble"));
       cell->star()->setPixmap(Badge(16, Qt::darkYellow));
       cell->star()->show();
       // Empties the text instead of leaving it alone, so nothing from an earlier filling can
       // remain.
       cell->details()->clear();
     }),
     QSize(220, 22)},
    {"CurrencyHeading", [] { return new CurrencyCell(CurrencyCell::Kind::Heading); },
     Fill<CurrencyCell>([](CurrencyCell* cell) { cell->name()->setText(QStringLiteral("Enabled currencies")); }),
     QSize(220, 24)},
    {"SuggestionWithCategory", [] { return new SuggestionsTableCell(SuggestionsTableCell::Kind::Tall); },
     Fill<SuggestionsTableCell>([](SuggestionsTableCell* cell) {
       cell->name()->setText(QStringLiteral("Coffee"));
       cell->comment()->setText(QStringLiteral("Food"));
       cell->comment()->setHidden(false);
       cell->categoryImage()->setPixmap(Badge(24, Qt::darkGreen));
     }),
     QSize(200, 34)},
    {"SmallSuggestion", [] { return new SuggestionsTableCell(SuggestionsTableCell::Kind::Small); },
     Fill<SuggestionsTableCell>([](SuggestionsTableCell* cell) {
       cell->name()->setText(QStringLiteral("Transport"));
       cell->categoryImage()->setPixmap(Badge(18, Qt::darkRed));
     }),
     QSize(200, 22)},
};

// Holds a model of two rows and a delegate, which is all that painting needs: no list widget takes
// part. The model's items stay empty, as what is drawn comes from the case's fill function.
class CellDrawingTest : public ::testing::TestWithParam<CellCase> {
 protected:
  void SetUp() override {
    const CellCase& c = GetParam();
    model.setRowCount(2);
    model.setColumnCount(1);
    // Hands over the factory and not a view. The delegate creates the view when the identifier is
    // asked for.
    delegate.registerTemplate(QStringLiteral("Cell"), c.make);
    // Row 0 shows the cell, row 1 nothing: the row's background alone.
    delegate.setViewForIndex([this, &c](const QModelIndex& index) -> TableCellView* {
      if (index.row() != 0) return nullptr;
      TableCellView* view = delegate.makeViewWithIdentifier(QStringLiteral("Cell"));
      c.fill(view);
      return view;
    });
  }

  // Stands in for a list view by passing the delegate the option it would get: rectangle, state
  // and palette. The image is filled with white first, because a new QImage has undefined contents
  // and two drawings could then differ by chance.
  QImage paintRow(int row, bool selected, QImage::Format format) {
    QImage image(GetParam().size, format);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    // Enabled and active, as in a window with the focus, so a selected row gets the palette
    // colours of an active selection.
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected) option.state |= QStyle::State_Selected;
    option.palette = QApplication::palette();
    delegate.paint(&painter, option, model.index(row, 0));
    return image;
  }

  QStandardItemModel model;
  TableCellDelegate delegate;
};

// Draws the row through the delegate, builds the reference from the bare background and the
// rendered view, and compares the two pixel by pixel. This is repeated for the normal and the
// selected row in two image formats.
TEST_P(CellDrawingTest, DrawsAsTheRenderedViewDoes) {
  // One format stores alpha and the other does not, so blending is tested onto both kinds of
  // target.
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(testing::Message() << (selected ? "selected" : "normal") << ", format " << int(format));
      // Drawn twice: the second drawing finds the view as the first left it.
      (void)paintRow(0, selected, format);
      const QImage drawn = paintRow(0, selected, format);
      // The reference: the same prepared view rendered into an image of the cell, laid over the background.
      QImage expected = paintRow(1, selected, format);
      // QImage shares its data until one copy is written to, so this keeps the bare row when the
      // cell is painted onto the other copy.
      const QImage background = expected;
      // Asks for the view again without filling it. The comparison depends on getting the one that
      // the drawing of row 0 has just prepared, with its texts, colours and layout.
      TableCellView* view = delegate.makeViewWithIdentifier(QStringLiteral("Cell"));
      // Drawing must have given the view the size of the row. At another size its children would
      // be laid out differently and the reference would mean nothing.
      ASSERT_EQ(view->size(), GetParam().size);
      QImage cell(view->size(), QImage::Format_ARGB32_Premultiplied);
      cell.fill(Qt::transparent);
      // DrawChildren alone leaves out the view's own background, so the image stays transparent
      // between the children and the row shows through.
      view->render(&cell, QPoint(), QRegion(), QWidget::DrawChildren);
      {
        QPainter painter(&expected);
        // The painter lives in a block of its own so that it has finished with the image before
        // the pixels are read.
        painter.drawImage(QPoint(0, 0), cell);
      }
      // Without this, a cell that stayed empty in both ways of drawing would agree with itself and
      // pass.
      ASSERT_NE(expected, background) << "the cell draws nothing";
      // Every child drawn the cheap way: the comparison is one of the two ways of drawing.
      EXPECT_EQ(delegate.cellPainter().renderedAlone(), 0);
      // A glyph's soft edge is blended once onto the row instead of twice (onto the image, the image onto
      // the row), which may round the other way by one step of one channel; nothing else may differ.
      int differing = 0;
      int offByMoreThanRounding = 0;
      QPoint first(-1, -1);
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
          const QRgb a = drawn.pixel(x, y);
          const QRgb b = expected.pixel(x, y);
          if (a == b) continue;
          ++differing;
          // The largest difference in any one channel. Greens of 120 and 121 with the rest equal
          // give 1, which passes as rounding, while 120 and 122 give 2 and count as an error.
          const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
          // The counter goes up only when the difference exceeds 1, because && skips its right
          // side otherwise. Its old value is 0 just once, so the first bad pixel is the one
          // remembered.
          if (most > 1 && offByMoreThanRounding++ == 0) first = QPoint(x, y);
        }
      }
      // The message is built only when the check fails, and by then the point is a real pixel. On
      // success it may still be (-1, -1), which is never looked up.
      EXPECT_EQ(offByMoreThanRounding, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                                          << drawn.pixel(first) << " instead of " << expected.pixel(first);
      // Rounding differences are tolerated in one pixel of a hundred at most. The division is in
      // integers: a cell of 160 by 18 has 2880 pixels and may differ in 28, one of 70 by 18 in 12.
      EXPECT_LE(differing, drawn.width() * drawn.height() / 100);
    }
  }
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(TableCells, CellDrawingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

}  // namespace
