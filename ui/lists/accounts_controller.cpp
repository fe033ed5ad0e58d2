#include "accounts_controller.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "account_cell.h"
#include "account_edit_controller.h"
#include "accounts.h"
#include "alert.h"
#include "controller_registry.h"
#include "conversions.h"
#include "currencies.h"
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

const QString kRootCell = u"RootCell"_s;
const QString kAccountCell = u"AccountCell"_s;
const QString kGroupCell = u"GroupCell"_s;

// What an account's row asks Utils::makeIcon for, as plain values.
struct AccountIcon {
  uint32_t image = 0;
  QString text;
  uint64_t id = 0;
};

// Reading an image or drawing a badge costs far more than finding it made: the rows' icons are made and
// kept beside the queue, so that the first drawing of the list finds them made and the blocks behind the
// asking one need not wait for them.
void MakeIconsAhead(std::vector<AccountIcon> icons) {
  if (icons.empty()) return;
  Utils::makeIconsAhead([icons = std::move(icons)] {
    for (const AccountIcon& icon : icons) Utils::makeIcon(icon.image, icon.text, icon.id, false);
  });
}

// The secondary label colour of group rows: the row's text colour, faded.
QColor Faded(QColor color, qreal alpha) {
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

AccountsController::AccountsController(QWidget* parent) : QWidget(parent) {
  setWindowTitle(LocalizedString(1005, u"Accounts"_s));

  model_ = new AccountsModel(this);
  model_->setDropHandler([this](const std::vector<int>& sources, const AccountsModel::Drop& drop) {
    return acceptDrop(sources, drop);
  });

  tableView_ = new QListView(this);
  tableView_->setModel(model_);
  tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tableView_->setUniformItemSizes(false);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_->setFrameShape(QFrame::NoFrame);
  tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Drags stay inside this list: only its own rows are dropped onto it.
  tableView_->setDragEnabled(true);
  tableView_->setAcceptDrops(true);
  tableView_->setDropIndicatorShown(true);
  tableView_->setDragDropMode(QAbstractItemView::DragDrop);
  tableView_->setDefaultDropAction(Qt::MoveAction);

  cells_ = new TableCellDelegate(this);
  cells_->registerTemplate(kRootCell, [] { return AccountCell::makeOverallCell(); });
  cells_->registerTemplate(kAccountCell, [] { return new AccountCell; });
  cells_->registerTemplate(kGroupCell, [] { return AccountCell::makeGroupCell(); });
  cells_->setViewForIndex([this](const QModelIndex& index) { return viewForRow(index.row()); });
  tableView_->setItemDelegate(cells_);

  const QColor glyph = palette().color(QPalette::ButtonText);
  addButton_ = MakeBarButton(SignIcon(true, glyph), LocalizedString(37, u"add"_s), this);
  deleteButton_ = MakeBarButton(SignIcon(false, glyph), LocalizedString(39, u"delete"_s), this);
  deleteButton_->setEnabled(false);

  deleteAction_ = new QAction(LocalizedString(6, u"Delete"_s), this);
  deleteAction_->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
  deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  deleteAction_->setEnabled(false);
  tableView_->addAction(deleteAction_);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 4);
  bar->setSpacing(2);
  bar->addWidget(addButton_);
  bar->addWidget(deleteButton_);
  bar->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tableView_, 1);
  layout->addLayout(bar);

  connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &AccountsController::tableViewSelectionDidChange);
  connect(tableView_, &QAbstractItemView::doubleClicked, this, [this] { onTableViewDoubleClick(); });
  connect(addButton_, &QToolButton::clicked, this, &AccountsController::onAddClick);
  connect(deleteButton_, &QToolButton::clicked, this, &AccountsController::onDeleteClick);
  connect(deleteAction_, &QAction::triggered, this, &AccountsController::onDeleteClick);
}

AccountsController::~AccountsController() { disconnect(notifications_); }

Document* AccountsController::document() const { return document_; }

AccountEditController* AccountsController::editController() const { return editController_; }

void AccountsController::setDocument(Document* document) {
  disconnect(notifications_);
  document_ = document;
  if (!document) return;
  const QStringList names = {kUpdateDataNotification, kUpdateAccountsNotification};
  notifications_ = document->observe(this, names, [this] {
    // A list that is not shown (another tab, a closed window) loads when it is shown again.
    if (isVisible()) loadData();
  });
  // The rows load behind the blocks the window queues first (the outline's period, which builds the query
  // index), and icons made only then kept the main thread waiting while it laid the rows out: the icons of
  // the accounts are asked for at once, and are made while those blocks run.
  if (!isVisible()) return;
  document->queue().async([document] {
    quenz::DataBase& db = *document->database();
    std::vector<quenz::TAccount> accounts;
    if (!db.GetAccounts(accounts, false)) return;
    const bool showClosed = db.Header.ShowHidden;
    std::vector<AccountIcon> icons;
    for (const quenz::TAccount& a : accounts) {
      if (!showClosed && !a.Data.Visible) continue;
      icons.push_back({a.Data.ImageIndex, displayString(stringWithwstring(db.GetString(a.Data.NameID))), a.Header.ID});
    }
    MakeIconsAhead(std::move(icons));
  });
}

void AccountsController::loadData() {
  Document* document = document_;
  if (!document) return;
  QPointer<AccountsController> guard(this);
  document->queue().async([document, guard] {
    std::vector<ViewNodePtr> nodes = document->getAccounts();
    quenz::DataBase& db = *document->database();
    const uint64_t defaultCurrency = db.UserSettings.DefaultCurrencyID;
    ViewNodePtr overall = ViewNode::create();
    overall->Type = ViewNode::kOverall;
    overall->Balance = 0;
    for (const ViewNodePtr& node : nodes) {
      if (node->Type != ViewNode::kAccount || !node->Account) continue;
      overall->Balance += node->Balance * db.Currencies().GetExRate(node->Account->Data.CurrencyID, defaultCurrency);
    }
    std::vector<AccountsModel::Row> rows;
    rows.reserve(nodes.size() + 1);
    std::vector<AccountIcon> icons;
    rows.push_back({overall, document->format(overall->Balance, defaultCurrency, true)});
    for (ViewNodePtr& node : nodes) {
      uint64_t currency = 0;
      if (node->Type == ViewNode::kAccount && node->Account) currency = node->Account->Data.CurrencyID;
      if (node->Type == ViewNode::kAccountGroup && node->Group) currency = node->Group->Data.CurrencyID;
      QString text = document->format(node->Balance, currency, true);
      if (node->Type == ViewNode::kAccount)
        icons.push_back({node->Account ? node->Account->Data.ImageIndex : 0, displayString(node->Name), node->ID});
      rows.push_back({std::move(node), std::move(text)});
    }
    // Made while the rows reach the main thread (those asked when the document came are found made).
    MakeIconsAhead(std::move(icons));
    runOnMainThread([guard, rows = std::move(rows)]() mutable {
      if (!guard) return;
      // The model keeps the view's selection by row; a row added or removed above it would move the
      // highlight onto another account while the outline still shows the chosen one's transactions.
      const QList<QPair<int32_t, uint64_t>> chosen = guard->selectedEntries();
      const int before = guard->model_->rowCount();
      guard->model_->setRows(std::move(rows));
      // Rows added or removed are laid out now rather than on the view's timer, after the drawing they ask
      // for: a scroll bar they bring would narrow the list and have it drawn a second time.
      if (guard->model_->rowCount() != before) guard->tableView_->doItemsLayout();
      if (!chosen.isEmpty() && guard->selectedEntries() != chosen) guard->selectEntries(chosen);
      guard->tableView_->viewport()->update();
      guard->updateButtons(true);
    });
  });
}

QList<QPair<int32_t, uint64_t>> AccountsController::selectedEntries() const {
  QList<QPair<int32_t, uint64_t>> entries;
  for (int row : selectedRows()) {
    if (const ViewNodePtr node = model_->node(row)) entries.append({node->Type, node->ID});
  }
  return entries;
}

void AccountsController::selectEntries(const QList<QPair<int32_t, uint64_t>>& entries) {
  QItemSelection selection;
  QModelIndex current;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const ViewNodePtr node = model_->node(row);
    if (!node || !entries.contains(QPair<int32_t, uint64_t>(node->Type, node->ID))) continue;
    const QModelIndex index = model_->index(row);
    selection.select(index, index);
    if (!current.isValid()) current = index;
  }
  // An entry that is gone leaves the selection as the model left it.
  if (selection.isEmpty()) return;
  tableView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tableView_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

QList<int> AccountsController::selectedRows() const {
  QList<int> rows;
  for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void AccountsController::updateButtons(bool afterLoad) {
  const QList<int> rows = selectedRows();
  // After a load any single selected row enables the button; a change of selection also asks that it is
  // not the overall row. The menu's Delete always asks both.
  deleteButton_->setEnabled(rows.size() == 1 && (afterLoad || rows.first() != 0));
  deleteAction_->setEnabled(rows.size() == 1 && rows.first() != 0);
}

void AccountsController::tableViewSelectionDidChange() {
  QList<uint64_t> ids;
  uint64_t currency = 0;
  for (int row : selectedRows()) {
    const ViewNodePtr node = model_->node(row);
    if (!node) continue;
    if (node->Type == ViewNode::kAccount) {
      if (node->Account) currency = node->Account->Data.CurrencyID;
      ids.append(node->ID);
    } else if (node->Type == ViewNode::kAccountGroup) {
      if (node->Group) currency = node->Group->Data.CurrencyID;
      for (const ViewNodePtr& child : node->AllNodes)
        if (child && child->Type == ViewNode::kAccount) ids.append(child->ID);
    }
  }
  if (ids.size() != 1) currency = document_ ? document_->defaultCurrency() : 0;
  updateButtons(false);
  Q_EMIT accountsSelected(ids, currency);
}

TableCellView* AccountsController::viewForRow(int row) const {
  const ViewNodePtr node = model_->node(row);
  if (!node) return nullptr;
  const QString balanceText = model_->rows()[size_t(row)].balanceText;
  const bool negative = isNegativeBalance(node->Balance);
  AccountCell* cell = nullptr;
  if (node->Type == ViewNode::kOverall) {
    cell = static_cast<AccountCell*>(cells_->makeViewWithIdentifier(kRootCell));
    cell->name()->setText(LocalizedString(1076, u"Overall balance"_s));
    cell->setBalanceColor(negative ? negativeBalanceColor() : QColor());
    cell->setHighlightBalanceColor(QColor());
  } else if (node->Type == ViewNode::kAccount) {
    cell = static_cast<AccountCell*>(cells_->makeViewWithIdentifier(kAccountCell));
    const QString name = displayString(node->Name);
    cell->name()->setText(name);
    cell->comment()->setText(displayString(node->Comment));
    cell->comment()->setVisible(!node->Comment.isEmpty());
    cell->setBalanceColor(negative ? negativeBalanceColor() : QColor());
    cell->setHighlightBalanceColor(QColor());
    cell->accountImage()->setPixmap(
        Utils::iconPixmap(node->Account ? node->Account->Data.ImageIndex : 0, name, node->ID, false));
  } else {
    cell = static_cast<AccountCell*>(cells_->makeViewWithIdentifier(kGroupCell));
    cell->name()->setText(displayString(node->Name));
    const QPalette palette = tableView_->palette();
    const QColor secondary = Faded(palette.color(QPalette::WindowText), 0.55);
    cell->setBalanceColor(negative ? negativeBalanceColor() : secondary);
    cell->setHighlightBalanceColor(Faded(palette.color(QPalette::HighlightedText), 0.8));
    TableCellView::setTextColor(cell->name(), secondary);
  }
  cell->balance()->setText(balanceText);
  cell->setBackgroundStyle(cell->backgroundStyle());
  return cell;
}

QColor AccountsController::negativeBalanceColor() { return QColor::fromRgbF(0.88f, 0.29f, 0.27f, 1.0f); }

bool AccountsController::isNegativeBalance(double balance) { return balance < -1e-13; }

void AccountsController::onDeleteClick() {
  const QList<int> rows = selectedRows();
  if (rows.isEmpty()) return;
  // The row the table names as selected: the current one when it is selected, else the last.
  const QModelIndex current = tableView_->selectionModel()->currentIndex();
  const int row = current.isValid() && rows.contains(current.row()) ? current.row() : rows.last();
  const ViewNodePtr node = model_->node(row);
  QPointer<Document> document = document_;
  if (!node || !document) return;
  const uint64_t id = node->ID;

  if (node->Type == ViewNode::kAccount) {
    auto* alert = new Alert(window());
    alert->setAlertStyle(Alert::Style::Warning);
    alert->setMessageText(LocalizedString(5001, u"Delete account"_s) + u" \""_s + displayString(node->Name) +
                          u"\"?"_s);
    alert->setInformativeText(LocalizedString(91, u"All transactions will be deleted as well"_s));
    alert->addButton(LocalizedString(6, u"Delete"_s));
    alert->addButton(LocalizedString(2, u"Cancel"_s));
    alert->beginSheetModalForWindow(window(), [document, id](int response) {
      if (response != Alert::FirstButtonReturn || !document) return;
      DocumentOperations(document).deleteAccount(id);
    });
  } else if (node->Type == ViewNode::kAccountGroup) {
    // The group's accounts keep its ID; the accounts tree lists them as ungrouped.
    DocumentOperations(document).deleteAccountGroup(id);
  }
}

void AccountsController::openEditor(uint64_t accountID, bool isGroup, const QRect& rect, QWidget* anchor) {
  auto* editor = ControllerRegistry::shared().instantiate<AccountEditController>(u"AccountEditController"_s);
  if (!editor) return;
  editor->setDocument(document_);
  editor->setAccountID(accountID);
  editor->setIsGroup(isGroup);
  editor->viewDidLoad();
  editController_ = editor;
  Popover::present(editor, rect, anchor, RectEdge::MaxY);
}

void AccountsController::onTableViewDoubleClick() {
  if (!document_) return;
  const QList<int> rows = selectedRows();
  if (rows.isEmpty()) return;
  const QModelIndex current = tableView_->selectionModel()->currentIndex();
  const int row = current.isValid() && rows.contains(current.row()) ? current.row() : rows.last();
  const ViewNodePtr node = model_->node(row);
  if (!node) return;
  openEditor(node->ID, node->Type == ViewNode::kAccountGroup, tableView_->visualRect(model_->index(row)),
             tableView_->viewport());
}

void AccountsController::onAddClick() {
  if (!document_) return;
  openEditor(0, false, addButton_->rect(), addButton_);
}

bool AccountsController::acceptDrop(const std::vector<int>& sources, const AccountsModel::Drop& drop) {
  Document* document = document_;
  if (!document) return false;
  // The list as it stood when the drop began: the write renumbers and regroups against it.
  std::vector<ListedAccount> listed;
  for (const AccountsModel::Row& row : model_->rows()) {
    const ViewNode& node = *row.node;
    listed.push_back({node.ID, node.Type, node.Account ? node.Account->Data.GroupID : 0});
  }
  DocumentOperations(document).moveAccounts(std::move(listed), sources, drop.target, drop.on);
  return true;
}
