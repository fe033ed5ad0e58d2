#pragma once
// Where the store reads a record stream from: an engine stream, a buffer in memory, or a zlib stream being
// inflated. Sources that hold the bytes in memory hand whole headers and records out in place, so that a
// load copies nothing record by record.
#include <cstddef>
#include <cstdint>

#include "streams.h"

namespace quenz {

class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  // Copies up to n bytes; fewer only when the end was met (IInputStream::Read).
  virtual uint64_t Read(void* out, uint64_t n) = 0;
  // True only after a read met the end (IInputStream::Eof).
  virtual bool Eof() = 0;
  // The next n bytes in place, consumed, when the source holds that many in one piece; null, with nothing
  // consumed, otherwise (the caller then reads them). Valid until the next call on the source.
  virtual const uint8_t* Take(size_t) { return nullptr; }
  // Passes over the next n bytes: false when fewer were there (the source then reports its end). Reads
  // and drops them unless the source can move past them at once.
  virtual bool Skip(uint64_t n);
};

// An engine stream, read as it is.
class TStreamRecordSource : public TRecordSource {
 public:
  explicit TStreamRecordSource(IInputStream& in) : in_(in) {}
  uint64_t Read(void* out, uint64_t n) override { return in_.Read(out, n); }
  bool Eof() override { return in_.Eof(); }
  // Seeks past the bytes, as the record stream positions itself by each record's size: a record of a
  // sparse file that claims gigabytes costs no time. A position past the end shows at the next read.
  bool Skip(uint64_t n) override;

 private:
  IInputStream& in_;
};

// A buffer in memory, read as the memory form of InputStream reads it.
class TMemoryRecordSource : public TRecordSource {
 public:
  TMemoryRecordSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Read(void* out, uint64_t n) override;
  bool Eof() override { return ended_; }
  const uint8_t* Take(size_t n) override;
  bool Skip(uint64_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ended_ = false;
};

}  // namespace quenz
