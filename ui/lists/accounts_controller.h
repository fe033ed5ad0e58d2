// The first tab of the sidebar: the document's accounts with their balances, grouped under their account
// groups, headed by the overall balance of all listed accounts in the default currency.
//
// Selecting rows reports, through accountsSelected(), which accounts the transactions outline shows and in
// which currency. The list deletes accounts (after asking) and groups (without asking), opens the account
// editor for a row (double click) or for a new account (the add button), and reorders accounts and groups
// and moves accounts between groups by drag and drop within itself.
//
// Every change goes through the document's change path (DocumentOperations): its undo step, one block on
// the document's work queue, the update notification and a change image. The list never writes to the
// engine itself. It reloads on the document's two notifications, but only while it is shown in a window.
//
// Lives on the main thread; the document is not owned (its window owns both). Reads of the engine run on
// the document's queue and reach the list through the main thread's event loop.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "accounts_model.h"

class Document;
class QAction;
class QListView;
class QToolButton;
class TableCellDelegate;
class TableCellView;
class AccountEditController;

class AccountsController : public QWidget {
  Q_OBJECT
  Q_MOC_INCLUDE("document.h")

 public:
  explicit AccountsController(QWidget* parent = nullptr);
  ~AccountsController() override;

  // The document whose accounts are listed, set by the sidebar once the document may be shown (after the
  // password prompt). Setting it only starts listening for the document's notifications: the rows load on
  // the update notification that follows, or when loadData() is called (the sidebar's tab switch). Both are
  // invokable, so that the sidebar reaches them through the registry's plain QWidget.
  Q_INVOKABLE void setDocument(Document* document);
  Document* document() const;

  // Reloads the rows from the document (on its queue); nothing without a document.
  Q_INVOKABLE void loadData();

  // Delete the selected row: an account after the alert, a group at once; nothing for the overall row.
  void onDeleteClick();
  // Opens the editor for the selected row in a popover below it (the overall row opens a new account).
  void onTableViewDoubleClick();
  // Opens the editor for a new account below the add button.
  void onAddClick();

  // The editor that was opened last, while it is open (for the window's tests and pictures).
  AccountEditController* editController() const;

  QListView* tableView() const { return tableView_; }
  AccountsModel* model() const { return model_; }
  QToolButton* addButton() const { return addButton_; }
  QToolButton* deleteButton() const { return deleteButton_; }
  // "Delete" for the window's menu and the Delete key: enabled exactly when one row other than the overall
  // row is selected.
  QAction* deleteAction() const { return deleteAction_; }

  // The cell the list draws for a row (filled for that row), for tests and pictures.
  TableCellView* viewForRow(int row) const;

  // Red of negative balances.
  static QColor negativeBalanceColor();
  // Whether a balance is drawn in red: strictly below -1e-13, so that rounding noise and NaN never are.
  static bool isNegativeBalance(double balance);

 Q_SIGNALS:
  // The accounts to show (none: all of them) and the currency to show them in: one account gives its own
  // currency, a group with exactly one account the group's currency, everything else the default currency.
  void accountsSelected(const QList<uint64_t>& accounts, uint64_t currency);

 private:
  void tableViewSelectionDidChange();
  void updateButtons(bool afterLoad);
  // The selected rows as (type, ID), which a reload keeps.
  QList<QPair<int32_t, uint64_t>> selectedEntries() const;
  void selectEntries(const QList<QPair<int32_t, uint64_t>>& entries);
  QList<int> selectedRows() const;
  void openEditor(uint64_t accountID, bool isGroup, const QRect& rect, QWidget* anchor);
  bool acceptDrop(const std::vector<int>& sources, const AccountsModel::Drop& drop);

  QPointer<Document> document_;
  QMetaObject::Connection notifications_;
  QListView* tableView_ = nullptr;
  AccountsModel* model_ = nullptr;
  TableCellDelegate* cells_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  QAction* deleteAction_ = nullptr;
  QPointer<AccountEditController> editController_;
};
