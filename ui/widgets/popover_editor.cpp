#include "popover_editor.h"

#include <QKeyEvent>

#include "alert.h"
#include "document.h"
#include "dismiss_controller.h"
#include "localized_string.h"
#include "notifications.h"

using namespace Qt::Literals::StringLiterals;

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
    if (!checkEntryStillStored()) return;
    saved_ = true;
    saveData();
  }
}

bool PopoverEditor::checkEntryStillStored() {
  if (lost_) return false;
  if (isNewEntry() || entryStillStored()) return true;
  loseEntry();
  return false;
}

void PopoverEditor::loseEntry() {
  if (lost_) return;
  lost_ = true;
  // Nothing may be written for an entry that is gone: closing saves nothing.
  popoverDetached_ = true;
  saved_ = true;
  entryLost();
  // The alert goes on the window the form was opened from: a window-modal one over the popover would
  // close it anyway, and a detached form's own window is about to go.
  Popover* popover = Popover::popoverForController(this);
  QWidget* from = popover ? popover->parentWidget() : parentWidget();
  QWidget* host = from ? from->window() : nullptr;
  dismissController(this);
  if (!host) return;
  // Once the popover has gone: showing a modal window closes the open popups, this one among them, which
  // may be closing right now.
  QMetaObject::invokeMethod(host, [host] {
    auto* alert = new Alert(host);
    alert->setAlertStyle(Alert::Style::Informational);
    alert->setMessageText(LocalizedStringForKey(u"PopoverEditor.EntryDeleted"_s,
                                                u"This entry was deleted meanwhile; its form has been closed."_s));
    alert->beginSheetModalForWindow(host);
  }, Qt::QueuedConnection);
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
    if (!checkEntryStillStored()) return;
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

void PopoverEditor::watchDocument(Document* document) {
  disconnect(documentWatch_);
  if (!document) return;
  // An entry deleted while the form is open (from a list, by an undo, by a merge) must not come back by a
  // save.
  documentWatch_ = connect(document, &Document::posted, this, [this](const QString& name) {
    if (name == kUpdateDataNotification && isLoaded()) checkEntryStillStored();
  });
}
