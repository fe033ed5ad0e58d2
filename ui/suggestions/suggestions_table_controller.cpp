#include "suggestions_table_controller.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <cmath>

#include "conversions.h"
#include "suggestions_table_cell.h"
#include "suggestions_table_model.h"
#include "table_cell_delegate.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSuggestionCell = u"SuggestionCell"_s;
const QString kSuggestionSmallCell = u"SuggestionSmallCell"_s;

// The cell delegate of the list: rows exactly as high as the controller says, the spacing included, so
// that the list is as tall as tableHeight() when it shows every row.
class SuggestionsCellDelegate : public TableCellDelegate {
 public:
  SuggestionsCellDelegate(SuggestionsTableController* table, QObject* parent)
      : TableCellDelegate(parent), table_(table) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const double height = table_->heightOfRow(index.row()) + SuggestionsTableController::kIntercellSpacing;
    return {option.rect.width() > 0 ? option.rect.width() : 1, static_cast<int>(std::lround(height))};
  }

 private:
  SuggestionsTableController* table_;
};

}  // namespace

SuggestionsTableController::SuggestionsTableController(QWidget* parent) : QWidget(parent) {
  setObjectName(u"SuggestionsTable"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  model_ = new SuggestionsTableModel(this);
  cellDelegate_ = new SuggestionsCellDelegate(this, this);
  // The row views live in a widget that is never shown: a row view of its own would be a window, and a
  // window shown while a popover is open (the transaction form's) closes the popover.
  cellShelf_ = std::make_unique<QWidget>();
  cellDelegate_->registerTemplate(kSuggestionCell, [this] {
    return new SuggestionsTableCell(SuggestionsTableCell::Kind::Tall, cellShelf_.get());
  });
  cellDelegate_->registerTemplate(kSuggestionSmallCell, [this] {
    return new SuggestionsTableCell(SuggestionsTableCell::Kind::Small, cellShelf_.get());
  });
  cellDelegate_->setViewForIndex([this](const QModelIndex& index) { return viewForRow(index.row()); });

  tableView_ = new QListView(this);
  tableView_->setObjectName(u"SuggestionsTableView"_s);
  // The keys belong to the text field being completed.
  tableView_->setFocusPolicy(Qt::NoFocus);
  tableView_->setFrameShape(QFrame::NoFrame);
  tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
  tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_->setUniformItemSizes(false);
  tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tableView_->setModel(model_);
  tableView_->setItemDelegate(cellDelegate_);
  // The window of the list is never the active one, yet its selected row must look selected.
  QPalette palette = tableView_->palette();
  palette.setBrush(QPalette::Inactive, QPalette::Highlight, palette.brush(QPalette::Active, QPalette::Highlight));
  palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                   palette.brush(QPalette::Active, QPalette::HighlightedText));
  tableView_->setPalette(palette);
  layout->addWidget(tableView_);

  connect(tableView_, &QAbstractItemView::clicked, this, [this](const QModelIndex&) { onTableAction(); });
}

SuggestionsTableController::~SuggestionsTableController() {
  // The delegate deletes the row views it made before their shelf goes.
  delete cellDelegate_;
  cellDelegate_ = nullptr;
}

const SuggestionList& SuggestionsTableController::suggestions() const { return model_->suggestions(); }

void SuggestionsTableController::setSuggestions(const SuggestionList& suggestions) {
  // A selected row that the new list lacks leaves nothing selected (the list view would otherwise select a
  // neighbour, which the user never chose).
  if (selectedRow() >= suggestions.size()) tableView_->selectionModel()->clear();
  model_->setSuggestions(suggestions);
  // Rows that kept their index may have changed their height.
  tableView_->doItemsLayout();
}

int SuggestionsTableController::selectedRow() const {
  const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void SuggestionsTableController::selectRow(int row) {
  const QModelIndex index = model_->index(row);
  tableView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  tableView_->scrollTo(index);
}

int SuggestionsTableController::rowAt(const QPoint& globalPosition) const {
  const QModelIndex index = tableView_->indexAt(tableView_->viewport()->mapFromGlobal(globalPosition));
  return index.isValid() ? index.row() : -1;
}

void SuggestionsTableController::moveUp() {
  if (model_->rowCount() == 0) return;
  const int selected = selectedRow();
  selectRow(selected <= 0 ? 0 : selected - 1);
}

void SuggestionsTableController::moveDown() {
  const int count = model_->rowCount();
  if (count == 0) return;
  const int selected = selectedRow();
  selectRow(selected < 0 ? 0 : std::min(selected + 1, count - 1));
}

std::optional<Suggestion> SuggestionsTableController::selectedSuggestion() const {
  const int row = selectedRow();
  if (row < 0 || row >= model_->rowCount()) return std::nullopt;
  return model_->suggestions()[row];
}

double SuggestionsTableController::heightOfRow(int row) const {
  const SuggestionList& rows = model_->suggestions();
  if (row < 0 || row >= rows.size()) return kSmallRowHeight;
  return rows[row].entryID != 0 ? kRowHeight : kSmallRowHeight;
}

double SuggestionsTableController::tableHeight() const {
  const int shown = std::min(model_->rowCount(), kMaxVisibleRows);
  double height = 0;
  for (int row = 0; row < shown; ++row) height += heightOfRow(row) + kIntercellSpacing;
  return height;
}

TableCellView* SuggestionsTableController::viewForRow(int row) {
  const SuggestionList& rows = model_->suggestions();
  if (row < 0 || row >= rows.size()) return nullptr;
  const Suggestion& suggestion = rows[row];
  if (suggestion.entryID != 0) {
    auto* cell = static_cast<SuggestionsTableCell*>(cellDelegate_->makeViewWithIdentifier(kSuggestionCell));
    if (!suggestion.entryName.isEmpty()) {
      cell->name()->setText(displayString(suggestion.entryName));
      cell->comment()->setText(displayString(suggestion.categoryName));
      cell->comment()->setHidden(suggestion.categoryName.isEmpty());
    } else {
      cell->name()->setText(displayString(suggestion.categoryName));
      cell->comment()->setHidden(true);
    }
    cell->categoryImage()->setPixmap(QPixmap::fromImage(
        Utils::makeIcon(suggestion.categoryImage, suggestion.categoryName, suggestion.categoryID, false)));
    return cell;
  }
  auto* cell = static_cast<SuggestionsTableCell*>(cellDelegate_->makeViewWithIdentifier(kSuggestionSmallCell));
  cell->name()->setText(displayString(suggestion.categoryName));
  cell->categoryImage()->setPixmap(QPixmap::fromImage(
      Utils::makeIcon(suggestion.categoryImage, suggestion.categoryName, suggestion.categoryID, true)));
  return cell;
}

void SuggestionsTableController::onTableAction() {
  const std::optional<Suggestion> chosen = selectedSuggestion();
  Q_EMIT suggestionSelected(chosen ? &*chosen : nullptr);
}
