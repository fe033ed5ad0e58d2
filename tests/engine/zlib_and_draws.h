#pragma once
// What the compression and property tests share: zlib as the reference reader of the streams the engine
// writes, and a generator of draws fixed by their seed.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenz::testing {

// Inflates with zlib alone, through a small buffer: true when the input is exactly one complete stream
// (a zlib stream; a raw deflate stream for windowBits -15).
inline bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, int windowBits = 15) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t sink[8192];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = sink;
    z.avail_out = sizeof sink;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), sink, sink + (sizeof sink - z.avail_out));
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// A small generator whose every draw is fixed by the seed, whatever the standard library.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // In [0, n).
  uint64_t Below(uint64_t n) { return Next() % n; }
  int64_t Between(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo + 1))); }
  bool OneIn(uint64_t n) { return Below(n) == 0; }
  template <class T>
  const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }

 private:
  uint64_t state_;
};

}  // namespace quenz::testing
