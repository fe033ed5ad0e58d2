// The base of the cells that lists place in their rows: a small widget with an optional image and an
// optional text, told by its row whether the row is highlighted (its background style).
//
// Cells are made from templates by identifier (TableCellDelegate::makeViewWithIdentifier) and filled by the
// list for each row, like the cell views of a view-based table; the delegate then draws them. A text drawn
// in its inherited colour switches to the highlighted text colour on a highlighted row; a colour set on a
// text field by the list is drawn as it was set.
//
// Main thread only; owned by the delegate that made it, or by its parent widget.
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <array>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
#include <QLabel>

class TableCellView : public QWidget {
  Q_OBJECT

 public:
  // The background a row gives its cells: normal, or emphasized for a highlighted (selected) row.
  enum class BackgroundStyle { Normal = 0, Emphasized = 1 };
  // Which of the two standard elements the cell has.
  enum Element { NoElements = 0, ImageView = 1, TextField = 2 };
  Q_DECLARE_FLAGS(Elements, Element)

  explicit TableCellView(Elements elements = TextField, QWidget* parent = nullptr);

  // The cell's text and image, when it has them; the image view shows a pixmap.
  QLabel* textField() const { return textField_; }
  QLabel* imageView() const { return imageView_; }

  QString identifier() const { return identifier_; }
  void setIdentifier(const QString& identifier) { identifier_ = identifier; }

  BackgroundStyle backgroundStyle() const { return backgroundStyle_; }
  virtual void setBackgroundStyle(BackgroundStyle style);

  // Resizes the cell and lays its children out, as QLayout::activate would. The lists fill and lay out a
  // view for every cell they draw, and most of the layout's time goes to measuring texts whose length
  // cannot move anything (a field that takes whatever width is left). So the places are kept for the last
  // few sets of what they depend on (the size, the children's visibility, the size hints that count; one
  // view serves columns of several widths), and the layout runs only for a new set.
  void layOut(const QSize& size);

  // The colour a text field is drawn in, and setting it (an invalid colour goes back to the inherited one).
  static QColor textColor(const QLabel* field);
  static void setTextColor(QLabel* field, const QColor& color);

 protected:
  QHBoxLayout* rowLayout() const { return row_; }
  // Makes a text field as the cell's own fields are made: plain text, one line, elided by the layout.
  QLabel* makeTextField();

 private:
  QHBoxLayout* row_ = nullptr;
  QPointer<QLabel> textField_;
  QPointer<QLabel> imageView_;
  QString identifier_;
  BackgroundStyle backgroundStyle_ = BackgroundStyle::Normal;
  // The children's places and what they were computed from, for the last few layouts.
  struct Places {
    QList<int> key;
    QList<QRect> geometries;  // of the direct child widgets, in their order
  };
  std::array<Places, 4> places_;
  size_t nextPlaces_ = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TableCellView::Elements)
