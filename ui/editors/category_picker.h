// The category and payee menus of the transaction form: "none", a separator, then one item per row of a
// category tree; a row with children opens a submenu whose first item is the row itself, so that the
// depth of the menus follows the tree. A pick hands the row (nullptr for "none") to the owner.
//
// Main thread only. The menu is a new widget owned by the parent given. Trees from damaged files may be
// deep: submenus are made as one walk with its own stack, never by recursion.
#pragma once

#include <functional>
#include <vector>

#include "view_node.h"

class QMenu;
class QWidget;

class CategoryPicker {
 public:
  using Pick = std::function<void(const ViewNodePtr& row)>;

  // With `parentRow` null the first item is "none"; else it is the parent row itself. Each category item
  // carries its category's ID as its data ("none" carries none).
  static QMenu* getCategoriesMenu(const ViewNodePtr& parentRow, const std::vector<ViewNodePtr>& rows, const Pick& pick,
                                  QWidget* parent);
};
