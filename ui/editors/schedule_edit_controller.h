// The form that edits every field of one recurrence: its begin and (optional) end, and on three tabs the
// daily interval, the weekdays with the odd/even week rule, and the day of the month with the months.
//
// It has no Save or Cancel: every change of a control reads all controls into the schedule at once and
// reports the whole record by scheduleUpdated() to the form that opened it (the transaction form, whose
// onScheduleUpdated() takes it), which keeps it with its transaction until that is saved. Closing the form
// therefore needs nothing. The tab selected decides the type (daily 2, weekly 3, monthly 4); the fields of the other
// tabs are read and kept as well, and what the form does not show (Ghost) is kept as it came.
//
// Opening it:
//   auto* editor = new ScheduleEditController(schedule);
//   QObject::connect(editor, &ScheduleEditController::scheduleUpdated, form, &Form::onScheduleUpdated);
//   Popover::present(editor, button->rect(), button, RectEdge::MaxX);
// or ScheduleEditController::present(schedule, button), which does the first and last lines' work. The
// constructor fills the controls (viewDidLoad()); the form reports nothing until the user changes something.
//
// Lives on the main thread and makes no engine call. It holds its own copy of the schedule, replaced
// whole at each change.
#pragma once

#include <QWidget>
#include <array>
#include <mutex>

#include "schedule.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

class ScheduleEditController : public QWidget {
  Q_OBJECT

 public:
  // The identifiers of the tabs, in their order (items 0, 1, 2).
  static constexpr const char* kDailyTab = "daily";
  static constexpr const char* kWeeklyTab = "weekly";
  static constexpr const char* kMonthlyTab = "monthly";
  // What the repeat field takes.
  static constexpr int kMinRepeat = 1;
  static constexpr int kMaxRepeat = 10000;
  // Items of dayOfMonth: the days 1 to 31, then "Last" (Day 32) and "Penultimate" (Day 33).
  static constexpr int kDayItems = 33;

  explicit ScheduleEditController(const quenz::TSchedule& schedule = quenz::TSchedule(), QWidget* parent = nullptr);
  ~ScheduleEditController() override;

  // Makes the form for `schedule` and shows it in a popover beside `anchor` (the button that opens it),
  // on its right; the popover owns the form. The form, for connecting to scheduleUpdated().
  static ScheduleEditController* present(const quenz::TSchedule& schedule, QWidget* anchor);

  // The recurrence being edited, as a whole copy. Setting it after viewDidLoad() fills the controls again
  // (reporting nothing).
  quenz::TSchedule schedule() const;
  void setSchedule(const quenz::TSchedule& schedule);

  // Titles the controls and fills them from the schedule. Once; the constructor calls it.
  void viewDidLoad();

  // The controls, for the tests and the screenshots.
  QLabel* startLabel() const { return startLabel_; }
  QDateEdit* startDate() const { return startDate_; }
  QCheckBox* finishCheckbox() const { return finishCheckbox_; }
  QDateEdit* finishDate() const { return finishDate_; }
  QTabWidget* scheduleType() const { return scheduleType_; }
  QLabel* repeatEveryLabel() const { return repeatEveryLabel_; }
  QLineEdit* repeatEveryText() const { return repeatEveryText_; }
  QSpinBox* repeatEveryStepper() const { return repeatEveryStepper_; }
  QLabel* repeatEveryDays() const { return repeatEveryDays_; }
  QComboBox* weekType() const { return weekType_; }
  QLabel* currentWeek() const { return currentWeek_; }
  // Monday first.
  QCheckBox* weekDay(int index) const { return weekDays_.at(index); }
  QLabel* onTheDayLabel() const { return onTheDayLabel_; }
  QComboBox* dayOfMonth() const { return dayOfMonth_; }
  QLabel* dayOfMonthLabel() const { return dayOfMonthLabel_; }
  // January first.
  QCheckBox* month(int index) const { return months_.at(index); }
  // The identifier of the selected tab ("daily", "weekly", "monthly").
  QString selectedTabIdentifier() const;

  // "Current week is even" when the 0-based week of the year of `today` is odd, else "Current week is
  // odd": the text counts weeks from 1, as the week types do.
  static QString currentWeekText(quenz::QDate today);
  // The repeat count as typed: digits, "-" and "." only, read as a whole number; 0 when that makes no
  // number from 0 to 65535.
  static uint16_t repeatCountFromText(const QString& text);

 public Q_SLOTS:
  // Reads all controls into the schedule and reports it.
  void onChange();

 Q_SIGNALS:
  // After every change of a control: the whole recurrence as the form now holds it.
  void scheduleUpdated(const quenz::TSchedule& schedule);

 private:
  void fillControls(const quenz::TSchedule& schedule);
  void connectControls();

  mutable std::mutex scheduleMutex_;
  quenz::TSchedule schedule_;
  bool didLoad_ = false;
  bool connected_ = false;
  // Set while the controls are filled, so that filling reports nothing.
  bool filling_ = false;

  QLabel* startLabel_ = nullptr;
  QDateEdit* startDate_ = nullptr;
  QCheckBox* finishCheckbox_ = nullptr;
  QDateEdit* finishDate_ = nullptr;
  QTabWidget* scheduleType_ = nullptr;
  QLabel* repeatEveryLabel_ = nullptr;
  QLineEdit* repeatEveryText_ = nullptr;
  QSpinBox* repeatEveryStepper_ = nullptr;
  QLabel* repeatEveryDays_ = nullptr;
  QComboBox* weekType_ = nullptr;
  QLabel* currentWeek_ = nullptr;
  std::array<QCheckBox*, 7> weekDays_{};
  QLabel* onTheDayLabel_ = nullptr;
  QComboBox* dayOfMonth_ = nullptr;
  QLabel* dayOfMonthLabel_ = nullptr;
  std::array<QCheckBox*, 12> months_{};
};
