// Database files as a user's machine treats them: paths that name no plain file, links into synced folders,
// read-only files and long names, streams that refuse bytes at their last flush, crafted files under a
// memory limit, bodies that inflate far beyond their size, sparse files that claim gigabytes, files of
// nothing but deletion records, and saves killed at any moment. Every read case runs in a child process
// with the bytes it may hold capped (an allocation beyond the cap fails), so that a crash, a hang or
// unbounded memory shows as the child's end rather than as the suite's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "allocation_meter.h"
#include "harness.h"

namespace {

using namespace quenz;
using namespace quenz::fuzz;
using quenz::testing::AllocationScope;
namespace fs = std::filesystem;

// The cap of the damaged-file tests: far above what the engine's buffers need, far below what the crafted
// files below claim or inflate to.
constexpr int64_t kCap = 32 << 20;
// A case that takes longer than this hangs (the slowest honest case, under the sanitizers, takes a few
// seconds).
constexpr int kHangSeconds = 60;
constexpr size_t kBody = 1024;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Compress(std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  OutputStream out;
  EXPECT_EQ(DataBase::Deflate(in, out), 0);
  return out.TakeBuffer();
}

void PutLE(std::vector<uint8_t>& b, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutHeader(std::vector<uint8_t>& b, uint64_t id, uint64_t stamp, uint32_t type, uint32_t secondary,
               uint32_t size) {
  PutLE(b, id, 8);
  PutLE(b, stamp, 8);
  PutLE(b, 0, 8);
  PutLE(b, type, 4);
  PutLE(b, secondary, 4);
  PutLE(b, size, 4);
  PutLE(b, 0, 4);
}

// The sample database's head with another body: compressed (version 440) or plain (version 429).
std::vector<uint8_t> FileWithBody(const std::vector<uint8_t>& records, bool plain) {
  std::vector<uint8_t> file(SampleFile().begin(), SampleFile().begin() + kBody);
  if (plain) {
    file[4] = 429 & 0xFF;
    file[5] = 429 >> 8;
  }
  const std::vector<uint8_t> body = plain ? records : Compress(records);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A change image of the sample database holding these records.
std::vector<uint8_t> ImageWith(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> content = {'Q', 'D', 'B', 'P', 'A', 'R', 'T'};
  PutLE(content, kFormatVersion, 4);
  PutLE(content, kSampleID, 8);
  content.insert(content.end(), records.begin(), records.end());
  return Compress(std::move(content));
}

// Compresses `prefix` followed by empty records (type 0, skipped by every reader) of 1 MiB each, without
// holding the padding in memory.
constexpr uint64_t kRecordData = 1 << 20;

std::vector<uint8_t> CompressPadded(std::vector<uint8_t> prefix, uint64_t mebibytes) {
  class Padded : public IInputStream {
   public:
    Padded(std::vector<uint8_t> prefix, uint64_t records) : prefix_(std::move(prefix)), records_(records) {}
    uint64_t Read(void* buffer, uint64_t n) override {
      auto* out = static_cast<uint8_t*>(buffer);
      const uint64_t record = THeader::kSize + kRecordData;
      const uint64_t total = prefix_.size() + records_ * record;
      uint64_t done = 0;
      while (done < n && at_ < total) {
        uint64_t step = 0;
        if (at_ < prefix_.size()) {
          step = std::min<uint64_t>(n - done, prefix_.size() - at_);
          std::memcpy(out + done, prefix_.data() + at_, step);
        } else {
          const uint64_t inRecord = (at_ - prefix_.size()) % record;
          if (inRecord < THeader::kSize) {
            // A header of zeros but for its size field (offset 32): 1 MiB.
            uint8_t header[THeader::kSize] = {};
            for (int i = 0; i < 4; ++i) header[32 + i] = static_cast<uint8_t>(kRecordData >> (8 * i));
            step = std::min<uint64_t>(n - done, THeader::kSize - inRecord);
            std::memcpy(out + done, header + inRecord, step);
          } else {
            step = std::min<uint64_t>(n - done, record - inRecord);
            std::memset(out + done, 0, step);
          }
        }
        done += step;
        at_ += step;
      }
      if (done < n) ended_ = true;
      return done;
    }
    int64_t Tell() override { return static_cast<int64_t>(at_); }
    bool Seek(uint64_t) override { return false; }
    bool Eof() override { return ended_; }

   private:
    std::vector<uint8_t> prefix_;
    uint64_t records_;
    uint64_t at_ = 0;
    bool ended_ = false;
  };
  Padded in(std::move(prefix), mebibytes);
  OutputStream out;
  EXPECT_EQ(DataBase::Deflate(in, out), 0);
  return out.TakeBuffer();
}

std::vector<uint8_t> SampleRecords() {
  DataBase db;
  EXPECT_EQ(LoadBytes(db, SampleFile()), 0);
  return RecordStream(db);
}

// The trace line of a save ("saved: 0") is no part of a test's output.
template <class Call>
auto Quietly(Call&& call) {
  ::testing::internal::CaptureStdout();
  auto result = call();
  ::testing::internal::GetCapturedStdout();
  return result;
}

// Runs `body` in a child process, with the bytes held capped at kCap from the start of `body`. Returns what
// went wrong: the problem `body` reported, or how the child ended when it did not end by itself in time.
std::string InChild(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return "no child process";
  if (child == 0) {
    ::close(channel[0]);
    std::string problem;
    try {
      const AllocationScope scope(kCap);
      problem = body();
    } catch (const std::exception& e) {
      // Nothing may escape into the test framework of the child, which would go on with the suite.
      problem = std::string("an exception escaped: ") + e.what();
    } catch (...) {
      problem = "an exception escaped";
    }
    if (problem.empty()) problem = "ok";
    ssize_t ignored = ::write(channel[1], problem.data(), problem.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
  bool hung = false;
  for (;;) {
    pollfd wait{channel[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, 100);
    if (ready > 0) {
      char chunk[512];
      const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
      if (n <= 0) break;  // the child ended
      report.append(chunk, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      hung = true;
      ::kill(child, SIGKILL);
      break;
    }
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hung) return "hangs";
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  return report == "ok" ? "" : report;
}

class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    FixClock();
    folder = fs::temp_directory_path() / ("quenz-safety-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    clock::SetForTesting(std::nullopt);
  }
  std::string Path(const std::string& name) const { return (folder / name).string(); }
  std::vector<std::string> Listing(const fs::path& where) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(where)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder;
};

// ---- Reading -------------------------------------------------------------------------------------------

enum class Op { Load, Merge, MergePartial, Reload, NewFromTemplate };

const char* OpName(Op op) {
  switch (op) {
    case Op::Load:
      return "LoadFile";
    case Op::Merge:
      return "MergeFile";
    case Op::MergePartial:
      return "MergePartialFile";
    case Op::Reload:
      return "ReloadFile";
    case Op::NewFromTemplate:
      return "NewFromTemplateFile";
  }
  return "?";
}

// A database that gives up inflating beyond `limit` bytes (0: the engine's own limit), so that a body
// beyond the limit needs no gigabyte to be made.
class LimitedDataBase : public DataBase {
 public:
  explicit LimitedDataBase(uint64_t limit) : limit_(limit) {}

 protected:
  uint64_t InflateLimit() const override { return limit_ != 0 ? limit_ : DataBase::InflateLimit(); }

 private:
  uint64_t limit_;
};

// Runs one path operation on `path` and checks its code and what it leaves: a failed load a closed, empty
// database; every merge the database open with its identity, and a merge refused before its body (-2)
// the database unchanged. `held`, when set, checks the bytes the database holds afterwards.
std::string CheckPathOperation(Op op, const std::string& path, int expected,
                               const std::function<std::string(int64_t)>& held = nullptr, uint64_t limit = 0) {
  LimitedDataBase db(limit);
  int code = 0;
  if (op == Op::Load || op == Op::NewFromTemplate) {
    const AllocationScope scope;
    code = op == Op::Load ? db.LoadFile(path.c_str()) : db.NewFromTemplateFile(path.c_str());
    if (code != expected) return std::string(OpName(op)) + " gave " + std::to_string(code);
    if (op == Op::Load && code != 0) return ClosedAndEmpty(db);
    if (op == Op::NewFromTemplate && code != 0 && db.Opened) return "a refused template opened a database";
    if (code == 0 && !db.Opened) return "the database is not open";
    return held ? held(scope.Held()) : "";
  }
  const std::string opened = Open(db, SampleFile());
  if (!opened.empty()) return opened;
  const Snapshot before(db);
  switch (op) {
    case Op::Merge:
      code = db.MergeFile(path.c_str());
      break;
    case Op::MergePartial:
      code = db.MergePartialFile(path.c_str());
      break;
    default:
      code = db.ReloadFile(path.c_str());
      break;
  }
  if (code != expected) return std::string(OpName(op)) + " gave " + std::to_string(code);
  if (!db.Opened || db.Header.ID != kSampleID) return "the merge closed the database or changed its identity";
  if (code == -2 && !(Snapshot(db) == before)) return "a refused merge changed the database";
  // A merged database still saves and loads again.
  return code == 0 ? CheckSavesAndReloads(db) : "";
}

TEST_F(FileSafety, PathsThatNameNoPlainFileAreRefusedAtOnce) {
  const std::string fifo = Path("fifo.zrv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket = Path("socket.zrv");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string directory = Path("folder.zrv");
  fs::create_directory(directory);
  const std::string linkToFifo = Path("link-to-fifo.zrv");
  fs::create_symlink(fifo, linkToFifo);

  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a FIFO with no writer", fifo},
      {"a link to a FIFO", linkToFifo},
      {"a socket", socket},
      {"a device", "/dev/zero"},
      {"a folder", directory},
      {"nothing", Path("missing.zrv")},
  };
  for (const Case& c : cases) {
    for (Op op : {Op::Load, Op::Merge, Op::MergePartial, Op::Reload, Op::NewFromTemplate}) {
      SCOPED_TRACE(std::string(c.what) + ", " + OpName(op));
      EXPECT_EQ(InChild([&] { return CheckPathOperation(op, c.path, -2); }), "");
    }
  }
  // The saves refuse them as their target too, and leave them as they were.
  for (const std::string& path : {fifo, socket, directory}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(InChild([&] {
                DataBase db;
                if (LoadBytes(db, SampleFile()) != 0) return std::string("the sample does not load");
                db.Login(0);
                db.SetDBString(0, U"changed");
                const int saved = db.SaveFile(path.c_str());
                const int partial = db.SavePartialFile(path.c_str());
                if (saved != -2 || partial != -2)
                  return "saves gave " + std::to_string(saved) + " and " + std::to_string(partial);
                return std::string();
              }),
              "");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
  ::close(listening);
}

TEST_F(FileSafety, CraftedFilesGiveTheirCodesWithinTheMemoryCap) {
  const std::vector<uint8_t> sample = SampleRecords();

  // Four texts of 12 MiB each: every one within what a text may hold, together beyond the cap.
  std::vector<uint8_t> texts = sample;
  for (uint64_t i = 0; i < 4; ++i) {
    constexpr uint32_t kUnits = 6u << 20;
    PutHeader(texts, 0x7000000000000000ULL + i, 1, kTypeString, kUnits, 2 * kUnits);
    for (uint32_t u = 0; u < kUnits; ++u) texts.insert(texts.end(), {'a', 0});
  }
  // 48 MiB of empty records after the sample's: more than the cap once inflated. And beyond what a body
  // may inflate to at all (here 64 MiB), to be refused while inflating.
  std::vector<uint8_t> head(SampleFile().begin(), SampleFile().begin() + kBody);
  std::vector<uint8_t> lead = {'Q', 'D', 'B', 'P', 'A', 'R', 'T'};
  PutLE(lead, kFormatVersion, 4);
  PutLE(lead, kSampleID, 8);
  std::vector<uint8_t> leadAndRecords = lead;
  leadAndRecords.insert(leadAndRecords.end(), sample.begin(), sample.end());
  constexpr uint64_t kLimit = 64 << 20;
  const uint64_t beyondLimit = kLimit / (1 << 20) + 2;
  auto withHead = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> file = head;
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  // Records larger than anything their type holds, in a plain body of a sparse file of 4 GiB.
  auto sparse = [&](const std::string& name, uint32_t type, uint32_t secondary) {
    std::vector<uint8_t> records = sample;
    PutHeader(records, 0x7100000000000000ULL, 1, type, secondary, 0xFFFFFFF0u);
    const std::string path = Path(name);
    WriteFile(path, FileWithBody(records, true));
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(kBody + records.size()) + 0xFFFFFFF0LL), 0);
    return path;
  };
  const std::string sparseText = sparse("sparse_text.zrv", kTypeString, 0x7FFFFFF8u);
  const std::string sparseCurrency = sparse("sparse_currency.zrv", kTypeCurrency, 0);
  const std::string sparseUnknown = sparse("sparse_unknown.zrv", 777, 0);

  auto file = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(Path(name), bytes);
    return Path(name);
  };
  const std::string textsFile = file("texts.zrv", FileWithBody(texts, false));
  const std::string textsImage = file("texts.qdb", ImageWith(texts));
  const std::string paddedFile = file("padded.zrv", withHead(CompressPadded(sample, 48)));
  const std::string paddedImage = file("padded.qdb", CompressPadded(leadAndRecords, 48));
  const std::string oversizedFile = file("oversized.zrv", withHead(CompressPadded(sample, beyondLimit)));
  const std::string oversizedImage = file("oversized.qdb", CompressPadded(leadAndRecords, beyondLimit));
  texts.clear();

  struct Case {
    const char* what;
    Op op;
    std::string path;
    int code;
    uint64_t limit = 0;
  };
  const Case cases[] = {
      // Out of memory: the load fails and leaves nothing open, the merges fail and keep what they had.
      {"texts beyond the cap", Op::Load, textsFile, -1},
      {"texts beyond the cap", Op::Merge, textsFile, -1},
      {"texts beyond the cap", Op::Reload, textsFile, -1},
      {"texts beyond the cap", Op::MergePartial, textsImage, -1},
      {"texts beyond the cap", Op::NewFromTemplate, textsFile, 0},  // the built-in database instead
      // Inflated beyond the cap: streamed by every form, so memory holds only what is kept.
      {"a body inflating beyond the cap", Op::Load, paddedFile, 0},
      {"a body inflating beyond the cap", Op::Merge, paddedFile, 0},
      {"a body inflating beyond the cap", Op::Reload, paddedFile, 0},
      {"an image inflating beyond the cap", Op::MergePartial, paddedImage, 0},
      {"a body inflating beyond the limit", Op::Load, oversizedFile, -1, kLimit},
      {"a body inflating beyond the limit", Op::Merge, oversizedFile, -1, kLimit},
      {"an image inflating beyond the limit", Op::MergePartial, oversizedImage, -1, kLimit},
      // A record claiming 4 GiB of a sparse file: damage for a text beyond the cap, read no further; a
      // known record is read for its layout and, like a record of a type unknown here, the rest passed
      // over without reading it.
      {"a text claiming 4 GiB", Op::Load, sparseText, -1},
      {"a text claiming 4 GiB", Op::Merge, sparseText, -1},
      {"a text claiming 4 GiB", Op::Reload, sparseText, -1},
      {"a currency claiming 4 GiB", Op::Load, sparseCurrency, 0},
      {"a currency claiming 4 GiB", Op::Merge, sparseCurrency, 0},
      {"an unknown record claiming 4 GiB", Op::Load, sparseUnknown, 0},
      {"an unknown record claiming 4 GiB", Op::Merge, sparseUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + OpName(c.op));
    EXPECT_EQ(InChild([&] { return CheckPathOperation(c.op, c.path, c.code, nullptr, c.limit); }), "");
  }
}

TEST_F(FileSafety, TheLastReadTellsWhatInflatedAndWhatWasKept) {
  const std::vector<uint8_t> sample = SampleRecords();
  std::vector<uint8_t> leadAndRecords = {'Q', 'D', 'B', 'P', 'A', 'R', 'T'};
  PutLE(leadAndRecords, kFormatVersion, 4);
  PutLE(leadAndRecords, kSampleID, 8);
  const uint64_t lead = leadAndRecords.size();
  leadAndRecords.insert(leadAndRecords.end(), sample.begin(), sample.end());
  std::vector<uint8_t> head(SampleFile().begin(), SampleFile().begin() + kBody);
  std::vector<uint8_t> paddedFile = head;
  const std::vector<uint8_t> paddedBody = CompressPadded(sample, 3);
  paddedFile.insert(paddedFile.end(), paddedBody.begin(), paddedBody.end());
  // Records whose size fields claim far more than they carry: a deletion (which carries no data) and a
  // record of a known type longer than its layout, whose rest is passed over.
  std::vector<uint8_t> claims = sample;
  PutHeader(claims, 0x7200000000000000ULL, 1, kTypeDeleted, kTypeCurrency, 0xFFFFFFF0u);
  PutHeader(claims, 0x7200000000000001ULL, 1, kTypeCurrency, 0, 1 << 20);
  claims.resize(claims.size() + (1 << 20));
  const uint64_t padding = 3 * (THeader::kSize + kRecordData);

  struct Case {
    const char* what;
    bool image;
    std::vector<uint8_t> bytes;
    uint64_t inflated;
    uint64_t keptAtMost;
    uint64_t keptAtLeast;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"an image", true, Compress(leadAndRecords), lead + sample.size(), sample.size(), sample.size(), 0},
      {"an image of padding", true, CompressPadded(leadAndRecords, 3), lead + sample.size() + padding,
       sample.size(), sample.size(), 3},
      {"a body of padding", false, paddedFile, sample.size() + padding, sample.size(), sample.size(), 3},
      {"claims beyond the data", true, ImageWith(claims), lead + claims.size(), sample.size() + 2 * 1024,
       sample.size() + 2 * THeader::kSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataBase db;
    ASSERT_EQ(LoadBytes(db, SampleFile()), 0);
    const std::string path = Path("read.bin");
    WriteFile(path, c.bytes);
    EXPECT_EQ(c.image ? db.MergePartialFile(path.c_str()) : db.MergeFile(path.c_str()), 0);
    EXPECT_EQ(db.LastRead().InflatedBytes, c.inflated);
    EXPECT_LE(db.LastRead().KeptBytes, c.keptAtMost);
    EXPECT_GE(db.LastRead().KeptBytes, c.keptAtLeast);
    EXPECT_EQ(db.LastRead().SkippedRecords, c.skipped);
  }
}

TEST_F(FileSafety, DeletionRecordsCostLittleMoreThanTheirBytes) {
  // Deletion records only, as a database that lost most of its entries has them: the held memory is
  // measured against the 40 bytes each takes in the record stream.
  constexpr uint64_t kCount = 300000;
  std::vector<uint8_t> records;
  records.reserve(kCount * THeader::kSize);
  for (uint64_t i = 0; i < kCount; ++i)
    PutHeader(records, 0x6000000000000000ULL + 7 * i, 17000000000000ULL + i, kTypeDeleted, kTypeTransaction, 0);
  const std::string path = Path("deletions.zrv");
  WriteFile(path, FileWithBody(records, false));
  const int64_t bytes = static_cast<int64_t>(records.size());
  auto held = [bytes](int64_t grown) -> std::string {
    if (grown * 2 > bytes * 3)
      return "holds " + std::to_string(grown) + " bytes for " + std::to_string(bytes) + " bytes of records";
    return {};
  };
  EXPECT_EQ(InChild([&] { return CheckPathOperation(Op::Load, path, 0, held); }), "");
  EXPECT_EQ(InChild([&] {
              DataBase db;
              if (db.LoadFile(path.c_str()) != 0) return std::string("does not load");
              return db.Deleted.size() == kCount ? std::string() : "holds " + std::to_string(db.Deleted.size());
            }),
            "");
}

// ---- Saving --------------------------------------------------------------------------------------------

// A stream over a FILE whose device refuses every byte: writes land in a large stdio buffer, and only the
// final flush meets the refusal (as a small image on a full disk does).
std::FILE* RefusingFile() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  std::FILE* handle = ::fopencookie(nullptr, "w", io);
  if (handle != nullptr) std::setvbuf(handle, nullptr, _IOFBF, 4 << 20);
  return handle;
}

TEST_F(FileSafety, SavesToAStreamThatRefusesTheLastFlushReportFailureAndKeepTheChanges) {
  struct Case {
    const char* what;
    std::function<int(DataBase&, IOutputStream&)> save;
  };
  const Case cases[] = {
      {"Save", [](DataBase& db, IOutputStream& out) { return db.Save(out); }},
      {"SavePartial", [](DataBase& db, IOutputStream& out) { return db.SavePartial(out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataBase db;
    ASSERT_EQ(Open(db, SampleFile()), "");
    db.SetDBString(0, U"changed");
    const size_t changes = db.SyncItems.size();
    ASSERT_GT(changes, 0u);
    std::FILE* handle = RefusingFile();
    ASSERT_NE(handle, nullptr);
    {
      OutputStream out(handle);
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(c.save(db, out), -2);
      ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(db.SyncItems.size(), changes) << "the changes must go out with the next image";
    OutputStream memory;
    EXPECT_EQ(db.SavePartial(memory), 0) << "and they still do";
  }
}

TEST_F(FileSafety, SavesThroughLinksReplaceTheTargetAndKeepItsMode) {
  fs::create_directories(folder / "synced");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string save;       // the path handed to the save
    std::string target;     // the file that must hold the new content ("" when refused)
    mode_t mode;            // the target's mode afterwards
    int code;
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  auto plain = [&](const std::string& name, mode_t mode) {
    return [this, name, mode, old] {
      WriteFile(Path(name), old);
      ::chmod(Path(name).c_str(), mode);
    };
  };
  const Case cases[] = {
      {"a new file", [] {}, Path("new.zrv"), Path("new.zrv"), 0600, 0},
      {"a file of mode 0640", plain("shared.zrv", 0640), Path("shared.zrv"), Path("shared.zrv"), 0640, 0},
      {"a file of mode 0604", plain("odd.zrv", 0604), Path("odd.zrv"), Path("odd.zrv"), 0604, 0},
      {"a link into a synced folder",
       [&] {
         WriteFile(Path("synced/db.zrv"), old);
         ::chmod(Path("synced/db.zrv").c_str(), 0644);
         fs::create_symlink("synced/db.zrv", Path("link.zrv"));
       },
       Path("link.zrv"), Path("synced/db.zrv"), 0644, 0},
      {"a chain of links",
       [&] {
         WriteFile(Path("synced/chain.zrv"), old);
         ::chmod(Path("synced/chain.zrv").c_str(), 0600);
         fs::create_symlink("chain.zrv", Path("synced/second.zrv"));
         fs::create_symlink(Path("synced/second.zrv"), Path("first.zrv"));
       },
       Path("first.zrv"), Path("synced/chain.zrv"), 0600, 0},
      {"a dangling link", [&] { fs::create_symlink("synced/later.zrv", Path("dangling.zrv")); },
       Path("dangling.zrv"), Path("synced/later.zrv"), 0600, 0},
      {"a read-only file", plain("locked.zrv", 0444), Path("locked.zrv"), "", 0444, -2},
      {"a link to a read-only file",
       [&] {
         WriteFile(Path("synced/ro.zrv"), old);
         ::chmod(Path("synced/ro.zrv").c_str(), 0400);
         fs::create_symlink("synced/ro.zrv", Path("ro-link.zrv"));
       },
       Path("ro-link.zrv"), "", 0400, -2},
      {"a loop of links",
       [&] {
         fs::create_symlink("loop-b.zrv", Path("loop-a.zrv"));
         fs::create_symlink("loop-a.zrv", Path("loop-b.zrv"));
       },
       Path("loop-a.zrv"), "", 0, -2},
  };
  for (const Case& c : cases) {
    for (bool partial : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (partial ? ", SavePartialFile" : ", SaveFile"));
      std::error_code ignored;
      for (const auto& e : fs::directory_iterator(folder / "synced")) fs::remove(e.path(), ignored);
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "synced") fs::remove(e.path(), ignored);
      c.prepare();
      struct stat linkBefore {};
      const bool wasLink = ::lstat(c.save.c_str(), &linkBefore) == 0 && S_ISLNK(linkBefore.st_mode);
      DataBase db;
      ASSERT_EQ(Open(db, SampleFile()), "");
      db.SetDBString(0, U"changed");
      const char* save = c.save.c_str();
      const int code = Quietly([&] { return partial ? db.SavePartialFile(save) : db.SaveFile(save); });
      EXPECT_EQ(code, c.code);
      struct stat st {};
      if (wasLink) {
        ASSERT_EQ(::lstat(c.save.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
      }
      if (c.target.empty()) {
        std::error_code missing;
        if (fs::exists(c.save, missing)) {
          EXPECT_EQ(ReadFile(c.save), old) << "a refused save must leave the file";
          ASSERT_EQ(::stat(c.save.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        continue;
      }
      ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      DataBase back;
      if (partial) {
        ASSERT_EQ(Open(back, SampleFile()), "");
        EXPECT_EQ(back.MergePartialFile(c.target.c_str()), 0);
      } else {
        EXPECT_EQ(back.LoadFile(c.target.c_str()), 0);
        EXPECT_EQ(back.GetDBString(0), U"changed");
      }
      for (const std::string& name : Listing(folder / "synced"))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

TEST_F(FileSafety, TargetsWithNamesUpToTheLimitAreSaved) {
  struct Case {
    const char* what;
    std::string name;
  };
  std::string cyrillic;
  while (cyrillic.size() + 2 <= 251) cyrillic += "\xD0\xB6";  // "zh", two bytes each
  cyrillic += ".zrv";
  const Case cases[] = {
      {"242 bytes", std::string(238, 'a') + ".zrv"}, {"243 bytes", std::string(239, 'b') + ".zrv"},
      {"250 bytes", std::string(246, 'c') + ".zrv"}, {"255 bytes", std::string(251, 'd') + ".zrv"},
      {"254 bytes of two-byte characters", cyrillic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(c.name);
    DataBase db;
    ASSERT_EQ(Open(db, SampleFile()), "");
    db.SetDBString(0, U"long");
    EXPECT_EQ(Quietly([&] { return db.SaveFile(path.c_str()); }), 0);
    std::string image = path;
    image.back() = 'q';
    EXPECT_EQ(db.SavePartialFile(image.c_str()), 0);
    DataBase back;
    EXPECT_EQ(back.LoadFile(path.c_str()), 0);
    EXPECT_EQ(back.GetDBString(0), U"long");
    // Saved again, with a stale temporary file of the shortened form beside it: it goes.
    std::string stem = c.name.substr(0, std::min<size_t>(c.name.size(), 255 - 13));
    while (!stem.empty() && c.name.size() > stem.size() &&
           (static_cast<unsigned char>(c.name[stem.size()]) & 0xC0) == 0x80)
      stem.pop_back();
    WriteFile(Path(stem + ".0badcafe.tmp"), {1, 2, 3});
    EXPECT_EQ(Quietly([&] { return db.SaveFile(path.c_str()); }), 0);
    EXPECT_FALSE(fs::exists(Path(stem + ".0badcafe.tmp")));
    for (const std::string& name : Listing(folder)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

TEST_F(FileSafety, ASaveRemovesOnlyTheStaleTemporaryFilesOfItsOwnTarget) {
  const std::vector<uint8_t> junk(4096, 0x5A);
  const std::string precious = Path("precious.txt");
  WriteFile(precious, junk);
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"db.zrv.0123abcd.tmp", true},
      {"db.zrv.ffffffff.tmp", true},
      {"db.zrv.0123ABCD.tmp", false},      // not the engine's form: lower-case hex only
      {"db.zrv.123abcd.tmp", false},       // seven digits
      {"db.zrv.0123abcd.tmp.keep", false},
      {"db.zrv.0123abcd.tm", false},
      {"other.zrv.0123abcd.tmp", false},   // another target's
      {"xdb.zrv.0123abcd.tmp", false},
      {"db.zrv.fedcba98.tmp", false},      // locked: a save of another process is writing it
      {"db.zrv.00000000.tmp", false},      // a folder
      {"db.zrv.11111111.tmp", false},      // a link (to a file that must stay)
  };
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "SavePartialFile" : "SaveFile");
    for (const Case& c : cases) WriteFile(Path(c.name), junk);
    fs::remove(Path("db.zrv.00000000.tmp"));
    fs::create_directory(Path("db.zrv.00000000.tmp"));
    fs::remove(Path("db.zrv.11111111.tmp"));
    fs::create_symlink(precious, Path("db.zrv.11111111.tmp"));
    const int held = ::open(Path("db.zrv.fedcba98.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    DataBase db;
    ASSERT_EQ(Open(db, SampleFile()), "");
    db.SetDBString(0, U"changed");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(partial ? db.SavePartialFile(Path("db.zrv").c_str()) : db.SaveFile(Path("db.zrv").c_str()), 0);
    ::testing::internal::GetCapturedStdout();
    ::close(held);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(Path(c.name))), !c.removed) << c.name;
    EXPECT_EQ(ReadFile(precious), junk);
    for (const Case& c : cases) fs::remove_all(Path(c.name));
  }
}

// Marks the transactions of one generation of the saving child below.
constexpr uint32_t kGenerationMark = 0x5A000000;

std::u32string Number(uint32_t n) {
  const std::string digits = std::to_string(n);
  return std::u32string(digits.begin(), digits.end());
}

// The transactions of generations, by generation number.
std::map<uint32_t, size_t> Generations(const DataBase& db) {
  std::map<uint32_t, size_t> counts;
  for (const auto& [id, entry] : db.Entries[kGroupTransactions]) {
    const uint32_t mark = static_cast<const TTransactionRecord&>(*entry).Data.Reserved3;
    if ((mark & 0xFF000000u) == kGenerationMark) ++counts[mark & 0x00FFFFFFu];
  }
  return counts;
}

// A child process saves in a loop, each save a new generation: 50 transactions marked with its number, and
// for whole files the number in a database text. It is killed at a random moment, again and again. After
// every kill the file holds the previous content or one whole generation, and after the next save of the
// path (here by the parent) no temporary file is left. Runs for QUENZ_KILL_TEST_SECONDS seconds per save
// form (2 unless set), and at least 20 kills.
void KillDuringSaves(const fs::path& folder, bool partial) {
  double seconds = 2;
  if (const char* env = std::getenv("QUENZ_KILL_TEST_SECONDS")) seconds = std::max(0.1, std::atof(env));
  constexpr size_t kPerGeneration = 50;
  const std::string path = (folder / (partial ? "changes.qdb" : "db.zrv")).string();
  DataBase parent;
  ASSERT_EQ(Open(parent, SampleFile()), "");
  std::mt19937 random(12345);
  int kills = 0;
  int leftovers = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end || kills < 20) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The trace line of every save is no part of the test.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      DataBase db;
      if (LoadBytes(db, SampleFile()) != 0) ::_exit(3);
      db.Login(0);
      for (uint32_t n = 1;; ++n) {
        db.SyncItems.clear();
        db.SetDBString(0, Number(n));
        for (size_t i = 0; i < kPerGeneration; ++i) {
          TTransaction line;
          line.Data.Reserved3 = kGenerationMark | n;
          line.Data.WithdrawAmount = 1;
          std::unique_ptr<TBaseEntry> e = std::make_unique<TTransaction>(line);
          db.SaveEntry(e, db.Now());
        }
        if ((partial ? db.SavePartialFile(path.c_str()) : db.SaveFile(path.c_str())) != 0) ::_exit(4);
      }
    }
    // Anywhere in the child's life: loading, changing, writing, syncing or renaming.
    const int delay = std::uniform_int_distribution<int>(100, 20000)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself: " << WEXITSTATUS(status);
    ++kills;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".tmp") != std::string::npos) ++leftovers;

    if (fs::exists(path)) {
      DataBase check;
      std::map<uint32_t, size_t> found;
      if (partial) {
        ASSERT_EQ(Open(check, SampleFile()), "");
        ASSERT_EQ(check.MergePartialFile(path.c_str()), 0) << "after kill " << kills;
        found = Generations(check);
        // One whole image: the parent's (no generation) or one generation's transactions.
        ASSERT_LE(found.size(), 1u) << "after kill " << kills;
        if (!found.empty()) {
          EXPECT_EQ(found.begin()->second, kPerGeneration) << "after kill " << kills;
        }
      } else {
        ASSERT_EQ(check.LoadFile(path.c_str()), 0) << "after kill " << kills;
        found = Generations(check);
        const std::u32string text = check.GetDBString(0);
        // The parent's file (the sample's text, no generation), or generation n with the transactions of 1
        // to n.
        const bool numbered = !text.empty() && std::all_of(text.begin(), text.end(), [](char32_t c) {
          return c >= U'0' && c <= U'9';
        });
        const std::string digits(text.begin(), text.end());
        const uint32_t n = numbered ? static_cast<uint32_t>(std::stoul(digits)) : 0;
        ASSERT_EQ(found.size(), n) << "after kill " << kills;
        for (const auto& [generation, count] : found) {
          EXPECT_LE(generation, n);
          EXPECT_EQ(count, kPerGeneration) << "after kill " << kills;
        }
      }
    }
    // The next save of the path leaves no temporary file.
    parent.SetDBString(1, Number(static_cast<uint32_t>(kills)));
    ::testing::internal::CaptureStdout();
    const int saved = partial ? parent.SavePartialFile(path.c_str()) : parent.SaveFile(path.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(saved, 0);
    for (const auto& e : fs::directory_iterator(folder))
      ASSERT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "after kill " << kills;
  }
  std::fprintf(stderr, "%d kills, %d of them left a temporary file\n", kills, leftovers);
  ::testing::Test::RecordProperty("kills", kills);
  ::testing::Test::RecordProperty("killsThatLeftATemporaryFile", leftovers);
}

TEST_F(FileSafety, SaveFileKilledAtRandomMomentsLeavesOldOrNewContent) { KillDuringSaves(folder, false); }

TEST_F(FileSafety, SavePartialFileKilledAtRandomMomentsLeavesAWholeImage) { KillDuringSaves(folder, true); }

// ---- What a save keeps ---------------------------------------------------------------------------------

TEST_F(FileSafety, StoredEntriesHoldOnlyWhatTheFileHolds) {
  DataBase db;
  ASSERT_EQ(Open(db, SampleFile()), "");
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TBaseEntry>()> make;
    std::function<std::string(const TBaseEntry&)> check;
  };
  const Case cases[] = {
      {"account",
       [] {
         auto a = std::make_unique<TAccount>();
         a->Name = U"Display";
         a->Order = 7;
         a->Expanded = true;
         a->Balance = 12.5;
         a->ClearedBalance = 3;
         a->ExpectedIncome = 1;
         a->ExpectedExpense = 2;
         a->Code = U"EUR";
         a->HasGroup = true;
         a->GroupImage = 4;
         a->DrawGroupImage = true;
         a->TemplateID = 9;
         return a;
       },
       [](const TBaseEntry& e) {
         const auto& a = static_cast<const TAccount&>(e);
         const bool clear = a.Order == 0 && !a.Expanded && a.Balance == 0 && a.ClearedBalance == 0 &&
                            a.ExpectedIncome == 0 && a.ExpectedExpense == 0 && a.Code.empty() && !a.HasGroup &&
                            a.GroupImage == 0 && !a.DrawGroupImage && a.TemplateID == 0;
         return clear ? std::string() : "keeps display state or balances";
       }},
      {"account group",
       [] {
         auto g = std::make_unique<TAccGroup>();
         g->Order = 3;
         g->Expanded = true;
         return g;
       },
       [](const TBaseEntry& e) {
         const auto& g = static_cast<const TAccGroup&>(e);
         return g.Order == 0 && !g.Expanded ? std::string() : "keeps its display order";
       }},
      {"category",
       [] {
         auto c = std::make_unique<TCategory>();
         c->Order = 5;
         c->Expanded = true;
         return c;
       },
       [](const TBaseEntry& e) {
         const auto& c = static_cast<const TCategory&>(e);
         return c.Order == 0 && !c.Expanded ? std::string() : "keeps its display order";
       }},
      {"transaction",
       [] {
         auto t = std::make_unique<TTransaction>();
         t->Amount = 4;
         t->Balance = 5;
         t->ExRate = 2;
         t->ScheduleID = 77;
         t->Percent = 1;
         t->Remainder = 2;
         t->IsGhost = true;
         t->IsGhostSchedule = true;
         t->Import = true;
         return t;
       },
       [](const TBaseEntry& e) {
         const auto& t = static_cast<const TTransaction&>(e);
         const bool clear = t.Amount == 0 && t.Balance == 0 && t.ExRate == 1.0 && t.ScheduleID == 0 &&
                            t.Percent == 0 && t.Remainder == 0 && !t.IsGhost && !t.IsGhostSchedule && !t.Import;
         return clear ? std::string() : "keeps query or ghost fields";
       }},
      {"event",
       [] {
         auto v = std::make_unique<TEvent>();
         v->IsGhost = true;
         v->ScheduleID = 5;
         v->IsGhostSchedule = true;
         return v;
       },
       [](const TBaseEntry& e) {
         const auto& v = static_cast<const TEvent&>(e);
         return !v.IsGhost && v.ScheduleID == 0 && !v.IsGhostSchedule ? std::string() : "keeps ghost fields";
       }},
      {"loan",
       [] {
         auto l = std::make_unique<TLoan>();
         l->Balance = 1;
         l->Paid = 2;
         l->Remaining = 3;
         l->Transactions.resize(2);
         return l;
       },
       [](const TBaseEntry& e) {
         const auto& l = static_cast<const TLoan&>(e);
         const bool clear = l.Balance == 0 && l.Paid == 0 && l.Remaining == 0 && l.Transactions.empty();
         return clear ? std::string() : "keeps its evaluation";
       }},
      {"split",
       [] {
         auto s = std::make_unique<TSplit>();
         s->Total = 8;
         s->Marked = true;
         return s;
       },
       [](const TBaseEntry& e) {
         const auto& s = static_cast<const TSplit&>(e);
         return s.Total == 0 && !s.Marked ? std::string() : "keeps its receipt total or mark";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TBaseEntry> entry = c.make();
    const uint32_t group = entry->GetGroup();
    const uint64_t id = db.SaveEntry(entry, db.Now());
    ASSERT_NE(id, 0u);
    const TBaseEntry* stored = db.GetEntry(id, group);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(c.check(*stored), "");
  }

  // Read back for a user without a display order of their own: the defaults, not the saver's.
  TUser guest;
  guest.Name = U"Guest";
  std::unique_ptr<TBaseEntry> user = std::make_unique<TUser>(guest);
  const uint64_t guestID = db.SaveEntry(user, db.Now());
  TAccount account;
  account.Name = U"Ordered";
  account.Order = 9;
  account.Expanded = true;
  std::unique_ptr<TBaseEntry> e = std::make_unique<TAccount>(account);
  const uint64_t accountID = db.SaveEntry(e, db.Now());
  db.SetSortOrder(accountID, 9, true);  // the owner's own order
  ASSERT_TRUE(db.Login(guestID));
  TAccount copy = static_cast<const TAccount&>(*db.GetEntry(accountID, kGroupMain));
  copy.LoadTexts(db);
  EXPECT_EQ(copy.Name, U"Ordered");
  EXPECT_EQ(copy.Order, 0u);
  EXPECT_FALSE(copy.Expanded);
}

}  // namespace
