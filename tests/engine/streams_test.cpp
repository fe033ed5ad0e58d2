#include "streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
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
  EXPECT_EQ(in.Read(buf, 1), 0u);
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(in.Tell(), -1);
}

TEST(MemoryStreams, ShortReadReturnsWhatWasThere) {
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[8] = {};
  EXPECT_TRUE(in.Seek(1));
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
  const auto path = std::filesystem::temp_directory_path() / ("quenz_streams_" + std::to_string(::getpid()));
  {
    OutputStream out;
    ASSERT_TRUE(out.Open(path.c_str()));
    EXPECT_EQ(out.Write("hello", 5), 5u);
    EXPECT_EQ(out.Tell(), 5);
    out.UseMemory();  // closes the file and continues in memory
    EXPECT_EQ(out.Write("x", 1), 1u);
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
  EXPECT_FALSE(r.U32(b));
  EXPECT_EQ(b, 0u);
  EXPECT_FALSE(r.Ok());
  uint8_t c = 9;
  EXPECT_FALSE(r.U8(c)) << "a failed reader stays failed";
}

TEST(ByteWriter, LittleEndianFields) {
  quenz::ByteWriter w;
  w.U16(0x0102);
  w.U32(0x03040506);
  w.U64(0x0708090A0B0C0D0EULL);
  w.F64(1.0);
  w.Bool(true);
  w.Zeros(2);
  const std::vector<uint8_t> expect = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
                                       0x07, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0};
  EXPECT_EQ(w.Bytes(), expect);
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
  const std::u32string text = U"a\u00e9\u0416\U0001F600z";
  const auto units = quenz::EncodeUtf16(text);
  EXPECT_EQ(units.size(), 6u);
  EXPECT_EQ(quenz::Utf16Length(text), 6u);
  EXPECT_EQ(units[3], 0xD83D);
  EXPECT_EQ(units[4], 0xDE00);
  EXPECT_EQ(quenz::DecodeUtf16(units.data(), units.size()), text);

  const uint16_t lone[] = {0xD800, 0x0041, 0xDC00, 0xDBFF};
  EXPECT_EQ(quenz::DecodeUtf16(lone, 4), (std::u32string{0xD800, 0x41, 0xDC00, 0xDBFF}));
}

}  // namespace
