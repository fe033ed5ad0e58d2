/*
 * Builds the nested menus for choosing from a category tree, with a list of menus still to fill in
 * place of recursion. A row with children gets a submenu, which is queued together with those
 * children and filled on a later turn.
 */
#include "category_picker.h"

#include <QMenu>
#include <utility>

#include "category.h"
#include "conversions.h"
#include "localized_string.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A row without a category object falls back to the row's own ID and icon 0. The lambda holds
// copies of the row and the callback, as both are needed long after this call.
QAction* addRowItem(QMenu* menu, const ViewNodePtr& row, const CategoryPicker::Pick& pick) {
  const uint32_t icon = row->Category ? row->Category->Data.ImageIndex : 0;
  const uint64_t id = row->Category ? row->Category->Header.ID : row->ID;
  QAction* item = menu->addAction(QIcon(QPixmap::fromImage(Utils::makeIcon(icon, row->Name, id, true))),
                                  displayString(row->Name));
  item->setData(QVariant::fromValue<quint64>(id));
  QObject::connect(item, &QAction::triggered, menu, [pick, row] { pick(row); });
  return item;
}

}  // namespace

QMenu* CategoryPicker::getCategoriesMenu(const ViewNodePtr& parentRow, const std::vector<ViewNodePtr>& rows,
                                         const Pick& pick, QWidget* parent) {
  auto* top = new QMenu(parent);
  // Each pending entry is a menu still to fill: its parent row (null for the top) and its rows.
  std::vector<std::pair<QMenu*, std::pair<ViewNodePtr, const std::vector<ViewNodePtr>*>>> pending;
  pending.push_back({top, {parentRow, &rows}});
  while (!pending.empty()) {
    // Copied out, because pop_back() destroys the entry and the loop below adds new ones. The
    // filling order does not show, since each submenu is already attached to its item.
    auto [menu, work] = pending.back();
    pending.pop_back();
    const auto& [parentOfMenu, children] = work;
    if (parentOfMenu) {
      addRowItem(menu, parentOfMenu, pick);
    } else {
      QAction* none = menu->addAction(LocalizedString(2030, u"none"_s));
      QObject::connect(none, &QAction::triggered, menu, [pick] { pick(nullptr); });
    }
    menu->addSeparator();
    for (const ViewNodePtr& row : *children) {
      if (!row) continue;
      QAction* item = addRowItem(menu, row, pick);
      if (!row->AllNodes.empty()) {
        auto* submenu = new QMenu(menu);
        item->setMenu(submenu);
        pending.push_back({submenu, {row, &row->AllNodes}});
      }
    }
  }
  return top;
}
