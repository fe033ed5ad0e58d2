#pragma once
// A database object that also knows the two test entry classes of the store fixture, with seams for the
// decompression limit and for failing file writes, and byte helpers for hand-made files and images.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "store_fixture.h"

namespace quenz::testing {

// Accepts the first `capacity` bytes, then refuses every write. Tell keeps counting the accepted bytes, as a
// stream that does not notice its failure would, so a writer that only watches Tell would never finish.
class FailingOutput : public IOutputStream {
 public:
  explicit FailingOutput(uint64_t capacity, IOutputStream* next = nullptr) : capacity_(capacity), next_(next) {}
  uint64_t Write(const void* bytes, uint64_t n) override {
    const uint64_t take = std::min(n, capacity_ - written_);
    if (take > 0 && next_ != nullptr && next_->Write(bytes, take) != take) return 0;
    written_ += take;
    return take;
  }
  int64_t Tell() override { return static_cast<int64_t>(written_); }
  bool Seek(uint64_t) override { return false; }
  uint64_t Written() const { return written_; }

 private:
  uint64_t capacity_;
  IOutputStream* next_;
  uint64_t written_ = 0;
};

class TestDB : public DataBase {
 public:
  uint64_t inflateLimit = kMaxInflatedBytes;
  std::optional<uint64_t> fileCapacity;  // the path forms' writes fail after this many bytes

  std::unique_ptr<TBaseEntry> CreateEntry(uint32_t type) override {
    if (type == kTypeNamed) return std::make_unique<NamedEntry>();
    if (type == kTypeChild) return std::make_unique<ChildEntry>();
    return DataBase::CreateEntry(type);
  }
  uint32_t GetTypeGroup(uint32_t type) override {
    if (type == kTypeNamed) return kGroupMain;
    if (type == kTypeChild) return kGroupChildren;
    return DataBase::GetTypeGroup(type);
  }

  // An open, empty database of the given identity.
  void Open(uint64_t id) {
    Opened = true;
    Header.ID = id;
  }
  uint64_t SaveNamed(std::u32string name, uint32_t value, uint64_t id = 0) {
    std::unique_ptr<TBaseEntry> e = std::make_unique<NamedEntry>(std::move(name), value);
    e->Header.ID = id;
    return SaveEntry(e, Now());
  }
  const NamedEntry* Named(uint64_t id) const { return static_cast<const NamedEntry*>(GetEntry(id, kGroupMain)); }
  std::vector<uint8_t> Stream() {
    OutputStream out;
    WriteEntries(out);
    return out.TakeBuffer();
  }
  std::vector<uint8_t> SaveToMemory() {
    OutputStream out;
    Save(out);
    return out.TakeBuffer();
  }
  int LoadBytes(std::vector<uint8_t> bytes) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    return Load(in);
  }
  int MergeBytes(std::vector<uint8_t> bytes) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    return Merge(in);
  }
  int MergePartialBytes(std::vector<uint8_t> bytes) {
    InputStream in;
    in.AttachBuffer(std::move(bytes));
    return MergePartial(in);
  }
  bool Empty() const {
    for (const auto& group : Entries)
      if (!group.empty()) return false;
    return Deleted.empty() && SyncItems.empty() && UndoHistory.empty();
  }

 protected:
  uint64_t InflateLimit() const override { return inflateLimit; }
  IOutputStream& FileOutput(OutputStream& file) override {
    if (!fileCapacity) return file;
    failing_.emplace(*fileCapacity, &file);
    return *failing_;
  }

 private:
  std::optional<FailingOutput> failing_;
};

inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& bytes) {
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(bytes));
  OutputStream out;
  if (DataBase::Deflate(in, out) != 0) return {};
  return out.TakeBuffer();
}

inline int Uncompress(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& result,
                      uint64_t limit = DataBase::kMaxInflatedBytes) {
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(bytes));
  OutputStream out;
  const int code = DataBase::Inflate(in, out, limit);
  result = out.TakeBuffer();
  return code;
}

inline uint64_t GetLE(const std::vector<uint8_t>& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}

inline void SetLE(std::vector<uint8_t>& b, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b.at(i) != 0) return false;
  return true;
}

inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A database file of any format version made by hand: the magic field (10 bytes at offset 8), the header at
// 32 for versions 400 and later, five slots at 512 (with stamps from version 440), and the body at 1024,
// compressed from version 430 unless told otherwise.
struct FileImage {
  uint32_t version = 440;
  std::string magic = std::string("Quenz DBE\0", 10);
  TDBHeader header;
  std::array<TCoreDB::TStringSlot, 5> slots{};
  std::vector<uint8_t> records;
  std::optional<std::vector<uint8_t>> rawBody;  // stored as it is instead of the records

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(1024, 0);
    SetLE(b, 0, 4, 1024);
    SetLE(b, 4, 4, version);
    std::memcpy(b.data() + 8, magic.data(), std::min<size_t>(magic.size(), 10));
    ByteWriter h;
    header.Write(h);
    std::memcpy(b.data() + 32, h.Bytes().data(), h.Bytes().size());
    size_t at = 512;
    for (const auto& slot : slots) {
      SetLE(b, at, 8, slot.ID);
      at += 8;
      if (version >= 440) {
        SetLE(b, at, 8, slot.LastModDate);
        at += 8;
      }
    }
    Append(b, rawBody ? *rawBody : version >= 430 ? Compress(records) : records);
    return b;
  }
};

}  // namespace quenz::testing
