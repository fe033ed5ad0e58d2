/*
 * Checks how a database is written to and read from its file and its compressed change image, down
 * to byte offsets, version limits, result codes and the state left by damaged input or a failed
 * write. Tests either fill a TestDB and inspect what it saves, or build an image by hand and feed
 * it to the load and merge calls. A load replaces what was open and leaves nothing behind when it
 * fails; a merge adds to an open database and takes head values only with newer stamps. Change
 * images are made from SyncItems, which a complete write empties and a failed one leaves alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "clock.h"
#include "db_fixture.h"
#include "trace.h"

namespace {

using namespace quenz;
using namespace quenz::testing;
namespace fs = std::filesystem;

// Larger than 32 bits can hold, so an ID field cut to four bytes would show up in the comparisons.
constexpr uint64_t kID = 777000111222ULL;

// Pins the clock so that stamps are exact, and gives each test an empty folder so that a listing
// shows stray files. Fill supplies a database in which nearly each part of the file has a value of
// its own.
class DbFile : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::SetForTesting(1700000000, 0);
    // Process ID plus test name keep tests that run at the same time in different folders.
    // Whatever an earlier run left under the same name is removed before the folder is made.
    folder = fs::temp_directory_path() / ("quenz-dbfile-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    fs::remove_all(folder);
    // Gives up the pinned time, so that it does not leak into later tests of the same program.
    clock::SetForTesting(std::nullopt);
  }
  // Moves the pinned time on by one second. It reads the current pinned value, so repeated calls
  // add up: 1700000000 becomes 1700000001, then 1700000002.
  void Tick() { clock::SetForTesting(clock::WallSeconds() + 1, 0); }
  std::string Path(const char* name) const { return (folder / name).string(); }
  // Sorted because directory iteration has no fixed order. Comparing the whole list also reveals
  // temporary files left by a failed save.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // An open database with entries in two groups, a deletion, texts in slots and every header field set.
  void Fill(TestDB& db) {
    db.Open(kID);
    const uint64_t a = db.SaveNamed(U"Food \U0001F34E", 1);
    db.SaveNamed(U"Rent", 2);
    std::unique_ptr<TBaseEntry> child = std::make_unique<ChildEntry>(a, 5);
    db.SaveEntry(child, db.Now());
    // Saved and deleted again, so that the database also holds the record of a deletion.
    const uint64_t gone = db.SaveNamed(U"Gone", 3);
    db.DeleteEntry(kGroupMain, gone);
    db.Strings[0] = {db.SetText(0, U"Custom field #1"), 11};
    db.Strings[4] = {db.SetText(0, U"hint"), 44};
    TDBHeader& h = db.Header;
    // Eight different bytes, so a wrong byte order or a shifted field cannot go unnoticed; in the
    // file the first byte must be 0x08.
    h.LastModDate = 0x0102030405060708ULL;
    h.Reserved1 = 10000;
    h.FirstDayOfWeek = 6;
    h.AutoSync = true;
    h.Reserved2 = 0x22;
    h.Reserved3 = 0x33;
    h.UserSettings.DefaultCurrencyID = 100000;
    // The length counts UTF-16 units, not characters: the letter and one surrogate pair are two
    // characters but three units.
    h.PasswordLength = 3;
    h.Password[0] = 'p';
    h.Password[1] = 0xD83D;  // one character outside the basic plane: a surrogate pair
    h.Password[2] = 0xDE00;
    h.PasswordModDate = 0x1112131415161718ULL;
    h.ShowHidden = true;
    // Equal to the currency already in the header, so saving sees no change and leaves the stamp
    // set above as it is. The account, by contrast, is set only here, which shows that saving
    // copies it.
    db.UserSettings.DefaultCurrencyID = 100000;
    db.UserSettings.DefaultAccountID = 4242;
    db.Interval = TimeInterval(QDate(2024, 1, 1), QDate(2024, 1, 29));
    // Starts the tests with an empty change list, so that later lists hold just what the test
    // itself did.
    db.SyncItems.clear();
  }

  fs::path folder;
};

// A file that cannot be opened gives an empty vector rather than an error, so callers compare the
// content with what they expect.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// True when `bytes` is exactly one complete zlib stream, nothing after it.
bool IsOneZlibStream(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> sink(1 << 16);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  // The output is thrown away, so one buffer is reused for each round. On a stream that breaks
  // off, inflate can make no more progress and returns an error code instead of Z_OK, which ends
  // the loop; the check on avail_in then rules out extra bytes after a complete stream.
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Walks through the saved bytes by fixed offsets: lead, header at 32, slots at 512, body at 1024.
// Then it unpacks the body and loads the same bytes back. Changing an offset here means changing
// the file format.
TEST_F(DbFile, SavedFileHasTheExactHeadAndOneCompressedRecordStream) {
  TestDB db;
  Fill(db);
  const std::vector<uint8_t> f = db.SaveToMemory();
  // The reads below use fixed positions up to 1024, so a shorter result has to stop the test here.
  ASSERT_GT(f.size(), 1024u);

  // Numbers are little-endian: 00 04 00 00 is 1024, the same as the offset of the body, and B8 01
  // 00 00 is 440, the format version. The nine letters from byte 8 end with a zero at byte 17.
  const std::vector<uint8_t> lead = {0x00, 0x04, 0x00, 0x00, 0xB8, 0x01, 0x00, 0x00,
                                     'Q',  'u',  'e',  'n',  'z',  ' ',  'D',  'B',  'E', 0x00};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 18), lead);
  EXPECT_TRUE(AllZero(f, 17, 32));

  // The header at 32.
  EXPECT_EQ(GetLE(f, 32, 8), kID);
  EXPECT_EQ(GetLE(f, 40, 8), 0x0102030405060708ULL);
  EXPECT_EQ(GetLE(f, 48, 4), 10000u);
  EXPECT_EQ(f[52], 6);
  EXPECT_EQ(f[53], 1);
  EXPECT_EQ(f[54], 0x22);
  EXPECT_EQ(f[55], 0x33);
  EXPECT_EQ(GetLE(f, 56, 8), 100000u);
  EXPECT_EQ(GetLE(f, 64, 8), 4242u);  // saving takes the current default account
  EXPECT_EQ(static_cast<int32_t>(GetLE(f, 72, 4)), QDate(2024, 1, 1).Val);  // and the current period
  EXPECT_EQ(static_cast<int32_t>(GetLE(f, 76, 4)), QDate(2024, 1, 29).Val);
  EXPECT_EQ(f[80], 3);
  EXPECT_EQ(f[81], 0);
  EXPECT_EQ(GetLE(f, 82, 2), 'p');
  EXPECT_EQ(GetLE(f, 84, 2), 0xD83Du);
  EXPECT_EQ(GetLE(f, 86, 2), 0xDE00u);
  // The password has room for 60 units of two bytes from 82, which ends at 202; six bytes of
  // padding follow, up to the stamp at 208. The end of the checked range is not part of it.
  EXPECT_TRUE(AllZero(f, 88, 208));  // unused password units and padding
  EXPECT_EQ(GetLE(f, 208, 8), 0x1112131415161718ULL);
  EXPECT_EQ(f[216], 1);
  EXPECT_TRUE(AllZero(f, 217, 512));

  // The slots at 512.
  for (size_t i = 0; i < 5; ++i) {
    // Each slot takes 16 bytes, the text's ID and then its stamp. Slot 4 starts at 576 and ends at
    // 592, where the zero padding begins.
    EXPECT_EQ(GetLE(f, 512 + 16 * i, 8), db.Strings[i].ID) << i;
    EXPECT_EQ(GetLE(f, 520 + 16 * i, 8), db.Strings[i].LastModDate) << i;
  }
  // Makes sure that the loop compared at least one real ID and not just zeros with zeros.
  EXPECT_NE(db.Strings[0].ID, 0u);
  EXPECT_TRUE(AllZero(f, 592, 1024));

  // The body: one zlib stream holding exactly the record stream.
  const std::vector<uint8_t> body(f.begin() + 1024, f.end());
  EXPECT_TRUE(IsOneZlibStream(body));
  std::vector<uint8_t> records;
  ASSERT_EQ(Uncompress(body, records), 0);
  EXPECT_EQ(records, db.Stream());

  // And it loads back as it was, opened and with nobody logged in.
  TestDB back;
  // Set beforehand, so that the check below proves that loading logs the user out.
  back.LoggedIn = true;
  ASSERT_EQ(back.LoadBytes(f), 0);
  EXPECT_TRUE(back.Opened);
  EXPECT_FALSE(back.LoggedIn);
  EXPECT_EQ(back.Header, db.Header);
  EXPECT_EQ(back.Strings, db.Strings);
  EXPECT_EQ(back.Stream(), db.Stream());
  // Loading fills the live settings from the header, so they must equal what the save put there.
  EXPECT_EQ(back.UserSettings, db.Header.UserSettings);
  EXPECT_EQ(back.Interval, db.Interval);
  EXPECT_TRUE(back.SyncItems.empty());
  EXPECT_EQ(back.GetUndoIndex(), 0u);
}

// Saves the same database again and again with one change at a time, and watches which of them
// raise the header's stamp.
TEST_F(DbFile, SavingPutsTheCurrentSettingsIntoTheHeader) {
  TestDB db;
  db.Open(kID);
  db.Header.LastModDate = 50;
  db.UserSettings.DefaultAccountID = 9;
  // June 2023, since months count from 0.
  db.Interval = TimeInterval(QDate(2023, 5, 1), QDate(2023, 5, 30));

  // The default account and the period are no merged settings: they raise no stamp.
  db.SaveToMemory();
  EXPECT_EQ(db.Header.UserSettings.DefaultAccountID, 9u);
  EXPECT_EQ(db.Header.UserSettings.BeginDate, QDate(2023, 5, 1));
  EXPECT_EQ(db.Header.UserSettings.EndDate, QDate(2023, 5, 30));
  EXPECT_EQ(db.Header.LastModDate, 50u);

  // A changed default currency of the owner is stamped.
  db.UserSettings.DefaultCurrencyID = 100002;
  db.SaveToMemory();
  EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID, 100002u);
  // The stamp was 50, far behind the clock, so the new one is simply the current time.
  EXPECT_EQ(db.Header.LastModDate, db.Now());
  db.Header.LastModDate = db.Now() + 100;  // a stamp ahead of the clock still rises
  db.UserSettings.DefaultCurrencyID = 100003;
  db.SaveToMemory();
  // When the old stamp is ahead of the clock, the new one is the old plus one: now + 100 becomes
  // now + 101. Using the bare clock would lower the stamp, and other copies would then ignore the
  // change when merging.
  EXPECT_EQ(db.Header.LastModDate, db.Now() + 101);

  // Another user's currency belongs in that user's record, not in the header.
  db.CurrentUserID = 5;
  // The current user is switched directly and no record for user 5 exists here. Saving must still
  // keep 100004 out of the header.
  const uint64_t stamp = db.Header.LastModDate;
  db.UserSettings.DefaultCurrencyID = 100004;
  db.SaveToMemory();
  EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID, 100003u);
  EXPECT_EQ(db.Header.LastModDate, stamp);

  // A closed database writes nothing.
  TestDB closed;
  EXPECT_TRUE(closed.SaveToMemory().empty());
}

// Feeds the same content under different format versions to a load and to a merge. The versions
// sit on both sides of each limit, so a limit moved by one fails a case.
TEST_F(DbFile, FormatVersionsDecideHowLoadsAndMergesReadTheFile) {
  std::vector<uint8_t> named;
  PutNamed(named, 5005, 10, 0, 77);

  struct Case {
    uint32_t version;
    int load;
    int merge;
    uint8_t firstDay;  // after a load
    bool stampedSlots;
  };
  // Below 280 both calls answer -5, and above 440 both answer -6. From 280 to 399 a load gives -3
  // but a merge gives 1. From 400 both work; a load takes the first day of the week from the file
  // only from 430 on and uses 1 before that, and slot stamps count only from 440.
  const Case cases[] = {
      {0, -5, -5, 0, false},   {279, -5, -5, 0, false}, {280, -3, 1, 0, false},   {399, -3, 1, 0, false},
      {400, 0, 0, 1, false},   {429, 0, 0, 1, false},   {430, 0, 0, 4, false},    {439, 0, 0, 4, false},
      {440, 0, 0, 4, true},    {441, -6, -6, 0, false}, {0xFFFFFFFF, -6, -6, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    FileImage file;
    file.version = c.version;
    file.header.ID = kID;
    // Newer than the 0 of the freshly opened database below, so the merge has a reason to take the
    // file's settings.
    file.header.LastModDate = 900;
    file.header.FirstDayOfWeek = 4;
    file.records = named;
    for (uint64_t i = 0; i < 5; ++i) file.slots[i] = {1000 + i, 2000 + i};
    const std::vector<uint8_t> bytes = file.Bytes();

    TestDB loaded;
    EXPECT_EQ(loaded.LoadBytes(bytes), c.load);
    EXPECT_EQ(loaded.Opened, c.load == 0);
    if (c.load == 0) {
      ASSERT_NE(loaded.Named(5005), nullptr);
      EXPECT_EQ(loaded.Named(5005)->Value, 77u);
      EXPECT_EQ(loaded.Header.FirstDayOfWeek, c.firstDay);
      for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(loaded.Strings[i].ID, 1000 + i);
        // Before 440 the slots' text IDs are used but their stamps are read as 0.
        EXPECT_EQ(loaded.Strings[i].LastModDate, c.stampedSlots ? 2000 + i : 0);
      }
      // Saving writes the current format whatever was read.
      const std::vector<uint8_t> saved = loaded.SaveToMemory();
      EXPECT_EQ(GetLE(saved, 4, 4), 440u);
      TestDB again;
      ASSERT_EQ(again.LoadBytes(saved), 0);
      EXPECT_EQ(again.Stream(), loaded.Stream());
    } else {
      EXPECT_TRUE(loaded.Empty());
    }

    TestDB open;
    open.Open(kID);
    open.Header.FirstDayOfWeek = 2;
    EXPECT_EQ(open.MergeBytes(bytes), c.merge);
    EXPECT_EQ(open.Named(5005) != nullptr, c.merge == 0);
    // The value 4 is expected for versions 400 to 429 too, so the replacement by 1 seen after a
    // load does not apply to merges.
    EXPECT_EQ(open.Header.FirstDayOfWeek, c.merge == 0 ? 4 : 2);  // the file's settings are newer
    // Slot stamps older than 440 count as 0 and are not newer than the open database's own, so the
    // merge leaves the slot empty.
    EXPECT_EQ(open.Strings[1].ID, c.merge == 0 && c.stampedSlots ? 1001u : 0u);
  }
}

TEST_F(DbFile, MagicMustMatchUpToTheByteAfterIt) {
  struct Case {
    const char* name;
    // Ten bytes: nine letters and the one after them, which must be zero. They start at offset 8,
    // so the last is byte 17. The strings need an explicit length, because a zero inside would
    // otherwise end them early.
    std::string magic;
    int code;
  };
  const Case cases[] = {
      {"exact", std::string("Quenz DBE\0", 10), 0},
      {"byte 17 set", "Quenz DBEX", -1},
      {"other text", std::string("Quenz DBF\0", 10), -1},
      {"ends early", std::string("Quenz DB\0E", 10), -1},
      {"empty", std::string(10, '\0'), -1},
  };
  for (const Case& c : cases) {
    FileImage file;
    file.header.ID = kID;
    file.magic = c.magic;
    TestDB loaded;
    EXPECT_EQ(loaded.LoadBytes(file.Bytes()), c.code) << c.name;
    TestDB open;
    open.Open(kID);
    EXPECT_EQ(open.MergeBytes(file.Bytes()), c.code) << c.name;
  }
  TestDB db;
  EXPECT_EQ(db.LoadBytes({}), -1);
  // Shorter than the head itself: the text breaks off after three letters, and the load must
  // answer -1 instead of reading past the end.
  EXPECT_EQ(db.LoadBytes({0, 4, 0, 0, 0xB8, 1, 0, 0, 'Q', 'u', 'e'}), -1);
}

// Kept outside the test because the hook is handed just the line and has no place for the caller's
// own state. The newline added to each line keeps neighbouring lines apart in the comparison.
std::string gTraced;
void CollectTrace(const char* line) { gTraced += std::string(line) + "\n"; }

// Provokes four results in a row: a load of three bytes (-1), one of version 300 (-3), a good save
// (0) and a save into an output with room for 100 bytes (-2). Standard output is captured
// meanwhile and must stay empty.
TEST_F(DbFile, TraceLinesReportFailedOpensAndSavesToTheHookOnly) {
  TestDB db;
  FileImage old;
  old.version = 300;
  gTraced.clear();
  ::testing::internal::CaptureStdout();
  // The hook is global to the program, so the previous one is kept and put back at the end.
  const TraceHook previous = SetTraceHook(CollectTrace);
  db.LoadBytes({1, 2, 3});
  db.LoadBytes(old.Bytes());
  db.Open(kID);
  db.SaveToMemory();
  FailingOutput full(100);
  db.Save(full);
  SetTraceHook(nullptr);
  // Without a hook the lines go nowhere.
  db.Save(full);
  SetTraceHook(previous);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gTraced, "open failed: -1\nopen failed: -3\nsaved: 0\nsaved: -2\n");
}

TEST_F(DbFile, PasswordLengthAboveSixtyIsReadAsSixty) {
  FileImage file;
  file.header.ID = kID;
  // Above the 0 of a new database, so the merge at the end takes the password fields and meets the
  // oversized length as well.
  file.header.PasswordModDate = 10;
  std::vector<uint8_t> bytes = file.Bytes();
  // The header starts at 32 and the length lies 48 bytes into it, at byte 80. The value 200
  // exceeds the 60 units the array holds, so using it unchanged would mean reading beyond the
  // array.
  bytes[32 + 48] = 200;

  TestDB loaded;
  ASSERT_EQ(loaded.LoadBytes(bytes), 0);
  EXPECT_EQ(loaded.Header.PasswordLength, 60);
  EXPECT_EQ(loaded.SaveToMemory()[32 + 48], 60);

  TestDB open;
  open.Open(kID);
  ASSERT_EQ(open.MergeBytes(bytes), 0);
  EXPECT_EQ(open.Header.PasswordLength, 60);
}

// Merges a file whose stamps are one below, equal to and one above the database's own. Only the
// higher stamp wins; equal stamps keep what the database has.
TEST_F(DbFile, MergeTakesHeaderSettingsPasswordAndSlotsOnlyWithNewerStamps) {
  TDBHeader own;
  own.ID = kID;
  own.LastModDate = 500;
  own.FirstDayOfWeek = 1;
  own.UserSettings.DefaultCurrencyID = 11;
  own.UserSettings.DefaultAccountID = 12;
  own.PasswordModDate = 600;
  own.PasswordLength = 1;
  own.Password[0] = 'a';
  // All own stamps are 100, while the file brings 99 for each slot but number 2. Slot 2 alone
  // changes sides with delta, which shows that slots are decided one by one.
  const std::array<TCoreDB::TStringSlot, 5> ownSlots = {{{1, 100}, {2, 100}, {3, 100}, {4, 100}, {5, 100}}};

  for (int64_t delta : {-1, 0, 1}) {
    SCOPED_TRACE(delta);
    TestDB db;
    db.Open(kID);
    db.Header = own;
    db.Strings = ownSlots;
    db.UserSettings.DefaultCurrencyID = 11;

    FileImage file;
    file.header = own;
    file.header.LastModDate = 500 + delta;
    file.header.FirstDayOfWeek = 5;
    file.header.UserSettings.DefaultCurrencyID = 21;
    file.header.UserSettings.DefaultAccountID = 22;  // never taken, nor the period and the switches
    file.header.UserSettings.BeginDate = QDate(2001, 0, 1);
    file.header.AutoSync = true;
    file.header.ShowHidden = true;
    file.header.PasswordModDate = 600 + delta;
    file.header.PasswordLength = 2;
    file.header.Password[0] = 'x';
    file.header.Password[1] = 'y';
    for (size_t i = 0; i < 5; ++i) file.slots[i] = {10 + i, static_cast<uint64_t>(i == 2 ? 100 + delta : 99)};
    ASSERT_EQ(db.MergeBytes(file.Bytes()), 0);

    const bool newer = delta > 0;
    EXPECT_EQ(db.Header.LastModDate, newer ? 501u : 500u);
    EXPECT_EQ(db.Header.FirstDayOfWeek, newer ? 5 : 1);
    EXPECT_EQ(db.Header.UserSettings.DefaultCurrencyID, newer ? 21u : 11u);
    // This, the period and the two switches stay even when the file is newer: taking over the
    // settings as one block would be wrong.
    EXPECT_EQ(db.Header.UserSettings.DefaultAccountID, 12u);
    EXPECT_EQ(db.Header.UserSettings.BeginDate, own.UserSettings.BeginDate);
    EXPECT_FALSE(db.Header.AutoSync);
    EXPECT_FALSE(db.Header.ShowHidden);
    EXPECT_EQ(db.UserSettings.DefaultCurrencyID, 11u);  // merged settings are seen through the header only
    EXPECT_EQ(db.Header.PasswordModDate, newer ? 601u : 600u);
    EXPECT_EQ(db.Header.PasswordLength, newer ? 2 : 1);
    EXPECT_EQ(db.Header.Password[0], newer ? 'x' : 'a');
    EXPECT_EQ(db.Header.Password[1], newer ? 'y' : 0);
    for (size_t i = 0; i < 5; ++i) {
      const bool taken = i == 2 && newer;
      // With delta 1 the file's slot 2 is {12, 101}: ID 10 + 2 and stamp 100 + 1. Text ID and
      // stamp move together.
      const TCoreDB::TStringSlot want = taken ? TCoreDB::TStringSlot{12, 101} : ownSlots[i];
      EXPECT_EQ(db.Strings[i], want) << i;
    }
  }
}

// Three merges that must leave the target as it was: a file with another ID (code 3), a database
// that is not open (0, but nothing merged) and an older copy of the same database (0, no change).
TEST_F(DbFile, MergeRefusesOtherDatabasesAndNeedsAnOpenOne) {
  std::vector<uint8_t> named;
  PutNamed(named, 5005, 10, 0, 77);
  FileImage file;
  file.header.ID = kID + 1;
  file.header.LastModDate = 99;
  file.records = named;

  TestDB db;
  db.Open(kID);
  EXPECT_EQ(db.MergeBytes(file.Bytes()), 3);
  EXPECT_TRUE(db.Empty());
  EXPECT_EQ(db.Header.LastModDate, 0u);

  TestDB closed;
  file.header.ID = 0;
  EXPECT_EQ(closed.MergeBytes(file.Bytes()), 0);
  EXPECT_TRUE(closed.Empty());

  // An older copy of the same database changes nothing.
  TestDB a;
  Fill(a);
  const std::vector<uint8_t> older = a.SaveToMemory();
  Tick();
  // Passing the ID of an existing entry overwrites that entry instead of adding one. The clock was
  // moved first, so this version is newer than the one in the saved copy and must survive the
  // merge.
  a.SaveNamed(U"Food, renamed", 9, a.Entries[kGroupMain].begin()->first);
  a.Header.LastModDate += 1;
  const std::vector<uint8_t> before = a.Stream();
  const TDBHeader header = a.Header;
  EXPECT_EQ(a.MergeBytes(older), 0);
  EXPECT_EQ(a.Stream(), before);
  EXPECT_EQ(a.Header, header);
}

// Records that cannot be read: each case is a body, stored plainly (version 429) or compressed (440).
struct DamagedBody {
  const char* name;
  uint32_t version;
  std::vector<uint8_t> body;
};

// Each body starts with the readable record 6001 or is made from it, so the tests can tell a body
// refused at once from one read up to the damage.
std::vector<DamagedBody> DamagedBodies() {
  std::vector<uint8_t> good;
  PutNamed(good, 6001, 10, 0, 1);
  std::vector<uint8_t> unknownLayout = good;
  // Layout version 7 with a stated length of 12, and 12 bytes do follow. The lengths are
  // consistent, so the unknown version is the one thing wrong.
  PutHeader(unknownLayout, MakeHeader(6002, 10, kTypeNamed, 7, 12));
  unknownLayout.resize(unknownLayout.size() + 12);
  std::vector<uint8_t> shortRecord = good;
  // A known layout, but with 8 bytes stated and present. A complete record follows, so a reader
  // that took too many bytes would run into it instead of hitting the end of the data.
  PutHeader(shortRecord, MakeHeader(6003, 10, kTypeNamed, 0, 8));
  shortRecord.resize(shortRecord.size() + 8);
  PutNamed(shortRecord, 6004, 10, 0, 4);
  std::vector<uint8_t> cut = good;
  PutNamed(cut, 6005, 10, 0, 5);
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> packed = Compress(good);
  // A zlib stream ends with a four-byte checksum, so cutting five bytes removes that and the last
  // byte of the data before it.
  std::vector<uint8_t> packedCut(packed.begin(), packed.end() - 5);
  std::vector<uint8_t> notZlib = good;

  return {
      {"unknown layout version", 429, unknownLayout},
      {"record shorter than its layout", 429, shortRecord},
      {"file ends inside a record", 429, cut},
      {"compressed, unknown layout version", 440, Compress(unknownLayout)},
      {"compressed, record shorter than its layout", 440, Compress(shortRecord)},
      {"compressed, ends inside a record", 440, Compress(cut)},
      {"not compressed", 440, notZlib},
      {"compressed stream cut short", 440, packedCut},
      {"no body", 440, {}},
  };
}

// The head of each file is valid and only the body is damaged. The target is filled first, so the
// checks prove that neither its old content nor the file's head is left after the failure.
TEST_F(DbFile, DamagedBodyFailsTheLoadAndLeavesTheDatabaseClosedAndEmpty) {
  for (const DamagedBody& c : DamagedBodies()) {
    SCOPED_TRACE(c.name);
    FileImage file;
    file.version = c.version;
    file.header.ID = kID + 5;
    file.header.PasswordLength = 1;
    file.header.Password[0] = 'z';
    file.slots[0] = {123, 456};
    file.rawBody = c.body;

    TestDB db;
    Fill(db);
    db.LoggedIn = true;
    EXPECT_EQ(db.LoadBytes(file.Bytes()), -1);
    EXPECT_FALSE(db.Opened);
    EXPECT_FALSE(db.LoggedIn);
    EXPECT_TRUE(db.Empty());
    EXPECT_EQ(db.Header, TDBHeader{});
    EXPECT_EQ(db.Strings, (std::array<TCoreDB::TStringSlot, 5>{}));
    EXPECT_EQ(db.LastID, 0u);
    EXPECT_TRUE(db.SaveToMemory().empty());  // nothing can be saved over the file
  }
}

TEST_F(DbFile, DamagedBodyFailsTheMergeAndTakesNothingFromTheHead) {
  for (const DamagedBody& c : DamagedBodies()) {
    SCOPED_TRACE(c.name);
    FileImage file;
    file.version = c.version;
    file.header.ID = kID;
    // Both stamps are above those of the open database, so settings, password and slot would be
    // taken if the body were readable. The head may therefore be applied only after the whole body
    // has been read.
    file.header.LastModDate = 1000;
    file.header.FirstDayOfWeek = 3;
    file.header.PasswordModDate = 1000;
    file.header.PasswordLength = 1;
    file.header.Password[0] = 'z';
    file.slots[0] = {123, 456};
    file.rawBody = c.body;

    TestDB db;
    db.Open(kID);
    EXPECT_EQ(db.MergeBytes(file.Bytes()), -1);
    EXPECT_TRUE(db.Opened);
    EXPECT_EQ(db.Header.LastModDate, 0u);
    EXPECT_EQ(db.Header.FirstDayOfWeek, 0);
    EXPECT_EQ(db.Header.PasswordLength, 0);
    EXPECT_EQ(db.Strings[0].ID, 0u);
    // Records read before the damage stay merged.
    if (c.version == 429) {
      // In the plain bodies record 6001 comes before the damage and has been merged by the time
      // the error is found. A failed merge is not rolled back.
      EXPECT_NE(db.Named(6001), nullptr);
    }
  }
}

// Tries the limit at the exact size and at one byte less, for a load, a merge and a change image.
// The exact size must still pass.
TEST_F(DbFile, DecompressionLimitFailsBodiesAndChangeImages) {
  std::vector<uint8_t> records;
  for (uint64_t i = 0; i < 100; ++i) PutNamed(records, 7000 + i, 10, 0, 1);  // 5200 bytes
  FileImage file;
  file.header.ID = kID;
  file.records = records;

  TestDB db;
  db.inflateLimit = records.size();
  EXPECT_EQ(db.LoadBytes(file.Bytes()), 0);
  db.inflateLimit = records.size() - 1;
  EXPECT_EQ(db.LoadBytes(file.Bytes()), -1);
  EXPECT_TRUE(db.Empty());
  // The failed load has closed the database, and a merge into a closed one would return 0 without
  // reading anything.
  db.Open(kID);
  EXPECT_EQ(db.MergeBytes(file.Bytes()), -1);

  // Builds a change image by hand: 7 bytes of magic, the version at 7, the database ID at 11 and
  // the records from 19. The limit covers these 19 bytes too, so with 5200 bytes of records it
  // must be 5219 to pass.
  std::vector<uint8_t> image(kChangeImageMagic, kChangeImageMagic + 7);
  image.resize(19);
  SetLE(image, 7, 4, 440);
  SetLE(image, 11, 8, kID);
  Append(image, records);
  db.inflateLimit = image.size() - 1;
  EXPECT_EQ(db.MergePartialBytes(Compress(image)), -2);
  EXPECT_TRUE(db.Empty());
  db.inflateLimit = image.size();
  EXPECT_EQ(db.MergePartialBytes(Compress(image)), 0);
  EXPECT_EQ(db.Entries[kGroupMain].size(), 100u);
}

TEST_F(DbFile, LoadReplacesWhatWasOpen) {
  TestDB first;
  Fill(first);
  TestDB second;
  second.Open(kID + 9);
  const uint64_t only = second.SaveNamed(U"Only", 1);
  const std::vector<uint8_t> file = second.SaveToMemory();

  // An open undo step and an unsaved entry, along with the deletion from Fill, give each list
  // something to lose. Without them the checks for empty lists would prove nothing.
  first.BeginUndo(2);
  first.SaveNamed(U"Pending", 1);
  first.LoggedIn = true;
  ASSERT_EQ(first.LoadBytes(file), 0);
  EXPECT_EQ(first.Stream(), second.Stream());
  EXPECT_NE(first.Named(only), nullptr);
  EXPECT_TRUE(first.Deleted.empty());
  EXPECT_TRUE(first.SyncItems.empty());
  EXPECT_TRUE(first.UndoHistory.empty());
  EXPECT_FALSE(first.LoggedIn);
  EXPECT_EQ(first.Header.ID, kID + 9);
}

// Makes one image from a new entry and a deletion, checks its lead and records, applies it to
// another copy and then asks for a second image with nothing left to send.
TEST_F(DbFile, ChangeImageHoldsMagicVersionIdentityAndTheChangedRecords) {
  TestDB db;
  Fill(db);
  db.SaveNamed(U"New", 8);
  db.DeleteEntry(kGroupMain, db.Entries[kGroupMain].begin()->first);
  ASSERT_FALSE(db.SyncItems.empty());

  // The expected records come from calling WriteChanges directly. The change list is put back
  // afterwards, so that SavePartial starts from exactly the same changes.
  const auto pending = db.SyncItems;
  const std::vector<uint8_t> expected = [&] {
    OutputStream out;
    db.WriteChanges(out);
    return out.TakeBuffer();
  }();
  db.SyncItems = pending;

  OutputStream out;
  ASSERT_EQ(db.SavePartial(out), 0);
  EXPECT_TRUE(db.SyncItems.empty());
  EXPECT_TRUE(IsOneZlibStream(out.Buffer()));
  std::vector<uint8_t> image;
  ASSERT_EQ(Uncompress(out.Buffer(), image), 0);
  ASSERT_GE(image.size(), 19u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 7), "QDBPART");
  EXPECT_EQ(GetLE(image, 7, 4), 440u);
  EXPECT_EQ(GetLE(image, 11, 8), kID);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 19, image.end()), expected);

  // Applied to another copy, it brings the changes and puts nothing into that copy's change list.
  TestDB copy;
  copy.Open(kID);
  ASSERT_EQ(copy.MergePartialBytes(out.Buffer()), 0);
  // Merged changes are not listed as the copy's own; otherwise its next image would send them
  // round again.
  EXPECT_TRUE(copy.SyncItems.empty());
  EXPECT_FALSE(copy.Entries[kGroupMain].empty());

  // Nothing changed since: no image, no file.
  OutputStream none;
  // Code 6 stands for no changes. The file form gives it as well and creates no file.
  EXPECT_EQ(db.SavePartial(none), 6);
  EXPECT_TRUE(none.Buffer().empty());
  EXPECT_EQ(db.SavePartialFile(Path("again.part").c_str()), 6);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(DbFile, MergePartialResultCodes) {
  std::vector<uint8_t> records;
  PutNamed(records, 8001, 10, 0, 1);
  // The first resize pads a short magic with zeros to seven bytes; the second makes room for
  // version and ID, so the records start at 19 in each case.
  auto image = [&](std::string magic, uint32_t version, uint64_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(magic.begin(), magic.end());
    b.resize(7);
    b.resize(19);
    SetLE(b, 7, 4, version);
    SetLE(b, 11, 8, id);
    Append(b, body);
    return b;
  };
  // The second record lacks its last four bytes. Record 8001 before it is still merged although
  // the result is -1.
  std::vector<uint8_t> truncated = records;
  PutNamed(truncated, 8002, 10, 0, 2);
  truncated.resize(truncated.size() - 4);
  const std::vector<uint8_t> good = Compress(image("QDBPART", 440, kID, records));

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    int code;
    bool applied;
  };
  // Code 3 means an image that is not for this database or program: wrong magic, too short,
  // another ID or a version above 440. Code -2 means it could not be decompressed, and -1 that its
  // records could not be read. Versions down to 0 are accepted here, unlike those of whole files.
  const Case cases[] = {
      {"current", good, 0, true},
      {"version 300", Compress(image("QDBPART", 300, kID, records)), 0, true},
      {"version 0", Compress(image("QDBPART", 0, kID, records)), 0, true},
      {"version 441", Compress(image("QDBPART", 441, kID, records)), 3, false},
      {"another database", Compress(image("QDBPART", 440, kID + 1, records)), 3, false},
      {"wrong magic", Compress(image("QDBPARX", 440, kID, records)), 3, false},
      {"short magic", Compress(image("QDB", 440, kID, records)), 3, false},
      {"image too short", Compress({'Q', 'D', 'B'}), 3, false},
      {"not zlib", image("QDBPART", 440, kID, records), -2, false},
      // The records merge as they inflate: a zlib stream that breaks off inside them keeps the records
      // that came through whole (here none) and reports them unreadable; one that breaks off before any
      // record is refused as not decompressible.
      {"zlib cut short inside its records", std::vector<uint8_t>(good.begin(), good.end() - 6), -1, false},
      {"zlib cut inside the lead", std::vector<uint8_t>(good.begin(), good.begin() + 6), -2, false},
      {"empty", {}, -2, false},
      {"truncated records", Compress(image("QDBPART", 440, kID, truncated)), -1, true},
  };
  for (const Case& c : cases) {
    TestDB db;
    db.Open(kID);
    EXPECT_EQ(db.MergePartialBytes(c.input), c.code) << c.name;
    EXPECT_EQ(db.Named(8001) != nullptr, c.applied) << c.name;
    EXPECT_EQ(db.Named(8002), nullptr) << c.name;
    EXPECT_TRUE(db.SyncItems.empty()) << c.name;
  }
}

TEST_F(DbFile, FailedSaveToAStreamReportsMinusTwoWithoutHanging) {
  TestDB db;
  Fill(db);
  const size_t size = db.SaveToMemory().size();
  // The limits fall into different parts of the file: the first bytes, the zeros after the magic,
  // the password, the first slot, both sides of the border at 1024, the body and the very last
  // byte.
  for (uint64_t capacity : {uint64_t{0}, uint64_t{5}, uint64_t{20}, uint64_t{100}, uint64_t{520}, uint64_t{1023},
                            uint64_t{1024}, uint64_t{1030}, uint64_t{size - 1}}) {
    FailingOutput out(capacity);
    EXPECT_EQ(db.Save(out), -2) << capacity;
    // The output must have been filled up to its limit and no further, so the save neither gives
    // up early nor counts bytes that were not taken.
    EXPECT_EQ(out.Written(), capacity);
  }
  FailingOutput enough(size);
  EXPECT_EQ(db.Save(enough), 0);

  // A change image that could not be written leaves the change list for the next one.
  db.SaveNamed(U"Later", 3);
  // The list may be cleared only after the whole image is written. If it were cleared earlier, the
  // entry "Later" would never reach another copy.
  const auto pending = db.SyncItems;
  FailingOutput out(10);
  EXPECT_EQ(db.SavePartial(out), -2);
  EXPECT_EQ(db.SyncItems.size(), pending.size());
  OutputStream next;
  EXPECT_EQ(db.SavePartial(next), 0);
}

// Saves over an existing file under several capacities and expects either the complete new file or
// the untouched old one. Folders that are missing or in the way come next, then loading the
// result.
TEST_F(DbFile, PathFormsReplaceFilesWholeOrNotAtAll) {
  TestDB db;
  Fill(db);
  const std::string file = Path("db.zrv");
  ASSERT_EQ(db.SaveFile(file.c_str()), 0);
  EXPECT_EQ(ReadAll(file), db.SaveToMemory());
  // Only the owner may read or write the file, whatever the process's default permissions are.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<uint8_t> old = ReadAll(file);

  // Changes the database, so that the new content differs from the old file and a partial
  // replacement would be seen.
  db.SaveNamed(U"More", 4);
  const size_t size = db.SaveToMemory().size();
  for (uint64_t capacity : {uint64_t{0}, uint64_t{10}, uint64_t{600}, uint64_t{size - 1}}) {
    db.fileCapacity = capacity;
    EXPECT_EQ(db.SaveFile(file.c_str()), -2) << capacity;
    EXPECT_EQ(ReadAll(file), old) << capacity;
    // Nothing but the old file may remain: an unfinished temporary file would appear in the
    // listing.
    EXPECT_EQ(Listing(), std::vector<std::string>{"db.zrv"}) << capacity;
  }
  db.fileCapacity.reset();

  EXPECT_EQ(db.SaveFile(Path("missing/db.zrv").c_str()), -2);
  fs::create_directory(folder / "taken");
  EXPECT_EQ(db.SaveFile(Path("taken").c_str()), -2);  // the rename cannot replace a folder
  EXPECT_TRUE(fs::is_directory(folder / "taken"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"db.zrv", "taken"}));

  TestDB closed;
  // Saving a closed database counts as success but must not create an empty file.
  EXPECT_EQ(closed.SaveFile(Path("closed.zrv").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("closed.zrv")));

  ASSERT_EQ(db.SaveFile(file.c_str()), 0);
  TestDB back;
  ASSERT_EQ(back.LoadFile(file.c_str()), 0);
  EXPECT_EQ(back.Stream(), db.Stream());
  EXPECT_EQ(back.LoadFile(Path("none.zrv").c_str()), -2);
  EXPECT_EQ(back.MergeFile(Path("none.zrv").c_str()), -2);
  EXPECT_EQ(back.MergePartialFile(Path("none.part").c_str()), -2);
  back.SaveNamed(U"Other copy", 6);
  EXPECT_EQ(back.MergeFile(file.c_str()), 0);
}

TEST_F(DbFile, ChangeImageFilesKeepTheChangeListUntilWrittenWhole) {
  TestDB db;
  Fill(db);
  const std::string part = Path("1.part");
  db.SaveNamed(U"First", 1);
  ASSERT_EQ(db.SavePartialFile(part.c_str()), 0);
  EXPECT_TRUE(db.SyncItems.empty());
  EXPECT_EQ(fs::status(part).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<uint8_t> old = ReadAll(part);

  const uint64_t second = db.SaveNamed(U"Second", 2);
  const auto pending = db.SyncItems;
  // Eight bytes are too few for the image, so the write fails halfway. The earlier file and the
  // change list must both be as before.
  db.fileCapacity = 8;
  EXPECT_EQ(db.SavePartialFile(part.c_str()), -2);
  EXPECT_EQ(ReadAll(part), old);
  EXPECT_EQ(db.SyncItems.size(), pending.size());
  EXPECT_EQ(db.SavePartialFile(Path("missing/2.part").c_str()), -2);
  EXPECT_EQ(db.SyncItems.size(), pending.size());
  EXPECT_EQ(Listing(), std::vector<std::string>{"1.part"});

  db.fileCapacity.reset();
  // The entry "First" went out with the first file, so this one carries "Second", which the two
  // failed attempts left in the list.
  ASSERT_EQ(db.SavePartialFile(Path("2.part").c_str()), 0);
  TestDB copy;
  copy.Open(kID);
  EXPECT_EQ(copy.MergePartialFile(Path("2.part").c_str()), 0);
  EXPECT_NE(copy.Named(second), nullptr);
}

// Reloading reads just the records of a file. The file here has another ID and a newer head stamp;
// its record must arrive while the head of the open database stays the same.
TEST_F(DbFile, ReloadMergesAnyBodyAndLeavesItsUndoStepOpen) {
  std::vector<uint8_t> named;
  PutNamed(named, 9001, 10, 0, 1);
  FileImage file;
  file.header.ID = kID + 1;  // no identity check
  file.header.LastModDate = 99;
  file.records = named;
  const std::string path = Path("other.zrv");
  {
    // The inner block closes the stream before the file is read; without it, the bytes could still
    // be waiting in the buffer.
    std::ofstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes = file.Bytes();
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  TestDB closed;
  EXPECT_EQ(closed.ReloadFile(path.c_str()), 0);
  EXPECT_TRUE(closed.Empty());

  TestDB db;
  db.Open(kID);
  EXPECT_EQ(db.ReloadFile(Path("none.zrv").c_str()), -2);
  ASSERT_EQ(db.ReloadFile(path.c_str()), 0);
  EXPECT_NE(db.Named(9001), nullptr);
  EXPECT_EQ(db.Header.ID, kID);
  EXPECT_EQ(db.Header.LastModDate, 0u);
  // The merged records belong to undo step 1, which is still open when the call returns. Whoever
  // calls ReloadFile has to deal with that step.
  EXPECT_EQ(db.GetUndoIndex(), 1u);
  EXPECT_TRUE(db.HasUndoStep(1));
  EXPECT_TRUE(db.SyncItems.empty());
}

}  // namespace
