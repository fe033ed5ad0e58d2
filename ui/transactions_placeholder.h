// Stands in the outline's place in the document window until TransactionsController is in the program: the
// same inputs and the two loads the main window sends, kept so that the window can be built and driven, and
// nothing shown. The main window names the pane only through MainViewController::TransactionsOutline, so
// putting the outline in is that alias and its include.
//
// Main thread only; an ordinary widget owned by its parent. It never touches the document.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

class Document;

class TransactionsPlaceholder : public QWidget {
  Q_OBJECT

 public:
  explicit TransactionsPlaceholder(QWidget* parent = nullptr);

  void setDocument(Document* document) { document_ = document; }
  Document* document() const { return document_; }
  void setAccounts(const QList<uint64_t>& accounts) { accounts_ = accounts; }
  QList<uint64_t> accounts() const { return accounts_; }
  void setCurrencyID(uint64_t currency) { currencyID_ = currency; }
  uint64_t currencyID() const { return currencyID_; }
  // Also sets groupByDays exactly when the code is 2, as the outline does.
  void setGroupBy(int groupBy) {
    groupBy_ = groupBy;
    groupByDays_ = groupBy == 2;
  }
  int groupBy() const { return groupBy_; }
  void setGroupByDays(bool byDays) { groupByDays_ = byDays; }
  bool groupByDays() const { return groupByDays_; }
  void setFilter(const QString& filter) { filter_ = filter; }
  QString filter() const { return filter_; }

  // A load is "shown" at once (nothing without a document); filtering has nothing to filter.
  void loadData();
  void filterData() {}

 Q_SIGNALS:
  void dataLoaded();

 private:
  Document* document_ = nullptr;
  QList<uint64_t> accounts_;
  uint64_t currencyID_ = 0;
  int groupBy_ = 2;
  bool groupByDays_ = true;
  QString filter_;
};
