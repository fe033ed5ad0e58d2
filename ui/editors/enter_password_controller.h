// The password prompt: the sheet shown over a document window whose database has an owner password. It
// decides whether the document is opened or closed: OK with the right password tells passwordEntered(true),
// Cancel (or Escape, or the sheet's close button) passwordEntered(false); either way the prompt then
// dismisses itself. A wrong password shows an alert over the prompt and keeps it open with the typed text,
// as often as the user likes.
//
// The typed text is compared with the password unit for unit (UTF-16), with no trimming or case folding, so
// a stored password that holds a lone surrogate is still matched exactly. The hint is shown as plain text.
//
// Main thread only; made by the identifier "EnterPasswordDialog" and shown in a Sheet, which owns it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class EnterPasswordController : public QWidget {
  Q_OBJECT

 public:
  explicit EnterPasswordController(QWidget* parent = nullptr);

  void setPassword(const QString& password) { password_ = password; }
  QString password() const { return password_; }
  void setHint(const QString& hint);
  QString hint() const { return hint_; }

  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* passwordLabel() const { return passwordLabel_; }
  QLabel* hintLabel() const { return hintLabel_; }
  QLineEdit* passwordText() const { return passwordText_; }

 public Q_SLOTS:
  void onOKClick();
  void onCancelClick();

 Q_SIGNALS:
  // The outcome, sent before the prompt dismisses itself.
  void passwordEntered(bool entered);

 private:
  QString password_;
  QString hint_;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QLineEdit* passwordText_ = nullptr;
};
