#include "account_picker.h"

#include <QMenu>

#include "account.h"
#include "conversions.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

QMenu* AccountPicker::getAccountsMenu(const std::vector<ViewNodePtr>& rows, const Pick& pick, QWidget* parent) {
  auto* menu = new QMenu(parent);
  for (const ViewNodePtr& row : rows) {
    if (!row) continue;
    const QString name = displayString(row->Name);
    if (row->Type == ViewNode::kAccount) {
      const uint32_t icon = row->Account ? row->Account->Data.ImageIndex : 0;
      const uint64_t id = row->Account ? row->Account->Header.ID : row->ID;
      // Menus have no indentation levels of their own: the accounts stand a few spaces in from the group
      // headers, as they do in the sidebar.
      QAction* item = menu->addAction(u"    "_s + name);
      item->setIcon(QIcon(QPixmap::fromImage(Utils::makeIcon(icon, row->Name, id, true))));
      item->setData(QVariant::fromValue<quint64>(id));
      QObject::connect(item, &QAction::triggered, menu, [pick, row] { pick(row); });
    } else if (row->Type == ViewNode::kAccountGroup) {
      QAction* header = menu->addAction(name);
      header->setEnabled(false);
    }
  }
  return menu;
}
