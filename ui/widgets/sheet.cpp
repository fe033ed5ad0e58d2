/*
 * Wraps a controller in a dialog and steers how it closes. reject() clicks a usable cancel button
 * and leaves the closing to its handler, or else calls dismiss(); that closes the dialog, whose
 * finished signal then sends didClose() and schedules the deletion.
 */
#include "sheet.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QVBoxLayout>

Sheet::Sheet(QWidget* controller, QWidget* window) : QDialog(window), controller_(controller) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (controller) {
    layout->addWidget(controller);
    controller->show();
    setWindowTitle(controller->windowTitle());
  }
  // Deleted once closed, however it closed; the controller goes with it.
  connect(this, &QDialog::finished, this, [this] {
    Q_EMIT didClose();
    deleteLater();
  });
}

Sheet* Sheet::present(QWidget* controller, QWidget* window) {
  auto* sheet = new Sheet(controller, window ? window->window() : nullptr);
  // open() is window-modal and returns at once; exec() would run a nested event loop.
  sheet->open();
  return sheet;
}

Sheet* Sheet::sheetForController(const QWidget* controller) {
  for (QWidget* w = controller ? controller->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* sheet = qobject_cast<Sheet*>(w)) return sheet;
    // The search ends at the nearest window, so a controller in a window of its own opened over a
    // sheet is not taken for the sheet's.
    if (w->isWindow()) break;
  }
  return nullptr;
}

void Sheet::setDefaultButton(QPushButton* button) {
  if (!button) return;
  button->setAutoDefault(true);
  button->setDefault(true);
}

void Sheet::dismiss() {
  if (dismissing_ || !isVisible()) return;
  dismissing_ = true;
  // The base version is named because the override below returns at once when dismissing_ is set,
  // which would leave the sheet open.
  QDialog::reject();
}

void Sheet::reject() {
  if (dismissing_) return;
  if (cancelButton_ && cancelButton_->isVisible() && cancelButton_->isEnabled()) {
    cancelButton_->click();
    return;
  }
  dismiss();
}
