#pragma once
// Little-endian field readers and writers for the fixed record layouts. Records are always read and written
// field by field through these, never by copying structs, so that the bytes are the same on every compiler.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quenz {

class IOutputStream;

// A bounded view of one record's data: a reader can never go past the bytes the record carries.
// A read that does not fit leaves the value zero and marks the reader failed.
//
// A load reads millions of small fields: the readers are inlined, so that each is a bounds check and a load.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool U8(uint8_t& v) {
    const uint8_t* p;
    if (!Take(1, p)) return v = 0, false;
    v = p[0];
    return true;
  }
  bool U16(uint16_t& v) { return Field(v); }
  bool U32(uint32_t& v) { return Field(v); }
  bool U64(uint64_t& v) { return Field(v); }
  bool I16(int16_t& v) { return Signed<uint16_t>(v); }
  bool I32(int32_t& v) { return Signed<uint32_t>(v); }
  bool I64(int64_t& v) { return Signed<uint64_t>(v); }
  bool F32(float& v) {
    uint32_t u;
    const bool ok = U32(u);
    v = std::bit_cast<float>(u);
    return ok;
  }
  bool F64(double& v) {
    uint64_t u;
    const bool ok = U64(u);
    v = std::bit_cast<double>(u);
    return ok;
  }
  // One byte, any non-zero value is true.
  bool Bool(bool& v) {
    uint8_t u;
    const bool ok = U8(u);
    v = u != 0;
    return ok;
  }
  bool Bytes(void* out, size_t n) {
    const uint8_t* p;
    if (!Take(n, p)) {
      if (n > 0) std::memset(out, 0, n);
      return false;
    }
    if (n > 0) std::memcpy(out, p, n);
    return true;
  }
  bool Skip(size_t n) {
    const uint8_t* p;
    return Take(n, p);
  }

  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  bool Ok() const { return ok_; }
  const uint8_t* Current() const { return data_ + pos_; }

 private:
  bool Take(size_t n, const uint8_t*& at) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    at = data_ + pos_;
    pos_ += n;
    return true;
  }
  // Little-endian fields; on a little-endian machine a field's bytes are its value already.
  template <class T>
  bool Field(T& v) {
    const uint8_t* p;
    if (!Take(sizeof(T), p)) return v = 0, false;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p, sizeof v);
    } else {
      T x = 0;
      for (size_t i = sizeof(T); i-- > 0;) x = static_cast<T>((x << 8) | p[i]);
      v = x;
    }
    return true;
  }
  template <class U, class S>
  bool Signed(S& v) {
    U u;
    const bool ok = Field(u);
    v = static_cast<S>(u);
    return ok;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Collects little-endian fields and hands them to an output stream in large blocks. Without a sink it only
// collects (Bytes() then holds everything written).
//
// A save writes millions of small fields: each one is a bounds check and a copy into the block, inlined,
// with the block's end kept as a pointer so that the common case touches no vector bookkeeping.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(IOutputStream& sink) : sink_(&sink) {}
  ~ByteWriter() { Flush(); }
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) { PutLittleEndian(v); }
  void U32(uint32_t v) { PutLittleEndian(v); }
  void U64(uint64_t v) { PutLittleEndian(v); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Bytes(const void* data, size_t n) { Put(data, n); }
  void Zeros(size_t n);

  // Hands what is buffered to the sink; false once any write to the sink came up short.
  bool Flush();
  bool Ok() const { return ok_; }
  // Bytes handed to the sink plus those still buffered.
  uint64_t Written() const { return flushed_ + Used(); }
  // The bytes still buffered (without a sink: everything written).
  const std::vector<uint8_t>& Bytes() const;

 private:
  size_t Used() const { return static_cast<size_t>(pos_ - begin_); }
  void Put(const void* data, size_t n) {
    if (n <= static_cast<size_t>(end_ - pos_)) {
      if (n > 0) std::memcpy(pos_, data, n);
      pos_ += n;
      return;
    }
    PutSlow(data, n);
  }
  template <class T>
  void PutLittleEndian(T v) {
    if constexpr (std::endian::native != std::endian::little) {
      uint8_t b[sizeof(T)];
      for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
      Put(b, sizeof b);
    } else {
      Put(&v, sizeof v);
    }
  }
  void PutSlow(const void* data, size_t n);
  // Makes room for n more bytes: flushes to the sink when there is one, else grows the buffer.
  void Reserve(size_t n);
  static constexpr size_t kBlock = 64 * 1024;

  IOutputStream* sink_ = nullptr;
  // The storage: begin_..pos_ is buffered, pos_..end_ is free. Bytes() trims it to what is buffered.
  mutable std::vector<uint8_t> buf_;
  uint8_t* begin_ = nullptr;
  uint8_t* pos_ = nullptr;
  mutable uint8_t* end_ = nullptr;
  uint64_t flushed_ = 0;
  bool ok_ = true;
};

// The entries hold their texts in UTF-32; the store keeps and writes them as UTF-16 (with surrogate pairs).
size_t Utf16Length(std::u32string_view text);
void WriteUtf16(ByteWriter& out, std::u32string_view text);
std::vector<uint16_t> EncodeUtf16(std::u32string_view text);
std::u16string EncodeUtf16String(std::u32string_view text);
// Joins valid surrogate pairs; a lone surrogate is kept as its unit value.
std::u32string DecodeUtf16(const uint16_t* units, size_t count);
std::u32string DecodeUtf16(const char16_t* units, size_t count);
// Decodes into room for count characters; returns how many it wrote.
size_t DecodeUtf16Into(const char16_t* units, size_t count, char32_t* out);

}  // namespace quenz
