/*
 * Moves bytes between callers and either a C library FILE or a vector in memory. In the input
 * stream memory_ picks the source; in the output stream a non-null handle_ picks the file. In
 * memory, position_ is the cursor, and a sticky flag, ended_ or failed_, stops transfers and makes
 * Tell return -1 until a new source or UseMemory resets it.
 */
#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace quenz {

std::FILE* OpenRegularFile(const char* path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for good when there is none.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  // The check runs on the open descriptor, not the path, so the file tested is the file read.
  // O_NONBLOCK was needed only for the open and is dropped here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* handle = ::fdopen(fd, "rb");
  // A failed fdopen does not close the descriptor, so it is closed here.
  if (handle == nullptr) ::close(fd);
  return handle;
}

InputStream::~InputStream() { CloseHandle(); }

void InputStream::CloseHandle() {
  if (handle_ != nullptr && !memory_) std::fclose(handle_);
  handle_ = nullptr;
}

uint64_t InputStream::Read(void* buffer, uint64_t n) {
  if (!memory_) {
    if (handle_ == nullptr || n == 0) return 0;
    return std::fread(buffer, 1, static_cast<size_t>(n), handle_);
  }
  if (ended_) return 0;  // a buffer that met its end stays failed
  // Seek may leave position_ past the end, where a plain subtraction would wrap. With 10 bytes and
  // position_ 8, Read of 5 copies 2 and sets ended_; Read of 2 copies both and leaves it clear.
  const uint64_t available = position_ < buffer_.size() ? buffer_.size() - position_ : 0;
  const uint64_t count = n < available ? n : available;
  if (count > 0) std::memcpy(buffer, buffer_.data() + position_, static_cast<size_t>(count));
  position_ += count;
  if (count < n) ended_ = true;
  return count;
}

int64_t InputStream::Tell() {
  if (!memory_) return handle_ != nullptr ? static_cast<int64_t>(std::ftell(handle_)) : -1;
  return ended_ ? -1 : static_cast<int64_t>(position_);
}

bool InputStream::Seek(uint64_t position) {
  if (!memory_) {
    if (handle_ == nullptr || position > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
    return std::fseek(handle_, static_cast<long>(position), SEEK_SET) == 0;
  }
  // Accepts a position past the end; the next read of a byte or more then returns 0. Unlike fseek,
  // this does not clear the end state.
  position_ = position;
  return true;
}

bool InputStream::Eof() {
  if (!memory_) return handle_ == nullptr || std::feof(handle_) != 0;
  return ended_;
}

const uint8_t* InputStream::InPlace(uint64_t& count) {
  count = 0;
  if (!memory_ || ended_) return nullptr;
  count = position_ < buffer_.size() ? buffer_.size() - position_ : 0;
  return buffer_.data() + std::min<uint64_t>(position_, buffer_.size());
}

int64_t InputStream::Available() {
  if (memory_) return ended_ ? 0 : static_cast<int64_t>(position_ < buffer_.size() ? buffer_.size() - position_ : 0);
  if (handle_ == nullptr) return -1;
  struct stat st {};
  const long at = std::ftell(handle_);
  if (at < 0 || ::fstat(::fileno(handle_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // A file cut shorter than the current position counts as 0 bytes left.
  return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

bool InputStream::Open(const char* path) {
  CloseHandle();
  memory_ = false;
  ended_ = false;
  handle_ = OpenRegularFile(path);
  return handle_ != nullptr;
}

void InputStream::AttachBuffer(const OutputStream& source) {
  std::vector<uint8_t> copy;
  try {
    copy = source.Buffer();
  } catch (const std::bad_alloc&) {
    // Without memory for the copy, an empty buffer is attached, so the first read of a byte or
    // more meets the end.
    copy.clear();
  }
  AttachBuffer(std::move(copy));
}

void InputStream::AttachBuffer(std::vector<uint8_t>&& bytes) {
  CloseHandle();
  buffer_ = std::move(bytes);
  position_ = 0;
  ended_ = false;
  memory_ = true;
}

OutputStream::~OutputStream() {
  if (handle_ != nullptr) {
    std::fflush(handle_);
    std::fclose(handle_);
  }
}

uint64_t OutputStream::Write(const void* bytes, uint64_t n) {
  if (handle_ != nullptr) return n == 0 ? 0 : std::fwrite(bytes, 1, static_cast<size_t>(n), handle_);
  if (failed_) return 0;
  try {
    const uint64_t end = position_ + n;
    // The buffer only grows: after 10 bytes, Seek to 4 and Write of 3 overwrite in place and keep
    // the size at 10. Writing beyond the end fills the gap with zeros.
    if (end > buffer_.size()) buffer_.resize(static_cast<size_t>(end));
    if (n > 0) std::memcpy(buffer_.data() + position_, bytes, static_cast<size_t>(n));
    position_ = end;
    return n;
  } catch (const std::exception&) {
    failed_ = true;
    return 0;
  }
}

int64_t OutputStream::Tell() {
  if (handle_ != nullptr) return static_cast<int64_t>(std::ftell(handle_));
  return failed_ ? -1 : static_cast<int64_t>(position_);
}

bool OutputStream::Seek(uint64_t position) {
  if (handle_ != nullptr) {
    if (position > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
    return std::fseek(handle_, static_cast<long>(position), SEEK_SET) == 0;
  }
  position_ = position;
  return true;
}

bool OutputStream::Flush() {
  // The error indicator persists, so an earlier failed write is reported even when this fflush
  // succeeds.
  if (handle_ != nullptr) return std::fflush(handle_) == 0 && std::ferror(handle_) == 0;
  return !failed_;
}

bool OutputStream::Open(const char* path) {
  if (handle_ != nullptr) std::fclose(handle_);
  handle_ = std::fopen(path, "wb");
  return handle_ != nullptr;
}

bool OutputStream::UseMemory() {
  if (handle_ != nullptr) {
    std::fflush(handle_);
    std::fclose(handle_);
    handle_ = nullptr;
  }
  buffer_.clear();
  position_ = 0;
  failed_ = false;
  return true;
}

std::FILE* OutputStream::ReleaseHandle() {
  std::FILE* h = handle_;
  // With the handle gone, the destructor no longer closes it, and later writes go to the memory
  // buffer.
  handle_ = nullptr;
  return h;
}

std::vector<uint8_t> OutputStream::TakeBuffer() {
  std::vector<uint8_t> out = std::move(buffer_);
  // A moved-from vector has an unspecified content, so it is emptied to match position_ 0.
  buffer_.clear();
  position_ = 0;
  return out;
}

}  // namespace quenz
