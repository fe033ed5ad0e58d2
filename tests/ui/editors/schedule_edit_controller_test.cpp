// The schedule form: what each control stores, what the form shows of a stored schedule, and what the
// stored recurrences then do in a document: later occurrences appear as ghost rows of the transactions
// tree, and those due by today are posted by the next query.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QDateTimeEdit>
#include <QCoreApplication>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account.h"
#include "accounts.h"
#include "conversions.h"
#include "database.h"
#include "document.h"
#include "engine/clock_fixture.h"
#include "localized_string.h"
#include "popover.h"
#include "schedule_edit_controller.h"
#include "schedule_edit_controller_delegate.h"
#include "time_interval.h"
#include "transactions.h"
#include "transaction_edit_controller.h"
#include "transaction_edit_view.h"
#include "transactions_controller.h"
#include "transactions_model.h"

using namespace Qt::Literals::StringLiterals;

// Follows a schedule from the controls of the form to the rows it produces in a document. The
// first tests work the form alone and read the schedules its signal carries, which is why
// TSchedule is declared a metatype here. The next ones store such a schedule with a transaction
// and query the document under a fixed clock. A query also posts what is due, so the order of
// clock changes and queries decides the result. The last ones open the form from the transaction
// form, whose draft follows each edit until it is saved.
Q_DECLARE_METATYPE(quenz::TSchedule)

namespace {

// Tuesday 10 March 2026, the day the tests run on.
const quenz::QDate kToday(2026, 2, 10);

// quenz::QDate counts months from 0, while the tests write them from 1: Day(2026, 3, 10) becomes
// QDate(2026, 2, 10), the same day as kToday.
quenz::QDate Day(int year, int month1, int day) { return quenz::QDate(year, month1 - 1, day); }

class ScheduleFormTest : public quenz::testing::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    // The clock has to stand before a schedule or a form is made, since results such as the
    // current week depend on today.
    At(kToday);
    SetStringTableLanguages({u"en"_s});
  }

  // The default schedule of a new transaction, of the type.
  static quenz::TSchedule Schedule(uint8_t type) {
    // The types used in these tests are 0 for not scheduled, 2 for daily, 3 for weekly and 4 for
    // monthly. The other fields keep their defaults.
    quenz::TSchedule schedule;
    schedule.ScheduleType = type;
    return schedule;
  }
};

void SetDate(QDateEdit* picker, quenz::QDate date) { picker->setDate(calendarDateWithQDate(date)); }

// Takes the accessor as a member pointer, so one helper serves the week days and the months. It
// sets every box and not just those in `on`: with {0, 3} of 7, the boxes 1, 2, 4, 5 and 6 are
// cleared even if they were ticked by default. A box that changes can cause a report of its own,
// so a caller looks at the last one.
void OnlyChecked(QCheckBox* (ScheduleEditController::*box)(int) const, ScheduleEditController& form, int count,
                 const std::set<int>& on) {
  for (int i = 0; i < count; ++i) (form.*box)(i)->setChecked(on.count(i) != 0);
}

// One edit of the form: `initial` is loaded, `act` works the controls, and `expect` turns a copy
// of `initial` into the wanted result.
struct FormCase {
  const char* name;
  quenz::TSchedule initial;
  std::function<void(ScheduleEditController&)> act;
  // What the act changes in the initial schedule; everything else must come back as it was.
  std::function<void(quenz::TSchedule&)> expect;
};

TEST_F(ScheduleFormTest, EachControlStoresTheScheduleItStandsFor) {
  quenz::TSchedule ghostWeekly = Schedule(3);
  // Set in the data and not through a control, so the case shows that an unrelated edit leaves the
  // flag alone.
  ghostWeekly.Ghost = true;
  quenz::TSchedule ending = Schedule(2);
  ending.End = true;
  quenz::TSchedule dailyThree = Schedule(2);
  dailyThree.Day = 3;
  quenz::TSchedule dailyFour = Schedule(2);
  dailyFour.Day = 4;
  const std::vector<FormCase> cases = {
      {"daily every 3 days", Schedule(2), [](auto& f) { f.repeatEveryText()->setText(u"3"_s); },
       [](auto& s) { s.Day = 3; }},
      {"daily stepped up", dailyFour, [](auto& f) { f.repeatEveryStepper()->stepUp(); }, [](auto& s) { s.Day = 5; }},
      {"daily with an empty field", dailyFour, [](auto& f) { f.repeatEveryText()->setText(QString()); },
       [](auto& s) { s.Day = 0; }},
      {"weekly on Monday and Thursday of odd weeks", dailyThree,
       [](auto& f) {
         f.scheduleType()->setCurrentIndex(1);
         // Item 0 stands for every week, 1 for odd weeks and 2 for even ones; the index is stored
         // as WeekType.
         f.weekType()->setCurrentIndex(1);
         OnlyChecked(&ScheduleEditController::weekDay, f, 7, {0, 3});
       },
       [](auto& s) {
         s.ScheduleType = 3;  // Day 3 stays: only a daily or monthly schedule reads it
         s.WeekType = 1;
         // Both WeekDays and the boxes start with Monday, so boxes 0 and 3 are Monday and
         // Thursday.
         s.WeekDays = {true, false, false, true, false, false, false};
       }},
      {"weekly on even weeks", Schedule(3), [](auto& f) { f.weekType()->setCurrentIndex(2); },
       [](auto& s) { s.WeekType = 2; }},
      {"monthly on the last day of January and July", Schedule(3),
       [](auto& f) {
         f.scheduleType()->setCurrentIndex(2);
         // The stored day is the index plus 1. Items 0 to 30 are the days 1 to 31, item 31 is the
         // last day, stored as 32, and item 32 the penultimate, stored as 33.
         f.dayOfMonth()->setCurrentIndex(31);
         OnlyChecked(&ScheduleEditController::month, f, 12, {0, 6});
       },
       [](auto& s) {
         s.ScheduleType = 4;
         s.Day = 32;
         s.Months = {true, false, false, false, false, false, true, false, false, false, false, false};
       }},
      {"monthly on the penultimate day", Schedule(4), [](auto& f) { f.dayOfMonth()->setCurrentIndex(32); },
       [](auto& s) { s.Day = 33; }},
      {"monthly on the 15th", Schedule(4), [](auto& f) { f.dayOfMonth()->setCurrentIndex(14); },
       [](auto& s) { s.Day = 15; }},
      {"begin and end", Schedule(4),
       [](auto& f) {
         SetDate(f.startDate(), Day(2026, 3, 1));
         f.finishCheckbox()->setChecked(true);
         SetDate(f.finishDate(), Day(2026, 6, 30));
       },
       [](auto& s) {
         s.BeginDate = Day(2026, 3, 1);
         s.End = true;
         s.EndDate = Day(2026, 6, 30);
         s.Day = 1;  // read from "1", the day the monthly tab showed
       }},
      {"finish unticked", ending, [](auto& f) { f.finishCheckbox()->setChecked(false); },
       [](auto& s) { s.End = false; }},
      {"a ghost stays a ghost", ghostWeekly, [](auto& f) { f.weekDay(6)->setChecked(false); },
       [](auto& s) { s.WeekDays[6] = false; }},
      {"daily tab chosen", Schedule(4), [](auto& f) { f.scheduleType()->setCurrentIndex(0); },
       [](auto& s) {
         s.ScheduleType = 2;
         s.Day = 1;  // the repeat field's count
       }},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleEditController form(c.initial);
    form.viewDidLoad();
    // Attached after loading, so that it records only what the edit causes.
    QSignalSpy spy(&form, &ScheduleEditController::scheduleUpdated);
    c.act(form);
    quenz::TSchedule expected = c.initial;
    c.expect(expected);
    // An edit that touches several controls reports several times, with intermediate schedules;
    // only the last report has to be complete.
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.last().at(0).value<quenz::TSchedule>() == expected);
    EXPECT_TRUE(form.schedule() == expected);
    // The finish date can be edited exactly while the schedule has an end.
    EXPECT_EQ(form.finishDate()->isEnabled(), expected.End);
  }
}

TEST_F(ScheduleFormTest, OpeningShowsTheStoredScheduleAndReportsNothing) {
  struct Case {
    const char* name;
    uint8_t type;
    uint16_t day;
    int8_t weekType;
    bool end;
    const char* tab;
    int dayItem;  // -1: not looked at
    QString repeat;
  };
  // The repeat field shows Day only for a daily schedule: the weekly case has Day 9 and still
  // shows "1". For a monthly one the item is Day minus 1, held within 0 to 32, so day 0 gives item
  // 0 and day 40 gives item 32.
  const Case cases[] = {
      {"daily every 5 days", 2, 5, 0, false, "daily", -1, u"5"_s},
      {"weekly, even weeks", 3, 9, 2, true, "weekly", -1, u"1"_s},
      {"monthly on the last day", 4, 32, 0, false, "monthly", 31, u"1"_s},
      {"monthly on the penultimate day", 4, 33, 0, false, "monthly", 32, u"1"_s},
      {"monthly on day 0", 4, 0, 0, false, "monthly", 0, u"1"_s},
      {"monthly beyond the items", 4, 40, 0, false, "monthly", 32, u"1"_s},
      {"monthly on the 7th", 4, 7, 1, false, "monthly", 6, u"1"_s},
      {"not scheduled keeps the first tab", 0, 1, 0, false, "daily", 0, u"1"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quenz::TSchedule schedule = Schedule(c.type);
    schedule.Day = c.day;
    schedule.WeekType = c.weekType;
    schedule.End = c.end;
    schedule.BeginDate = Day(2026, 2, 1);
    schedule.EndDate = Day(2026, 12, 31);
    // A mixed pattern, so that a box tied to the wrong index shows up.
    schedule.WeekDays = {false, true, false, false, true, false, false};
    schedule.Months[3] = false;
    ScheduleEditController form(schedule);
    // Attached before loading, unlike in the test above, because here a report made while the
    // controls are being filled would be an error.
    QSignalSpy spy(&form, &ScheduleEditController::scheduleUpdated);
    form.viewDidLoad();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(form.selectedTabIdentifier(), QString::fromLatin1(c.tab));
    EXPECT_EQ(form.repeatEveryText()->text(), c.repeat);
    EXPECT_EQ(form.repeatEveryStepper()->value(), c.repeat.toInt());
    if (c.dayItem >= 0) {
      EXPECT_EQ(form.dayOfMonth()->currentIndex(), c.dayItem);
    }
    EXPECT_EQ(form.weekType()->currentIndex(), c.weekType);
    EXPECT_EQ(form.finishCheckbox()->isChecked(), c.end);
    EXPECT_EQ(form.finishDate()->isEnabled(), c.end);
    EXPECT_EQ(getQDate(form.startDate()->date()), schedule.BeginDate);
    EXPECT_EQ(getQDate(form.finishDate()->date()), schedule.EndDate);
    for (int day = 0; day < 7; ++day) EXPECT_EQ(form.weekDay(day)->isChecked(), schedule.WeekDays[day]) << day;
    for (int m = 0; m < 12; ++m) EXPECT_EQ(form.month(m)->isChecked(), schedule.Months[m]) << m;
    // Nothing changed yet: the form still holds the schedule as it came.
    EXPECT_TRUE(form.schedule() == schedule);
  }
}

TEST_F(ScheduleFormTest, TextsAndItems) {
  ScheduleEditController form(Schedule(4));
  form.viewDidLoad();
  EXPECT_EQ(form.windowTitle(), u"Schedule"_s);
  EXPECT_EQ(form.scheduleType()->tabText(0), u"Daily"_s);
  EXPECT_EQ(form.scheduleType()->tabText(1), u"Weekly"_s);
  EXPECT_EQ(form.scheduleType()->tabText(2), u"Monthly"_s);
  EXPECT_EQ(form.startLabel()->text(), u"Start"_s);
  EXPECT_EQ(form.finishCheckbox()->text(), u"Finish"_s);
  EXPECT_EQ(form.repeatEveryLabel()->text(), u"Repeat every"_s);
  EXPECT_EQ(form.repeatEveryDays()->text(), u"day(s)"_s);
  EXPECT_EQ(form.onTheDayLabel()->text(), u"On the"_s);
  EXPECT_EQ(form.dayOfMonthLabel()->text(), u"day of the month(s)"_s);
  ASSERT_EQ(form.weekType()->count(), 3);
  EXPECT_EQ(form.weekType()->itemText(0), u"Every week"_s);
  EXPECT_EQ(form.weekType()->itemText(1), u"Every odd week"_s);
  EXPECT_EQ(form.weekType()->itemText(2), u"Every even week"_s);
  EXPECT_EQ(form.weekDay(0)->text(), u"Monday"_s);
  EXPECT_EQ(form.weekDay(6)->text(), u"Sunday"_s);
  EXPECT_EQ(form.month(0)->text(), u"January"_s);
  EXPECT_EQ(form.month(11)->text(), u"December"_s);
  // The 31 numbered days, followed by the two entries counted from the end of the month.
  ASSERT_EQ(form.dayOfMonth()->count(), ScheduleEditController::kDayItems);
  EXPECT_EQ(form.dayOfMonth()->itemText(0), u"1"_s);
  EXPECT_EQ(form.dayOfMonth()->itemText(30), u"31"_s);
  EXPECT_EQ(form.dayOfMonth()->itemText(31), u"Last"_s);
  EXPECT_EQ(form.dayOfMonth()->itemText(32), u"Penultimate"_s);
  // These names are the identifiers that selectedTabIdentifier() returns, so they stay the same in
  // every language, unlike the tab titles.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form.scheduleType()->widget(i)->objectName(),
                                        QString::fromLatin1(std::array{"daily", "weekly", "monthly"}[i]));

  SetStringTableLanguages({u"ru"_s});
  ScheduleEditController russian(Schedule(3));
  russian.viewDidLoad();
  EXPECT_EQ(russian.windowTitle(), u"Расписание"_s);
  EXPECT_EQ(russian.weekDay(0)->text(), u"Понедельник"_s);
  SetStringTableLanguages({u"en"_s});
}

// The text counts weeks from 1 and WeekOfYear() from 0, so the parity looks reversed: 10 March
// lies in week 10, which is the eleventh week and reads as odd.
TEST_F(ScheduleFormTest, CurrentWeekCountsWeeksFromOne) {
  struct Case {
    quenz::QDate today;
    int week;  // 0-based, as the scheduler counts
    QString text;
  };
  const Case cases[] = {
      {Day(2026, 1, 1), 0, u"Current week is odd"_s},    // Thursday: week 0 holds 1 January
      {Day(2026, 1, 4), 0, u"Current week is odd"_s},    // the Sunday after it
      {Day(2026, 1, 5), 1, u"Current week is even"_s},   // the first Monday starts week 1
      {Day(2026, 3, 10), 10, u"Current week is odd"_s},  // the tests' today
      {Day(2026, 3, 16), 11, u"Current week is even"_s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.today.WeekOfYear(), c.week);
    EXPECT_EQ(ScheduleEditController::currentWeekText(c.today), c.text);
  }
  ScheduleEditController form(Schedule(3));
  form.viewDidLoad();
  EXPECT_EQ(form.currentWeek()->text(), u"Current week is odd"_s);
}

// Text that gives no usable count becomes 0. 70000 exceeds the 65535 that fit into 16 bits and
// also gives 0, instead of wrapping round to 4464. Surrounding spaces are ignored, "1 234" is read
// as one number, and "3.5" loses its fraction.
TEST_F(ScheduleFormTest, RepeatCountFromText) {
  const std::pair<QString, uint16_t> cases[] = {
      {u"12"_s, 12}, {u" 7 "_s, 7}, {QString(), 0}, {u"abc"_s, 0}, {u"10000"_s, 10000},
      {u"70000"_s, 0}, {u"-3"_s, 0}, {u"3.5"_s, 3}, {u"1 234"_s, 1234},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(ScheduleEditController::repeatCountFromText(text), count)
      << text.toStdString();
}

class RecordingDelegate : public ScheduleEditControllerDelegate {
 public:
  void onScheduleUpdated(quenz::TSchedule schedule) override { received.push_back(schedule); }
  std::vector<quenz::TSchedule> received;
};

TEST_F(ScheduleFormTest, SwitchingTabsSwitchesTheTypeAndTellsTheDelegate) {
  // Declared before the form, which is given a plain pointer to it, so that it outlives the form.
  RecordingDelegate delegate;
  ScheduleEditController form(Schedule(2));
  // Set before loading, so the exact count of three below also shows that loading tells the
  // delegate nothing.
  form.setDelegate(&delegate);
  form.viewDidLoad();
  QSignalSpy spy(&form, &ScheduleEditController::scheduleUpdated);
  // The order 1, 2, 0 makes each step a real change; choosing the current tab 0 first would cause
  // no signal. The tabs 0, 1 and 2 stand for the types 2, 3 and 4.
  form.scheduleType()->setCurrentIndex(1);
  form.scheduleType()->setCurrentIndex(2);
  form.scheduleType()->setCurrentIndex(0);
  ASSERT_EQ(delegate.received.size(), 3u);
  ASSERT_EQ(spy.count(), 3);
  const uint8_t types[] = {3, 4, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delegate.received[i].ScheduleType, types[i]);
    EXPECT_TRUE(spy.at(i).at(0).value<quenz::TSchedule>() == delegate.received[i]);
  }
}

TEST_F(ScheduleFormTest, AnEmptiedRepeatFieldThatGetsItsCountBackStoresThatCount) {
  quenz::TSchedule daily = Schedule(2);
  daily.Day = 4;
  ScheduleEditController form(daily);
  form.repeatEveryText()->setText(QString());
  // The text is stored as 0 at once, while the stepper still remembers 4.
  EXPECT_EQ(form.schedule().Day, 0);
  // Ending the editing puts the last count back into the field; the schedule follows what it shows.
  QTest::keyClick(form.repeatEveryStepper(), Qt::Key_Return);
  EXPECT_EQ(form.repeatEveryText()->text(), u"4"_s);
  EXPECT_EQ(form.schedule().Day, 4);
}

TEST_F(ScheduleFormTest, SetScheduleAfterLoadingShowsItWithoutReporting) {
  ScheduleEditController form(Schedule(2));
  form.viewDidLoad();
  QSignalSpy spy(&form, &ScheduleEditController::scheduleUpdated);
  quenz::TSchedule monthly = Schedule(4);
  monthly.Day = 32;
  // The controls change here through code and not through the user. Reporting that would send the
  // owner its own schedule back as an edit.
  form.setSchedule(monthly);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(form.selectedTabIdentifier(), u"monthly"_s);
  EXPECT_EQ(form.dayOfMonth()->currentIndex(), 31);
}

// ---- In a document ---------------------------------------------------------------------------------------

struct Occurrences {
  // Dates of rows that stand for transactions already entered in the document.
  std::vector<quenz::QDate> posted;
  // Dates of rows that only announce a later occurrence.
  std::vector<quenz::QDate> ghosts;
};

// The rows named `name` in the transactions tree of the current period, by kind, in date order.
void Collect(const std::vector<ViewNodePtr>& rows, const QString& name, Occurrences& out) {
  for (const ViewNodePtr& row : rows) {
    // Group rows can bear the same name and need not have a transaction, so the type and the
    // pointer are checked before IsGhost is read.
    if (row->Type == ViewNode::kTransaction && row->Transaction && row->Name == name) {
      (row->Transaction->IsGhost ? out.ghosts : out.posted).push_back(getQDate(row->Date));
    }
    // Goes into each row, whether or not it matched, because the transactions lie below group rows
    // at varying depth.
    Collect(row->AllNodes, name, out);
  }
}

// More than a read: fetching the rows makes the document post the occurrences due by the clock's
// today. A test must therefore move the clock first and query afterwards.
Occurrences Query(Document& document, const QString& name) {
  Occurrences found;
  Collect(document.getTransactionsGroupedBy(2, true, 0, {}), name, found);
  // The tree is ordered by its groups, and the expected lists by date; comparing the vectors needs
  // the same order in both.
  std::sort(found.posted.begin(), found.posted.end());
  std::sort(found.ghosts.begin(), found.ghosts.end());
  return found;
}

std::vector<quenz::QDate> March(std::initializer_list<int> days) {
  std::vector<quenz::QDate> dates;
  for (int d : days) dates.push_back(Day(2026, 3, d));
  return dates;
}

struct DocumentCase {
  const char* name;
  // The type the form opens with. Where it differs from the wanted type, `act` has to switch the
  // tab as a user would.
  uint8_t startType;
  std::function<void(ScheduleEditController&)> act;
  // The first query on 10 March, then the next one after the clock reached 17 March.
  Occurrences onTenth;
  // Covers the same period as the first result; dates that fell due in between have moved from
  // ghosts to posted.
  Occurrences onSeventeenth;
};

class ScheduleInDocumentTest : public ScheduleFormTest {
 protected:
  void SetUp() override {
    ScheduleFormTest::SetUp();
    ASSERT_TRUE(folder_.isValid());
    // Keeps the cache files of the documents inside this test's temporary folder.
    Document::setCacheRoot(folder_.filePath(u"cache"_s));
  }
  void TearDown() override {
    // The cache root is shared by all documents, so it is cleared before the folder it points to
    // is removed along with the fixture.
    Document::setCacheRoot({});
    ScheduleFormTest::TearDown();
  }
  QTemporaryDir folder_;
};

// All of March, begun on the 1st and ending on the 31st, as the user sets it in the form.
void MarchOnly(ScheduleEditController& form) {
  SetDate(form.startDate(), Day(2026, 3, 1));
  // Ticking the box gives the schedule an end; the date set next then limits it.
  form.finishCheckbox()->setChecked(true);
  SetDate(form.finishDate(), Day(2026, 3, 31));
}

TEST_F(ScheduleInDocumentTest, LaterOccurrencesAreGhostRowsAndDueOnesArePostedByTheNextQuery) {
  const std::vector<DocumentCase> cases = {
      {"daily every 3 days", 2,
       [](auto& f) {
         MarchOnly(f);
         // From 1 March this gives 1, 4, 7, 10, 13 and so on to 31. An occurrence on the current
         // day counts as due, so on the 10th the 10th is already posted and the 13th is the first
         // ghost.
         f.repeatEveryText()->setText(u"3"_s);
       },
       {March({1, 4, 7, 10}), March({13, 16, 19, 22, 25, 28, 31})},
       {March({1, 4, 7, 10, 13, 16}), March({19, 22, 25, 28, 31})}},
      {"weekly on Monday and Thursday", 2,
       [](auto& f) {
         MarchOnly(f);
         f.scheduleType()->setCurrentIndex(1);
         // 1 March 2026 is a Sunday, so the first matching days are Monday the 2nd and Thursday
         // the 5th.
         OnlyChecked(&ScheduleEditController::weekDay, f, 7, {0, 3});
       },
       {March({2, 5, 9}), March({12, 16, 19, 23, 26, 30})},
       {March({2, 5, 9, 12, 16}), March({19, 23, 26, 30})}},
      // 0-based weeks 10 (9 to 15 March) and 12 (23 to 29 March) are the odd weeks counted from 1.
      {"weekly on Monday and Thursday of odd weeks", 3,
       [](auto& f) {
         MarchOnly(f);
         f.weekType()->setCurrentIndex(1);
         OnlyChecked(&ScheduleEditController::weekDay, f, 7, {0, 3});
       },
       {March({9}), March({12, 23, 26})},
       {March({9, 12}), March({23, 26})}},
      {"weekly on Tuesdays of even weeks", 3,
       [](auto& f) {
         MarchOnly(f);
         // The even weeks counted from 1 are the 0-based weeks 9, 11 and 13, which begin on 2, 16
         // and 30 March. Their Tuesdays are the 3rd, 17th and 31st.
         f.weekType()->setCurrentIndex(2);
         OnlyChecked(&ScheduleEditController::weekDay, f, 7, {1});
       },
       {March({3}), March({17, 31})},
       {March({3, 17}), March({31})}},
      {"monthly on the 15th", 2,
       [](auto& f) {
         // Begun more than two months before today, so the first query has to catch up on January
         // and February in one go. No end is set; the document's period is what limits the ghost
         // rows to March.
         SetDate(f.startDate(), Day(2026, 1, 1));
         f.scheduleType()->setCurrentIndex(2);
         f.dayOfMonth()->setCurrentIndex(14);
       },
       {{Day(2026, 1, 15), Day(2026, 2, 15)}, March({15})},
       {{Day(2026, 1, 15), Day(2026, 2, 15), Day(2026, 3, 15)}, {}}},
      {"monthly on the last day", 3,
       [](auto& f) {
         SetDate(f.startDate(), Day(2026, 1, 1));
         f.scheduleType()->setCurrentIndex(2);
         // The last day follows the length of the month: 31 January, 28 February, 31 March.
         // Nothing falls between the 10th and the 17th, so both results are equal.
         f.dayOfMonth()->setCurrentIndex(31);
       },
       {{Day(2026, 1, 31), Day(2026, 2, 28)}, March({31})},
       {{Day(2026, 1, 31), Day(2026, 2, 28)}, March({31})}},
      {"monthly on the penultimate day of February and March", 4,
       [](auto& f) {
         SetDate(f.startDate(), Day(2026, 1, 1));
         f.dayOfMonth()->setCurrentIndex(32);
         // January is not ticked and gives no row, although the schedule begins in it. The
         // penultimate days of the other two months are 27 February and 30 March.
         OnlyChecked(&ScheduleEditController::month, f, 12, {1, 2});
       },
       {{Day(2026, 2, 27)}, March({30})},
       {{Day(2026, 2, 27)}, March({30})}},
  };

  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before this one left the clock at 17 March.
    At(kToday);
    // The schedule of a new transaction as the transaction form makes it, then edited in the form.
    quenz::TSchedule start;
    start.ScheduleType = c.startType;
    ScheduleEditController form(start);
    form.viewDidLoad();
    c.act(form);
    const quenz::TSchedule schedule = form.schedule();

    Document document;
    document.newFromTemplate({u"en-US"_s});
    // Reaches back to January for the monthly cases and ends with March, beyond which no ghost
    // rows are expected.
    document.setPeriod(quenz::TimeInterval(Day(2026, 1, 1), Day(2026, 3, 31)));
    uint64_t scheduledID = 0;
    // The database is used on the document's own queue. sync() returns only after the block has
    // run, so the block may refer to local variables and scheduledID is set afterwards.
    document.queue().sync([&] {
      quenz::DataBase& db = *document.database();
      quenz::TAccount wallet;
      wallet.Name = U"Wallet";
      quenz::TTransaction rent;
      rent.Name = U"Rent";
      // The account is added first, since the transaction refers to it by the ID that Add()
      // returns.
      rent.Data.WithdrawAccountID = db.Accounts().Add(wallet);
      rent.Data.WithdrawAmount = 950;
      rent.Data.Date = schedule.BeginDate;
      scheduledID = db.Transactions().Add(rent, schedule);
    });
    // The schedule is looked up by this ID further down, so without a valid one the rest would
    // prove nothing.
    ASSERT_NE(scheduledID, 0u);

    const Occurrences first = Query(document, u"Rent"_s);
    EXPECT_EQ(first.posted, c.onTenth.posted);
    EXPECT_EQ(first.ghosts, c.onTenth.ghosts);
    // Posted once: the same query again finds the same rows.
    const Occurrences again = Query(document, u"Rent"_s);
    EXPECT_EQ(again.posted, c.onTenth.posted);
    EXPECT_EQ(again.ghosts, c.onTenth.ghosts);

    // A week passes without a query. In the first case the 13th and 16th fall due meanwhile, and
    // the next query has to post both.
    At(Day(2026, 3, 17));
    const Occurrences next = Query(document, u"Rent"_s);
    EXPECT_EQ(next.posted, c.onSeventeenth.posted);
    EXPECT_EQ(next.ghosts, c.onSeventeenth.ghosts);

    // The schedule moved past what was posted, and kept the rest of what the form stored.
    quenz::TSchedule stored;
    document.queue().sync([&] { stored = document.database()->GetSchedule(scheduledID); });
    // back() and front() need a list that is not empty; the case of the 15th, for one, has no
    // ghosts left on 17 March.
    if (!next.posted.empty()) {
      // In the case of every 3 days, posting up to the 16th leaves the begin date somewhere from
      // the 17th to the 19th, the first ghost.
      EXPECT_GT(stored.BeginDate, next.posted.back());
    }
    if (!next.ghosts.empty()) {
      EXPECT_LE(stored.BeginDate, next.ghosts.front());
    }
    quenz::TSchedule expected = schedule;
    // Only the begin date may differ, so it is copied over and the comparison then covers all the
    // other fields.
    expected.BeginDate = stored.BeginDate;
    EXPECT_TRUE(stored == expected);
  }
}

TEST_F(ScheduleInDocumentTest, AGhostScheduleIsShownButNeverPosted) {
  quenz::TSchedule start;
  start.ScheduleType = 2;
  // Given to the form with the schedule and returned by it unchanged, as the check of
  // form.schedule() below confirms.
  start.Ghost = true;
  ScheduleEditController form(start);
  form.viewDidLoad();
  MarchOnly(form);
  form.repeatEveryText()->setText(u"7"_s);
  const quenz::TSchedule schedule = form.schedule();
  ASSERT_TRUE(schedule.Ghost);

  Document document;
  document.newFromTemplate({u"en-US"_s});
  document.setPeriod(quenz::TimeInterval(Day(2026, 3, 1), Day(2026, 3, 31)));
  document.queue().sync([&] {
    quenz::DataBase& db = *document.database();
    quenz::TAccount wallet;
    wallet.Name = U"Wallet";
    quenz::TTransaction lunch;
    lunch.Name = U"Lunch";
    lunch.Data.WithdrawAccountID = db.Accounts().Add(wallet);
    lunch.Data.WithdrawAmount = 12;
    ASSERT_NE(db.Transactions().Add(lunch, schedule), 0u);
  });
  const Occurrences found = Query(document, u"Lunch"_s);
  EXPECT_TRUE(found.posted.empty());
  // Every 7 days from 1 March gives 1, 8, 15, 22 and 29. The first two have passed by the 10th and
  // appear neither as posted nor as ghost rows.
  EXPECT_EQ(found.ghosts, March({15, 22, 29}));
}

// The outline shows what the schedule form stored: the later occurrences as ghost rows, the due ones as
// posted transactions, and after the clock moved on, its next load posts those that fell due meanwhile.
TEST_F(ScheduleInDocumentTest, TheOutlineShowsGhostRowsAndItsNextLoadPostsWhatFellDue) {
  // Sends the user settings to the temporary folder, so that the outline neither reads nor changes
  // those of the person running the tests. setPath() has no effect on QSettings objects that
  // already exist, so it comes before the outline is made.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.filePath(u"settings"_s));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.filePath(u"settings"_s));
  quenz::TSchedule start;
  start.ScheduleType = 2;
  ScheduleEditController form(start);
  form.viewDidLoad();
  MarchOnly(form);
  form.scheduleType()->setCurrentIndex(1);
  OnlyChecked(&ScheduleEditController::weekDay, form, 7, {0, 3});

  Document document;
  document.newFromTemplate({u"en-US"_s});
  document.setAutosaveEnabled(false);
  document.setPeriod(quenz::TimeInterval(Day(2026, 3, 1), Day(2026, 3, 31)));
  const quenz::TSchedule schedule = form.schedule();
  document.queue().sync([&] {
    quenz::DataBase& db = *document.database();
    quenz::TAccount wallet;
    wallet.Name = U"Wallet";
    quenz::TTransaction lesson;
    lesson.Name = U"Piano lesson";
    lesson.Data.WithdrawAccountID = db.Accounts().Add(wallet);
    lesson.Data.WithdrawAmount = 40;
    lesson.Data.Date = schedule.BeginDate;
    ASSERT_NE(db.Transactions().Add(lesson, schedule), 0u);
  });

  TransactionsController outline;
  QAbstractItemModelTester tester(outline.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  outline.setDocument(&document);
  outline.setGroupBy(2);
  auto load = [&] {
    // The rows arrive after loadData() has returned. The spy must exist before the call, or it
    // could miss the signal.
    QSignalSpy loaded(&outline, &TransactionsController::dataLoaded);
    outline.loadData();
    EXPECT_TRUE(loaded.wait(5000));
    Occurrences found;
    // The lambda calls itself, which needs a named std::function it can capture by reference.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int r = 0; r < outline.model()->rowCount(parent); ++r) {
        const QModelIndex index = outline.model()->index(r, 0, parent);
        const ViewNode* node = outline.model()->node(index);
        if (node && node->Type == ViewNode::kTransaction && node->Name == u"Piano lesson"_s) {
          // The look used for drawing has to agree with the flag of the transaction behind the
          // row.
          EXPECT_EQ(outline.model()->look(index)->ghost, node->Transaction->IsGhost);
          (node->Transaction->IsGhost ? found.ghosts : found.posted).push_back(getQDate(node->Date));
        }
        walk(index);
      }
    };
    // An invalid index stands for the root of the model, so the walk begins at the top-level rows.
    walk({});
    std::sort(found.posted.begin(), found.posted.end());
    std::sort(found.ghosts.begin(), found.ghosts.end());
    return found;
  };

  const Occurrences first = load();
  EXPECT_EQ(first.posted, March({2, 5, 9}));
  EXPECT_EQ(first.ghosts, March({12, 16, 19, 23, 26, 30}));
  At(Day(2026, 3, 17));
  // The same outline loads again, and that alone has to post the 12th and 16th.
  const Occurrences next = load();
  EXPECT_EQ(next.posted, March({2, 5, 9, 12, 16}));
  EXPECT_EQ(next.ghosts, March({19, 23, 26, 30}));
}

// ---- From the transaction form ----------------------------------------------------------------------------

class FromTransactionFormTest : public ScheduleInDocumentTest {
 protected:
  void SetUp() override {
    ScheduleInDocumentTest::SetUp();
    document_ = std::make_unique<Document>();
    document_->newFromTemplate({u"en-US"_s});
    document_->setAutosaveEnabled(false);
    document_->queue().sync([&] {
      quenz::TAccount wallet;
      wallet.Name = U"Wallet";
      wallet_ = document_->database()->Accounts().Add(wallet);
    });
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 100, 800, 700);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    // The window goes first, with the forms shown over it, and pending deletions are carried out
    // before the document is released, because the forms hold a plain pointer to that document.
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    document_.reset();
    ScheduleInDocumentTest::TearDown();
  }

  // A new transaction's form in a popover, loaded, with its schedule pop-up set to `item`.
  TransactionEditController* openNew(int item) {
    auto* form = new TransactionEditController;
    form->setDocument(document_.get());
    // ID 0 stands for a transaction that does not exist yet.
    form->setTransactionID(0);
    form->setAccountID(wallet_);
    Popover::present(form, QRect(20, 20, 80, 24), window_.get(), RectEdge::MaxY);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isLoaded(); }, 5000));
    form->view()->scheduleType()->setCurrentIndex(item);
    // QComboBox emits activated only when the user picks an item and not for setCurrentIndex(), so
    // the signal is sent by hand to act as the user's choice.
    Q_EMIT form->view()->scheduleType()->activated(item);
    return form;
  }
  // Clicks the schedule button; the schedule form it opened.
  static ScheduleEditController* openSchedule(TransactionEditController* form) {
    form->view()->scheduleButton()->click();
    auto* editor = form->findChild<ScheduleEditController*>();
    EXPECT_NE(editor, nullptr);
    // EXPECT_NE does not end the function, so the pointer is checked again before the wait uses
    // it.
    if (editor) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 5000));
    }
    return editor;
  }
  void save(TransactionEditController* form, const QString& name) {
    form->view()->nameText()->setText(name);
    // Selects the old amount so that the typed digits replace it.
    form->view()->withdrawAmountText()->selectAll();
    QTest::keyClicks(form->view()->withdrawAmountText(), u"25"_s);
    QTest::keyClick(form->view()->withdrawAmountText(), Qt::Key_Return);
    form->view()->okButton()->click();
    // The empty block waits for the work that OK put on the queue before it; the events processed
    // next let the results reach the widgets.
    document_->queue().sync([] {});
    QCoreApplication::processEvents();
  }
  std::vector<quenz::TScheduledTransaction> scheduled() {
    std::vector<quenz::TScheduledTransaction> list;
    document_->queue().sync([&] { document_->database()->GetScheduledTransactions(list, true); });
    return list;
  }

  std::unique_ptr<Document> document_;
  std::unique_ptr<QWidget> window_;
  uint64_t wallet_ = 0;
};

TEST_F(FromTransactionFormTest, TheScheduleButtonOpensTheFormWhoseChangesTheTransactionFormFollows) {
  TransactionEditController* form = openNew(3);
  ASSERT_NE(form, nullptr);
  // A new transaction set to "Monthly" repeats on its date's day, 10 March.
  EXPECT_EQ(form->draft().schedule().Day, 10);
  ScheduleEditController* editor = openSchedule(form);
  ASSERT_NE(editor, nullptr);
  EXPECT_NE(Popover::popoverForController(editor), nullptr);
  EXPECT_EQ(editor->selectedTabIdentifier(), u"monthly"_s);
  // Day 10 is item 9, since the items begin with day 1.
  EXPECT_EQ(editor->dayOfMonth()->currentIndex(), 9);

  // Switching tabs changes the type at once, and the transaction form's pop-up follows.
  editor->scheduleType()->setCurrentIndex(1);
  EXPECT_EQ(form->draft().schedule().ScheduleType, 3);
  // The pop-up has an entry in front of the repeating types, so weekly is item 2 there but tab 1
  // in the schedule form.
  EXPECT_EQ(form->view()->scheduleType()->currentIndex(), 2);
  OnlyChecked(&ScheduleEditController::weekDay, *editor, 7, {1});
  // The begin date moves the transaction form's date with it.
  SetDate(editor->startDate(), Day(2026, 3, 3));
  EXPECT_EQ(getQDate(form->view()->datePicker()->dateTime()), Day(2026, 3, 3));
  const quenz::TSchedule edited = editor->schedule();
  EXPECT_TRUE(form->draft().schedule() == edited);

  save(form, u"Gym"_s);
  const auto stored = scheduled();
  ASSERT_EQ(stored.size(), 1u);
  // Compared before the first query, because posting moves the begin date of the stored schedule
  // forward.
  EXPECT_TRUE(stored[0].Schedule == edited);

  // The next query posts the Tuesdays due by today and shows the later ones as ghost rows.
  document_->setPeriod(quenz::TimeInterval(Day(2026, 3, 1), Day(2026, 3, 31)));
  const Occurrences found = Query(*document_, u"Gym"_s);
  // 3 March is the Tuesday chosen as the begin date, and 10 March is today, which counts as due.
  EXPECT_EQ(found.posted, March({3, 10}));
  EXPECT_EQ(found.ghosts, March({17, 24, 31}));
}

// The schedule form, opened by a click on its button, has one of its own fields focused: keys typed at
// once reach it.
TEST_F(FromTransactionFormTest, TheScheduleFormOpensWithOneOfItsFieldsFocused) {
  TransactionEditController* form = openNew(1);
  ASSERT_NE(form, nullptr);
  // Sends real mouse events, where openSchedule() calls click(), so focus is handled as it is for
  // a user.
  QTest::mouseClick(form->view()->scheduleButton(), Qt::LeftButton);
  auto* editor = form->findChild<ScheduleEditController*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 5000));
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  // Focus must have moved into the form and not stayed on a widget of the window behind it.
  EXPECT_TRUE(editor->isAncestorOf(focused));
  EXPECT_NE(focused->focusPolicy(), Qt::NoFocus);
}

TEST_F(FromTransactionFormTest, AnEmptyRepeatFieldIsSavedAsEveryDay) {
  TransactionEditController* form = openNew(1);
  ASSERT_NE(form, nullptr);
  ScheduleEditController* editor = openSchedule(form);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->selectedTabIdentifier(), u"daily"_s);
  editor->repeatEveryText()->setText(QString());
  EXPECT_EQ(form->draft().schedule().Day, 0);
  save(form, u"Coffee"_s);
  const auto stored = scheduled();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Schedule.ScheduleType, 2);
  // The draft keeps the 0 of the empty field while it is edited; saving stores 1 in its place,
  // which means every day.
  EXPECT_EQ(stored[0].Schedule.Day, 1);
}

}  // namespace
