// The base of the editors of one entry (account or account group, currency, transaction) that open in a
// popover: it answers the popover with the rules every such editor follows, so that each editor only says
// whether its entry is new, whether the form holds changes and how to save.
//
// - An existing entry is saved when its popover closes (outside click, or closing the popover by any means
//   other than Escape), if the form holds changes; Escape closes it without saving.
// - A new entry is saved only by its Save button; its popover stays open on an outside click while the form
//   holds changes.
// - Detaching the popover into a window shows the Save and Cancel buttons and turns saving on close off:
//   a detached form is saved only by Save, and closing its window saves nothing.
// - A stored entry that went while its form was open (deleted from a list, by an undo, by a merge) is never
//   written again, which would bring it back: the form closes without saving and tells the user so.
//
// Lives on the main thread, as a child of its popover (or of whatever window shows it).
#pragma once

#include <QPointer>
#include <QWidget>

#include "popover.h"

class Document;

class PopoverEditor : public QWidget, public PopoverDelegate {
  Q_OBJECT

 public:
  explicit PopoverEditor(QWidget* parent = nullptr);

  // Whether the form edits an entry that is not stored yet (its ID is 0).
  virtual bool isNewEntry() const = 0;
  virtual bool hasChanges() const = 0;
  // Writes the form's entry; called at most once per popover.
  virtual void saveData() = 0;
  // Whether the stored entry the form edits is still in the store; asked before every save of a stored
  // entry. Editors read the store here (inside the queue's turn).
  virtual bool entryStillStored() { return true; }

  // Closes the form for an entry that went meanwhile: nothing is saved, and an alert over the window the
  // form came from says why it closed.
  void loseEntry();
  // Loses the entry when it is no longer stored; whether it still is. Asked whenever the document being
  // watched announces a change (once the form has its entry), so that the form closes as soon as its entry
  // has gone.
  bool checkEntryStillStored();
  // Whether the form has read its entry (one that reads nothing counts as having it).
  virtual bool isLoaded() const { return true; }

  // The view holding Save and Cancel: shown for a new entry and once detached, hidden otherwise.
  void setButtonsView(QWidget* buttonsView);
  QWidget* buttonsView() const { return buttonsView_; }
  // Shows or hides the buttons view by the rule above; editors call it once they know their entry.
  void updateButtonsView();

  // Set by detaching and by Escape: closing then saves nothing.
  bool popoverDetached() const { return popoverDetached_; }
  void setPopoverDetached(bool detached) { popoverDetached_ = detached; }

  bool popoverShouldClose(Popover* popover) override;
  bool popoverShouldDetach(Popover* popover) override;
  void popoverDidDetach(Popover* popover) override;
  void popoverWillClose(Popover* popover) override;
  void cancelOperation(Popover* popover) override;

 public Q_SLOTS:
  // Save: ends the editing of the focused field, saves and dismisses.
  void onSaveClick();
  // Cancel: dismisses; it is only visible where closing saves nothing.
  void onCancelClick();

 protected:
  // Follows the document's announcements for the rule above (none for null), forgetting the previous one.
  void watchDocument(Document* document);
  // Told once when the entry is lost, before the form closes.
  virtual void entryLost() {}
  // Escape while the editor is shown outside a popover (a plain window) cancels the same way.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<QWidget> buttonsView_;
  bool popoverDetached_ = false;
  // Save already wrote the entry; the close that follows must not write it again.
  bool saved_ = false;
  bool lost_ = false;
  QMetaObject::Connection documentWatch_;
};
