// Bodies and change images stay the zlib streams every earlier save wrote: files written before the body
// was compressed in one call still load and apply, whichever way their bytes arrive, and what is written
// now inflates with plain zlib to exactly the records the engine wrote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "clock.h"
#include "database.h"
#include "zlib_and_draws.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

std::string Fixture(const std::string& name) { return std::string(QUENZ_TEST_DATA_DIR) + "/old_format/" + name; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> PlainInflate(const std::vector<uint8_t>& bytes, size_t from = 0) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ZlibInflate(bytes.data() + from, bytes.size() - from, out));
  return out;
}

std::vector<uint8_t> PlainDeflate(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 1), Z_OK);
  out.resize(size);
  return out;
}

// Hands its bytes over only piecewise: no view of them in place, and no file to read whole.
class PiecewiseInput : public IInputStream {
 public:
  explicit PiecewiseInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Read(void* buffer, uint64_t n) override {
    const uint64_t count = std::min<uint64_t>({n, bytes_.size() - position_, 1000});
    std::copy_n(bytes_.data() + position_, count, static_cast<uint8_t*>(buffer));
    position_ += count;
    if (count < n && position_ == bytes_.size()) ended_ = true;
    return count < n && !ended_ ? count + Read(static_cast<uint8_t*>(buffer) + count, n - count) : count;
  }
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  bool Seek(uint64_t position) override {
    if (position > bytes_.size()) return false;
    position_ = position;
    return true;
  }
  bool Eof() override { return ended_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool ended_ = false;
};

enum class Route { File, Memory, Piecewise };

int LoadBy(DataBase& db, Route route, const std::string& path) {
  if (route == Route::File) return db.LoadFile(path.c_str());
  if (route == Route::Piecewise) {
    PiecewiseInput in(ReadAll(path));
    return db.Load(in);
  }
  InputStream in;
  in.AttachBuffer(ReadAll(path));
  return db.Load(in);
}

int MergePartialBy(DataBase& db, Route route, const std::string& path) {
  if (route == Route::File) return db.MergePartialFile(path.c_str());
  if (route == Route::Piecewise) {
    PiecewiseInput in(ReadAll(path));
    return db.MergePartial(in);
  }
  InputStream in;
  in.AttachBuffer(ReadAll(path));
  return db.MergePartial(in);
}

std::vector<uint8_t> RecordsOf(DataBase& db) {
  OutputStream out;
  db.WriteEntries(out);
  return out.TakeBuffer();
}

size_t CountNamed(DataBase& db, uint32_t group) {
  size_t n = 0;
  for (const auto& entry : db.Entries[group]) n += entry.second != nullptr;
  return n;
}

class BodyCompatibility : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetForTesting(1700000000, 0); }
  void TearDown() override { clock::SetForTesting(std::nullopt); }
};

TEST_F(BodyCompatibility, FilesAndChangeImagesWrittenBeforeLoadByEveryRoute) {
  const std::vector<uint8_t> file = ReadAll(Fixture("database.zrv"));
  ASSERT_GT(file.size(), 1024u);
  const std::vector<uint8_t> oldRecords = PlainInflate(file, 1024);
  for (Route route : {Route::File, Route::Memory, Route::Piecewise}) {
    SCOPED_TRACE(static_cast<int>(route));
    DataBase db;
    ASSERT_EQ(LoadBy(db, route, Fixture("database.zrv")), 0);
    EXPECT_EQ(RecordsOf(db), oldRecords);
    EXPECT_EQ(CountNamed(db, kGroupTransactions), 40u);
    ASSERT_EQ(MergePartialBy(db, route, Fixture("change.qdb")), 0);
    EXPECT_EQ(CountNamed(db, kGroupTransactions), 41u);
    bool tea = false;
    for (const auto& entry : db.Entries[kGroupTexts]) {
      std::u32string text;
      db.GetText(entry.first, text);
      tea = tea || text == U"Tea";
    }
    EXPECT_TRUE(tea);
  }
}

TEST_F(BodyCompatibility, NewBodiesAndImagesInflateWithPlainZlibToExactlyTheRecordsWritten) {
  DataBase db;
  ASSERT_EQ(db.LoadFile(Fixture("database.zrv").c_str()), 0);
  // Records for a stream of some 17 MB, texts of every length.
  for (int i = 0; i < 120000; ++i)
    db.SetText(0, std::u32string(static_cast<size_t>(1 + i % 97), static_cast<char32_t>(U'a' + i % 26)));
  OutputStream out;
  ASSERT_EQ(db.Save(out), 0);
  const std::vector<uint8_t> saved = out.TakeBuffer();
  const std::vector<uint8_t> records = RecordsOf(db);
  EXPECT_EQ(PlainInflate(saved, 1024), records);
  EXPECT_LE(saved.size() - 1024, PlainDeflate(records).size()) << "no larger than zlib's own level 1";

  DataBase back;
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(saved));
  ASSERT_EQ(back.Load(in), 0);
  EXPECT_EQ(RecordsOf(back), records);
  // Again, now that the database knows the size of its stream and makes its blocks for it ahead.
  OutputStream again;
  ASSERT_EQ(db.Save(again), 0);
  EXPECT_EQ(again.Buffer(), saved);
  InputStream copy;
  copy.AttachBuffer(std::vector<uint8_t>(saved));
  ASSERT_EQ(back.Merge(copy), 0);
  EXPECT_EQ(RecordsOf(back), records);

  // A change image: its lead, then the changed records as the change list writes them.
  db.SyncItems.clear();
  db.SetText(0, U"changed");
  const auto pending = db.SyncItems;
  OutputStream changes;
  ASSERT_TRUE(db.WriteChanges(changes));
  db.SyncItems = pending;
  OutputStream image;
  ASSERT_EQ(db.SavePartial(image), 0);
  const std::vector<uint8_t> inflated = PlainInflate(image.Buffer());
  ASSERT_GE(inflated.size(), 19u);
  EXPECT_EQ(std::string(inflated.begin(), inflated.begin() + 7), "QDBPART");
  EXPECT_EQ(std::vector<uint8_t>(inflated.begin() + 19, inflated.end()), changes.Buffer());
}

TEST_F(BodyCompatibility, ARecordClaimingGigabytesMakesNoSaveOrMergeReserveThem) {
  // The fixture's records, then one of a type unknown here claiming 3.5 GiB that the body ends within: the
  // load passes over it, and what it claimed is no measure of what the database writes or takes in.
  const std::vector<uint8_t> file = ReadAll(Fixture("database.zrv"));
  std::vector<uint8_t> records = PlainInflate(file, 1024);
  ByteWriter claim;
  THeader h;
  h.ID = 0x7100000000000000ULL;
  h.Type = 777;
  h.Size = 0xE0000000u;
  h.Write(claim);
  records.insert(records.end(), claim.Bytes().begin(), claim.Bytes().end());
  std::vector<uint8_t> claiming(file.begin(), file.begin() + 1024);
  const std::vector<uint8_t> body = PlainDeflate(records);
  claiming.insert(claiming.end(), body.begin(), body.end());

  DataBase db;
  InputStream in;
  in.AttachBuffer(std::move(claiming));
  ASSERT_EQ(db.Load(in), 0);
  constexpr int64_t kBound = 8 << 20;
  {
    const quenz::testing::AllocationScope scope;
    InputStream copy;
    copy.AttachBuffer(std::vector<uint8_t>(file));
    EXPECT_EQ(db.Merge(copy), 0);
    EXPECT_LT(scope.Peak(), kBound);
  }
  std::vector<uint8_t> saved;
  {
    const quenz::testing::AllocationScope scope;
    OutputStream out;
    ASSERT_EQ(db.Save(out), 0);
    saved = out.TakeBuffer();
    EXPECT_LT(scope.Peak(), kBound);
  }
  EXPECT_EQ(PlainInflate(saved, 1024), RecordsOf(db));
}

}  // namespace
