/*
 * The input stream moves a position through a shared byte array; the position never passes the
 * array's size, so the unsigned subtractions cannot wrap. The output stream appends to one array,
 * and a failure sticks until OpenMemory(), so Tell() giving -1 at the end reveals a write lost
 * midway.
 */
#include "stream_adapters.h"

#include <cstring>
#include <limits>
#include <new>

namespace {
// Far beyond any database; a request above it is a damaged size, not a file.
constexpr uint64_t kMaxBytes = static_cast<uint64_t>(std::numeric_limits<qsizetype>::max() / 2);
}  // namespace

bool DataInputStream::OpenData(const QByteArray& data) {
  data_ = data;
  position_ = 0;
  ended_ = false;
  return true;
}

uint64_t DataInputStream::Read(void* buffer, uint64_t n) {
  if (n == 0) return 0;
  const uint64_t size = static_cast<uint64_t>(data_.size());
  const uint64_t available = size - position_;
  const uint64_t count = n < available ? n : available;
  if (count > 0) std::memcpy(buffer, data_.constData() + position_, static_cast<size_t>(count));
  position_ += count;
  // Only a short read marks the end: of 10 bytes, reading exactly 10 leaves Eof() false, and
  // asking for 1 more sets it.
  if (count < n) ended_ = true;
  return count;
}

int64_t DataInputStream::Tell() { return static_cast<int64_t>(position_); }

bool DataInputStream::Seek(uint64_t position) {
  const uint64_t size = static_cast<uint64_t>(data_.size());
  if (position > size) {
    position_ = size;
    ended_ = true;
    return false;
  }
  if (position > position_) position_ = position;
  return true;
}

bool DataInputStream::Eof() { return ended_; }

// Consumes nothing: the position stays where it is, and the pointer holds only while `data_` keeps
// these bytes.
const uint8_t* DataInputStream::InPlace(uint64_t& count) {
  count = static_cast<uint64_t>(data_.size()) - position_;
  // The bytes are shared, not owned: reading them where they lie copies nothing.
  return reinterpret_cast<const uint8_t*>(data_.constData()) + position_;
}

bool DataOutputStream::OpenMemory() {
  data_ = QByteArray();
  open_ = true;
  failed_ = false;
  return true;
}

bool DataOutputStream::Grow(uint64_t n) {
  if (!open_ || failed_) return false;
  // Compared with the room left, because adding a huge n to the size could wrap and pass the
  // check.
  const uint64_t room = kMaxBytes - static_cast<uint64_t>(data_.size());
  if (n > room) {
    failed_ = true;
    return false;
  }
  return true;
}

uint64_t DataOutputStream::Write(const void* bytes, uint64_t n) {
  if (n == 0) return 0;
  if (!Grow(n)) {
    failed_ = true;
    return 0;
  }
  try {
    data_.append(static_cast<const char*>(bytes), static_cast<qsizetype>(n));
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return 0;
  }
  return n;
}

int64_t DataOutputStream::Tell() {
  if (!open_ || failed_) return -1;
  return static_cast<int64_t>(data_.size());
}

bool DataOutputStream::Seek(uint64_t position) {
  if (!open_ || failed_) return false;
  const uint64_t size = static_cast<uint64_t>(data_.size());
  if (position <= size) return true;
  // With 4 bytes written, a seek to 10 appends 6 zeros, so the next write lands at 10.
  if (!Grow(position - size)) return false;
  try {
    data_.append(static_cast<qsizetype>(position - size), '\0');
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return false;
  }
  return true;
}
