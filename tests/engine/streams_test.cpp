/*
 * Checks the memory and file streams, the byte reader and writer, and the UTF-16 conversion
 * against known bytes. For large output, a ByteWriter that collects its bytes is the reference for
 * one that passes them on to a CollectingSink, with WriteMixture feeding both the same calls. A
 * sink with a limit shows how a refused block reaches the caller through Flush and Ok.
 */
#include "streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "bytes.h"

namespace {

using quenz::InputStream;
using quenz::OutputStream;

TEST(MemoryStreams, EndOfInputOnlyAfterAReadMetTheEnd) {
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(40, 7));
  EXPECT_FALSE(in.Eof());
  uint8_t buf[64];
  EXPECT_EQ(in.Read(buf, 40), 40u);
  EXPECT_FALSE(in.Eof()) << "a read that ends exactly at the end is not the end of input";
  EXPECT_EQ(in.Tell(), 40);
  // At position 40 of 40 a request for one byte gets 0, and this sets the end of input. From then
  // on Tell gives -1 instead of 40.
  EXPECT_EQ(in.Read(buf, 1), 0u);
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(in.Tell(), -1);
}

TEST(MemoryStreams, ShortReadReturnsWhatWasThere) {
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[8] = {};
  EXPECT_TRUE(in.Seek(1));
  // Two bytes remain after position 1, so a request for 8 returns 2 and, being short, also sets
  // the end of input.
  EXPECT_EQ(in.Read(buf, 8), 2u);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], 3);
  EXPECT_TRUE(in.Eof());
}

TEST(MemoryStreams, OutputTellCountsBytesAndAttachReadsThemBack) {
  OutputStream out;
  EXPECT_EQ(out.Tell(), 0);
  EXPECT_EQ(out.Write("abcd", 4), 4u);
  EXPECT_EQ(out.Write("ef", 2), 2u);
  EXPECT_EQ(out.Tell(), 6);

  InputStream in;
  in.AttachBuffer(out);
  char buf[6];
  EXPECT_EQ(in.Read(buf, 6), 6u);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(out.Buffer().size(), 6u) << "attaching copies, the writer keeps its bytes";
}

TEST(FileStreams, WriteThenReadBack) {
  // The process ID keeps test runs at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("quenz_streams_" + std::to_string(::getpid()));
  {
    OutputStream out;
    ASSERT_TRUE(out.Open(path.c_str()));
    EXPECT_EQ(out.Write("hello", 5), 5u);
    EXPECT_EQ(out.Tell(), 5);
    out.UseMemory();  // closes the file and continues in memory
    EXPECT_EQ(out.Write("x", 1), 1u);
    // The count starts anew, at 1 and not 6. The "x" must not reach the file, where the reads
    // below find five bytes.
    EXPECT_EQ(out.Tell(), 1);
  }
  InputStream in;
  ASSERT_TRUE(in.Open(path.c_str()));
  char buf[8];
  EXPECT_EQ(in.Read(buf, 5), 5u);
  EXPECT_FALSE(in.Eof());
  EXPECT_TRUE(in.Seek(1));
  EXPECT_EQ(in.Read(buf, 8), 4u);
  EXPECT_TRUE(in.Eof());
  std::filesystem::remove(path);

  InputStream missing;
  EXPECT_FALSE(missing.Open((path.string() + ".none").c_str()));
}

TEST(ByteReader, NeverReadsPastItsView) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  quenz::ByteReader r(data, sizeof data);
  uint32_t a;
  EXPECT_TRUE(r.U32(a));
  EXPECT_EQ(a, 0x04030201u);
  uint32_t b = 99;
  // One byte is left where four are needed. The failed read sets b to 0 and does not leave the 99.
  EXPECT_FALSE(r.U32(b));
  EXPECT_EQ(b, 0u);
  EXPECT_FALSE(r.Ok());
  uint8_t c = 9;
  // The fifth byte would have been enough for this read, so it is the earlier failure that refuses
  // it.
  EXPECT_FALSE(r.U8(c)) << "a failed reader stays failed";
}

TEST(ByteWriter, LittleEndianFields) {
  quenz::ByteWriter w;
  w.U16(0x0102);
  w.U32(0x03040506);
  w.U64(0x0708090A0B0C0D0EULL);
  // 1.0 is 0x3FF0000000000000 as a double, so low byte first it gives six zeros, then F0 and 3F.
  w.F64(1.0);
  w.Bool(true);
  w.Zeros(2);
  const std::vector<uint8_t> expect = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
                                       0x07, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0};
  EXPECT_EQ(w.Bytes(), expect);
}

// Collects what a writer hands over, refusing everything after `limit` bytes when one is set.
class CollectingSink : public quenz::IOutputStream {
 public:
  explicit CollectingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  // Takes a block whole or not at all. With a limit of 102400 and 65536 bytes held, another 65536
  // are refused, yet a small block after that would still fit, so the writer has to remember the
  // failure itself.
  uint64_t Write(const void* bytes, uint64_t n) override {
    if (bytes_.size() + n > limit_) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
    ++writes_;
    return n;
  }
  int64_t Tell() override { return static_cast<int64_t>(bytes_.size()); }
  bool Seek(uint64_t) override { return false; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  size_t limit_;
  std::vector<uint8_t> bytes_;
  int writes_ = 0;
};

// The same mixed fields, texts and zero runs of every size, through a writer with and without a sink.
void WriteMixture(quenz::ByteWriter& w, size_t blockBytes) {
  std::vector<uint8_t> block(blockBytes);
  // The step of 7 runs through all 256 byte values before repeating, so bytes lost or shifted by a
  // few places show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int round = 0; round < 3000; ++round) {
    w.U8(static_cast<uint8_t>(round));
    w.U16(static_cast<uint16_t>(round * 3));
    w.U32(0xA0B0C0D0u + round);
    w.U64(0x0102030405060708ULL * round);
    w.F64(round / 4.0);
    // The lengths run from 0 to 96 here and from 0 to 12 for the zeros. As 97 and 13 share no
    // factor, all 1261 pairs of them come up within the 3000 rounds, unless the block is shorter.
    w.Bytes(block.data(), std::min<size_t>(block.size(), round % 97));
    w.Zeros(round % 13);
  }
  w.Bytes(block.data(), block.size());
  // 196613 zeros, five more than three blocks of 64 KiB, so the run cannot fit in one block or end
  // on its edge.
  w.Zeros(3 * 64 * 1024 + 5);
  w.U32(0xFEEDFACEu);
}

TEST(ByteWriter, ASinkGetsTheSameBytesAsTheCollectingWriterInBlocks) {
  for (const size_t blockBytes : {size_t{0}, size_t{96}, size_t{64 * 1024}, size_t{200 * 1024}}) {
    SCOPED_TRACE(blockBytes);
    quenz::ByteWriter collected;
    WriteMixture(collected, blockBytes);
    CollectingSink sink;
    {
      quenz::ByteWriter w(sink);
      WriteMixture(w, blockBytes);
      // Checked before the flush: Written also counts bytes that the sink has not been given yet.
      EXPECT_EQ(w.Written(), collected.Bytes().size());
      EXPECT_TRUE(w.Flush());
    }
    EXPECT_EQ(sink.bytes(), collected.Bytes());
    // With the 200 KiB block the mixture is 632087 bytes, which allows 9 + 4 = 13 writes for more
    // than 20000 calls on the writer.
    EXPECT_LE(sink.writes(), static_cast<int>(sink.bytes().size() / (64 * 1024)) + 4) << "large blocks, not fields";
  }
}

TEST(ByteWriter, LookingAtTheBytesThenWritingOnKeepsEverything) {
  quenz::ByteWriter w;
  EXPECT_TRUE(w.Bytes().empty());
  w.U16(0x0201);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{1, 2}));
  std::vector<uint8_t> expect = {1, 2};
  for (int i = 0; i < 5000; ++i) {
    w.U8(static_cast<uint8_t>(i));
    expect.push_back(static_cast<uint8_t>(i));
    // Looks at the bytes at 0, 1000 and so on up to 4000; the writes that follow must append to
    // what was shown, not start over.
    if (i % 1000 == 0) {
      EXPECT_EQ(w.Bytes(), expect);
    }
  }
  EXPECT_EQ(w.Bytes(), expect);
  EXPECT_EQ(w.Written(), expect.size());
}

TEST(ByteWriter, ARefusedBlockFailsTheWriterAndStillCountsTheBytes) {
  // The mixture comes to 492823 bytes, far above this limit, so a refusal is certain.
  CollectingSink sink(100 * 1024);
  quenz::ByteWriter w(sink);
  WriteMixture(w, 64 * 1024);
  const uint64_t written = w.Written();
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.Ok());
  EXPECT_GT(written, 100u * 1024);
  EXPECT_LE(sink.bytes().size(), 100u * 1024);
  w.U64(1);
  EXPECT_FALSE(w.Flush()) << "a failed writer stays failed";
  // The count grows by 8 even now, as it tells what the writer was given, not what the sink took.
  EXPECT_EQ(w.Written(), written + 8);
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
  const std::u32string text = U"a\u00e9\u0416\U0001F600z";
  const auto units = quenz::EncodeUtf16(text);
  EXPECT_EQ(units.size(), 6u);
  EXPECT_EQ(quenz::Utf16Length(text), 6u);
  // Of the five characters only U+1F600 needs two units. Less 0x10000 it is 0xF600, whose upper
  // bits 0x3D go to 0xD83D and whose low ten bits 0x200 go to 0xDE00.
  EXPECT_EQ(units[3], 0xD83D);
  EXPECT_EQ(units[4], 0xDE00);
  EXPECT_EQ(quenz::DecodeUtf16(units.data(), units.size()), text);

  // No two neighbours form a pair: a high half before a letter, a low half with no high one before
  // it, and a high half at the very end. Each is kept as a character of its own.
  const uint16_t lone[] = {0xD800, 0x0041, 0xDC00, 0xDBFF};
  EXPECT_EQ(quenz::DecodeUtf16(lone, 4), (std::u32string{0xD800, 0x41, 0xDC00, 0xDBFF}));
}

}  // namespace
