// A record stream compressed chunk by chunk is one standard zlib stream of exactly the bytes written, the
// same bytes whatever threads compressed it and whether the bytes were written or lay whole in memory; a
// stream of one chunk is what one call makes of it; without memory the save compresses another way and
// still writes the whole database.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "allocation_meter.h"
#include "chunked_deflate.h"
#include "clock.h"
#include "db_fixture.h"
#include "zlib_and_draws.h"

namespace {

using namespace quenz;
using namespace quenz::testing;

// Rows like the records of a database: a counting part, a few fixed fields, some text.
std::vector<uint8_t> Rows(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const size_t column = i % 48;
    b[i] = column < 8 ? static_cast<uint8_t>(i / 48 >> (column * 8 % 32)) : column < 24 ? static_cast<uint8_t>(column)
                                                                                     : static_cast<uint8_t>('a' + (x >> 16) % 26);
  }
  return b;
}

std::vector<uint8_t> Chunked(const std::vector<uint8_t>& data, unsigned helpers, size_t chunk, size_t piece) {
  ChunkedDeflater deflater(helpers, chunk);
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t step = std::min(piece, data.size() - at);
    EXPECT_EQ(deflater.Write(data.data() + at, step), step);
  }
  EXPECT_EQ(deflater.Tell(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(deflater.Finish());
  OutputStream out;
  EXPECT_TRUE(deflater.WriteTo(out));
  EXPECT_EQ(out.Buffer().size(), deflater.CompressedSize());
  return out.TakeBuffer();
}

TEST(ChunkedDeflate, OneZlibStreamOfExactlyTheBytesWhicheverThreadsCompressed) {
  constexpr size_t kChunk = 4096;
  for (size_t n : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5, size_t{200000}}) {
    SCOPED_TRACE(::testing::Message() << n << " bytes");
    const std::vector<uint8_t> data = Rows(n);
    std::vector<uint8_t> first;
    for (unsigned helpers : {0u, 1u, 3u}) {
      for (size_t piece : {size_t{1}, size_t{777}, 2 * kChunk + 3}) {
        if (piece == 1 && n > 3 * kChunk + 5) continue;
        SCOPED_TRACE(::testing::Message() << helpers << " helpers, written " << piece << " bytes at a time");
        const std::vector<uint8_t> packed = Chunked(data, helpers, kChunk, piece);
        ASSERT_GE(packed.size(), 6u);
        EXPECT_EQ(packed[0], 0x78);
        EXPECT_EQ(packed[1], 0x01);
        std::vector<uint8_t> back;
        EXPECT_TRUE(ZlibInflate(packed.data(), packed.size(), back));
        EXPECT_EQ(back, data);
        if (first.empty()) first = packed;
        EXPECT_EQ(packed, first);
      }
      // Bytes that lie whole in memory, compressed where they lie: the stream writing them makes.
      ChunkedDeflater whole(helpers, kChunk);
      ASSERT_TRUE(whole.CompressWhole(data.data(), data.size()));
      OutputStream out;
      ASSERT_TRUE(whole.WriteTo(out));
      EXPECT_EQ(out.Buffer(), first);
    }
    // Up to one chunk: what one call compressing the whole buffer makes (of no bytes at all each makes an
    // empty block of its own kind).
    if (n > 0 && n <= kChunk) {
      EXPECT_EQ(first, Compress(data));
    }
  }
}

TEST(ChunkedDeflate, ChunksCostTheBodyAlmostNothing) {
  const std::vector<uint8_t> data = Rows(6 << 20);
  const std::vector<uint8_t> chunked = Chunked(data, 2, ChunkedDeflater::kChunkBytes, 65536);
  const std::vector<uint8_t> whole = Compress(data);
  std::vector<uint8_t> back;
  EXPECT_TRUE(ZlibInflate(chunked.data(), chunked.size(), back));
  EXPECT_EQ(back, data);
  EXPECT_LE(chunked.size(), whole.size() + whole.size() / 200) << "within half a percent of one call";
}

TEST(ChunkedDeflate, WithoutMemoryForAChunkNothingIsTakenOrWritten) {
  const std::vector<uint8_t> data = Rows(1000);
  ChunkedDeflater deflater(2);
  {
    const AllocationScope scope(64 << 10);
    EXPECT_EQ(deflater.Write(data.data(), data.size()), 0u);
  }
  EXPECT_EQ(deflater.Tell(), -1);
  EXPECT_EQ(deflater.Write(data.data(), data.size()), 0u) << "nothing more once memory ran out";
  EXPECT_FALSE(deflater.Finish());
  OutputStream out;
  EXPECT_FALSE(deflater.WriteTo(out));
  EXPECT_TRUE(out.Buffer().empty());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> RecordsOf(DataBase& db) {
  OutputStream out;
  db.WriteEntries(out);
  return out.TakeBuffer();
}

TEST(ChunkedDeflate, ASaveWithoutMemoryForChunksCompressesAsItWritesAndLosesNothing) {
  clock::SetForTesting(1700000000, 0);
  DataBase db;
  ASSERT_EQ(db.LoadFile((std::string(QUENZ_TEST_DATA_DIR) + "/old_format/database.zrv").c_str()), 0);
  // Records for a stream of a few chunks.
  for (int i = 0; i < 40000; ++i)
    db.SetText(0, std::u32string(static_cast<size_t>(1 + i % 61), static_cast<char32_t>(U'a' + i % 26)));
  const std::vector<uint8_t> records = RecordsOf(db);
  ASSERT_GT(records.size(), 2 * ChunkedDeflater::kChunkBytes);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("quenz-chunked-" + std::to_string(::getpid()) + ".zrv")).string();
  int code = -100;
  {
    // Room for zlib's buffers and the writer's block, not for one chunk.
    const AllocationScope scope(512 << 10);
    ::testing::internal::CaptureStdout();
    code = db.SaveFile(path.c_str());
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(code, 0);
  const std::vector<uint8_t> file = ReadAll(path);
  std::filesystem::remove(path);
  ASSERT_GT(file.size(), 1024u);
  std::vector<uint8_t> back;
  EXPECT_TRUE(ZlibInflate(file.data() + 1024, file.size() - 1024, back));
  EXPECT_EQ(back, records);
  // With the memory, the chunks: another compressor's bytes of the same records.
  OutputStream roomy;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(db.Save(roomy), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(roomy.Buffer(), file);
  // The record stream taken whole and compressed after (as the document's save does): the very same body.
  EXPECT_EQ(std::vector<uint8_t>(roomy.Buffer().begin() + 1024, roomy.Buffer().end()), Compress(records));
  back.clear();
  EXPECT_TRUE(ZlibInflate(roomy.Buffer().data() + 1024, roomy.Buffer().size() - 1024, back));
  EXPECT_EQ(back, records);
  clock::SetForTesting(std::nullopt);
}

}  // namespace
