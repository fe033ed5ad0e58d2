#include "schedule_edit_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "conversions.h"
#include "localized_string.h"
#include "popover.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QDateEdit* makeDatePicker(QWidget* parent) {
  auto* picker = new QDateEdit(parent);
  // The days are calendar days counted in UTC: no time zone may move them.
  picker->setTimeSpec(Qt::UTC);
  picker->setCalendarPopup(true);
  picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  return picker;
}

}  // namespace

ScheduleEditController::ScheduleEditController(const quenz::TSchedule& schedule, QWidget* parent)
    : QWidget(parent), schedule_(schedule) {
  setObjectName(u"ScheduleEditController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);

  auto* dates = new QGridLayout;
  dates->setHorizontalSpacing(8);
  startLabel_ = new QLabel(this);
  startDate_ = makeDatePicker(this);
  finishCheckbox_ = new QCheckBox(this);
  finishDate_ = makeDatePicker(this);
  dates->addWidget(startLabel_, 0, 0);
  dates->addWidget(startDate_, 0, 1);
  dates->addWidget(finishCheckbox_, 1, 0);
  dates->addWidget(finishDate_, 1, 1);
  dates->setColumnStretch(2, 1);
  layout->addLayout(dates);

  scheduleType_ = new QTabWidget(this);
  layout->addWidget(scheduleType_);

  auto* daily = new QWidget(scheduleType_);
  daily->setObjectName(QString::fromLatin1(kDailyTab));
  auto* dailyLayout = new QVBoxLayout(daily);
  auto* dailyRow = new QHBoxLayout;
  repeatEveryLabel_ = new QLabel(daily);
  repeatEveryStepper_ = new QSpinBox(daily);
  repeatEveryStepper_->setRange(kMinRepeat, kMaxRepeat);
  // The field is the stepper's own, so the two always show the same count; whole numbers only.
  repeatEveryText_ = repeatEveryStepper_->findChild<QLineEdit*>();
  repeatEveryDays_ = new QLabel(daily);
  dailyRow->addWidget(repeatEveryLabel_);
  dailyRow->addWidget(repeatEveryStepper_);
  dailyRow->addWidget(repeatEveryDays_);
  dailyRow->addStretch();
  dailyLayout->addLayout(dailyRow);
  dailyLayout->addStretch();
  scheduleType_->addTab(daily, QString());

  auto* weekly = new QWidget(scheduleType_);
  weekly->setObjectName(QString::fromLatin1(kWeeklyTab));
  auto* weeklyLayout = new QGridLayout(weekly);
  weekType_ = new QComboBox(weekly);
  currentWeek_ = new QLabel(weekly);
  currentWeek_->setTextFormat(Qt::PlainText);
  weeklyLayout->addWidget(weekType_, 0, 0);
  weeklyLayout->addWidget(currentWeek_, 0, 1);
  for (int day = 0; day < 7; ++day) {
    weekDays_[day] = new QCheckBox(weekly);
    // Monday to Thursday down the first column, Friday to Sunday down the second.
    weeklyLayout->addWidget(weekDays_[day], 1 + day % 4, day / 4);
  }
  weeklyLayout->setRowStretch(5, 1);
  weeklyLayout->setColumnStretch(2, 1);
  scheduleType_->addTab(weekly, QString());

  auto* monthly = new QWidget(scheduleType_);
  monthly->setObjectName(QString::fromLatin1(kMonthlyTab));
  auto* monthlyLayout = new QVBoxLayout(monthly);
  auto* dayRow = new QHBoxLayout;
  onTheDayLabel_ = new QLabel(monthly);
  dayOfMonth_ = new QComboBox(monthly);
  dayOfMonth_->setMaxVisibleItems(12);
  dayOfMonthLabel_ = new QLabel(monthly);
  dayRow->addWidget(onTheDayLabel_);
  dayRow->addWidget(dayOfMonth_);
  dayRow->addWidget(dayOfMonthLabel_);
  dayRow->addStretch();
  monthlyLayout->addLayout(dayRow);
  auto* monthGrid = new QGridLayout;
  for (int m = 0; m < 12; ++m) {
    months_[m] = new QCheckBox(monthly);
    // Down the columns by quarter: January to March first.
    monthGrid->addWidget(months_[m], m % 3, m / 3);
  }
  monthlyLayout->addLayout(monthGrid);
  monthlyLayout->addStretch();
  scheduleType_->addTab(monthly, QString());

  // Filled at once, so that whoever shows the form (a popover measuring it first) sees its real size.
  viewDidLoad();
}

ScheduleEditController::~ScheduleEditController() = default;

ScheduleEditController* ScheduleEditController::present(const quenz::TSchedule& schedule, QWidget* anchor) {
  auto* editor = new ScheduleEditController(schedule);
  Popover::present(editor, anchor->rect(), anchor, RectEdge::MaxX);
  return editor;
}

quenz::TSchedule ScheduleEditController::schedule() const {
  std::lock_guard lock(scheduleMutex_);
  return schedule_;
}

void ScheduleEditController::setSchedule(const quenz::TSchedule& schedule) {
  {
    std::lock_guard lock(scheduleMutex_);
    schedule_ = schedule;
  }
  if (didLoad_) fillControls(schedule);
}

QString ScheduleEditController::selectedTabIdentifier() const {
  QWidget* page = scheduleType_->currentWidget();
  return page ? page->objectName() : QString();
}

QString ScheduleEditController::currentWeekText(quenz::QDate today) {
  return today.WeekOfYear() % 2 != 0 ? LocalizedString(17022, u"Current week is even"_s)
                                     : LocalizedString(17021, u"Current week is odd"_s);
}

uint16_t ScheduleEditController::repeatCountFromText(const QString& text) {
  const QString cleared = stringByClearingNonDigitalCharacters(text, u"."_s);
  bool ok = false;
  const double value = QLocale::c().toDouble(cleared, &ok);
  // A count that is no whole number of days the form can store is no count at all: the transaction form
  // saves it as every day.
  if (!ok || !std::isfinite(value) || value < 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

void ScheduleEditController::viewDidLoad() {
  if (didLoad_) return;
  didLoad_ = true;

  setWindowTitle(LocalizedString(17000, u"Schedule"_s));
  scheduleType_->setTabText(0, LocalizedString(17002, u"Daily"_s));
  scheduleType_->setTabText(1, LocalizedString(17003, u"Weekly"_s));
  scheduleType_->setTabText(2, LocalizedString(17004, u"Monthly"_s));
  startLabel_->setText(LocalizedString(17017, u"Start"_s));
  finishCheckbox_->setText(LocalizedString(17016, u"Finish"_s));
  repeatEveryLabel_->setText(LocalizedString(17013, u"Repeat every"_s));
  repeatEveryDays_->setText(LocalizedString(17014, u"day(s)"_s));
  weekType_->addItems({LocalizedString(17018, u"Every week"_s), LocalizedString(17019, u"Every odd week"_s),
                       LocalizedString(17020, u"Every even week"_s)});
  static const char16_t* const kWeekDays[7] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                               u"Friday", u"Saturday", u"Sunday"};
  for (int day = 0; day < 7; ++day) weekDays_[day]->setText(LocalizedString(200 + day, QString::fromUtf16(kWeekDays[day])));
  onTheDayLabel_->setText(LocalizedString(17009, u"On the"_s));
  dayOfMonthLabel_->setText(LocalizedString(17010, u"day of the month(s)"_s));
  static const char16_t* const kMonths[12] = {u"January", u"February", u"March",     u"April",
                                              u"May",     u"June",     u"July",      u"August",
                                              u"September", u"October", u"November", u"December"};
  for (int m = 0; m < 12; ++m) months_[m]->setText(LocalizedString(100 + m, QString::fromUtf16(kMonths[m])));
  currentWeek_->setText(currentWeekText(quenz::QDate::Today()));
  // Columns of check boxes as wide as their widest title, so that they line up as a table.
  int widest = 0;
  for (QCheckBox* box : months_) widest = std::max(widest, box->sizeHint().width());
  for (QCheckBox* box : months_) box->setMinimumWidth(widest);

  dayOfMonth_->clear();
  const QLocale locale;
  for (int day = 1; day <= 31; ++day) dayOfMonth_->addItem(locale.toString(day));
  dayOfMonth_->addItem(LocalizedString(17023, u"Last"_s));
  dayOfMonth_->addItem(LocalizedString(78, u"Penultimate"_s));

  fillControls(schedule());
  // Last, so that filling the controls and choosing the tab report nothing.
  connectControls();
}

void ScheduleEditController::fillControls(const quenz::TSchedule& schedule) {
  filling_ = true;
  finishCheckbox_->setChecked(schedule.End);
  finishDate_->setDate(calendarDateWithQDate(schedule.EndDate));
  finishDate_->setEnabled(schedule.End);
  startDate_->setDate(calendarDateWithQDate(schedule.BeginDate));
  weekType_->setCurrentIndex(schedule.WeekType);
  for (int day = 0; day < 7; ++day) weekDays_[day]->setChecked(schedule.WeekDays[day]);
  for (int m = 0; m < 12; ++m) months_[m]->setChecked(schedule.Months[m]);
  switch (schedule.ScheduleType) {
    case 2:
      repeatEveryStepper_->setValue(schedule.Day);
      scheduleType_->setCurrentIndex(0);
      break;
    case 3:
      scheduleType_->setCurrentIndex(1);
      break;
    case 4:
      dayOfMonth_->setCurrentIndex(std::clamp(int(schedule.Day) - 1, 0, dayOfMonth_->count() - 1));
      scheduleType_->setCurrentIndex(2);
      break;
    default:
      // Not scheduled: the form keeps the tab it opened on.
      break;
  }
  filling_ = false;
}

void ScheduleEditController::connectControls() {
  if (connected_) return;
  connected_ = true;
  connect(startDate_, &QDateEdit::dateChanged, this, &ScheduleEditController::onChange);
  connect(finishDate_, &QDateEdit::dateChanged, this, &ScheduleEditController::onChange);
  connect(finishCheckbox_, &QCheckBox::toggled, this, &ScheduleEditController::onChange);
  // The stepper sets its field's text without a signal of the field, and a field emptied or holding a
  // number outside the stepper's range changes no value: the two signals together hear every change.
  connect(repeatEveryStepper_, &QSpinBox::valueChanged, this, &ScheduleEditController::onChange);
  // A field left empty or out of range gets its last count back when its editing ends: read it again
  // then, whatever the stepper signalled on the way, so that the schedule holds the count the field shows.
  connect(repeatEveryStepper_, &QSpinBox::editingFinished, this, &ScheduleEditController::onChange);
  connect(repeatEveryText_, &QLineEdit::textChanged, this, &ScheduleEditController::onChange);
  connect(weekType_, &QComboBox::currentIndexChanged, this, &ScheduleEditController::onChange);
  connect(dayOfMonth_, &QComboBox::currentIndexChanged, this, &ScheduleEditController::onChange);
  for (QCheckBox* box : weekDays_) connect(box, &QCheckBox::toggled, this, &ScheduleEditController::onChange);
  for (QCheckBox* box : months_) connect(box, &QCheckBox::toggled, this, &ScheduleEditController::onChange);
  // Switching tabs switches the type.
  connect(scheduleType_, &QTabWidget::currentChanged, this, &ScheduleEditController::onChange);
}

void ScheduleEditController::onChange() {
  if (filling_) return;
  quenz::TSchedule copy = schedule();
  copy.End = finishCheckbox_->isChecked();
  copy.EndDate = getQDate(finishDate_->date());
  copy.BeginDate = getQDate(startDate_->date());
  finishDate_->setEnabled(copy.End);
  copy.WeekType = static_cast<int8_t>(weekType_->currentIndex());
  for (int day = 0; day < 7; ++day) copy.WeekDays[day] = weekDays_[day]->isChecked();
  for (int m = 0; m < 12; ++m) copy.Months[m] = months_[m]->isChecked();

  const QString tab = selectedTabIdentifier();
  if (tab == QLatin1String(kDailyTab)) {
    copy.ScheduleType = 2;
    copy.Day = repeatCountFromText(repeatEveryText_->text());
    if (copy.Day >= kMinRepeat && copy.Day <= kMaxRepeat && repeatEveryStepper_->value() != copy.Day) {
      filling_ = true;
      repeatEveryStepper_->setValue(copy.Day);
      filling_ = false;
    }
  } else if (tab == QLatin1String(kWeeklyTab)) {
    copy.ScheduleType = 3;
  } else if (tab == QLatin1String(kMonthlyTab)) {
    copy.ScheduleType = 4;
    copy.Day = static_cast<uint16_t>(dayOfMonth_->currentIndex() + 1);
  }

  {
    std::lock_guard lock(scheduleMutex_);
    schedule_ = copy;
  }
  Q_EMIT scheduleUpdated(copy);
}
