// Raw deflate streams made one by one and joined read as one stream. The streams here come from zlib, at
// every level and strategy, so that the walk meets stored, fixed and dynamic blocks, long codes, single
// and multi-block streams, and every number of padding bits at the end.
//
// The property test is a function of its seed alone; a failure names the seed, and
// QUENZ_DEFLATE_JOIN_SEED=<seed> replays that run alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "deflate_join.h"
#include "zlib_and_draws.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Bytes of several characters: noise, short repeats, a small alphabet, long runs, record-like rows.
std::vector<uint8_t> Material(Draw& draw, size_t n) {
  std::vector<uint8_t> b(n);
  const uint64_t kind = draw.Below(5);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: b[i] = static_cast<uint8_t>(draw.Next()); break;
      case 1: b[i] = static_cast<uint8_t>(i % 7 + (draw.Below(50) == 0 ? 1 : 0)); break;
      case 2: b[i] = static_cast<uint8_t>("abcdefgh"[draw.Below(8)]); break;
      case 3: b[i] = static_cast<uint8_t>((i / 300) % 3); break;
      default: b[i] = static_cast<uint8_t>(i % 40 < 8 ? draw.Next() : i % 40); break;
    }
  }
  return b;
}

// One complete raw deflate stream of the bytes, its last block final.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in, int level, int strategy, int memLevel) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

class DeflateJoin : public ::testing::Test {
 protected:
  // Joins a few streams of random material, each made its own way, and checks what zlib reads from them.
  void Run(uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QUENZ_DEFLATE_JOIN_SEED=" + std::to_string(seed) + ")");
    Draw draw(seed);
    const uint64_t parts = 1 + draw.Below(4);
    std::vector<uint8_t> expected;
    std::vector<uint8_t> joined;
    for (uint64_t p = 0; p < parts; ++p) {
      const size_t n = draw.Below(4) == 0 ? draw.Below(300000) : draw.Below(3000);
      const std::vector<uint8_t> data = Material(draw, n);
      const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
      std::vector<uint8_t> stream =
          RawDeflate(data, static_cast<int>(draw.Below(10)), strategies[draw.Below(5)], 1 + static_cast<int>(draw.Below(9)));
      DeflateBounds bounds;
      ASSERT_TRUE(FindDeflateBounds(stream.data(), stream.size(), bounds)) << "part " << p << " of " << n << " bytes";
      ASSERT_LE(bounds.LastBlockBit, bounds.EndBit);
      paddings.insert(static_cast<int>((8 - bounds.EndBit % 8) % 8));
      if (p + 1 < parts) {
        const size_t size = stream.size();
        stream.resize(size + kDeflateJoinSlack);
        const size_t made = MakeDeflateJoinable(stream.data(), size);
        ASSERT_GT(made, size);
        ASSERT_LE(made, size + kDeflateJoinSlack);
        stream.resize(made);
      }
      joined.insert(joined.end(), stream.begin(), stream.end());
      expected.insert(expected.end(), data.begin(), data.end());
    }
    std::vector<uint8_t> back;
    ASSERT_TRUE(ZlibInflate(joined.data(), joined.size(), back, -15));
    ASSERT_EQ(back, expected);
  }

  std::set<int> paddings;
};

TEST_F(DeflateJoin, JoinedStreamsInflateAsOneToAllTheirBytes) {
  if (const char* replay = std::getenv("QUENZ_DEFLATE_JOIN_SEED")) {
    Run(std::strtoull(replay, nullptr, 10));
    return;
  }
  for (uint64_t seed = 1; seed <= 300 && !HasFailure(); ++seed) Run(seed);
  // Every way a stream's last byte can end: from no padding bits at all to seven.
  EXPECT_EQ(paddings.size(), 8u);
}

TEST_F(DeflateJoin, TheWalkRefusesWhatIsNoCompleteStream) {
  Draw draw(7);
  const std::vector<uint8_t> data = Material(draw, 20000);
  const std::vector<uint8_t> stream = RawDeflate(data, 6, Z_DEFAULT_STRATEGY, 8);
  DeflateBounds bounds;
  ASSERT_TRUE(FindDeflateBounds(stream.data(), stream.size(), bounds));
  EXPECT_LE(bounds.EndBit, stream.size() * 8);
  EXPECT_GT(bounds.EndBit, stream.size() * 8 - 8);

  // Cut short anywhere: the last block never ends in the bytes there are.
  for (size_t n = 0; n < stream.size(); ++n)
    EXPECT_FALSE(FindDeflateBounds(stream.data(), n, bounds)) << "cut to " << n << " bytes";

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> trailing = stream;
  trailing.push_back(0);
  std::vector<uint8_t> reserved = stream;
  reserved[0] |= 0x06;  // block type 3, which deflate does not define
  const Case cases[] = {
      {"a byte after the end", trailing},
      {"a reserved block type", reserved},
      {"a stored block whose length's complement is wrong", {0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'}},
      {"a stored block longer than the bytes", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'x'}},
      {"set bits after the end code", {0x03, 0x80}},
      {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_FALSE(FindDeflateBounds(c.bytes.data(), c.bytes.size(), bounds)) << c.name;

  // The smallest streams there are: an empty fixed block (one code of seven zero bits after the header),
  // and an empty stored block.
  const uint8_t fixed[] = {0x03, 0x00};
  ASSERT_TRUE(FindDeflateBounds(fixed, sizeof fixed, bounds));
  EXPECT_EQ(bounds.LastBlockBit, 0u);
  EXPECT_EQ(bounds.EndBit, 10u);
  const uint8_t stored[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  ASSERT_TRUE(FindDeflateBounds(stored, sizeof stored, bounds));
  EXPECT_EQ(bounds.EndBit, 40u);
}

}  // namespace
