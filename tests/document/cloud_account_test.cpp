/*
 * Checks how a stored cloud account is turned into text and back, and which cloud file names count
 * as belonging to a given database. The account tests write a CloudAccount with text(), read it
 * with parse(), and in one case fetch the address from a fake local server before writing the
 * account anew. The name tests compare the parser of change image names with its yes/no form and
 * with the builder of such names.
 */
#include "cloud_account.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "cloud_file_names.h"
#include "dropbox_client.h"
#include "fake_dropbox_server.h"

namespace {

TEST(CloudAccountTest, TextIsWrittenInItsOneLineFrame) {
  EXPECT_EQ((CloudAccount{QStringLiteral("anna@example.org"), QStringLiteral("sl.abc")}).text(),
            QStringLiteral("{ \"account\": \"anna@example.org\", \"token\": \"sl.abc\" }"));
  // An empty account is still written as a key with an empty string, not left out.
  EXPECT_EQ((CloudAccount{QString(), QStringLiteral("t")}).text(), QStringLiteral("{ \"account\": \"\", \"token\": \"t\" }"));
  // What JSON must escape is escaped, and the text still reads back as the same account.
  const CloudAccount odd{QStringLiteral("a\"b\\c\nd\u00e9"), QStringLiteral("sl.x")};
  // The quote, the backslash and the line break are escaped, while the accented letter stays as it
  // is.
  EXPECT_EQ(odd.text(), QStringLiteral("{ \"account\": \"a\\\"b\\\\c\\nd\u00e9\", \"token\": \"sl.x\" }"));
  const auto back = CloudAccount::parse(odd.text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->account, odd.account);
  EXPECT_EQ(back->token, odd.token);
}

TEST(CloudAccountTest, MalformedTextsGiveNoAccount) {
  // The token must be a non-empty JSON string without spaces or line breaks. The \r\n case is
  // escaped inside the JSON, so the token has to be judged after decoding. The last text is well
  // formed and fails only by its length of some 70000 characters.
  const QString texts[] = {
      QString(),
      QStringLiteral("   "),
      QStringLiteral("not json"),
      QStringLiteral("[\"token\"]"),
      QStringLiteral("\"sl.abc\""),
      QStringLiteral("{ \"account\": \"a@b.c\" }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": 12345 }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": null }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": [\"sl.abc\"] }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": \"\" }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": \"two words\" }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": \"sl.abc\\r\\nX-Evil: 1\" }"),
      QStringLiteral("{ \"account\": \"a@b.c\", \"token\": \"sl.abc\" "),
      QStringLiteral("{ \"token\": \"") + QString(70000, QLatin1Char('a')) + QStringLiteral("\" }"),
  };
  // Only the first 80 characters are printed, so the oversized text doesn't flood a failure
  // message.
  for (const QString& text : texts) EXPECT_FALSE(CloudAccount::parse(text).has_value()) << text.left(80).toStdString();
}

TEST(CloudAccountTest, AccountThatIsMissingOrNotAStringReadsAsEmpty) {
  // Unlike the token, the account is optional: a number in its place, here 7, reads as empty and
  // doesn't reject the text.
  for (const QString& text : {QStringLiteral("{\"token\":\"sl.abc\"}"), QStringLiteral("{\"account\":7,\"token\":\"sl.abc\"}"),
                              QStringLiteral("{\"account\":\"\",\"token\":\"sl.abc\"}")}) {
    const auto a = CloudAccount::parse(text);
    ASSERT_TRUE(a) << text.toStdString();
    EXPECT_TRUE(a->account.isEmpty());
    EXPECT_EQ(a->token, QStringLiteral("sl.abc"));
  }
}

TEST(CloudAccountTest, MissingAddressIsFilledFromTheServiceAnswer) {
  FakeDropboxServer server;
  server.setToken(QStringLiteral("sl.round-trip"));
  server.setAccount(QStringLiteral("boris@example.net"));
  const auto stored = CloudAccount::parse(QStringLiteral("{\"account\": \"\", \"token\": \"sl.round-trip\"}"));
  ASSERT_TRUE(stored);
  auto client = DropboxClient::makeUserClient(stored->token, server.settings());
  ASSERT_NE(client, nullptr);
  // Stays unset when the request fails or no answer comes, which an empty address couldn't tell
  // apart.
  std::optional<QString> email;
  QEventLoop loop;
  client->getCurrentAccount([&](const DropboxResult<DropboxAccount>& r) {
    if (r.ok()) email = r.value().email;
    loop.quit();
  });
  // Bounds the wait to 20 seconds: without an answer the loop ends and the check of email fails,
  // where the test would otherwise hang.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(email);
  const QString text = CloudAccount{*email, stored->token}.text();
  EXPECT_EQ(text, QStringLiteral("{ \"account\": \"boris@example.net\", \"token\": \"sl.round-trip\" }"));
  const auto again = CloudAccount::parse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->account, *email);
  EXPECT_EQ(again->token, stored->token);
}

TEST(CloudFileNamesTest, OnlyTheSnapshotAndThisDatabasesImagesPass) {
  const uint64_t id = 123;
  // An unset stamp means the name must be refused; zero can't serve for that, as 123.0 is a valid
  // name with stamp 0.
  struct Case {
    QString name;
    std::optional<uint64_t> stamp;
  };
  // A valid name is the ID, one dot and the stamp, both in plain decimal without sign or leading
  // zeros, so each stamp has one spelling. The largest 64-bit value passes, and one more is
  // refused, not wrapped round to 0.
  const Case cases[] = {
      {QStringLiteral("123.17661234560000"), 17661234560000ull},
      {QStringLiteral("123.0"), 0},
      {QStringLiteral("123.18446744073709551615"), UINT64_MAX},
      {QStringLiteral("123.18446744073709551616"), std::nullopt},
      {QStringLiteral("1234.5"), std::nullopt},  // another database whose ID begins with this one
      {QStringLiteral("12.35"), std::nullopt},
      {QStringLiteral("123."), std::nullopt},
      {QStringLiteral("123"), std::nullopt},
      {QStringLiteral("123.5.tmp"), std::nullopt},
      {QStringLiteral("123.5a"), std::nullopt},
      {QStringLiteral("123.-5"), std::nullopt},
      {QStringLiteral("123.+5"), std::nullopt},
      {QStringLiteral("123.05"), std::nullopt},
      {QStringLiteral("0123.5"), std::nullopt},
      {QStringLiteral("123.5/../x"), std::nullopt},
      {QStringLiteral("../123.5"), std::nullopt},
      {QStringLiteral("123.\u0665"), std::nullopt},  // a digit of another script
      {QStringLiteral("main"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CloudFileNames::changeImageStamp(c.name, id), c.stamp) << c.name.toStdString();
    EXPECT_EQ(CloudFileNames::isChangeImage(c.name, id), c.stamp.has_value()) << c.name.toStdString();
  }
  EXPECT_EQ(CloudFileNames::changeImageName(id, 17661234560000ull), QStringLiteral("123.17661234560000"));
  // The largest ID must survive building and checking without passing through a signed or narrower
  // type.
  EXPECT_TRUE(CloudFileNames::isChangeImage(CloudFileNames::changeImageName(UINT64_MAX, 1), UINT64_MAX));
  EXPECT_TRUE(CloudFileNames::isSnapshot(QStringLiteral("main")));
  // The snapshot's name is matched exactly: case, a suffix or a trailing space makes it another
  // file.
  for (const QString& name : {QStringLiteral("Main"), QStringLiteral("main.tmp"), QStringLiteral("main "), QString()})
    EXPECT_FALSE(CloudFileNames::isSnapshot(name)) << name.toStdString();
}

}  // namespace
