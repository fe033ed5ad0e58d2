#include "transactions_placeholder.h"

#include <QPalette>

TransactionsPlaceholder::TransactionsPlaceholder(QWidget* parent) : QWidget(parent) {
  // The outline's white ground, so that the window looks as it will.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setMinimumWidth(360);
}

void TransactionsPlaceholder::loadData() {
  if (document_) Q_EMIT dataLoaded();
}
