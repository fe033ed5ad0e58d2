// The item model behind the transactions outline, over one load of the period's transactions.
//
// A load (a Snapshot) is built on the document's work queue, which alone reads the engine: the query's
// rows kept as compact entries (numbers, IDs and the indexes of their texts in one text pool, beside each
// name prepared case-folded for the search), the group rows above them (days, kinds, splits, categories
// or payees) with the same shape as the facade's tree, and what the cells need from the engine (the
// accounts' and categories' names and icons, the currencies). A snapshot holds no engine records and no
// rows: from then on nothing here reads the engine.
//
// What a search text and a sort order show of a snapshot (a View: the shown children of every group in
// display order, and the group totals over them) is computed apart, on any thread (makeView is pure), so
// that the outline can filter off the main thread and show only the newest result.
//
// The rows themselves (ViewNode, with the Item that places them) are made on the main thread only when the
// view shows them: a group's children come in batches through canFetchMore()/fetchMore(), the top rows
// too, and collapsing a row frees its children. A million transactions thus cost their compact entries,
// and rows only for what has been scrolled into view.
//
// Main thread, apart from build() (the work queue) and makeView() (any thread holding the snapshot).
#pragma once

#include <QAbstractItemModel>
#include <QPersistentModelIndex>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "qdate.h"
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
  // How many rows one fetch makes: top rows, and the children of one row.
  static constexpr int kTopBatch = 40;
  static constexpr int kChildBatch = 50;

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

  // The states of one row that stay fixed for the row's life.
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

  // Texts kept as UTF-16 units in one buffer: a million names cost their characters, not a million strings.
  // Index 0 is the empty text.
  class Texts {
   public:
    Texts() : offsets_{0, 0} {}
    uint32_t add(QStringView text);
    QStringView view(uint32_t index) const {
      if (index + 1 >= offsets_.size()) return {};
      return QStringView(units_.data() + offsets_[index], qsizetype(offsets_[index + 1] - offsets_[index]));
    }
    QString text(uint32_t index) const { return view(index).toString(); }
    size_t size() const { return offsets_.size() - 1; }

   private:
    std::vector<char16_t> units_;
    std::vector<uint64_t> offsets_;
  };

  // One transaction of a load.
  struct Entry {
    uint64_t id = 0;
    uint64_t withdraw = 0, target = 0;  // accounts
    uint64_t split = 0, schedule = 0;
    uint64_t category = 0, payee = 0;
    uint64_t key = 0;  // what it is grouped by
    double withdrawAmount = 0, targetAmount = 0, quantity = 0;
    double amount = 0;   // in the display currency
    double balance = 0;
    int32_t date = 0;
    uint32_t time = 0;
    uint32_t name = 0, comment = 0, folded = 0;  // texts; `folded` the name case-folded, in `folded`
    bool cleared = false, ghost = false;
  };

  // A group row: day, kind, split, category or payee. Its children are tagged references: a group's index
  // with kGroupBit set, else an entry's index.
  static constexpr uint32_t kGroupBit = 0x80000000u;
  struct Group {
    int32_t type = 0;
    int32_t date = 0;  // a day's
    uint32_t name = 0, comment = 0;
    double balance = 0;  // a split's
    std::shared_ptr<quenz::TSplit> split;
    std::shared_ptr<quenz::TCategory> category;
    std::vector<uint32_t> children;
  };

  // What a row shows of an account, category or payee.
  struct Label {
    uint64_t id = 0;
    uint32_t name = 0;
    uint32_t icon = 0;
  };

  // One load, built on the work queue.
  struct Snapshot {
    Request request;
    // False while the rest of the period is still being read: the rows so far, in display order first.
    bool complete = true;
    std::vector<Entry> entries;
    std::vector<Group> groups;  // groups[0] is the root
    Texts texts;
    Texts folded;
    QHash<uint64_t, Label> accounts;
    QHash<uint64_t, Label> categories;
    // The display currency and the currencies of the rows' accounts, by currency ID.
    std::unordered_map<uint64_t, Currency> currencies;
    QHash<uint64_t, uint64_t> accountCurrency;
    quenz::QDate today;
    // The main thread's edits of entries against the filtering elsewhere.
    mutable std::shared_mutex mutex;
  };

  // What a search text and a sort order show of a snapshot.
  struct View {
    QString filter;
    std::vector<ViewNodeSortDescriptor> descriptors;
    std::vector<std::vector<uint32_t>> shown;  // per group
    std::vector<double> amount, quantity;      // per group, over the cleared shown children
    // Sorted from the facade's order (not again from an earlier shown order): what a longer text shows of
    // it is in the order a fresh view would have.
    bool facadeOrder = true;
  };

  // Reads one load, on the document's work queue (it reads the engine): the rows of the request over the
  // days [begin, end], in slices, so that a long period is read in several turns of the queue, with other
  // blocks between them, and can be given up between two.
  class Loader {
   public:
    Loader(quenz::DataBase& db, const Request& request, quenz::QDate begin, quenz::QDate end);
    ~Loader();
    // Reads the next slice; whether slices remain.
    bool readNext();
    // Reads what remains and puts the rows under their group rows.
    std::shared_ptr<Snapshot> finish();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };
  // The whole load in one go over the document's current period, from any thread (tests, the benchmark).
  static std::shared_ptr<Snapshot> build(Document& document, const Request& request);
  // The days of the period that come first in display order, for a quick first showing of a long period;
  // false when the period is short enough to be read at once.
  static bool firstSlice(const Request& request, quenz::QDate begin, quenz::QDate end, quenz::QDate* sliceBegin,
                         quenz::QDate* sliceEnd);
  // Pure, any thread holding the snapshot (under its shared lock): the shown children of every group for a
  // search text (a transaction is shown when its name holds the text in any letter case, any other row
  // while it shows children), sorted as the outline sorts, with the totals. Null when `cancelled` said so.
  // With a `base` view of the same text, its rows are sorted again from the order they are shown in; with a
  // base of a text that the new one contains (and the same order), only its rows are filtered again. The
  // base's shown lists are only read.
  static std::shared_ptr<View> makeView(const Snapshot& snapshot, const QString& text,
                                        const std::vector<ViewNodeSortDescriptor>& descriptors,
                                        const std::function<bool()>& cancelled = {}, const View* base = nullptr);

  explicit TransactionsModel(QObject* parent = nullptr);
  ~TransactionsModel() override;

  // Shows a snapshot through one of its views (a model reset); null shows nothing. The first batch of top
  // rows is made at once.
  void setSnapshot(std::shared_ptr<Snapshot> snapshot, std::shared_ptr<View> view);
  // Shows another view of the shown snapshot (a model reset).
  void setView(std::shared_ptr<View> view);
  const std::shared_ptr<Snapshot>& snapshot() const { return snapshot_; }
  const std::shared_ptr<View>& view() const { return view_; }
  // The root row: its FilteredNodes are the top rows made so far; null before the first load.
  ViewNodePtr root() const;
  // Filters and sorts the shown snapshot here and now (a model reset).
  void filter(const QString& text, const std::vector<ViewNodeSortDescriptor>& descriptors);
  void sort(const std::vector<ViewNodeSortDescriptor>& descriptors) { filter(view_ ? view_->filter : QString(), descriptors); }

  // Frees the rows made below a row (a collapsed row); they are made again when it is expanded.
  void releaseChildren(const QModelIndex& parent);
  // The rows whose children are made only in part, the root as an invalid index among them.
  QModelIndexList partlyFetched() const;
  // Makes the next batch of rows below `parent` (fetchMore() makes only the first).
  void fetchNext(const QModelIndex& parent);
  // Makes every row below `parent`.
  void fetchAll(const QModelIndex& parent = {});

  // Tells the view that the texts of a row (every made row for null) changed: the rows stay where they are.
  void reloadItem(const ViewNode* node);
  // After an edit of a transaction row's numbers or cleared state: its entry takes the row's values and
  // every group total is computed again.
  void recalculate(const ViewNode* edited);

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
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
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
  struct Item {
    ViewNodePtr node;
    Item* parent = nullptr;
    int row = -1;
    uint32_t ref = 0;  // the group or entry it shows
    std::vector<std::unique_ptr<Item>> children;
    Look look;
  };

  Item* item(const QModelIndex& index) const;
  QModelIndex indexOfItem(Item* item, int column = 0) const;
  // The shown children of the group an item shows; empty for a transaction.
  const std::vector<uint32_t>* shownOf(const Item* item) const;
  void fetch(Item* parent, const QModelIndex& parentIndex, int count);
  std::unique_ptr<Item> makeItem(Item* parent, uint32_t ref);
  void forget(Item* item);
  void resetItems();
  void updateGroupNodes(Item* item);
  void endReset();
  void fetchFirstRows();
  static bool fillView(const Snapshot& snapshot, View& view, const std::function<bool()>& cancelled,
                       const View* from = nullptr);
  static void sortView(const Snapshot& snapshot, View& view, const std::vector<ViewNodeSortDescriptor>& descriptors,
                       const std::function<bool()>& cancelled);
  void drainFetches();
  QString amountText(const ViewNode& node, const Look& look) const;

  std::shared_ptr<Snapshot> snapshot_;
  std::shared_ptr<View> view_;
  std::unique_ptr<Item> rootItem_;
  std::unordered_map<const ViewNode*, Item*> byNode_;
  std::set<Item*> partly_;
  // Fetches asked for while a change was being announced, made once it is.
  struct PendingFetch {
    QPersistentModelIndex parent;
    bool root = false;
  };
  std::vector<PendingFetch> pendingFetches_;
  int emitting_ = 0;
  bool resetting_ = false;
  DragHooks dragHooks_;
};
