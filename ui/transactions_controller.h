// The transactions outline of a document window: the period's transactions of the chosen accounts as a
// tree, grouped by day (day rows) or by kind (expenses, income, transfers) with category or payee rows
// below, splits bundling their members; group rows span the whole width with their totals.
//
// The main window drives it, on the main thread:
//
//   controller->setDocument(document);          // also subscribes to the document's update notification
//   controller->setAccounts({});                 // the accounts whose transactions show; empty: all
//   controller->setCurrencyID(currency);         // the display currency of amounts, totals and balances
//   controller->setGroupBy(2);                   // 2 by date, 3 by category, 5 by payee
//   controller->loadData();                      // after any change of the four above or of the period
//
//   controller->setFilter(searchText);           // the search text; empty shows everything
//   controller->filterData();                    // after a change of the search text
//
// loadData() builds the rows on the document's work queue (the four inputs are read there) and shows
// them on the main thread, keeping the selected row positions, the distance of the scroll position from
// the end of the list, and the rows the user expanded (by entry ID, kept in the settings under
// "TransactionsOutlineView"). dataLoaded() follows each load once it is on the screen. Loads are shown in
// the order they were asked for. While the controller is shown, the document's update notification
// reloads it; while it is not, the notification is dropped (the next loadData() brings it up to date).
//
// Nothing here reads the engine on the main thread: what the cells need from it (the currencies of the
// accounts, how each currency writes an amount) comes prepared with the rows (see TransactionsModel).
//
// Lives on the main thread; a QWidget whose child is the outline (a QTreeView). Owns its model, cells and
// menus; holds the document without owning it (the document must outlive the controller's use of it).
// In-place editing, the row commands and drag and drop build on the hooks marked below.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "document.h"
#include "transactions_model.h"
#include "view_node.h"

class QMenu;
class QTimer;
class QTreeView;
class TableCellDelegate;
class TableCellView;

class TransactionsController : public QWidget {
  Q_OBJECT

 public:
  // The settings group of the outline ("autosave name"), and its keys: the IDs of the rows the user
  // expanded, and the identifiers of the hidden columns.
  static inline const QString kAutosaveName = QStringLiteral("TransactionsOutlineView");
  static inline const QString kExpandedItemsKey = QStringLiteral("TransactionsOutlineView/ExpandedItems");
  static inline const QString kHiddenColumnsKey = QStringLiteral("TransactionsOutlineView/HiddenColumns");
  // Row heights of group rows and of all other rows.
  static constexpr int kGroupRowHeight = 22;
  static constexpr int kRowHeight = 18;

  explicit TransactionsController(QWidget* parent = nullptr);
  ~TransactionsController() override;

  // ---- Inputs (set by the main window before it asks for a load) ------------------------------------

  Document* document() const { return document_; }
  void setDocument(Document* document);
  // Any thread may read these; a load reads them on the work queue when it runs.
  QList<uint64_t> accounts() const;
  void setAccounts(const QList<uint64_t>& accounts);
  uint64_t currencyID() const;
  void setCurrencyID(uint64_t currencyID);
  int groupBy() const;
  // Also sets groupByDays exactly when the code is 2.
  void setGroupBy(int groupBy);
  bool groupByDays() const;
  void setGroupByDays(bool byDays);
  QString filter() const;
  void setFilter(const QString& filter);

  // ---- What is shown -----------------------------------------------------------------------------------

  QTreeView* outlineView() const { return outlineView_; }
  TransactionsModel* model() const { return model_; }
  // The root row of the last load shown; null before the first.
  ViewNodePtr data() const { return model_->root(); }
  // The filled cell of a row and column, as it is drawn; null where the row shows nothing (hidden
  // columns, group rows outside the first column). Valid until the next call.
  TableCellView* viewForTableColumn(const QModelIndex& index);
  // The sort order of the column headers' sort indicator; empty when none.
  std::vector<ViewNodeSortDescriptor> sortDescriptors() const;
  // The header menu that shows and hides the columns, and the rows' context menu (make group, edit,
  // delete: their actions are connected by the row commands).
  QMenu* headerMenu() const { return headerMenu_; }
  QMenu* contextMenu() const { return contextMenu_; }

  // The colours of the rows: green for incomes and positive amounts; labelColor and secondaryLabelColor
  // for the other texts and the dimmed rows, as the outline's palette draws them.
  static QColor green();
  QColor labelColor() const;
  QColor highlightedLabelColor() const;
  QColor secondaryLabelColor() const;

  // Told of every cell made ready for drawing (tests and the benchmark count them).
  void setCellObserver(std::function<void(const QModelIndex&)> observer) { cellObserver_ = std::move(observer); }

 public Q_SLOTS:
  // Rebuilds the tree from the database on the work queue and shows it (nothing without a document).
  void loadData();
  // Applies the current filter to the loaded tree; with a non-empty filter every level is expanded.
  void filterData();

 Q_SIGNALS:
  // A load is shown: rows, expansion, selection and scroll position in place.
  void dataLoaded();

 protected:
  // Hook of the row commands: enables the buttons that act on the selection.
  virtual void updateButtons() {}

 private:
  struct Inputs {
    mutable std::mutex mutex;
    QList<uint64_t> accounts;
    uint64_t currencyID = 0;
    int groupBy = 2;
    bool byDays = true;
  };

  void showSnapshot(std::shared_ptr<TransactionsModel::Snapshot> snapshot);
  void sortData();
  void updateDataNotification(const QString& name, Document* document);
  void onHeaderMenuItemClick(QAction* action);
  void onSortIndicatorChanged();
  void buildHeaderMenu();
  void applySpans();
  // Expands every top row, then the rows the user expanded; every row with children when `all`.
  void restoreExpansion(bool all);
  void rowExpanded(const QModelIndex& index, bool expanded);
  void saveExpandedItems();
  // The shown rows from the top, as the outline lists them.
  QModelIndexList visibleRows() const;
  void registerCells();
  QPixmap icon(uint32_t image, const QString& text, uint64_t id);

  QPointer<Document> document_;
  std::shared_ptr<Inputs> inputs_ = std::make_shared<Inputs>();
  QString filter_;
  QTreeView* outlineView_ = nullptr;
  TransactionsModel* model_ = nullptr;
  TableCellDelegate* delegate_ = nullptr;
  QMenu* headerMenu_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QTimer* saveExpandedTimer_ = nullptr;
  std::set<uint64_t> expandedIDs_;
  bool restoring_ = false;
  QHash<QString, QPixmap> icons_;
  QPixmap receipt_;
  QPixmap futureImage_;
  std::function<void(const QModelIndex&)> cellObserver_;
};
