// The compressed record stream of database bodies and change images: zlib streams with header and trailer,
// compressed at level 1 (speed over size) through two 64 KiB buffers.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "database.h"

namespace quenz {

namespace {

constexpr uInt kBuffer = 64 * 1024;

}  // namespace

int DataBase::Deflate(IInputStream& in, IOutputStream& out) {
  z_stream z{};
  const int init = deflateInit(&z, 1);
  if (init != Z_OK) return init;
  std::vector<uint8_t> source(kBuffer);
  std::vector<uint8_t> target(kBuffer);
  int flush = Z_NO_FLUSH;
  do {
    const uint64_t got = in.Read(source.data(), kBuffer);
    // A short read means the end by the stream contract; relying on Eof alone would spin on a stream that
    // stops delivering without reporting its end.
    flush = got < kBuffer || in.Eof() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = source.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = target.data();
      z.avail_out = kBuffer;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return rc;
      }
      const uInt have = kBuffer - z.avail_out;
      if (have > 0 && out.Write(target.data(), have) != have) {
        deflateEnd(&z);
        return -1;
      }
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return 0;
}

int DataBase::Inflate(IInputStream& in, IOutputStream& out, uint64_t limit) {
  z_stream z{};
  const int init = inflateInit(&z);
  if (init != Z_OK) return init;
  std::vector<uint8_t> source(kBuffer);
  std::vector<uint8_t> target(kBuffer);
  uint64_t total = 0;
  auto fail = [&](int code) {
    inflateEnd(&z);
    return code;
  };
  for (;;) {
    const uint64_t got = in.Read(source.data(), kBuffer);
    if (got == 0) return fail(-3);  // the input ended inside the zlib stream
    z.next_in = source.data();
    z.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    do {
      z.next_out = target.data();
      z.avail_out = kBuffer;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return fail(-3);
      if (rc == Z_MEM_ERROR) return fail(-4);
      const uInt have = kBuffer - z.avail_out;
      if (have > limit - total) return fail(-4);
      total += have;
      if (have > 0 && out.Write(target.data(), have) != have) return fail(-1);
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
    if (rc == Z_STREAM_END) {
      inflateEnd(&z);
      return 0;
    }
  }
}

bool DataBase::WriteCompressed(IOutputStream& out) {
  OutputStream records;
  if (!WriteEntries(records)) return false;
  InputStream source;
  source.AttachBuffer(records.TakeBuffer());
  return Deflate(source, out) == 0;
}

bool DataBase::ReadCompressed(IInputStream& in, bool reset) {
  OutputStream records;
  if (Inflate(in, records, InflateLimit()) != 0) return false;
  InputStream source;
  source.AttachBuffer(records.TakeBuffer());
  // Records that cannot be read make the whole body unreadable, so that a damaged file is not taken for a
  // shorter database.
  return LoadEntries(source, reset);
}

}  // namespace quenz
