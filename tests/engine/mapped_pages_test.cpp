// Pages given back a step at a time from inside a block that something else shares the edges of (a heap
// block's header, the bytes of a neighbour).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mapped_pages.h"

namespace quenz::testing {
namespace {

TEST(GiveBackPages, ZeroesOnlyThePagesWhollyInsideAndLeavesTheEdges) {
  constexpr size_t kPage = 4096;
  // More than one step of a megabyte, the range starting and ending inside a page.
  constexpr size_t kBlock = (size_t{5} << 20) / 2 + 3 * kPage;
  MappedPages block(kBlock);
  uint8_t* bytes = block.data();
  std::memset(bytes, 0xAB, kBlock);
  const size_t from = 100;
  const size_t to = kBlock - 2 * kPage + 7;
  GiveBackPages(bytes + from, to - from);

  const size_t firstWhole = kPage;            // the page after the one the range starts in
  const size_t endWhole = to / kPage * kPage;  // the page the range ends in is kept
  for (size_t i = 0; i < kBlock; i += 509) {
    const bool given = i >= firstWhole && i < endWhole;
    ASSERT_EQ(bytes[i], given ? 0 : 0xAB) << i;
  }
  for (size_t i : {firstWhole - 1, firstWhole, endWhole - 1, endWhole, to - 1, to, from - 1, from})
    EXPECT_EQ(bytes[i], i >= firstWhole && i < endWhole ? 0 : 0xAB) << i;
  // Written again, the pages hold what is written.
  bytes[firstWhole] = 7;
  EXPECT_EQ(bytes[firstWhole], 7);
  // A range within one page gives nothing back.
  GiveBackPages(bytes + 10, 100);
  EXPECT_EQ(bytes[10], 0xAB);
}

}  // namespace
}  // namespace quenz::testing
