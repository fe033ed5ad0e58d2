// The engine's byte streams over bytes held by Qt: a database file handed over as one QByteArray is loaded
// through `DataInputStream`, and a database saved into memory is collected by `DataOutputStream`.
//
// Both meet the engine's stream contract: `Read` copies up to n bytes and advances by the count copied,
// `Eof` is true only after a read met the end, and `Tell` counts the bytes consumed or written. Neither
// moves backwards: a seek below the current position leaves it there and reports success, as the
// engine's readers only ever seek forwards. A seek beyond the end of the input stops at the end, marks the
// end of input and reports failure, so a reader that trusts a damaged size field ends instead of spinning.
//
// A stream belongs to the one operation that made it; it takes no locks.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "streams.h"

class DataInputStream : public quenz::IInputStream {
 public:
  DataInputStream() = default;

  // Reads `data` from its start; the bytes are shared with the caller, not copied. Always true.
  bool OpenData(const QByteArray& data);

  uint64_t Read(void* buffer, uint64_t n) override;
  int64_t Tell() override;
  bool Seek(uint64_t position) override;
  bool Eof() override;
  const uint8_t* InPlace(uint64_t& count) override;

 private:
  QByteArray data_;
  uint64_t position_ = 0;
  bool ended_ = false;
};

class DataOutputStream : public quenz::IOutputStream {
 public:
  DataOutputStream() = default;

  // Starts a new, empty block of memory. Until it is called every write fails.
  bool OpenMemory();
  // Everything written so far.
  QByteArray GetData() const { return data_; }

  // n, or 0 when the stream is not open or the memory cannot grow (the stream has then failed).
  uint64_t Write(const void* bytes, uint64_t n) override;
  // The bytes written; -1 once the stream has failed or when it was never opened.
  int64_t Tell() override;
  // Forwards pads with zero bytes; false once the stream has failed.
  bool Seek(uint64_t position) override;

 private:
  bool Grow(uint64_t n);

  QByteArray data_;
  bool open_ = false;
  bool failed_ = false;
};
