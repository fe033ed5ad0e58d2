/*
 * Holds the engine's memory stream and the DataInputStream adapter to one shared set of cases,
 * then checks what the adapters do beyond it. The input adapter moves forward only and stops at
 * the end of its data; the output adapter fills forward seeks with zeros and stays failed after a
 * seek it cannot carry out. The last test joins both by saving a database through one and loading
 * it through the other.
 */
#include "stream_adapters.h"

#include <QByteArray>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "accounts.h"
#include "database.h"
#include "stream_contract.h"

namespace {

using quenz_test::Eof;
using quenz_test::Read;
using quenz_test::Seek;
using quenz_test::StreamCase;
using quenz_test::Tell;

// Gives the adapter the same bytes that the engine stream gets for a given size. QByteArray copies
// them, so the local vector may go away on return, and the explicit length keeps a zero byte from
// ending the data early.
QByteArray Block(uint64_t size) {
  const std::vector<uint8_t> bytes = quenz_test::StreamBytes(size);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The same table on the engine's memory stream and on the adapter: both meet one contract.
TEST(StreamContract, EngineMemoryStream) {
  for (const StreamCase& c : quenz_test::InputStreamContractCases()) {
    // A new stream for each case, so that no position or end mark carries over from the one
    // before.
    quenz::InputStream in;
    in.AttachBuffer(quenz_test::StreamBytes(c.size));
    quenz_test::RunInputStreamCase(in, c);
  }
}

TEST(StreamContract, DataInputStream) {
  for (const StreamCase& c : quenz_test::InputStreamContractCases()) {
    DataInputStream in;
    ASSERT_TRUE(in.OpenData(Block(c.size)));
    quenz_test::RunInputStreamCase(in, c);
  }
}

// Both hand out their unread bytes in place, consuming nothing, so that a body is decompressed where it lies.
TEST(StreamContract, UnreadBytesInPlace) {
  const std::vector<uint8_t> bytes = quenz_test::StreamBytes(100);
  // The offsets cover nothing read, a little, more than half and everything. After 60 bytes the
  // remaining 40 must be on offer; after 100 the count must be 0, yet the pointer still may not be
  // null.
  for (uint64_t read : {uint64_t{0}, uint64_t{1}, uint64_t{60}, uint64_t{100}}) {
    SCOPED_TRACE(read);
    quenz::InputStream engine;
    // Hands over a copy, as the original is still needed for the comparison below.
    engine.AttachBuffer(std::vector<uint8_t>(bytes));
    DataInputStream adapter;
    adapter.OpenData(Block(100));
    quenz::IInputStream* streams[] = {&engine, &adapter};
    for (quenz::IInputStream* in : streams) {
      std::vector<uint8_t> sink(read);
      ASSERT_EQ(in->Read(sink.data(), read), read);
      uint64_t count = 0;
      const uint8_t* at = in->InPlace(count);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(at, at + count), std::vector<uint8_t>(bytes.begin() + read, bytes.end()));
      EXPECT_EQ(in->Tell(), static_cast<int64_t>(read));
      // Holds even after all 100 bytes are read: reading exactly to the end does not mark it, only
      // asking for more does.
      EXPECT_FALSE(in->Eof());
    }
  }
}

// What only the adapter promises: it never moves backwards, and a seek beyond the end stops at the end.
TEST(DataInputStream, ForwardOnlyAndBoundedSeeks) {
  // The second number of a Read is the count it must return: with 10 bytes, Seek(6) and Read(100,
  // 4) ask for 100, get the last 4 and leave the position at 10. A false in Seek is its expected
  // result.
  const std::vector<StreamCase> cases = {
      {"a seek back keeps the position and reports success", 100, {Seek(32), Tell(32), Seek(16), Tell(32), Read(1, 1)}},
      {"a seek to 0 after reading stays", 10, {Read(4, 4), Seek(0), Tell(4)}},
      {"a seek past the end stops at the end and marks it",
       100,
       {Read(10, 10), Seek(1000, false), Tell(100), Eof(true), Read(4, 0), Tell(100), Eof(true)}},
      {"a seek to the very end is no end of input yet", 100, {Seek(100), Tell(100), Eof(false), Read(1, 0), Eof(true)}},
      {"reads advance by the bytes actually read", 10, {Seek(6), Read(100, 4), Tell(10), Read(5, 0), Tell(10)}},
      {"a seek to the largest position", 8, {Seek(std::numeric_limits<uint64_t>::max(), false), Tell(8), Eof(true)}},
  };
  for (const StreamCase& c : cases) {
    DataInputStream in;
    in.OpenData(Block(c.size));
    quenz_test::RunInputStreamCase(in, c);
  }
}

TEST(DataInputStream, AReaderTrustingDamagedSizesEnds) {
  // A record walk that seeks past each record by its size field: with sizes that point far beyond the
  // data it must reach the end of input instead of spinning.
  DataInputStream in;
  in.OpenData(QByteArray(64, '\xff'));
  int records = 0;
  // The cap of 1000 lets a stream that never reaches its end fail the test instead of hanging it.
  while (!in.Eof() && records < 1000) {
    uint32_t size = 0;
    if (in.Read(&size, sizeof size) < sizeof size) break;
    // The sum is taken in 64 bits: 4 + 4294967295 gives 4294967299, far past the 64 bytes, so the
    // seek stops at the end and marks it. In 32 bits it would wrap to 3. The record is still
    // counted, hence the expected 1.
    in.Seek(static_cast<uint64_t>(in.Tell()) + size);
    ++records;
  }
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(records, 1);
}

TEST(DataInputStream, ReopeningStartsOver) {
  DataInputStream in;
  in.OpenData(Block(4));
  uint8_t buf[8];
  EXPECT_EQ(in.Read(buf, 8), 4u);
  EXPECT_TRUE(in.Eof());
  // Opening again must clear both the end mark left by the short read and the old position.
  in.OpenData(Block(3));
  EXPECT_FALSE(in.Eof());
  EXPECT_EQ(in.Tell(), 0);
  EXPECT_EQ(in.Read(buf, 3), 3u);
}

TEST(DataInputStream, NeverOpenedReadsNothing) {
  DataInputStream in;
  uint8_t buf[4];
  // An unopened stream is not at its end until a read comes up short, just like an opened one.
  EXPECT_FALSE(in.Eof());
  EXPECT_EQ(in.Read(buf, 4), 0u);
  EXPECT_TRUE(in.Eof());
}

TEST(DataOutputStream, ForwardSeeksPadWithZeros) {
  DataOutputStream out;
  ASSERT_TRUE(out.OpenMemory());
  EXPECT_EQ(out.Tell(), 0);
  EXPECT_EQ(out.Write("0123456789", 10), 10u);
  EXPECT_EQ(out.Tell(), 10);
  // Going from 10 to 32 writes 22 zero bytes at once; the block has its full size before anything
  // else is written.
  EXPECT_TRUE(out.Seek(32));
  EXPECT_EQ(out.Tell(), 32);
  const QByteArray data = out.GetData();
  ASSERT_EQ(data.size(), 32);
  EXPECT_EQ(data.left(10), QByteArray("0123456789"));
  EXPECT_EQ(data.mid(10), QByteArray(22, '\0'));

  EXPECT_TRUE(out.Seek(16)) << "a seek back reports success";
  EXPECT_EQ(out.Tell(), 32) << "and leaves the position";
  EXPECT_EQ(out.Write("", 0), 0u);
  EXPECT_EQ(out.Tell(), 32);
  // Lands at 32, not at the 16 asked for above, so the block grows to 33 bytes and nothing is
  // overwritten.
  EXPECT_EQ(out.Write("x", 1), 1u);
  EXPECT_EQ(out.GetData().size(), 33);
}

TEST(DataOutputStream, WritesFailUntilOpened) {
  DataOutputStream out;
  EXPECT_EQ(out.Write("ab", 2), 0u);
  // -1 means there is no usable position, both before opening and after a failed seek.
  EXPECT_EQ(out.Tell(), -1);
  EXPECT_FALSE(out.Seek(8));
  ASSERT_TRUE(out.OpenMemory());
  EXPECT_EQ(out.Write("ab", 2), 2u);
  EXPECT_EQ(out.Tell(), 2);
  ASSERT_TRUE(out.OpenMemory());
  EXPECT_EQ(out.Tell(), 0) << "opening again starts a new block";
  EXPECT_TRUE(out.GetData().isEmpty());
}

TEST(DataOutputStream, AnImpossibleSeekFailsTheStream) {
  DataOutputStream out;
  out.OpenMemory();
  out.Write("ab", 2);
  // Reaching this position would take padding of almost 2^64 bytes.
  EXPECT_FALSE(out.Seek(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(out.Tell(), -1);
  EXPECT_EQ(out.Write("c", 1), 0u);
  EXPECT_EQ(out.GetData(), QByteArray("ab")) << "what was written stays";
}

// A whole database saved through the output adapter loads back through the input adapter.
TEST(StreamAdapters, DatabaseRoundTrip) {
  quenz::DataBase db;
  quenz::InputStream noTemplate;
  db.NewFromTemplate(noTemplate);
  ASSERT_TRUE(db.Opened);
  quenz::TAccount account;
  // The name ends in a character above U+FFFF, so the round trip also covers text that needs more
  // than one UTF-16 unit.
  account.Name = U"Wallet \U0001F4B0";
  account.Data.CurrencyID = db.Accounts().GetCurrencyID(db.Accounts().GetDefaultAccountID());
  const uint64_t id = db.Accounts().Add(account);
  ASSERT_NE(id, 0u);

  DataOutputStream out;
  ASSERT_TRUE(out.OpenMemory());
  ASSERT_EQ(db.Save(out), 0);
  const QByteArray bytes = out.GetData();
  EXPECT_GT(bytes.size(), 1024);

  quenz::DataBase loaded;
  DataInputStream in;
  ASSERT_TRUE(in.OpenData(bytes));
  ASSERT_EQ(loaded.Load(in), 0);
  // Load comes first, then Login, and only then are the accounts looked up, by the id the first
  // database handed out.
  ASSERT_TRUE(loaded.Login(0));
  EXPECT_EQ(loaded.Accounts().Get(id).Name, account.Name);
  EXPECT_EQ(loaded.Header.ID, db.Header.ID);

  // A cut file is refused as damaged, not read past its end.
  quenz::DataBase cut;
  DataInputStream shortIn;
  shortIn.OpenData(bytes.left(bytes.size() / 2));
  // Any nonzero code will do; the test does not settle which one a cut file gives.
  EXPECT_NE(cut.Load(shortIn), 0);
}

}  // namespace
