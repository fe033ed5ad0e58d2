// Writes the seed corpora of the fuzz targets, one folder per target, from files the engine makes itself:
// the sample database in every body layout, a changed copy of it, change images of the changes, record
// streams, records that claim more than their type or the input holds, files of deletion records only,
// inputs that inflate far beyond their size, the template documents and the receipt files of the tests.
//
//   make_seeds <output folder> <template folder> <receipts folder>
//
// The seeds are made again on every build, so they always match the engine that reads them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quenz;
using quenz::fuzz::RecordStream;
using quenz::fuzz::SaveToMemory;

constexpr size_t kSlotsOffset = 512;
constexpr size_t kBodyOffset = 1024;

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLE(std::vector<uint8_t>& b, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const std::vector<uint8_t>& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}

std::vector<uint8_t> Compress(std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  OutputStream out;
  DataBase::Deflate(in, out);
  return out.TakeBuffer();
}

std::vector<uint8_t> Uncompress(std::vector<uint8_t> bytes) {
  InputStream in;
  in.AttachBuffer(std::move(bytes));
  OutputStream out;
  DataBase::Inflate(in, out);
  return out.TakeBuffer();
}

// The same database in an older layout: version 439 keeps five slot IDs without stamps, versions up to 429
// store the body plainly.
std::vector<uint8_t> OlderFile(DataBase& db, uint32_t version) {
  std::vector<uint8_t> file = SaveToMemory(db);
  file.resize(kBodyOffset);
  PutLE(file, 4, 4, version);
  std::vector<uint64_t> ids;
  for (const auto& slot : db.Strings) ids.push_back(slot.ID);
  std::fill(file.begin() + kSlotsOffset, file.begin() + kBodyOffset, 0);
  for (size_t i = 0; i < ids.size(); ++i) PutLE(file, kSlotsOffset + 8 * i, 8, ids[i]);
  std::vector<uint8_t> records = RecordStream(db);
  if (version >= 430) records = Compress(std::move(records));
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

std::vector<uint8_t> ChangeImage(DataBase& db) {
  OutputStream out;
  db.SavePartial(out);
  return out.TakeBuffer();
}

// A change image of any version holding the given records.
std::vector<uint8_t> ImageOf(uint32_t version, uint64_t id, const std::vector<uint8_t>& records) {
  std::vector<uint8_t> content(std::strlen(kChangeImageMagic) + 12, 0);
  std::memcpy(content.data(), kChangeImageMagic, std::strlen(kChangeImageMagic));
  PutLE(content, 7, 4, version);
  PutLE(content, 11, 8, id);
  content.insert(content.end(), records.begin(), records.end());
  return Compress(std::move(content));
}

template <typename T>
T* First(DataBase& db, uint32_t group, bool (*wanted)(const T&)) {
  for (auto& [id, entry] : db.Entries[group])
    if (auto* typed = dynamic_cast<T*>(entry.get()); typed != nullptr && wanted(*typed)) return typed;
  return nullptr;
}

// A copy of the stored entry (of its stored form, Stored), changed and saved.
template <typename T, typename Stored = T>
void Resave(DataBase& db, const Stored& entry, void (*change)(T&)) {
  T copy(entry);
  copy.LoadTexts(db);
  change(copy);
  std::unique_ptr<TBaseEntry> handle = std::make_unique<T>(std::move(copy));
  db.SaveEntry(handle, db.Now());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds <output folder> <template folder> <receipts folder>\n");
    return 1;
  }
  quenz::fuzz::FixClock();
  // The engine's trace lines ("saved: 0") would only fill the build log.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const fs::path root = argv[1];
  for (const char* target : {"load", "merge", "partial", "entries", "receipt"}) {
    fs::remove_all(root / target);
    fs::create_directories(root / target);
  }

  DataBase db;
  quenz::fuzz::BuildSample(db);
  const std::vector<uint8_t> sample = SaveToMemory(db);
  Write(root / "load" / "sample.zrv", sample);
  Write(root / "load" / "sample_v439.zrv", OlderFile(db, 439));
  Write(root / "load" / "sample_v429.zrv", OlderFile(db, 429));
  Write(root / "merge" / "sample.zrv", sample);
  Write(root / "entries" / "sample.rec", RecordStream(db));
  Write(root / "partial" / "all_records.qdb", ImageOf(kFormatVersion, db.Header.ID, RecordStream(db)));
  Write(root / "partial" / "version_300.qdb", ImageOf(300, db.Header.ID, RecordStream(db)));

  // Records that claim more than their type can hold (damage, read no further) or more than the input has
  // (an unknown type, passed over without reading or holding its bytes), in every kind of input.
  {
    const std::vector<uint8_t> records = RecordStream(db);
    std::vector<uint8_t> plainHead = OlderFile(db, 429);
    plainHead.resize(kBodyOffset);
    struct Claim {
      const char* name;
      uint32_t type;
      uint32_t secondary;
      uint32_t size;
    };
    const Claim claims[] = {
        {"text_claiming_4gib", kTypeString, 0x7FFFFFF8u, 0xFFFFFFF0u},
        {"text_beyond_bound", kTypeString, TCoreDB::kMaxTextBytes / 2 + 1, TCoreDB::kMaxTextBytes + 2},
        {"currency_claiming_4gib", kTypeCurrency, 0, 0xFFFFFFF0u},
        {"account_one_byte_over", kTypeAccount, 1, 57},
        {"unknown_claiming_4gib", 777, 0, 0xFFFFFFF0u},
    };
    for (const Claim& claim : claims) {
      std::vector<uint8_t> withClaim = records;
      std::vector<uint8_t> header(THeader::kSize, 0);
      PutLE(header, 0, 8, 0x7100000000000000ULL);
      PutLE(header, 8, 8, 1);
      PutLE(header, 24, 4, claim.type);
      PutLE(header, 28, 4, claim.secondary);
      PutLE(header, 32, 4, claim.size);
      withClaim.insert(withClaim.end(), header.begin(), header.end());
      withClaim.resize(withClaim.size() + 64, 0);  // a little of what it claims
      const std::string name = claim.name;
      std::vector<uint8_t> plain = plainHead;
      plain.insert(plain.end(), withClaim.begin(), withClaim.end());
      std::vector<uint8_t> compressed(sample.begin(), sample.begin() + kBodyOffset);
      const std::vector<uint8_t> body = Compress(withClaim);
      compressed.insert(compressed.end(), body.begin(), body.end());
      Write(root / "load" / (name + "_v429.zrv"), plain);
      Write(root / "load" / (name + ".zrv"), compressed);
      Write(root / "merge" / (name + "_v429.zrv"), plain);
      Write(root / "merge" / (name + ".zrv"), compressed);
      Write(root / "partial" / (name + ".qdb"), ImageOf(kFormatVersion, db.Header.ID, withClaim));
      Write(root / "entries" / (name + ".rec"), withClaim);
    }

    // Nothing but deletion records, as a database that lost most of its entries holds them.
    std::vector<uint8_t> deletions;
    for (uint64_t i = 0; i < 2000; ++i) {
      std::vector<uint8_t> header(THeader::kSize, 0);
      PutLE(header, 0, 8, 0x6000000000000000ULL + 3 * i);
      PutLE(header, 8, 8, 17000000000000ULL + i);
      PutLE(header, 24, 4, kTypeDeleted);
      PutLE(header, 28, 4, i % 2 == 0 ? kTypeTransaction : kTypeString);
      deletions.insert(deletions.end(), header.begin(), header.end());
    }
    std::vector<uint8_t> deletionFile(sample.begin(), sample.begin() + kBodyOffset);
    const std::vector<uint8_t> deletionBody = Compress(deletions);
    deletionFile.insert(deletionFile.end(), deletionBody.begin(), deletionBody.end());
    Write(root / "load" / "deletions_only.zrv", deletionFile);
    Write(root / "merge" / "deletions_only.zrv", deletionFile);
    Write(root / "entries" / "deletions_only.rec", deletions);

    // A body and a change image that inflate to a thousand times their size: empty records of 64 KiB.
    std::vector<uint8_t> padding = records;
    for (int i = 0; i < 64; ++i) {
      std::vector<uint8_t> header(THeader::kSize, 0);
      PutLE(header, 32, 4, 64 * 1024);
      padding.insert(padding.end(), header.begin(), header.end());
      padding.resize(padding.size() + 64 * 1024, 0);
    }
    std::vector<uint8_t> paddedFile(sample.begin(), sample.begin() + kBodyOffset);
    const std::vector<uint8_t> paddedBody = Compress(padding);
    paddedFile.insert(paddedFile.end(), paddedBody.begin(), paddedBody.end());
    Write(root / "load" / "padding.zrv", paddedFile);
    Write(root / "merge" / "padding.zrv", paddedFile);
    Write(root / "partial" / "padding.qdb", ImageOf(kFormatVersion, db.Header.ID, padding));
  }

  std::vector<uint8_t> head(sample.begin(), sample.begin() + kBodyOffset);
  Write(root / "load" / "head_only.zrv", head);
  PutLE(head, 4, 4, 399);
  Write(root / "load" / "version_399.zrv", head);
  {
    DataBase empty;
    empty.Opened = true;
    empty.Header.ID = quenz::fuzz::kSampleID;
    Write(root / "load" / "empty.zrv", SaveToMemory(empty));
  }

  // Changes as a document makes them, a little later than the sample.
  db.Login(0);
  clock::SetForTesting(quenz::fuzz::kClockSeconds + 3600, 0);
  db.BeginUndo(3);
  if (const auto* account = First<TAccount>(db, kGroupMain, [](const TAccount&) { return true; }))
    Resave<TAccount>(db, *account, [](TAccount& a) { a.Name = U"Purse"; a.Data.ImageIndex = 7; });
  if (const auto* line =
          First<TTransactionRecord>(db, kGroupTransactions, [](const TTransactionRecord&) { return true; }))
    Resave<TTransaction, TTransactionRecord>(db, *line, [](TTransaction& t) {
      t.Data.WithdrawAmount = 4.25;
      t.Tags.push_back(42);
    });
  TTransaction coffee;
  coffee.Name = U"Coffee \u2615";
  coffee.Data.WithdrawAmount = 2;
  coffee.Tags = {7, 7, 9};
  std::unique_ptr<TBaseEntry> handle = std::make_unique<TTransaction>(coffee);
  db.SaveEntry(handle, db.Now());
  if (const auto* fruit = First<TCategory>(db, kGroupMain, [](const TCategory& c) { return c.Data.RootID > 100; }))
    db.DeleteEntry(kGroupMain, fruit->Header.ID);
  db.DropUndo();
  std::vector<uint64_t> currencies;
  for (const auto& [id, entry] : db.Entries[kGroupMain])
    if (entry->Header.Type == kTypeCurrency) currencies.push_back(id);
  if (currencies.size() >= 3) db.SetExRate(currencies[2], currencies[0], 1.27);
  db.SetDBString(1, U"Custom field #3");
  db.SetPassword(U"new \U0001F511", U"new hint");
  db.SetFirstDayOfWeek(6);
  Write(root / "partial" / "edits.qdb", ChangeImage(db));
  const std::vector<uint8_t> changed = SaveToMemory(db);
  Write(root / "merge" / "changed.zrv", changed);
  Write(root / "merge" / "changed_v429.zrv", OlderFile(db, 429));
  Write(root / "load" / "changed.zrv", changed);

  clock::SetForTesting(quenz::fuzz::kClockSeconds + 7200, 0);
  if (const auto* user = First<TUser>(db, kGroupUsers, [](const TUser&) { return true; }))
    db.DeleteEntry(kGroupUsers, user->Header.ID);
  if (const auto* line =
          First<TTransactionRecord>(db, kGroupTransactions, [](const TTransactionRecord&) { return true; }))
    db.DeleteEntry(kGroupTransactions, line->Header.ID);
  const std::vector<uint8_t> deletions = ChangeImage(db);
  Write(root / "partial" / "deletions.qdb", deletions);
  // The records of a change image are a record stream too.
  std::vector<uint8_t> content = Uncompress(deletions);
  if (content.size() >= 19 && GetLE(content, 11, 8) == db.Header.ID)
    Write(root / "entries" / "deletions.rec", std::vector<uint8_t>(content.begin() + 19, content.end()));
  Write(root / "entries" / "changed.rec", RecordStream(db));

  for (const char* name : {"template_en.zrv", "template_ru.zrv"}) {
    const fs::path path = fs::path(argv[2]) / name;
    if (!fs::exists(path)) continue;
    const std::vector<uint8_t> file = Read(path);
    Write(root / "load" / name, file);
    DataBase from;
    InputStream in;
    in.AttachBuffer(std::vector<uint8_t>(file));
    if (from.Load(in) == 0) Write(root / "entries" / (std::string(name) + ".rec"), RecordStream(from));
  }

  for (const auto& entry : fs::directory_iterator(argv[3]))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), root / "receipt" / entry.path().filename());
  return 0;
}
