// Damaged files and change images: a small valid database file, and a change image of it, cut at every
// length and with every single byte inverted (and every single bit of the file's zlib stream), never crash,
// never allocate without bound, always give a code of the result table, and leave the database as the
// operation promises: closed and empty after a failed load, open with its identity after any merge,
// untouched by a merge or change image that was refused. The rules themselves are those the fuzz targets
// check (fuzz/harness.h); the records are also damaged behind the zlib layer, compressed again, so that the
// damage gets past the checksum.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "clock_fixture.h"
#include "harness.h"

namespace {

using namespace quenz;
using namespace quenz::fuzz;

// Far above what inputs of two kilobytes can honestly need (the engine's buffers are 64 KiB each), far
// below what a length field read as a count would ask for.
constexpr int64_t kAllocationBound = 32 << 20;

constexpr uint64_t kID = 0x0DA3A6ED0F11E5ULL;
constexpr size_t kBody = 1024;

class DamagedFile : public quenz::testing::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    clock::SetForTesting(kClockSeconds, 0);
  }

  // One currency, one account, a transaction with texts and a tag, a user, a deletion record, a database
  // text and an owner password: every kind of thing a file holds, in as few bytes as possible.
  static void Fill(DataBase& db) {
    db.Opened = true;
    db.Login(0);
    TCurrency currency;
    currency.SetCode(U"EUR");
    currency.Name = U"Euro";
    std::unique_ptr<TBaseEntry> e = std::make_unique<TCurrency>(currency);
    const uint64_t currencyID = db.SaveEntry(e, db.Now());
    TAccount account;
    account.Name = U"Bank";
    account.Data.CurrencyID = currencyID;
    e = std::make_unique<TAccount>(account);
    const uint64_t accountID = db.SaveEntry(e, db.Now());
    TTransaction line;
    line.Name = U"Caf\u00E9 \U0001F34E";
    line.Data.WithdrawAccountID = accountID;
    line.Data.WithdrawAmount = 4.5;
    line.Tags = {accountID};
    e = std::make_unique<TTransaction>(line);
    db.SaveEntry(e, db.Now());
    TUser user;
    user.Name = U"Guest";
    e = std::make_unique<TUser>(user);
    const uint64_t userID = db.SaveEntry(e, db.Now());
    db.DeleteEntry(kGroupUsers, userID);
    db.SetDBString(0, U"Field");
    db.SetPassword(U"pw", U"");
    db.Header.ID = kID;
    db.UserSettings.DefaultCurrencyID = currencyID;
  }

  static std::vector<uint8_t> SmallFile() {
    DataBase db;
    Fill(db);
    return SaveToMemory(db);
  }

  // The same database with a plain body, as files up to version 429 have it: every record byte is then
  // reachable by a flip.
  static std::vector<uint8_t> PlainFile(const std::vector<uint8_t>& file) {
    DataBase db;
    EXPECT_EQ(LoadBytes(db, file), 0);
    std::vector<uint8_t> plain(file.begin(), file.begin() + kBody);
    plain[4] = 429 & 0xFF;
    plain[5] = 429 >> 8;
    const std::vector<uint8_t> records = RecordStream(db);
    plain.insert(plain.end(), records.begin(), records.end());
    return plain;
  }

  static std::vector<uint8_t> Compress(std::vector<uint8_t> bytes) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    OutputStream out;
    EXPECT_EQ(DataBase::Deflate(in, out), 0);
    return out.TakeBuffer();
  }

  static std::vector<uint8_t> Uncompress(std::vector<uint8_t> bytes) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    OutputStream out;
    EXPECT_EQ(DataBase::Inflate(in, out), 0);
    return out.TakeBuffer();
  }

  // Every damaged form of `bytes`: each prefix, each byte inverted, and each single bit from `bitsFrom` on.
  // The check sees the damaged bytes (after `wrap`). Returns the first few failures, each naming its damage
  // (collected rather than reported at once, as standard output may be captured meanwhile).
  static std::string ForEachDamage(const std::vector<uint8_t>& bytes, size_t bitsFrom,
                                   const std::function<std::vector<uint8_t>(std::vector<uint8_t>)>& wrap,
                                   const std::function<std::string(const std::vector<uint8_t>&)>& check) {
    std::string failures;
    int count = 0;
    auto run = [&](std::vector<uint8_t> damaged, const std::string& what) {
      if (count >= 5) return;  // enough to see what goes wrong
      const std::vector<uint8_t> input = wrap(std::move(damaged));
      std::string problem;
      int64_t grown = 0;
      {
        const quenz::testing::AllocationScope scope;
        problem = check(input);
        grown = scope.Peak();
      }
      if (problem.empty() && grown > kAllocationBound) problem = "held " + std::to_string(grown) + " bytes at once";
      if (problem.empty()) return;
      failures += what + ": " + problem + "\n";
      ++count;
    };
    for (size_t n = 0; n < bytes.size(); ++n)
      run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), "cut to " + std::to_string(n) + " bytes");
    for (size_t at = 0; at < bytes.size(); ++at) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] ^= 0xFF;
      run(std::move(damaged), "byte " + std::to_string(at) + " inverted");
    }
    for (size_t at = bitsFrom; at < bytes.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= static_cast<uint8_t>(1 << bit);
        run(std::move(damaged), "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped");
      }
    }
    return failures;
  }

  static std::vector<uint8_t> AsItIs(std::vector<uint8_t> bytes) { return bytes; }
};

TEST_F(DamagedFile, LoadsOfEveryCutAndFlipGiveTableCodesAndFailuresLeaveNothingOpen) {
  const std::vector<uint8_t> file = SmallFile();
  const std::vector<uint8_t> plain = PlainFile(file);
  ASSERT_GT(file.size(), kBody);
  ASSERT_EQ(CheckLoad(file.data(), file.size()), "");
  ASSERT_EQ(CheckLoad(plain.data(), plain.size()), "");

  // The trace lines of thousands of loads and saves are no part of the result.
  ::testing::internal::CaptureStdout();
  auto load = [](const std::vector<uint8_t>& bytes) {
    return CheckLoad(bytes.data(), bytes.size(), Depth::OperationOnly);
  };
  // Compressed: also every bit of the zlib stream.
  const std::string compressed = ForEachDamage(file, kBody, AsItIs, load);
  const std::string plainBody = ForEachDamage(plain, plain.size(), AsItIs, load);
  // The records inside the zlib stream, damaged and compressed again, so that they get past the checksum.
  const std::vector<uint8_t> head(file.begin(), file.begin() + kBody);
  const std::vector<uint8_t> records(plain.begin() + kBody, plain.end());
  const std::string recompressed = ForEachDamage(records, records.size(), [&](std::vector<uint8_t> damaged) {
    std::vector<uint8_t> whole = head;
    const std::vector<uint8_t> body = Compress(std::move(damaged));
    whole.insert(whole.end(), body.begin(), body.end());
    return whole;
  }, load);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(compressed, "");
  EXPECT_EQ(plainBody, "");
  EXPECT_EQ(recompressed, "");
}

TEST_F(DamagedFile, ChangeImagesOfEveryCutAndFlipGiveTableCodesAndKeepTheDatabaseOpen) {
  const std::vector<uint8_t> base = SmallFile();
  DataBase db;
  ASSERT_EQ(LoadBytes(db, base), 0);
  db.Login(0);
  clock::SetForTesting(kClockSeconds + 60, 0);
  // A change of every kind: an edited entry with new texts, a new one, a deletion.
  for (const auto& [id, entry] : db.Entries[kGroupMain]) {
    if (entry->Header.Type != kTypeAccount) continue;
    TAccount account = static_cast<const TAccount&>(*entry);
    account.Name = U"Savings";
    std::unique_ptr<TBaseEntry> e = std::make_unique<TAccount>(account);
    db.SaveEntry(e, db.Now());
    break;
  }
  TTransaction line;
  line.Name = U"Tea";
  line.Tags = {5};
  std::unique_ptr<TBaseEntry> e = std::make_unique<TTransaction>(line);
  db.SaveEntry(e, db.Now());
  const uint64_t transactionID = db.Entries[kGroupTransactions].begin()->first;
  db.DeleteEntry(kGroupTransactions, transactionID);
  OutputStream out;
  ASSERT_EQ(db.SavePartial(out), 0);
  const std::vector<uint8_t> image = out.TakeBuffer();
  ASSERT_EQ(CheckPartialInto(base, image.data(), image.size()), "");

  auto merge = [&](const std::vector<uint8_t>& bytes) {
    return CheckPartialInto(base, bytes.data(), bytes.size(), Depth::OperationOnly);
  };
  ::testing::internal::CaptureStdout();
  const std::string compressed = ForEachDamage(image, image.size(), AsItIs, merge);
  // The content behind the zlib layer: magic, version, identity and records.
  const std::vector<uint8_t> content = Uncompress(image);
  const std::string inside = ForEachDamage(content, content.size(), Compress, merge);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(compressed, "");
  EXPECT_EQ(inside, "");
}

TEST_F(DamagedFile, MergesOfEveryCutAndFlipGiveTableCodesAndKeepTheDatabaseOpen) {
  const std::vector<uint8_t> file = SmallFile();
  // The plain body, so that the flips reach the records; the zlib layer is the loads' part above.
  const std::vector<uint8_t> plain = PlainFile(file);
  ::testing::internal::CaptureStdout();
  auto merge = [&](const std::vector<uint8_t>& bytes) {
    return CheckMergeInto(file, bytes.data(), bytes.size(), Depth::OperationOnly);
  };
  const std::string failures = ForEachDamage(plain, plain.size(), AsItIs, merge);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, "");
}

}  // namespace
