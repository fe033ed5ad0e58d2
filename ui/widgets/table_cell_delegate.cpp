#include "table_cell_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "checkbox_cell.h"

TableCellDelegate::TableCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

TableCellDelegate::~TableCellDelegate() { qDeleteAll(views_); }

void TableCellDelegate::registerTemplate(const QString& identifier, Template make) {
  templates_.insert(identifier, std::move(make));
}

TableCellView* TableCellDelegate::makeViewWithIdentifier(const QString& identifier) {
  if (TableCellView* view = views_.value(identifier)) return view;
  const auto it = templates_.constFind(identifier);
  if (it == templates_.cend()) return nullptr;
  TableCellView* view = (*it)();
  if (!view) return nullptr;
  view->setIdentifier(identifier);
  // Shown, so that its layout works, but never on a screen and never as a window: it is only ever drawn
  // into a row.
  if (!viewHost_) {
    viewHost_ = std::make_unique<QWidget>();
    viewHost_->setAttribute(Qt::WA_DontShowOnScreen);
  }
  view->setParent(viewHost_.get());
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->show();
  views_.insert(identifier, view);
  return view;
}

TableCellView* TableCellDelegate::preparedView(const QModelIndex& index, const QSize& size, bool selected) const {
  TableCellView* view = viewForIndex_ ? viewForIndex_(index) : nullptr;
  if (!view) return nullptr;
  view->setBackgroundStyle(selected ? TableCellView::BackgroundStyle::Emphasized
                                    : TableCellView::BackgroundStyle::Normal);
  view->layOut(size);
  return view;
}

void TableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The row's background only: the cell view draws the content. So of the item only its background is
  // asked for, not its text, icon or check state (a list makes its texts when asked, at every cell).
  QStyleOptionViewItem opt = option;
  opt.index = index;
  opt.backgroundBrush = qvariant_cast<QBrush>(index.data(Qt::BackgroundRole));
  opt.text.clear();
  opt.icon = QIcon();
  opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration |
                    QStyleOptionViewItem::HasCheckIndicator);
  // A highlighted row is highlighted across the whole cell, as a row of cell views is.
  if (opt.state & QStyle::State_Selected) {
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));
  } else {
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
  }

  // A row drawn across the whole width (a group heading) is as wide as all columns together, which may be
  // wider than what the list shows: its content is laid into the part in view, so that a total at its
  // right end can be read without scrolling.
  QRect cellRect = opt.rect;
  if (const auto* list = qobject_cast<const QAbstractItemView*>(opt.widget)) {
    const QRect visible = list->viewport()->rect();
    if (cellRect.width() > visible.width()) cellRect &= QRect(visible.left(), cellRect.top(), visible.width(), cellRect.height());
  }
  TableCellView* view = preparedView(index, cellRect.size(), opt.state & QStyle::State_Selected);
  if (!view) return;
  cellPainter_.draw(painter, cellRect.topLeft(), view);
}

QSize TableCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  if (TableCellView* view = viewForIndex_ ? viewForIndex_(index) : nullptr) size = size.expandedTo(view->sizeHint());
  return size;
}

bool TableCellDelegate::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (auto* editor = qobject_cast<QWidget*>(object)) Q_EMIT editingCanceled(editor);
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

bool TableCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  if (press || release) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      auto* cell = qobject_cast<CheckboxCell*>(
          preparedView(index, option.rect.size(), option.state & QStyle::State_Selected));
      if (cell && cell->checkBox()->isVisibleTo(cell) && cell->checkBox()->isEnabled()) {
        const QPoint local = mouse->position().toPoint() - option.rect.topLeft();
        if (cell->checkBox()->geometry().contains(local)) {
          // The press is the check box's own: it neither selects the row nor starts editing.
          if (release) Q_EMIT checkBoxClicked(index);
          return true;
        }
      }
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}
