// Turning recurrences into dates, posting the due occurrences of scheduled transactions and events, and the
// occurrences still to come as ghost entries for display.
//
// A posted occurrence gets an ID and a stamp that depend only on its date and its schedule, so that two
// copies of one database that post the same occurrence make the same entry, and their change images merge
// into one.
#include <memory>
#include <vector>

#include "database.h"
#include "event.h"
#include "transaction.h"

namespace quenz {

namespace {

// The days a schedule may produce: 1900-01-01 to 2199-12-31. Bounds every walk over a damaged or hostile
// record to some 110,000 days.
constexpr int32_t kFirstDay = -25567;
constexpr int32_t kLastDay = 84005;

constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kStampPerDay = 864000000;

// The length of a month. The shared table has no century rule, so on its own it would give 29 February
// 1900 and 2100, which never come, and a schedule on the last day of the month would miss those months.
int LastDayOfMonth(int year, int month) {
  int last = static_cast<int>(DaysInMonth[IsLeapYear(year) ? 1 : 0][month]);
  if (month == 1 && last == 29 && year % 100 == 0 && year % 400 != 0) last = 28;
  return last;
}

bool Passes(const TSchedule& s, QDate d, QDate start) {
  switch (s.ScheduleType) {
    case 2:
      return (d - start) % s.Day == 0;
    case 3: {
      if (!s.WeekDays[static_cast<size_t>(d.DayOfWeek())]) return false;
      const int week = d.WeekOfYear();
      switch (s.WeekType) {
        case 0:
          return true;
        case 1:
          return week % 2 == 0;  // the 1st, 3rd, ... week when counting from 1
        case 2:
          return week % 2 == 1;
        default:
          return false;
      }
    }
    case 4: {
      const detail::CivilDate c = detail::CivilFromDays(d.Val);
      if (!s.Months[static_cast<size_t>(c.Month)]) return false;
      const int last = LastDayOfMonth(c.Year, c.Month);
      return c.Day == s.Day || (c.Day == last && last < s.Day && s.Day <= 32) ||
             (c.Day == last - 1 && s.Day == 33);
    }
    default:
      return false;
  }
}

// Whether any day at all can pass, so that a schedule that never occurs is not walked.
bool CanOccur(const TSchedule& s) {
  if (s.ScheduleType == 3) return s.WeekType >= 0 && s.WeekType <= 2;
  return s.ScheduleType == 2 || s.ScheduleType == 4;
}

QDate AfterOccurrence(const TSchedule& s, QDate d) { return d + (s.ScheduleType == 2 ? s.Day : 1); }

// Days before 1970 are negative counts: the product is taken modulo 2^64 (two's complement), which keeps the
// ID the same in every copy.
uint64_t OccurrenceID(QDate d, uint64_t scheduleID, uint8_t scheduleType) {
  return static_cast<uint64_t>(static_cast<int64_t>(d.Val)) * kSecondsPerDay + scheduleID % kSecondsPerDay +
         scheduleType;
}

// Midnight of the day as a stamp. A day before 1970 has no such stamp; 0 keeps it older than every change,
// as the stamp of any other occurrence is.
uint64_t OccurrenceStamp(QDate d) { return d.Val > 0 ? static_cast<uint64_t>(d.Val) * kStampPerDay : 0; }

// Whether an entry under an occurrence's formula ID was changed after it was posted: an occurrence as posted
// carries the stamp of its own day, any later save a stamp of the clock, above that of day d. Another
// schedule's occurrence that shares the ID lies at most a day off and keeps the stamp of its own day while
// nobody changes it. A changed occurrence no longer tells by its date or accounts where it came from; taking
// it for the occurrence keeps a copy that had not posted that day from posting it again under a fresh ID
// after the edit arrived.
bool ChangedSincePosted(const TBaseEntry& e, QDate itsDate, QDate d) {
  const uint64_t stamp = e.Header.LastModDate;
  return stamp != OccurrenceStamp(itsDate) && stamp > OccurrenceStamp(d);
}

// Account IDs that agree wherever both name one: an account deleted in one copy before it posted leaves 0
// in that copy's occurrence and not in the other's.
bool SameAccount(uint64_t a, uint64_t b) { return a == b || a == 0 || b == 0; }

enum class Slot {
  kFree,   // nothing holds the ID
  kDone,   // the occurrence is there already (another copy posted it) or was deleted
  kTaken,  // something else holds the ID
};

// What holds an occurrence's ID. `same` tells the occurrence itself from another entry of its type.
template <class T, class Same>
Slot ClassifyID(const TCoreDB& db, uint64_t id, uint32_t group, uint32_t type, Same same) {
  if (id == 0) return Slot::kTaken;
  auto del = db.Deleted.find(id);
  if (del != db.Deleted.end()) return del->second.SecondaryType == type ? Slot::kDone : Slot::kTaken;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    const TBaseEntry* e = db.GetEntry(id, g);
    if (e == nullptr) continue;
    if (g != group || e->Header.Type != type) return Slot::kTaken;
    const T* existing = dynamic_cast<const T*>(e);
    return existing != nullptr && same(*existing) ? Slot::kDone : Slot::kTaken;
  }
  return Slot::kFree;
}

// Stores an occurrence under its formula ID, its texts and tags under IDs derived from it, as every copy
// that posts the day does; an occurrence whose formula ID was taken goes under a fresh ID of this copy.
void PostOccurrence(TCoreDB& db, std::unique_ptr<TBaseEntry>& occurrence, Slot slot, uint64_t formulaID,
                    uint64_t stamp) {
  if (slot == Slot::kTaken)
    db.AddEntry(occurrence, db.NewID(), stamp);
  else
    db.AddDerivedEntry(occurrence, formulaID, stamp);
}

// Walks a schedule as GetOccurrences does and gives the number of days consumed on or before today, also
// for a ghost schedule, whose due list stays empty. Such a schedule's BeginDate moves all the same, and
// must be stored like any other, else its past days would be walked again at every posting.
size_t ConsumeDue(TSchedule& s, QDate limit, std::vector<QDate>& due, std::vector<QDate>& future) {
  const bool ghost = s.Ghost;
  s.Ghost = false;
  TQuenzDB::GetOccurrences(s, limit, due, future, false);
  s.Ghost = ghost;
  const size_t consumed = due.size();
  if (ghost) due.clear();
  return consumed;
}

template <class T>
T* StoredForWrite(TCoreDB& db, uint64_t id, uint32_t type) {
  const TBaseEntry* e = db.GetEntry(id, kGroupMain);
  if (e == nullptr || e->Header.Type != type || dynamic_cast<const T*>(e) == nullptr) return nullptr;
  return dynamic_cast<T*>(db.GetEntryForWrite(id, kGroupMain));
}

bool IsAccount(const TCoreDB& db, uint64_t id) {
  const TBaseEntry* e = db.GetEntry(id, kGroupMain);
  return e != nullptr && e->Header.Type == kTypeAccount;
}

// Accounts deleted since the schedule was made are left out of its occurrences.
void DropVanishedAccounts(const TCoreDB& db, TTransaction& t) {
  if (!IsAccount(db, t.Data.WithdrawAccountID)) t.Data.WithdrawAccountID = 0;
  if (!IsAccount(db, t.Data.TargetAccountID)) t.Data.TargetAccountID = 0;
}

bool HasAccount(const TTransaction& t) { return t.Data.WithdrawAccountID != 0 || t.Data.TargetAccountID != 0; }

}  // namespace

QDate TQuenzDB::GetOccurrences(TSchedule& s, QDate limit, std::vector<QDate>& due, std::vector<QDate>& future,
                               bool firstOnly) {
  const QDate today = QDate::Today();
  QDate end = limit;
  if (s.End && s.EndDate <= limit) end = s.EndDate;
  if (s.Day == 0) s.Day = 1;

  const QDate start = s.BeginDate;
  if (start.Val < kFirstDay || !CanOccur(s)) return QDate();
  if (end.Val > kLastDay) end = QDate::FromVal(kLastDay);
  for (int32_t v = start.Val; v <= end.Val; ++v) {
    const QDate d = QDate::FromVal(v);
    if (!Passes(s, d, start)) continue;
    if (firstOnly) return d;
    AddOccurrence(d, s, today, due, future);
  }
  return QDate();
}

void TQuenzDB::AddOccurrence(QDate date, TSchedule& s, QDate today, std::vector<QDate>& due,
                             std::vector<QDate>& future) {
  if (date > today) {
    future.push_back(date);
    return;
  }
  if (!s.Ghost) due.push_back(date);
  s.BeginDate = AfterOccurrence(s, date);
}

void TQuenzDB::ProcessScheduled() {
  const QDate today = QDate::Today();
  std::vector<TTransaction> transactions;
  PostScheduledTransactions(today, transactions);
  std::vector<TEvent> events;
  PostScheduledEvents(today, events);
}

void TQuenzDB::PostScheduledTransactions(QDate limit, std::vector<TTransaction>& ghosts) {
  std::vector<TScheduledTransaction> schedules;
  if (!GetScheduledTransactions(schedules, false)) return;

  for (TScheduledTransaction& scheduled : schedules) {
    std::vector<QDate> due;
    std::vector<QDate> future;
    const size_t consumed = ConsumeDue(scheduled.Schedule, limit, due, future);

    // Posting is never undoable: the step only collects what the store records, and goes again below.
    if (consumed != 0) {
      scheduled.LoadTexts(*this);
      BeginUndo(2);
      // The schedule moves in place in every copy alike, and the stamp with it, so that no change has to
      // travel and merging copies that posted the same days finds equal versions.
      if (auto* stored = StoredForWrite<TScheduledTransaction>(*this, scheduled.Header.ID,
                                                               kTypeScheduledTransaction)) {
        stored->Schedule.BeginDate = scheduled.Schedule.BeginDate;
        stored->Data.Date = scheduled.Schedule.BeginDate;
        stored->AddLastModDate(consumed);
      }
    }

    TTransaction occurrence;
    scheduled.MakeTransaction(occurrence, true);
    DropVanishedAccounts(*this, occurrence);
    if (HasAccount(occurrence)) {
      for (QDate d : due) {
        occurrence.Data.Date = d;
        occurrence.IsGhost = false;
        occurrence.ScheduleID = 0;
        uint64_t id = OccurrenceID(d, scheduled.Header.ID, scheduled.Schedule.ScheduleType);
        const Slot slot = ClassifyID<TTransactionRecord>(*this, id, kGroupTransactions, kTypeTransaction,
                                                   [&](const TTransactionRecord& t) {
                                                     if (ChangedSincePosted(t, t.Data.Date, d)) return true;
                                                     return t.Data.Date == d &&
                                                            SameAccount(t.Data.WithdrawAccountID,
                                                                        occurrence.Data.WithdrawAccountID) &&
                                                            SameAccount(t.Data.TargetAccountID,
                                                                        occurrence.Data.TargetAccountID);
                                                   });
        if (slot == Slot::kDone) continue;
        std::unique_ptr<TBaseEntry> copy = std::make_unique<TTransaction>(occurrence);
        PostOccurrence(*this, copy, slot, id, OccurrenceStamp(d));
      }
    }
    if (consumed != 0) DropUndo();
    if (!HasAccount(occurrence)) continue;

    for (QDate d : future) {
      TTransaction ghost = occurrence;
      ghost.Header.ID = scheduled.Header.ID;
      ghost.Data.Date = d;
      ghost.IsGhost = true;
      ghost.ScheduleID = scheduled.Header.ID;
      ghosts.push_back(std::move(ghost));
    }
  }
}

void TQuenzDB::PostScheduledEvents(QDate limit, std::vector<TEvent>& ghosts) {
  std::vector<TScheduledEvent> schedules;
  if (!GetScheduledEvents(schedules, false)) return;

  for (TScheduledEvent& scheduled : schedules) {
    std::vector<QDate> due;
    std::vector<QDate> future;
    const size_t consumed = ConsumeDue(scheduled.Schedule, limit, due, future);

    TEvent occurrence;
    if (consumed != 0) {
      scheduled.LoadTexts(*this);
      BeginUndo(2);
      if (auto* stored = StoredForWrite<TScheduledEvent>(*this, scheduled.Header.ID, kTypeScheduledEvent)) {
        stored->Schedule.BeginDate = scheduled.Schedule.BeginDate;
        stored->AddLastModDate(consumed);
      }
    }
    scheduled.MakeEvent(occurrence, true);
    for (QDate d : due) {
      occurrence.Data.Date = d;
      occurrence.IsGhost = false;
      occurrence.ScheduleID = 0;
      uint64_t id = OccurrenceID(d, scheduled.Header.ID, scheduled.Schedule.ScheduleType);
      const Slot slot = ClassifyID<TEvent>(*this, id, kGroupEvents, kTypeEvent,
                                           [&](const TEvent& e) {
                                             return e.Data.Date == d || ChangedSincePosted(e, e.Data.Date, d);
                                           });
      if (slot == Slot::kDone) continue;
      std::unique_ptr<TBaseEntry> copy = std::make_unique<TEvent>(occurrence);
      PostOccurrence(*this, copy, slot, id, OccurrenceStamp(d));
    }
    if (consumed != 0) DropUndo();

    for (QDate d : future) {
      TEvent ghost = occurrence;
      ghost.Header.ID = scheduled.Header.ID;
      ghost.Data.Date = d;
      ghost.IsGhost = true;
      ghost.ScheduleID = scheduled.Header.ID;
      ghosts.push_back(std::move(ghost));
    }
  }
}

namespace {

// The ID for an occurrence posted on demand: the formula's when the schedule had a next day and nothing
// holds or held that ID, else a fresh one (never one of a deleted entry, which would bring it back).
template <class T>
uint64_t OnDemandID(TCoreDB& db, QDate next, uint64_t formulaID, uint32_t group, uint32_t type) {
  if (next.Val <= 0) return db.NewID();
  const Slot slot = ClassifyID<T>(db, formulaID, group, type, [](const T&) { return false; });
  return slot == Slot::kFree ? formulaID : db.NewID();
}

// The next occurrence day of a schedule posted on demand (Val 0 when there is none), the schedule moved
// past it, and the formula ID of that day in formulaID (0 without a day).
QDate TakeNextOccurrence(TSchedule& schedule, uint64_t scheduleID, QDate today, uint64_t& formulaID) {
  std::vector<QDate> due;
  std::vector<QDate> future;
  const QDate next = TQuenzDB::GetOccurrences(schedule, today + 10000, due, future, true);
  formulaID = 0;
  if (next.Val > 0) {
    schedule.BeginDate = AfterOccurrence(schedule, next);
    formulaID = OccurrenceID(next, scheduleID, schedule.ScheduleType);
  }
  return next;
}

}  // namespace

uint64_t TQuenzDB::PostNextScheduledTransaction(uint64_t scheduledTransactionID) {
  TScheduledTransaction scheduled;
  if (!GetScheduledTransaction(scheduledTransactionID, scheduled, true)) return 0;
  // One undoable step for the whole action.
  BeginUndo(2);

  const QDate today = QDate::Today();
  uint64_t formulaID = 0;
  const QDate next = TakeNextOccurrence(scheduled.Schedule, scheduled.Header.ID, today, formulaID);
  if (next.Val > 0) ModifyScheduledTransaction(scheduled);

  TTransaction occurrence;
  scheduled.MakeTransaction(occurrence, false);
  occurrence.Data.Date = today;
  occurrence.IsGhost = false;
  occurrence.ScheduleID = 0;
  DropVanishedAccounts(*this, occurrence);
  if (!HasAccount(occurrence)) return 0;

  const uint64_t id = OnDemandID<TTransactionRecord>(*this, next, formulaID, kGroupTransactions, kTypeTransaction);
  std::unique_ptr<TBaseEntry> copy = std::make_unique<TTransaction>(occurrence);
  const uint64_t posted = AddEntry(copy, id, OccurrenceStamp(next));
  if (posted == 0) return 0;

  const TBaseEntry* stored = GetEntry(posted, kGroupTransactions);
  const auto* transaction = dynamic_cast<const TTransactionRecord*>(stored);
  if (transaction == nullptr || stored->Header.Type != kTypeTransaction) return posted;
  TTransaction readBack(*transaction);
  readBack.LoadTexts(*this);
  ModifyTransaction(readBack);
  return posted;
}

uint64_t TQuenzDB::PostNextScheduledEvent(uint64_t scheduledEventID) {
  TScheduledEvent scheduled;
  if (!GetScheduledEvent(scheduledEventID, scheduled, true)) return 0;
  BeginUndo(2);

  const QDate today = QDate::Today();
  uint64_t formulaID = 0;
  const QDate next = TakeNextOccurrence(scheduled.Schedule, scheduled.Header.ID, today, formulaID);
  if (next.Val > 0) ModifyScheduledEvent(scheduled);

  TEvent occurrence;
  scheduled.MakeEvent(occurrence, false);
  occurrence.Data.Date = today;
  occurrence.IsGhost = false;
  occurrence.ScheduleID = 0;

  const uint64_t id = OnDemandID<TEvent>(*this, next, formulaID, kGroupEvents, kTypeEvent);
  std::unique_ptr<TBaseEntry> copy = std::make_unique<TEvent>(occurrence);
  const uint64_t posted = AddEntry(copy, id, OccurrenceStamp(next));
  if (posted == 0) return 0;

  TEvent readBack;
  if (GetEvent(posted, readBack, true)) ModifyEvent(readBack);
  return posted;
}

}  // namespace quenz
