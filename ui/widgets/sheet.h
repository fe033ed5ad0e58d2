// A sheet: a controller (the password prompt, the custom period) shown over a window, window-modal, so
// that the window waits for it while the rest of the application goes on.
//
// A sheet never runs an event loop of its own: present() shows it and returns at once, and the controller
// reports its outcome to its delegate and dismisses itself (dismissController). Escape and the window's
// close button press the controller's cancel button when it names one, so the delegate always hears of
// the outcome; without one they just close the sheet.
//
// Lives on the main thread. The sheet is a child of the window it covers, takes the controller as its
// child and deletes itself, with the controller, once it has closed.
#pragma once

#include <QDialog>
#include <QPointer>

#include <QAbstractButton>
class QPushButton;

class Sheet : public QDialog {
  Q_OBJECT

 public:
  // Shows `controller` as a sheet on the top-level window of `window`; returns at once.
  static Sheet* present(QWidget* controller, QWidget* window);
  // The sheet around a controller, or none when it is not shown in one.
  static Sheet* sheetForController(const QWidget* controller);

  QWidget* contentViewController() const { return controller_; }
  // The button that Escape and the window's close button press.
  void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
  // The button that Return presses.
  void setDefaultButton(QPushButton* button);
  // Closes the sheet at once (the controller dismissing itself).
  void dismiss();

 Q_SIGNALS:
  // Sent once the sheet has closed, before it is deleted.
  void didClose();

 public Q_SLOTS:
  void reject() override;

 private:
  Sheet(QWidget* controller, QWidget* window);

  QPointer<QWidget> controller_;
  QPointer<QAbstractButton> cancelButton_;
  bool dismissing_ = false;
};
