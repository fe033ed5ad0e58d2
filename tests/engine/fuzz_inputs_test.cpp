// The fuzz targets' checks in the ordinary suite: the sample they start from passes every one of them, and
// every input the fuzzers ever found a fault with (kept under tests/data/fuzz/<target>/) passes the check of
// its target now, under the suite's sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clock_fixture.h"
#include "harness.h"

namespace {

using namespace quenz;
using namespace quenz::fuzz;
namespace fs = std::filesystem;

class FuzzInputs : public quenz::testing::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    clock::SetForTesting(kClockSeconds, 0);
  }

  static std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::vector<fs::path> Kept(const std::string& target) {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(QUENZ_TEST_DATA_DIR) / "fuzz" / target;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  // The check of each target, on the bytes of one file.
  static std::string Check(const std::string& target, const fs::path& path) {
    if (target == "receipt") return CheckReceiptFile(path.string());
    const std::vector<uint8_t> bytes = Read(path);
    if (target == "load") return CheckLoad(bytes.data(), bytes.size());
    if (target == "merge") return CheckMerge(bytes.data(), bytes.size());
    if (target == "partial") return CheckPartial(bytes.data(), bytes.size());
    if (target == "entries") return CheckEntries(bytes.data(), bytes.size());
    return "no such target";
  }
};

TEST_F(FuzzInputs, TheSampleAndAChangeImageOfItPassEveryCheck) {
  ::testing::internal::CaptureStdout();
  const std::vector<uint8_t>& file = SampleFile();
  EXPECT_EQ(CheckLoad(file.data(), file.size()), "");
  EXPECT_EQ(CheckMerge(file.data(), file.size()), "");

  DataBase db;
  ASSERT_EQ(Open(db, file), "");
  EXPECT_EQ(db.Header.ID, kSampleID);
  const std::vector<uint8_t> records = RecordStream(db);
  EXPECT_EQ(CheckEntries(records.data(), records.size()), "");
  std::unique_ptr<TBaseEntry> entry = std::make_unique<TTransaction>();
  db.SaveEntry(entry, db.Now());
  OutputStream image;
  ASSERT_EQ(db.SavePartial(image), 0);
  EXPECT_EQ(CheckPartial(image.Buffer().data(), image.Buffer().size()), "");

  // Every type of entry is in the sample, so that the seeds made from it reach every record reader.
  for (const TEntryTypeInfo& info : kEntryTypes) {
    bool found = false;
    for (const auto& group : db.Entries)
      for (const auto& [id, stored] : group) found = found || stored->Header.Type == info.Type;
    EXPECT_TRUE(found) << "type " << info.Type;
  }
  EXPECT_FALSE(db.Deleted.empty());
  ::testing::internal::GetCapturedStdout();
}

TEST_F(FuzzInputs, EveryKeptInputPassesTheCheckOfItsTarget) {
  size_t count = 0;
  std::string failures;
  ::testing::internal::CaptureStdout();
  for (const char* target : {"load", "merge", "partial", "entries", "receipt"}) {
    for (const fs::path& path : Kept(target)) {
      ++count;
      const std::string problem = Check(target, path);
      if (!problem.empty()) failures += std::string(target) + "/" + path.filename().string() + ": " + problem + "\n";
    }
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, "");
  // The folders hold the inputs that scripts/fuzz found and that were kept as regressions; until a fuzzer
  // finds one worth keeping there is nothing to run, and the test says so instead of passing on nothing.
  if (count == 0) GTEST_SKIP() << "no fuzzer has found an input worth keeping yet (tests/data/fuzz/<target>/ is empty)";
}

}  // namespace
