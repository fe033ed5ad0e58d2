/*
 * Checks how receipt JSON becomes splits with one transaction per line, by loading fixture files
 * and comparing the fields that result. Load() runs the reader with standard output captured,
 * because the opened-or-not digit and the parser message are printed there while success comes
 * back as the return value. Splits() builds on it for fixtures that must parse; two tests go
 * around the file layer and call ReadReceipt() and ParseDateTime() directly. Undated receipts take
 * the current time, so zone and clock are pinned before each test. Expected dates are days since
 * 1970 with the time as milliseconds of that day.
 */
#include "receipts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clock_fixture.h"

namespace {

using namespace quenz;
using nlohmann::json;

// 2024-03-15 22:30:00 UTC, which is 2024-03-16 01:30:00 in the zone UTC+3 the tests run in: "now" as a
// local wall-clock time is then a different day from the UTC one.
constexpr int64_t kWallSeconds = int64_t{19797} * 86400 + 22 * 3600 + 30 * 60;
// 22:30 plus three hours is 25:30, so the local day is one past 19797 and 5400 seconds old. Code
// that took the UTC day or the UTC time would miss one of these two values.
constexpr int32_t kLocalToday = 19798;
constexpr uint32_t kLocalNowMs = 5400 * 1000;

// 2019-03-05 14:07:00
constexpr int32_t kMarch5 = 17960;
// 14 h 7 min is 50820 s. With the day it makes 17960 * 86400 + 50820 = 1551794820, the count the
// ParseDateTime test expects.
constexpr uint32_t kAt1407 = 50'820'000;

class ReceiptsTest : public quenz::testing::FixedClockTest {
 protected:
  // The base set-up goes first so that the zone and time set here are the ones in force when a
  // test starts. POSIX zone strings count west of Greenwich as positive, which is why UTC+3 is
  // written with -3.
  void SetUp() override {
    FixedClockTest::SetUp();
    Zone("<+03>-3");
    clock::SetForTesting(kWallSeconds);
  }

  static std::string Fixture(const std::string& name) { return std::string(QUENZ_TEST_DATA_DIR) + "/receipts/" + name; }

  struct Outcome {
    bool Ok;
    std::string Out;  // what went to standard output
  };
  static Outcome Load(const std::string& path, std::vector<TSplit>& splits) {
    ::testing::internal::CaptureStdout();
    const bool ok = LoadReceipts(path, splits);
    // The capture works on the file descriptor, so text still held in the stdio buffer has to be
    // pushed out before it is collected.
    std::fflush(stdout);
    return {ok, ::testing::internal::GetCapturedStdout()};
  }
  // Loads a fixture that must parse and returns its splits.
  static std::vector<TSplit> Splits(const std::string& name) {
    std::vector<TSplit> splits;
    // The reader prints '1' for an opened file and adds nothing on success, so the exact match
    // also catches a stray message. These are EXPECTs because ASSERT needs a void function;
    // callers therefore assert the size before they index.
    const Outcome outcome = Load(Fixture(name), splits);
    EXPECT_TRUE(outcome.Ok) << name << ": " << outcome.Out;
    EXPECT_EQ(outcome.Out, "1") << name;
    return splits;
  }
  // The result refers into the given vector, which has to outlive it. For a missing name the
  // failure is recorded and a static default split gives the caller something valid to refer to;
  // of equal names the first one wins.
  static const TSplit& Named(const std::vector<TSplit>& splits, const std::u32string& name) {
    for (const TSplit& split : splits)
      if (split.Name == name) return split;
    ADD_FAILURE() << "no split named " << std::string(name.begin(), name.end());
    static const TSplit none;
    return none;
  }
};

std::vector<std::u32string> Names(const std::vector<TSplit>& splits) {
  std::vector<std::u32string> names;
  for (const TSplit& split : splits) names.push_back(split.Name);
  return names;
}

TEST_F(ReceiptsTest, FileShapesGiveTheirReceiptsInOrderAndExtendTheList) {
  const struct {
    const char* File;
    std::vector<std::u32string> Names;
  } cases[] = {
      // Each wrapper form once, the incomplete wrappers skipped, "document" looked for before "ticket",
      // receipts without lines (also an empty "items" beside "products") leaving no trace.
      {"wrappers.json", {U"Under document", U"Under ticket", U"Bare", U"Document before ticket", U"Last"}},
      // At the top level an object is the receipt itself; its wrapper members mean nothing there.
      {"object_document.json", {}},
      {"scalar.json", {}},
      // Only the first value is read; the broken text after it does not matter.
      {"trailing.json", {U"First"}},
      {"deep_limit.json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    // With one split already in the list, a reader that cleared or replaced the list would lose
    // "kept".
    std::vector<TSplit> splits(1);
    splits[0].Name = U"kept";
    const Outcome outcome = Load(Fixture(c.File), splits);
    EXPECT_TRUE(outcome.Ok);
    EXPECT_EQ(outcome.Out, "1");
    std::vector<std::u32string> expected{U"kept"};
    expected.insert(expected.end(), c.Names.begin(), c.Names.end());
    EXPECT_EQ(Names(splits), expected);
  }
}

TEST_F(ReceiptsTest, FilesThatDoNotParseReportTheParserMessageAndLeaveTheListAlone) {
  // Opened is the first character printed. A file that cannot be opened is still parsed as empty
  // input, so missing.json and empty.json differ only in that digit. The last path names an
  // existing file up to its NUL: cut there, it would open trailing.json and load successfully.
  const struct {
    std::string Path;
    char Opened;
    const char* InMessage;
  } cases[] = {
      {Fixture("missing.json"), '0', "end of input"},
      {Fixture("empty.json"), '1', "end of input"},
      {Fixture("truncated.json"), '1', "parse error"},
      {Fixture("not_json.txt"), '1', "parse error"},
      {Fixture("overflow.json"), '1', "overflow"},
      {Fixture("lone_surrogate.json"), '1', "surrogate"},
      {Fixture("control_char.json"), '1', "control character"},
      {Fixture("deep_over.json"), '1', "nested deeper than 256"},
      {Fixture("trailing.json") + std::string(1, '\0'), '0', "end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    std::vector<TSplit> splits(1);
    splits[0].Name = U"kept";
    const Outcome outcome = Load(c.Path, splits);
    EXPECT_FALSE(outcome.Ok);
    // One digit, at least one character of message and the newline make three; this also keeps
    // front() and back() off an empty string.
    ASSERT_GE(outcome.Out.size(), 3u);
    EXPECT_EQ(outcome.Out.front(), c.Opened);
    EXPECT_EQ(outcome.Out.back(), '\n');
    EXPECT_EQ(outcome.Out.find('\n'), outcome.Out.size() - 1) << "one line only";
    EXPECT_NE(outcome.Out.find(c.InMessage), std::string::npos) << outcome.Out;
    EXPECT_EQ(Names(splits), std::vector<std::u32string>{U"kept"});
  }
}

TEST_F(ReceiptsTest, HostilyDeepNestingFailsWithoutExhaustingTheStack) {
  const std::string path = ::testing::TempDir() + "quenz_receipts_deep.json";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Each round opens two levels, an object and an array, and closes neither: 400000 levels in 2
    // MB. A limit of 256 is used up after 128 rounds, so the message has to be about nesting and
    // not about the missing end.
    for (int i = 0; i < 200000; ++i) std::fputs("{\"items\":[", file);
    std::fclose(file);
  }
  std::vector<TSplit> splits;
  const Outcome outcome = Load(path, splits);
  std::remove(path.c_str());
  EXPECT_FALSE(outcome.Ok);
  EXPECT_NE(outcome.Out.find("nested deeper"), std::string::npos) << outcome.Out.substr(0, 200);
  EXPECT_TRUE(splits.empty());
}

TEST_F(ReceiptsTest, ItemsReceiptFillsTheSplitAndCountsIntegerSumsInHundredths) {
  const std::vector<TSplit> splits = Splits("single.json");
  ASSERT_EQ(splits.size(), 1u);
  const TSplit& split = splits[0];
  EXPECT_EQ(split.Name, U"ООО \"Ромашка\"");
  EXPECT_EQ(split.Comment, U"Москва, ул. Тверская, 1");
  EXPECT_EQ(split.Data.DocumentNumber, 41235u);
  EXPECT_EQ(split.Data.AccountID, 1u);  // no cash paid
  EXPECT_DOUBLE_EQ(split.Total, 123.45);
  EXPECT_EQ(split.Data.Date.Val, kMarch5);
  EXPECT_EQ(split.Data.Time.Val, kAt1407);
  EXPECT_EQ(split.Data.Cleared, 0);
  EXPECT_EQ(split.Header.ID, 0u);

  ASSERT_EQ(split.Transactions.size(), 3u);  // "products" is not read beside "items"
  // Integer sums beside "items" are hundredths, so 9900 reads as 99.0. The third row holds the
  // defaults of a line: empty name, sum 0, quantity 1.
  const struct {
    std::u32string Name;
    double Sum, Quantity;
  } lines[] = {{U"Молоко", 99.0, 2.0}, {U"Хлеб", 45.5, 0.5}, {U"", 0.0, 1.0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TTransaction& line = split.Transactions[i];
    EXPECT_EQ(line.Name, lines[i].Name);
    EXPECT_DOUBLE_EQ(line.Data.WithdrawAmount, lines[i].Sum);
    EXPECT_DOUBLE_EQ(line.Data.Quantity, lines[i].Quantity);
    EXPECT_EQ(line.Data.Date.Val, kMarch5);
    EXPECT_EQ(line.Data.Time.Val, kAt1407);
    EXPECT_EQ(line.Data.Cleared, 0);
    EXPECT_EQ(line.Data.WithdrawAccountID, 0u);
    EXPECT_EQ(line.Data.TargetAmount, 0.0);
    EXPECT_EQ(line.Header.ID, 0u);
  }
}

TEST_F(ReceiptsTest, ProductsReceiptTakesSumsAsTheyStand) {
  const std::vector<TSplit> splits = Splits("products.json");
  ASSERT_EQ(splits.size(), 1u);
  const TSplit& split = splits[0];
  EXPECT_EQ(split.Name, U"Kiosk");
  EXPECT_EQ(split.Comment, U"Station square");
  EXPECT_EQ(split.Data.AccountID, 0u);  // cash paid
  EXPECT_DOUBLE_EQ(split.Total, 123.45);  // a floating total is not scaled
  EXPECT_EQ(split.Data.Date.Val, kLocalToday);  // undated: the new split's "now"
  EXPECT_EQ(split.Data.Time.Val, kLocalNowMs);
  ASSERT_EQ(split.Transactions.size(), 2u);
  EXPECT_EQ(split.Transactions[0].Name, U"Tea");
  // Under "products" a sum of 9900 is not divided; an "items" line would give 99.0 for it.
  EXPECT_DOUBLE_EQ(split.Transactions[0].Data.WithdrawAmount, 9900.0);
  EXPECT_DOUBLE_EQ(split.Transactions[0].Data.Quantity, 3.0);
  EXPECT_DOUBLE_EQ(split.Transactions[1].Data.WithdrawAmount, 2.5);
  EXPECT_DOUBLE_EQ(split.Transactions[1].Data.Quantity, 1.0);
}

TEST_F(ReceiptsTest, DateForms) {
  const std::vector<TSplit> splits = Splits("dates.json");
  // Before 1970 the day is rounded down: -3600 s is day -1 with 82800 s left, where plain integer
  // division would give day 0 and a negative time. Seconds are held to the unsigned 32-bit range,
  // so negative ones become 0, and 4294967295 is 49710 * 86400 + 23295. A "dateTime" of another
  // type or null counts as second 0, while a text that does not match gives the local now.
  const struct {
    std::u32string Name;
    int32_t Date;
    uint32_t Time;
  } cases[] = {
      {U"long", kMarch5, kAt1407},
      {U"seconds", kMarch5, kAt1407},  // "dateTime" decides over "date"
      {U"short", kMarch5, kAt1407},
      {U"floating seconds", kMarch5, kAt1407},
      {U"long before 1970", -1, 23 * 3600 * 1000},
      {U"short before 1970", -1, (23 * 3600 + 59 * 60) * 1000},
      {U"negative seconds", 0, 0},
      {U"huge seconds", 49710, 23295 * 1000},  // 4294967295 s
      {U"dateTime of another type", 0, 0},
      {U"dateTime null", 0, 0},
      {U"long not matching", kLocalToday, kLocalNowMs},
      {U"short not matching", kLocalToday, kLocalNowMs},
      {U"date of another type", kLocalToday, kLocalNowMs},
      {U"no date", kLocalToday, kLocalNowMs},
  };
  ASSERT_EQ(splits.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
    const TSplit& split = Named(splits, c.Name);
    EXPECT_EQ(split.Data.Date.Val, c.Date);
    EXPECT_EQ(split.Data.Time.Val, c.Time);
    ASSERT_EQ(split.Transactions.size(), 1u);
    EXPECT_EQ(split.Transactions[0].Data.Date.Val, c.Date);
    EXPECT_EQ(split.Transactions[0].Data.Time.Val, c.Time);
  }
}

TEST_F(ReceiptsTest, MembersOfOtherTypesCountAsMissing) {
  const std::vector<TSplit> splits = Splits("wrong_types.json");
  ASSERT_EQ(splits.size(), 2u);

  const TSplit& first = splits[0];
  EXPECT_EQ(first.Name, U"");  // "user" exists, so "shopName" is not consulted
  EXPECT_EQ(first.Comment, U"Consulted address");
  EXPECT_EQ(first.Data.DocumentNumber, 0u);
  // Without a usable cash sum the account is 1, the same as for a receipt with no cash paid.
  EXPECT_EQ(first.Data.AccountID, 1u);
  EXPECT_EQ(first.Total, 0.0);
  ASSERT_EQ(first.Transactions.size(), 3u);  // every element is a line, whatever it holds
  for (const TTransaction& line : first.Transactions) {
    EXPECT_EQ(line.Name, U"");
    EXPECT_EQ(line.Data.WithdrawAmount, 0.0);
    EXPECT_EQ(line.Data.Quantity, 1.0);
  }

  const TSplit& second = splits[1];
  EXPECT_EQ(second.Name, U"Shop");
  EXPECT_EQ(second.Comment, U"");
  EXPECT_EQ(second.Data.DocumentNumber, 7u);
  EXPECT_EQ(second.Data.AccountID, 1u);
  ASSERT_EQ(second.Transactions.size(), 1u);
  EXPECT_EQ(second.Transactions[0].Name, U"x");
  EXPECT_EQ(second.Transactions[0].Data.WithdrawAmount, 0.0);
  EXPECT_EQ(second.Transactions[0].Data.Quantity, 1.0);
}

TEST_F(ReceiptsTest, NumbersBeyondTheFieldsAreHeldAtTheirEnds) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const std::vector<TSplit> splits = Splits("huge_numbers.json");
  ASSERT_EQ(splits.size(), 6u);
  // Document numbers outside 32 bits stop at 0 or 4294967295 instead of wrapping round.
  const struct {
    uint32_t DocumentNumber;
    uint64_t AccountID;
  } cases[] = {{kMax, 0}, {0, 1}, {3, 1}, {kMax, 1}, {0, 0}, {kMax, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(splits[i].Data.DocumentNumber, cases[i].DocumentNumber);
    EXPECT_EQ(splits[i].Data.AccountID, cases[i].AccountID);
  }
  EXPECT_DOUBLE_EQ(splits[0].Total, -123.45);
  EXPECT_DOUBLE_EQ(splits[1].Total, 1e23);  // too long for an integer: a floating value, unscaled
  ASSERT_EQ(splits[0].Transactions.size(), 2u);
  // The largest unsigned 64-bit integer is still an integer and is scaled; read through a signed
  // type it would be -1 and give -0.01.
  EXPECT_DOUBLE_EQ(splits[0].Transactions[0].Data.WithdrawAmount, 18446744073709551615.0 / 100.0);
  EXPECT_DOUBLE_EQ(splits[0].Transactions[0].Data.Quantity, 1e308);
  EXPECT_DOUBLE_EQ(splits[0].Transactions[1].Data.WithdrawAmount, -2.5);
  EXPECT_DOUBLE_EQ(splits[0].Transactions[1].Data.Quantity, -1.0);
  EXPECT_DOUBLE_EQ(splits[1].Transactions[0].Data.WithdrawAmount, -9223372036854775808.0 / 100.0);
}

TEST_F(ReceiptsTest, TextsAreCodePointsAndIllFormedBytesBecomeReplacementCharacters) {
  const std::vector<TSplit> good = Splits("texts.json");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].Name, U"Кофейня ☕\U0001F9FE");
  // Seven letters, a space and two symbols. UTF-16 units would number 11, because the last symbol
  // lies outside the basic plane.
  EXPECT_EQ(good[0].Name.size(), 10u);
  // The NUL is added as a separate character because a string built from a literal ends at its
  // first NUL.
  EXPECT_EQ(good[0].Comment, std::u32string(U"Smile \U0001F600 nul ") + U'\0' + U" end");
  ASSERT_EQ(good[0].Transactions.size(), 1u);
  EXPECT_EQ(good[0].Transactions[0].Name, U"éé");

  const std::vector<TSplit> bad = Splits("invalid_utf8.json");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].Name, U"Caf\uFFFD");
  EXPECT_EQ(bad[0].Comment, U"\uFFFDx");  // a cut sequence is one replacement
  ASSERT_EQ(bad[0].Transactions.size(), 1u);
  // Overlong form, encoded surrogate, a byte never used, a stray continuation byte.
  EXPECT_EQ(bad[0].Transactions[0].Name, U"\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD|\uFFFD");
}

TEST_F(ReceiptsTest, ValuesBuiltInMemoryAreCheckedAsStrictly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // JSON text cannot express NaN or infinity, so they reach ReadReceipt() only in an object built
  // by code. The library does not check UTF-8 when it stores a string, so both cut sequences
  // arrive as they are.
  json receipt = {
      {"user", std::string("Sh\xF0\x9Fop")},
      {"fiscalDocumentNumber", nan},
      {"cashTotalSum", nan},
      {"totalSum", inf},
      {"dateTime", -inf},
      {"items", {{{"name", std::string("\xE2\x82")}, {"sum", nan}, {"quantity", inf}}}},
  };
  TSplit split;
  // Starting from 5 tells "left alone" apart from "set to 0", which is what happens to the sum of
  // a line.
  split.Total = 5;
  ReadReceipt(receipt, split);
  EXPECT_EQ(split.Name, U"Sh\uFFFDop");
  EXPECT_EQ(split.Data.DocumentNumber, 0u);
  EXPECT_EQ(split.Data.AccountID, 1u);
  EXPECT_EQ(split.Total, 5.0);  // not a finite number: left as it was
  EXPECT_EQ(split.Data.Date.Val, 0);
  EXPECT_EQ(split.Data.Time.Val, 0u);
  ASSERT_EQ(split.Transactions.size(), 1u);
  EXPECT_EQ(split.Transactions[0].Name, U"\uFFFD");
  EXPECT_EQ(split.Transactions[0].Data.WithdrawAmount, 0.0);
  EXPECT_EQ(split.Transactions[0].Data.Quantity, 1.0);

  TSplit fromArray;
  ReadReceipt(json::array({1, 2}), fromArray);
  EXPECT_TRUE(fromArray.Transactions.empty());
  EXPECT_EQ(fromArray.Data.Cleared, 0);
}

TEST_F(ReceiptsTest, ParseDateTimeCountsTheFieldsAsUtcOrGivesLocalNow) {
  // The expected now is 19798 * 86400 + 5400 = 1710552600, three hours past the true UTC count of
  // 1710541800: the local wall clock is counted as if it were UTC, like the parsed fields. A
  // negative result such as -3600 is a valid time, so callers cannot take it for an error.
  const struct {
    std::u32string Text, Pattern;
    int64_t Seconds;
  } cases[] = {
      {U"2019-03-05T14:07:00", U"%Y-%m-%dT%H:%M:%S", 1551794820},
      {U"2019-03-05T14:07:00+05:00", U"%Y-%m-%dT%H:%M:%S", 1551794820},  // the rest is not read
      {U"05/03/2019 14:07", U"%d/%m/%Y %H:%M", 1551794820},
      {U"1969-12-31T23:00:00", U"%Y-%m-%dT%H:%M:%S", -3600},
      {U"not a date", U"%Y-%m-%dT%H:%M:%S", int64_t{kLocalToday} * 86400 + kLocalNowMs / 1000},
      {U"", U"%Y", int64_t{kLocalToday} * 86400 + kLocalNowMs / 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    EXPECT_EQ(ParseDateTime(c.Text, c.Pattern), c.Seconds);
  }
}

}  // namespace
