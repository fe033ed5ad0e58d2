// Draws the cells of a list's rows as cell views (TableCellView and its kinds), the way a view-based table
// does: the list registers a template per identifier, and for each index it is asked for the filled view
// (its viewForTableColumn:item:), which the delegate draws over the row's background with the background
// style of the row (emphasized when selected). An index for which the list gives no view draws only the
// row's background.
//
// The views are made once per identifier and filled again for every cell drawn, so the list's view
// function must set everything it shows. A filled view is laid out (TableCellView::layOut) and drawn
// straight onto the row (TableCellPainter), never shown. Main thread only; the delegate owns the views it
// made.
#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

#include "table_cell_painter.h"
#include "table_cell_view.h"

class TableCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using Template = std::function<TableCellView*()>;
  using ViewForIndex = std::function<TableCellView*(const QModelIndex& index)>;

  explicit TableCellDelegate(QObject* parent = nullptr);
  ~TableCellDelegate() override;

  void registerTemplate(const QString& identifier, Template make);
  // The view of an identifier, made on first use; none for an identifier without a template.
  TableCellView* makeViewWithIdentifier(const QString& identifier);

  void setViewForIndex(ViewForIndex viewForIndex) { viewForIndex_ = std::move(viewForIndex); }

  // What draws the cells onto the rows.
  const TableCellPainter& cellPainter() const { return cellPainter_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 protected:
  // The view puts the delegate in front of every filter the editor's maker installed (a suggestion
  // pop-up's), and the delegate takes Escape to close the editor, so those never see it: the list is told
  // by editingCanceled() first.
  bool eventFilter(QObject* object, QEvent* event) override;

 Q_SIGNALS:
  // A click on the visible, enabled check box of a CheckboxCell.
  void checkBoxClicked(const QModelIndex& index);
  // Escape in a cell's editor, just before the editor closes without writing anything.
  void editingCanceled(QWidget* editor);

 private:
  // The filled view of an index, laid out at the size of `rect`.
  TableCellView* preparedView(const QModelIndex& index, const QSize& size, bool selected) const;

  QHash<QString, Template> templates_;
  QHash<QString, TableCellView*> views_;
  // The hidden parent of the cell views. A view of its own would be a top-level window, and showing a
  // window closes an open popup: a list drawn for the first time inside a popover would close it.
  std::unique_ptr<QWidget> viewHost_;
  ViewForIndex viewForIndex_;
  // Drawing keeps caches of its own; paint() is const as Qt declares it.
  mutable TableCellPainter cellPainter_;
};
