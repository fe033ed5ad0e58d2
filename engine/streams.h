#pragma once
// The engine's own byte streams. The engine reads and writes bytes only through these two interfaces, so
// that it needs no platform framework; the document layer implements them over its own data.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quenz {

class IInputStream {
 public:
  virtual ~IInputStream() = default;
  // Copies up to n bytes and advances by the count returned; fewer than n only when the end was met.
  virtual uint64_t Read(void* buffer, uint64_t n) = 0;
  virtual int64_t Tell() = 0;
  virtual bool Seek(uint64_t position) = 0;
  // True only after a read met the end of the data (not after a read that ended exactly at the end).
  virtual bool Eof() = 0;
  // The unread bytes in one piece, with their count, when the stream holds them in memory; null when it
  // does not. Consumes nothing: the pointer stays valid while the stream lives and is neither read nor
  // moved. Lets a whole body be decompressed where it lies instead of copied piece by piece.
  virtual const uint8_t* InPlace(uint64_t& count) {
    count = 0;
    return nullptr;
  }
};

class IOutputStream {
 public:
  virtual ~IOutputStream() = default;
  // Returns n, or fewer (0) when the write failed.
  virtual uint64_t Write(const void* bytes, uint64_t n) = 0;
  // The number of bytes written when nothing was sought; -1 once the stream has failed.
  virtual int64_t Tell() = 0;
  virtual bool Seek(uint64_t position) = 0;
  // Hands on whatever the stream still buffers; false when that failed or the stream failed before. The
  // engine calls it before it reports a save as done, so that bytes refused late are not taken for written.
  virtual bool Flush() { return Tell() >= 0; }
};

class OutputStream;

// Counts what is written to it and keeps none of it: how much a stream would write, without the room.
class CountingOutputStream : public IOutputStream {
 public:
  uint64_t Write(const void*, uint64_t n) override {
    written_ += n;
    return n;
  }
  int64_t Tell() override { return static_cast<int64_t>(written_); }
  bool Seek(uint64_t) override { return false; }
  uint64_t written() const { return written_; }

 private:
  uint64_t written_ = 0;
};

// Opens a file for reading, without waiting on a FIFO or a device: null unless the path names a regular
// file (after symbolic links) that could be opened.
std::FILE* OpenRegularFile(const char* path);

// Reads a C library FILE or a memory buffer.
class InputStream : public IInputStream {
 public:
  InputStream() = default;
  // Takes over an open handle (the path operations open their files themselves).
  explicit InputStream(std::FILE* handle) : handle_(handle) {}
  ~InputStream() override;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  uint64_t Read(void* buffer, uint64_t n) override;
  int64_t Tell() override;
  bool Seek(uint64_t position) override;
  bool Eof() override;
  const uint8_t* InPlace(uint64_t& count) override;

  // The bytes left to read: in memory, or in a regular file as it now stands; -1 when not known.
  int64_t Available();

  bool Open(const char* path);
  // Reads back everything written so far to a memory output stream.
  void AttachBuffer(const OutputStream& source);
  // Reads the given bytes from memory; the buffer is taken over without a copy.
  void AttachBuffer(std::vector<uint8_t>&& bytes);

 private:
  void CloseHandle();

  std::FILE* handle_ = nullptr;
  bool memory_ = false;
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  bool ended_ = false;
};

// Writes a C library FILE, or a memory buffer when it has no handle.
class OutputStream : public IOutputStream {
 public:
  OutputStream() = default;
  explicit OutputStream(std::FILE* handle) : handle_(handle) {}
  ~OutputStream() override;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  uint64_t Write(const void* bytes, uint64_t n) override;
  int64_t Tell() override;
  bool Seek(uint64_t position) override;
  // fflush of the handle (and no error on it so far); in memory, whether the buffer has not failed.
  bool Flush() override;

  bool Open(const char* path);
  // Closes the handle, if any, and continues into a new, empty memory buffer.
  bool UseMemory();
  std::FILE* Handle() const { return handle_; }
  // Hands the handle over to the caller, who then flushes and closes it.
  std::FILE* ReleaseHandle();

  const std::vector<uint8_t>& Buffer() const { return buffer_; }
  std::vector<uint8_t> TakeBuffer();

 private:
  std::FILE* handle_ = nullptr;
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace quenz
