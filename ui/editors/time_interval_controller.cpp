/*
 * Builds the two day pickers with the OK and Cancel buttons and turns a click into a result. The
 * caller sets the period first, the user then changes only the pickers, and OK emits their two
 * days before asking for the dismissal. The stored begin and end do not follow the user's picks,
 * so intervalSelected() is what carries the chosen days.
 */
#include "time_interval_controller.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include "dismiss_controller.h"
#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QDateTimeEdit* MakeDatePicker(QWidget* parent) {
  auto* picker = new QDateTimeEdit(parent);
  picker->setTimeSpec(Qt::UTC);
  picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  picker->setCalendarPopup(true);
  // Shown until setIntervalBegin() or setIntervalEnd() hands over a valid date.
  picker->setDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  picker->setMinimumWidth(130);
  return picker;
}

// A picker's day at 00:00 UTC.
QDateTime PickedDay(const QDateTimeEdit* picker) { return QDateTime(picker->date(), QTime(0, 0), Qt::UTC); }

}  // namespace

TimeIntervalController::TimeIntervalController(QWidget* parent) : QWidget(parent) {
  beginDate_ = MakeDatePicker(this);
  beginDate_->setObjectName(u"beginDate"_s);
  endDate_ = MakeDatePicker(this);
  endDate_->setObjectName(u"endDate"_s);
  auto* dash = new QLabel(u"–"_s, this);

  okButton_ = new QPushButton(LocalizedString(1, u"OK"_s), this);
  cancelButton_ = new QPushButton(LocalizedString(2, u"Cancel"_s), this);
  okButton_->setDefault(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(okButton_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancelButton_, QDialogButtonBox::RejectRole);
  connect(okButton_, &QPushButton::clicked, this, &TimeIntervalController::onOKButtonClick);
  connect(cancelButton_, &QPushButton::clicked, this, &TimeIntervalController::onCancelButtonClick);

  auto* pickers = new QHBoxLayout;
  pickers->addWidget(beginDate_);
  pickers->addWidget(dash);
  pickers->addWidget(endDate_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(14);
  layout->addLayout(pickers);
  layout->addWidget(buttons);
  setWindowTitle(LocalizedString(1025, u"Custom"_s));
}

void TimeIntervalController::setIntervalBegin(const QDateTime& begin) {
  intervalBegin_ = begin;
  // An invalid date is stored but leaves the picker on its former day. The conversion to UTC can
  // move the day: 1 March 00:00 at UTC+2 shows as the last day of February.
  if (begin.isValid()) beginDate_->setDateTime(begin.toUTC());
}

void TimeIntervalController::setIntervalEnd(const QDateTime& end) {
  intervalEnd_ = end;
  if (end.isValid()) endDate_->setDateTime(end.toUTC());
}

void TimeIntervalController::onOKButtonClick() {
  // Emitted before the dismissal, while the pickers can still be read. PickedDay() drops the time,
  // so 5 May 13:00 goes out as 5 May 00:00 UTC.
  Q_EMIT intervalSelected(PickedDay(beginDate_), PickedDay(endDate_));
  dismissController(this);
}

void TimeIntervalController::onCancelButtonClick() { dismissController(this); }
