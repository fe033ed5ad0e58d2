/*
 * Checks how transactions, scheduled transactions, splits and tags are written as bytes, read
 * back, upgraded from older layouts, saved, edited, deleted and undone. Texts and tags live in
 * entries of their own, texts reached by ID and tags as children of the record. Save moves them
 * out of the object and LoadTexts fills them into a copy again, so the tests compare loaded
 * copies. Deleting a transaction takes those entries along. Clock and time zone are pinned for
 * each test, because new records take their date and time from them.
 */
#include "transaction.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <ctime>
#include <string>
#include <typeinfo>

#include "clock.h"
#include "split.h"
#include "store_fixture.h"
#include "tagged.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

constexpr int32_t kToday = 19797;           // 2024-03-15
constexpr uint32_t kNowMs = 37230 * 1000;   // 10:20:30
// 37230 is 10 * 3600 + 20 * 60 + 30 and a day has 86400 seconds, so this is the same moment as the
// two constants above, in seconds since 1970 in UTC.
constexpr int64_t kWallSeconds = int64_t{kToday} * 86400 + 37230;

// Pins time zone and clock before a test and puts the zone back after it, as the environment
// belongs to the whole process. The store is a member, so it is built before SetUp runs, with the
// clock not yet pinned.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may overwrite the string getenv points to. tzset makes the C
    // library take up the new value, and TearDown calls it again for the same reason.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    clock::SetForTesting(kWallSeconds, 0);
  }
  void TearDown() override {
    clock::SetForTesting(std::nullopt);
    // An empty string means that TZ was not set, so it is removed rather than set to nothing.
    if (saved_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

  TestStore db;

 private:
  std::string saved_;
};

std::vector<uint8_t> Record(TBaseEntry& e) {
  ByteWriter w;
  e.WriteHeader(w);
  e.WriteData(w);
  return w.Bytes();
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// One little-endian field of an expected data block.
struct Field {
  size_t Offset;
  size_t Width;
  uint64_t Bits;
};

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// Bytes not named by a field stay zero, so a stray value anywhere in the record fails the
// comparison. put writes the lowest byte first: 19797 is 0x4D55 and becomes 55 4D 00 00.
std::vector<uint8_t> Expected(uint32_t type, uint32_t version, uint32_t size, std::vector<Field> fields) {
  std::vector<uint8_t> out(THeader::kSize + size, 0);
  auto put = [&](size_t at, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(24, 4, type);
  put(28, 4, version);
  put(32, 4, size);
  for (const Field& f : fields) put(THeader::kSize + f.Offset, f.Width, f.Bits);
  return out;
}

// The five texts of a transaction, all set.
void FillTexts(TTransaction& t, const std::u32string& tag) {
  t.Name = U"name " + tag;
  t.Comment = U"comment " + tag;
  t.CustomText1 = U"custom 1 " + tag;
  t.CustomText2 = U"custom 2 " + tag;
  t.FileLinks = U"file:///" + tag;
}

std::vector<uint64_t> TextIDs(const TTransaction& t) {
  return {t.Data.NameID, t.Data.CommentID, t.Data.CustomText1ID, t.Data.CustomText2ID, t.Data.FileLinksID};
}

// The probe serves to name the group of T. The cast is unchecked, so T must fit the type held: a
// transaction read from a stream is held as TTransactionRecord and must not be asked for as
// TTransaction.
template <class T>
const T* Stored(const TCoreDB& db, uint64_t id) {
  T probe;
  return static_cast<const T*>(db.GetEntry(id, probe.GetGroup()));
}

// Fills texts and tags into a copy; the stored entry stays as it is. A missing ID is reported and
// yields a default T, so the test goes on without following a null pointer.
template <class T>
T Loaded(TCoreDB& db, uint64_t id) {
  const T* stored = Stored<T>(db, id);
  EXPECT_NE(stored, nullptr);
  T copy = stored ? *stored : T{};
  copy.LoadTexts(db);
  return copy;
}

TEST_F(RecordTest, NewRecordsHaveTheirExactDefaultBytesAndReadBackUnchanged) {
  auto allTrue = [](size_t at, size_t n) {
    std::vector<Field> f;
    for (size_t i = 0; i < n; ++i) f.push_back({at + i, 1, 1});
    return f;
  };
  // The schedule part holds, among others, today, the day 30 days on, and two runs of flags set to
  // true, seven for the weekdays and twelve for the months.
  std::vector<Field> schedule = {{4, 4, kToday}, {8, 4, kToday + 30}, {14, 2, 1}};
  for (const Field& f : allTrue(16, 7)) schedule.push_back(f);
  for (const Field& f : allTrue(24, 12)) schedule.push_back(f);
  // A transaction's data block after the categories, moved by `at`.
  auto transaction = [](size_t at) {
    // With `at` 32, after four 8-byte category IDs, the date falls at 112 and the time at 116. In
    // a schedule 40 more bytes come first, which moves them to 152 and 156.
    return std::vector<Field>{{at + 80, 4, kToday}, {at + 84, 4, kNowMs}, {at + 104, 8, Bits(1.0)}, {at + 112, 1, 1}};
  };
  std::vector<Field> scheduled = schedule;
  for (const Field& f : transaction(40 + 32)) scheduled.push_back(f);

  struct Case {
    uint32_t Type, Version, Size;
    std::vector<Field> Fields;
  } cases[] = {
      {kTypeTransaction, 1, 168, transaction(32)},
      {kTypeScheduledTransaction, 2, 208, scheduled},
      {kTypeSplit, 0, 72, {{0, 4, kToday}, {4, 4, kNowMs}, {64, 1, 1}}},
      {kTypeTag, 0, 16, {}},
  };
  // Made as new records are made; the registry's factory makes entries to be read into, whose dates a read
  // sets.
  auto made = [](uint32_t type) -> std::unique_ptr<TBaseEntry> {
    switch (type) {
      case kTypeTransaction:
        return std::make_unique<TTransactionRecord>();
      case kTypeSplit:
        return std::make_unique<TSplit>();
      default:
        return CreateRegisteredEntry(type);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    std::unique_ptr<TBaseEntry> fresh = made(c.Type);
    ASSERT_NE(fresh, nullptr);
    const std::vector<uint8_t> bytes = Record(*fresh);
    EXPECT_EQ(bytes, Expected(c.Type, c.Version, c.Size, c.Fields));

    // Read back on another day: what the record holds wins over the defaults of the object read into.
    std::vector<uint8_t> stored = bytes;
    stored[0] = 42;
    // Three days and five seconds on, so both date and time would differ if the defaults of the
    // new object came through.
    clock::SetForTesting(kWallSeconds + 3 * 86400 + 5, 0);
    TestStore store;
    ASSERT_TRUE(store.Load(stored));
    TBaseEntry* back = store.GetEntryForWrite(42, GroupOfType(c.Type));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Record(*back), stored);
    // The next case makes a new record and expects the pinned date again.
    clock::SetForTesting(kWallSeconds, 0);
  }
}

// The single block of a version-0 transaction, with every field distinct and junk in the unused bytes.
std::vector<uint8_t> OldTransactionBlock() {
  // Comes to 160 bytes, eight fewer than the current block, which has a fourth category ID. The
  // family stands before the category here; the current order is the other way round.
  ByteWriter w;
  for (uint64_t v : {11, 12, 13, 14}) w.U64(v);  // withdraw account, target account, split, loan
  w.U64(5);                                     // family
  w.U64(9);                                     // category
  w.U64(17);                                    // payee
  for (uint64_t v : {21, 22, 23, 24, 25, 26}) w.U64(v);  // name, comment, custom 1, custom 2, currency, links
  w.I32(19000);
  // Falls where the current layout keeps the time of day, right after the date. It must not be
  // read as a time.
  w.U32(0xDEADBEEF);
  w.F64(12.5);
  w.F64(13.25);
  w.F64(2.0);
  w.U8(2);  // cleared: kept as the byte it is
  w.U8(1);
  for (int i = 0; i < 6; ++i) w.U8(0xAB);
  w.F64(-7.5);
  w.F64(1.25);
  return w.Bytes();
}

// What the old block above becomes: family and category swapped back into place, no project, the time of
// day of reading (the block has none) and zero flags where the block has unused bytes.
void FillAsUpgraded(TTransaction& t) {
  // The old block gives 5 and then 9; here 9 stands first, as the category. Time is left at its
  // default, which equals the time of reading because the clock is pinned.
  t.Categories = {9, 5, 17, 0};
  t.Data.WithdrawAccountID = 11;
  t.Data.TargetAccountID = 12;
  t.Data.SplitID = 13;
  t.Data.LoanID = 14;
  t.Data.NameID = 21;
  t.Data.CommentID = 22;
  t.Data.CustomText1ID = 23;
  t.Data.CustomText2ID = 24;
  t.Data.CurrencyID = 25;
  t.Data.FileLinksID = 26;
  t.Data.Date = QDate::FromVal(19000);
  t.Data.WithdrawAmount = 12.5;
  t.Data.TargetAmount = 13.25;
  t.Data.Quantity = 2.0;
  t.Data.Cleared = 2;
  t.Data.CustomCheckBox = true;
  t.Data.Amount = -7.5;
  t.Data.Tax = 1.25;
}

// Flags in uneven patterns and values that differ from each other, so that a byte read from the
// wrong place shows up. Ghost is not set here.
TSchedule SampleSchedule() {
  TSchedule s;
  s.ScheduleType = 4;
  s.BeginDate = QDate::FromVal(19100);
  s.EndDate = QDate::FromVal(19200);
  s.End = true;
  s.Day = 32;
  s.WeekDays = {true, false, true, false, true, false, false};
  s.WeekType = 2;
  s.Months = {false, true, false, true, false, true, false, true, false, true, false, false};
  return s;
}

std::vector<uint8_t> OldScheduleBlock(const TSchedule& s) {
  ByteWriter w;
  s.Write(w);
  // The old layout is the beginning of the current one, cut at kOldSize; Ghost lies beyond the
  // cut. Both iterators must point into one buffer, so Bytes has to return a reference.
  return {w.Bytes().begin(), w.Bytes().begin() + TSchedule::kOldSize};
}

TEST_F(RecordTest, OlderLayoutsAreUpgradedAndWrittenBackAsTheCurrentOne) {
  TTransaction currentBlocks;
  currentBlocks.Categories = {31, 32, 33, 34};
  currentBlocks.Data.Date = QDate::FromVal(18000);
  currentBlocks.Data.Time = QTime(1000);
  currentBlocks.Data.WithdrawAccountID = 41;
  currentBlocks.Data.bSMS = true;
  currentBlocks.Data.Reserved3 = 77;
  currentBlocks.Data.Tax = 3.5;
  ByteWriter blocks;
  currentBlocks.WriteData(blocks);

  TSchedule withGhost = SampleSchedule();
  withGhost.Ghost = true;  // an old block cannot carry it

  TTransaction v0;
  FillAsUpgraded(v0);
  TScheduledTransaction s1;
  s1.Schedule = SampleSchedule();
  s1.Categories = currentBlocks.Categories;
  s1.Data = currentBlocks.Data;
  TScheduledTransaction s0;
  s0.Schedule = SampleSchedule();
  FillAsUpgraded(s0);

  std::vector<uint8_t> s1Data = OldScheduleBlock(withGhost);
  Append(s1Data, blocks.Bytes());
  std::vector<uint8_t> s0Data = OldScheduleBlock(withGhost);
  Append(s0Data, OldTransactionBlock());

  struct Case {
    const char* Name;
    uint32_t Type, Version;
    std::vector<uint8_t> Data;
    TTransaction* Expect;
  } cases[] = {
      {"transaction 0", kTypeTransaction, 0, OldTransactionBlock(), &v0},
      {"scheduled 1", kTypeScheduledTransaction, 1, s1Data, &s1},
      {"scheduled 0", kTypeScheduledTransaction, 0, s0Data, &s0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> stream;
    PutHeader(stream, MakeHeader(7, 99, c.Type, c.Version, static_cast<uint32_t>(c.Data.size())));
    Append(stream, c.Data);
    TestStore store;
    ASSERT_TRUE(store.Load(stream));
    TBaseEntry* back = store.GetEntryForWrite(7, GroupOfType(c.Type));
    ASSERT_NE(back, nullptr);
    c.Expect->Header.ID = 7;
    c.Expect->Header.LastModDate = 99;
    // Record writes the current version and size, so equal bytes mean that the old fields landed
    // in the right places and that the entry is now written in the new layout.
    EXPECT_EQ(Record(*back), Record(*c.Expect));
    EXPECT_EQ(back->Header.SecondaryType, c.Expect->Header.SecondaryType);
  }
}

// The cases have either a version one above the newest or a block one byte short. The full sizes
// are 168 and 160 for a transaction, and 208 (40 + 168), 204 (36 + 168) and 196 (36 + 160) for a
// schedule.
TEST_F(RecordTest, UnknownLayoutOrShortRecordEndsTheLoadAndKeepsWhatCameBefore) {
  struct Case {
    uint32_t Type, Version, Size;
  } cases[] = {
      {kTypeTransaction, 2, 168},          {kTypeTransaction, 1, 167},          {kTypeTransaction, 0, 159},
      {kTypeScheduledTransaction, 3, 208}, {kTypeScheduledTransaction, 2, 207}, {kTypeScheduledTransaction, 1, 203},
      {kTypeScheduledTransaction, 0, 195}, {kTypeSplit, 1, 72},                 {kTypeSplit, 0, 71},
      {kTypeTag, 1, 16},                   {kTypeTag, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Type << " v" << c.Version << " " << c.Size << " bytes");
    TTransaction good;
    std::vector<uint8_t> stream;
    good.Header.ID = 1;
    Append(stream, Record(good));
    PutHeader(stream, MakeHeader(2, 1, c.Type, c.Version, c.Size));
    stream.resize(stream.size() + c.Size, 0x11);
    // A sound record behind the bad one. It is lost as well, since the load stops instead of
    // skipping ahead by the size.
    good.Header.ID = 3;
    Append(stream, Record(good));

    TestStore store;
    EXPECT_FALSE(store.Load(stream));
    EXPECT_TRUE(store.HasEntry(1, kGroupTransactions));
    EXPECT_FALSE(store.HasEntry(2, GroupOfType(c.Type)));
    EXPECT_FALSE(store.HasEntry(3, kGroupTransactions));
  }
}

// Pairs of record ID and tag ID, in the order the store lists the children. The record ID tells
// whether an edit reused a record or made a new one.
std::vector<std::pair<uint64_t, uint64_t>> TagRecords(const TCoreDB& db, uint64_t parent) {
  std::vector<const TBaseEntry*> records;
  db.GetChildEntries(parent, kTypeTag, records);
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const TBaseEntry* r : records) out.emplace_back(r->Header.ID, static_cast<const TTag*>(r)->TagID);
  return out;
}

TEST_F(RecordTest, TagsAreStoredOncePerTagLoadedAscendingAndTheirRecordsReused) {
  auto t = std::make_unique<TTransaction>();
  // The repeated 7 gets one record. The records follow the order of first appearance, 7 and then
  // 3, while loading sorts the tags.
  t->Tags = {7, 3, 7};
  const uint64_t id = db.Save(std::move(t), db.Now());
  const auto records = TagRecords(db, id);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].second, 7u);
  EXPECT_EQ(records[1].second, 3u);
  EXPECT_TRUE(Stored<TTransaction>(db, id)->Tags.empty()) << "the stored entry keeps no loaded state";

  TTransaction copy = Loaded<TTransaction>(db, id);
  EXPECT_EQ(copy.Tags, (std::vector<uint64_t>{3, 7}));
  EXPECT_TRUE(copy.Loaded);

  // With one tag left, the first record is rewritten from 7 to 3 and keeps its ID; the second,
  // which held 3, goes and leaves a deletion behind. Records are reused by place here, not by tag.
  copy.Tags = {3};
  db.Save(std::make_unique<TTransaction>(copy), db.Now());
  const auto after = TagRecords(db, id);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], std::make_pair(records[0].first, uint64_t{3}));
  ASSERT_EQ(db.Deleted.count(records[1].first), 1u);
  EXPECT_EQ(db.Deleted.at(records[1].first).SecondaryType, kTypeTag);

  // An occurrence not posted yet shows the tags of its schedule; a posted one its own.
  auto s = std::make_unique<TScheduledTransaction>();
  s->Tags = {11, 5, 11};
  const uint64_t scheduleID = db.Save(std::move(s), db.Now());
  TTransaction ghost;
  // The flag decides: with IsGhost the tags come from the schedule, while the same ScheduleID on
  // the posted transaction below does not change its tags.
  ghost.IsGhost = true;
  ghost.ScheduleID = scheduleID;
  ghost.LoadTexts(db);
  EXPECT_EQ(ghost.Tags, (std::vector<uint64_t>{5, 11}));
  TTransaction posted = *Stored<TTransaction>(db, id);
  posted.ScheduleID = scheduleID;
  posted.LoadTexts(db);
  EXPECT_EQ(posted.Tags, (std::vector<uint64_t>{3}));
}

TEST_F(RecordTest, DeletingATransactionDeletesItsTextsAndTagsAndOneUndoRestoresThem) {
  db.BeginUndo(2);
  auto t = std::make_unique<TTransaction>();
  FillTexts(*t, U"x");
  t->Tags = {8, 9};
  const uint64_t id = db.Save(std::move(t), db.Now());
  ASSERT_EQ(db.Entries[kGroupTexts].size(), 5u);
  ASSERT_EQ(db.Entries[kGroupChildren].size(), 2u);

  // Starts a second step, so that the Undo below takes back the deletion and not the saving.
  db.BeginUndo(4);
  ASSERT_TRUE(db.DeleteEntry(kGroupTransactions, id));
  EXPECT_TRUE(db.Entries[kGroupTexts].empty());
  EXPECT_TRUE(db.Entries[kGroupChildren].empty());
  // One transaction, five texts and two tags.
  EXPECT_EQ(db.Deleted.size(), 8u);

  db.Undo();
  EXPECT_TRUE(db.Deleted.empty());
  const TTransaction back = Loaded<TTransaction>(db, id);
  TTransaction expect;
  FillTexts(expect, U"x");
  EXPECT_EQ(back.Name, expect.Name);
  EXPECT_EQ(back.Comment, expect.Comment);
  EXPECT_EQ(back.CustomText1, expect.CustomText1);
  EXPECT_EQ(back.CustomText2, expect.CustomText2);
  EXPECT_EQ(back.FileLinks, expect.FileLinks);
  EXPECT_EQ(back.Tags, (std::vector<uint64_t>{8, 9}));
}

TEST_F(RecordTest, ATransactionReadFromAStreamIsHeldAsItsRecordAndWorksAsAnyStoredOne) {
  // The single pointer is for the virtual functions; beyond it there is room for the header and
  // the two data blocks alone.
  EXPECT_LE(sizeof(TTransactionRecord),
            sizeof(void*) + sizeof(THeader) + sizeof(TCategories) + sizeof(TTransactionRecord::TData));
  db.BeginUndo(2);
  auto t = std::make_unique<TTransaction>();
  FillTexts(*t, U"r");
  t->Tags = {4, 2};
  t->Data.WithdrawAmount = 12.5;
  t->Categories.PayeeID = 77;
  const uint64_t id = db.Save(std::move(t), db.Now());
  const std::vector<uint8_t> stream = db.Stream();

  auto expectWhole = [&](const TCoreDB& store, TTransaction copy, const std::u32string& tag) {
    EXPECT_EQ(copy.Name, U"name " + tag);
    EXPECT_EQ(copy.Comment, U"comment " + tag);
    EXPECT_EQ(copy.CustomText1, U"custom 1 " + tag);
    EXPECT_EQ(copy.CustomText2, U"custom 2 " + tag);
    EXPECT_EQ(copy.FileLinks, U"file:///" + tag);
    EXPECT_EQ(copy.Tags, (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(copy.Data.WithdrawAmount, 12.5);
    EXPECT_EQ(copy.Categories.PayeeID, 77u);
    EXPECT_EQ(copy.Header, store.GetEntry(id, kGroupTransactions)->Header);
  };
  auto copyOf = [&](TCoreDB& store) {
    const TBaseEntry* held = store.GetEntry(id, kGroupTransactions);
    EXPECT_NE(held, nullptr);
    // A reference cast throws if the entry is no transaction record. It accepts both the bare
    // record and a full TTransaction, which derives from it, so the lambda works for loaded and
    // for edited entries.
    TTransaction copy(dynamic_cast<const TTransactionRecord&>(*held));
    copy.LoadTexts(store);
    return copy;
  };

  TestStore loaded;
  ASSERT_TRUE(loaded.Load(stream));
  const TBaseEntry* held = loaded.GetEntry(id, kGroupTransactions);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(typeid(*held), typeid(TTransactionRecord)) << "no room for texts, tags or what queries fill in";
  EXPECT_EQ(loaded.Stream(), stream);
  expectWhole(loaded, copyOf(loaded), U"r");

  // A copy of a stored whole transaction is whole, loaded state included.
  TTransaction whole;
  FillTexts(whole, U"w");
  whole.Tags = {1};
  whole.IsGhost = true;
  whole.ScheduleID = 5;
  whole.Balance = 7;
  // The cast makes this go through the constructor that takes a record instead of the copy
  // constructor. That constructor has to notice that the object behind the reference is a whole
  // transaction.
  const TTransaction again(static_cast<const TTransactionRecord&>(whole));
  EXPECT_EQ(again.Name, U"name w");
  EXPECT_EQ(again.FileLinks, U"file:///w");
  EXPECT_EQ(again.Tags, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(again.IsGhost);
  EXPECT_EQ(again.ScheduleID, 5u);
  EXPECT_EQ(again.Balance, 7);

  // Edited over the record: the texts kept their entries, the new one replaced the old.
  loaded.BeginUndo(3);
  TTransaction edit = copyOf(loaded);
  edit.Comment = U"changed";
  ASSERT_EQ(loaded.Save(std::make_unique<TTransaction>(edit), loaded.Now()), id);
  EXPECT_EQ(copyOf(loaded).Comment, U"changed");
  EXPECT_EQ(copyOf(loaded).Data.NameID, copyOf(db).Data.NameID);
  EXPECT_EQ(loaded.Entries[kGroupTexts].size(), 5u);
  loaded.Undo();
  expectWhole(loaded, copyOf(loaded), U"r");

  // Deleting the record deletes its texts and tags; one undo brings all back.
  loaded.BeginUndo(4);
  ASSERT_TRUE(loaded.DeleteEntry(kGroupTransactions, id));
  EXPECT_TRUE(loaded.Entries[kGroupTexts].empty());
  EXPECT_TRUE(loaded.Entries[kGroupChildren].empty());
  EXPECT_EQ(loaded.Deleted.size(), 8u);
  loaded.Undo();
  EXPECT_TRUE(loaded.Deleted.empty());
  expectWhole(loaded, copyOf(loaded), U"r");
}

TEST_F(RecordTest, SplitTextsAreStoredAndItsMembersAreNot) {
  auto split = std::make_unique<TSplit>();
  split->Name = U"receipt";
  split->Comment = U"shop";
  split->ExtraText1 = U"1";
  split->ExtraText2 = U"2";
  split->ExtraText3 = U"3";
  // The two members are there to be left out: the stored split must have none.
  split->Transactions.resize(2);
  const uint64_t id = db.Save(std::move(split), db.Now());
  const TSplit* stored = Stored<TSplit>(db, id);
  EXPECT_TRUE(stored->Name.empty());
  EXPECT_TRUE(stored->Transactions.empty());
  EXPECT_EQ(db.Entries[kGroupTexts].size(), 5u);
  const TSplit copy = Loaded<TSplit>(db, id);
  EXPECT_EQ(copy.Name, U"receipt");
  EXPECT_EQ(copy.Comment, U"shop");
  EXPECT_EQ(copy.ExtraText1 + copy.ExtraText2 + copy.ExtraText3, U"123");
}

TEST_F(RecordTest, MakeTransactionCopiesThePatternWithNewOrKeptTextIDs) {
  auto s = std::make_unique<TScheduledTransaction>();
  FillTexts(*s, U"s");
  s->Tags = {4};
  s->Categories = {1, 2, 3, 4};
  s->Data.WithdrawAmount = 9.5;
  s->Schedule.Ghost = true;
  s->SetAccess(true, true, 0);
  const uint64_t scheduleID = db.Save(std::move(s), db.Now());
  const TScheduledTransaction pattern = Loaded<TScheduledTransaction>(db, scheduleID);

  TTransaction fresh;
  fresh.Header.ID = 0;
  // With false the five text IDs are zero while the texts themselves are copied, so saving creates
  // entries that belong to the new transaction. With true the pattern's IDs are kept, as the last
  // lines check. The header ID stays the caller's in both cases.
  pattern.MakeTransaction(fresh, false);
  EXPECT_EQ(fresh.Header.ID, 0u);
  EXPECT_EQ(TextIDs(fresh), std::vector<uint64_t>(5, 0));
  EXPECT_EQ(fresh.Name, pattern.Name);
  EXPECT_EQ(fresh.FileLinks, pattern.FileLinks);
  EXPECT_EQ(fresh.Tags, (std::vector<uint64_t>{4}));
  EXPECT_EQ(fresh.Categories, pattern.Categories);
  EXPECT_EQ(fresh.Data.WithdrawAmount, 9.5);
  EXPECT_EQ(fresh.ScheduleID, scheduleID);
  EXPECT_TRUE(fresh.IsGhostSchedule);
  EXPECT_TRUE(fresh.Header.ReadOnly);
  EXPECT_TRUE(fresh.Header.Hidden);

  const uint64_t id = db.Save(std::make_unique<TTransaction>(fresh), db.Now());
  EXPECT_EQ(db.Entries[kGroupTexts].size(), 10u) << "five text entries of its own";
  const TTransaction posted = Loaded<TTransaction>(db, id);
  EXPECT_EQ(posted.Comment, pattern.Comment);
  EXPECT_EQ(posted.Tags, (std::vector<uint64_t>{4}));

  TTransaction kept;
  kept.Header.ID = 55;
  pattern.MakeTransaction(kept, true);
  EXPECT_EQ(kept.Header.ID, 55u);
  EXPECT_EQ(TextIDs(kept), TextIDs(pattern));
}

TEST_F(RecordTest, AssignTransactionTakesTheTextsButKeepsItsOwnTextEntries) {
  auto s = std::make_unique<TScheduledTransaction>();
  s->Name = U"old pattern";
  s->Schedule = SampleSchedule();
  const uint64_t scheduleID = db.Save(std::move(s), db.Now());
  auto t = std::make_unique<TTransaction>();
  FillTexts(*t, U"t");
  t->Tags = {6};
  t->Categories = {5, 6, 7, 8};
  t->Data.TargetAmount = 42;
  t->SetAccess(true, false, 0);
  const uint64_t transactionID = db.Save(std::move(t), db.Now());

  TScheduledTransaction pattern = Loaded<TScheduledTransaction>(db, scheduleID);
  // The pattern has a text entry for its name and none for the other texts. After the assignment
  // it must still hold this ID, and 0 for the comment, although the texts are those of the source;
  // Save then gives the other four entries of their own.
  const uint64_t ownNameID = pattern.Data.NameID;
  const TTransaction source = Loaded<TTransaction>(db, transactionID);
  pattern.AssignTransaction(source);
  EXPECT_EQ(pattern.Header.ID, scheduleID);
  EXPECT_EQ(pattern.Schedule, SampleSchedule());
  EXPECT_EQ(pattern.Data.NameID, ownNameID);
  EXPECT_EQ(pattern.Data.CommentID, 0u);
  EXPECT_EQ(pattern.Name, source.Name);
  EXPECT_EQ(pattern.Data.TargetAmount, 42);
  EXPECT_EQ(pattern.Categories, source.Categories);
  EXPECT_EQ(pattern.Tags, source.Tags);
  EXPECT_TRUE(pattern.Header.ReadOnly);
  db.Save(std::make_unique<TScheduledTransaction>(pattern), db.Now());

  // Deleting the transaction must leave the schedule's texts alone.
  ASSERT_TRUE(db.DeleteEntry(kGroupTransactions, transactionID));
  // Had the text IDs come over from the source, the deletion would have taken these texts away
  // too.
  const TScheduledTransaction after = Loaded<TScheduledTransaction>(db, scheduleID);
  EXPECT_EQ(after.Name, source.Name);
  EXPECT_EQ(after.Comment, source.Comment);
  EXPECT_EQ(after.CustomText1, source.CustomText1);
  EXPECT_EQ(after.CustomText2, source.CustomText2);
  EXPECT_EQ(after.FileLinks, source.FileLinks);
  EXPECT_EQ(after.Tags, (std::vector<uint64_t>{6}));
}

}  // namespace
