// The sidebar of a document window: a two-segment switch over a stack of two lists, the accounts
// ("AccountsController") and the currencies ("CurrenciesController"). It hands the document down to both
// lists and their selections up as one message, selectionChanged(accounts, currency): which accounts to show
// (empty for all) and in which currency.
//
// The lists are made through the ControllerRegistry by those identifiers; while one is not registered its
// tab holds an empty pane. A list takes part through its meta-object, so that it joins without a change
// here: `Q_INVOKABLE void setDocument(Document*)` and `Q_INVOKABLE void loadData()`, and the signals
// `accountsSelected(QList<uint64_t>, uint64_t)` (the accounts list) and `currencySelected(uint64_t)` (the
// currencies list), each used when the list has it.
//
// Main thread only; owned by the main window. The lists get the document only once the password prompt has
// been passed, and load their rows on the update notification that follows.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <cstdint>

class Document;
class QStackedWidget;
class SegmentedControl;

class MasterViewController : public QWidget {
  Q_OBJECT

 public:
  explicit MasterViewController(QWidget* parent = nullptr);

  // Stores the document and passes it to the accounts list, then to the currencies list.
  void setDocument(Document* document);
  Document* document() const;

  SegmentedControl* tabButtons() const { return tabButtons_; }
  QStackedWidget* tabView() const { return tabView_; }
  QWidget* accountsController() const { return accountsController_; }
  QWidget* currenciesController() const { return currenciesController_; }

 public Q_SLOTS:
  // The switch: shows the list of the selected segment and asks it to load.
  void onTabButtonsClick();
  // From the accounts list: passed on unchanged.
  void accountsSelected(const QList<uint64_t>& accounts, uint64_t currency);
  // From the currencies list: all accounts in that currency, or in the default currency for 0.
  void currencySelected(uint64_t currency);

 Q_SIGNALS:
  void selectionChanged(const QList<uint64_t>& accounts, uint64_t currency);

 private:
  QWidget* makeList(const QString& identifier);

  QPointer<Document> document_;
  SegmentedControl* tabButtons_ = nullptr;
  QStackedWidget* tabView_ = nullptr;
  QWidget* accountsController_ = nullptr;
  QWidget* currenciesController_ = nullptr;
};
