// The document window's toolbar and the state it keeps in the database and the user settings: the period
// presets and steps with their titles, the custom period, the grouping setting, the search text, the
// closed-accounts switch, and what reaches the file; and on a generated household, the sidebar's balances
// and rates once the user makes the euro the default currency.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>

#include "accounts_controller.h"
#include "conversions.h"
#include "generator.h"
#include "currencies.h"
#include "currencies_controller.h"
#include "main_window_fixture.h"
#include "master_view_controller.h"
#include "notifications.h"
#include "segmented_control.h"
#include "shared_utils.h"
#include "sheet.h"
#include "time_interval.h"
#include "time_interval_controller.h"
#include "transactions_model.h"

using namespace Qt::Literals::StringLiterals;
using Day = quenz::QDate;
using quenz::TimeInterval;

namespace {

// Adds to the main window fixture a fixed locale and two helpers used by the tests below. Day
// counts months from zero, so Day(2024, 4, 15) is 15 May 2024, while Qt's own QDate, used once
// below as QDate(2020, 1, 1), counts them from one.
class MainViewControllerTest : public MainWindowFixture {
 protected:
  // The titles below are the US forms ("May 15, 2024"), whatever the machine's locale.
  void SetUp() override {
    // The base goes first here and last in TearDown, so the fixed locale is in force only while
    // the base fixture is set up. It has to be set before a test shows a window, because a QLocale
    // takes the default at the moment it is constructed.
    MainWindowFixture::SetUp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::system());
    MainWindowFixture::TearDown();
  }
  // Picks a period the way the menu does, by triggering its action, so the window's own handler
  // runs. The identifier is the item's name, such as "Month" or "Custom".
  void choose(MainViewController* window, const QString& identifier) {
    QAction* item = window->intervalMenuItem(identifier);
    // ASSERT in a helper leaves the helper alone: the failure is recorded, the null item is not
    // triggered, and the calling test goes on.
    ASSERT_NE(item, nullptr) << identifier.toStdString();
    item->trigger();
  }
  // Writes straight into the database header, inside the document's queue where the other database
  // accesses of these tests also run. An open window is not told, so call it before choosing the
  // period that depends on it.
  static void setFirstDayOfWeek(Document& document, uint8_t day) {
    document.queue().exclusive([&] { document.database()->Header.FirstDayOfWeek = day; });
  }
};

TEST_F(MainViewControllerTest, WindowHoldsSidebarBesideOutlineAndLocalisedToolbar) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  ASSERT_EQ(window->splitView()->count(), 2);
  EXPECT_EQ(window->splitView()->widget(0), window->masterViewController());
  EXPECT_EQ(window->splitView()->widget(1), window->transactionsController());
  EXPECT_EQ(window->toolbarItemLabel(u"viewItem"_s)->text(), u"View"_s);
  EXPECT_EQ(window->toolbarItemLabel(u"intervalItem"_s)->text(), u"Interval"_s);
  EXPECT_EQ(window->toolbarItemLabel(u"groupingItem"_s)->text(), u"Grouping"_s);
  EXPECT_EQ(window->toolbarItemLabel(u"searchItem"_s)->text(), u"Search"_s);
  EXPECT_EQ(window->showHiddenAccountsItem()->text(), u"Closed/hidden accounts"_s);
  QStringList items;
  // A separator has no text of its own, so it is written as "-" to check its place in the menu as
  // well.
  for (QAction* action : window->intervalMenu()->actions()) items << (action->isSeparator() ? u"-"_s : action->text());
  EXPECT_EQ(items, (QStringList{u"Day"_s, u"Week"_s, u"Month"_s, u"Quarter"_s, u"Year"_s, u"All"_s, u"-"_s,
                                u"Custom"_s}));
  EXPECT_EQ(window->groupButton()->itemText(0), u"Date"_s);
  EXPECT_EQ(window->groupButton()->itemText(1), u"Categories"_s);
  EXPECT_EQ(window->groupButton()->itemText(2), u"Payee"_s);
  // The middle segment carries the title and owns the menu; segments 0 and 2 on either side step
  // back and forward.
  EXPECT_EQ(window->timeInterval()->menu(1), window->intervalMenu());
  // A new document shows the current month and hands the outline everything it selects by.
  EXPECT_EQ(window->intervalTitle(), u"May 2024"_s);
  auto* outline = window->transactionsController();
  EXPECT_EQ(outline->document(), document.get());
  EXPECT_EQ(window->masterViewController()->document(), document.get());
  // 2 is the value for grouping by date, and the one that goes with groupByDays. Categories are 3
  // and payee is 5, so these values differ from the pop-up's indexes 0, 1 and 2.
  EXPECT_EQ(outline->groupBy(), 2);
  EXPECT_TRUE(outline->groupByDays());
  EXPECT_EQ(outline->currencyID(), read(*document, [](quenz::DataBase& db) { return db.UserSettings.DefaultCurrencyID; }));
  // Two zero ids would also pass the comparison above, so the id must be a real one too.
  EXPECT_NE(outline->currencyID(), 0u);
}

TEST_F(MainViewControllerTest, OutlineColumnsFitTheWindowAndNameTakesTheSlack) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  // The size the window first opens with.
  EXPECT_EQ(window->size(), QSize(1280, 800));
  QTreeView* view = window->transactionsController()->outlineView();
  QHeaderView* header = view->header();
  using Model = TransactionsModel;
  // Asks the view again at each call, so a column that is hidden or shown by a resize is judged by
  // its present state.
  auto shown = [&] {
    QList<int> columns;
    for (int c = 0; c < Model::ColumnCount; ++c)
      if (!view->isColumnHidden(c)) columns << c;
    return columns;
  };
  EXPECT_TRUE(shown().contains(Model::BalanceColumn));
  EXPECT_TRUE(shown().contains(Model::CommentColumn));
  // Two views of the same rule: the scroll bar has nowhere to go, and each shown column lies
  // between the left edge and the right edge of the viewport. A column that starts at 700 and is
  // 200 wide needs a viewport of at least 900.
  auto expectAllInView = [&](const char* when) {
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << when;
    for (const int c : shown()) {
      EXPECT_GE(header->sectionViewportPosition(c), 0) << when << " column " << c;
      EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), view->viewport()->width())
          << when << " column " << c;
    }
  };
  expectAllInView("at first");
  // A balance in the millions stays whole.
  EXPECT_GE(header->sectionSize(Model::BalanceColumn),
            view->fontMetrics().horizontalAdvance(u"USD -9,999,999.99"_s) + 8);

  // The widths before the resize, by column, so that each column's gain can be compared with that
  // of Name.
  QMap<int, int> before;
  for (const int c : shown()) before[c] = header->sectionSize(c);
  window->resize(1600, 800);
  // Lets the layout and the events posted by the resize run before any width is read.
  QCoreApplication::processEvents();
  expectAllInView("wider");
  // Name has gained the most of the new width, and is the widest text.
  const int gained = header->sectionSize(Model::NameColumn) - before[Model::NameColumn];
  EXPECT_GT(gained, 0);
  // The 320 extra pixels may be shared out, but no other column may gain more than Name or end up
  // as wide as it.
  for (const int c : shown()) {
    if (c == Model::NameColumn) continue;
    EXPECT_LE(header->sectionSize(c) - before[c], gained) << c;
    EXPECT_LT(header->sectionSize(c), header->sectionSize(Model::NameColumn)) << c;
  }
}

// How many times a widget is drawn.
class PaintCounter : public QObject {
 public:
  // The counter watches the widget without owning it. Qt drops the filter when the counter is
  // destroyed, so a counter on the stack may go before its widget.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False passes the event on, so the widget still draws itself as usual while it is being
    // counted.
    return false;
  }
};

// Until nothing waits: posted events, zero timers and the drawings they ask for.
void Settle() {
  // processEvents returns false once a pass finds nothing to do, which ends the loop. It does not
  // wait for timers that are still running, and the limit of 1000 passes keeps something that
  // renews itself without end from hanging the test.
  QEventLoop events;
  for (int i = 0; i < 1000 && events.processEvents(QEventLoop::AllEvents); ++i) {
  }
}

TEST_F(MainViewControllerTest, AWiderWindowDrawsTheOutlineRowsOnce) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  loads(window);
  // The drawings of the first show and the first load must be over before the counter is attached,
  // or they would be counted with those of the resize.
  Settle();
  QTreeView* view = window->transactionsController()->outlineView();
  // An item view draws its rows on its viewport, so the filter goes there; the header is a
  // separate widget and its drawings do not count.
  PaintCounter rows(view->viewport());
  const int before = view->header()->sectionSize(TransactionsModel::NameColumn);
  window->resize(1600, 800);
  Settle();
  // The columns were fitted to the new width within the one drawing the resize asked for.
  EXPECT_GT(view->header()->sectionSize(TransactionsModel::NameColumn), before);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  // Zero would mean that the rows were not drawn at the new width, and two that they were drawn
  // first with the old columns and then again with the fitted ones.
  EXPECT_EQ(rows.count, 1);
}

// One row of the preset table: the item to choose, the week setting it is chosen under, and the
// period and title that must follow.
struct PresetCase {
  QString identifier;
  // Counts from Monday as 0 to Sunday as 6. With today a Wednesday, 0 goes back two days to 13
  // May, 6 goes back three to Sunday 12 May, and 2 makes today itself the first day.
  uint8_t firstDayOfWeek;
  // Both days belong to the period, so a single day has the same begin and end.
  TimeInterval expected;
  QString title;  // empty: the short-date form of the two days
};

// Found by GoogleTest through the type's namespace and used when it prints a parameter. The day is
// cast to int because a uint8_t would be streamed as a character.
void PrintTo(const PresetCase& c, std::ostream* out) {
  *out << c.identifier.toStdString() << ", first day " << int(c.firstDayOfWeek);
}

// Joins the window fixture with the table's parameter, so the helpers above and GetParam are both
// at hand in the test.
class PeriodPresetTest : public MainViewControllerTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PeriodPresetTest, PresetSetsThePeriodTitleAndReloads) {
  const PresetCase& c = GetParam();
  auto document = makeFile(u"a.zrv"_s);
  // Set before the window opens and before the preset is chosen, as a week is worked out from this
  // value when it is picked.
  setFirstDayOfWeek(*document, c.firstDayOfWeek);
  MainViewController* window = show(document.get());
  // Taken after the window's first load, so that the difference below counts what the preset alone
  // causes.
  const int loadsBefore = loads(window);
  choose(window, c.identifier);
  EXPECT_EQ(interval(*document), c.expected);
  // The table leaves the title empty for the weeks. For those this shows that the window uses the
  // shared formatter, while the other cases pin the wording itself.
  EXPECT_EQ(window->intervalTitle(), c.title.isEmpty() ? SharedUtils::formatInterval(c.expected) : c.title);
  EXPECT_EQ(loads(window), loadsBefore + 1);
  // No undo step and no save of its own: it goes with the next save, or at close.
  EXPECT_EQ(document->undoStack()->count(), 0);
  EXPECT_FALSE(document->isChanged());
  EXPECT_TRUE(document->hasUnsavedSettings());
}

// Today is Wednesday, 15 May 2024.
INSTANTIATE_TEST_SUITE_P(
    Presets, PeriodPresetTest,
    ::testing::Values(
        PresetCase{u"Day"_s, 0, {Day(2024, 4, 15), Day(2024, 4, 15)}, u"May 15, 2024"_s},
        PresetCase{u"Week"_s, 0, {Day(2024, 4, 13), Day(2024, 4, 19)}, {}},
        PresetCase{u"Week"_s, 6, {Day(2024, 4, 12), Day(2024, 4, 18)}, {}},
        PresetCase{u"Week"_s, 2, {Day(2024, 4, 15), Day(2024, 4, 21)}, {}},
        // 7 and above start the week on Monday, also read as a signed byte's negative values.
        PresetCase{u"Week"_s, 7, {Day(2024, 4, 13), Day(2024, 4, 19)}, {}},
        PresetCase{u"Week"_s, 200, {Day(2024, 4, 13), Day(2024, 4, 19)}, {}},
        PresetCase{u"Month"_s, 0, {Day(2024, 4, 1), Day(2024, 4, 31)}, u"May 2024"_s},
        PresetCase{u"Quarter"_s, 0, {Day(2024, 3, 1), Day(2024, 5, 30)}, u"Q2 2024"_s},
        PresetCase{u"Year"_s, 0, {Day(2024, 0, 1), Day(2024, 11, 31)}, u"2024"_s},
        // A database without transactions: today to today.
        PresetCase{u"All"_s, 0, {Day(2024, 4, 15), Day(2024, 4, 15)}, u"May 15, 2024"_s}),
    [](const ::testing::TestParamInfo<PresetCase>& info) {
      // GoogleTest needs names that are unique and made of letters, digits and underscores. The
      // week occurs five times in the table, so the first day is added, as in Week_first_day_6.
      return info.param.identifier.toStdString() + "_first_day_" + std::to_string(info.param.firstDayOfWeek);
    });

TEST_F(MainViewControllerTest, StepsForwardAndBackWithTheirTitles) {
  // The backward titles go on from where the forward steps ended and not from the preset: two
  // months forward reach July, so the first step back gives June and the third gives April.
  struct Step {
    QString preset;
    QStringList forward;   // titles after each step forward
    QStringList backward;  // then after each step back
  };
  // The rows cross year ends on purpose: Q4 2024 is followed by Q1 2025, and one step back returns
  // to Q4 2024.
  const Step steps[] = {
      {u"Month"_s, {u"June 2024"_s, u"July 2024"_s}, {u"June 2024"_s, u"May 2024"_s, u"April 2024"_s}},
      {u"Quarter"_s, {u"Q3 2024"_s, u"Q4 2024"_s, u"Q1 2025"_s}, {u"Q4 2024"_s}},
      {u"Year"_s, {u"2025"_s}, {u"2024"_s, u"2023"_s}},
      {u"Day"_s, {u"May 16, 2024"_s}, {u"May 15, 2024"_s, u"May 14, 2024"_s}},
  };
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  SegmentedControl* control = window->timeInterval();
  for (const Step& step : steps) {
    // A preset starts from today and not from the period on show. The year row ends on 2023, yet
    // the day row after it begins at 15 May 2024 and steps to 16 May.
    choose(window, step.preset);
    for (const QString& title : step.forward) {
      const int loadsBefore = loads(window);
      control->segmentButton(2)->click();
      EXPECT_EQ(window->intervalTitle(), title) << step.preset.toStdString();
      EXPECT_EQ(loads(window), loadsBefore + 1);
    }
    for (const QString& title : step.backward) {
      control->segmentButton(0)->click();
      EXPECT_EQ(window->intervalTitle(), title) << step.preset.toStdString();
    }
    // The title must agree with the period stored in the document, not just with the expected
    // text.
    EXPECT_EQ(SharedUtils::formatInterval(interval(*document)), window->intervalTitle());
  }
  // A week steps by seven days.
  choose(window, u"Week"_s);
  // Both ends move together: 13 to 19 May becomes 20 to 26 May.
  control->segmentButton(2)->click();
  EXPECT_EQ(interval(*document), TimeInterval(Day(2024, 4, 20), Day(2024, 4, 26)));
}

TEST_F(MainViewControllerTest, TitleSegmentOpensThePeriodMenuAndChangesNothing) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  const TimeInterval before = interval(*document);
  const int loadsBefore = loads(window);
  window->timeInterval()->segmentButton(1)->click();
  // The menu may open only after the click has returned, so its appearance is waited for, up to
  // two seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->intervalMenu()->isVisible(); }, 2000));
  // An open pop-up takes the mouse and the keyboard, so it is closed again before the checks.
  window->intervalMenu()->hide();
  EXPECT_EQ(interval(*document), before);
  EXPECT_EQ(loads(window), loadsBefore);
}

TEST_F(MainViewControllerTest, AnUnknownPeriodItemStillReloads) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  const TimeInterval before = interval(*document);
  const int loadsBefore = loads(window);
  QAction stray(u"Fortnight"_s);
  // The text and the object name are both unknown, so the item matches no period whichever of the
  // two the handler reads.
  stray.setObjectName(u"Fortnight"_s);
  // Calls the handler directly, since this action is not in the window's menu. The period stays as
  // it was, and the reload comes regardless.
  window->onIntervalMenuItemClick(&stray);
  EXPECT_EQ(interval(*document), before);
  EXPECT_EQ(loads(window), loadsBefore + 1);
}

TEST_F(MainViewControllerTest, CustomPeriodTakesBothDaysInEitherOrder) {
  struct Case {
    Day begin;
    Day end;
  };
  const Case cases[] = {
      {Day(2023, 1, 10), Day(2023, 5, 20)},
      // The end before the begin: the two are stored in order.
      {Day(2023, 5, 20), Day(2023, 1, 10)},
  };
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  // Both cases run in one window, so the second opens on the period that the first has stored.
  // That period is also the expected one, which leaves the load count to show that the second OK
  // was carried out.
  for (const Case& c : cases) {
    const TimeInterval before = interval(*document);
    const QString titleBefore = window->intervalTitle();
    const int loadsBefore = loads(window);
    choose(window, u"Custom"_s);
    QCoreApplication::processEvents();
    // The controller lives among the window's children while its sheet is open. That is how the
    // test finds it, and how it checks at the end that it has gone.
    auto* sheet = window->findChild<TimeIntervalController*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(Sheet::sheetForController(sheet), nullptr);
    EXPECT_TRUE(Sheet::sheetForController(sheet)->isVisible());
    EXPECT_EQ(Sheet::sheetForController(sheet)->windowModality(), Qt::WindowModal);
    // Opens on the current period; nothing changes and nothing reloads until OK.
    EXPECT_EQ(getQDate(sheet->beginDate()->date()), before.BeginDate);
    EXPECT_EQ(getQDate(sheet->endDate()->date()), before.EndDate);
    EXPECT_EQ(loads(window), loadsBefore);
    EXPECT_EQ(window->intervalTitle(), titleBefore);
    sheet->beginDate()->setDate(calendarDateWithQDate(c.begin));
    sheet->endDate()->setDate(calendarDateWithQDate(c.end));
    sheet->okButton()->click();
    // An object released with deleteLater is not deleted by a plain processEvents here. Sending
    // the deferred deletions by name, for all objects, makes the search for the controller below
    // reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(interval(*document), TimeInterval(Day(2023, 1, 10), Day(2023, 5, 20)));
    EXPECT_EQ(window->intervalTitle(), SharedUtils::formatInterval(TimeInterval(Day(2023, 1, 10), Day(2023, 5, 20))));
    EXPECT_EQ(loads(window), loadsBefore + 1);
    EXPECT_EQ(window->findChild<TimeIntervalController*>(), nullptr);
  }
}

TEST_F(MainViewControllerTest, CustomPeriodCancelledLeavesPeriodAndTitle) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  // Gives the test a period it can name, 1 April to 30 June 2024, to come back to after each
  // cancel.
  choose(window, u"Quarter"_s);
  const int loadsBefore = loads(window);
  // Two ways out of the sheet: its Cancel button, and reject(), which is what Escape calls on a Qt
  // dialog.
  for (bool byEscape : {false, true}) {
    choose(window, u"Custom"_s);
    QCoreApplication::processEvents();
    auto* sheet = window->findChild<TimeIntervalController*>();
    ASSERT_NE(sheet, nullptr);
    // Without a changed day, a sheet that wrongly stored its dates on cancel would go unnoticed.
    sheet->beginDate()->setDate(QDate(2020, 1, 1));
    if (byEscape)
      Sheet::sheetForController(sheet)->reject();
    else
      sheet->cancelButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<TimeIntervalController*>(), nullptr);
    EXPECT_EQ(interval(*document), TimeInterval(Day(2024, 3, 1), Day(2024, 5, 30)));
    EXPECT_EQ(window->intervalTitle(), u"Q2 2024"_s);
    EXPECT_EQ(loads(window), loadsBefore);
  }
}

TEST_F(MainViewControllerTest, MissingCustomDayCountsAsTheFirstDayOf1970) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  // The null date becomes day value 0, the start of 1970. The given end, 10 January 1970, is
  // later, so the two are already in order and the missing day stays the begin.
  window->setIntervalBegin(QDateTime(), dateWithQDate(Day(1970, 0, 10)));
  EXPECT_EQ(interval(*document), TimeInterval(Day::FromVal(0), Day(1970, 0, 10)));
}

TEST_F(MainViewControllerTest, GroupingIsStoredAndRestoredAcrossWindows) {
  auto document = makeFile(u"a.zrv"_s);
  {
    MainViewController* window = show(document.get());
    // Nothing stored: by date, and nothing written until the user picks a grouping.
    EXPECT_EQ(window->groupBy(), 2);
    EXPECT_EQ(window->groupButton()->currentIndex(), 0);
    // Looks for the key itself, since reading an absent value and reading a stored default could
    // give the same number.
    EXPECT_FALSE(QSettings().contains(MainViewController::kGroupByKey));
    const int loadsBefore = loads(window);
    window->groupButton()->setCurrentIndex(2);
    // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so the
    // test sends the signal itself after moving the index.
    Q_EMIT window->groupButton()->activated(2);
    // Index 2, payee, is stored as 5, and index 1 below, categories, as 3: the setting holds the
    // grouping's value and not its place in the pop-up.
    EXPECT_EQ(QSettings().value(MainViewController::kGroupByKey).toInt(), 5);
    EXPECT_EQ(window->transactionsController()->groupBy(), 5);
    EXPECT_FALSE(window->transactionsController()->groupByDays());
    EXPECT_EQ(loads(window), loadsBefore + 1);
    window->groupButton()->setCurrentIndex(1);
    Q_EMIT window->groupButton()->activated(1);
    EXPECT_EQ(QSettings().value(MainViewController::kGroupByKey).toInt(), 3);
  }
  // A window of another document (the setting is application-wide) starts as the last one was left.
  auto other = makeFile(u"b.zrv"_s);
  MainViewController* window = show(other.get());
  EXPECT_EQ(window->groupBy(), 3);
  EXPECT_EQ(window->groupButton()->currentIndex(), 1);
  EXPECT_EQ(window->transactionsController()->groupBy(), 3);
  EXPECT_FALSE(window->transactionsController()->groupByDays());
  window->groupButton()->setCurrentIndex(0);
  Q_EMIT window->groupButton()->activated(0);
  EXPECT_EQ(window->transactionsController()->groupBy(), 2);
  EXPECT_TRUE(window->transactionsController()->groupByDays());
}

TEST_F(MainViewControllerTest, StoredGroupingIsUsedAsRead) {
  // The stored value is a QVariant so that numbers and text can both be tried. The other two
  // fields are the grouping that must result and the pop-up index that must be selected.
  struct Case {
    QVariant stored;
    int groupBy;
    int index;
  };
  const Case cases[] = {
      {5, 5, 2},
      {u"3"_s, 3, 1},
      // Not one of the three: passed on as stored, the pop-up keeps "Date".
      {7, 7, 0},
      // No number at all: as if nothing were stored.
      {u"payee"_s, 2, 0},
  };
  for (const Case& c : cases) {
    // Written before the window is shown, because the window takes its grouping from the setting
    // as it opens.
    QSettings().setValue(MainViewController::kGroupByKey, c.stored);
    auto document = makeFile(u"a.zrv"_s);
    MainViewController* window = show(document.get());
    EXPECT_EQ(window->groupBy(), c.groupBy) << c.stored.toString().toStdString();
    EXPECT_EQ(window->groupButton()->currentIndex(), c.index) << c.stored.toString().toStdString();
    EXPECT_EQ(window->transactionsController()->groupBy(), c.groupBy);
    // Day grouping follows from the value 2 alone, so the unknown 7 turns it off although the
    // pop-up still says "Date".
    EXPECT_EQ(window->transactionsController()->groupByDays(), c.groupBy == 2);
    // Empties the fixture's windows while this case's document still exists, so the next case
    // starts with a window of its own.
    windows_.clear();
  }
}

TEST_F(MainViewControllerTest, SearchTextBecomesTheOutlinesFilter) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  auto* outline = window->transactionsController();
  const int loadsBefore = loads(window);
  // Typed key by key through the field, so the filter is reached by the path that a user's typing
  // takes.
  QTest::keyClicks(window->searchField(), u"cof"_s);
  EXPECT_EQ(outline->filter(), u"cof"_s);
  window->searchField()->clear();
  EXPECT_EQ(outline->filter(), QString());
  // Filtering works on the rows already loaded.
  EXPECT_EQ(loads(window), loadsBefore);
}

// The transactions shown under the outline's top rows, searched through every level.
int ShownTransactions(const ViewNodePtr& row) {
  // Nodes of another type add only what lies beneath them: two headings with three and four
  // transactions give 7. The walk follows FilteredNodes, so rows that the search has removed do
  // not count. The row must not be null.
  int count = row->Type == 1 ? 1 : 0;
  for (const ViewNodePtr& child : row->FilteredNodes) count += ShownTransactions(child);
  return count;
}

TEST_F(MainViewControllerTest, SearchFiltersTheOutlinesRows) {
  // A generated household month (December 2024) with its transactions' names made of common words.
  Document document;
  quenz::bench::GeneratorOptions options;
  options.Transactions = 3000;
  options.Years = 2;
  options.ScheduledTransactions = 0;
  quenz::bench::GeneratedInfo info;
  bool made = false;
  // The generator fills the database inside the document's queue. Its result is carried out in a
  // variable and asserted outside, as an ASSERT inside the lambda would leave only the lambda.
  document.queue().sync([&] { made = quenz::bench::Generate(options, *document.database(), info); });
  ASSERT_TRUE(made);
  MainViewController* window = show(&document);
  TransactionsController* outline = window->transactionsController();
  // The outline gets its rows some time after the window is shown, and reading them earlier would
  // meet a null root.
  ASSERT_TRUE(QTest::qWaitFor([&] { return outline->data() != nullptr; }, 10000));
  const int all = ShownTransactions(outline->data());
  // Enough rows that a search for one word can leave some out.
  ASSERT_GT(all, 20);
  QString word;
  // Takes the first word of the first transaction with a name, two levels down: the headings, then
  // their rows. A name of the form "Corner shop" gives "Corner". Once a word is found the later
  // rows leave it alone.
  for (const ViewNodePtr& day : outline->data()->FilteredNodes)
    for (const ViewNodePtr& row : day->FilteredNodes)
      if (row->Type == 1 && word.isEmpty()) word = row->Name.section(u' ', 0, 0);
  ASSERT_FALSE(word.isEmpty());
  // The search runs once the typing pauses.
  QSignalSpy filtered(outline, &TransactionsController::filtered);
  // The spy is attached before the typing, so the signal cannot be missed. The filter's text
  // changes at once, and the rows follow when filtered is emitted.
  QTest::keyClicks(window->searchField(), word);
  EXPECT_EQ(outline->filter(), word);
  ASSERT_TRUE(filtered.wait(10000));
  const int matching = ShownTransactions(outline->data());
  // The word comes from a row on show, so at least that row must match; fewer than all shows that
  // the search really narrowed the list.
  EXPECT_GT(matching, 0);
  EXPECT_LT(matching, all);
  window->searchField()->setText(u"no transaction is named like this"_s);
  // wait returns true only for a signal emitted after it is called, so each search here is matched
  // with its own result.
  ASSERT_TRUE(filtered.wait(10000));
  EXPECT_EQ(ShownTransactions(outline->data()), 0);
  window->searchField()->clear();
  ASSERT_TRUE(filtered.wait(10000));
  EXPECT_EQ(ShownTransactions(outline->data()), all);
}

TEST_F(MainViewControllerTest, SidebarSelectionReachesTheOutline) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  auto* outline = window->transactionsController();
  const int loadsBefore = loads(window);
  // The ids are arbitrary numbers. What matters is that the outline receives the same accounts and
  // currency, and that the window reloads once.
  window->masterViewController()->accountsSelected({11, 12}, 4);
  EXPECT_EQ(outline->accounts(), (QList<uint64_t>{11, 12}));
  EXPECT_EQ(outline->currencyID(), 4u);
  EXPECT_EQ(loads(window), loadsBefore + 1);
  // A currency chosen in the currencies list: all accounts in it, or in the default currency for 0.
  window->masterViewController()->currencySelected(9);
  EXPECT_TRUE(outline->accounts().isEmpty());
  EXPECT_EQ(outline->currencyID(), 9u);
  // 0 stands for "no particular currency" and is replaced on the way, so the outline holds the
  // default currency's real id and not 0.
  window->masterViewController()->currencySelected(0);
  EXPECT_EQ(outline->currencyID(), read(*document, [](quenz::DataBase& db) { return db.UserSettings.DefaultCurrencyID; }));
}

TEST_F(MainViewControllerTest, AccountsListGetsTheDocumentAndItsSelectionReachesTheOutline) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  auto* list = qobject_cast<AccountsController*>(window->masterViewController()->accountsController());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->document(), document.get());
  const int loadsBefore = loads(window);
  // Starts one step earlier than the test above, at the list itself, so it also covers the link
  // from the list to the sidebar.
  Q_EMIT list->accountsSelected({7}, 3);
  EXPECT_EQ(window->transactionsController()->accounts(), (QList<uint64_t>{7}));
  EXPECT_EQ(window->transactionsController()->currencyID(), 3u);
  EXPECT_EQ(loads(window), loadsBefore + 1);
}

TEST_F(MainViewControllerTest, CurrenciesListSelectionShowsAllAccountsInThatCurrency) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  auto* list = qobject_cast<CurrenciesController*>(window->masterViewController()->currenciesController());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->document(), document.get());
  // Selects an account first, so that the empty list below shows that choosing a currency clears
  // the earlier selection.
  window->masterViewController()->accountsSelected({7}, 3);
  Q_EMIT list->currencySelected(5);
  EXPECT_TRUE(window->transactionsController()->accounts().isEmpty());
  EXPECT_EQ(window->transactionsController()->currencyID(), 5u);
  Q_EMIT list->currencySelected(0);
  EXPECT_EQ(window->transactionsController()->currencyID(), document->defaultCurrency());
}

TEST_F(MainViewControllerTest, SidebarListsWaitForThePasswordPrompt) {
  makeProtectedFile(u"a.zrv"_s, u"pw", U"");
  auto document = openFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  auto* list = qobject_cast<AccountsController*>(window->masterViewController()->accountsController());
  ASSERT_NE(list, nullptr);
  // The password has not been given yet, so the lists hold no document and cannot read from it. In
  // an unprotected file, as in the two tests above, they have it as soon as the window is shown.
  EXPECT_EQ(list->document(), nullptr);
  auto* currencies = qobject_cast<CurrenciesController*>(window->masterViewController()->currenciesController());
  ASSERT_NE(currencies, nullptr);
  EXPECT_EQ(currencies->document(), nullptr);
}

TEST_F(MainViewControllerTest, SidebarSwitchShowsEachTab) {
  auto document = makeFile(u"a.zrv"_s);
  MainViewController* window = show(document.get());
  MasterViewController* master = window->masterViewController();
  EXPECT_EQ(master->tabButtons()->label(0), u"Accounts"_s);
  EXPECT_EQ(master->tabButtons()->label(1), u"Currencies"_s);
  EXPECT_EQ(master->tabView()->currentWidget(), master->accountsController());
  master->tabButtons()->segmentButton(1)->click();
  EXPECT_EQ(master->tabView()->currentWidget(), master->currenciesController());
  master->tabButtons()->segmentButton(0)->click();
  EXPECT_EQ(master->tabView()->currentWidget(), master->accountsController());
}

TEST_F(MainViewControllerTest, ClosedAccountsSwitchTogglesPostsAndReachesTheFile) {
  // The returned document is dropped at once; what stays is the file, opened afresh below.
  makeFile(u"a.zrv"_s);
  {
    auto document = openFile(u"a.zrv"_s);
    MainViewController* window = show(document.get());
    EXPECT_FALSE(window->showHiddenAccountsItem()->isChecked());
    QSignalSpy posted(document.get(), &Document::posted);
    // An odd number of switches ends on true, which differs from the starting state, so the
    // reopened file can show that the value was saved.
    for (bool expected : {true, false, true}) {
      window->showHiddenAccountsItem()->trigger();
      EXPECT_EQ(window->showHiddenAccountsItem()->isChecked(), expected);
      EXPECT_EQ(read(*document, [](quenz::DataBase& db) { return db.Header.ShowHidden; }), expected);
    }
    // Notifications may be delivered through the event loop, so it runs once before they are
    // counted.
    QCoreApplication::processEvents();
    int updates = 0;
    for (const QList<QVariant>& args : posted)
      if (args.at(0).toString() == kUpdateDataNotification) ++updates;
    // One update for each of the three switches. The spy also records other notifications, which
    // the loop above leaves out by name.
    EXPECT_EQ(updates, 3);
    // No undo step and no save of its own; the next save writes the switch all the same.
    EXPECT_EQ(document->undoStack()->count(), 0);
    EXPECT_FALSE(document->isChanged());
    EXPECT_TRUE(document->hasUnsavedSettings());
    // The period is changed as well, so one save has to carry both settings.
    choose(window, u"Year"_s);
    ASSERT_EQ(document->save(), 0);
  }
  // The first document ended with the block above, so what is read here comes from the file.
  auto reopened = openFile(u"a.zrv"_s);
  EXPECT_TRUE(read(*reopened, [](quenz::DataBase& db) { return db.Header.ShowHidden; }));
  EXPECT_EQ(interval(*reopened), TimeInterval(Day(2024, 0, 1), Day(2024, 11, 31)));
  MainViewController* window = show(reopened.get());
  EXPECT_TRUE(window->showHiddenAccountsItem()->isChecked());
  EXPECT_EQ(window->intervalTitle(), u"2024"_s);
}

// A generated household: accounts in six currencies, every stored rate against the dollar, the default.
// The user makes the euro the default from the currencies list's context menu: the overall balance is the
// dollar one at the euro's rate, and every active currency shows its rate to the euro through the dollar.
TEST_F(MainViewControllerTest, EuroAsTheDefaultConvertsThroughTheDollar) {
  Document document;
  quenz::bench::GeneratorOptions options;
  options.Transactions = 3000;
  options.Years = 2;
  options.ScheduledTransactions = 0;
  quenz::bench::GeneratedInfo info;
  bool made = false;
  document.queue().sync([&] { made = quenz::bench::Generate(options, *document.database(), info); });
  ASSERT_TRUE(made);
  // Ids by currency code, filled from the enabled currencies. Looking up the dollar and the euro
  // with at() throws if one is absent, which fails the test instead of going on with id 0.
  std::map<QString, uint64_t> ids;
  document.queue().sync([&] {
    for (const quenz::TCurrency& c : document.database()->Currencies().GetEnabled())
      ids[stringWithwstring(c.GetCode())] = c.Header.ID;
  });
  const uint64_t usd = ids.at(u"USD"_s);
  const uint64_t eur = ids.at(u"EUR"_s);
  ASSERT_EQ(info.HomeCurrencyID, usd);

  MainViewController* window = show(&document);
  MasterViewController* master = window->masterViewController();
  auto* accounts = qobject_cast<AccountsController*>(master->accountsController());
  ASSERT_NE(accounts, nullptr);
  // The first row of the accounts list, whose balance is the overall one.
  auto overall = [&](int role) { return accounts->model()->index(0, 0).data(role); };
  // The first row is the overall balance, so more than one row means that the accounts have
  // arrived too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return accounts->model()->rowCount() > 1; }, 10000));
  ASSERT_EQ(overall(AccountsModel::TypeRole).toInt(), ViewNode::kOverall);
  const double inDollars = overall(AccountsModel::BalanceRole).toDouble();
  // The balance must be large enough for the change of currency to show in the wait below. At 1000
  // dollars and 0.9 euros to the dollar it moves by 100, far beyond the limit of 1.
  ASSERT_GT(std::abs(inDollars), 1000.0);

  // The currencies tab, the euro's row, its context menu, "Set default": all by the mouse.
  QTest::mouseClick(master->tabButtons()->segmentButton(1), Qt::LeftButton);
  auto* currencies = qobject_cast<CurrenciesController*>(master->currenciesController());
  ASSERT_NE(currencies, nullptr);
  // Row 0 and a negative row for a currency not yet listed both fail this test, so the wait ends
  // when the euro has a place further down.
  ASSERT_TRUE(QTest::qWaitFor([&] { return currencies->model()->rowOfCurrency(eur) > 0; }, 10000));
  QListView* list = currencies->tableView();
  // visualRect answers in the viewport's coordinates, so the clicks and the menu event below go to
  // the viewport and not to the list.
  const QRect euroRow = list->visualRect(currencies->model()->index(currencies->model()->rowOfCurrency(eur)));
  // A right click: the button, then the context-menu event that the window system makes of it (QTest
  // hands mouse events to the widget directly, past the window that would make it).
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, euroRow.center());
  const QPoint at = euroRow.center();
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(list->viewport(), &rightClick);
  QMenu* menu = currencies->contextMenu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  // A click on a disabled action does nothing, and the wait for the new default would then run out
  // without telling why.
  ASSERT_TRUE(currencies->setDefaultAction()->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(currencies->setDefaultAction()).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return currencies->defaultCurrencyID() == eur; }, 10000));
  EXPECT_EQ(document.defaultCurrency(), eur);

  double eurPerUsd = 0;
  std::map<uint64_t, double> toDollar;
  document.queue().sync([&] {
    quenz::DataBase& db = *document.database();
    // Euros for one dollar, taken after the change of default; dollar amounts are multiplied by
    // it.
    eurPerUsd = db.GetExRate(usd, eur);
    // The stored rates alone, all against the dollar.
    std::vector<quenz::TExRate> stored;
    db.GetExRates(stored, false);
    // With the dollar on one side of each stored pair, no other currency has a direct rate to the
    // euro, so such a rate has to go through the dollar.
    for (const quenz::TExRate& r : stored) ASSERT_TRUE(r.Data.FirstCurrencyID == usd || r.Data.SecondCurrencyID == usd);
    for (const auto& [code, id] : ids) toDollar[id] = db.GetExRate(id, usd);
  });
  // At a rate of exactly 1 the balance would be the same in both currencies, and the checks below
  // would prove nothing.
  ASSERT_NE(eurPerUsd, 1.0);

  // The overall balance row, in euros.
  QTest::mouseClick(master->tabButtons()->segmentButton(0), Qt::LeftButton);
  // The list recalculates after the default has changed, so the test waits until the balance
  // leaves its dollar value before it reads the euros.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::abs(overall(AccountsModel::BalanceRole).toDouble() - inDollars) > 1; }, 10000));
  const double inEuros = overall(AccountsModel::BalanceRole).toDouble();
  EXPECT_NEAR(inEuros, inDollars * eurPerUsd, 0.01);
  // Formats the very number just read, so this checks the text and its currency while the line
  // above checks the amount.
  EXPECT_EQ(overall(AccountsModel::BalanceTextRole).toString(), document.format(inEuros, eur, true));

  // The currencies list: every active currency but the euro at its rate through the dollar, none at 1.00.
  QTest::mouseClick(master->tabButtons()->segmentButton(1), Qt::LeftButton);
  loads(window);
  // The text for exactly one euro, which a currency would show if its rate had been left at 1
  // instead of being converted.
  const QString par = document.format(1.0, eur, true);
  for (const auto& [code, id] : ids) {
    // The euro is its own unit, so a rate of 1.00 is right for it and it is left out.
    if (id == eur) continue;
    // Adds the currency's code to any failure message in this pass of the loop.
    SCOPED_TRACE(code.toStdString());
    const int row = currencies->model()->rowOfCurrency(id);
    ASSERT_GT(row, 0);
    // For example, a currency worth 0.50 dollars, at 0.90 euros to the dollar, must show 0.45
    // euros. The comparison is between formatted texts, so it includes the rounding and the
    // currency sign.
    const QString expected = document.format(toDollar[id] * eurPerUsd, eur, true);
    EXPECT_EQ(currencies->currencies()[size_t(row)].ExRate, expected);
    EXPECT_NE(expected, par);
  }
}

}  // namespace
