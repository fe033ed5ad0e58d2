#include "bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "streams.h"

namespace quenz {

void ByteWriter::Reserve(size_t n) {
  if (sink_ != nullptr) {
    Flush();
    if (buf_.size() < kBlock) buf_.resize(kBlock);
  } else {
    const size_t used = Used();
    buf_.resize(std::max<size_t>(std::max<size_t>(used + n, 2 * buf_.size()), 256));
    pos_ = buf_.data() + used;
  }
  begin_ = buf_.data();
  if (sink_ != nullptr) pos_ = begin_;
  end_ = begin_ + buf_.size();
}

void ByteWriter::PutSlow(const void* data, size_t n) {
  Reserve(n);
  if (n <= static_cast<size_t>(end_ - pos_)) {
    std::memcpy(pos_, data, n);
    pos_ += n;
    return;
  }
  // Larger than a whole block (only with a sink, which Reserve has flushed): straight through.
  if (ok_ && sink_->Write(data, n) != n) ok_ = false;
  flushed_ += n;
}

void ByteWriter::Zeros(size_t n) {
  while (n > 0) {
    if (pos_ == end_) Reserve(n);
    const size_t chunk = std::min(n, static_cast<size_t>(end_ - pos_));
    std::memset(pos_, 0, chunk);
    pos_ += chunk;
    n -= chunk;
  }
}

const std::vector<uint8_t>& ByteWriter::Bytes() const {
  // Shrinking keeps the storage in place; the next write grows it again.
  buf_.resize(Used());
  end_ = pos_;
  return buf_;
}

bool ByteWriter::Flush() {
  const size_t used = Used();
  if (sink_ == nullptr || used == 0) return ok_;
  if (ok_) {
    const uint64_t n = sink_->Write(begin_, used);
    if (n != used) ok_ = false;
  }
  // After a failed write nothing more reaches the sink; the count still grows so callers see the size.
  flushed_ += used;
  pos_ = begin_;
  return ok_;
}

size_t Utf16Length(std::u32string_view text) {
  size_t n = 0;
  for (char32_t c : text) n += (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
  return n;
}

namespace {

template <typename Emit>
void ForEachUnit(std::u32string_view text, Emit emit) {
  for (char32_t c : text) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
      const char32_t v = c - 0x10000;
      emit(static_cast<uint16_t>(0xD800 + (v >> 10)));
      emit(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else if (c > 0x10FFFF) {
      emit(static_cast<uint16_t>(0xFFFD));  // not a character at all: store the replacement character
    } else {
      emit(static_cast<uint16_t>(c));
    }
  }
}

template <typename UnitAt>
size_t DecodeInto(size_t count, UnitAt unitAt, char32_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const uint16_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out[n++] = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
        ++i;
        continue;
      }
    }
    out[n++] = u;
  }
  return n;
}

template <typename UnitAt>
std::u32string Decode(size_t count, UnitAt unitAt) {
  // Sized once and cut to what the pairs left: as fast as a copy for the common text without pairs.
  std::u32string out(count, U'\0');
  out.resize(DecodeInto(count, unitAt, out.data()));
  return out;
}

}  // namespace

void WriteUtf16(ByteWriter& out, std::u32string_view text) {
  ForEachUnit(text, [&](uint16_t u) { out.U16(u); });
}

std::vector<uint16_t> EncodeUtf16(std::u32string_view text) {
  std::vector<uint16_t> units;
  units.reserve(text.size());
  ForEachUnit(text, [&](uint16_t u) { units.push_back(u); });
  return units;
}

std::u16string EncodeUtf16String(std::u32string_view text) {
  std::u16string units;
  units.reserve(text.size());
  ForEachUnit(text, [&](uint16_t u) { units.push_back(static_cast<char16_t>(u)); });
  return units;
}

std::u32string DecodeUtf16(const uint16_t* units, size_t count) {
  return Decode(count, [&](size_t i) { return units[i]; });
}

std::u32string DecodeUtf16(const char16_t* units, size_t count) {
  return Decode(count, [&](size_t i) { return static_cast<uint16_t>(units[i]); });
}

}  // namespace quenz

namespace quenz {

size_t DecodeUtf16Into(const char16_t* units, size_t count, char32_t* out) {
  return DecodeInto(count, [&](size_t i) { return static_cast<uint16_t>(units[i]); }, out);
}

}  // namespace quenz
