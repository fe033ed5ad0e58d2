/*
 * Pins down the stored form of entries byte by byte, and the registry that ties type numbers to
 * groups. An entry is written as a 40-byte header followed by its data; reading goes the other
 * way, with the parsed header's SecondaryType telling ReadData how many text units follow.
 */
#include "entry.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using namespace quenz;

std::vector<uint8_t> Record(TBaseEntry& e) {
  ByteWriter w;
  e.WriteHeader(w);
  e.WriteData(w);
  return w.Bytes();
}

TEST(Header, FortyLittleEndianBytesWithZeroPadding) {
  THeader h;
  h.ID = 0x0102030405060708ULL;
  h.LastModDate = 9;
  h.OwnerID = 10;
  h.Type = 200;
  h.SecondaryType = 1;
  h.Size = 168;
  h.Hidden = true;
  h.ReadOnly = false;
  ByteWriter w;
  h.Write(w);
  // Type starts at byte 24, SecondaryType at 28, Size at 32 and Hidden at 36.
  const std::vector<uint8_t> expect = {8, 7, 6, 5, 4, 3, 2, 1, 9, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0,
                                       0, 0, 0, 0, 200, 0, 0, 0, 1, 0, 0, 0, 168, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(w.Bytes(), expect);
  // Parse gets no length, so the buffer must hold the whole header.
  EXPECT_EQ(THeader::Parse(w.Bytes().data()), h);

  std::vector<uint8_t> odd = expect;
  odd[36] = 0x80;  // any non-zero byte is true
  odd[38] = 0xFF;  // padding is ignored
  EXPECT_TRUE(THeader::Parse(odd.data()).Hidden);
}

TEST(TextEntry, AbcIsFortySixBytes) {
  TStringEntry e(U"abc");
  e.Header.ID = 5;
  const auto bytes = Record(e);
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(bytes[24], 10);  // type
  EXPECT_EQ(bytes[28], 3);   // units
  EXPECT_EQ(bytes[32], 6);   // data bytes
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.end()), (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0}));
}

TEST(TextEntry, EmojiRoundTripsAsSurrogatePair) {
  TStringEntry e(U"\U0001F4B0 cash");
  const auto bytes = Record(e);
  const THeader h = THeader::Parse(bytes.data());
  // The emoji takes two UTF-16 units, the space one and "cash" four: 7 units, 14 bytes.
  EXPECT_EQ(h.SecondaryType, 7u);
  EXPECT_EQ(h.Size, 14u);
  TStringEntry back;
  ByteReader r(bytes.data() + 40, bytes.size() - 40);
  ASSERT_TRUE(back.ReadData(r, h.SecondaryType));
  EXPECT_EQ(back.Decoded(), U"\U0001F4B0 cash");
  EXPECT_EQ(back.Text(), u"\U0001F4B0 cash") << "kept as the stored units";

  // Copies own their units: emptying the original leaves them whole.
  const TStringEntry copy(back);
  // Starts with a text of its own, so the assignment has to replace units already held.
  TStringEntry assigned(U"other");
  assigned = back;
  ByteReader none(bytes.data(), 0);
  ASSERT_TRUE(back.ReadData(none, 0));
  EXPECT_TRUE(back.Text().empty());
  EXPECT_EQ(copy.Decoded(), U"\U0001F4B0 cash");
  EXPECT_EQ(assigned.Decoded(), U"\U0001F4B0 cash");
  EXPECT_EQ(assigned.Header.SecondaryType, 7u);
}

TEST(TextEntry, HostileUnitCountFailsWithoutAllocating) {
  const uint8_t six[6] = {'a', 0, 'b', 0, 'c', 0};
  TStringEntry e;
  ByteReader r(six, 6);
  // This count would need 8,589,934,590 bytes, while the reader holds six.
  EXPECT_FALSE(e.ReadData(r, 0xFFFFFFFFu));
  ByteReader r0(six, 0);
  EXPECT_TRUE(e.ReadData(r0, 0));
  EXPECT_TRUE(e.Text().empty());
}

TEST(TypeRegistry, SeventeenTypesWithTheirGroups) {
  struct Case {
    uint32_t type, group;
  } cases[] = {{10, 6},  {100, 0}, {101, 0}, {102, 0}, {103, 0}, {104, 5}, {105, 0}, {106, 4}, {107, 0},
               {108, 2}, {109, 4}, {110, 3}, {111, 4}, {200, 1}, {201, 0}, {202, 0}, {203, 0}};
  // With equal counts, a type added to the registry alone fails here until the table above gets
  // its row.
  ASSERT_EQ(std::size(cases), std::size(kEntryTypes));
  for (const auto& c : cases) EXPECT_EQ(GroupOfType(c.type), c.group) << c.type;
  // Unknown types also answer 0, which is a real group (type 100 is in it), so a 0 doesn't show
  // that a type is registered.
  EXPECT_EQ(GroupOfType(1), 0u);
  EXPECT_EQ(GroupOfType(999), 0u);
  EXPECT_EQ(CreateRegisteredEntry(1), nullptr);
  EXPECT_EQ(CreateRegisteredEntry(0), nullptr);

  // Every class the factory knows matches its registry row.
  for (const auto& info : kEntryTypes) {
    auto e = CreateRegisteredEntry(info.Type);
    // A registry row may have no class in the factory; such rows are passed over.
    if (!e) continue;
    EXPECT_EQ(e->Header.Type, info.Type);
    EXPECT_EQ(e->Header.SecondaryType, info.Version) << info.Type;
    EXPECT_EQ(e->Header.Size, info.DataSize) << info.Type;
    EXPECT_EQ(e->GetGroup(), info.Group) << info.Type;
    EXPECT_EQ(e->Header.ID, 0u);
  }
}

}  // namespace
