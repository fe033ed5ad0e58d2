// The cells of the currencies list. A currency's cell shows the name on the left and on the right either a
// detail text (the exchange rate of an enabled currency, the code of another) or, for the default
// currency, a star. A heading's cell ("GroupCell") shows only its title, smaller, bold and faded.
//
// Main thread only; made and owned by the list's cell delegate.
#pragma once

#include "table_cell_view.h"

class CurrencyCell : public TableCellView {
  Q_OBJECT

 public:
  enum class Kind { Currency, Heading };

  explicit CurrencyCell(Kind kind = Kind::Currency, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  QLabel* name() const { return name_; }
  QLabel* details() const { return details_; }
  QLabel* star() const { return star_; }

  // Secondary texts (details, a heading's title) are faded on a plain row and take the highlighted text
  // colour on a selected one.
  void setBackgroundStyle(BackgroundStyle style) override;

 private:
  Kind kind_;
  QLabel* name_ = nullptr;
  QLabel* details_ = nullptr;
  QLabel* star_ = nullptr;
};
