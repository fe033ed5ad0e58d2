/*
 * Checks a UTF-32 text type the size of one pointer: that an empty text reads as an empty,
 * terminated string, that texts compare, convert and join as a u32string would, and that copies,
 * moves and self-assignment keep the units.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>


namespace {

using namespace quenz;

TEST(Text, EmptyTextHoldsNoBlockAndReadsAsTheEmptyString) {
  static_assert(sizeof(TText) == sizeof(void*));
  TText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(std::u32string(t), U"");
  EXPECT_EQ(t.data()[0], U'\0');
  t = U"x";
  t = std::u32string();  // an empty assignment frees what was held
  EXPECT_TRUE(t.empty());
}

TEST(Text, ReadsComparesAndConvertsLikeTheStringItHolds) {
  const std::u32string wide = U"Caf\u00e9 \U0001F600";
  struct Case {
    TText text;
    std::u32string expect;
  };
  Case cases[] = {{TText(wide), wide}, {TText(U"a"), U"a"}, {TText(std::u32string_view(U"bc")), U"bc"}, {TText(), U""}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.expect.size());
    EXPECT_EQ(std::u32string(c.text), c.expect);
    EXPECT_EQ(std::u32string_view(c.text), c.expect);
    EXPECT_TRUE(c.text == c.expect && c.expect == c.text);
    EXPECT_EQ(c.text.data()[c.text.size()], U'\0');
    EXPECT_EQ(c.text < U"b", c.expect < U"b");
    EXPECT_EQ(c.text + U"!", c.expect + U"!");
  }
  EXPECT_TRUE(TText(U"a") < TText(U"ab"));
  EXPECT_NE(TText(U"a"), TText(U"b"));
}

TEST(Text, CopiesMovesAndAssignmentsFromItselfKeepTheUnits) {
  TText a = U"hello";
  TText b = a;
  // A moved-from text must read as empty, a promise std::string does not make.
  TText c = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b, U"hello");
  EXPECT_EQ(c, U"hello");
  c = c;
  // The view points into the block that the assignment replaces, so the units have to be copied
  // before that block is let go.
  c = c.View().substr(1);  // a view of its own block
  EXPECT_EQ(c, U"ello");
  c += U"!";
  EXPECT_EQ(c, U"ello!");
  c.clear();
  EXPECT_TRUE(c.empty());
}

}  // namespace
