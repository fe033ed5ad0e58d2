/*
 * Pins down how the engine's compression helpers and the DataBase::Deflate and Inflate stream
 * routines behave on awkward sizes, bad input and streams that stall or stop accepting data. The
 * result codes are the contract: 0 for success, -1 when the output falls short, -3 for input that
 * is not a complete valid zlib stream, -4 when the result would pass the caller's limit. Sample
 * supplies repeatable data, so a failing case fails again on the next run.
 */
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// The length seeds the generator, so equal arguments give equal bytes. The compressible form
// repeats 0 to 6; the other hardly shrinks at all.
std::vector<uint8_t> Sample(size_t n, bool compressible) {
  std::vector<uint8_t> b(n);
  std::mt19937 random(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) b[i] = compressible ? static_cast<uint8_t>(i % 7) : static_cast<uint8_t>(random());
  return b;
}

// Never delivers a byte and never reports its end.
class SilentInput : public IInputStream {
 public:
  // A loop that runs until Eof would never end here; a read of 0 bytes is the only sign to stop.
  uint64_t Read(void*, uint64_t) override { return 0; }
  int64_t Tell() override { return 0; }
  bool Seek(uint64_t) override { return true; }
  bool Eof() override { return false; }
};

TEST(Compression, RoundTripsAcrossBufferBoundariesAsOneLevelOneZlibStream) {
  // The last size, 196615, is three full blocks of 65536 and a partial one of 7.
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 7}}) {
    for (bool compressible : {true, false}) {
      SCOPED_TRACE(::testing::Message() << n << (compressible ? " compressible" : " random"));
      const std::vector<uint8_t> data = Sample(n, compressible);
      const std::vector<uint8_t> packed = Compress(data);
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0], 0x78);  // zlib header: deflate, 32 KiB window
      EXPECT_EQ(packed[1], 0x01);  // the fastest level
      std::vector<uint8_t> back;
      EXPECT_EQ(Uncompress(packed, back), 0);
      EXPECT_EQ(back, data);
    }
  }
}

TEST(Compression, InflateRefusesMissingDamagedAndOversizedInput) {
  const std::vector<uint8_t> data = Sample(200000, true);
  const std::vector<uint8_t> packed = Compress(data);
  std::vector<uint8_t> garbage = Sample(100, false);
  garbage[0] = 0x00;  // not a zlib header
  std::vector<uint8_t> damaged = packed;
  // The header stays intact, so the damage has to be noticed in the compressed data or by the
  // checksum.
  damaged[packed.size() / 2] ^= 0xFF;
  damaged[packed.size() / 2 + 1] ^= 0x55;
  std::vector<uint8_t> badTrailer = packed;
  badTrailer.back() ^= 0x01;  // Adler-32 no longer matches

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint64_t limit;
    int code;
  };
  // The limit is inclusive: 200000 bytes pass under a limit of 200000 and give -4 under 199999.
  const Case cases[] = {
      {"empty", {}, DataBase::kMaxInflatedBytes, -3},
      {"truncated", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2),
       DataBase::kMaxInflatedBytes, -3},
      {"only the zlib header", std::vector<uint8_t>(packed.begin(), packed.begin() + 2), DataBase::kMaxInflatedBytes,
       -3},
      {"garbage", garbage, DataBase::kMaxInflatedBytes, -3},
      {"damaged", damaged, DataBase::kMaxInflatedBytes, -3},
      {"bad trailer", badTrailer, DataBase::kMaxInflatedBytes, -3},
      {"exactly the limit", packed, data.size(), 0},
      {"one byte over the limit", packed, data.size() - 1, -4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Uncompress(c.input, out, c.limit), c.code) << c.name;
    // Checked for refused streams too, which may not overrun the limit before failing.
    EXPECT_LE(out.size(), c.limit) << c.name;
  }
}

TEST(Compression, ShortWritesAndSilentInputsEndTheRoutines) {
  const std::vector<uint8_t> data = Sample(300000, false);
  {
    InputStream in;
    in.AttachBuffer(std::vector<uint8_t>(data));
    // Random data stays near 300000 bytes when packed, far beyond 1000.
    FailingOutput out(1000);
    EXPECT_EQ(DataBase::Deflate(in, out), -1);
  }
  {
    InputStream in;
    in.AttachBuffer(Compress(data));
    FailingOutput out(100000);
    EXPECT_EQ(DataBase::Inflate(in, out), -1);
  }
  {
    // Ends with an empty zlib stream rather than waiting for an end that is never reported.
    SilentInput in;
    OutputStream out;
    EXPECT_EQ(DataBase::Deflate(in, out), 0);
    // Starts non-empty so that the check below proves the old content was dropped.
    std::vector<uint8_t> back{1};
    EXPECT_EQ(Uncompress(out.Buffer(), back), 0);
    EXPECT_TRUE(back.empty());
  }
  {
    SilentInput in;
    OutputStream out;
    // Unlike Deflate, for which no input is valid empty data, Inflate treats it as a truncated
    // stream.
    EXPECT_EQ(DataBase::Inflate(in, out), -3);
  }
}

}  // namespace
