// The item model behind the transactions outline: the view-model rows (ViewNode) of one load of the
// period's transactions, as a tree of the rows that pass the search text, in display order, together with
// everything the cells show that needs the engine, prepared on the document's work queue when the rows are
// built: the currency of every account the rows name, and how each of those currencies and the display
// currency write an amount (decimals and symbol).
//
// A load is built by `build()` on the work queue, which alone reads the engine: the facade's rows, the
// root row, the search text and sort order of the request applied, the kind and state of every row and
// the currencies. The result (a Snapshot) is then handed to the main thread and shown with
// `setSnapshot()`; from then on the model and its rows are touched on the main thread only, and nothing
// in it reads the engine. Texts are made when a cell is drawn, so a load costs nothing for the rows never
// seen, and totals changed by filtering again show at once.
//
// Structure: the index of a row points at an Item that knows its parent and its place, so parent() and
// index() take constant time however many rows a day or a category holds. Every row, shown or not, has an
// Item for the whole life of a snapshot; filtering resets the model, sorting moves rows in place
// (layoutChanged), so that expansion and selection survive a sort.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "view_node.h"

class Document;
class QMimeData;

class TransactionsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The columns, in their initial order. Their identifiers ("Name", "Date", ...) name them in the settings
  // and the string table.
  enum Column : int {
    NameColumn,
    DateColumn,
    TimeColumn,
    CategoryColumn,
    PayeeColumn,
    AmountColumn,
    QuantityColumn,
    PriceColumn,
    BalanceColumn,
    CommentColumn,
    ColumnCount
  };
  static QString columnIdentifier(int column);
  // The column of an identifier; -1 for none.
  static int columnOfIdentifier(const QString& identifier);
  // The row property a column sorts by.
  static QString sortKey(int column);

  // A value at least this large counts as positive (and is shown green where green applies).
  static constexpr double kPositiveThreshold = 1e-9;

  // What an amount cell's colour follows.
  enum class Tone { Label, Secondary, Green };

  // What a load asks for: the facade's inputs, and the search text and sort order current when it was asked.
  struct Request {
    int groupBy = 2;
    bool byDays = true;
    uint64_t currencyID = 0;
    QList<uint64_t> accounts;
    QString filter;
    std::vector<ViewNodeSortDescriptor> descriptors;
  };

  // How a currency writes an amount, read from its record (the defaults of a new currency when there is
  // none), so that amounts are formatted without the engine.
  struct Currency {
    int decimals = 2;
    QString symbol;
    bool alignRight = false;
  };

  // The states of one row that need the engine or stay fixed for the row's life.
  struct Look {
    QString title;    // a group row's title
    bool dimmed = false;  // a transaction or split dated after today, or not cleared
    bool future = false;  // dated after today
    bool ghost = false;   // a future occurrence of a scheduled transaction
    enum class Kind : uint8_t { Other, Expense, Income, Transfer, TransferOneAmount } kind = Kind::Other;
    bool positive = false;  // Amount >= kPositiveThreshold
    uint64_t withdrawCurrency = 0;  // of a transaction's accounts
    uint64_t targetCurrency = 0;
  };

  struct Item {
    ViewNode* node = nullptr;  // the root row for the root's item
    Item* parent = nullptr;  // null for the root's item
    int row = -1;            // -1 while the row is not shown
    std::vector<Item*> children;  // the shown children, in display order
    Look look;
  };

  // One load, built on the work queue.
  struct Snapshot {
    Request request;
    ViewNodePtr root;
    std::vector<Item> items;  // items[0] is the root's; never resized once built
    std::unordered_map<const ViewNode*, Item*> byNode;
    // The display currency and the currencies of the rows' accounts, by currency ID.
    std::unordered_map<uint64_t, Currency> currencies;
  };

  // On the document's work queue (it reads the engine): the rows of the request with their looks.
  static std::shared_ptr<Snapshot> build(Document& document, const Request& request);
  // The children of every row of a snapshot's root filtered by `text` and sorted, the totals recomputed
  // and every Item linked to its shown place. Pure: any thread that holds the snapshot.
  static void applyFilter(Snapshot& snapshot, const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors,
                          bool byDays);
  // Sorting of a root as the outline sorts: a date-first order while grouped by days sorts the day rows
  // themselves and everything below them; otherwise each top row's children are sorted and the top rows
  // keep the facade's order.
  static void sortRoot(ViewNode& root, const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays);

  explicit TransactionsModel(QObject* parent = nullptr);
  ~TransactionsModel() override;

  // Main thread. Shows a snapshot (a model reset); null shows nothing.
  void setSnapshot(std::shared_ptr<Snapshot> snapshot);
  const std::shared_ptr<Snapshot>& snapshot() const { return snapshot_; }
  // The root row; null before the first load.
  ViewNodePtr root() const { return snapshot_ ? snapshot_->root : nullptr; }
  // Filters the shown rows again (a model reset) and sorts them; the group totals change with them.
  void filter(const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays);
  // Sorts the shown rows in place, keeping persistent indexes on their rows.
  void sort(const std::vector<ViewNodeSortDescriptor>& descriptors, bool byDays);

  // Tells the view that the texts of a row (every shown row for null) changed: the rows stay where they are.
  void reloadItem(const ViewNode* node);

  // The row of an index (null for the root or an invalid index) and its look.
  ViewNode* node(const QModelIndex& index) const;
  const Look* look(const QModelIndex& index) const;
  QModelIndex indexOf(const ViewNode* node, int column = 0) const;
  // Whether a row shows anything in a column (the header row only in its first, spanned column).
  bool hasCell(const QModelIndex& index) const;
  // The text a cell shows; the header row's title in column 0 (its total is headerAmount()).
  QString text(const QModelIndex& index) const;
  QString headerAmount(const QModelIndex& index) const;
  // The colour rule of an amount cell and of the other texts of a row.
  Tone amountTone(const QModelIndex& index) const;
  bool dimmed(const QModelIndex& index) const;
  // The text of a quantity, as the Quantity column shows it.
  static QString formatQuantity(double quantity);
  // An amount as Document::format writes it with the symbol added: the currency's decimals, the
  // locale's separators, no minus sign on a value that rounds to zero, the symbol before the number or,
  // when the currency says so, after it.
  static QString formatAmount(double value, const Currency& currency);
  // An amount in a currency of the shown load (the defaults of a new currency for one it does not know).
  QString format(double value, uint64_t currencyID) const;
  // The title of a group row: the kind's name, or the day in the medium date style with the weekday first.
  static QString groupTitle(const ViewNode& node);

  // Whether a cell is edited in place: the texts of transactions, splits, categories and payees, the date
  // and time of transactions and splits that are no future occurrences, and a transaction's amount (not a
  // transfer's), quantity, price, category and payee.
  bool isEditable(const QModelIndex& index) const;
  // Drag and drop is decided by the outline that shows the model: the data of dragged rows, whether a drop
  // onto a row (invalid: the root) is taken, and the drop itself.
  struct DragHooks {
    std::function<QMimeData*(const QModelIndexList&)> mimeData;
    std::function<bool(const QMimeData*, const QModelIndex&)> validate;
    std::function<bool(const QMimeData*, const QModelIndex&)> drop;
    QStringList types;
  };
  void setDragHooks(DragHooks hooks) { dragHooks_ = std::move(hooks); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  Item* item(const QModelIndex& index) const;
  QString amountText(const ViewNode& node, const Look& look) const;
  static void link(Snapshot& snapshot);

  std::shared_ptr<Snapshot> snapshot_;
  DragHooks dragHooks_;
};
