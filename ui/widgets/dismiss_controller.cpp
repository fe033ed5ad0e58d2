#include "dismiss_controller.h"

#include <QWidget>

#include "popover.h"
#include "sheet.h"

void dismissController(QWidget* controller) {
  if (!controller) return;
  // The nearest container is the one that shows the controller: a sheet may sit over a popover.
  for (QWidget* w = controller->parentWidget(); w; w = w->parentWidget()) {
    if (auto* popover = qobject_cast<Popover*>(w)) {
      popover->dismiss();
      return;
    }
    if (auto* sheet = qobject_cast<Sheet*>(w)) {
      sheet->dismiss();
      return;
    }
  }
  controller->window()->close();
}
