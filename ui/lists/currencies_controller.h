// The second tab of the sidebar: the document's currencies, first the enabled ones with their exchange rate
// to the default currency (none for a currency that has no rate to it, stored or derived), then the
// others, filtered by a search text.
//
// Choosing a row tells the sidebar, through currencySelected(), in which currency the transactions outline
// shows its amounts (0 for none). From the list the user makes an enabled currency the default one (the
// context menu), deletes a currency, opens the currency editor for a row (double click; a heading opens
// it for a new currency) or for a new one (the add button), and downloads the exchange rates; the
// download's report, which may name currencies from the document or repeat a server's message, is shown
// as plain text in an alert over the window.
//
// A currency that is built in (its stored Default flag) or that is the database's default currency is
// never deleted: deleting the default would leave every amount converted at 1.0 without a symbol.
//
// Every change of entries goes through the document's change path (DocumentOperations): its undo step, one
// block on the document's work queue, the update notification and a change image, so that other copies of
// the database get it. Making a currency the
// default is a setting of the database: no undo step, no change image; it reaches the file with the next
// save. The list reloads on the update notification, but only while it is shown.
//
// Lives on the main thread; the document is not owned (its window owns both). Reads of the engine run on
// the document's queue and reach the list through the main thread's event loop. The rate download holds
// the list weakly (UpdateDataDelegate): a list that went away is told nothing.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "currencies_model.h"
#include "update_data_delegate.h"

class Alert;
class CurrenciesModel;
class CurrencyEditController;
class Document;
class QAction;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QToolButton;
class TableCellDelegate;
class TableCellView;

class CurrenciesController : public QWidget, public UpdateDataDelegate {
  Q_OBJECT

 public:
  explicit CurrenciesController(QWidget* parent = nullptr);
  ~CurrenciesController() override;

  // The document whose currencies are listed, set by the sidebar. Setting it starts listening for the
  // document's update notification; the rows load then, or when loadData() is called.
  Q_INVOKABLE void setDocument(Document* document);
  Document* document() const;

  // Reloads the rows from the document (on its queue) and refilters; nothing without a document.
  Q_INVOKABLE void loadData();
  // Applies the search text to the loaded rows: headings always stay, a currency when its name or else its
  // code holds the text anywhere, ignoring case (every currency for an empty text).
  void filterData();
  static std::vector<Currency> filter(const std::vector<Currency>& all, const QString& text);

  // The loaded rows, headings included, and the rows shown.
  const std::vector<Currency>& allCurrencies() const { return allCurrencies_; }
  const std::vector<Currency>& currencies() const;
  // The database's default currency as of the last load.
  uint64_t defaultCurrencyID() const { return defaultCurrencyID_; }

  // Whether a row may be deleted: a currency beyond the first row that is neither built in nor the
  // database's default currency.
  bool canDeleteRow(int row) const;
  // Whether a row may become the default currency: an enabled currency beyond the first row.
  bool canSetDefaultRow(int row) const;

  // The commands. Delete and edit act on the selected row, set default on the row the context menu was
  // opened on (setClickedRow).
  void onDeleteClick();
  void onSetDefaultClick();
  void onUpdateRatesClick();
  void onTableViewDoubleClick();
  // Opens the editor for a new currency below the add button.
  void onAddClick();
  // The search field's action.
  void onSearch();

  // The row the context menu acts on; -1 for none.
  int clickedRow() const { return clickedRow_; }
  void setClickedRow(int row);
  // Enables the context menu's items for the clicked row (what the menu asks before it opens).
  void validateMenuItems();

  // From the rate download, on the main thread.
  void updateDone(const QString& result) override;

  QListView* tableView() const { return tableView_; }
  CurrenciesModel* model() const { return model_; }
  QLineEdit* searchField() const { return searchField_; }
  QToolButton* addButton() const { return addButton_; }
  QToolButton* deleteButton() const { return deleteButton_; }
  QToolButton* updateRatesButton() const { return updateRatesButton_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }
  QMenu* contextMenu() const { return contextMenu_; }
  QAction* setDefaultAction() const { return setDefaultAction_; }
  QAction* deleteAction() const { return deleteAction_; }
  // The editor opened last and the alert shown last, while they are open (for tests and pictures).
  CurrencyEditController* editController() const;
  Alert* alert() const;

  // The cell the list draws for a row (filled for that row), for tests and pictures.
  TableCellView* viewForRow(int row) const;

 Q_SIGNALS:
  // The currency chosen: the selected currency's ID; 0 when nothing, the first heading or the "All"
  // heading is selected.
  void currencySelected(uint64_t currencyID);

 private:
  void tableViewSelectionDidChange();
  void updateDeleteButton();
  int selectedRow() const;
  void showContextMenu(const QPoint& position);
  void openEditor(uint64_t currencyID, const QRect& rect, QWidget* anchor);

  QPointer<Document> document_;
  QMetaObject::Connection notifications_;
  std::vector<Currency> allCurrencies_;
  uint64_t defaultCurrencyID_ = 0;
  int clickedRow_ = -1;

  QListView* tableView_ = nullptr;
  CurrenciesModel* model_ = nullptr;
  TableCellDelegate* cells_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  QToolButton* updateRatesButton_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QAction* setDefaultAction_ = nullptr;
  QAction* deleteAction_ = nullptr;
  QPointer<CurrencyEditController> editController_;
  QPointer<Alert> alert_;
};
