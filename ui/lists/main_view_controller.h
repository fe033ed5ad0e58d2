// The window of one document: a splitter with the sidebar (MasterViewController) beside the transactions
// outline, and a toolbar with the view options (the closed-accounts switch), the period control (back, the
// period's title with the period menu, forward), the grouping pop-up and the search field.
//
// The window keeps no period of its own: the period is the database's Interval, the switch the header's
// ShowHidden. It feeds the outline what selects the rows (the document, the accounts and currency chosen in
// the sidebar, the grouping, the search text) and asks it to load after each change. On its first
// appearance it logs the owner in at once, or first shows the password prompt when the database's header
// holds a password; only then do the sidebar and the outline get the document and cloud synchronisation
// start. A window shown while its document's file still loads (Document::isReading) does all this once the
// load is done, and stays empty until then. Cancelling the prompt asks for the document to be closed.
//
// The grouping is application-wide, in the user setting kGroupByKey. The period and the switch open no undo
// step; the document keeps them for its next save (at close at the latest).
//
// Main thread only; every read and write of the engine here is serialised with the document's work queue
// (queue().exclusive), and each write comes before the reload that depends on it. The window does not own
// the document: whoever made the window closes it when the document closes (documentWillClose), and the
// window asks for that by closeDocumentRequested, also when the user closes it.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

#include "transactions_controller.h"

class Document;
class MasterViewController;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QToolBar;
class QToolButton;
class SegmentedControl;

class MainViewController : public QMainWindow {
  Q_OBJECT

 public:
  // The outline pane.
  using TransactionsOutline = TransactionsController;

  static inline const QString kGroupByKey = QStringLiteral("com.quenz.finance.mac.transactions.groupby");
  // Grouping codes of the outline.
  static constexpr int kGroupByDate = 2;
  static constexpr int kGroupByCategory = 3;
  static constexpr int kGroupByPayee = 5;

  explicit MainViewController(Document* document, QWidget* parent = nullptr);
  ~MainViewController() override;

  // The window's document once it has first appeared; nullptr before.
  Document* document() const;
  // The document the window was made for.
  Document* windowDocument() const;

  // The grouping: read once from kGroupByKey (2, by date, when nothing usable is stored; nothing is written
  // then); setting it writes the setting.
  int groupBy();
  void setGroupBy(int groupBy);

  // The period's title, as segment 1 of the period control shows it.
  QString intervalTitle() const;

  MasterViewController* masterViewController() const { return master_; }
  TransactionsOutline* transactionsController() const { return outline_; }
  QSplitter* splitView() const { return splitter_; }
  QToolBar* toolbar() const { return toolbar_; }
  SegmentedControl* timeInterval() const { return timeInterval_; }
  QMenu* intervalMenu() const { return intervalMenu_; }
  QMenu* viewOptionsMenu() const { return viewOptionsMenu_; }
  QAction* showHiddenAccountsItem() const { return showHiddenItem_; }
  QComboBox* groupButton() const { return groupButton_; }
  QLineEdit* searchField() const { return searchField_; }
  // The label under a toolbar item: "viewItem", "intervalItem", "groupingItem" or "searchItem".
  QLabel* toolbarItemLabel(const QString& item) const;
  // The period menu's item of an identifier ("Day", "Week", "Month", "Quarter", "Year", "All", "Custom").
  QAction* intervalMenuItem(const QString& identifier) const;

  // The document is closing: the window lets go of it, stops its cloud synchronisation, hides and deletes
  // itself later.
  void documentWillClose();

 public Q_SLOTS:
  // From the sidebar: the outline shows these accounts (all when empty) in that currency.
  void accountsSelected(const QList<uint64_t>& accounts, uint64_t currency);
  // The search field's text becomes the outline's filter.
  void onSearch();
  // Flips the header's ShowHidden and posts the update notification.
  void onShowHiddenAccountsClick();
  // The grouping pop-up's selected item ("Date", "Category", "Payee").
  void onGroupMenuClick();
  // An item of the period menu, by its identifier.
  void onIntervalMenuItemClick(QAction* item);
  // The period control, by its selected segment: 0 back, 1 the period menu, 2 forward.
  void onTimeIntervalClick();
  // From the custom-period sheet; the days in either order, an invalid one counting as 1970-01-01.
  void setIntervalBegin(const QDateTime& begin, const QDateTime& end);
  // Shows the period's title and reloads the outline.
  void updateInterval();
  // From the password prompt.
  void passwordEntered(bool entered);

 Q_SIGNALS:
  // The document should close (the prompt was cancelled, or the user closes the window). The receiver
  // closes it, and the window with it through documentWillClose.
  void closeDocumentRequested(Document* document);
  // The first appearance is done: the owner is logged in and the children have the document.
  void documentShown();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void viewDidAppear();
  void buildToolbar();
  QWidget* toolbarItem(const QString& identifier, QWidget* control, const QString& label);

  QPointer<Document> windowDocument_;
  QPointer<Document> document_;
  std::optional<int> groupBy_;
  bool appeared_ = false;
  bool closingForDocument_ = false;

  QSplitter* splitter_ = nullptr;
  MasterViewController* master_ = nullptr;
  TransactionsOutline* outline_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  SegmentedControl* timeInterval_ = nullptr;
  QMenu* intervalMenu_ = nullptr;
  QMenu* viewOptionsMenu_ = nullptr;
  QAction* showHiddenItem_ = nullptr;
  QComboBox* groupButton_ = nullptr;
  QLineEdit* searchField_ = nullptr;
};
