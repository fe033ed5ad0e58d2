// The recurrence rules, the posting of due scheduled transactions and events with the IDs and stamps that
// make copies of one database agree, the ghosts of the occurrences to come, and the on-demand posting.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "account.h"
#include "clock_fixture.h"
#include "db_fixture.h"
#include "event.h"
#include "transaction.h"

namespace quenz {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in QDate's own
// namespace. A failed comparison then shows the calendar date with the raw day count beside it.
// CivilDate counts months from 0, hence the + 1.
void PrintTo(const QDate& d, std::ostream* os) {
  const detail::CivilDate c = detail::CivilFromDays(d.Val);
  *os << c.Year << '-' << c.Month + 1 << '-' << c.Day << " (" << d.Val << ')';
}
}  // namespace quenz

namespace {

using namespace quenz;
using namespace quenz::testing;

// Month from 1, for readable tables.
QDate D(int year, int month, int day) { return QDate(year, month - 1, day); }

// Fields not passed in keep the defaults of TSchedule, and the tests lean on them: no end date,
// not a ghost schedule, and each month allowed for type 4. A test that needs something else
// changes the result.
TSchedule Sched(uint8_t type, QDate begin, uint16_t day) {
  TSchedule s;
  s.ScheduleType = type;
  s.BeginDate = begin;
  s.Day = day;
  return s;
}

// Restates the ID rule independently of the engine: day count times 86400, plus the schedule's ID
// modulo 86400, plus the schedule type. For 15 March 2024 (day 19797), schedule 1000000 and type 2
// that is 1710460800 + 49600 + 2 = 1710510402. Days before 1970 wrap around in unsigned
// arithmetic. The ID depends on nothing local to one database, which lets two copies arrive at the
// same one.
uint64_t FormulaID(QDate d, uint64_t scheduleID, uint8_t type) {
  return static_cast<uint64_t>(static_cast<int64_t>(d.Val)) * 86400 + scheduleID % 86400 + type;
}
// The stamp depends on the day alone, so postings of one day carry equal stamps in different
// copies. It holds for days from 1970 on; for earlier ones the engine is expected to store 0,
// which the test of those days compares with directly.
uint64_t FormulaStamp(QDate d) { return static_cast<uint64_t>(d.Val) * 864000000; }

// Pins the clock to Friday 15 March 2024, the day that separates due occurrences from those to
// come. The base SetUp runs first, and only then is the clock moved to that day.
class Scheduler : public FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    today = D(2024, 3, 15);
    At(today);
  }
  QDate today;
};

// Each row runs twice, on separate copies of its schedule: once collecting the dates up to the
// limit, once asking for the first date only. Dates up to today belong in due, later ones up to
// the limit in future.
TEST_F(Scheduler, OccurrenceRules) {
  const QDate t = today;
  // The expected BeginDate shows how a schedule advances. Type 2 moves on by whole steps, because
  // its start carries the phase: Day 3 from t - 7 last falls on t - 1, so it stands at t + 2.
  // Types 3 and 4 move to the day after the last due date. Future dates do not move it, so a row
  // with nothing due keeps its start.
  struct Row {
    const char* name;
    TSchedule schedule;
    QDate limit;
    std::vector<QDate> due;
    std::vector<QDate> future;
    QDate begin;  // BeginDate afterwards
    std::optional<QDate> first = std::nullopt;  // first-only answer when not the first listed date
  };
  // Takes the schedule by value and returns the changed copy, so a row can adjust a few fields
  // inside the table.
  auto with = [](TSchedule s, auto change) {
    change(s);
    return s;
  };
  // 1 January 2024 is a Monday and index 0 of WeekDays is Monday. Up to the limit of 21 January
  // the candidates are the 1st, 8th and 15th, which the week types divide between them.
  auto mondays = [&](int8_t weekType) {
    return with(Sched(3, D(2024, 1, 1), 1), [&](TSchedule& s) {
      s.WeekDays = {true, false, false, false, false, false, false};
      s.WeekType = weekType;
    });
  };
  // A daily schedule from three days ago. The rows put EndDate before the start, between the start
  // and today, and beyond the limit, to show which bound takes effect.
  auto ending = [&](bool end, QDate endDate) {
    return with(Sched(2, t - 3, 1), [&](TSchedule& s) {
      s.End = end;
      s.EndDate = endDate;
    });
  };

  // Rows set in 2023 lie wholly in the past and fill only due; rows in 2100 fill only future. A
  // day number too large for the month falls back to its last day: Day 31 gives 28 February in
  // 2023 and 29 February in 2024. Days 32 and 33 count from the end of the month instead, so 33
  // gives 27 February 2023.
  const std::vector<Row> rows = {
      {"type 2, Day 0 is every day", Sched(2, t - 2, 0), t + 2, {t - 2, t - 1, t}, {t + 1, t + 2}, t + 1},
      {"type 2, Day 7 from three weeks ago", Sched(2, t - 21, 7), t + 14, {t - 21, t - 14, t - 7, t}, {t + 7, t + 14},
       t + 7},
      {"type 2 keeps the phase of its start", Sched(2, t - 7, 3), t + 3, {t - 7, t - 4, t - 1}, {t + 2}, t + 2},
      {"type 4, Day 31", Sched(4, D(2023, 2, 1), 31), D(2023, 5, 31),
       {D(2023, 2, 28), D(2023, 3, 31), D(2023, 4, 30), D(2023, 5, 31)}, {}, D(2023, 6, 1)},
      {"type 4, Day 31 in a leap year", Sched(4, D(2024, 2, 1), 31), D(2024, 2, 29), {D(2024, 2, 29)}, {},
       D(2024, 3, 1)},
      {"type 4, Day 30", Sched(4, D(2023, 2, 1), 30), D(2023, 3, 31), {D(2023, 2, 28), D(2023, 3, 30)}, {},
       D(2023, 3, 31)},
      {"type 4, Day 30 in a leap year", Sched(4, D(2024, 2, 1), 30), D(2024, 2, 29), {D(2024, 2, 29)}, {},
       D(2024, 3, 1)},
      {"type 4, Day 32 is the last day", Sched(4, D(2023, 1, 1), 32), D(2023, 4, 30),
       {D(2023, 1, 31), D(2023, 2, 28), D(2023, 3, 31), D(2023, 4, 30)}, {}, D(2023, 5, 1)},
      {"type 4, Day 33 is the day before the last", Sched(4, D(2023, 1, 1), 33), D(2023, 2, 28),
       {D(2023, 1, 30), D(2023, 2, 27)}, {}, D(2023, 2, 28)},
      {"type 4, Day 33 in a leap year", Sched(4, D(2024, 2, 1), 33), D(2024, 2, 29), {D(2024, 2, 28)}, {},
       D(2024, 2, 29)},
      {"type 4, 2000 has 29 February", Sched(4, D(2000, 2, 1), 31), D(2000, 2, 29), {D(2000, 2, 29)}, {},
       D(2000, 3, 1)},
      {"type 4, 1900 has no 29 February", Sched(4, D(1900, 2, 1), 32), D(1900, 3, 1), {D(1900, 2, 28)}, {},
       D(1900, 3, 1)},
      {"type 4, 2100 has no 29 February", Sched(4, D(2100, 2, 1), 31), D(2100, 2, 28), {}, {D(2100, 2, 28)},
       D(2100, 2, 1)},
      {"type 4, Day 33 in February 2100", Sched(4, D(2100, 2, 1), 33), D(2100, 2, 28), {}, {D(2100, 2, 27)},
       D(2100, 2, 1)},
      {"type 4, only the flagged months",
       with(Sched(4, D(2023, 1, 1), 15), [](TSchedule& s) {
         // The defaults let each month through, so they are cleared before two are set. Months are
         // indexed from 0: 2 is March and 10 is November.
         s.Months = {};
         s.Months[2] = s.Months[10] = true;
       }),
       D(2023, 12, 31), {D(2023, 3, 15), D(2023, 11, 15)}, {}, D(2023, 11, 16)},
      {"type 3, the flagged weekdays",
       with(Sched(3, D(2024, 1, 1), 1), [](TSchedule& s) { s.WeekDays = {true, false, true, false, false, false, false}; }),
       D(2024, 1, 10), {D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 8), D(2024, 1, 10)}, {}, D(2024, 1, 11)},
      {"type 3, WeekType 1: even WeekOfYear", mondays(1), D(2024, 1, 21), {D(2024, 1, 1), D(2024, 1, 15)}, {},
       D(2024, 1, 16)},
      {"type 3, WeekType 2: odd WeekOfYear", mondays(2), D(2024, 1, 21), {D(2024, 1, 8)}, {}, D(2024, 1, 9)},
      {"type 3, another WeekType: no week", mondays(3), D(2024, 1, 21), {}, {}, D(2024, 1, 1)},
      {"End with EndDate before BeginDate", ending(true, t - 5), t + 3, {}, {}, t - 3},
      {"End stops at EndDate", ending(true, t - 1), t + 3, {t - 3, t - 2, t - 1}, {}, t},
      {"End after the limit: the limit", ending(true, t + 10), t + 1, {t - 3, t - 2, t - 1, t}, {t + 1}, t + 1},
      {"End clear: EndDate ignored", ending(false, t - 5), t + 1, {t - 3, t - 2, t - 1, t}, {t + 1}, t + 1},
      {"Ghost: past days skipped, not due",
       with(Sched(2, t - 2, 1), [](TSchedule& s) { s.Ghost = true; }), t + 1, {}, {t + 1}, t + 1, t - 2},
      {"type 0", Sched(0, t - 2, 1), t + 2, {}, {}, t - 2},
      {"type 5", Sched(5, t - 2, 1), t + 2, {}, {}, t - 2},
      {"begin after the limit", Sched(2, t + 5, 1), t + 2, {}, {}, t + 5},
      {"days before 1970 are negative counts", Sched(2, D(1969, 12, 30), 1), D(1970, 1, 1),
       {D(1969, 12, 30), D(1969, 12, 31), D(1970, 1, 1)}, {}, D(1970, 1, 2)},
      {"begin before 1900", Sched(2, D(1899, 12, 31), 1), t, {}, {}, D(1899, 12, 31)},
      {"nothing after 2199", Sched(2, D(2199, 12, 30), 1), D(2300, 1, 1), {}, {D(2199, 12, 30), D(2199, 12, 31)},
       D(2199, 12, 30)},
      {"begin after 2199", Sched(2, D(2200, 1, 1), 1), D(2300, 1, 1), {}, {}, D(2200, 1, 1)},
      {"begin at the end of the count range", Sched(2, QDate::FromVal(INT32_MAX), 1), QDate::FromVal(INT32_MAX), {},
       {}, QDate::FromVal(INT32_MAX)},
  };

  // The first and last day on which an occurrence may fall, as day counts. The rows around 1900
  // and 2199 rest on these bounds: a schedule that begins outside them yields nothing and keeps
  // its BeginDate.
  EXPECT_EQ(D(1900, 1, 1).Val, -25567);
  EXPECT_EQ(D(2199, 12, 31).Val, 84005);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Day 0 is treated as 1, and the corrected value is written back into the schedule, in both
    // modes. Other values stay as they were.
    const uint16_t day = row.schedule.Day == 0 ? 1 : row.schedule.Day;

    // GetOccurrences changes the schedule it is given, so each pass works on its own copy and the
    // row stays intact for the comparisons.
    TSchedule s = row.schedule;
    std::vector<QDate> due;
    std::vector<QDate> future;
    // When collecting, the dates come back through the two vectors and the returned date is just
    // the zero day.
    EXPECT_EQ(TQuenzDB::GetOccurrences(s, row.limit, due, future, false).Val, 0);
    EXPECT_EQ(due, row.due);
    EXPECT_EQ(future, row.future);
    EXPECT_EQ(s.BeginDate, row.begin);
    EXPECT_EQ(s.Day, day);
    // Puts back the two fields that may change. If the result equals the row's schedule, the call
    // has left the remaining fields alone.
    TSchedule rest = s;
    rest.BeginDate = row.schedule.BeginDate;
    rest.Day = row.schedule.Day;
    EXPECT_EQ(rest, row.schedule) << "nothing else changes";

    TSchedule f = row.schedule;
    std::vector<QDate> none;
    std::vector<QDate> alsoNone;
    QDate first;
    // The expected first date is the row's own answer if it gives one, otherwise the earliest due
    // date, then the earliest future one, and a default QDate when there is none. Only the ghost
    // row needs its own: collecting skips its past days, while the first-only mode still reports t
    // - 2.
    if (row.first) {
      first = *row.first;
    } else if (!row.due.empty()) {
      first = row.due.front();
    } else if (!row.future.empty()) {
      first = row.future.front();
    }
    // The first-only mode is a query: it fills neither vector and leaves BeginDate where it was,
    // although it still corrects Day.
    EXPECT_EQ(TQuenzDB::GetOccurrences(f, row.limit, none, alsoNone, true), first) << "first only";
    EXPECT_TRUE(none.empty() && alsoNone.empty());
    EXPECT_EQ(f.BeginDate, row.schedule.BeginDate);
    EXPECT_EQ(f.Day, day);
  }
}

// An open database with two accounts, not yet logged in. Login posts whatever is due, so each test
// decides whether its schedules exist before that call or are added after it and posted by a later
// one.
class Posting : public Scheduler {
 protected:
  void SetUp() override {
    Scheduler::SetUp();
    db.Open(42);
    a1 = db.AddAccount(TAccount{});
    a2 = db.AddAccount(TAccount{});
  }

  // Stores a scheduled transaction with a fixed amount and one tag, so that tests can recognise
  // both in the postings. With id 0 the database picks the ID; a test passes its own when it needs
  // a known remainder modulo 86400. Saving does not post anything by itself.
  static uint64_t AddScheduled(TestDB& d, TSchedule s, uint64_t from, uint64_t to, std::u32string name = U"Rent",
                               uint64_t id = 0) {
    auto e = std::make_unique<TScheduledTransaction>();
    e->Header.ID = id;
    e->Schedule = s;
    e->Data.WithdrawAccountID = from;
    e->Data.TargetAccountID = to;
    e->Data.WithdrawAmount = 500;
    e->Name = std::move(name);
    e->Tags = {7001};
    std::unique_ptr<TBaseEntry> handle = std::move(e);
    return d.SaveEntry(handle, d.Now());
  }
  static uint64_t AddScheduledEvent(TestDB& d, TSchedule s, std::u32string name = U"Call") {
    auto e = std::make_unique<TScheduledEvent>();
    e->Schedule = s;
    e->Name = std::move(name);
    std::unique_ptr<TBaseEntry> handle = std::move(e);
    return d.SaveEntry(handle, d.Now());
  }
  // For IDs known to be stored as scheduled transactions: the entry is dereferenced without a null
  // check, and one of another type makes the cast throw std::bad_cast. Use Posted where absence is
  // a possible result.
  static const TScheduledTransaction& Stored(const TestDB& d, uint64_t id) {
    return dynamic_cast<const TScheduledTransaction&>(*d.GetEntry(id, kGroupMain));
  }
  // Gives null both when the ID is absent and when the entry is of another type, so a test can
  // assert either presence or absence.
  static const TTransactionRecord* Posted(const TestDB& d, uint64_t id) {
    return dynamic_cast<const TTransactionRecord*>(d.GetEntry(id, kGroupTransactions));
  }
  // Moves a stored schedule back as an edit would, so that days already posted come due again.
  static void MoveBack(TestDB& d, uint64_t id, QDate begin) {
    TScheduledTransaction s;
    ASSERT_TRUE(d.GetScheduledTransaction(id, s, true));
    s.Schedule.BeginDate = begin;
    d.ModifyScheduledTransaction(s);
  }
  // Takes the changes gathered since the last image and leaves none pending, so a second call
  // covers only what happened in between. It expects something to send; with nothing pending
  // SavePartial returns 6 and the check fails.
  static std::vector<uint8_t> ChangeImage(TestDB& d) {
    OutputStream out;
    EXPECT_EQ(d.SavePartial(out), 0);
    return out.TakeBuffer();
  }

  TestDB db;
  uint64_t a1 = 0;
  uint64_t a2 = 0;
};

TEST_F(Posting, DueOccurrencesGetTheFormulaIDsAndStampsAndTheScheduleMovesInPlace) {
  const uint64_t sid = AddScheduled(db, Sched(2, today - 21, 7), a1, a2);
  const uint64_t stamp = Stored(db, sid).Header.LastModDate;
  // Saving the schedule has itself recorded a change. Clearing the list leaves only what the login
  // adds, so the loop further down can show that moving the schedule adds no item for it.
  db.SyncItems.clear();
  db.Login(0);

  ASSERT_EQ(db.Entries[kGroupTransactions].size(), 4u);
  for (QDate d : {today - 21, today - 14, today - 7, today}) {
    SCOPED_TRACE(d.Val);
    const TTransactionRecord* t = Posted(db, FormulaID(d, sid, 2));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Header.LastModDate, FormulaStamp(d));
    EXPECT_EQ(t->Data.Date, d);
    EXPECT_EQ(t->Data.WithdrawAccountID, a1);
    EXPECT_EQ(t->Data.TargetAccountID, a2);
    EXPECT_EQ(t->Data.WithdrawAmount, 500);
    // The record holds only IDs of its texts. LoadTexts resolves them into the name and tags,
    // which proves that the text entries were stored along with the posting.
    TTransaction copy(*t);
    copy.LoadTexts(db);
    EXPECT_EQ(copy.Name, U"Rent");
    EXPECT_EQ(copy.Tags, std::vector<uint64_t>{7001});
    EXPECT_NE(copy.Data.NameID, Stored(db, sid).Data.NameID) << "a text entry of its own";
  }
  const TScheduledTransaction& s = Stored(db, sid);
  EXPECT_EQ(s.Schedule.BeginDate, today + 7);
  EXPECT_EQ(s.Data.Date, today + 7);
  // The schedule's stamp grows by one for each day passed, here four, instead of taking the
  // current time. Copies that pass the same days therefore end with the same stamp.
  EXPECT_EQ(s.Header.LastModDate, stamp + 4);
  for (const auto& item : db.SyncItems) EXPECT_NE(item.ID, sid) << "the schedule's move travels with no image";
  EXPECT_EQ(db.GetUndoIndex(), 0u);
  EXPECT_TRUE(db.UndoHistory.empty());

  // BeginDate already lies after today, so a second run finds nothing due.
  db.ProcessScheduled();
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), 4u) << "posted days stay posted";
}

// The schedule starts tomorrow, so nothing is due until the clock moves on by two days. The two
// postings then happen while the user's undo step is still the latest one, and must neither join
// it nor open another.
TEST_F(Posting, PostingLeavesTheUndoIndexAndIsNotUndone) {
  db.Login(0);
  const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, 0);
  db.BeginUndo(3);
  const uint64_t edited = db.AddAccount(TAccount{});
  At(today + 2);
  const uint32_t index = db.GetUndoIndex();

  db.ProcessScheduled();
  EXPECT_EQ(db.GetUndoIndex(), index);
  EXPECT_EQ(db.GetUndoType(), 3u);
  ASSERT_EQ(db.Entries[kGroupTransactions].size(), 2u);

  db.Undo();
  EXPECT_FALSE(db.HasEntry(edited, kGroupMain));
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), 2u) << "the posting is no part of the user's step";
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, today + 3);
}

// One call both posts what is due and appends the occurrences still to come. From today + 1 in
// steps of 7, the limit of today + 31 leaves five dates, since the sixth would be today + 36. The
// daily ghost schedule gives one for each of the 31 days.
TEST_F(Posting, GhostsUpToTheLimitCarryTheScheduleID) {
  db.Login(0);
  const uint64_t weekly = AddScheduled(db, Sched(2, today + 1, 7), a1, a2);
  TSchedule never = Sched(2, today - 3, 1);
  never.Ghost = true;
  const uint64_t ghost = AddScheduled(db, never, a1, 0);
  const uint64_t stamp = Stored(db, ghost).Header.LastModDate;

  std::vector<TTransaction> ghosts;
  db.PostScheduledTransactions(today + 31, ghosts);
  EXPECT_TRUE(db.Entries[kGroupTransactions].empty()) << "nothing due, and a ghost schedule never posts";

  std::vector<QDate> weeklyDates;
  size_t ghostDays = 0;
  for (const TTransaction& g : ghosts) {
    EXPECT_TRUE(g.IsGhost);
    EXPECT_EQ(g.Header.ID, g.ScheduleID);
    EXPECT_GT(g.Data.Date, today);
    EXPECT_LE(g.Data.Date, today + 31);
    if (g.ScheduleID == weekly) {
      weeklyDates.push_back(g.Data.Date);
      EXPECT_FALSE(g.IsGhostSchedule);
      EXPECT_EQ(g.Data.TargetAccountID, a2);
    } else {
      EXPECT_EQ(g.ScheduleID, ghost);
      EXPECT_TRUE(g.IsGhostSchedule);
      ++ghostDays;
    }
  }
  EXPECT_EQ(weeklyDates, (std::vector<QDate>{today + 1, today + 8, today + 15, today + 22, today + 29}));
  EXPECT_EQ(ghostDays, 31u);
  // The skipped days are stored as passed, so the next posting does not walk them again.
  EXPECT_EQ(Stored(db, ghost).Schedule.BeginDate, today + 1);
  // Today and the three days before it were skipped, and each counts towards the stamp just as a
  // posted day does.
  EXPECT_EQ(Stored(db, ghost).Header.LastModDate, stamp + 4);
  EXPECT_EQ(Stored(db, weekly).Schedule.BeginDate, today + 1);
}

// A missing account becomes 0 in the posting while the other side remains; an occurrence with no
// account left is not posted at all. Three days of the first schedule and one of the second make
// four postings, and their two days each up to the limit make four ghosts.
TEST_F(Posting, DeletedAccountsAreLeftOut) {
  db.Login(0);
  const uint64_t both = AddScheduled(db, Sched(2, today - 2, 1), a1, a2);
  const uint64_t half = AddScheduled(db, Sched(2, today, 1), a2, a1, U"Half");
  const uint64_t gone = db.AddAccount(TAccount{});
  const uint64_t orphan = AddScheduled(db, Sched(2, today - 2, 1), gone, 0);
  // The accounts go only after the schedules are saved, so the stored schedules still name them
  // when posting runs.
  db.DeleteEntry(kGroupMain, gone);
  db.DeleteEntry(kGroupMain, a2);
  (void)both;

  std::vector<TTransaction> ghosts;
  db.PostScheduledTransactions(today + 2, ghosts);

  const TTransactionRecord* t = Posted(db, FormulaID(today, half, 2));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Data.WithdrawAccountID, 0u);
  EXPECT_EQ(t->Data.TargetAccountID, a1);
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), 4u) << "three of one, one of the other, none of the orphan";
  for (const TTransaction& g : ghosts) EXPECT_NE(g.ScheduleID, orphan);
  EXPECT_EQ(ghosts.size(), 4u);
  EXPECT_EQ(Stored(db, orphan).Schedule.BeginDate, today + 1) << "its due days are used up all the same";
}

// The formula's ID can already be in use. An entry there that has the same date but other accounts
// is not taken for the occurrence: it stays untouched, and the occurrence is stored under another
// ID while keeping the formula's stamp.
TEST_F(Posting, AnEntryUnderTheIDThatIsNotTheOccurrenceGetsAFreshID) {
  db.Login(0);
  const uint64_t sid = AddScheduled(db, Sched(2, today, 1), a1, a2);
  const uint64_t id = FormulaID(today, sid, 2);
  auto other = std::make_unique<TTransaction>();
  other->Data.Date = today;
  other->Data.WithdrawAccountID = a2;  // other accounts
  std::unique_ptr<TBaseEntry> handle = std::move(other);
  ASSERT_EQ(db.AddEntry(handle, id, 5), id);

  db.ProcessScheduled();
  ASSERT_EQ(db.Entries[kGroupTransactions].size(), 2u);
  EXPECT_EQ(Posted(db, id)->Data.WithdrawAccountID, a2);
  EXPECT_EQ(Posted(db, id)->Header.LastModDate, 5u);
  // Only two transactions exist and the fresh ID is expected to be the larger, so the last key is
  // the new posting.
  const TTransactionRecord& fresh = *Posted(db, db.Entries[kGroupTransactions].rbegin()->first);
  EXPECT_EQ(fresh.Data.WithdrawAccountID, a1);
  EXPECT_EQ(fresh.Header.LastModDate, FormulaStamp(today));
}

// Three days are posted and the middle one deleted. After the schedule is moved back, all three
// come due again: two are found among the entries and the third in Deleted, so none is added and
// BeginDate moves past today once more.
TEST_F(Posting, AnOccurrenceAlreadyThereOrDeletedIsNotPostedAgain) {
  db.Login(0);
  const uint64_t sid = AddScheduled(db, Sched(2, today - 2, 1), a1, a2);
  db.ProcessScheduled();
  ASSERT_EQ(db.Entries[kGroupTransactions].size(), 3u);
  const uint64_t deleted = FormulaID(today - 1, sid, 2);
  ASSERT_TRUE(db.DeleteEntry(kGroupTransactions, deleted));

  MoveBack(db, sid, today - 2);
  db.ProcessScheduled();
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), 2u);
  EXPECT_EQ(Posted(db, deleted), nullptr);
  EXPECT_EQ(db.Deleted.count(deleted), 1u) << "the deletion still travels to the other copies";
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, today + 1);
}

// Neither postings nor ghosts are produced before login, even with three days due.
TEST_F(Posting, BeforeLoginNothingIsPosted) {
  AddScheduled(db, Sched(2, today - 2, 1), a1, a2);
  std::vector<TTransaction> ghosts;
  db.PostScheduledTransactions(today + 5, ghosts);
  EXPECT_TRUE(ghosts.empty());
  EXPECT_TRUE(db.Entries[kGroupTransactions].empty());
}

TEST_F(Posting, DaysBefore1970PostUnderTheWrappedIDWithStampZero) {
  TSchedule s = Sched(2, D(1969, 12, 31), 1);
  // The end date holds the schedule to two days, one on each side of day 0. Without it, each day
  // from 1969 up to the fixture's today would be posted.
  s.End = true;
  s.EndDate = D(1970, 1, 1);
  const uint64_t sid = AddScheduled(db, s, a1, a2, U"Old", 1000000);  // 1000000 % 86400 = 49600
  db.Login(0);

  // Day -1 gives -86400 + 49600 + 2 = -36798, which as an unsigned value is 2^64 - 36798. The
  // stamp does not wrap in the same way: it is 0 for such a day.
  const uint64_t id = uint64_t{0} - 86400 + 49600 + 2;
  ASSERT_EQ(FormulaID(D(1969, 12, 31), sid, 2), id);
  const TTransactionRecord* t = Posted(db, id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Data.Date, D(1969, 12, 31));
  EXPECT_EQ(t->Header.LastModDate, 0u);
  ASSERT_NE(Posted(db, 49600 + 2), nullptr) << "1970-01-01 is day 0";
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, D(1970, 1, 2));
}

class Copies : public Posting {
 protected:
  // A second copy of db, as another computer holds it, and both logged in on the day given.
  void Split(QDate day) {
    // The order matters. Login posts what is due on the current day, the image clears the pending
    // changes, and only then is the whole database copied. The clock moves last, so the days in
    // between come due separately in each copy once the test logs it in.
    db.Login(0);
    ChangeImage(db);  // what both copies hold needs no image
    ASSERT_EQ(other.LoadBytes(db.SaveToMemory()), 0);
    At(day);
  }
  size_t Transactions(const TestDB& d) const { return d.Entries[kGroupTransactions].size(); }
  TestDB other;
};

TEST_F(Copies, TheSameOccurrencePostedInTwoCopiesMergesIntoOneEntry) {
  const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, a2);
  Split(today + 2);
  db.Login(0);
  other.Login(0);
  ASSERT_EQ(Transactions(db), 2u);
  ASSERT_EQ(Transactions(other), 2u);

  // Both images are taken before either merge. Otherwise the second image could carry what the
  // first merge had just brought in, and the exchange would no longer be between two independent
  // copies.
  const std::vector<uint8_t> fromDb = ChangeImage(db);
  const std::vector<uint8_t> fromOther = ChangeImage(other);
  ASSERT_EQ(db.MergePartialBytes(fromOther), 0);
  ASSERT_EQ(other.MergePartialBytes(fromDb), 0);
  for (TestDB* d : {&db, &other}) {
    ASSERT_EQ(Transactions(*d), 2u);
    TTransaction t(*Posted(*d, FormulaID(today + 2, sid, 2)));
    EXPECT_EQ(t.Header.LastModDate, FormulaStamp(today + 2));
    t.LoadTexts(*d);
    EXPECT_EQ(t.Name, U"Rent");
  }
  EXPECT_EQ(Stored(db, sid).Header.LastModDate, Stored(other, sid).Header.LastModDate);
}

// The texts and tag records of a posting take IDs derived from the posting's own, so that two copies that post
// the same days store the very same records, and none of either copy's texts is left unreferenced when the
// two meet. Comment and custom texts left empty keep their slots: only the filled ones are stored.
TEST_F(Copies, CopiesThatPostTheSameDaysStoreIdenticalRecords) {
  const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, a2);
  db.Login(0);
  TScheduledTransaction schedule;
  ASSERT_TRUE(db.GetScheduledTransaction(sid, schedule, true));
  schedule.CustomText2 = U"second custom";
  ASSERT_EQ(db.ModifyScheduledTransaction(schedule), sid);
  Split(today + 3);
  db.Login(0);
  other.Login(0);
  ASSERT_EQ(Transactions(db), 3u);
  // Serialises the entries to bytes, so a comparison covers texts, tag records and stamps as well
  // as the transactions themselves.
  const auto recordsOf = [](TestDB& d) {
    OutputStream out;
    EXPECT_TRUE(d.WriteEntries(out));
    return out.TakeBuffer();
  };
  EXPECT_EQ(recordsOf(db), recordsOf(other));

  // Counted before the merge: if each copy had given its texts and tag records IDs of its own,
  // merging would bring in a second set and these numbers would grow.
  const size_t texts = db.Entries[kGroupTexts].size();
  const size_t children = db.Entries[kGroupChildren].size();
  const std::vector<uint8_t> fromDb = ChangeImage(db);
  const std::vector<uint8_t> fromOther = ChangeImage(other);
  ASSERT_EQ(db.MergePartialBytes(fromOther), 0);
  ASSERT_EQ(other.MergePartialBytes(fromDb), 0);
  EXPECT_EQ(recordsOf(db), recordsOf(other));
  EXPECT_EQ(db.Entries[kGroupTexts].size(), texts) << "no text of either copy left behind";
  EXPECT_EQ(db.Entries[kGroupChildren].size(), children) << "one tag record for each posting";
  for (QDate d : {today + 1, today + 2, today + 3}) {
    TTransaction t(*Posted(db, FormulaID(d, sid, 2)));
    EXPECT_NE(db.GetEntry(t.Data.NameID, kGroupTexts), nullptr);
    EXPECT_EQ(db.GetEntry(t.Data.NameID, kGroupTexts)->Header.LastModDate, FormulaStamp(d));
    // The empty comment stores no text and leaves its ID at 0, yet the second custom text further
    // on still comes back in its own field.
    EXPECT_EQ(t.Data.CommentID, 0u);
    t.LoadTexts(db);
    EXPECT_EQ(t.Name, U"Rent");
    EXPECT_EQ(t.CustomText2, U"second custom");
    EXPECT_EQ(t.Tags, std::vector<uint64_t>{7001});
  }
}

// One copy posts a day after it lost an account that the schedule names, the other before: one stamp, two
// records. Each copy takes the larger record on merging, so both end with the same one.
TEST_F(Copies, PostingsOfOneDayThatDifferKeepTheSameVersionInBothCopies) {
  const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, a2);
  Split(today + 1);
  // Only one copy loses the account, so under the same ID and stamp one posting has a2 as its
  // target and the other has 0. The stamp cannot decide between them. The test does not fix which
  // one wins, only that both copies choose alike.
  ASSERT_TRUE(other.DeleteEntry(kGroupMain, a2));
  db.Login(0);
  other.Login(0);
  const uint64_t id = FormulaID(today + 1, sid, 2);
  ASSERT_EQ(Posted(db, id)->Data.TargetAccountID, a2);
  ASSERT_EQ(Posted(other, id)->Data.TargetAccountID, 0u);
  const std::vector<uint8_t> fromDb = ChangeImage(db);
  const std::vector<uint8_t> fromOther = ChangeImage(other);
  ASSERT_EQ(db.MergePartialBytes(fromOther), 0);
  ASSERT_EQ(other.MergePartialBytes(fromDb), 0);
  OutputStream mine, theirs;
  ASSERT_TRUE(db.WriteEntries(mine));
  ASSERT_TRUE(other.WriteEntries(theirs));
  EXPECT_EQ(mine.TakeBuffer(), theirs.TakeBuffer());
  EXPECT_EQ(Posted(db, id)->Data.TargetAccountID, Posted(other, id)->Data.TargetAccountID);
}

// A derived ID that another entry holds here gives way to a fresh one; the posting itself keeps its ID.
TEST_F(Posting, ADerivedTextIDHeldByAnotherEntryGivesWayToAFreshOne) {
  const uint64_t sid = AddScheduled(db, Sched(2, today, 1), a1, a2);
  const uint64_t posting = FormulaID(today, sid, 2);
  // The name's derived ID is the posting's ID plus 2^36. This offset has to match the engine's, or
  // the account added below no longer stands in the way of the name. It must be in place before
  // Login, which does the posting.
  const uint64_t nameSlot = posting + (uint64_t{1} << 36);
  std::unique_ptr<TBaseEntry> squatter = std::make_unique<TAccount>();
  ASSERT_EQ(db.AddEntry(squatter, nameSlot, db.Now()), nameSlot);
  db.Login(0);
  TTransaction t;
  ASSERT_TRUE(db.GetTransaction(posting, t, true));
  EXPECT_EQ(t.Name, U"Rent");
  EXPECT_NE(t.Data.NameID, nameSlot);
  EXPECT_NE(dynamic_cast<const TAccount*>(db.GetEntry(nameSlot, kGroupMain)), nullptr);
}

TEST_F(Copies, AnOccurrenceThatArrivedFromTheOtherCopyCountsAsPosted) {
  const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, a2);
  Split(today + 3);
  db.Login(0);
  ASSERT_TRUE(db.DeleteEntry(kGroupTransactions, FormulaID(today + 2, sid, 2)));
  // The other copy merges before it logs in, so it knows two postings and one deletion when it
  // first looks for due days. All three days count as handled: it posts nothing, yet still moves
  // the schedule to today + 4.
  ASSERT_EQ(other.MergePartialBytes(ChangeImage(db)), 0);

  other.Login(0);
  EXPECT_EQ(Transactions(other), 2u) << "neither posted twice nor brought back";
  EXPECT_EQ(Posted(other, FormulaID(today + 2, sid, 2)), nullptr);
  EXPECT_EQ(other.Deleted.count(FormulaID(today + 2, sid, 2)), 1u);
  EXPECT_EQ(Stored(other, sid).Schedule.BeginDate, today + 4);
  OutputStream image;
  EXPECT_EQ(other.SavePartial(image), 6) << "nothing of its own to send";
}

// A day posted in one copy and then changed there (moved to another day or account, or its account gone
// from the other copy) reaches a copy that had not posted that day yet: that copy takes it for the day's
// posting and posts nothing more.
class ChangedCopies : public Copies {
 protected:
  enum Change { kMovedToAnotherAccount, kMovedToAnotherDay, kAccountGoneHere };
  // The first copy posts today + 1 when it logs in. The clock then moves on, but that copy is not
  // asked to post again, so its image holds just that one day. The second copy merges it, logs in
  // on today + 2 and has only that day left to post, which makes two transactions.
  void Run(Change change) {
    db.Login(0);
    // Added before the split, so both copies know the account to which the posting is later moved.
    const uint64_t a3 = db.AddAccount(TAccount{});
    const uint64_t sid = AddScheduled(db, Sched(2, today + 1, 1), a1, a2);
    Split(today + 1);
    const uint64_t id = FormulaID(today + 1, sid, 2);
    if (change == kAccountGoneHere) {
      ASSERT_TRUE(other.DeleteEntry(kGroupMain, a2));
    }
    db.Login(0);
    At(today + 2);
    if (change != kAccountGoneHere) {
      TTransaction t;
      ASSERT_TRUE(db.GetTransaction(id, t, true));
      if (change == kMovedToAnotherAccount) t.Data.TargetAccountID = a3;
      // Five days back lies before the schedule's start, so the changed posting matches no
      // occurrence by its date; what still ties it to its day is the ID.
      if (change == kMovedToAnotherDay) t.Data.Date = today - 5;
      ASSERT_EQ(db.ModifyTransaction(t), id);
    }
    ASSERT_EQ(other.MergePartialBytes(ChangeImage(db)), 0);
    other.Login(0);
    EXPECT_EQ(Transactions(other), 2u) << "today + 1 and today + 2, once each";
    EXPECT_NE(Posted(other, id), nullptr);
    EXPECT_NE(Posted(other, FormulaID(today + 2, sid, 2)), nullptr);
  }
};

// A day posted in one copy and then changed there (moved to another account or day), or whose account is
// gone from the other copy, reaches a copy that had not posted that day yet: that copy takes it for the
// day's posting and posts nothing more.
TEST_F(ChangedCopies, AnOccurrenceMovedToAnotherAccountInTheOtherCopyCountsAsPosted) { Run(kMovedToAnotherAccount); }
TEST_F(ChangedCopies, AnOccurrenceMovedToAnotherDayInTheOtherCopyCountsAsPosted) { Run(kMovedToAnotherDay); }
TEST_F(ChangedCopies, AnOccurrenceWhoseAccountIsGoneHereCountsAsPosted) { Run(kAccountGoneHere); }

TEST_F(Posting, EventsPostLikeTransactions) {
  db.Login(0);
  const uint64_t sid = AddScheduledEvent(db, Sched(2, today - 1, 1));
  const uint64_t stamp = db.GetEntry(sid, kGroupMain)->Header.LastModDate;
  // Day 32 from 4 February means the last day of each month. 29 February has passed and is
  // skipped, and 31 March lies beyond the limit of 17 March, so this schedule adds no ghosts and
  // the two counted below belong to the other one.
  TSchedule skipped = Sched(4, today - 40, 32);
  skipped.Ghost = true;
  const uint64_t ghostID = AddScheduledEvent(db, skipped, U"Never");

  std::vector<TEvent> ghosts;
  db.PostScheduledEvents(today + 2, ghosts);
  ASSERT_EQ(db.Entries[kGroupEvents].size(), 2u);
  for (QDate d : {today - 1, today}) {
    TEvent e;
    ASSERT_TRUE(db.GetEvent(FormulaID(d, sid, 2), e, true));
    EXPECT_EQ(e.Data.Date, d);
    EXPECT_EQ(e.Header.LastModDate, FormulaStamp(d));
    EXPECT_EQ(e.Name, U"Call");
  }
  ASSERT_EQ(ghosts.size(), 2u);
  for (size_t i = 0; i < ghosts.size(); ++i) {
    EXPECT_TRUE(ghosts[i].IsGhost);
    EXPECT_EQ(ghosts[i].Header.ID, sid);
    EXPECT_EQ(ghosts[i].ScheduleID, sid);
    EXPECT_EQ(ghosts[i].Data.Date, today + 1 + static_cast<int64_t>(i));
  }
  TScheduledEvent stored;
  ASSERT_TRUE(db.GetScheduledEvent(sid, stored, false));
  EXPECT_EQ(stored.Schedule.BeginDate, today + 1);
  // Two days were posted, yesterday and today, and each adds one to the stamp, as with
  // transactions.
  EXPECT_EQ(stored.Header.LastModDate, stamp + 2);
  ASSERT_TRUE(db.GetScheduledEvent(ghostID, stored, false));
  EXPECT_EQ(stored.Schedule.BeginDate, D(2024, 3, 1)) << "29 February skipped";
  EXPECT_EQ(db.GetUndoIndex(), 0u);

  // Days already posted, or posted and deleted, come due again: neither is posted once more.
  ASSERT_TRUE(db.DeleteEntry(kGroupEvents, FormulaID(today, sid, 2)));
  ASSERT_TRUE(db.GetScheduledEvent(sid, stored, true));
  stored.Schedule.BeginDate = today - 1;
  db.ModifyScheduledEvent(stored);
  db.ProcessScheduled();
  EXPECT_EQ(db.Entries[kGroupEvents].size(), 1u);
  EXPECT_EQ(db.GetEntry(FormulaID(today, sid, 2), kGroupEvents), nullptr);
}

// The ID and stamp come from the occurrence's own day, today + 3, while the transaction is dated
// today. The schedule moves on a full week from that occurrence, to today + 10, so the same
// occurrence does not come due again.
TEST_F(Posting, PostNextScheduledTransactionPostsTheNextOccurrenceTodayAsOneUndoableStep) {
  db.Login(0);
  const uint64_t sid = AddScheduled(db, Sched(2, today + 3, 7), a1, a2);
  const uint32_t index = db.GetUndoIndex();

  const uint64_t id = db.PostNextScheduledTransaction(sid);
  EXPECT_EQ(id, FormulaID(today + 3, sid, 2));
  const TTransactionRecord* t = Posted(db, id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Data.Date, today);
  EXPECT_EQ(t->Header.LastModDate, FormulaStamp(today + 3) + 1) << "added with the formula's stamp, saved again";
  TTransaction copy(*t);
  copy.LoadTexts(db);
  EXPECT_EQ(copy.Name, U"Rent");
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, today + 10);
  EXPECT_EQ(db.GetUndoIndex(), index + 1);

  // Undo has to remove the name and the tag record together with the posting, so both are counted
  // while they still exist.
  const size_t texts = db.Entries[kGroupTexts].size();
  const size_t children = db.Entries[kGroupChildren].size();
  db.Undo();
  EXPECT_EQ(Posted(db, id), nullptr);
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, today + 3);
  EXPECT_EQ(db.Entries[kGroupTexts].size(), texts - 1) << "its name goes with it";
  EXPECT_EQ(db.Entries[kGroupChildren].size(), children - 1) << "and its tag";
  db.Redo();
  ASSERT_NE(Posted(db, id), nullptr);
  copy = TTransaction(*Posted(db, id));
  copy.LoadTexts(db);
  EXPECT_EQ(copy.Name, U"Rent");
  EXPECT_EQ(Stored(db, sid).Schedule.BeginDate, today + 10);
  // Brings the undo index back to its starting value, so the check after the failed call can show
  // that an unknown schedule opens no step.
  db.Undo();

  EXPECT_EQ(db.PostNextScheduledTransaction(12345), 0u) << "no such schedule";
  EXPECT_EQ(db.GetUndoIndex(), index);
}

TEST_F(Posting, PostNextScheduledTransactionWithoutAFreeFormulaIDOrANextDay) {
  db.Login(0);
  const uint64_t sid = AddScheduled(db, Sched(2, today + 3, 7), a1, a2);
  const uint64_t formula = FormulaID(today + 3, sid, 2);
  auto gone = std::make_unique<TTransaction>();
  std::unique_ptr<TBaseEntry> handle = std::move(gone);
  // Adding an entry under the formula's ID and deleting it puts that ID among the deleted ones.
  // Reusing it would clash with a deletion that must still reach other copies, so a fresh ID is
  // expected.
  db.AddEntry(handle, formula, 1);
  db.DeleteEntry(kGroupTransactions, formula);
  const uint64_t fresh = db.PostNextScheduledTransaction(sid);
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, formula) << "a deleted entry's ID is not reused";
  EXPECT_EQ(db.Deleted.count(formula), 1u);

  // Type 0 yields no occurrence, so there is no next day to derive anything from. Posting on
  // demand still works: the transaction is dated today and the schedule stays where it is.
  const uint64_t none = AddScheduled(db, Sched(0, today, 1), a1, 0);
  const uint64_t unscheduled = db.PostNextScheduledTransaction(none);
  ASSERT_NE(Posted(db, unscheduled), nullptr);
  EXPECT_EQ(Posted(db, unscheduled)->Data.Date, today);
  EXPECT_EQ(Stored(db, none).Schedule.BeginDate, today);

  // With its only account gone the schedule has nothing to post against, so the call returns 0 and
  // stores no transaction.
  const uint64_t lost = db.AddAccount(TAccount{});
  const uint64_t orphan = AddScheduled(db, Sched(2, today + 3, 7), lost, 0);
  db.DeleteEntry(kGroupMain, lost);
  const size_t before = db.Entries[kGroupTransactions].size();
  EXPECT_EQ(db.PostNextScheduledTransaction(orphan), 0u);
  EXPECT_EQ(db.Entries[kGroupTransactions].size(), before);
}

TEST_F(Posting, PostNextScheduledEvent) {
  db.Login(0);
  // Day 20 of the month falls on 20 March, after today. The ID therefore uses that day and type 4,
  // the event itself is dated today, and the schedule resumes on 21 March.
  const uint64_t sid = AddScheduledEvent(db, Sched(4, today, 20));
  const uint64_t id = db.PostNextScheduledEvent(sid);
  EXPECT_EQ(id, FormulaID(D(2024, 3, 20), sid, 4));
  TEvent e;
  ASSERT_TRUE(db.GetEvent(id, e, true));
  EXPECT_EQ(e.Data.Date, today);
  EXPECT_EQ(e.Name, U"Call");
  EXPECT_FALSE(e.IsGhost);
  TScheduledEvent stored;
  ASSERT_TRUE(db.GetScheduledEvent(sid, stored, false));
  EXPECT_EQ(stored.Schedule.BeginDate, D(2024, 3, 21));
  EXPECT_EQ(db.PostNextScheduledEvent(id), 0u) << "an event is no scheduled event";
}

}  // namespace
