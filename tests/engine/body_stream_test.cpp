// A load reads the compressed body as it inflates, handing records out in place from a window of inflated
// bytes; the plain body of an older file goes through the engine stream. Both must come to the same store
// for any record stream: records that straddle the window, texts larger than it, groups out of order,
// duplicates, deletions, unknown records and a stream cut inside its last record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "db_fixture.h"
#include "zlib_and_draws.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

constexpr uint64_t kID = 4242000111ULL;

void PutText(std::vector<uint8_t>& out, uint64_t id, uint64_t stamp, const std::u32string& text) {
  PutHeader(out, MakeHeader(id, stamp, kTypeString, static_cast<uint32_t>(text.size()),
                            static_cast<uint32_t>(2 * text.size())));
  ByteWriter w;
  WriteUtf16(w, text);
  out.insert(out.end(), w.Bytes().begin(), w.Bytes().end());
}

std::u32string Letters(size_t n, uint64_t seed) {
  std::u32string s(n, U'a');
  for (size_t i = 0; i < n; ++i) s[i] = U'a' + static_cast<char32_t>((i * 7 + seed) % 26);
  return s;
}

struct Stream {
  const char* name;
  std::vector<uint8_t> records;
};

std::vector<Stream> Streams() {
  std::vector<Stream> out;

  // Thousands of small records of uneven sizes cross every boundary of the inflate window.
  std::vector<uint8_t> many;
  for (uint64_t i = 0; i < 3000; ++i) {
    PutNamed(many, 1000 + 2 * i, 5, 900000 + i, static_cast<uint32_t>(i));
    PutText(many, 900000 + i, 5, Letters(1 + i % 97, i));
  }
  out.push_back({"many records", many});

  // Texts far larger than the window, between small records.
  std::vector<uint8_t> large;
  PutNamed(large, 10, 5, 20, 1);
  PutText(large, 20, 5, Letters(140000, 1));
  PutNamed(large, 11, 5, 21, 2);
  PutText(large, 21, 5, Letters(131072, 2));
  PutText(large, 22, 5, Letters(3, 3));
  out.push_back({"texts larger than the window", large});

  // Descending IDs, a second copy older and one newer, a deletion before and after its entry.
  std::vector<uint8_t> unordered;
  for (uint64_t i = 500; i > 0; --i) PutNamed(unordered, i * 10, 50, 0, static_cast<uint32_t>(i));
  PutNamed(unordered, 100, 40, 0, 7777);  // older: the stored copy stays
  PutNamed(unordered, 200, 60, 0, 8888);  // newer: replaces it
  PutDeletion(unordered, 300, 70, kTypeNamed);
  PutDeletion(unordered, 7, 70, kTypeNamed);
  PutNamed(unordered, 7, 60, 0, 1);  // older than its deletion: dropped
  out.push_back({"out of order, duplicates and deletions", unordered});

  // An unknown record type and an empty one are skipped by their sizes, a large one too.
  std::vector<uint8_t> unknown;
  PutNamed(unknown, 1, 5, 0, 1);
  PutHeader(unknown, MakeHeader(2, 5, 55555, 0, 300000));
  unknown.resize(unknown.size() + 300000, 0xAB);
  PutHeader(unknown, MakeHeader(3, 5, 0, 0, 16));
  unknown.resize(unknown.size() + 16, 0xCD);
  PutNamed(unknown, 4, 5, 0, 4);
  out.push_back({"unknown records", unknown});

  // Cut inside the data of the last record, and inside the last header.
  std::vector<uint8_t> cutData = many;
  cutData.resize(cutData.size() - 5);
  out.push_back({"cut inside a record", cutData});
  std::vector<uint8_t> cutHeader = many;
  PutNamed(cutHeader, 999999999, 5, 0, 1);
  cutHeader.resize(cutHeader.size() - 12 - 20);
  out.push_back({"cut inside a header", cutHeader});

  out.push_back({"empty", {}});
  return out;
}

TEST(BodyStream, CompressedAndPlainBodiesLoadAlike) {
  clock::SetForTesting(1700000000, 0);
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.name);
    FileImage plain;
    plain.version = 429;
    plain.header.ID = kID;
    plain.records = s.records;
    FileImage packed = plain;
    packed.version = 440;

    TestDB a;
    TestDB b;
    const int plainCode = a.LoadBytes(plain.Bytes());
    EXPECT_EQ(b.LoadBytes(packed.Bytes()), plainCode);
    EXPECT_EQ(a.Stream(), b.Stream());
    EXPECT_EQ(a.LastID, b.LastID);
    for (uint32_t g = 0; g < kGroupCount; ++g) EXPECT_EQ(a.Entries[g].size(), b.Entries[g].size()) << g;
  }
  clock::SetForTesting(std::nullopt);
}

TEST(BodyStream, DamageAnywhereInTheCompressedBodyFailsTheWholeLoad) {
  std::vector<uint8_t> records;
  for (uint64_t i = 0; i < 3000; ++i) PutNamed(records, 100 + i, 5, 0, static_cast<uint32_t>(i * 2654435761u));
  const std::vector<uint8_t> body = Compress(records);
  ASSERT_GT(body.size(), 64u);
  // Damage near the start, in the middle, just before the end of the data and in the checksum.
  for (size_t at : {size_t{8}, body.size() / 2, body.size() - 6, body.size() - 1}) {
    SCOPED_TRACE(at);
    FileImage file;
    file.header.ID = kID;
    file.rawBody = body;
    (*file.rawBody)[at] ^= 0x5A;
    TestDB db;
    EXPECT_EQ(db.LoadBytes(file.Bytes()), -1);
    EXPECT_TRUE(db.Empty());
    EXPECT_FALSE(db.Opened);
  }
}

// Loads a file of the body and expects of it what zlib makes of the body: the records it inflates to
// (bytes after the stream's end ignored), or, where zlib finds no whole stream, a refused load that keeps
// nothing. `most`: more than the records it may inflate to.
void ExpectReadAsZlibReadsIt(const std::vector<uint8_t>& body, size_t most) {
  std::vector<uint8_t> out(most);
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const bool zlibReads = inflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  FileImage file;
  file.header.ID = kID;
  file.rawBody = body;
  TestDB db;
  ASSERT_EQ(db.LoadBytes(file.Bytes()), zlibReads ? 0 : -1);
  if (!zlibReads) {
    EXPECT_TRUE(db.Empty());
    return;
  }
  FileImage plainFile;
  plainFile.version = 429;
  plainFile.header.ID = kID;
  plainFile.records = out;
  TestDB plain;
  ASSERT_EQ(plain.LoadBytes(plainFile.Bytes()), 0);
  EXPECT_EQ(db.Stream(), plain.Stream());
}

// The body is inflated by another library than zlib; whatever zlib makes of a framing, the load makes the
// same of it: the stream read and the bytes after it ignored, or the whole load refused.
TEST(BodyStream, TheZlibFramingIsReadAsZlibReadsIt) {
  std::vector<uint8_t> records;
  for (uint64_t i = 0; i < 2000; ++i) PutNamed(records, 100 + i, 5, 0, static_cast<uint32_t>(i * 40503u));
  const std::vector<uint8_t> good = Compress(records);
  ASSERT_GT(good.size(), 16u);
  // A header with its check mended after a change of its first or second byte.
  auto header = [](std::vector<uint8_t>& b, uint8_t cmf, uint8_t flags) {
    b[0] = cmf;
    b[1] = static_cast<uint8_t>(flags & 0xE0);
    b[1] = static_cast<uint8_t>(b[1] + (31 - (b[0] * 256 + b[1]) % 31) % 31);
  };
  const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> variants = {
      {"as written", [](std::vector<uint8_t>&) {}},
      {"bytes after the stream", [](std::vector<uint8_t>& b) { b.insert(b.end(), {1, 2, 3, 0x78, 0x01}); }},
      {"header check broken", [](std::vector<uint8_t>& b) { b[1] ^= 1; }},
      {"preset dictionary", [&](std::vector<uint8_t>& b) { header(b, b[0], 0x20); }},
      {"window of 256 bytes declared", [&](std::vector<uint8_t>& b) { header(b, 0x08, b[1]); }},
      {"window of 64 KiB declared", [&](std::vector<uint8_t>& b) { header(b, 0x88, b[1]); }},
      {"method 9", [&](std::vector<uint8_t>& b) { header(b, 0x79, b[1]); }},
      {"checksum broken", [](std::vector<uint8_t>& b) { b.back() ^= 0x10; }},
      {"cut inside the checksum", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }},
      {"cut inside the data", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
      {"header only", [](std::vector<uint8_t>& b) { b.resize(2); }},
  };
  for (const auto& [name, change] : variants) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> body = good;
    change(body);
    ExpectReadAsZlibReadsIt(body, records.size() + 1024);
  }
}

// A zlib stream of the records made by zlib: deflated at `level`, flushed every `flushEvery` bytes of
// input with `flush`; from `storedFrom` bytes on, stored without compression.
std::vector<uint8_t> ZlibFlushed(const std::vector<uint8_t>& records, int level, size_t flushEvery, int flush,
                                 size_t storedFrom = SIZE_MAX) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, level), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, records.size()) + records.size() / 16 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < records.size();) {
    if (at >= storedFrom && level != 0) {
      level = 0;
      EXPECT_EQ(deflateParams(&z, 0, Z_DEFAULT_STRATEGY), Z_OK);
    }
    const size_t step = std::min(flushEvery, records.size() - at);
    z.next_in = const_cast<Bytef*>(records.data() + at);
    z.avail_in = static_cast<uInt>(step);
    at += step;
    EXPECT_NE(deflate(&z, at == records.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
  }
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct LargeBody {
  std::vector<uint8_t> records;
  std::vector<uint8_t> saved;  // as this system saves it
};

// Texts of letters drawn at random, which compress about threefold: a body of megabytes, as large
// databases have. Made once for the tests that share it.
const LargeBody& SavedLargeBody() {
  static const LargeBody body = [] {
    LargeBody b;
    Draw draw(33);
    auto drawn = [&](size_t n) {
      std::u32string text(n, U'a');
      for (char32_t& c : text) c = U'a' + static_cast<char32_t>(draw.Below(26));
      return text;
    };
    for (uint64_t i = 0; i < 20000; ++i) {
      // Some values are the bytes 00 00 ff ff, which mark the cuts.
      PutNamed(b.records, 1000 + 2 * i, 5, 900000 + i,
               i % 7 == 0 ? 0xFFFF0000u : static_cast<uint32_t>(i * 40503u));
      PutText(b.records, 900000 + i, 5, drawn(i % 200 == 0 ? 60000 : 1 + i % 97));
    }
    b.saved = Compress(b.records);
    return b;
  }();
  return body;
}

constexpr size_t kMiB = size_t{1} << 20;

// A large body is inflated in parts side by side, cut where this system's saves start each megabyte afresh.
// Whatever stands at the places that look like such cuts (a flush that keeps the dictionary, the same four
// bytes inside stored data, parts larger than an inflater's room, a stream that ended before them), and
// wherever the stream is damaged, the load makes of the body what zlib makes of it.
TEST(BodyStream, ABodyInflatedInPartsIsReadAsZlibReadsIt) {
  const auto& [records, saved] = SavedLargeBody();
  ASSERT_GT(records.size(), size_t{14} << 20);
  ASSERT_GT(saved.size(), 3 * kMiB);
  std::vector<uint8_t> few;
  for (uint64_t i = 0; i < 50; ++i) PutNamed(few, 10 + i, 5, 0, static_cast<uint32_t>(i));
  std::vector<uint8_t> endsEarly = Compress(few);
  for (int i = 0; i < 600000; ++i) endsEarly.insert(endsEarly.end(), {0, 0, 0xff, 0xff, static_cast<uint8_t>(i)});

  auto damaged = [&](double where) {
    std::vector<uint8_t> b = saved;
    b[static_cast<size_t>(double(b.size()) * where)] ^= 0x21;
    return b;
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bodies = {
      {"as this system saves it", saved},
      {"flushed every megabyte, the dictionary kept", ZlibFlushed(records, 1, kMiB, Z_SYNC_FLUSH)},
      {"flushed afresh, then stored blocks holding the marks",
       ZlibFlushed(records, 1, kMiB, Z_FULL_FLUSH, 9 * kMiB)},
      {"parts larger than an inflater's room", ZlibFlushed(records, 1, 5 * kMiB, Z_FULL_FLUSH)},
      {"the stream ended before the marks", endsEarly},
      {"damaged in its first part", damaged(0.03)},
      {"damaged in a later part", damaged(0.6)},
      {"checksum broken", [&] { auto b = saved; b.back() ^= 0x10; return b; }()},
      {"cut inside the last part", std::vector<uint8_t>(saved.begin(), saved.end() - 300)},
      {"bytes after the stream", [&] { auto b = saved; b.insert(b.end(), {0, 0, 0xff, 0xff, 9}); return b; }()},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    ExpectReadAsZlibReadsIt(body, records.size() + 1);
  }
}

// Damage drawn at random, each seed one body: a bit turned, the marks' four bytes written where there were
// none, a mark broken, the body cut, or a run of it repeated. Each is loaded as zlib reads it, or refused.
TEST(BodyStream, ABodyDamagedAtRandomAcrossItsPartsIsReadAsZlibReadsIt) {
  const auto& [records, saved] = SavedLargeBody();
  std::vector<size_t> marks;
  for (size_t i = 0; i + 4 <= saved.size(); ++i)
    if (saved[i] == 0 && saved[i + 1] == 0 && saved[i + 2] == 0xff && saved[i + 3] == 0xff) marks.push_back(i);
  ASSERT_GE(marks.size(), size_t{3});
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    Draw draw(seed);
    std::vector<uint8_t> body = saved;
    const size_t at = 2 + draw.Below(body.size() - 2);
    const char* what = "";
    switch (draw.Below(5)) {
      case 0:
        what = "a bit turned";
        body[at] ^= static_cast<uint8_t>(1u << draw.Below(8));
        break;
      case 1: {
        what = "the marks' bytes written where there were none";
        const uint8_t mark[] = {0, 0, 0xff, 0xff};
        std::copy(mark, mark + std::min<size_t>(4, body.size() - at), body.begin() + static_cast<ptrdiff_t>(at));
        break;
      }
      case 2:
        what = "a mark broken";
        body[draw.Pick(marks) + draw.Below(4)] ^= static_cast<uint8_t>(1 + draw.Below(255));
        break;
      case 3:
        what = "cut";
        body.resize(at);
        break;
      default: {
        what = "a run repeated";
        const size_t n = std::min<size_t>(1 + draw.Below(2 * kMiB), body.size() - at);
        const std::vector<uint8_t> run(body.begin() + static_cast<ptrdiff_t>(at),
                                       body.begin() + static_cast<ptrdiff_t>(at + n));
        body.insert(body.begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
        break;
      }
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << what << " at " << at);
    ExpectReadAsZlibReadsIt(body, records.size() + 1);
  }
}

}  // namespace
