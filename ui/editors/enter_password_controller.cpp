/*
 * Builds the password form in the constructor and settles the prompt in two slots. The caller
 * hands in the password and the hint through the setters before the user answers; OK compares the
 * typed text with password_, and a mismatch leaves the form in place for another try. Both ways
 * out emit passwordEntered before they call dismissController.
 */
#include "enter_password_controller.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "alert.h"
#include "dismiss_controller.h"
#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

EnterPasswordController::EnterPasswordController(QWidget* parent) : QWidget(parent) {
  titleLabel_ = new QLabel(LocalizedString(16002, u"Password check"_s), this);
  QFont titleFont = titleLabel_->font();
  titleFont.setBold(true);
  titleLabel_->setFont(titleFont);
  passwordLabel_ = new QLabel(LocalizedString(15001, u"Password"_s), this);
  passwordText_ = new QLineEdit(this);
  passwordText_->setEchoMode(QLineEdit::Password);
  passwordText_->setMinimumWidth(240);
  passwordLabel_->setBuddy(passwordText_);
  // The hint comes from the document: never rich text.
  hintLabel_ = new QLabel(this);
  hintLabel_->setTextFormat(Qt::PlainText);
  hintLabel_->setWordWrap(true);
  hintLabel_->setForegroundRole(QPalette::PlaceholderText);

  okButton_ = new QPushButton(LocalizedString(1, u"OK"_s), this);
  cancelButton_ = new QPushButton(LocalizedString(2, u"Cancel"_s), this);
  okButton_->setDefault(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(okButton_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancelButton_, QDialogButtonBox::RejectRole);
  // The clicks go straight to the slots, not through the box's accepted and rejected signals; the
  // roles only let the box order the buttons as the platform expects.
  connect(okButton_, &QPushButton::clicked, this, &EnterPasswordController::onOKClick);
  connect(cancelButton_, &QPushButton::clicked, this, &EnterPasswordController::onCancelClick);

  auto* form = new QFormLayout;
  form->addRow(passwordLabel_, passwordText_);
  form->addRow(QString(), hintLabel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);
  layout->addWidget(titleLabel_);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setWindowTitle(titleLabel_->text());
  passwordText_->setFocus();
}

void EnterPasswordController::setHint(const QString& hint) {
  hint_ = hint;
  hintLabel_->setText(hint);
  // An empty hint hides the label, so no blank line stays under the field; a later non-empty hint
  // shows it again.
  hintLabel_->setVisible(!hint.isEmpty());
}

void EnterPasswordController::onOKClick() {
  // QString compares UTF-16 units: exactly the units stored in the database's header.
  if (passwordText_->text() == password_) {
    Q_EMIT passwordEntered(true);
    dismissController(this);
    return;
  }
  auto* alert = new Alert(this);
  alert->setMessageText(LocalizedString(1058, u"Invalid password!"_s));
  // The callback does the same whatever value it is given. Selecting all the text lets the next
  // key replace the wrong password.
  alert->beginSheetModalForWindow(this, [this](int) {
    passwordText_->setFocus();
    passwordText_->selectAll();
  });
}

void EnterPasswordController::onCancelClick() {
  Q_EMIT passwordEntered(false);
  dismissController(this);
}
