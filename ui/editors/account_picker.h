// The accounts menu of the transaction form: one item per account of the sidebar's rows, the accounts of a
// group indented below the group's name, which is a disabled header; a pick hands the account's row to
// the owner.
//
// Main thread only. The menu is a new widget each time, owned by the parent given; the rows are read, not
// kept beyond the menu's life.
#pragma once

#include <functional>
#include <vector>

#include "view_node.h"

class QMenu;
class QWidget;

class AccountPicker {
 public:
  using Pick = std::function<void(const ViewNodePtr& row)>;

  // Rows of any other type than account and account group are left out. Each account item carries its
  // account's ID as its data.
  static QMenu* getAccountsMenu(const std::vector<ViewNodePtr>& rows, const Pick& pick, QWidget* parent);
};
