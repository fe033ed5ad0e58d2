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
// loadData() reads the rows on the document's work queue (the four inputs are read there), in slices that
// other blocks may come between, and shows them on the main thread, keeping the selected row positions,
// the distance of the scroll position from the end of the list, and the rows the user expanded (by entry
// ID, kept in the settings under "TransactionsOutlineView"). A long period shows its first days in display
// order at once and the whole period when it is read. dataLoaded() follows each load once it is on the
// screen. A newer load ends an older one still being read: only the newest is shown. While the controller
// is shown, the document's update notification reloads it; while it is not, the notification is dropped
// (the next loadData() brings it up to date).
//
// filterData() waits for the typing to pause (kSearchDelayMs), then filters the loaded rows on another
// thread, on their names prepared case-folded; a newer search ends an older one, and only the newest
// result is shown (filtered() follows it). While a load or a search takes longer than kBusyDelayMs the
// outline says so: a busy cursor over the list, the indicator under it, and the rows greyed while they
// are those of an older request.
//
// The rows are made only as the list shows them (see TransactionsModel): scrolling and expanding make
// more, collapsing a row frees its children.
//
// Nothing here reads the engine on the main thread: what the cells need from it (the currencies of the
// accounts, how each currency writes an amount) comes prepared with the rows (see TransactionsModel).
//
// Lives on the main thread; a QWidget whose child is the outline (a QTreeView). Owns its model, cells and
// menus; holds the document without owning it (the document must outlive the controller's use of it).
//
// Editing (transactions_controller_editing.cpp, transactions_controller_commands.cpp): the cells of rows
// are edited where they stand (a click on a selected row's cell, or the edit key), the rows' context menu
// makes a split of the selected transactions, opens the transaction form or deletes rows, and rows are
// dragged onto days, splits, categories, payees and kinds. Every change is handed to the document's
// change path (DocumentOperations) as values copied off the rows on the main thread (the rows themselves
// are never touched off the main thread): one undo step, one block on the work queue, a change image.
#pragma once

#include <QColor>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "document.h"
#include "transactions_model.h"
#include "view_node.h"

class CategorySearchController;
class DescriptionSearchController;
class QLineEdit;
class QMenu;
class QMimeData;
class QTimer;
class QTreeView;
class QToolButton;
class Suggestion;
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
  // How long the typing must pause before a search runs, and how long work runs before it shows.
  static constexpr int kSearchDelayMs = 150;
  static constexpr int kBusyDelayMs = 150;
  // How long a collapsed row keeps its children before they are freed.
  static constexpr int kReleaseDelayMs = 1000;
  // Loads of fewer rows are filtered and sorted on the main thread, at once.
  static constexpr size_t kFilterHereBelow = 20000;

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
  // The add and delete buttons under the outline.
  QToolButton* addButton() const { return addButton_; }
  QToolButton* deleteButton() const { return deleteButton_; }
  // Whether the outline shows that it is working, and the indicator it shows then.
  bool isBusy() const { return busy_; }
  QWidget* busyIndicator() const { return busyIndicator_; }
  // Whether the rows shown are those of an older request than the newest one.
  bool rowsAreStale() const { return stale_; }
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

  // ---- In-place editing -------------------------------------------------------------------------------

  // The end-of-editing actions of the cells: `index` is the edited cell (its column decides), `text` what
  // its field holds. Each changes the row first and then writes it with editNode(); a text that does not
  // parse, or that names what the row holds already, changes nothing.
  void textFieldEndEditing(const QModelIndex& index, const QString& text);
  void dateFieldEndEditing(const QModelIndex& index, const QString& text);
  void amountFieldEndEditing(const QModelIndex& index, const QString& text);
  void categoryFieldEndEditing(const QModelIndex& index, const QString& text);
  void onTransactionStatusClick(const QModelIndex& index, bool checked);
  // The signals of the suggestion pop-ups of the field being edited.
  void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField);
  void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField);
  void categorySuggestionCanceled(uint64_t parent, QLineEdit* textField);
  // Writes a row (already changed) into the database in an "edit" undo step, then shows it: with
  // `reload` every view reloads through the update notification; else with `recalculate` the totals are
  // recomputed, the rows reloaded and the accounts notification posted; else only the row is redrawn. An
  // entry that is gone, or a write the store refuses, makes the outline load the stored values again.
  void editNode(const ViewNodePtr& node, bool recalculate, bool reload);
  // Whether the Balance column is shown.
  bool balanceColumnShown() const;
  // The field of the cell being edited; null while none is.
  QLineEdit* editingField() const;
  // The suggestion pop-ups the editors attach to.
  DescriptionSearchController* descriptionSearchController() const { return descriptionSearch_; }
  CategorySearchController* categorySearchController() const { return categorySearch_; }
  CategorySearchController* payeeSearchController() const { return payeeSearch_; }
  // The delegate's hooks: the editor of a cell (null for a cell that is not edited) and its end.
  QWidget* createEditor(QWidget* parent, const QModelIndex& index);
  void editorEndEditing(QWidget* editor, const QModelIndex& index);

  // ---- Commands and drag and drop -----------------------------------------------------------------------

  // The private drag type; its data lists the IDs of the dragged rows.
  static inline const QString kPasteboardType = QStringLiteral("com.quenz.finance.mac.transactions.pasteboard");
  // The menu items the rows' context menu holds, in order.
  enum class MenuItem { MakeGroup, Edit, Delete };
  // The row the context menu was opened on; invalid when none (the commands then use the selection).
  QModelIndex clickedRow() const { return clickedRow_; }
  void setClickedRow(const QModelIndex& index) { clickedRow_ = index.siblingAtColumn(0); }
  void onAddClick(QWidget* sender);
  void addTransaction();
  void onEditClick();
  void onOutlineViewDoubleClick();
  void onDeleteClick();
  void onMakeGroupClick();
  bool validateMenuItem(MenuItem item) const;
  // Opens the new-transaction form, as the "+" button under the outline does.
  static inline const QKeySequence kAddTransactionKey = QKeySequence(Qt::CTRL | Qt::Key_T);
  // Who opens the transaction form for a transaction (0: a new one) anchored to a rectangle of a view.
  // By default the form made by the identifier "TransactionEditController"; tests put their own in place.
  using EditFormOpener = std::function<void(uint64_t transactionID, const QRect& rect, QWidget* view)>;
  void setEditFormOpener(EditFormOpener opener) { editFormOpener_ = std::move(opener); }
  // Drag and drop (the model's data source hooks): the data of the dragged rows, whether a drop onto
  // `target` is taken, and the drop itself (false when nothing was taken).
  QMimeData* mimeDataForRows(const QModelIndexList& indexes) const;
  bool validateDrop(const QMimeData* data, const QModelIndex& target) const;
  bool acceptDrop(const QMimeData* data, const QModelIndex& target);
  // The IDs a drag's data carries; none for data that is not this outline's own or is damaged.
  std::vector<uint64_t> draggedIDs(const QMimeData* data) const;

 public Q_SLOTS:
  // Rebuilds the tree from the database on the work queue and shows it (nothing without a document).
  void loadData();
  // Applies the current filter to the loaded tree; with a non-empty filter every level is expanded.
  void filterData();

 Q_SIGNALS:
  // A load is shown: rows, expansion, selection and scroll position in place.
  void dataLoaded();
  // The first days of a long period are shown while the rest is still being read.
  void firstRowsShown();
  // The result of the newest search is shown.
  void filtered();

 Q_SIGNALS:
  // Whether the selection holds a row that the delete command acts on (the delete button follows it).
  void deleteEnabledChanged(bool enabled);

 protected:
  // Hook of the row commands: enables the buttons that act on the selection.
  virtual void updateButtons();

 private:
  struct Inputs {
    mutable std::mutex mutex;
    QList<uint64_t> accounts;
    uint64_t currencyID = 0;
    int groupBy = 2;
    bool byDays = true;
  };

  void showSnapshot(std::shared_ptr<TransactionsModel::Snapshot> snapshot,
                    std::shared_ptr<TransactionsModel::View> view, uint64_t generation);
  void startFilter();
  void applyView(std::shared_ptr<TransactionsModel::View> view);
  void sortData();
  // Makes the rows that scrolling or expanding brought near the viewport.
  void fetchVisible();
  void scheduleFetchVisible();
  void rowsMade(const QModelIndex& parent, int first, int last);
  // The busy state: work started (greying the rows when they are stale) and every piece of it done.
  void workStarted(bool staleRows);
  void workFinished();
  void updateBusy();
  void updateDataNotification(const QString& name);
  void onHeaderMenuItemClick(QAction* action);
  // Sizes the shown columns to the outline's width: the amounts and dates keep their widths, the text
  // columns share what is left, and Name takes the slack. Done on every width change until the user sizes
  // a column by hand.
  void fitColumnsToWidth();
  bool eventFilter(QObject* watched, QEvent* event) override;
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
  // A row's small icon, kept once made (Utils::iconPixmap).
  static QPixmap icon(uint32_t image, const QString& text, uint64_t id);

  QPointer<Document> document_;
  QMetaObject::Connection notifications_;
  std::shared_ptr<Inputs> inputs_ = std::make_shared<Inputs>();
  QString filter_;
  QTreeView* outlineView_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  TransactionsModel* model_ = nullptr;
  TableCellDelegate* delegate_ = nullptr;
  QMenu* headerMenu_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QTimer* saveExpandedTimer_ = nullptr;
  std::set<uint64_t> expandedIDs_;
  bool restoring_ = false;
  bool fittingColumns_ = false;
  bool headerPressed_ = false;
  bool columnsSizedByUser_ = false;
  QPixmap receipt_;
  QPixmap futureImage_;
  std::function<void(const QModelIndex&)> cellObserver_;
  // Loads and searches in flight, by number: a newer one makes the older give up.
  std::shared_ptr<std::atomic<uint64_t>> loadGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> filterGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
  bool loading_ = false;
  bool filtering_ = false;
  bool busy_ = false;
  bool stale_ = false;
  bool fetchQueued_ = false;
  QTimer* searchTimer_ = nullptr;
  QTimer* releaseTimer_ = nullptr;
  std::vector<QPersistentModelIndex> collapsed_;
  QTimer* busyTimer_ = nullptr;
  QWidget* busyIndicator_ = nullptr;
  QWidget* staleCover_ = nullptr;

  // Editing.
  void setUpEditing();
  void setUpCommands();
  // The ID under which a transaction row's entry is read and written: its scheduled transaction's for a
  // future occurrence.
  static uint64_t storedTransactionID(const ViewNode& node);
  void finishEdit(const ViewNodePtr& node, bool recalculate, bool reload, int selectedRow, bool refused);
  ViewNodePtr nodeForField(QLineEdit* field, int* column) const;
  void setCellImage(QLineEdit* field, const QPixmap& image);
  QModelIndex rowIndexOf(const ViewNode* node) const;
  int selectedRowNumber() const;
  void selectRowNumber(int row);
  void openEditForm(uint64_t transactionID, const QRect& rect, QWidget* view);
  QModelIndexList commandRows(bool deleting) const;
  void showContextMenu(const QPoint& at);
  DescriptionSearchController* descriptionSearch_ = nullptr;
  CategorySearchController* categorySearch_ = nullptr;
  CategorySearchController* payeeSearch_ = nullptr;
  QPointer<QLineEdit> editor_;
  QPersistentModelIndex editorIndex_;
  QString editorInitialText_;
  QPersistentModelIndex clickedRow_;
  EditFormOpener editFormOpener_;
  bool deleteEnabled_ = false;
};
