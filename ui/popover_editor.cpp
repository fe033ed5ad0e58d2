#include "popover_editor.h"

#include <QKeyEvent>

#include "dismiss_controller.h"

PopoverEditor::PopoverEditor(QWidget* parent) : QWidget(parent) {}

void PopoverEditor::setButtonsView(QWidget* buttonsView) {
  buttonsView_ = buttonsView;
  updateButtonsView();
}

void PopoverEditor::updateButtonsView() {
  if (buttonsView_) buttonsView_->setVisible(isNewEntry() || popoverDetached_);
}

bool PopoverEditor::popoverShouldClose(Popover*) { return !isNewEntry() || !hasChanges(); }

bool PopoverEditor::popoverShouldDetach(Popover*) { return true; }

void PopoverEditor::popoverDidDetach(Popover*) {
  popoverDetached_ = true;
  if (buttonsView_) buttonsView_->show();
}

void PopoverEditor::popoverWillClose(Popover*) {
  if (!popoverDetached_ && !saved_ && !isNewEntry() && hasChanges()) {
    saved_ = true;
    saveData();
  }
}

void PopoverEditor::cancelOperation(Popover*) {
  popoverDetached_ = true;
  dismissController(this);
}

void PopoverEditor::onSaveClick() {
  // Moving the focus ends the editing of the field being typed in, so that its text is what is saved.
  if (auto* button = qobject_cast<QWidget*>(sender())) {
    button->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* focused = focusWidget()) {
    focused->clearFocus();
  }
  if (!saved_) {
    saved_ = true;
    saveData();
  }
  dismissController(this);
}

void PopoverEditor::onCancelClick() { dismissController(this); }

void PopoverEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !Popover::popoverForController(this)) {
    event->accept();
    cancelOperation(nullptr);
    return;
  }
  // In a popover, the popover presses the default button; shown in a plain window, the editor does.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !Popover::popoverForController(this) && Popover::pressDefaultButton(this)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
