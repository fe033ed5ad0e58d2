/*
 * Shows the document's currencies as a searchable list in two sections, the active ones and then
 * the rest, with actions to add, edit, delete, choose the default and update the rates. loadData()
 * builds the full list on the document's queue and hands it to the main thread, where filterData()
 * reduces it by the search text and fills the model. Row numbers therefore refer to the filtered
 * model, not to the full list. Changes come back through the document's update notification, which
 * starts another load while the list is visible.
 */
#include "currencies_controller.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "alert.h"
#include "controller_registry.h"
#include "conversions.h"
#include "currencies.h"
#include "currencies_model.h"
#include "currency_cell.h"
#include "currency_edit_controller.h"
#include "database.h"
#include "document.h"
#include "document_operations.h"
#include "localized_string.h"
#include "notifications.h"
#include "popover.h"
#include "sign_button.h"
#include "table_cell_delegate.h"
#include "utils.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// viewForRow() asks for cells by these names, so each needs a template registered in the
// constructor.
const QString kCurrencyCell = u"CurrencyCell"_s;
const QString kGroupCell = u"GroupCell"_s;

}  // namespace

CurrenciesController::CurrenciesController(QWidget* parent) : QWidget(parent) {
  setWindowTitle(LocalizedString(1003, u"Currencies"_s));

  searchField_ = new QLineEdit(this);
  searchField_->setPlaceholderText(LocalizedString(23013, u"Search"_s));
  searchField_->setClearButtonEnabled(true);

  model_ = new CurrenciesModel(this);
  tableView_ = new QListView(this);
  tableView_->setModel(model_);
  tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
  tableView_->setUniformItemSizes(false);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_->setFrameShape(QFrame::NoFrame);
  tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With this policy the view emits customContextMenuRequested, which showContextMenu() depends
  // on.
  tableView_->setContextMenuPolicy(Qt::CustomContextMenu);

  cells_ = new TableCellDelegate(this);
  cells_->registerTemplate(kCurrencyCell, [] { return new CurrencyCell(CurrencyCell::Kind::Currency); });
  cells_->registerTemplate(kGroupCell, [] { return new CurrencyCell(CurrencyCell::Kind::Heading); });
  // The delegate asks for a filled cell per index, so what a row looks like is decided in
  // viewForRow() alone.
  cells_->setViewForIndex([this](const QModelIndex& index) { return viewForRow(index.row()); });
  tableView_->setItemDelegate(cells_);

  const QColor glyph = palette().color(QPalette::ButtonText);
  addButton_ = MakeBarButton(SignIcon(true, glyph), LocalizedString(37, u"add"_s), this);
  deleteButton_ = MakeBarButton(SignIcon(false, glyph), LocalizedString(39, u"delete"_s), this);
  deleteButton_->setEnabled(false);
  updateRatesButton_ = MakeBarButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                     LocalizedStringForKey(u"currencies.update_rates"_s, u"Update exchange rates"_s),
                                     this);
  progressIndicator_ = new QProgressBar(this);
  // Busy: the download says nothing of how far it is.
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->setFixedSize(48, 8);
  progressIndicator_->hide();

  contextMenu_ = new QMenu(this);
  setDefaultAction_ = contextMenu_->addAction(LocalizedString(3005, u"Set default"_s));
  // One action serves both the context menu and the keys, so enabling or disabling it affects
  // both.
  deleteAction_ = new QAction(LocalizedString(6, u"Delete"_s), this);
  deleteAction_->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
  // Keeps the Delete and Backspace keys to the table the action is added to, rather than the whole
  // window with its search field.
  deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  deleteAction_->setEnabled(false);
  contextMenu_->addAction(deleteAction_);
  tableView_->addAction(deleteAction_);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(6, 0, 6, 6);
  top->addWidget(searchField_);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 4);
  bar->setSpacing(2);
  bar->addWidget(addButton_);
  bar->addWidget(deleteButton_);
  bar->addStretch(1);
  bar->addWidget(progressIndicator_, 0, Qt::AlignVCenter);
  bar->addWidget(updateRatesButton_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(top);
  layout->addWidget(tableView_, 1);
  layout->addLayout(bar);

  connect(searchField_, &QLineEdit::textChanged, this, &CurrenciesController::onSearch);
  // The view gets its selection model from setModel(), so this connection must come after that
  // call and would be lost if another model were set later.
  connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CurrenciesController::tableViewSelectionDidChange);
  connect(tableView_, &QAbstractItemView::doubleClicked, this, [this] { onTableViewDoubleClick(); });
  connect(tableView_, &QWidget::customContextMenuRequested, this, &CurrenciesController::showContextMenu);
  connect(addButton_, &QToolButton::clicked, this, &CurrenciesController::onAddClick);
  connect(deleteButton_, &QToolButton::clicked, this, &CurrenciesController::onDeleteClick);
  connect(deleteAction_, &QAction::triggered, this, &CurrenciesController::onDeleteClick);
  connect(setDefaultAction_, &QAction::triggered, this, &CurrenciesController::onSetDefaultClick);
  connect(updateRatesButton_, &QToolButton::clicked, this, &CurrenciesController::onUpdateRatesClick);
}

CurrenciesController::~CurrenciesController() { disconnect(notifications_); }

Document* CurrenciesController::document() const { return document_; }

const std::vector<Currency>& CurrenciesController::currencies() const { return model_->rows(); }

CurrencyEditController* CurrenciesController::editController() const { return editController_; }

Alert* CurrenciesController::alert() const { return alert_; }

// The old connection goes first, so the list listens to one document at most. Passing null just
// stops the listening; nothing is loaded or cleared here.
void CurrenciesController::setDocument(Document* document) {
  disconnect(notifications_);
  document_ = document;
  if (!document) return;
  notifications_ = NotificationCenter::defaultCenter().observe(this, document, {kUpdateDataNotification}, [this] {
    // A list that is not shown (the other tab, a closed window) loads when it is shown again.
    if (isVisible()) loadData();
  });
}

void CurrenciesController::loadData() {
  Document* document = document_;
  if (!document) return;
  // The list may be destroyed while the block waits or runs. The guard is only carried through the
  // queue and is tested on the main thread, where widgets live and die.
  QPointer<CurrenciesController> guard(this);
  document->queue().async([document, guard] {
    quenz::DataBase& db = *document->database();
    const uint64_t defaultCurrency = db.UserSettings.DefaultCurrencyID;
    // Two lists filled in one pass keep the engine's order within each section.
    std::vector<Currency> active;
    std::vector<Currency> others;
    for (const quenz::TCurrency& entry : db.Currencies().GetAll()) {
      Currency row;
      row.ID = entry.Header.ID;
      row.Name = stringWithwstring(entry.Name);
      row.Code = stringWithwstring(entry.GetCode());
      row.isActive = entry.Data.Enabled;
      row.isDefault = entry.Data.Default;
      if (row.isActive) {
        // A currency with no rate to the default, stored or derived, shows none: a "1.00" there would be
        // taken for a rate, and it is what every total counts the currency at.
        if (db.Currencies().HasExRate(row.ID, defaultCurrency))
          row.ExRate = document->format(db.Currencies().GetExRate(row.ID, defaultCurrency), defaultCurrency, true);
        active.push_back(std::move(row));
      } else {
        others.push_back(std::move(row));
      }
    }
    std::vector<Currency> rows;
    // Room for both headings, which are added even when their section is empty. With 3 active
    // currencies and 40 others there are 45 rows: a heading at 0, the active ones at 1 to 3, a
    // heading at 4 and the others at 5 to 44.
    rows.reserve(active.size() + others.size() + 2);
    Currency heading;
    heading.isGroup = true;
    heading.isActive = true;
    heading.Name = LocalizedString(17025, u"Active"_s);
    rows.push_back(heading);
    std::move(active.begin(), active.end(), std::back_inserter(rows));
    // The same object becomes the second heading; push_back() stored a copy of the first, which
    // stays as it was.
    heading.isActive = false;
    heading.Name = LocalizedString(18024, u"All"_s);
    rows.push_back(heading);
    std::move(others.begin(), others.end(), std::back_inserter(rows));
    // The lambda is mutable so that the rows can be moved into the controller instead of copied.
    runOnMainThread([guard, defaultCurrency, rows = std::move(rows)]() mutable {
      if (!guard) return;
      guard->allCurrencies_ = std::move(rows);
      // Has to be set before filterData(), which decides through canDeleteRow() whether the
      // selected row may be deleted, and before the cells are drawn, since the star depends on it.
      guard->defaultCurrencyID_ = defaultCurrency;
      guard->filterData();
    });
  });
}

// Headings pass whatever the text is, so both sections stay visible even without a match. For
// example, "eu" keeps a currency whose code is EUR, and also one with those letters anywhere in
// its name.
std::vector<Currency> CurrenciesController::filter(const std::vector<Currency>& all, const QString& text) {
  std::vector<Currency> shown;
  for (const Currency& row : all) {
    if (row.isGroup || text.isEmpty() || row.Name.contains(text, Qt::CaseInsensitive) ||
        row.Code.contains(text, Qt::CaseInsensitive))
      shown.push_back(row);
  }
  return shown;
}

void CurrenciesController::filterData() {
  model_->setRows(filter(allCurrencies_, searchField_->text()));
  // The rows that stayed may show another rate or lose the star: the cells are drawn again.
  tableView_->viewport()->update();
  // A reload can change the default currency or the entry under the selection without any
  // selection signal, so the button is brought up to date here too.
  updateDeleteButton();
}

void CurrenciesController::onSearch() { filterData(); }

// Gives -1 unless exactly one row is selected; the callers treat that as no row.
int CurrenciesController::selectedRow() const {
  const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.first().row() : -1;
}

bool CurrenciesController::canDeleteRow(int row) const {
  // The test for row > 0 drops both -1 and row 0, which is the first heading. The second heading
  // can stand at any later row, so it is caught by isGroup below.
  const Currency* currency = row > 0 ? model_->currency(row) : nullptr;
  // The default is recognised by the entry's own flag as well as by the ID from the user settings,
  // and either one is enough to prevent deletion.
  return currency && !currency->isGroup && !currency->isDefault && currency->ID != defaultCurrencyID_;
}

bool CurrenciesController::canSetDefaultRow(int row) const {
  const Currency* currency = row > 0 ? model_->currency(row) : nullptr;
  // Only an active currency can become the default; rows of the second section are refused.
  return currency && !currency->isGroup && currency->isActive;
}

void CurrenciesController::updateDeleteButton() {
  const bool enabled = canDeleteRow(selectedRow());
  deleteButton_->setEnabled(enabled);
  deleteAction_->setEnabled(enabled);
}

void CurrenciesController::tableViewSelectionDidChange() {
  updateDeleteButton();
  const int row = selectedRow();
  const Currency* currency = row > 0 ? model_->currency(row) : nullptr;
  // Listeners get 0 when no single row is selected or when the row is a heading.
  Q_EMIT currencySelected(currency ? currency->ID : 0);
}

TableCellView* CurrenciesController::viewForRow(int row) const {
  const Currency* currency = model_->currency(row);
  if (!currency) return nullptr;
  const QString identifier = currency->isGroup ? kGroupCell : kCurrencyCell;
  // The cast holds because both registered templates create a CurrencyCell. A new template has to
  // do the same.
  auto* cell = static_cast<CurrencyCell*>(cells_->makeViewWithIdentifier(identifier));
  cell->name()->setText(displayString(currency->Name));
  if (currency->isGroup) return cell;
  // The default currency shows the star in place of a rate. Both branches set star and details
  // completely, so nothing set earlier in the cell remains visible.
  if (currency->ID == defaultCurrencyID_) {
    cell->star()->setPixmap(QPixmap::fromImage(Utils::imageNamed(u"Star_16px"_s)));
    cell->star()->show();
    cell->details()->clear();
  } else {
    cell->star()->clear();
    cell->star()->hide();
    // Inactive currencies get no rate in loadData(), so their code is shown instead.
    cell->details()->setText(currency->isActive ? currency->ExRate : currency->Code);
  }
  return cell;
}

// A click below the last row has no valid index and arrives as -1, which disables "Set default" in
// the menu.
void CurrenciesController::setClickedRow(int row) { clickedRow_ = model_->currency(row) ? row : -1; }

// The two entries look at different rows: "Set default" applies to the row under the pointer,
// deletion to the selected row, as it does for the button and the keys.
void CurrenciesController::validateMenuItems() {
  setDefaultAction_->setEnabled(canSetDefaultRow(clickedRow_));
  deleteAction_->setEnabled(canDeleteRow(selectedRow()));
}

void CurrenciesController::showContextMenu(const QPoint& position) {
  setClickedRow(tableView_->indexAt(position).row());
  // Must follow setClickedRow(), whose result it reads, and precede the popup, so that the menu
  // opens with the right entries enabled. The clicked row stays stored because popup() returns at
  // once and the choice comes later.
  validateMenuItems();
  contextMenu_->popup(tableView_->viewport()->mapToGlobal(position));
}

void CurrenciesController::onDeleteClick() {
  const int row = selectedRow();
  QPointer<Document> document = document_;
  if (!document || !canDeleteRow(row)) return;
  // The ID is copied out first, because the pointer leads into the model's rows, which a reload
  // replaces.
  const uint64_t id = model_->currency(row)->ID;
  DocumentOperations(document).deleteCurrency(id);
}

void CurrenciesController::onSetDefaultClick() {
  Document* document = document_;
  if (!document || !canSetDefaultRow(clickedRow_)) return;
  document->setDefaultCurrency(model_->currency(clickedRow_)->ID);
  // This list listens too: while visible it reloads, which moves the star and fetches the rates
  // against the new default.
  NotificationCenter::defaultCenter().post(kUpdateDataNotification, document);
}

void CurrenciesController::openEditor(uint64_t currencyID, const QRect& rect, QWidget* anchor) {
  auto* editor = ControllerRegistry::shared().instantiate<CurrencyEditController>(u"CurrencyEditController"_s);
  if (!editor) return;
  // The document and the currency ID are handed over before viewDidLoad(), so that the editor has
  // both when it sets itself up.
  editor->setDocument(document_);
  editor->setCurrencyID(currencyID);
  editor->viewDidLoad();
  editController_ = editor;
  Popover::present(editor, rect, anchor, RectEdge::MaxY);
}

void CurrenciesController::onTableViewDoubleClick() {
  const int row = selectedRow();
  // Without a single selected row this asks for row -1 and relies on the model answering null. The
  // rectangle used below is in viewport coordinates, which is why the viewport and not the view is
  // the anchor.
  const Currency* currency = model_->currency(row);
  if (!document_ || !currency) return;
  // A heading's ID is 0: the editor opens for a new currency.
  openEditor(currency->ID, tableView_->visualRect(model_->index(row)), tableView_->viewport());
}

void CurrenciesController::onAddClick() {
  if (!document_) return;
  openEditor(0, addButton_->rect(), addButton_);
}

void CurrenciesController::onUpdateRatesClick() {
  Document* document = document_;
  if (!document) return;
  // Hiding the button also prevents a second update from being started by a click while this one
  // runs; updateDone() swaps the two widgets back.
  updateRatesButton_->hide();
  progressIndicator_->show();
  Utils::updateExRates(0, document, this);
}

void CurrenciesController::updateDone(const QString& result) {
  updateRatesButton_->show();
  progressIndicator_->hide();
  // A null string means success. An empty but non-null string still counts as a failure and brings
  // up the alert, just without details.
  if (!result.isNull()) {
    auto* alert = new Alert(window());
    alert->setAlertStyle(Alert::Style::Warning);
    alert->setMessageText(LocalizedString(1111, u"Update failed"_s));
    alert->setInformativeText(LocalizedString(27006, u"Can't update currencies:"_s) + u"\n"_s + result);
    alert->addButton(LocalizedString(1, u"OK"_s));
    alert_ = alert;
    alert->beginSheetModalForWindow(window());
  }
  // Posted after a failure as well as a success, provided the document still exists.
  if (document_) NotificationCenter::defaultCenter().post(kUpdateDataNotification, document_);
}
