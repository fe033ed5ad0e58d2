// Stored layouts of the master-data and planning records: the bytes of new records, current layouts read
// field by field, old layouts upgraded, and records that cannot be read.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "account.h"
#include "budget.h"
#include "category.h"
#include "currency.h"
#include "event.h"
#include "loan.h"
#include "record_source.h"
#include "records_fixture.h"
#include "sort_order.h"
#include "user.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Chained little-endian builder for hand-made layouts.
class Bytes {
 public:
  // The comma operator does the write and then yields *this for the next call. Each method adds
  // exactly its own width and no padding, so a layout spells out its fill bytes and offsets can be
  // added up along the chain.
  Bytes& u8(uint8_t v) { return w_.U8(v), *this; }
  Bytes& u16(uint16_t v) { return w_.U16(v), *this; }
  Bytes& u32(uint32_t v) { return w_.U32(v), *this; }
  Bytes& i32(int32_t v) { return w_.I32(v), *this; }
  Bytes& u64(uint64_t v) { return w_.U64(v), *this; }
  Bytes& f64(double v) { return w_.F64(v), *this; }
  Bytes& fill(size_t n, uint8_t v = 0) {
    for (size_t i = 0; i < n; ++i) w_.U8(v);
    return *this;
  }
  // With arguments w_.Bytes appends; without them, as in the conversion below, it returns what has
  // been collected.
  Bytes& add(const std::vector<uint8_t>& more) { return w_.Bytes(more.data(), more.size()), *this; }
  // Implicit on purpose: a chain can be returned or passed wherever a byte vector is expected.
  operator std::vector<uint8_t>() const { return w_.Bytes(); }

 private:
  ByteWriter w_;
};

// 32 bytes. The project is a parameter because version-0 blocks have none and are expected back
// with 0 in its place.
std::vector<uint8_t> Cats(uint64_t project) { return Bytes().u64(21).u64(22).u64(23).u64(project); }

// 56 bytes in both versions, so an upgrade moves nothing. The parameters, at offsets 32 and 36,
// are the two values it changes.
std::vector<uint8_t> AccountData(uint32_t image, uint32_t reserved1) {
  return Bytes().u64(11).u64(12).u64(13).u64(14).u32(image).u32(reserved1).f64(2.5).i32(100).u8(0).u8(1).u8(2).u8(
      3);
}

// 40 bytes in both versions; as with accounts, only the icon at 32 and the reserved word at 36
// differ after an upgrade.
std::vector<uint8_t> GroupData(uint32_t image, uint32_t reserved1) {
  return Bytes().u64(9).u64(11).u64(12).u64(13).u32(image).u32(reserved1);
}

// 40 bytes, which follow the 32 of Cats() in a version-1 record, so the first date is at 56 and
// the flag at 68. Both dates are 500 because version 0 has one date to fill them from. The default
// flag 6 and second code 7 differ from the 1 and 2 of a new event and so show that stored values
// are kept.
std::vector<uint8_t> EventData(uint64_t extraTextID, uint8_t firstCode, uint8_t flag = 6, uint8_t second = 7) {
  return Bytes().u64(11).u64(12).u64(extraTextID).i32(500).u32(0).i32(500).u8(flag).u8(firstCode).u8(second).u8(0);
}

// 56 bytes with the categories inside the block. The 0xEE bytes fill the padding; the expected
// records have zeros in theirs, so copied padding would show.
std::vector<uint8_t> EventV0(uint8_t flag) {
  return Bytes().u64(11).u64(12).u64(21).u64(22).u64(23).i32(500).fill(4, 0xEE).u8(flag).fill(7, 0xEE);
}

// 36 bytes, the version-0 schedule. Callers append the Ghost byte and three fill bytes to get the
// current 40. The weekday and month patterns are uneven, so that an index off by one can be
// noticed.
std::vector<uint8_t> ScheduleFields() {
  return Bytes()
      .u8(3)
      .fill(3)
      .i32(400)
      .i32(430)
      .u8(1)
      .fill(1)
      .u16(15)
      .add({1, 0, 1, 0, 1, 0, 0})
      .u8(2)
      .add({1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0});
}

// Filled by position, with the marker between the two flags as in the record: {3, 1, 0, 1} is
// period 3, fixed begin set, marker clear, fixed end set.
struct BudgetFlags {
  uint32_t period;
  uint8_t fixedBegin, flagsSet, fixedEnd;
  uint16_t reserved1 = 0;
  uint32_t reserved4 = 0;
};

// 72 bytes behind Cats(). While flagsSet is 0 the fixed flags count only for period 0; loading
// clears them for period 3 and sets the marker. Among the eight flag bytes near the end, those
// that are 1 in a new budget are 0 here, so a field left at its default would be caught.
std::vector<uint8_t> BudgetData(BudgetFlags f) {
  return Bytes()
      .u64(11)
      .u64(12)
      .u64(13)
      .f64(100.0)
      .u32(f.period)
      .u8(f.fixedBegin)
      .u8(f.flagsSet)
      .u16(f.reserved1)
      .i32(400)
      .u8(f.fixedEnd)
      .fill(3)
      .i32(430)
      .u8(1)
      .fill(3)
      .u32(77)
      .add({1, 0, 1, 0, 9, 0, 1, 0})
      .u32(f.reserved4);
}

// 96 bytes, with the categories before the amount and both fixed flags set. The byte after the
// first flag, where the current layout has its marker, is 0xEE padding here and must not be taken
// for a set marker.
std::vector<uint8_t> BudgetV0(uint32_t period) {
  return Bytes()
      .u64(11)
      .u64(12)
      .u64(13)
      .u64(21)
      .u64(22)
      .u64(23)
      .f64(100.0)
      .u32(period)
      .u8(1)
      .fill(3, 0xEE)
      .i32(400)
      .u8(1)
      .fill(3, 0xEE)
      .i32(430)
      .u8(1)
      .fill(3, 0xEE)
      .u32(77)
      .add({1, 0, 1, 0, 9, 0, 1, 0})
      .fill(4, 0xEE);
}

// The current loan block, or the version-1 block without the byte at 64 and its padding.
std::vector<uint8_t> LoanData(bool withByte64) {
  // Categories are added by the caller, so byte 64 of this block is byte 96 of the record. Version
  // 2 takes 32 + 96 = 128 bytes, version 1 eight fewer.
  Bytes b;
  b.u64(11).u64(12).u64(31).u64(32).u64(33).u8(0).fill(7).f64(1.5).f64(1000.0);
  if (withByte64) b.u8(1).fill(7);
  b.u64(34).u32(6).u8(7).u8(8).fill(2).i32(400).i32(430);
  return b;
}

// 112 bytes. The categories stand between the reserved ids and the transaction id, which puts that
// id at 56; in the current record it is at 64. The block therefore cannot be copied over in one
// piece.
std::vector<uint8_t> LoanV0() {
  return Bytes()
      .u64(11)
      .u64(12)
      .u64(31)
      .u64(32)
      .u64(21)
      .u64(22)
      .u64(23)
      .u64(33)
      .u8(0)
      .fill(7, 0xEE)
      .f64(1.5)
      .f64(1000.0)
      .u64(34)
      .u32(6)
      .u8(7)
      .u8(8)
      .fill(2, 0xEE)
      .i32(400)
      .i32(430);
}

// Loads one record into a fresh store and hands back the entry it became.
class Loaded {
 public:
  // The store is a member because entry comes out of it: keep the Loaded object for as long as
  // entry is used. The table tests assert ok and a non-null entry before they look inside.
  Loaded(uint32_t type, uint32_t version, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s;
    PutRecord(s, 42, type, version, data);
    ok = db.Load(s);
    entry = db.GetEntryForWrite(42, GroupOfType(type));
  }
  bool ok = false;
  TBaseEntry* entry = nullptr;
  TestStore db;
};

using LayoutTest = RecordTest;

TEST_F(LayoutTest, NewRecordsHaveTheirDefaultBytesAndReadBackUnchanged) {
  // Offsets count from the end of the header, and the value is laid out low byte first over width
  // bytes.
  struct Field {
    uint32_t offset, width;
    uint64_t value;
  };
  auto ones = [](uint32_t from, uint32_t n) {
    std::vector<Field> f;
    for (uint32_t i = 0; i < n; ++i) f.push_back({from + i, 1, 1});
    return f;
  };
  // The bit pattern of 1.0 lets the default exchange rate be listed as an ordinary eight-byte
  // value.
  const uint64_t one = std::bit_cast<uint64_t>(1.0);
  const uint64_t t = kToday, t30 = kToday + 30;
  // A scheduled event is 40 bytes of schedule followed by a whole event record, so the event's
  // defaults at 56, 64, 68, 69 and 70 return at 96, 104, 108, 109 and 110.
  std::vector<Field> scheduled = {{4, 4, t}, {8, 4, t30}, {14, 2, 1}};
  for (auto f : ones(16, 7)) scheduled.push_back(f);
  for (auto f : ones(24, 12)) scheduled.push_back(f);
  for (Field f : {Field{96, 4, t}, Field{104, 4, t}, Field{108, 1, 1}, Field{109, 1, 1}, Field{110, 1, 2}})
    scheduled.push_back(f);

  // Version and size are those of the current layout. Periods run from today to 30 days later,
  // except that both dates of a user are today. A changed default or a moved field needs its row
  // changed here.
  struct Case {
    uint32_t type, version, size;
    std::vector<Field> fields;  // every other byte is zero
  } cases[] = {
      {100, 0, 32, {{21, 1, 2}, {22, 1, 1}}},
      {101, 1, 56, {{52, 1, 1}}},
      {102, 1, 40, {}},
      {103, 0, 32, {}},
      {104, 0, 32, {{16, 8, one}}},
      {105, 1, 104, {{68, 1, 1}, {69, 1, 1}, {72, 4, t}, {80, 4, t30}, {93, 1, 1}, {95, 1, 1}, {97, 1, 1}}},
      {106, 0, 24, {}},
      {107, 2, 128, {{72, 1, 1}, {96, 1, 1}, {112, 4, 12}, {116, 1, 1}, {120, 4, t}, {124, 4, t30}}},
      {108, 1, 72, {{56, 4, t}, {64, 4, t}, {68, 1, 1}, {69, 1, 1}, {70, 1, 2}}},
      {110, 0, 64, {{56, 4, t}, {60, 4, t}}},
      {111, 0, 24, {{20, 1, 1}}},
      {203, 1, 112, scheduled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // All zero at first, so a new record is also expected to have no ID and no modification date.
    // Type, version and size stand at 24, 28 and 32, low byte first: type 203 gives CB 00 00 00.
    std::vector<uint8_t> expect(THeader::kSize + c.size, 0);
    for (int i = 0; i < 4; ++i) {
      expect[24 + i] = static_cast<uint8_t>(c.type >> (8 * i));
      expect[28 + i] = static_cast<uint8_t>(c.version >> (8 * i));
      expect[32 + i] = static_cast<uint8_t>(c.size >> (8 * i));
    }
    for (const Field& f : c.fields)
      for (uint32_t i = 0; i < f.width; ++i)
        expect[THeader::kSize + f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));

    auto e = CreateRegisteredEntry(c.type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RecordOf(*e), expect);

    // Read back by the store, the record writes the same bytes again.
    e->Header.ID = 42;
    // A date other than 0 shows that loading keeps the stored header and does not stamp it with
    // the fixed test clock.
    e->Header.LastModDate = 5;
    const std::vector<uint8_t> written = RecordOf(*e);
    TestStore db;
    ASSERT_TRUE(db.Load(written));
    TBaseEntry* back = db.GetEntryForWrite(42, e->GetGroup());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(RecordOf(*back), written);
  }
}

TEST_F(LayoutTest, CurrentLayoutsAreReadFieldByField) {
  std::vector<uint8_t> oldSchedule = ScheduleFields();
  // Ghost is 1 here; an upgraded old schedule gets 0, so a reader that skipped the byte would be
  // noticed.
  std::vector<uint8_t> schedule = Bytes().add(oldSchedule).u8(1).fill(3);
  struct Case {
    const char* name;
    uint32_t type, version;
    std::vector<uint8_t> data;
    std::function<void(const TBaseEntry&)> check;
  } cases[] = {
      {"currency", 100, 0,
       Bytes().u64(0x1111).u64(0x2222).u32(33).u8(1).u8(4).u8(0).u8(1).u8(1).add({'E', 'U', 'R'}).u32(0x55),
       [](const TBaseEntry& e) {
         const auto& c = static_cast<const TCurrency&>(e);
         EXPECT_EQ(c.Data.SymbolID, 0x1111u);
         EXPECT_EQ(c.Data.NameID, 0x2222u);
         EXPECT_EQ(c.Data.ImageIndex, 33u);
         EXPECT_TRUE(c.Data.AlignRight);
         EXPECT_EQ(c.Data.Decimals, 4);
         EXPECT_FALSE(c.Data.Enabled);
         EXPECT_TRUE(c.Data.Default);
         EXPECT_TRUE(c.Data.UpdateExRates);
         EXPECT_EQ(c.GetCode(), U"EUR");
         EXPECT_EQ(c.Data.Reserved1, 0x55u);
       }},
      {"account", 101, 1, AccountData(606, 4),
       [](const TBaseEntry& e) {
         const auto& a = static_cast<const TAccount&>(e);
         EXPECT_EQ(a.Data.NameID, 11u);
         EXPECT_EQ(a.Data.CommentID, 12u);
         EXPECT_EQ(a.Data.CurrencyID, 13u);
         EXPECT_EQ(a.Data.GroupID, 14u);
         // 606 is also what icon 5 of version 0 turns into. The version alone decides about the
         // upgrade; applied here it would give 1207.
         EXPECT_EQ(a.Data.ImageIndex, 606u) << "the current layout is not upgraded";
         EXPECT_EQ(a.Data.Reserved1, 4u);
         EXPECT_EQ(a.Data.InitialBalance, 2.5);
         EXPECT_EQ(a.Data.LastReconciliationDate.Val, 100);
         EXPECT_FALSE(a.Data.Visible);
         EXPECT_EQ(a.Data.Reserved4, 3);
       }},
      {"account group", 102, 1, GroupData(606, 4),
       [](const TBaseEntry& e) {
         const auto& g = static_cast<const TAccGroup&>(e);
         EXPECT_EQ(g.Data.Reserved0, 9u);
         EXPECT_EQ(g.Data.NameID, 11u);
         EXPECT_EQ(g.Data.CurrencyID, 13u);
         EXPECT_EQ(g.Data.ImageIndex, 606u);
         EXPECT_EQ(g.Data.Reserved1, 4u);
       }},
      {"category", 103, 0, Bytes().u64(1).u64(2).u64(3).u32(4).u32(5),
       [](const TBaseEntry& e) {
         const auto& c = static_cast<const TCategory&>(e);
         EXPECT_EQ(c.Data.CommentID, 2u);
         EXPECT_EQ(c.Data.RootID, 3u);
         EXPECT_EQ(c.Data.ImageIndex, 4u);
         EXPECT_EQ(c.Data.Reserved1, 5u);
       }},
      {"exchange rate", 104, 0, Bytes().u64(10).u64(20).f64(1.25).i32(19000).u32(7),
       [](const TBaseEntry& e) {
         const auto& r = static_cast<const TExRate&>(e);
         EXPECT_EQ(r.Data.FirstCurrencyID, 10u);
         EXPECT_EQ(r.Data.SecondCurrencyID, 20u);
         EXPECT_EQ(r.Data.Rate, 1.25);
         EXPECT_EQ(r.Data.Date.Val, 19000);
         EXPECT_EQ(r.Data.Reserved1, 7u);
       }},
      {"budget", 105, 1, Bytes().add(Cats(24)).add(BudgetData({3, 1, 1, 0, 0x0102, 0x0A0B0C0D})),
       [](const TBaseEntry& e) {
         const auto& b = static_cast<const TBudget&>(e);
         EXPECT_EQ(b.Categories, (TCategories{21, 22, 23, 24}));
         EXPECT_EQ(b.Data.CurrencyID, 13u);
         EXPECT_EQ(b.Data.Amount, 100.0);
         EXPECT_EQ(b.Data.PeriodType, 3u);
         // Period 3 would lose this flag if the marker byte were 0. With the marker set, the
         // stored value stands.
         EXPECT_TRUE(b.Data.FixedBegin);
         EXPECT_FALSE(b.Data.FixedEnd);
         // The two bytes differ, so a swapped or half-read word would not pass; the same goes for
         // Reserved4.
         EXPECT_EQ(b.Data.Reserved1, 0x0102);
         EXPECT_EQ(b.Data.BeginDate.Val, 400);
         EXPECT_EQ(b.Data.EndDate.Val, 430);
         EXPECT_TRUE(b.Data.Rollover);
         EXPECT_EQ(b.Data.Reserved2, 77u);
         EXPECT_TRUE(b.Data.IncludeIncomes);
         EXPECT_FALSE(b.Data.IncludeExpenses);
         EXPECT_TRUE(b.Data.IncludeTransfers);
         EXPECT_EQ(b.Data.Reserved3, 9);
         EXPECT_TRUE(b.Data.CheckedOnly);
         EXPECT_EQ(b.Data.Reserved4, 0x0A0B0C0Du);
       }},
      {"budget filter", 106, 0, Bytes().u64(10).u64(20).u8(1).u8(3).fill(6),
       [](const TBaseEntry& e) {
         const auto& f = static_cast<const TBudgetFilter&>(e);
         EXPECT_EQ(f.GetParentID(), 10u);
         EXPECT_EQ(f.Data.ItemID, 20u);
         EXPECT_TRUE(f.Data.Exclude);
         EXPECT_EQ(f.Data.Kind, TBudgetFilter::kPayee);
       }},
      {"loan", 107, 2, Bytes().add(Cats(24)).add(LoanData(true)),
       [](const TBaseEntry& e) {
         const auto& l = static_cast<const TLoan&>(e);
         EXPECT_EQ(l.Categories.ProjectID, 24u);
         EXPECT_EQ(l.Data.Reserved1, 31u);
         EXPECT_EQ(l.Data.Reserved2, 32u);
         EXPECT_EQ(l.Data.TransactionID, 33u);
         EXPECT_FALSE(l.Data.Borrowed);
         EXPECT_EQ(l.Data.Reserved3, 1.5);
         EXPECT_EQ(l.Data.Amount, 1000.0);
         EXPECT_EQ(l.Data.Reserved5, 34u);
         EXPECT_EQ(l.Data.Reserved6, 6u);
         EXPECT_EQ(l.Data.Reserved7, 7);
         EXPECT_EQ(l.Data.Reserved8, 8);
         EXPECT_EQ(l.Data.BeginDate.Val, 400);
         EXPECT_EQ(l.Data.EndDate.Val, 430);
       }},
      {"event", 108, 1, Bytes().add(Cats(24)).add(EventData(13, 2)),
       [](const TBaseEntry& e) {
         const auto& v = static_cast<const TEvent&>(e);
         EXPECT_EQ(v.Categories, (TCategories{21, 22, 23, 24}));
         EXPECT_EQ(v.Data.ExtraTextID, 13u);
         EXPECT_EQ(v.Data.Date.Val, 500);
         EXPECT_EQ(v.Data.SecondDate.Val, 500);
         EXPECT_EQ(v.Data.EventFlag, 6);
         EXPECT_EQ(v.Data.FirstCode, 2);
         EXPECT_EQ(v.Data.SecondCode, 7);
       }},
      {"user", 110, 0, Bytes().u64(1).u64(2).u64(3).u64(4).u8(9).fill(3).u32(0x77).u64(40).u64(50).i32(19000).i32(19030),
       [](const TBaseEntry& e) {
         const auto& u = static_cast<const TUser&>(e);
         EXPECT_EQ(u.Data.PasswordID, 3u);
         EXPECT_EQ(u.Data.HintID, 4u);
         EXPECT_EQ(u.Data.Reserved1, 9);
         EXPECT_EQ(u.Data.Reserved2, 0x77u);
         EXPECT_EQ(u.Data.UserSettings.DefaultCurrencyID, 40u);
         EXPECT_EQ(u.Data.UserSettings.DefaultAccountID, 50u);
         EXPECT_EQ(u.Data.UserSettings.BeginDate.Val, 19000);
         EXPECT_EQ(u.Data.UserSettings.EndDate.Val, 19030);
       }},
      {"sort order", 111, 0, Bytes().u64(5).u64(6).u32(7).u8(0).fill(3),
       [](const TBaseEntry& e) {
         const auto& s = static_cast<const TSortOrder&>(e);
         EXPECT_EQ(s.Data.UserID, 5u);
         EXPECT_EQ(s.GetParentID(), 6u);
         EXPECT_EQ(s.Data.Order, 7u);
         EXPECT_FALSE(s.Data.Expanded);
       }},
      {"scheduled event", 203, 1, Bytes().add(schedule).add(Cats(24)).add(EventData(13, 2)),
       [](const TBaseEntry& e) {
         const auto& s = static_cast<const TScheduledEvent&>(e);
         EXPECT_EQ(s.Schedule.ScheduleType, 3);
         EXPECT_EQ(s.Schedule.BeginDate.Val, 400);
         EXPECT_EQ(s.Schedule.EndDate.Val, 430);
         EXPECT_TRUE(s.Schedule.End);
         EXPECT_EQ(s.Schedule.Day, 15);
         EXPECT_FALSE(s.Schedule.WeekDays[1]);
         EXPECT_EQ(s.Schedule.WeekType, 2);
         EXPECT_FALSE(s.Schedule.Months[2]);
         EXPECT_TRUE(s.Schedule.Ghost);
         // Categories start at 40, right behind the schedule. They and the event arrive intact
         // only if the three fill bytes after Ghost were consumed too.
         EXPECT_EQ(s.Categories.ProjectID, 24u);
         EXPECT_EQ(s.Data.ExtraTextID, 13u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(c.type, c.version, c.data);
    ASSERT_TRUE(l.ok);
    ASSERT_NE(l.entry, nullptr);
    c.check(*l.entry);
    // Writing has to give the input back, which covers the bytes that no check above names. It
    // also means that fill bytes in the table must be zero.
    EXPECT_EQ(DataOf(*l.entry), c.data);
  }
}

TEST_F(LayoutTest, OldLayoutsAreUpgradedAndWrittenInTheCurrentOne) {
  std::vector<uint8_t> oldSchedule = ScheduleFields();
  std::vector<uint8_t> schedule = Bytes().add(oldSchedule).u8(0).fill(3);
  // Where old and current layouts share a builder, the arguments show the whole change: icon 5
  // becomes 5 + 601 = 606 and reserved 7 becomes 0; a budget of {3, 1, 0, 1} becomes {3, 0, 1, 0},
  // while {0, 1, 0, 1} only gains the marker.
  struct Case {
    const char* name;
    uint32_t type, version;
    std::vector<uint8_t> old, current;
  } cases[] = {
      // Version-0 icons move up by 601 and the reserved word is cleared.
      {"account 0", 101, 0, AccountData(5, 7), AccountData(606, 0)},
      {"account group 0", 102, 0, GroupData(5, 7), GroupData(606, 0)},
      // One date for both dates; a set flag byte means the second code. No project, no third text.
      {"event 0, flag set", 108, 0, EventV0(5), Bytes().add(Cats(0)).add(EventData(0, 2, 1, 2))},
      {"event 0, flag clear", 108, 0, EventV0(0), Bytes().add(Cats(0)).add(EventData(0, 1, 1, 2))},
      // The old schedule has no Ghost; the full category block keeps its project.
      {"scheduled event 0", 203, 0, Bytes().add(oldSchedule).add(Cats(24)).add(EventData(13, 2)),
       Bytes().add(schedule).add(Cats(24)).add(EventData(13, 2))},
      // Version 0 predates the fixed-flags marker: regular periods lose their fixed flags.
      {"budget 0, monthly", 105, 0, BudgetV0(3), Bytes().add(Cats(0)).add(BudgetData({3, 0, 1, 0}))},
      {"budget 0, custom", 105, 0, BudgetV0(0), Bytes().add(Cats(0)).add(BudgetData({0, 1, 1, 1}))},
      {"budget 1, unmarked monthly", 105, 1, Bytes().add(Cats(24)).add(BudgetData({3, 1, 0, 1})),
       Bytes().add(Cats(24)).add(BudgetData({3, 0, 1, 0}))},
      {"budget 1, unmarked custom", 105, 1, Bytes().add(Cats(24)).add(BudgetData({0, 1, 0, 1})),
       Bytes().add(Cats(24)).add(BudgetData({0, 1, 1, 1}))},
      {"budget 1, marked monthly", 105, 1, Bytes().add(Cats(24)).add(BudgetData({3, 1, 1, 1})),
       Bytes().add(Cats(24)).add(BudgetData({3, 1, 1, 1}))},
      // Version 1 lacks the byte at 64 (now 1) and keeps its project; version 0 has no project.
      {"loan 1", 107, 1, Bytes().add(Cats(24)).add(LoanData(false)), Bytes().add(Cats(24)).add(LoanData(true))},
      {"loan 0", 107, 0, LoanV0(), Bytes().add(Cats(0)).add(LoanData(true))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(c.type, c.version, c.old);
    ASSERT_TRUE(l.ok);
    ASSERT_NE(l.entry, nullptr);
    // A new entry carries the current version in SecondaryType, so this expectation follows by
    // itself when a type gets a newer layout.
    const auto registry = CreateRegisteredEntry(c.type);
    EXPECT_EQ(l.entry->Header.SecondaryType, registry->Header.SecondaryType);
    // The loader steps to the next record by Size, so it has to grow with the layout: an event
    // goes from 56 to 72.
    EXPECT_EQ(l.entry->Header.Size, c.current.size());
    EXPECT_EQ(DataOf(*l.entry), c.current);
    // What was written reads back unchanged as the current layout.
    Loaded again(c.type, l.entry->Header.SecondaryType, DataOf(*l.entry));
    // An upgrade must not run a second time: icon 606 stays 606, and the marker written by the
    // budget upgrade protects the fixed flags from then on.
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(DataOf(*again.entry), c.current);
  }

  // The upgrade moves fields into place by name, too.
  Loaded account(101, 0, AccountData(5, 7));
  EXPECT_EQ(static_cast<TAccount*>(account.entry)->Data.ImageIndex, 606u);
  EXPECT_EQ(static_cast<TAccount*>(account.entry)->Data.Reserved1, 0u);
  // Flag 1 here and flag 5 in the table both give first code 2, so the byte is tested for being
  // non-zero and not for one particular value.
  Loaded event(108, 0, EventV0(1));
  const auto* ev = static_cast<TEvent*>(event.entry);
  EXPECT_EQ(ev->Categories, (TCategories{21, 22, 23, 0})) << "the old block lists the category before the family";
  EXPECT_EQ(ev->Data.FirstCode, 2);
  // Version 0 stores the date once; the upgrade has to fill both fields from it.
  EXPECT_EQ(ev->Data.Date, ev->Data.SecondDate);
  Loaded loan(107, 0, LoanV0());
  EXPECT_EQ(static_cast<TLoan*>(loan.entry)->Data.TransactionID, 33u);
  EXPECT_EQ(static_cast<TLoan*>(loan.entry)->Data.Amount, 1000.0);
}

TEST_F(LayoutTest, UnknownVersionOrShortRecordEndsTheLoadKeepingEarlierRecords) {
  // Sizes are the exact bytes a version needs, category and schedule blocks included: a version-0
  // scheduled event is 36 + 72 = 108. One byte too many or too few in a row makes one of the
  // checks below fail.
  struct Layout {
    uint32_t type, version, size;
  } layouts[] = {{100, 0, 32}, {101, 1, 56},  {101, 0, 56},  {102, 1, 40}, {102, 0, 40}, {103, 0, 32},
                 {104, 0, 32}, {105, 1, 104}, {105, 0, 96},  {106, 0, 24}, {107, 2, 128}, {107, 1, 120},
                 {107, 0, 112}, {108, 1, 72}, {108, 0, 56},  {110, 0, 64}, {111, 0, 24}, {203, 1, 112},
                 {203, 0, 108}};
  const std::vector<uint8_t> currency = DataOf(TCurrency());
  // The record under test stands between two good ones: record 1 shows that earlier entries are
  // kept, record 3 shows whether reading went on. Its data is all zero, so length and version
  // alone decide.
  auto load = [&](uint32_t type, uint32_t version, size_t size, TestStore& db) {
    std::vector<uint8_t> s;
    PutRecord(s, 1, kTypeCurrency, 0, currency);
    PutRecord(s, 2, type, version, std::vector<uint8_t>(size, 0));
    PutRecord(s, 3, kTypeCurrency, 0, currency);
    return db.Load(s);
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(::testing::Message() << l.type << " v" << l.version);
    {
      TestStore db;
      ASSERT_TRUE(load(l.type, l.version, l.size, db)) << "the layout itself reads";
      EXPECT_TRUE(db.HasEntry(2, GroupOfType(l.type)));
      EXPECT_TRUE(db.HasEntry(3, kGroupMain));
    }
    // No data at all, then one byte short: a budget of 103 bytes has to fail where 104 load.
    // Reading stops there, so record 3 is not reached even though it is intact.
    for (size_t size : {size_t{0}, size_t{l.size - 1}}) {
      TestStore db;
      EXPECT_FALSE(load(l.type, l.version, size, db)) << size << " bytes";
      EXPECT_TRUE(db.HasEntry(1, kGroupMain));
      EXPECT_FALSE(db.HasEntry(2, GroupOfType(l.type)));
      EXPECT_FALSE(db.HasEntry(3, kGroupMain));
    }
  }
  for (uint32_t type : {100u, 101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 110u, 111u, 203u}) {
    const uint32_t current = CreateRegisteredEntry(type)->Header.SecondaryType;
    // 256 bytes are more than the 128 of the longest layout above, so the version is what makes
    // the load fail. 0xFFFFFFFF is -1 when taken as signed and would slip through a signed "not
    // newer than current" comparison.
    for (uint32_t version : {current + 1, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << type << " v" << version);
      TestStore db;
      EXPECT_FALSE(load(type, version, 256, db));
      EXPECT_TRUE(db.HasEntry(1, kGroupMain));
      EXPECT_FALSE(db.HasEntry(2, GroupOfType(type)));
      EXPECT_FALSE(db.HasEntry(3, kGroupMain));
    }
  }
}

TEST_F(LayoutTest, LongerRecordsAreReadForTheirLayoutAndTheRestPassedOver) {
  // The next record starts after Size bytes however many of them the layout uses, through a stream that
  // seeks over the rest and through a buffer handed out in place alike.
  struct Layout {
    uint32_t type, version, size;
  } layouts[] = {{100, 0, 32},  {101, 1, 56},  {101, 0, 56},   {102, 1, 40},   {102, 0, 40},  {103, 0, 32},
                 {104, 0, 32},  {105, 1, 104}, {105, 0, 96},   {106, 0, 24},   {107, 2, 128}, {107, 1, 120},
                 {107, 0, 112}, {108, 1, 72},  {108, 0, 56},   {109, 0, 16},   {110, 0, 64},  {111, 0, 24},
                 {200, 1, 168}, {201, 2, 208}, {202, 0, 72},   {203, 1, 112},  {203, 0, 108}};
  const std::vector<uint8_t> currency = DataOf(TCurrency());
  auto stream = [&](uint32_t type, uint32_t version, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s;
    PutRecord(s, 1, kTypeCurrency, 0, currency);
    PutRecord(s, 2, type, version, data);
    PutRecord(s, 3, kTypeCurrency, 0, currency);
    return s;
  };
  auto load = [](TestStore& db, const std::vector<uint8_t>& s, bool inPlace) {
    // The streamed path and the in-memory source have to agree. The source is given a pointer into
    // s, so s must live until LoadRecords returns.
    if (!inPlace) return db.Load(s);
    TMemoryRecordSource source(s.data(), s.size());
    return db.LoadRecords(source, false);
  };
  for (const Layout& l : layouts) {
    std::vector<uint8_t> layout(l.size);
    // Each fifth byte holds its own offset and the rest are 0, so a field read from the wrong
    // place tends to get a different value.
    for (size_t i = 0; i < layout.size(); ++i) layout[i] = static_cast<uint8_t>(i % 5 == 0 ? i : 0);
    // The entry loaded at its exact length is the yardstick. The input bytes would not do, because
    // old versions are changed while they are read.
    TestStore exact;
    ASSERT_TRUE(exact.Load(stream(l.type, l.version, layout)));
    const TBaseEntry* wanted = exact.GetEntry(2, GroupOfType(l.type));
    ASSERT_NE(wanted, nullptr);
    for (size_t extra : {size_t{1}, size_t{64}, size_t{300000}})
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(::testing::Message() << l.type << " v" << l.version << ", " << extra << " bytes more"
                                          << (inPlace ? ", in place" : ", streamed"));
        std::vector<uint8_t> longer = layout;
        // A loader that stepped on by the layout's length instead of Size would take this 0xA5
        // filler for the next header and lose record 3.
        longer.resize(layout.size() + extra, 0xA5);
        TestStore db;
        // The byte vector is a temporary that is gone before the entry is compared, so an entry
        // loaded in place must hold its own values and not point into the buffer.
        ASSERT_TRUE(load(db, stream(l.type, l.version, longer), inPlace));
        const TBaseEntry* got = db.GetEntry(2, GroupOfType(l.type));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(DataOf(*got), DataOf(*wanted));
        EXPECT_TRUE(db.HasEntry(3, kGroupMain));
      }
  }
  // A text is read for its count of units, but one longer than any text kept stays damage.
  std::vector<uint8_t> units = {'a', 0, 'b', 0, 0x5A, 0x5A};
  // For a text the version field is the number of two-byte units: 2 units take 4 bytes, and the
  // two 0x5A bytes behind them count towards Size only. A length taken from Size would give a
  // third character.
  for (bool inPlace : {false, true}) {
    TestStore db;
    ASSERT_TRUE(load(db, stream(kTypeString, 2, units), inPlace));
    std::u32string text;
    db.GetText(2, text);
    EXPECT_EQ(text, U"ab");
    EXPECT_TRUE(db.HasEntry(3, kGroupMain));
  }
  std::vector<uint8_t> beyondCap;
  PutRecord(beyondCap, 1, kTypeCurrency, 0, currency);
  // Size is one two-byte unit above the cap while the unit count is still 2, so a small count does
  // not excuse an oversized record.
  PutHeader(beyondCap, MakeHeader(2, 1, kTypeString, 2, TCoreDB::kMaxTextBytes + 2));
  beyondCap.insert(beyondCap.end(), {'a', 0, 'b', 0});
  TestStore db;
  EXPECT_FALSE(db.Load(beyondCap));
  EXPECT_TRUE(db.HasEntry(1, kGroupMain));
  EXPECT_FALSE(db.HasEntry(2, kGroupTexts));
}

TEST_F(LayoutTest, CurrencyCodeKeepsOnlyCharactersThatFitOneByte) {
  // A character above U+00FF ends the code instead of being cut to its low byte, which for U+0420
  // would be 0x20, a space. Whatever follows is dropped as well, even the B after U+0100, which
  // would fit by itself.
  struct Case {
    const char* name;
    std::u32string text;
    std::array<uint8_t, 3> bytes;
    std::u32string code;
  } cases[] = {
      {"ASCII", U"USD", {'U', 'S', 'D'}, U"USD"},
      {"short", U"US", {'U', 'S', 0}, U"US"},
      {"Latin-1", U"\u00C4\u00D6\u00DC", {0xC4, 0xD6, 0xDC}, U"\u00C4\u00D6\u00DC"},
      {"Cyrillic", U"\u0420\u0423\u0411", {0, 0, 0}, U""},
      {"U+0100 ends it", U"A\u0100B", {'A', 0, 0}, U"A"},
      {"above the BMP", U"X\U0001F4B0Y", {'X', 0, 0}, U"X"},
      {"empty", U"", {0, 0, 0}, U""},
      {"too long", U"EURO", {'E', 'U', 'R'}, U"EUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCurrency cur;
    // Filled beforehand so that leftovers show: after "US" the third byte must be 0 and not Z, and
    // an empty text has to clear all three.
    cur.SetCode(U"ZZZ");
    cur.SetCode(c.text);
    EXPECT_EQ(cur.Data.Code, c.bytes);
    EXPECT_EQ(cur.GetCode(), c.code);
  }
  // A stored code ends at its first zero byte.
  TCurrency stored;
  // The S behind the zero stays in the stored bytes but is not part of the text.
  stored.Data.Code = {'U', 0, 'S'};
  EXPECT_EQ(stored.GetCode(), U"U");
}

}  // namespace
