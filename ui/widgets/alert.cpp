/*
 * Builds a message dialog with an icon, two texts and a row of buttons, shows it window-modally
 * and reports the chosen button through a callback. Buttons are added before it is shown, and
 * their order of adding fixes both their response codes and their places. Clicks and dismissal
 * both end in one function, which closes the dialog, calls the handler and schedules deletion, so
 * a shown alert must live on the heap and serves once.
 */
#include "alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

Alert::Alert(QWidget* parent) : QDialog(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  outer->setSpacing(16);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  outer->addWidget(icon_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  message_ = new QLabel(this);
  informative_ = new QLabel(this);
  for (QLabel* label : {message_, informative_}) {
    // Markup characters in a message are shown literally instead of being interpreted as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(260);
    column->addWidget(label);
  }
  QFont bold = message_->font();
  bold.setBold(true);
  message_->setFont(bold);
  informative_->hide();
  buttonRow_ = new QHBoxLayout;
  // Keeps index 0 of the row, pushing the buttons right; addButton() inserts at 1 and relies on
  // it.
  buttonRow_->addStretch(1);
  column->addSpacing(4);
  column->addLayout(buttonRow_);
  outer->addLayout(column, 1);
  setAlertStyle(Style::Warning);
}

void Alert::setMessageText(const QString& text) { message_->setText(text); }
QString Alert::messageText() const { return message_->text(); }

void Alert::setInformativeText(const QString& text) {
  informative_->setText(text);
  informative_->setVisible(!text.isEmpty());
}
QString Alert::informativeText() const { return informative_->text(); }

void Alert::setAlertStyle(Style style) {
  style_ = style;
  const QStyle::StandardPixmap pixmap = style == Style::Critical        ? QStyle::SP_MessageBoxCritical
                                        : style == Style::Informational ? QStyle::SP_MessageBoxInformation
                                                                        : QStyle::SP_MessageBoxWarning;
  // The parameter hides QWidget::style(), hence the explicit this.
  const int extent = this->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon_->setPixmap(this->style()->standardIcon(pixmap, nullptr, this).pixmap(extent, extent));
}

QPushButton* Alert::addButton(const QString& title) {
  auto* button = new QPushButton(title, this);
  // Taken before the append, so the first button answers FirstButtonReturn and the third
  // FirstButtonReturn + 2.
  const int response = FirstButtonReturn + static_cast<int>(buttons_.size());
  connect(button, &QPushButton::clicked, this, [this, response] { finish(response); });
  // The first button stands at the right end, where the eye ends reading the row.
  buttonRow_->insertWidget(1, button);
  if (buttons_.isEmpty()) {
    button->setDefault(true);
    button->setAutoDefault(true);
  } else {
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then follow
    // the focus to this one.
    button->setAutoDefault(false);
  }
  buttons_.append(button);
  return button;
}

void Alert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> completionHandler) {
  handler_ = std::move(completionHandler);
  // Guarantees a way out, and that first() below has an element.
  if (buttons_.isEmpty()) addButton(LocalizedString(1, u"OK"_s));
  // Without the Dialog flag the reparented alert would be embedded in the window as a plain child.
  if (window) setParent(window->window(), windowFlags() | Qt::Dialog);
  adjustSize();
  // open() is window-modal and returns at once; exec() would run a nested event loop.
  open();
  buttons_.first()->setFocus(Qt::OtherFocusReason);
}

// Escape and the close box arrive here. A lone button counts as pressed; among several, the first
// whose title equals the localized Cancel does. With no such title the alert stays open.
void Alert::reject() {
  if (buttons_.size() == 1) {
    finish(FirstButtonReturn);
    return;
  }
  const QString cancel = LocalizedString(2, u"Cancel"_s);
  for (qsizetype i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->text() == cancel) {
      finish(FirstButtonReturn + static_cast<int>(i));
      return;
    }
  }
}

void Alert::finish(int response) {
  if (finished_) return;
  finished_ = true;
  done(response);
  // The handler runs once the sheet is gone, so that it may put up another one on the same window.
  if (handler_) handler_(response);
  // Deferred, since the clicked signal of a child button may still be on the stack.
  deleteLater();
}
