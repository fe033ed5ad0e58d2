#include "transactions_controller.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QScopedValueRollback>
#include <QSettings>
#include <QLineEdit>
#include <QTimer>
#include <QProgressBar>
#include <QPainter>
#include <shared_mutex>
#include <QTreeView>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "sign_button.h"
#include "category.h"
#include "checkbox_cell.h"
#include "colored_text_cell.h"
#include "document.h"
#include "header_cell.h"
#include "localized_string.h"
#include "notifications.h"
#include "table_cell_delegate.h"
#include "table_cell_view.h"
#include "utils.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

// The cells of the outline, with row heights that come from the row kind alone: the view asks for the
// height of every row it lays out, and building a cell for that would build cells of rows never seen.
class OutlineCellDelegate : public TableCellDelegate {
 public:
  explicit OutlineCellDelegate(TransactionsController* controller) : TableCellDelegate(controller), controller_(controller) {}

  // The editors and their ends belong to the outline's editing.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return controller_->createEditor(parent, index);
  }
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    controller_->editorEndEditing(editor, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant size = index.data(Qt::SizeHintRole);
    const int height = size.isValid() ? size.toSize().height() : TransactionsController::kRowHeight;
    return QSize(option.rect.width(), height);
  }

 private:
  TransactionsController* controller_;
};

// Greys the rows of the list while they are those of an older request: drawn over the viewport, letting
// every click and scroll through to the rows below.
class StaleCover : public QWidget {
 public:
  explicit StaleCover(QWidget* viewport) : QWidget(viewport) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    viewport->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor veil = palette().color(QPalette::Base);
    veil.setAlphaF(0.6f);
    painter.fillRect(rect(), veil);
  }
};

// Initial widths of the columns, and the columns shown on first start.
constexpr int kWidths[Model::ColumnCount] = {240, 96, 64, 170, 150, 200, 72, 100, 140, 220};
constexpr bool kShownAtFirst[Model::ColumnCount] = {true, true, false, true, true, true, false, false, true, true};
// The columns of names and free text, which give up width when the outline is narrow; the others hold
// dates and amounts that must stay whole.
constexpr bool kTextColumn[Model::ColumnCount] = {true, false, false, true, true, false, false, false, false, true};
// The narrowest a text column is made by fitting, before the outline scrolls sideways instead.
constexpr int kNarrowestTextColumn = 60;


// What the cells of one row ask Utils::makeIcon for, as plain values: made into icons on the queue once
// the rows are handed over, without reading the load again.
struct IconAsk {
  uint32_t icon = 0;
  QString text;
  uint64_t id = 0;
};

// The icons the first `rows` rows of a load draw, in the order the outline shows them: the top-level rows
// and the children of those, which open when they are shown; each icon once.
std::vector<IconAsk> FirstRowsIcons(const Model::Snapshot& s, const Model::View& v, int rows, bool categories,
                                    bool payees) {
  std::vector<IconAsk> asks;
  QSet<QPair<uint32_t, uint64_t>> asked;
  const auto ask = [&](uint32_t icon, uint32_t text, uint64_t id) {
    if (id == 0 || asked.contains({icon, id})) return;
    asked.insert({icon, id});
    asks.push_back({icon, s.texts.text(text), id});
  };
  const auto label = [&](uint64_t id) {
    const auto l = s.categories.constFind(id);
    if (l != s.categories.constEnd()) ask(l->icon, l->name, l->id);
  };
  const auto visit = [&](uint32_t ref) {
    if (ref & Model::kGroupBit) {
      const Model::Group& g = s.groups[ref & ~Model::kGroupBit];
      if (g.type == ViewNode::kCategory && g.category) ask(g.category->Data.ImageIndex, g.name, g.category->Header.ID);
      return;
    }
    const Model::Entry& e = s.entries[ref];
    if (categories) label(e.category);
    if (payees) label(e.payee);
  };
  if (v.shown.empty()) return asks;
  for (uint32_t top : v.shown[0]) {
    if (rows-- <= 0) break;
    visit(top);
    if (!(top & Model::kGroupBit)) continue;
    for (uint32_t child : v.shown[top & ~Model::kGroupBit]) {
      if (rows-- <= 0) break;
      visit(child);
    }
  }
  return asks;
}

}  // namespace

TransactionsController::TransactionsController(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outlineView_ = new QTreeView(this);
  layout->addWidget(outlineView_);
  // The add and delete buttons under the outline, as under the sidebar's lists.
  const QColor glyph = palette().color(QPalette::ButtonText);
  addButton_ = MakeBarButton(SignIcon(true, glyph), LocalizedString(37, u"add"_s), this);
  deleteButton_ = MakeBarButton(SignIcon(false, glyph), LocalizedString(39, u"delete"_s), this);
  deleteButton_->setEnabled(false);
  connect(addButton_, &QToolButton::clicked, this, [this] { onAddClick(addButton_); });
  // The new-transaction form has a key of its own anywhere in the window, named in the button's tooltip.
  auto* addKey = new QAction(this);
  addKey->setShortcut(kAddTransactionKey);
  addKey->setShortcutContext(Qt::WindowShortcut);
  addAction(addKey);
  connect(addKey, &QAction::triggered, this, [this] { onAddClick(addButton_); });
  addButton_->setToolTip(LocalizedString(37, u"add"_s) + u" ("_s + addKey->shortcut().toString(QKeySequence::NativeText) +
                         u')');
  connect(deleteButton_, &QToolButton::clicked, this, &TransactionsController::onDeleteClick);
  connect(this, &TransactionsController::deleteEnabledChanged, deleteButton_, &QToolButton::setEnabled);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 4);
  bar->setSpacing(2);
  bar->addWidget(addButton_);
  bar->addWidget(deleteButton_);
  bar->addStretch(1);
  // Shown while a load or a search runs longer than kBusyDelayMs.
  auto* indicator = new QProgressBar(this);
  indicator->setRange(0, 0);
  indicator->setTextVisible(false);
  indicator->setMaximumSize(96, 12);
  indicator->hide();
  busyIndicator_ = indicator;
  bar->addWidget(busyIndicator_);
  layout->addLayout(bar);
  model_ = new TransactionsModel(this);
  outlineView_->setModel(model_);
  delegate_ = new OutlineCellDelegate(this);
  delegate_->setViewForIndex([this](const QModelIndex& index) { return viewForTableColumn(index); });
  outlineView_->setItemDelegate(delegate_);
  // A heading is drawn into the part of the row in view: a sideways scroll moves that part, so the rows
  // are drawn again instead of shifted.
  connect(outlineView_->horizontalScrollBar(), &QScrollBar::valueChanged, outlineView_->viewport(),
          qOverload<>(&QWidget::update));

  // Group rows are top rows and show no disclosure triangle; rows below them do.
  outlineView_->setRootIsDecorated(false);
  outlineView_->setUniformRowHeights(false);
  outlineView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  outlineView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  outlineView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  outlineView_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  outlineView_->setAllColumnsShowFocus(true);
  outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  outlineView_->setAnimated(false);
  outlineView_->setIndentation(14);

  QHeaderView* header = outlineView_->header();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  // The fitting below fills the width while the columns are the program's; the header stretches the last
  // column only once the user sizes them. Both at once would have the header resize the last column again
  // after each fitting, which the view answers by drawing that column a second time.
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(24);
  for (int c = 0; c < Model::ColumnCount; ++c) header->resizeSection(c, kWidths[c]);
  connect(header, &QHeaderView::sortIndicatorChanged, this, &TransactionsController::onSortIndicatorChanged);
  // A column the user drags wider or narrower keeps its width: from then on the columns are his.
  header->viewport()->installEventFilter(this);
  outlineView_->viewport()->installEventFilter(this);
  connect(header, &QHeaderView::sectionResized, this, [this] {
    if (!headerPressed_ || fittingColumns_ || columnsSizedByUser_) return;
    columnsSizedByUser_ = true;
    outlineView_->header()->setStretchLastSection(true);
  });
  // The first column stays first.
  connect(header, &QHeaderView::sectionMoved, this, [header](int, int from, int to) {
    if (from != 0 && to != 0) return;
    const QSignalBlocker block(header);
    header->moveSection(to, from);
  });

  staleCover_ = new StaleCover(outlineView_->viewport());
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(kSearchDelayMs);
  connect(searchTimer_, &QTimer::timeout, this, &TransactionsController::startFilter);
  busyTimer_ = new QTimer(this);
  busyTimer_->setSingleShot(true);
  busyTimer_->setInterval(kBusyDelayMs);
  connect(busyTimer_, &QTimer::timeout, this, &TransactionsController::updateBusy);
  releaseTimer_ = new QTimer(this);
  releaseTimer_->setSingleShot(true);
  releaseTimer_->setInterval(kReleaseDelayMs);
  connect(releaseTimer_, &QTimer::timeout, this, [this] {
    const std::vector<QPersistentModelIndex> collapsed = std::move(collapsed_);
    collapsed_.clear();
    for (const QPersistentModelIndex& index : collapsed)
      if (index.isValid() && !outlineView_->isExpanded(index)) model_->releaseChildren(index);
  });
  // Rows are made as the list comes near them.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &TransactionsController::rowsMade);
  connect(outlineView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TransactionsController::scheduleFetchVisible);
  connect(outlineView_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          &TransactionsController::scheduleFetchVisible);

  connect(outlineView_, &QTreeView::expanded, this, [this](const QModelIndex& i) { rowExpanded(i, true); });
  connect(outlineView_, &QTreeView::collapsed, this, [this](const QModelIndex& i) { rowExpanded(i, false); });
  connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateButtons(); });

  saveExpandedTimer_ = new QTimer(this);
  saveExpandedTimer_->setSingleShot(true);
  saveExpandedTimer_->setInterval(0);
  connect(saveExpandedTimer_, &QTimer::timeout, this, &TransactionsController::saveExpandedItems);
  const QSettings settings;
  for (const QString& id : settings.value(kExpandedItemsKey).toStringList()) {
    bool ok = false;
    const uint64_t value = id.toULongLong(&ok);
    if (ok && value != 0) expandedIDs_.insert(value);
  }

  contextMenu_ = new QMenu(this);
  contextMenu_->addAction(LocalizedString(95, u"Make group"_s));
  contextMenu_->addAction(LocalizedString(5, u"Edit"_s));
  contextMenu_->addAction(LocalizedString(6, u"Delete"_s));

  registerCells();
  buildHeaderMenu();
  setUpEditing();
}

TransactionsController::~TransactionsController() {
  // What is still being read or filtered for this outline gives up.
  ++*loadGeneration_;
  ++*filterGeneration_;
  // The children go after this class's part is gone: what they announce then reaches no slot of it.
  disconnect(model_, nullptr, this, nullptr);
  disconnect(outlineView_->verticalScrollBar(), nullptr, this, nullptr);
  disconnect(outlineView_, nullptr, this, nullptr);
  if (saveExpandedTimer_->isActive()) saveExpandedItems();
}

// ---- Inputs ---------------------------------------------------------------------------------------------

void TransactionsController::setDocument(Document* document) {
  disconnect(notifications_);
  document_ = document;
  if (document)
    notifications_ = connect(document, &Document::posted, this, &TransactionsController::updateDataNotification);
}

QList<uint64_t> TransactionsController::accounts() const {
  const std::lock_guard lock(inputs_->mutex);
  return inputs_->accounts;
}

void TransactionsController::setAccounts(const QList<uint64_t>& accounts) {
  const std::lock_guard lock(inputs_->mutex);
  inputs_->accounts = accounts;
}

uint64_t TransactionsController::currencyID() const {
  const std::lock_guard lock(inputs_->mutex);
  return inputs_->currencyID;
}

void TransactionsController::setCurrencyID(uint64_t currencyID) {
  const std::lock_guard lock(inputs_->mutex);
  inputs_->currencyID = currencyID;
}

int TransactionsController::groupBy() const {
  const std::lock_guard lock(inputs_->mutex);
  return inputs_->groupBy;
}

void TransactionsController::setGroupBy(int groupBy) {
  const std::lock_guard lock(inputs_->mutex);
  inputs_->groupBy = groupBy;
  inputs_->byDays = groupBy == 2;
}

bool TransactionsController::groupByDays() const {
  const std::lock_guard lock(inputs_->mutex);
  return inputs_->byDays;
}

void TransactionsController::setGroupByDays(bool byDays) {
  const std::lock_guard lock(inputs_->mutex);
  inputs_->byDays = byDays;
}

QString TransactionsController::filter() const { return filter_; }

void TransactionsController::setFilter(const QString& filter) { filter_ = filter; }

// ---- Loading ----------------------------------------------------------------------------------------

void TransactionsController::loadData() {
  if (!document_) return;
  Document* document = document_;
  // The search text and the sort order as they stand now; when either has changed by the time the rows
  // arrive, they are applied again.
  TransactionsModel::Request wanted;
  wanted.filter = filter_;
  wanted.descriptors = sortDescriptors();
  std::shared_ptr<Inputs> inputs = inputs_;
  std::shared_ptr<std::atomic<uint64_t>> current = loadGeneration_;
  const uint64_t generation = ++*current;
  // The rows the outline shows at once (none is less than a line of text high), and the columns of them
  // that draw icons: those icons are made on the queue while the main thread takes the rows in.
  const int rowsSeen = outlineView_->viewport()->height() / std::max(1, outlineView_->fontMetrics().height()) + 1;
  const bool categoryIcons = !outlineView_->isColumnHidden(Model::CategoryColumn);
  const bool payeeIcons = !outlineView_->isColumnHidden(Model::PayeeColumn);
  // A newer search of the rows being replaced is of no use any more.
  ++*filterGeneration_;
  filtering_ = false;
  loading_ = true;
  workStarted(true);
  // Checked on the main thread only: the controller may be gone by the time the rows arrive.
  QPointer<TransactionsController> self = this;
  auto deliver = [self, generation, rowsSeen, categoryIcons, payeeIcons](
                     std::shared_ptr<TransactionsModel::Snapshot> snapshot,
                     std::shared_ptr<TransactionsModel::View> view) {
    std::vector<IconAsk> icons;
    if (snapshot && view) icons = FirstRowsIcons(*snapshot, *view, rowsSeen, categoryIcons, payeeIcons);
    runOnMainThread([self, snapshot = std::move(snapshot), view = std::move(view), generation]() mutable {
      if (self) self->showSnapshot(std::move(snapshot), std::move(view), generation);
    });
    // Kept by makeIcon: the first drawing of the rows finds them made, or makes the few not yet reached.
    // Made off the queue, so that the blocks behind this one (the sidebar's rows, which the same drawing
    // shows) need not wait for them.
    if (!icons.empty())
      Utils::makeIconsAhead([icons = std::move(icons)] {
        for (const IconAsk& icon : icons) Utils::makeIcon(icon.icon, icon.text, icon.id, true);
      });
  };
  struct Job {
    std::unique_ptr<TransactionsModel::Loader> loader;
    TransactionsModel::Request request;
  };
  auto job = std::make_shared<Job>();
  // Each slice of a long period is a block of its own, queued behind what came meanwhile: edits go
  // between them, and a newer load makes the rest of this one give up.
  auto step = std::make_shared<std::function<void()>>();
  *step = [document, job, current, generation, deliver, weakStep = std::weak_ptr<std::function<void()>>(step)] {
    if (*current != generation) return;
    if (job->loader->readNext()) {
      if (auto next = weakStep.lock()) document->queue().async([next] { (*next)(); });
      return;
    }
    std::shared_ptr<TransactionsModel::Snapshot> snapshot = job->loader->finish();
    std::shared_ptr<TransactionsModel::View> view =
        TransactionsModel::makeView(*snapshot, job->request.filter, job->request.descriptors,
                                    [&] { return *current != generation; });
    job->loader.reset();
    if (view) deliver(std::move(snapshot), std::move(view));
  };
  document->queue().async([document, inputs, wanted, job, step, current, generation, deliver]() mutable {
    if (*current != generation) return;
    {
      const std::lock_guard lock(inputs->mutex);
      wanted.groupBy = inputs->groupBy;
      wanted.byDays = inputs->byDays;
      wanted.currencyID = inputs->currencyID;
      wanted.accounts = inputs->accounts;
    }
    quenz::DataBase& db = *document->database();
    const quenz::TimeInterval period = document->period();
    quenz::QDate first, last;
    if (TransactionsModel::firstSlice(wanted, period.BeginDate, period.EndDate, &first, &last)) {
      TransactionsModel::Loader quick(db, wanted, first, last);
      std::shared_ptr<TransactionsModel::Snapshot> snapshot = quick.finish();
      snapshot->complete = false;
      deliver(snapshot, TransactionsModel::makeView(*snapshot, wanted.filter, wanted.descriptors));
    }
    job->request = wanted;
    job->loader = std::make_unique<TransactionsModel::Loader>(db, wanted, period.BeginDate, period.EndDate);
    // The chain is held by the blocks it queues; once it ends nothing holds it.
    (*step)();
  });
}

void TransactionsController::showSnapshot(std::shared_ptr<TransactionsModel::Snapshot> snapshot,
                                          std::shared_ptr<TransactionsModel::View> view, uint64_t generation) {
  if (generation != *loadGeneration_ || !snapshot) return;
  // What is being typed into a cell is written first; the rows are then read again with it.
  if (editor_ && editorIndex_.isValid()) {
    QLineEdit* editor = editor_;
    Q_EMIT delegate_->commitData(editor);
    Q_EMIT delegate_->closeEditor(editor, QAbstractItemDelegate::NoHint);
    loadData();
    return;
  }
  // Before anything changes: the selected rows by position, and the scroll position when the list is
  // scrolled away from its top, as the distance from the end.
  const QModelIndexList before = visibleRows();
  std::vector<int> selectedRows;
  if (QItemSelectionModel* selection = outlineView_->selectionModel()) {
    for (int i = 0; i < before.size(); ++i)
      if (selection->isRowSelected(before[i].row(), before[i].parent())) selectedRows.push_back(i);
  }
  bool keepScroll = false;
  int scrollX = 0, distanceFromEnd = 0;
  if (!before.isEmpty()) {
    // Row 0 counts as seen when it lies wholly within the viewport's height: it may be wider than the
    // viewport while the columns are wider than the window.
    const QRect first = outlineView_->visualRect(before.front());
    const QRect viewport = outlineView_->viewport()->rect();
    if (!first.isEmpty() && (first.top() < viewport.top() || first.bottom() > viewport.bottom())) {
      keepScroll = true;
      scrollX = outlineView_->horizontalScrollBar()->value();
      QScrollBar* bar = outlineView_->verticalScrollBar();
      distanceFromEnd = bar->maximum() - bar->value();
    }
  }

  const std::vector<ViewNodeSortDescriptor> descriptors = sortDescriptors();
  const bool changed = view->filter != filter_ || descriptors.size() != view->descriptors.size() ||
                       !std::equal(descriptors.begin(), descriptors.end(), view->descriptors.begin(),
                                   [](const auto& a, const auto& b) {
                                     return a.key == b.key && a.ascending == b.ascending &&
                                            a.caseSensitivity == b.caseSensitivity;
                                   });
  // The rows of the last load are let go on the queue: freeing a year of rows is no work for the main thread.
  std::shared_ptr<TransactionsModel::Snapshot> previous = model_->snapshot();
  std::shared_ptr<TransactionsModel::View> previousView = model_->view();
  const bool complete = snapshot->complete;
  model_->setSnapshot(std::move(snapshot), std::move(view));
  if (previous && document_)
    document_->queue().async([previous = std::move(previous), previousView = std::move(previousView)]() mutable {
      previousView.reset();
      previous.reset();
    });
  // Expanded before the spans are set: until the view lays out again, an expansion is only noted.
  restoreExpansion(!filter_.isEmpty());
  applySpans();

  const QModelIndexList after = visibleRows();
  QItemSelection selection;
  for (int i : selectedRows)
    if (i < after.size()) selection.select(after[i], after[i].siblingAtColumn(Model::ColumnCount - 1));
  outlineView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);

  // The scroll bars follow the new rows only once the view has laid them out.
  outlineView_->doItemsLayout();
  fetchVisible();
  QScrollBar* bar = outlineView_->verticalScrollBar();
  if (keepScroll) {
    outlineView_->horizontalScrollBar()->setValue(scrollX);
    bar->setValue(std::max(0, bar->maximum() - distanceFromEnd));
  } else {
    bar->setValue(0);
  }
  updateButtons();
  stale_ = false;
  if (complete) {
    loading_ = false;
    workFinished();
  } else {
    updateBusy();
  }
  // A search or sort order changed while the rows were read: applied to them now.
  if (changed) startFilter();
  if (complete)
    Q_EMIT dataLoaded();
  else
    Q_EMIT firstRowsShown();
}

void TransactionsController::filterData() {
  // The search waits for the typing to pause.
  searchTimer_->start();
}

void TransactionsController::startFilter() {
  searchTimer_->stop();
  std::shared_ptr<TransactionsModel::Snapshot> snapshot = model_->snapshot();
  if (!snapshot) return;
  std::shared_ptr<std::atomic<uint64_t>> current = filterGeneration_;
  const uint64_t generation = ++*current;
  filtering_ = true;
  workStarted(false);
  const QString text = filter_;
  const std::vector<ViewNodeSortDescriptor> descriptors = sortDescriptors();
  // A new sort order of the same rows starts from the order they are shown in (a copy: an edit changes
  // the shown totals); a longer text filters only the rows shown now (their lists are never changed).
  std::shared_ptr<const TransactionsModel::View> base = model_->view();
  if (base && base->filter == text) base = std::make_shared<const TransactionsModel::View>(*base);
  // A few thousand rows are filtered at once: no thread is worth it.
  if (snapshot->entries.size() < kFilterHereBelow) {
    std::shared_ptr<TransactionsModel::View> view;
    {
      const std::shared_lock lock(snapshot->mutex);
      view = TransactionsModel::makeView(*snapshot, text, descriptors, {}, base.get());
    }
    applyView(std::move(view));
    return;
  }
  QPointer<TransactionsController> self = this;
  runInBackground([self, snapshot, text, descriptors, current, generation, base] {
    std::shared_ptr<TransactionsModel::View> view;
    {
      const std::shared_lock lock(snapshot->mutex);
      view = TransactionsModel::makeView(*snapshot, text, descriptors, [&] { return *current != generation; },
                                         base.get());
    }
    if (!view) return;
    runOnMainThread([self, snapshot, view = std::move(view), current, generation]() mutable {
      if (!self || *current != generation || self->model_->snapshot() != snapshot) return;
      self->applyView(std::move(view));
    });
  });
}

void TransactionsController::applyView(std::shared_ptr<TransactionsModel::View> view) {
  // The selected entries stay selected where they are still shown.
  std::set<std::pair<int32_t, uint64_t>> selected;
  if (QItemSelectionModel* selection = outlineView_->selectionModel())
    for (const QModelIndex& index : selection->selectedRows())
      if (const ViewNode* n = model_->node(index); n && n->ID != 0) selected.emplace(n->Type, n->ID);
  model_->setView(std::move(view));
  restoreExpansion(!filter_.isEmpty());
  applySpans();
  if (!selected.empty()) {
    QItemSelection selection;
    for (const QModelIndex& index : visibleRows())
      if (const ViewNode* n = model_->node(index); n && selected.count({n->Type, n->ID}))
        selection.select(index, index.siblingAtColumn(Model::ColumnCount - 1));
    outlineView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }
  fetchVisible();
  filtering_ = false;
  workFinished();
  updateButtons();
  Q_EMIT filtered();
}

void TransactionsController::sortData() {
  if (!model_->snapshot()) return;
  startFilter();
}

// ---- Rows made as they are shown -------------------------------------------------------------------

void TransactionsController::rowsMade(const QModelIndex& parent, int first, int last) {
  const bool all = !filter_.isEmpty();
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model_->index(row, 0, parent);
    const ViewNode* n = model_->node(index);
    if (!n) continue;
    if (!parent.isValid()) outlineView_->setFirstColumnSpanned(row, QModelIndex(), n->Type < 0);
    if (!model_->hasChildren(index)) continue;
    if (all || !parent.isValid() || (n->ID != 0 && expandedIDs_.count(n->ID))) {
      restoring_ = true;
      outlineView_->expand(index);
      restoring_ = false;
      if (model_->rowCount(index) == 0 && model_->canFetchMore(index)) model_->fetchMore(index);
    }
  }
  scheduleFetchVisible();
}

void TransactionsController::scheduleFetchVisible() {
  if (fetchQueued_) return;
  fetchQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    fetchQueued_ = false;
    fetchVisible();
  });
}

void TransactionsController::fetchVisible() {
  const int reach = 2 * std::max(1, outlineView_->viewport()->height());
  for (int round = 0; round < 16; ++round) {
    bool fetched = false;
    for (const QModelIndex& parent : model_->partlyFetched()) {
      if (parent.isValid() && !outlineView_->isExpanded(parent)) continue;
      // The last row made below the parent, in the order the list shows them.
      QModelIndex last;
      for (QModelIndex at = parent; model_->rowCount(at) > 0;) {
        last = model_->index(model_->rowCount(at) - 1, 0, at);
        if (!outlineView_->isExpanded(last)) break;
        at = last;
      }
      if (last.isValid()) {
        const QRect rect = outlineView_->visualRect(last);
        if (rect.isEmpty() || rect.top() > reach) continue;
      }
      model_->fetchNext(parent);
      fetched = true;
    }
    if (!fetched) break;
  }
}

// ---- Busy state -----------------------------------------------------------------------------------

void TransactionsController::workStarted(bool staleRows) {
  if (staleRows) stale_ = true;
  if (busy_)
    updateBusy();
  else if (!busyTimer_->isActive())
    busyTimer_->start();
}

void TransactionsController::workFinished() {
  if (loading_ || filtering_) return;
  busyTimer_->stop();
  stale_ = false;
  busy_ = false;
  updateBusy();
}

void TransactionsController::updateBusy() {
  if (!busyTimer_->isActive() && (loading_ || filtering_)) busy_ = true;
  if (busy_)
    outlineView_->viewport()->setCursor(Qt::BusyCursor);
  else
    outlineView_->viewport()->unsetCursor();
  busyIndicator_->setVisible(busy_);
  staleCover_->setGeometry(outlineView_->viewport()->rect());
  staleCover_->setVisible(busy_ && stale_);
  if (staleCover_->isVisible()) staleCover_->raise();
}

std::vector<ViewNodeSortDescriptor> TransactionsController::sortDescriptors() const {
  const QHeaderView* header = outlineView_->header();
  const int column = header->sortIndicatorSection();
  if (column < 0 || column >= Model::ColumnCount) return {};
  return {ViewNodeSortDescriptor{Model::sortKey(column), header->sortIndicatorOrder() == Qt::AscendingOrder}};
}

void TransactionsController::onSortIndicatorChanged() { sortData(); }

void TransactionsController::updateDataNotification(const QString& name) {
  if (name != kUpdateDataNotification) return;
  // Only while the outline is on the screen; the main window loads it again when it shows it.
  if (!isVisible()) return;
  loadData();
}

// ---- Rows -------------------------------------------------------------------------------------------

void TransactionsController::applySpans() {
  const int count = model_->rowCount();
  for (int row = 0; row < count; ++row) {
    const ViewNode* n = model_->node(model_->index(row, 0));
    outlineView_->setFirstColumnSpanned(row, QModelIndex(), n && n->Type < 0);
  }
}

void TransactionsController::restoreExpansion(bool all) {
  // Over the rows made so far; the rows made later follow the same rule as they come (rowsMade).
  restoring_ = true;
  std::vector<QModelIndex> stack;
  for (int row = model_->rowCount() - 1; row >= 0; --row) stack.push_back(model_->index(row, 0));
  while (!stack.empty()) {
    const QModelIndex index = stack.back();
    stack.pop_back();
    if (!model_->hasChildren(index)) continue;
    const ViewNode* n = model_->node(index);
    const bool top = !index.parent().isValid();
    if (all || top || (n && n->ID != 0 && expandedIDs_.count(n->ID))) {
      outlineView_->expand(index);
      if (model_->rowCount(index) == 0 && model_->canFetchMore(index)) model_->fetchMore(index);
    }
    for (int row = model_->rowCount(index) - 1; row >= 0; --row) stack.push_back(model_->index(row, 0, index));
  }
  restoring_ = false;
}

void TransactionsController::rowExpanded(const QModelIndex& index, bool expanded) {
  if (expanded) {
    if (model_->rowCount(index) == 0 && model_->canFetchMore(index)) model_->fetchMore(index);
    scheduleFetchVisible();
  } else if (!restoring_) {
    // A collapsed row shows no children: they are freed a moment later unless it is expanded again by
    // then, and made again when it is.
    collapsed_.emplace_back(index);
    releaseTimer_->start();
  }
  if (restoring_) return;
  const ViewNode* n = model_->node(index);
  if (!n || n->ID == 0) return;
  if (expanded)
    expandedIDs_.insert(n->ID);
  else
    expandedIDs_.erase(n->ID);
  saveExpandedTimer_->start();
}

void TransactionsController::saveExpandedItems() {
  QStringList ids;
  ids.reserve(int(expandedIDs_.size()));
  for (uint64_t id : expandedIDs_) ids.push_back(QString::number(id));
  QSettings().setValue(kExpandedItemsKey, ids);
}

QModelIndexList TransactionsController::visibleRows() const {
  QModelIndexList rows;
  std::vector<QModelIndex> stack;
  for (int row = model_->rowCount() - 1; row >= 0; --row) stack.push_back(model_->index(row, 0));
  while (!stack.empty()) {
    const QModelIndex index = stack.back();
    stack.pop_back();
    rows.push_back(index);
    if (!outlineView_->isExpanded(index)) continue;
    for (int row = model_->rowCount(index) - 1; row >= 0; --row) stack.push_back(model_->index(row, 0, index));
  }
  return rows;
}

// ---- Header menu ------------------------------------------------------------------------------------

void TransactionsController::buildHeaderMenu() {
  QHeaderView* header = outlineView_->header();
  headerMenu_ = new QMenu(this);
  const QSettings settings;
  const bool stored = settings.contains(kHiddenColumnsKey);
  const QStringList hidden = settings.value(kHiddenColumnsKey).toStringList();
  for (int c = 0; c < Model::ColumnCount; ++c) {
    const QString identifier = Model::columnIdentifier(c);
    const bool shown = c == Model::NameColumn || (stored ? !hidden.contains(identifier) : kShownAtFirst[c]);
    outlineView_->setColumnHidden(c, !shown);
    if (c == Model::NameColumn) continue;
    QAction* action = headerMenu_->addAction(LocalizedStringForKey(identifier, identifier));
    action->setCheckable(true);
    action->setChecked(shown);
    action->setData(c);
  }
  connect(headerMenu_, &QMenu::triggered, this, &TransactionsController::onHeaderMenuItemClick);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::customContextMenuRequested, this,
          [this, header](const QPoint& at) { headerMenu_->popup(header->mapToGlobal(at)); });
}

bool TransactionsController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == outlineView_->header()->viewport()) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      headerPressed_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      headerPressed_ = false;
    }
  } else if (watched == outlineView_->viewport() && event->type() == QEvent::Resize) {
    fitColumnsToWidth();
  } else if (watched == outlineView_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // A double click below the rows (or on an empty list) adds a transaction there.
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (!outlineView_->indexAt(at).isValid()) {
      openEditForm(0, QRect(at, QSize(1, 1)), outlineView_->viewport());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TransactionsController::fitColumnsToWidth() {
  if (columnsSizedByUser_) return;
  const int available = outlineView_->viewport()->width();
  if (available <= 0) return;
  int fixed = 0;
  int text = 0;
  for (int c = 0; c < Model::ColumnCount; ++c) {
    if (outlineView_->isColumnHidden(c)) continue;
    (kTextColumn[c] ? text : fixed) += kWidths[c];
  }
  if (text == 0) return;
  // Wider than the columns want: Name takes all the rest. Narrower: the text columns give up width in
  // proportion, Name taking what the rounding leaves.
  const int forText = std::max(available - fixed, 0);
  const double share = std::min(1.0, double(forText) / double(text));
  QHeaderView* header = outlineView_->header();
  const QScopedValueRollback fitting(fittingColumns_, true);
  // The view answers each resized section by drawing again from that column rightwards once the event
  // loop next runs its timers, which is after the drawing the resize has already asked for: the rows would
  // be drawn twice. The sections are set with the view not listening, and the view takes the new widths in
  // the drawing already pending.
  QObject::disconnect(header, SIGNAL(sectionResized(int,int,int)), outlineView_, SLOT(columnResized(int,int,int)));
  bool resized = false;
  const auto resize = [&](int column, int width) {
    if (header->sectionSize(column) == width) return;
    header->resizeSection(column, width);
    resized = true;
  };
  int used = 0;
  for (int c = 0; c < Model::ColumnCount; ++c) {
    if (outlineView_->isColumnHidden(c) || c == Model::NameColumn) continue;
    const int width = kTextColumn[c] ? std::max(kNarrowestTextColumn, int(kWidths[c] * share)) : kWidths[c];
    resize(c, width);
    used += width;
  }
  resize(Model::NameColumn, std::max(kNarrowestTextColumn, available - used));
  QObject::connect(header, SIGNAL(sectionResized(int,int,int)), outlineView_, SLOT(columnResized(int,int,int)));
  if (!resized) return;
  QMetaObject::invokeMethod(outlineView_, "updateGeometries");
  outlineView_->viewport()->update();
}

void TransactionsController::onHeaderMenuItemClick(QAction* action) {
  const int column = action->data().toInt();
  if (column <= 0 || column >= Model::ColumnCount) return;
  // The action has flipped its own state already.
  outlineView_->setColumnHidden(column, !action->isChecked());
  fitColumnsToWidth();
  QStringList hidden;
  for (int c = 0; c < Model::ColumnCount; ++c)
    if (outlineView_->isColumnHidden(c)) hidden.push_back(Model::columnIdentifier(c));
  QSettings().setValue(kHiddenColumnsKey, hidden);
}

// ---- Cells ------------------------------------------------------------------------------------------

QColor TransactionsController::green() { return QColor::fromRgbF(0.15f, 0.67f, 0.21f, 1.0f); }

QColor TransactionsController::labelColor() const {
  return QApplication::palette(outlineView_).color(QPalette::WindowText);
}

QColor TransactionsController::highlightedLabelColor() const {
  return QApplication::palette(outlineView_).color(QPalette::HighlightedText);
}

QColor TransactionsController::secondaryLabelColor() const {
  return QApplication::palette(outlineView_).color(QPalette::PlaceholderText);
}

void TransactionsController::registerCells() {
  auto text = [] { return new TableCellView(TableCellView::TextField); };
  auto withImage = [] { return new TableCellView(TableCellView::ImageView | TableCellView::TextField); };
  auto rightAligned = [](TableCellView* cell) {
    cell->textField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return cell;
  };
  delegate_->registerTemplate(u"HeaderCell"_s, [] { return new HeaderCell; });
  delegate_->registerTemplate(u"TransactionNameCell"_s, [] { return new CheckboxCell; });
  delegate_->registerTemplate(u"NameCell"_s, withImage);
  delegate_->registerTemplate(u"CategoryCell"_s, withImage);
  for (const QString& id : {u"EditableText"_s, u"DateCell"_s, u"TimeCell"_s, u"TextCell"_s})
    delegate_->registerTemplate(id, text);
  for (const QString& id : {u"QuantityCell"_s, u"EditableQuantity"_s})
    delegate_->registerTemplate(id, [=] { return rightAligned(text()); });
  for (const QString& id : {u"AmountCell"_s, u"EditableAmount"_s})
    delegate_->registerTemplate(id, [=] { return rightAligned(new ColoredTextCell); });
  receipt_ = QPixmap::fromImage(Utils::imageNamed(u"Receipt"_s));
  // A transaction still to come shows a clock where its check box would be.
  futureImage_ = QPixmap::fromImage(Utils::makeIcon(441, QString(), 0, true));
}

QPixmap TransactionsController::icon(uint32_t image, const QString& text, uint64_t id) {
  return Utils::iconPixmap(image, text, id, true);
}

TableCellView* TransactionsController::viewForTableColumn(const QModelIndex& index) {
  if (!model_->hasCell(index)) return nullptr;
  const int column = index.column();
  if (outlineView_->isColumnHidden(column)) return nullptr;
  const ViewNode& n = *model_->node(index);
  const TransactionsModel::Look& look = *model_->look(index);
  if (cellObserver_) cellObserver_(index);

  if (n.Type < 0) {
    auto* cell = static_cast<HeaderCell*>(delegate_->makeViewWithIdentifier(u"HeaderCell"_s));
    cell->name()->setText(model_->text(index));
    cell->amount()->setText(model_->headerAmount(index));
    return cell;
  }

  const bool transfer = look.kind == TransactionsModel::Look::Kind::Transfer ||
                        look.kind == TransactionsModel::Look::Kind::TransferOneAmount;
  const bool isTransaction = n.Type == ViewNode::kTransaction;
  QString identifier;
  switch (column) {
    case Model::NameColumn:
      identifier = isTransaction ? u"TransactionNameCell"_s : u"NameCell"_s;
      break;
    case Model::CommentColumn:
      identifier = u"EditableText"_s;
      break;
    case Model::DateColumn:
      identifier = look.ghost ? u"TextCell"_s : u"DateCell"_s;
      break;
    case Model::TimeColumn:
      identifier = look.ghost ? u"TextCell"_s : u"TimeCell"_s;
      break;
    case Model::AmountColumn:
      identifier = isTransaction && !transfer ? u"EditableAmount"_s : u"AmountCell"_s;
      break;
    case Model::BalanceColumn:
      identifier = u"QuantityCell"_s;
      break;
    case Model::QuantityColumn:
      identifier = isTransaction ? u"EditableQuantity"_s : u"QuantityCell"_s;
      break;
    case Model::PriceColumn:
      identifier = u"EditableAmount"_s;
      break;
    case Model::CategoryColumn:
    case Model::PayeeColumn:
      identifier = u"CategoryCell"_s;
      break;
    default:
      return nullptr;
  }
  TableCellView* cell = delegate_->makeViewWithIdentifier(identifier);
  if (!cell) return nullptr;
  cell->textField()->setText(model_->text(index));

  if (auto* colored = qobject_cast<ColoredTextCell*>(cell)) {
    const TransactionsModel::Tone tone = model_->amountTone(index);
    colored->setTextColor(tone == TransactionsModel::Tone::Green       ? green()
                          : tone == TransactionsModel::Tone::Secondary ? secondaryLabelColor()
                                                                       : labelColor());
    colored->setHighlightTextColor(tone == TransactionsModel::Tone::Secondary ? secondaryLabelColor()
                                                                               : highlightedLabelColor());
  } else {
    // The inherited colour is labelColor, which turns light on a highlighted row.
    TableCellView::setTextColor(cell->textField(), look.dimmed ? secondaryLabelColor() : QColor());
  }

  if (auto* check = qobject_cast<CheckboxCell*>(cell)) {
    check->checkBox()->setChecked(n.Cleared);
    check->checkBox()->setVisible(!look.future);
    check->imageView()->setVisible(look.future);
    check->imageView()->setPixmap(futureImage_);
  } else if (identifier == u"NameCell") {
    const QPixmap image = n.Type == ViewNode::kSplit
                              ? receipt_
                              : icon(n.Category ? n.Category->Data.ImageIndex : 0, n.Name, n.ID);
    cell->imageView()->setPixmap(image);
    cell->imageView()->setVisible(!image.isNull());
  } else if (identifier == u"CategoryCell") {
    const QPixmap image = column == Model::CategoryColumn ? icon(n.CategoryIcon, n.CategoryName, n.CategoryID)
                                                          : icon(n.PayeeIcon, n.PayeeName, n.PayeeID);
    cell->imageView()->setPixmap(image);
    cell->imageView()->setVisible(!image.isNull());
  }
  return cell;
}
