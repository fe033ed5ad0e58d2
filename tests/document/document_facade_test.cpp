// The data facade: amount texts for a table of currencies, values and locales, the owner password and
// texts, and formatting from inside a queue block.
#include <QLocale>

#include <algorithm>

#include "currency.h"
#include "schedule.h"
#include "transactions.h"
#include "document_fixture.h"

namespace {

// The tests compare what a Document returns as text or rows with fixed strings or with the
// engine's own answer. A FormatCase is one row of the amount table: FormatTest stores a currency
// built from it, sets the locale and formats the value. The FacadeTest cases cover missing
// records, account currencies, calls from the queue, and the password and texts, while
// FacadeTreesTest fills a small database in SetUp and checks the account and transaction rows.
// Work on the database itself runs inside blocks on the document's queue. The default QLocale is
// shared by the whole process, so tests that set it put it back.
struct FormatCase {
  const char* locale;
  double value;
  int decimals;
  const char32_t* symbol;
  bool alignRight;
  bool addSymbol;
  const char16_t* expected;
};

// Shown by its fields, so that the listing of the tests (and ctest's names made from it) stays the same on
// every build.
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.locale << ' ' << c.value << ' ' << c.decimals << " decimals" << (c.alignRight ? ", right" : "")
       << (c.addSymbol ? ", symbol" : "");
}

class FormatTest : public DocumentFixture, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // Restoring the locale here rather than in the test body also covers a run that a failed ASSERT
  // has cut short.
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    DocumentFixture::TearDown();
  }
};

TEST_P(FormatTest, AmountText) {
  const FormatCase& c = GetParam();
  Document document;
  document.newFromTemplate({"en"});
  uint64_t currency = 0;
  // sync returns only after the block has run, so capturing locals by reference is sound and the
  // ID is ready on the next line.
  document.queue().sync([&] {
    quenz::TCurrency record;
    record.Symbol = c.symbol;
    // The cast keeps the table's largest value, 200, since a uint8_t holds up to 255. The capping
    // is therefore left to format.
    record.Data.Decimals = uint8_t(c.decimals);
    record.Data.AlignRight = c.alignRight;
    currency = document.database()->AddCurrency(record);
  });
  ASSERT_NE(currency, 0u);
  // format takes its separators from the default locale, so this must come before the call: 1234.5
  // reads 1,234.50 under en_US and 1.234,50 under de_DE.
  QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
  EXPECT_EQ(document.format(c.value, currency, c.addSymbol), QString::fromUtf16(c.expected));
}

// AlignRight puts the symbol after the number. On the left it goes before the minus sign, so
// -1234.567 with two decimals gives $-1,234.57. An empty symbol adds nothing even when one is
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    ::testing::Values(
        FormatCase{"en_US", 1234.5, 2, U"$", false, true, u"$1,234.50"},
        FormatCase{"en_US", 1234.5, 2, U"$", false, false, u"1,234.50"},
        FormatCase{"en_US", -1234.567, 2, U"$", false, true, u"$-1,234.57"},
        FormatCase{"de_DE", 1234.5, 2, U"€", true, true, u"1.234,50€"},
        FormatCase{"ru_RU", 1234567.25, 2, U"₽", true, true, u"1\u00a0234\u00a0567,25₽"},
        FormatCase{"en_US", 12.25, 0, U"¥", false, true, u"¥12"},
        FormatCase{"en_US", 2, 3, U"", false, true, u"2.000"},
        FormatCase{"en_US", 2, 3, U"", true, true, u"2.000"},
        // Correctly rounded from the binary value: 2.675 is stored as 2.67499999...
        FormatCase{"en_US", 2.675, 2, U"", false, false, u"2.67"},
        FormatCase{"en_US", 1e-14, 2, U"$", false, true, u"$0.00"},
        FormatCase{"en_US", -1e-14, 2, U"$", false, true, u"$0.00"},
        FormatCase{"de_DE", -1e-14, 3, U"", false, false, u"0,000"},
        // A value that rounds to zero shows no minus sign either.
        FormatCase{"en_US", -0.001, 2, U"", false, false, u"0.00"},
        // A damaged record's decimals are capped at what a double carries.
        FormatCase{"en_US", 1, 200, U"", false, false, u"1.00000000000000000"}));

class FacadeTest : public DocumentFixture {};

TEST_F(FacadeTest, MissingCurrencyFormatsWithTheDefaultsOfANewCurrency) {
  Document document;
  document.newFromTemplate({"en"});
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  // No currency has this ID, so the defaults apply: two decimals and no symbol, although a symbol
  // is requested.
  EXPECT_EQ(document.format(5, 987654321, true), QStringLiteral("5.00"));
  QLocale::setDefault(QLocale::system());
}

TEST_F(FacadeTest, AccountAmountsUseTheAccountsCurrency) {
  Document document;
  document.newFromTemplate({"en"});
  uint64_t account = 0;
  document.queue().sync([&] {
    quenz::TCurrency record;
    record.Symbol = U"kr";
    record.Data.Decimals = 1;
    record.Data.AlignRight = true;
    quenz::TAccount a;
    a.Name = U"Wallet";
    // The currency is added first because the account stores the ID that AddCurrency returns.
    a.Data.CurrencyID = document.database()->AddCurrency(record);
    account = document.database()->Accounts().Add(a);
  });
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  // The account leads to its currency: 3.24 with one decimal becomes 3.2, and the right-aligned
  // symbol follows it.
  EXPECT_EQ(document.formatAccount(3.24, account, true), QStringLiteral("3.2kr"));
  QLocale::setDefault(QLocale::system());
}

TEST_F(FacadeTest, FormattingFromAQueueBlockDoesNotWaitForTheQueue) {
  Document document;
  document.newFromTemplate({"en"});
  QString text;
  // The block already occupies the queue, so if format waited for the queue in turn, neither could
  // finish and the test would hang instead of failing.
  document.queue().sync([&] { text = document.format(1, 0, false); });
  EXPECT_FALSE(text.isEmpty());
  // Also while other blocks wait behind it.
  for (int i = 0; i < 20; ++i) document.queue().async([&] { document.format(2, 0, true); });
  // The blocks queued above hold a reference to the document. Waiting for them here keeps it alive
  // until the last one has run.
  document.queue().sync([] {});
}

TEST_F(FacadeTest, OwnerPasswordAndTexts) {
  // This document has never been given a database, and asking for the password must still give an
  // empty text.
  Document closed;
  EXPECT_TRUE(closed.getAdminPassword().isEmpty());
  Document document;
  document.newFromTemplate({"en"});
  EXPECT_TRUE(document.getAdminPassword().isEmpty());
  uint64_t textID = 0;
  document.queue().sync([&] {
    // The accented and Cyrillic letters show that the engine's UTF-32 strings reach QString
    // unharmed.
    document.database()->SetPassword(U"sécret", U"hint");
    textID = document.database()->SetText(0, U"Привет");
  });
  EXPECT_EQ(document.getAdminPassword(), QStringLiteral("sécret"));
  EXPECT_EQ(document.getString(textID), QStringLiteral("Привет"));
  EXPECT_TRUE(document.getString(123456789).isEmpty());
}

}  // namespace

namespace {

// Prepares one group with a visible and a closed account. Only the visible one has transactions,
// and the tests rely on that difference.
class FacadeTreesTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    document_.newFromTemplate({"en"});
    document_.queue().sync([&] {
      quenz::DataBase& db = *document_.database();
      quenz::TAccGroup group;
      group.Name = U"Bank";
      std::unique_ptr<quenz::TBaseEntry> entry = std::make_unique<quenz::TAccGroup>(group);
      // The group is saved before the accounts because each account carries the group's ID.
      group_ = db.SaveEntry(entry, db.Now());
      open_ = account(db, U"Open", group_, true);
      closed_ = account(db, U"Closed", group_, false);
      // Three withdrawals of 10, 11 and 12, all dated today and all from the open account.
      for (int i = 0; i < 3; ++i) {
        quenz::TTransaction t;
        t.Data.WithdrawAccountID = open_;
        t.Data.WithdrawAmount = 10 + i;
        t.Data.Date = quenz::QDate::Today();
        t.Data.Cleared = 1;
        // A failure here leaves only the lambda, but GoogleTest skips the test body after a fatal
        // failure in SetUp.
        ASSERT_NE(db.Transactions().Add(t, quenz::TSchedule{}), 0u);
      }
    });
  }
  // An account with Visible set to false is what the document treats as closed.
  static uint64_t account(quenz::DataBase& db, const std::u32string& name, uint64_t group, bool visible) {
    quenz::TAccount a;
    a.Name = name;
    a.Data.GroupID = group;
    a.Data.Visible = visible;
    return db.Accounts().Add(a);
  }
  // Keeps the order of the rows, which the check that an account directly follows its group
  // depends on.
  static std::vector<uint64_t> ids(const std::vector<ViewNodePtr>& rows) {
    std::vector<uint64_t> out;
    for (const auto& row : rows) out.push_back(row->ID);
    return out;
  }

  Document document_;
  uint64_t group_ = 0, open_ = 0, closed_ = 0;
};

TEST_F(FacadeTreesTest, AccountsWithoutClosedOnesKeepTheirGroupRow) {
  std::vector<ViewNodePtr> rows;
  document_.queue().sync([&] { rows = document_.getAccounts(); });
  const auto shown = ids(rows);
  EXPECT_NE(std::find(shown.begin(), shown.end(), group_), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), open_), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), closed_), shown.end());
  // The group row comes right before its accounts.
  const auto at = std::find(shown.begin(), shown.end(), group_);
  ASSERT_NE(at + 1, shown.end());
  EXPECT_EQ(*(at + 1), open_);

  document_.setShowClosedAccounts(true);
  document_.queue().sync([&] { rows = document_.getAccounts(); });
  const auto all = ids(rows);
  EXPECT_NE(std::find(all.begin(), all.end(), closed_), all.end());
  // Switching closed accounts on must add exactly one row, so the group row is not repeated and
  // nothing else appears.
  EXPECT_EQ(all.size(), shown.size() + 1);
}

TEST_F(FacadeTreesTest, TransactionsTreeHasOneRowPerTopLevelNodeForEachGrouping) {
  // Each pair is the grouping code and whether rows are by days. The two calls below take them in
  // opposite order.
  for (const auto& [groupBy, byDays] : {std::pair{2, true}, std::pair{3, false}, std::pair{5, false}}) {
    std::vector<ViewNodePtr> rows;
    size_t expected = 0;
    document_.queue().sync([&] {
      // The expected count comes from the engine in the same block as the facade's rows, so no
      // other block can change the data in between.
      expected = document_.database()->Transactions().GetTree(byDays, groupBy, 0, {}).size();
      rows = document_.getTransactionsGroupedBy(groupBy, byDays, 0, {});
    });
    EXPECT_EQ(rows.size(), expected) << groupBy;
    ASSERT_FALSE(rows.empty()) << groupBy;
    if (byDays) EXPECT_EQ(rows.front()->Type, ViewNode::kDay);
    // Only the chosen accounts: the account set reaches the engine.
    document_.queue().sync([&] {
      // The closed account has no transactions, so grouping by days must give no rows at all. If
      // the account set were dropped on the way, the open account's rows would show up.
      expected = document_.database()->Transactions().GetTree(byDays, groupBy, 0, {closed_}).size();
      rows = document_.getTransactionsGroupedBy(groupBy, byDays, 0, {closed_});
    });
    EXPECT_EQ(rows.size(), expected) << groupBy;
    if (byDays) EXPECT_TRUE(rows.empty());
  }
}

}  // namespace
