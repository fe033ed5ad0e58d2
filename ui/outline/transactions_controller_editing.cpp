// In-place editing of the outline's rows: the cell editors, the end-of-editing actions and the hand-over of
// an edited row to the document's change path (editNode). See transactions_controller.h for the threading.
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QTreeView>
#include <cmath>

#include "categories.h"
#include "category.h"
#include "category_search_controller.h"
#include "conversions.h"
#include "database.h"
#include "description_search_controller.h"
#include "document_operations.h"
#include "notifications.h"
#include "split.h"
#include "splits.h"
#include "suggestion.h"
#include "table_cell_delegate.h"
#include "transaction.h"
#include "transactions.h"
#include "transactions_controller.h"
#include "utils.h"
#include "work_queue.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Model = TransactionsModel;

using quenz::kCategoriesRoot;
using quenz::kPayeesRoot;

// A short date as the Date column writes it; a two-digit year is taken in the century around `near`, as
// Qt reads such a year as one of the 1900s.
QDate ParseShortDate(const QString& text, const QDate& near) {
  const QLocale locale;
  const QString format = locale.dateFormat(QLocale::ShortFormat);
  // The locale's short form is tried first, as the cell shows it, then the long form. If neither
  // fits, the invalid date returned makes dateFieldEndEditing leave the row alone.
  QDate date = locale.toDate(text.trimmed(), format);
  if (!date.isValid()) date = locale.toDate(text.trimmed(), QLocale::LongFormat);
  if (!date.isValid()) return {};
  // The year is moved in steps of 100 into the range from 50 years before `near` to 49 after. With
  // `near` in 2024, a typed 25 is read as 1925, lies below 1974 and becomes 2025; 80 is read as
  // 1980 and stays. A short format with four-digit years needs none of this.
  if (format.contains(u"yy"_s) && !format.contains(u"yyyy"_s) && near.isValid()) {
    while (date.year() < near.year() - 50) date = date.addYears(100);
    while (date.year() >= near.year() + 50) date = date.addYears(-100);
  }
  return date;
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------------------

void TransactionsController::setUpEditing() {
  // A click on a cell of the selected row edits it, as does the edit key; a double click opens the form.
  outlineView_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  // The double click's own action expands and collapses the rows that are not transactions.
  outlineView_->setExpandsOnDoubleClick(false);
  connect(outlineView_, &QTreeView::doubleClicked, this, [this] { onOutlineViewDoubleClick(); });
  // The click carries no new state, so the opposite of the row's present one is passed on.
  connect(delegate_, &TableCellDelegate::checkBoxClicked, this, [this](const QModelIndex& index) {
    const ViewNode* n = model_->node(index);
    if (n) onTransactionStatusClick(index, !n->Cleared);
  });

  // The three search controllers are children of this object and live as long as it does. They
  // report back through the delegate calls descriptionSuggested, categorySuggested and
  // categorySuggestionCanceled. The category and payee searches are the same class and differ only
  // in the root they search under.
  descriptionSearch_ = new DescriptionSearchController(this);
  descriptionSearch_->setDelegate(this);
  categorySearch_ = new CategorySearchController(this);
  categorySearch_->setParentID(kCategoriesRoot);
  categorySearch_->setDelegate(this);
  payeeSearch_ = new CategorySearchController(this);
  payeeSearch_->setParentID(kPayeesRoot);
  payeeSearch_->setDelegate(this);
  // Escape closes a cell's editor in the view's delegate, which sees the key before the field's pop-up:
  // the pop-up gets its cancel from here, so that a category or payee typed over is put back.
  connect(delegate_, &TableCellDelegate::editingCanceled, this, [this](QWidget* editor) {
    int column = -1;
    auto* field = qobject_cast<QLineEdit*>(editor);
    // A field that is no longer the one being edited gives no node, so a late cancel from an old
    // editor has no effect.
    if (!nodeForField(field, &column)) return;
    SuggestionsWindowController* search = nullptr;
    if (column == Model::NameColumn) search = descriptionSearch_;
    if (column == Model::CategoryColumn) search = categorySearch_;
    if (column == Model::PayeeColumn) search = payeeSearch_;
    if (search) search->control(field, SuggestionsWindowController::TextCommand::CancelOperation);
  });

  // The commands and drag hooks are set up from here, so setUpEditing is the one call needed for
  // both.
  setUpCommands();
}

bool TransactionsController::balanceColumnShown() const { return !outlineView_->isColumnHidden(Model::BalanceColumn); }

QLineEdit* TransactionsController::editingField() const { return editor_; }

// ---- Editors --------------------------------------------------------------------------------------------

QWidget* TransactionsController::createEditor(QWidget* parent, const QModelIndex& index) {
  // The node is dereferenced on the next line without a test of its own; this check has to come
  // first.
  if (!model_->isEditable(index)) return nullptr;
  const ViewNode& n = *model_->node(index);
  auto* field = new QLineEdit(parent);
  field->setFrame(false);
  const int column = index.column();
  if (column == Model::AmountColumn || column == Model::QuantityColumn || column == Model::PriceColumn)
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The field starts with the text the cell shows: leaving it so is no edit.
  field->setText(model_->text(index));
  // These three members describe the one open editor. They are filled before the field is attached
  // to a search, so that the search's callbacks can find the row through nodeForField, and
  // editorEndEditing can tell whether the text changed.
  editor_ = field;
  editorIndex_ = index;
  editorInitialText_ = field->text();

  Document* document = document_;
  if (column == Model::NameColumn && n.Type == ViewNode::kTransaction) {
    // The database is set again only when the outline has moved to another document since the
    // search was last used.
    if (descriptionSearch_->database() != document) descriptionSearch_->setDatabase(document);
    descriptionSearch_->attachTextField(field);
  } else if (column == Model::CategoryColumn || column == Model::PayeeColumn) {
    CategorySearchController* search = column == Model::CategoryColumn ? categorySearch_ : payeeSearch_;
    if (search->database() != document) search->setDatabase(document);
    search->attachTextField(field);
    // The icon starts empty and is filled by setCellImage, which finds the action by its object
    // name. The two names have to stay the same.
    auto* image = field->addAction(QIcon(), QLineEdit::LeadingPosition);
    image->setObjectName(u"cellImage"_s);
    setCellImage(field, column == Model::CategoryColumn ? icon(n.CategoryIcon, n.CategoryName, n.CategoryID)
                                                        : icon(n.PayeeIcon, n.PayeeName, n.PayeeID));
  }
  return field;
}

void TransactionsController::editorEndEditing(QWidget* editor, const QModelIndex& index) {
  auto* field = qobject_cast<QLineEdit*>(editor);
  if (!field || !model_->node(index)) return;
  const QString text = field->text();
  // The text counts as unchanged only for the field and index recorded by createEditor. The
  // suggestion handlers overwrite editorInitialText_ with the chosen text, so a choice already
  // written is not written a second time from here.
  const bool unchanged = field == editor_ && editorIndex_ == index && text == editorInitialText_;
  switch (index.column()) {
    case Model::NameColumn:
    case Model::CommentColumn:
      if (!unchanged) textFieldEndEditing(index, text);
      break;
    case Model::DateColumn:
    case Model::TimeColumn:
      if (!unchanged) dateFieldEndEditing(index, text);
      break;
    case Model::AmountColumn:
    case Model::QuantityColumn:
    case Model::PriceColumn:
      // The shown text is rounded to the currency's decimals: writing it back would change the amount.
      if (!unchanged) amountFieldEndEditing(index, text);
      break;
    case Model::CategoryColumn:
    case Model::PayeeColumn:
      if (unchanged) {
        // Typed away and back: the stored choice stands, and no second entry of the name is made.
        categorySuggestionCanceled(index.column() == Model::CategoryColumn ? kCategoriesRoot : kPayeesRoot, field);
      } else {
        categoryFieldEndEditing(index, text);
      }
      break;
    default:
      break;
  }
}

// Links a text field back to its row. Null unless the field is the current editor and its index
// still has a node, which is how callbacks from earlier editors are turned away. `column` is
// written only on success, so callers set it to -1 beforehand.
ViewNodePtr TransactionsController::nodeForField(QLineEdit* field, int* column) const {
  if (!field || field != editor_ || !editorIndex_.isValid()) return nullptr;
  ViewNode* n = model_->node(editorIndex_);
  if (!n) return nullptr;
  if (column) *column = editorIndex_.column();
  return n->shared_from_this();
}

void TransactionsController::setCellImage(QLineEdit* field, const QPixmap& image) {
  if (!field) return;
  for (QAction* action : field->actions())
    if (action->objectName() == u"cellImage") {
      // A null image hides the action as well, so the field shows no empty icon.
      action->setIcon(image.isNull() ? QIcon() : QIcon(image));
      action->setVisible(!image.isNull());
    }
}

// ---- End-of-editing actions -------------------------------------------------------------------------------

void TransactionsController::textFieldEndEditing(const QModelIndex& index, const QString& text) {
  // The node takes the new text at once and editNode then sends the whole row. If the write is
  // refused, finishEdit loads the stored values back over it.
  ViewNode* n = model_->node(index);
  if (!n || (n->Type != ViewNode::kTransaction && n->Type != ViewNode::kSplit && n->Type != ViewNode::kCategory))
    return;
  // Compared with what the cell showed, so that a name holding a lone surrogate is not rewritten.
  if (index.column() == Model::NameColumn) {
    if (text == displayString(n->Name)) return;
    n->Name = text;
  } else if (index.column() == Model::CommentColumn) {
    if (text == displayString(n->Comment)) return;
    n->Comment = text;
  } else {
    return;
  }
  editNode(n->shared_from_this(), false, false);
}

void TransactionsController::dateFieldEndEditing(const QModelIndex& index, const QString& text) {
  ViewNode* n = model_->node(index);
  if (!n || !model_->isEditable(index)) return;
  const int column = index.column();
  if (column != Model::DateColumn && column != Model::TimeColumn) return;
  // Only one half is typed and the other comes from the row: with 3 May 14:30, typing 5 May in the
  // date column gives 5 May 14:30. The row's date also sets the century for a two-digit year.
  const QDate day = column == Model::DateColumn ? ParseShortDate(text, n->Date.date()) : n->Date.date();
  const QTime time = column == Model::TimeColumn ? QLocale().toTime(text.trimmed(), QLocale::ShortFormat)
                                                 : n->Date.time();
  // Text that cannot be read as a date or time ends here, before the node is touched.
  if (!day.isValid() || !time.isValid()) return;
  // UTC has no daylight-saving gaps, so no typed time is shifted before the date and time parts
  // are taken out again for dateWithDateTime.
  const QDateTime typed(day, time, Qt::UTC);
  const QDateTime value = dateWithDateTime(getQDate(typed), getQTime(typed));
  if (value == n->Date) return;
  n->Date = value;
  // In an outline grouped by days a new date can put the row under another day, which takes a full
  // reload. The snapshot is asked first because it describes the rows on display; the setting
  // serves only when there is none.
  const bool byDays = model_->snapshot() ? model_->snapshot()->request.byDays : groupByDays();
  editNode(n->shared_from_this(), true, byDays);
}

void TransactionsController::amountFieldEndEditing(const QModelIndex& index, const QString& text) {
  ViewNode* n = model_->node(index);
  if (!n || n->Type != ViewNode::kTransaction || !n->Transaction) return;
  const QLocale locale;
  bool ok = false;
  // Currency signs and grouping marks would make the conversion fail, so the text is cleared of
  // them first, keeping the locale's decimal point.
  const double v = locale.toDouble(stringByClearingNonDigitalCharacters(text, locale.decimalPoint()), &ok);
  if (!ok || !std::isfinite(v)) {
    // The cell shows the row's unchanged value again.
    model_->reloadItem(n);
    return;
  }
  const quenz::TTransaction& stored = *n->Transaction;
  const bool transfer = stored.IsTransfer();
  // The side without a withdraw account is income and keeps its amount in TargetAmount; any other
  // row that is not a transfer keeps it in WithdrawAmount.
  const bool income = !transfer && stored.Data.WithdrawAccountID == 0;
  // One row's amount can shift the balances of others, so while the Balance column is shown an
  // amount edit asks for a reload instead of refreshing a single row.
  const bool balance = balanceColumnShown();
  switch (index.column()) {
    case Model::AmountColumn:
      if (transfer) return;
      if (income) {
        if (n->TargetAmount == v) return;
        n->TargetAmount = std::abs(v);
      } else {
        // Compared with the amount as shown: the negated withdraw amount.
        if (n->WithdrawAmount == -v) return;
        // The sign is not taken from the user: for an expense both -25 and 25 store 25, and the
        // account side alone decides the direction. Income above is treated likewise.
        n->WithdrawAmount = std::abs(v);
      }
      editNode(n->shared_from_this(), true, balance);
      break;
    case Model::QuantityColumn:
      if (n->Quantity == v) return;
      n->Quantity = v;
      editNode(n->shared_from_this(), true, false);
      break;
    case Model::PriceColumn:
      if (n->Price == v) return;
      n->Price = v;
      // The amount follows from the price: 2.5 with a quantity of 4 gives 10. It lands on the side
      // the row uses.
      if (income)
        n->TargetAmount = n->Price * n->Quantity;
      else if (!transfer)
        n->WithdrawAmount = n->Price * n->Quantity;
      editNode(n->shared_from_this(), true, balance);
      break;
    default:
      break;
  }
}

void TransactionsController::onTransactionStatusClick(const QModelIndex& index, bool checked) {
  ViewNode* n = model_->node(index);
  if (!n || n->Type != ViewNode::kTransaction) return;
  // A state the row already has causes no write.
  if (n->Cleared == checked) return;
  n->Cleared = checked;
  editNode(n->shared_from_this(), true, balanceColumnShown());
}

void TransactionsController::categoryFieldEndEditing(const QModelIndex& index, const QString& text) {
  ViewNode* n = model_->node(index);
  if (!n || n->Type != ViewNode::kTransaction) return;
  const int groupBy = model_->snapshot() ? model_->snapshot()->request.groupBy : this->groupBy();
  if (index.column() == Model::CategoryColumn) {
    // An ID other than 0 means the row still has its category or a suggestion was chosen, so there
    // is nothing to write. Typing sets it to 0 through categorySuggested; only then is the text
    // sent as a name without an ID. The payee branch works the same way with PayeeID.
    if (n->CategoryID != 0) return;
    n->CategoryName = text;
    n->CategoryIcon = 0;
    // A reload is asked for only when the grouping depends on the changed field: groupBy 3 for the
    // category, 5 for the payee. Otherwise the one row is refreshed.
    editNode(n->shared_from_this(), false, groupBy == 3);
  } else if (index.column() == Model::PayeeColumn) {
    if (n->PayeeID != 0) return;
    n->PayeeName = text;
    n->PayeeIcon = 0;
    editNode(n->shared_from_this(), false, groupBy == 5);
  }
}

// ---- Suggestions ------------------------------------------------------------------------------------------

void TransactionsController::descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField) {
  ViewNodePtr n = nodeForField(textField, nullptr);
  // A description chosen on a category, payee or split row changes nothing.
  if (!n || n->Type != ViewNode::kTransaction || !n->Transaction) return;
  // The description brings its category along, and both go out in one write. The transaction's own
  // copy of the ID is set too, since categorySuggestionCanceled restores from it.
  n->Name = suggestion.entryName;
  n->Transaction->Categories.CategoryID = suggestion.categoryID;
  n->CategoryID = suggestion.categoryID;
  n->CategoryName = suggestion.categoryName;
  n->CategoryIcon = suggestion.categoryImage;
  // The field now holds the chosen name, so its own end is no further edit.
  editorInitialText_ = textField->text();
  const int groupBy = model_->snapshot() ? model_->snapshot()->request.groupBy : this->groupBy();
  editNode(n, false, groupBy == 3);
}

void TransactionsController::categorySuggested(const Suggestion* suggestion, uint64_t, QLineEdit* textField) {
  int column = -1;
  ViewNodePtr n = nodeForField(textField, &column);
  if (!n || n->Type != ViewNode::kTransaction) return;
  // A null suggestion means the text was changed by typing. Clearing the ID marks the entry as
  // unchosen for categoryFieldEndEditing; name and icon on the node stay as they were, so that a
  // cancel has only the ID to put back.
  if (!suggestion) {
    // A name being typed: nothing is chosen, nothing written yet; the field shows a new entry's initials.
    if (column == Model::CategoryColumn)
      n->CategoryID = 0;
    else if (column == Model::PayeeColumn)
      n->PayeeID = 0;
    else
      return;
    const QString typed = textField->text();
    setCellImage(textField, typed.isEmpty() ? QPixmap() : QPixmap::fromImage(Utils::makeIcon(0, typed, 1, true)));
    return;
  }
  // From here on a suggestion was chosen: ID, name and icon replace the row's values together, so
  // that the cell never pairs one entry's name with another's icon.
  const int groupBy = model_->snapshot() ? model_->snapshot()->request.groupBy : this->groupBy();
  bool reload = false;
  if (column == Model::CategoryColumn) {
    n->CategoryID = suggestion->categoryID;
    n->CategoryName = suggestion->categoryName;
    n->CategoryIcon = suggestion->categoryImage;
    reload = groupBy == 3;
  } else if (column == Model::PayeeColumn) {
    n->PayeeID = suggestion->categoryID;
    n->PayeeName = suggestion->categoryName;
    n->PayeeIcon = suggestion->categoryImage;
    reload = groupBy == 5;
  } else {
    return;
  }
  // The choice ends the editing of the field; its end is no further edit.
  editorInitialText_ = textField->text();
  // The editor is closed without asking for its text to be committed, as the choice is written by
  // editNode below. `n` is a shared pointer and keeps the row alive meanwhile.
  Q_EMIT delegate_->closeEditor(textField, QAbstractItemDelegate::NoHint);
  outlineView_->setFocus();
  editNode(n, false, reload);
}

void TransactionsController::categorySuggestionCanceled(uint64_t, QLineEdit* textField) {
  int column = -1;
  ViewNodePtr n = nodeForField(textField, &column);
  if (!n || n->Type != ViewNode::kTransaction || !n->Transaction) return;
  if (column == Model::CategoryColumn) {
    // While a new category is unwritten the transaction still holds the old ID, which makes it the
    // source for undoing. The name and icon were not touched by typing, so the image can be drawn
    // from them again.
    n->CategoryID = n->Transaction->Categories.CategoryID;
    setCellImage(textField, icon(n->CategoryIcon, n->CategoryName, n->CategoryID));
  } else if (column == Model::PayeeColumn) {
    n->PayeeID = n->Transaction->Categories.PayeeID;
    setCellImage(textField, icon(n->PayeeIcon, n->PayeeName, n->PayeeID));
  }
}

// ---- Write ----------------------------------------------------------------------------------------------

void TransactionsController::editNode(const ViewNodePtr& node, bool recalculate, bool reload) {
  // Copies the row into a RowEdit, so the write works on values of its own and not on the live
  // node. Rows of the three stored kinds need their backing record, as its ID is the target of the
  // write.
  if (!document_ || !node) return;
  RowEdit v;
  v.type = node->Type;
  switch (node->Type) {
    case ViewNode::kTransaction:
      if (!node->Transaction) return;
      v.entryID = storedTransactionID(*node);
      break;
    case ViewNode::kSplit:
      if (!node->Split) return;
      v.entryID = node->Split->Header.ID;
      break;
    case ViewNode::kCategory:
      if (!node->Category) return;
      v.entryID = node->Category->Header.ID;
      break;
    default:
      break;
  }
  v.name = node->Name;
  v.comment = node->Comment;
  v.date = node->Date;
  v.cleared = node->Cleared;
  v.withdrawAmount = node->WithdrawAmount;
  v.targetAmount = node->TargetAmount;
  v.quantity = node->Quantity;
  v.categoryID = node->CategoryID;
  v.categoryName = node->CategoryName;
  v.payeeID = node->PayeeID;
  v.payeeName = node->PayeeName;
  // Taken from the request behind the rows on display, since the currency setting may have changed
  // after they were loaded.
  v.displayCurrency = model_->snapshot() ? model_->snapshot()->request.currencyID : currencyID();

  // Remembered before the write, because the selection is restored only once the answer arrives.
  const int selected = selectedRowNumber();
  // A weak pointer, as the outline may replace its rows while the write is under way. If this one
  // is gone, finishEdit gets null and, unless a reload was asked for, loads the data afresh.
  std::weak_ptr<ViewNode> row = node;
  DocumentOperations(document_).editRow(v, this, [this, row, recalculate, reload, selected](const RowWritten& w) {
    if (ViewNodePtr n = row.lock()) {
      if (!w.refused && n->Type == ViewNode::kTransaction) {
        // The IDs come from the answer and not from the edit: a name typed without a choice went
        // out with ID 0. Node and transaction are brought to the same value, which later cancels
        // depend on. A refused write changes neither.
        n->CategoryID = w.categoryID;
        n->PayeeID = w.payeeID;
        if (n->Transaction) {
          n->Transaction->Categories.CategoryID = w.categoryID;
          n->Transaction->Categories.PayeeID = w.payeeID;
        }
        if (w.hasAmount) n->Amount = w.amount;
      }
      finishEdit(n, recalculate, reload, selected, w.refused);
    } else {
      finishEdit(nullptr, recalculate, reload, selected, w.refused);
    }
  });
}

void TransactionsController::finishEdit(const ViewNodePtr& node, bool recalculate, bool reload, int selectedRow,
                                        bool refused) {
  // Tested first, since an update of the whole document makes the single-row steps below needless,
  // for a refused write as well.
  if (reload) {
    NotificationCenter::defaultCenter().post(kUpdateDataNotification, document_);
    return;
  }
  if (refused || !node) {
    // What the row holds was not stored: the outline shows the stored values again.
    loadData();
    return;
  }
  // A recalculation can change more than this row, so the accounts are told too. Texts, categories
  // and payees affect no sums and only have their row redrawn.
  if (recalculate) {
    model_->recalculate(node.get());
    NotificationCenter::defaultCenter().post(kUpdateAccountsNotification, document_);
  } else {
    model_->reloadItem(node.get());
  }
  if (selectedRow >= 0) selectRowNumber(selectedRow);
}

// The position among the visible rows, counted from 0: the current row if it is selected, else the
// last selected one, and -1 with no selection. A number is kept instead of an index so that it can
// still be applied to rows that were rebuilt.
int TransactionsController::selectedRowNumber() const {
  QItemSelectionModel* selection = outlineView_->selectionModel();
  if (!selection || !selection->hasSelection()) return -1;
  const QModelIndexList rows = visibleRows();
  const QModelIndex current = selection->currentIndex().siblingAtColumn(0);
  int last = -1;
  for (int i = 0; i < rows.size(); ++i) {
    if (!selection->isRowSelected(rows[i].row(), rows[i].parent())) continue;
    if (rows[i] == current) return i;
    last = i;
  }
  return last;
}

void TransactionsController::selectRowNumber(int row) {
  const QModelIndexList rows = visibleRows();
  // The outline may show fewer rows than when the number was taken; a number outside the range
  // leaves the selection as it is.
  if (row < 0 || row >= rows.size()) return;
  // The range runs from the first column to the last because isRowSelected, which the commands
  // use, counts a row only when it is selected across its columns. The current index is not moved
  // by this.
  QItemSelection selection(rows[row], rows[row].siblingAtColumn(Model::ColumnCount - 1));
  outlineView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}
