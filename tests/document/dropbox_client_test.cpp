/*
 * Runs the asynchronous Dropbox client against local test servers and checks what its handlers
 * receive: values, kinds of error, and limits on time and memory. A call returns at once and
 * answers through the event loop, so await() and spin() turn a loop until the handler has run or a
 * time is up. The fixture gives each of its tests a server, a client and a temporary folder; a
 * test that needs other limits alters a copy of the settings and has remake() build a new client.
 * Faults set with failNext() before a call decide how the server answers it. Log lines gather in
 * one list, which TearDown() searches for the token.
 */
#include "dropbox_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "fake_dropbox_server.h"

namespace {

using Kind = DropboxError::Kind;
using Fault = FakeDropboxServer::Fault;

// Every message the program logs while a test runs, to prove that the token is never among them.
QStringList& logLines() {
  // Kept in a function's static because a Qt message handler is a plain function and cannot carry
  // state of its own.
  static QStringList lines;
  return lines;
}
// Stores the message without passing it on, so nothing is printed while the handler is installed.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) { logLines().append(message); }

// Runs the event loop until the call's handler ran; a guard ends the wait of a handler that never runs.
template <typename T>
std::optional<DropboxResult<T>> await(const std::function<void(DropboxClient::Handler<T>)>& start, int guardMs = 20000) {
  // Stays empty when the guard ends the wait, which callers can tell from an error result. They
  // therefore test the optional first and the result inside it second.
  std::optional<DropboxResult<T>> out;
  QEventLoop loop;
  start([&out, &loop](const DropboxResult<T>& r) {
    out = r;
    loop.quit();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(guardMs);
  // A handler that ran within start() has already called quit(), and a QEventLoop forgets a quit
  // that comes before exec(). Entering the loop then would wait for the guard, 20 seconds by
  // default.
  if (!out) loop.exec();
  return out;
}

// Serves two needs: waiting in short steps for a condition, and giving a handler that must not run
// the time in which it would have run.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class DropboxClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousHandler_ = qInstallMessageHandler(captureLog);
    // Debug messages of the client's category are switched on, so that the search for the token
    // covers them as well.
    QLoggingCategory::setFilterRules(QStringLiteral("quenz.dropbox.debug=true"));
    server.setToken(QStringLiteral("sl.SECRET-token-4711"));
    ASSERT_TRUE(server.isListening());
    client = DropboxClient::makeUserClient(server.token(), settings());
    ASSERT_NE(client, nullptr);
  }
  // The client goes first, while messages are still captured, so anything it logs as it ends is
  // searched too. The list is shared by the whole program and is emptied for the next test.
  void TearDown() override {
    client.reset();
    qInstallMessageHandler(previousHandler_);
    for (const QString& line : logLines()) EXPECT_FALSE(line.contains(server.token())) << line.toStdString();
    logLines().clear();
  }
  // 3000 ms is ample for a local server; EveryCallTimesOut asks for 300 so that its hanging calls
  // end soon.
  DropboxSettings settings() const {
    DropboxSettings s = server.settings(3000);
    return s;
  }
  // Assigning the new client destroys the old one, and calls still under way in it are dropped
  // without an answer.
  void remake(const DropboxSettings& s) { client = DropboxClient::makeUserClient(server.token(), s); }

  // The result type is named because it cannot be deduced from a lambda passed as a std::function.
  // The generic parameter h then becomes the handler that ends the wait. The helpers below follow
  // the same pattern.
  std::optional<DropboxResult<DropboxListFolderResult>> list(const QString& path) {
    return await<DropboxListFolderResult>([&](auto h) { client->listFolder(path, h); });
  }
  std::optional<DropboxResult<DropboxListFolderResult>> listAll(const QString& path) {
    return await<DropboxListFolderResult>([&](auto h) { client->listFolderAll(path, h); });
  }
  std::optional<DropboxResult<DropboxDownloadResult>> download(const QString& path) {
    return await<DropboxDownloadResult>([&](auto h) { client->downloadData(path, h); });
  }
  std::optional<DropboxResult<DropboxDownloadResult>> downloadTo(const QString& path, const QString& file, bool overwrite) {
    return await<DropboxDownloadResult>([&](auto h) { client->downloadFile(path, file, overwrite, h); });
  }
  std::optional<DropboxResult<DropboxMetadata>> upload(const QString& path, const QString& file) {
    return await<DropboxMetadata>([&](auto h) { client->uploadFile(path, file, h); });
  }
  QString writeLocal(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one. The file is closed when f goes out of scope, so the bytes are on
    // disk when the caller gets the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  QtMessageHandler previousHandler_ = nullptr;
  QTemporaryDir dir;
  FakeDropboxServer server;
  // Declared last and therefore destroyed first: the client ends before the server it talks to and
  // the folder it writes to.
  std::unique_ptr<DropboxClient> client;
};

TEST(DropboxClientMakeTest, RefusesUnusableTokensAndHosts) {
  const QString token = QStringLiteral("sl.good-token");
  struct TokenCase {
    QString token;
    bool usable;
  };
  // The token goes into an HTTP header, so whatever could break that header is refused: nothing at
  // all, a space, a line break that would start a second header, letters outside ASCII, and 5000
  // characters.
  const TokenCase tokens[] = {
      {token, true}, {QString(), false}, {QStringLiteral("a b"), false}, {QStringLiteral("tok\r\nX-Evil: 1"), false},
      {QStringLiteral("tökén"), false}, {QString(5000, QLatin1Char('a')), false},
  };
  for (const TokenCase& c : tokens) {
    QString why;
    EXPECT_EQ(DropboxClient::makeUserClient(c.token, {}, &why) != nullptr, c.usable) << c.token.toStdString();
    EXPECT_EQ(DropboxClient::isUsableToken(c.token), c.usable);
    if (!c.usable) {
      EXPECT_FALSE(why.isEmpty());
    }
  }

  struct HostCase {
    QString url;
    bool usable;
  };
  const HostCase hosts[] = {
      {QStringLiteral("https://api.dropboxapi.com"), true},
      {QStringLiteral("http://127.0.0.1:8080"), true},
      {QStringLiteral("http://127.0.0.2:8080"), true},
      {QStringLiteral("http://[::1]:8080"), true},
      {QStringLiteral("http://api.dropboxapi.com"), false},
      {QStringLiteral("http://192.168.1.10:8080"), false},
      {QStringLiteral("http://localhost:8080"), false},
      {QStringLiteral("ftp://127.0.0.1"), false},
      {QStringLiteral("https://user:pw@api.dropboxapi.com"), false},
      {QStringLiteral("https://api.dropboxapi.com?x=1"), false},
      {QStringLiteral("not a url"), false},
  };
  for (const HostCase& c : hosts) {
    // Each address is tried in each of the three host fields while the other two keep their
    // defaults, so a check that misses one field is found. The reason given must not quote the
    // token.
    for (int which = 0; which < 3; ++which) {
      DropboxSettings s;
      (which == 0 ? s.apiHost : which == 1 ? s.contentHost : s.notifyHost) = QUrl(c.url);
      QString why;
      EXPECT_EQ(DropboxClient::makeUserClient(token, s, &why) != nullptr, c.usable) << c.url.toStdString() << which;
      EXPECT_EQ(DropboxClient::hostsProblem(s).isEmpty(), c.usable);
      EXPECT_FALSE(why.contains(token));
    }
  }
}

TEST(DropboxClientHashTest, ContentHashFollowsTheServiceBlocks) {
  // The service's published value for an empty file is the SHA-256 of nothing.
  EXPECT_EQ(DropboxClient::contentHash({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // More than one block: the hash is over the block digests, so it differs from the plain SHA-256.
  const QByteArray big(4 * 1024 * 1024 + 10, 'q');
  EXPECT_NE(DropboxClient::contentHash(big),
            QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
}

TEST_F(DropboxClientTest, CurrentAccountSendsTheTokenOnlyInTheAuthorizationHeader) {
  server.setAccount(QStringLiteral("anna@example.org"), QStringLiteral("Anna"));
  const auto r = await<DropboxAccount>([&](auto h) { client->getCurrentAccount(h); });
  ASSERT_TRUE(r && r->ok()) << (r ? r->error().text.toStdString() : "no answer");
  EXPECT_EQ(r->value().email, QStringLiteral("anna@example.org"));
  EXPECT_EQ(r->value().displayName, QStringLiteral("Anna"));
  const auto requests = server.requests();
  // One call makes one request, so the header and the body looked at below are all that was sent.
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].authorization, "Bearer " + server.token().toUtf8());
  EXPECT_FALSE(requests[0].body.contains(server.token().toUtf8()));
}

TEST_F(DropboxClientTest, ListingComesInPagesAndListFolderAllCollectsThemInOrder) {
  server.setPageSize(3);
  // File 17.i holds i bytes, so the size in a listing can be checked from the name alone: 17.4
  // must report 4.
  for (int i = 1; i <= 7; ++i) server.putFile(QStringLiteral("/Budget.sync/17.%1").arg(i), QByteArray(i, 'x'));
  server.addFolder(QStringLiteral("/Budget.sync/inner"));
  server.putFile(QStringLiteral("/Budget.sync/inner/deep"), "not listed");

  const auto first = list(QStringLiteral("/Budget.sync/"));  // the trailing "/" is the program's own form
  ASSERT_TRUE(first && first->ok()) << first->error().text.toStdString();
  EXPECT_EQ(first->value().entries.size(), 3);
  EXPECT_TRUE(first->value().hasMore);
  const auto second = await<DropboxListFolderResult>([&](auto h) { client->listFolderContinue(first->value().cursor, h); });
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value().entries.size(), 3);

  // Forgets the calls made page by page above, so that the count below belongs to listFolderAll()
  // alone. The folder holds 7 files and 1 folder, and pages of 3 give 3 + 3 + 2: one first call
  // and two continuations.
  server.clearRequests();
  const auto all = listAll(QStringLiteral("/Budget.sync"));
  ASSERT_TRUE(all && all->ok()) << all->error().text.toStdString();
  EXPECT_FALSE(all->value().hasMore);
  EXPECT_EQ(server.count(QStringLiteral("files/list_folder/continue")), 2);
  QStringList names;
  int files = 0;
  for (const DropboxMetadata& m : all->value().entries) {
    names << m.name;
    if (m.isFile()) {
      ++files;
      EXPECT_FALSE(m.rev.isEmpty());
      EXPECT_EQ(m.pathLower, QStringLiteral("/budget.sync/") + m.name.toLower());
      EXPECT_EQ(m.size, m.name.section(QLatin1Char('.'), -1).toInt());
    }
  }
  EXPECT_EQ(files, 7);
  EXPECT_EQ(names.size(), 8);
  // The inner folder is an entry like the files, but its content is not: a listing does not go
  // down into folders.
  EXPECT_TRUE(names.contains(QStringLiteral("inner")));
  EXPECT_FALSE(names.contains(QStringLiteral("deep")));
}

TEST_F(DropboxClientTest, ContinueAfterTheLastPageReportsChangesAndDeletions) {
  server.putFile(QStringLiteral("/B.sync/main"), "one");
  server.putFile(QStringLiteral("/B.sync/5.1"), "image");
  const auto all = listAll(QStringLiteral("/B.sync"));
  ASSERT_TRUE(all && all->ok());
  server.putFile(QStringLiteral("/B.sync/main"), "two");
  server.deleteEntry(QStringLiteral("/B.sync/5.1"));
  // The cursor of the last page marks the state the listing had reached. Continuing from it gives
  // what happened since: the rewritten file with its new revision and the removed one with the tag
  // Deleted.
  const auto changes = await<DropboxListFolderResult>([&](auto h) { client->listFolderContinue(all->value().cursor, h); });
  ASSERT_TRUE(changes && changes->ok());
  ASSERT_EQ(changes->value().entries.size(), 2);
  for (const DropboxMetadata& m : changes->value().entries) {
    if (m.name == QLatin1String("main")) EXPECT_EQ(m.rev, server.fileRev(QStringLiteral("/B.sync/main")));
    else EXPECT_EQ(m.tag, DropboxMetadata::Tag::Deleted);
  }
}

TEST_F(DropboxClientTest, MissingFolderIsARouteErrorOfPathNotFound) {
  const auto r = list(QStringLiteral("/Nothing.sync/"));
  ASSERT_TRUE(r && !r->ok());
  EXPECT_TRUE(r->error().isRouteError());
  EXPECT_TRUE(r->error().isPathNotFound());
  EXPECT_EQ(r->error().httpStatus, 409);
  const auto cursor = await<QString>([&](auto h) { client->listFolderGetLatestCursor(QStringLiteral("/Nothing.sync"), h); });
  ASSERT_TRUE(cursor && !cursor->ok());
  EXPECT_TRUE(cursor->error().isPathNotFound());
  // A cursor the server does not know is a route error too, yet not "path not found". Callers that
  // take the latter to mean a missing folder must not do so for a stale cursor.
  const auto stale = await<DropboxListFolderResult>([&](auto h) { client->listFolderContinue(QStringLiteral("nonsense"), h); });
  ASSERT_TRUE(stale && !stale->ok());
  EXPECT_TRUE(stale->error().isRouteError());
  EXPECT_FALSE(stale->error().isPathNotFound());
}

TEST_F(DropboxClientTest, LongPollWaitsForAChangeAndCarriesNoToken) {
  server.setLongPollWaitMs(10000);
  server.addFolder(QStringLiteral("/B.sync"));
  const auto cursor = await<QString>([&](auto h) { client->listFolderGetLatestCursor(QStringLiteral("/B.sync/"), h); });
  ASSERT_TRUE(cursor && cursor->ok());
  std::optional<DropboxResult<DropboxLongPollResult>> poll;
  client->listFolderLongpoll(cursor->value(), [&](const DropboxResult<DropboxLongPollResult>& r) { poll = r; });
  // The poll is waiting at the server: only a change can answer it within its wait.
  for (int i = 0; i < 200 && server.waitingLongPolls() == 0; ++i) spin(10);
  ASSERT_EQ(server.waitingLongPolls(), 1);
  EXPECT_FALSE(poll.has_value());
  server.putFile(QStringLiteral("/B.sync/5.1"), "new image");
  // Gives up after about 5 s, less than the 10 s the server would hold the poll, so an answer
  // within this loop was caused by the new file.
  for (int i = 0; i < 500 && !poll; ++i) spin(10);
  ASSERT_TRUE(poll && poll->ok()) << (poll ? poll->error().text.toStdString() : "no answer");
  EXPECT_TRUE(poll->value().changes);
  EXPECT_FALSE(poll->value().backoff.has_value());
  const auto requests = server.requests();
  // Putting a file on the test server is no request, so the last one recorded is the poll. It must
  // carry the token neither in a header nor in its body.
  EXPECT_TRUE(requests.last().authorization.isEmpty());
  EXPECT_FALSE(requests.last().body.contains(server.token().toUtf8()));
}

TEST_F(DropboxClientTest, LongPollWithoutChangesAnswersTheServiceBackoff) {
  server.setLongPollWaitMs(100);
  server.setLongPollBackoff(60);
  remake(server.settings(3000));
  server.addFolder(QStringLiteral("/B.sync"));
  const auto cursor = await<QString>([&](auto h) { client->listFolderGetLatestCursor(QStringLiteral("/B.sync"), h); });
  ASSERT_TRUE(cursor && cursor->ok());
  const auto poll = await<DropboxLongPollResult>([&](auto h) { client->listFolderLongpoll(cursor->value(), h); });
  ASSERT_TRUE(poll && poll->ok()) << poll->error().text.toStdString();
  EXPECT_FALSE(poll->value().changes);
  // The pause is optional: it is present here because the server asked for one, and absent in the
  // test above, where no pause was set. A caller has to test for it before reading the seconds.
  ASSERT_TRUE(poll->value().backoff.has_value());
  EXPECT_EQ(*poll->value().backoff, 60);
}

TEST_F(DropboxClientTest, DownloadIntoMemoryGivesBytesAndMetadataAlsoForNonAsciiNames) {
  // The length is given because the text contains a zero byte, at which a C string would end: 7
  // letters and 4 further bytes make 11.
  const QByteArray bytes("QDBPART\x01\x02\x00\xff", 11);
  const QString path = QStringLiteral("/Бюджет.sync/main");
  const QString rev = server.putFile(path, bytes);
  const auto r = download(path);
  ASSERT_TRUE(r && r->ok()) << r->error().text.toStdString();
  EXPECT_EQ(r->value().data, bytes);
  EXPECT_EQ(r->value().metadata.rev, rev);
  EXPECT_EQ(r->value().metadata.name, QStringLiteral("main"));
  EXPECT_EQ(r->value().metadata.pathDisplay, path);
  // The argument header is ASCII: the name travels as JSON escapes.
  const QByteArray arg = server.requests().last().apiArg;
  // The cast is needed where char is signed: a byte of 0x80 or more would be negative there, and
  // the comparison would let it pass.
  for (char c : arg) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(QJsonDocument::fromJson(arg).object().value(QStringLiteral("path")).toString(), path);

  const auto missing = download(QStringLiteral("/Бюджет.sync/17.99"));
  ASSERT_TRUE(missing && !missing->ok());
  EXPECT_TRUE(missing->error().isPathNotFound());
}

TEST_F(DropboxClientTest, DownloadIntoAFileIsAtomicAndHonoursOverwrite) {
  server.putFile(QStringLiteral("/B.sync/17.5"), "image bytes");
  const QString target = dir.filePath(QStringLiteral("17.5"));
  const auto r = downloadTo(QStringLiteral("/B.sync/17.5"), target, true);
  ASSERT_TRUE(r && r->ok()) << r->error().text.toStdString();
  EXPECT_EQ(r->value().destination, target);
  // The bytes went to the file, so the result carries the destination and no data. A download into
  // memory fills the data instead.
  EXPECT_TRUE(r->value().data.isEmpty());
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "image bytes");
  f.close();

  // The content on the server now differs from the local file. With overwrite off the call is
  // refused for the file's existence alone, and the old bytes stay.
  server.putFile(QStringLiteral("/B.sync/17.5"), "changed");
  const auto refused = downloadTo(QStringLiteral("/B.sync/17.5"), target, false);
  ASSERT_TRUE(refused && !refused->ok());
  EXPECT_EQ(refused->error().kind, Kind::Refused);

  // A download that fails on the way leaves the old file whole and no partial file beside it.
  server.failNext(QStringLiteral("files/download"), Fault{Fault::Kind::CorruptBody});
  const auto corrupt = downloadTo(QStringLiteral("/B.sync/17.5"), target, true);
  ASSERT_TRUE(corrupt && !corrupt->ok());
  EXPECT_EQ(corrupt->error().kind, Kind::BadAnswer);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "image bytes");
  f.close();
  // Hidden files are listed as well, because a partial file might be given a hidden name.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("17.5")});

  const auto missing = downloadTo(QStringLiteral("/B.sync/17.6"), dir.filePath(QStringLiteral("17.6")), true);
  ASSERT_TRUE(missing && !missing->ok());
  EXPECT_TRUE(missing->error().isPathNotFound());
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("17.6"))));
  // A missing local folder is an error of the Local kind: the client does not create the folder,
  // and the caller can tell it from a fault of the service.
  const auto nowhere = downloadTo(QStringLiteral("/B.sync/17.5"), dir.filePath(QStringLiteral("no/such/dir/x")), true);
  ASSERT_TRUE(nowhere && !nowhere->ok());
  EXPECT_EQ(nowhere->error().kind, Kind::Local);
}

TEST_F(DropboxClientTest, UploadOverwritesAndAnswersTheNewRevision) {
  const auto first = upload(QStringLiteral("/B.sync/main"), writeLocal(QStringLiteral("main"), "first snapshot"));
  ASSERT_TRUE(first && first->ok()) << first->error().text.toStdString();
  EXPECT_EQ(first->value().rev, server.fileRev(QStringLiteral("/B.sync/main")));
  EXPECT_EQ(first->value().name, QStringLiteral("main"));
  // The arguments travel as JSON in a header, while the body is the file itself. "overwrite" lets
  // a later upload replace the file without naming its old revision, and "mute" keeps the user's
  // other devices from announcing each one.
  const QJsonObject arg = QJsonDocument::fromJson(server.requests().last().apiArg).object();
  EXPECT_EQ(arg.value(QStringLiteral("mode")).toString(), QStringLiteral("overwrite"));
  EXPECT_TRUE(arg.value(QStringLiteral("mute")).toBool());
  EXPECT_FALSE(server.requests().last().body.isEmpty());

  const auto second = upload(QStringLiteral("/B.sync/main"), writeLocal(QStringLiteral("main"), "second"));
  ASSERT_TRUE(second && second->ok());
  EXPECT_NE(second->value().rev, first->value().rev);
  EXPECT_EQ(server.fileData(QStringLiteral("/B.sync/main")), "second");

  // An empty file is a proper upload and must not be taken for one that could not be read.
  const auto empty = upload(QStringLiteral("/B.sync/17.1"), writeLocal(QStringLiteral("17.1"), QByteArray()));
  ASSERT_TRUE(empty && empty->ok()) << empty->error().text.toStdString();
  EXPECT_EQ(empty->value().size, 0);
}

TEST_F(DropboxClientTest, UploadsThatCannotBeSentAreRefusedWithoutARequest) {
  DropboxSettings s = settings();
  s.maxUploadBytes = 10;
  remake(s);
  // One byte above the limit of 10 set above, the smallest file that is too big.
  const QString big = writeLocal(QStringLiteral("big"), QByteArray(11, 'x'));
  struct Case {
    QString path;
    QString file;
    Kind kind;
  };
  // The kind tells who has to act: Local when the file cannot be read, because it is missing or is
  // a folder; Refused when the client will not send it, because it is too big or the remote path
  // is empty or lacks its leading slash.
  const Case cases[] = {
      {QStringLiteral("/B.sync/main"), dir.filePath(QStringLiteral("missing")), Kind::Local},
      {QStringLiteral("/B.sync/main"), dir.path(), Kind::Local},
      {QStringLiteral("/B.sync/main"), big, Kind::Refused},
      {QStringLiteral("B.sync/main"), big, Kind::Refused},
      {QString(), big, Kind::Refused},
  };
  for (const Case& c : cases) {
    const auto r = upload(c.path, c.file);
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, c.kind) << c.path.toStdString() << " " << c.file.toStdString();
  }
  // Checked after all the cases: each was answered by the client itself and nothing went over the
  // network.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DropboxClientTest, BadAnswersAndHttpErrorsBecomeClearErrors) {
  DropboxSettings s = settings();
  s.maxJsonAnswerBytes = 4096;
  remake(s);
  server.addFolder(QStringLiteral("/B.sync"));
  struct Case {
    const char* name;
    Fault fault;
    Kind kind;
    int retryAfter;
  };
  // A retryAfter of -1 means that no pause was named. The 429 rows show both places it may come
  // from: 30 from the JSON body, 12 from the header. A redirect is reported and not followed. A
  // 409 is a route error only if its body is the expected JSON. An entry named "../x" is turned
  // down because such a name could lead out of the folder when used for a local file.
  const Case cases[] = {
      {"server error with Retry-After", Fault{Fault::Kind::Status, 503, "busy", 0, 7}, Kind::Server, 7},
      {"server error", Fault{Fault::Kind::Status, 500, "oops"}, Kind::Server, -1},
      {"rate limited", Fault{Fault::Kind::Status, 429, R"({"error_summary":"too_many_requests/","error":{"reason":{".tag":"too_many_requests"},"retry_after":30}})"},
       Kind::RateLimited, 30},
      {"rate limited with header", Fault{Fault::Kind::Status, 429, "", 0, 12}, Kind::RateLimited, 12},
      {"bad request text", Fault{Fault::Kind::Status, 400, "Error in call to API function"}, Kind::Http, -1},
      {"redirect", Fault{Fault::Kind::Status, 302, ""}, Kind::Http, -1},
      {"refusal without JSON", Fault{Fault::Kind::Status, 409, "<html>"}, Kind::BadAnswer, -1},
      {"JSON that is not the listing", Fault{Fault::Kind::Status, 200, R"({"entries": 5})"}, Kind::BadAnswer, -1},
      {"JSON array", Fault{Fault::Kind::Status, 200, "[1,2]"}, Kind::BadAnswer, -1},
      {"entry with a path for a name",
       Fault{Fault::Kind::Status, 200,
             R"({"entries":[{".tag":"file","name":"../x","rev":"1","size":1}],"cursor":"c","has_more":false})"},
       Kind::BadAnswer, -1},
      {"file without size",
       Fault{Fault::Kind::Status, 200, R"({"entries":[{".tag":"file","name":"x","rev":"1"}],"cursor":"c","has_more":false})"},
       Kind::BadAnswer, -1},
      {"malformed JSON", Fault{Fault::Kind::MalformedJson}, Kind::BadAnswer, -1},
      {"truncated", Fault{Fault::Kind::Truncated}, Kind::Network, -1},
      {"closed", Fault{Fault::Kind::Close}, Kind::Network, -1},
      {"huge", Fault{Fault::Kind::HugeBody, 200, {}, 0, -1, 100000}, Kind::BadAnswer, -1},
  };
  for (const Case& c : cases) {
    // Qt sends a request again once when a kept-alive connection closes under it: the fault must outlast that.
    server.failNext(QStringLiteral("files/list_folder"), c.fault, c.fault.kind == Fault::Kind::Close ? 3 : 1);
    const auto r = list(QStringLiteral("/B.sync"));
    // Removes what is left of a fault set for three requests, so that it cannot strike the next
    // case.
    server.clearFaults();
    ASSERT_TRUE(r.has_value()) << c.name;
    ASSERT_FALSE(r->ok()) << c.name;
    EXPECT_EQ(r->error().kind, c.kind) << c.name << ": " << r->error().text.toStdString();
    EXPECT_EQ(r->error().retryAfterSeconds, c.retryAfter) << c.name;
    EXPECT_FALSE(r->error().text.isEmpty()) << c.name;
    // None of these answers is a refusal by the route itself, so code that acts on route errors,
    // such as a missing folder, must not react to them.
    EXPECT_FALSE(r->error().isRouteError()) << c.name;
  }
  // The client is still sound afterwards.
  const auto r = list(QStringLiteral("/B.sync"));
  ASSERT_TRUE(r && r->ok());
}

TEST_F(DropboxClientTest, BadDownloadsBecomeErrors) {
  DropboxSettings s = settings();
  // The limit lies between the two files: "main" with 600 bytes fits and can fail only through its
  // fault, while "big" with 2000 fails by its size.
  s.maxDownloadBytes = 1000;
  remake(s);
  server.putFile(QStringLiteral("/B.sync/main"), QByteArray(600, 'm'));
  server.putFile(QStringLiteral("/B.sync/big"), QByteArray(2000, 'b'));
  struct Case {
    const char* name;
    Fault fault;
    Kind kind;
  };
  const Case cases[] = {
      {"malformed result header", Fault{Fault::Kind::MalformedJson}, Kind::BadAnswer},
      {"result header of a folder", Fault{Fault::Kind::BadResultHeader}, Kind::BadAnswer},
      {"bytes against the content hash", Fault{Fault::Kind::CorruptBody}, Kind::BadAnswer},
      {"truncated", Fault{Fault::Kind::Truncated}, Kind::Network},
      {"server error", Fault{Fault::Kind::Status, 500, "x"}, Kind::Server},
  };
  for (const Case& c : cases) {
    // Both ways of downloading must judge a bad answer alike. The one into a file must also leave
    // no file at the target, since none existed before.
    for (bool toFile : {false, true}) {
      server.failNext(QStringLiteral("files/download"), c.fault);
      const QString target = dir.filePath(QStringLiteral("main"));
      const auto r = toFile ? downloadTo(QStringLiteral("/B.sync/main"), target, true) : download(QStringLiteral("/B.sync/main"));
      ASSERT_TRUE(r && !r->ok()) << c.name;
      EXPECT_EQ(r->error().kind, c.kind) << c.name << ": " << r->error().text.toStdString();
      EXPECT_FALSE(QFile::exists(target)) << c.name;
    }
  }
  const auto big = download(QStringLiteral("/B.sync/big"));
  ASSERT_TRUE(big && !big->ok());
  EXPECT_EQ(big->error().kind, Kind::BadAnswer);
  const auto bigFile = downloadTo(QStringLiteral("/B.sync/big"), dir.filePath(QStringLiteral("big")), true);
  ASSERT_TRUE(bigFile && !bigFile->ok());
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("big"))));
}

TEST_F(DropboxClientTest, EveryCallTimesOut) {
  DropboxSettings s = server.settings(300);
  s.longPollWaitMs = 300;
  remake(s);
  server.addFolder(QStringLiteral("/B.sync"));
  server.putFile(QStringLiteral("/B.sync/main"), "x");
  const QString local = writeLocal(QStringLiteral("main"), "y");
  // Fetched while the server still answers, because the long-poll case below needs a cursor to
  // send.
  const auto cursor = await<QString>([&](auto h) { client->listFolderGetLatestCursor(QStringLiteral("/B.sync"), h); });
  ASSERT_TRUE(cursor && cursor->ok());
  struct Case {
    QString route;
    Fault fault;
    std::function<bool()> call;  // true when the call answered a time-out
  };
  // Takes the result of any call, whatever its value type. A call that never answered gives an
  // empty optional and counts as false, so only a reported time-out passes.
  auto timedOut = [](const auto& r) { return r && !r->ok() && r->error().kind == Kind::Timeout; };
  const Fault hang{Fault::Kind::Hang};
  // Answers after 3000 ms, ten times the limit of 300, so a slow server is treated like a silent
  // one.
  const Fault slow{Fault::Kind::Delay, 200, {}, 3000};
  const Case cases[] = {
      {QStringLiteral("users/get_current_account"), hang,
       [&] { return timedOut(await<DropboxAccount>([&](auto h) { client->getCurrentAccount(h); })); }},
      {QStringLiteral("files/list_folder"), slow, [&] { return timedOut(list(QStringLiteral("/B.sync"))); }},
      {QStringLiteral("files/list_folder/get_latest_cursor"), hang,
       [&] { return timedOut(await<QString>([&](auto h) { client->listFolderGetLatestCursor(QStringLiteral("/B.sync"), h); })); }},
      {QStringLiteral("files/list_folder/longpoll"), hang,
       [&] { return timedOut(await<DropboxLongPollResult>([&](auto h) { client->listFolderLongpoll(cursor->value(), h); })); }},
      {QStringLiteral("files/download"), hang, [&] { return timedOut(download(QStringLiteral("/B.sync/main"))); }},
      {QStringLiteral("files/upload"), hang, [&] { return timedOut(upload(QStringLiteral("/B.sync/main"), local)); }},
  };
  for (const Case& c : cases) {
    server.failNext(c.route, c.fault);
    EXPECT_TRUE(c.call()) << c.route.toStdString();
  }
  // A call that timed out must also be taken off the list of those under way, or each would stay
  // there until the client ends.
  EXPECT_EQ(client->pendingRequests(), 0);
}

TEST_F(DropboxClientTest, TheTokenStaysOutOfErrorTextsAndLogs) {
  server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::EchoToken, 400});
  server.addFolder(QStringLiteral("/B.sync"));
  const auto r = list(QStringLiteral("/B.sync"));
  ASSERT_TRUE(r && !r->ok());
  EXPECT_FALSE(r->error().text.contains(server.token()));
  // The token is removed from the text, but the rest of what the server said remains for whoever
  // has to find the cause.
  EXPECT_TRUE(r->error().text.contains(QLatin1String("bad header")));
  // A client with another token is refused: the answer names neither token.
  auto other = DropboxClient::makeUserClient(QStringLiteral("sl.other-secret"), settings());
  const auto refused = await<DropboxAccount>([&](auto h) { other->getCurrentAccount(h); });
  ASSERT_TRUE(refused && !refused->ok());
  EXPECT_EQ(refused->error().kind, Kind::Auth);
  EXPECT_FALSE(refused->error().text.contains(QLatin1String("sl.other-secret")));
  for (const QString& line : logLines()) EXPECT_FALSE(line.contains(QLatin1String("sl.other-secret")));
  EXPECT_FALSE(logLines().isEmpty());  // the failures were logged, so the check above saw them
}

TEST_F(DropboxClientTest, HandlersRunLaterAndNeverAfterCancelOrDestruction) {
  server.addFolder(QStringLiteral("/B.sync"));
  int answered = 0;
  // Refused at once, answered later all the same.
  client->listFolder(QStringLiteral("no slash"), [&](const auto& r) {
    EXPECT_FALSE(r.ok());
    ++answered;
  });
  // The path was refused inside the call, yet the handler has not run when the call returns.
  // Callers may thus finish setting up their own state first, whether or not the request was ever
  // sent.
  EXPECT_EQ(answered, 0);
  spin(50);
  EXPECT_EQ(answered, 1);

  const auto id = client->listFolder(QStringLiteral("/B.sync"), [&](const auto&) { ++answered; });
  client->cancel(id);
  // A refused call has an ID as well, and its answer, still waiting in the event loop, can be
  // cancelled like that of a real request.
  const auto refusedId = client->downloadData(QString(), [&](const auto&) { ++answered; });
  client->cancel(refusedId);
  server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::Hang});
  client->listFolder(QStringLiteral("/B.sync"), [&](const auto&) { ++answered; });
  // Gives the requests up to a second to reach the server. The cancelled one may never get there,
  // so the loop goes on after that time in any case.
  for (int i = 0; i < 100 && server.count(QStringLiteral("files/list_folder")) < 2; ++i) spin(10);
  EXPECT_EQ(client->pendingRequests(), 1);
  // The hanging call is still under way when its client ends. Its handler must be dropped and not
  // run with an error: the count stays at the single answer from the start.
  client.reset();
  spin(100);
  EXPECT_EQ(answered, 1);
}

}  // namespace

namespace {

TEST_F(DropboxClientTest, AHandlerMayDestroyTheClient) {
  server.putFile(QStringLiteral("/B.sync/main"), "x");
  const QString target = dir.filePath(QStringLiteral("main"));
  bool ran = false;
  // The handler destroys the client that is calling it. The client must therefore not touch its
  // own members once the handler has been called, and the file must already be in place by then.
  client->downloadFile(QStringLiteral("/B.sync/main"), target, true, [&](const auto& r) {
    EXPECT_TRUE(r.ok());
    ran = true;
    client.reset();
  });
  server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::Hang});
  // Still hanging when the other handler ends the client, so that the destruction has a second
  // call to drop.
  client->listFolder(QStringLiteral("/B.sync"), [&](const auto&) { ADD_FAILURE() << "answered after its client ended"; });
  for (int i = 0; i < 500 && !ran; ++i) spin(10);
  EXPECT_TRUE(ran);
  spin(50);
  EXPECT_TRUE(QFile::exists(target));
}

}  // namespace

namespace {

// ---- Hostile services -------------------------------------------------------------------------------------

// Whether `text` shows a run of at least 8 characters of the token's start once control characters are taken
// out (what a reader of the log would put together).
bool showsTokenRun(QString text, const QString& token) {
  // Without this, a token broken up in the text would pass: "sl.S", a line break and "ECRET" read
  // as one in a log, but a plain search finds no match.
  text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  return text.contains(token.left(8));
}

TEST_F(DropboxClientTest, AnswersThatNeverEndAreCutAtTheirBoundAsTheyArriveAlsoWhileTheClientIsBusy) {
  constexpr qint64 kFlood = 64 * 1024 * 1024;
  constexpr qint64 kJsonBound = 1024 * 1024;
  constexpr qint64 kDownloadBound = 4 * 1024 * 1024;
  // A proper result header, so that the downloads get as far as their endless body and are not
  // turned down at the header.
  const QByteArray fileHeader =
      R"({".tag":"file","name":"x","path_lower":"/b.sync/x","id":"id:1","rev":"0123456789","size":1})";
  enum class Call { Listing, Download, DownloadToFile, LongPoll };
  struct Case {
    const char* name;
    int status;
    Call call;
    Kind kind;
    qint64 bound;  // the most the client may hold of the answer, besides the network layer's read buffer
  };
  // The bounds for the listing and the download into memory are the ones set below. Error bodies
  // and long-poll answers are held to 64 KiB, which the test does not set. A download into a file
  // counts as 0 because its bytes go to disk as they come.
  const Case cases[] = {
      {"endless listing", 200, Call::Listing, Kind::BadAnswer, kJsonBound},
      {"endless long-poll answer", 200, Call::LongPoll, Kind::BadAnswer, 64 * 1024},
      {"endless error body", 500, Call::Listing, Kind::Server, 64 * 1024},
      {"endless download into memory", 200, Call::Download, Kind::BadAnswer, kDownloadBound},
      {"endless download into a file", 200, Call::DownloadToFile, Kind::BadAnswer, 0},
  };
  for (const Case& c : cases) {
    FloodServer flood(c.status, {{"Content-Type", "application/json"}, {"Dropbox-API-Result", fileHeader}},
                      "{\"entries\": [", kFlood);
    DropboxSettings s = settings();
    s.apiHost = s.contentHost = s.notifyHost = flood.url();
    // Far longer than any case takes: the bound ends each call, not a clock.
    s.requestTimeoutMs = s.transferIdleTimeoutMs = s.longPollWaitMs = 60000;
    s.maxJsonAnswerBytes = kJsonBound;
    s.maxDownloadBytes = kDownloadBound;
    remake(s);
    // The client's thread is busy for a while as the answer pours in, as it is while it redraws a window.
    QTimer::singleShot(50, [] { QThread::msleep(300); });
    std::optional<DropboxError> error;
    const QString file = dir.filePath(QStringLiteral("flood"));
    // An ASSERT inside a lambda leaves the lambda and not the test. The check of error after the
    // switch is what stops the test when no error was stored.
    auto expectError = [&](const auto& r) {
      ASSERT_TRUE(r.has_value()) << c.name;
      ASSERT_FALSE(r->ok()) << c.name;
      error = r->error();
    };
    switch (c.call) {
      case Call::Listing: expectError(list(QStringLiteral("/B.sync"))); break;
      case Call::Download: expectError(download(QStringLiteral("/B.sync/x"))); break;
      case Call::DownloadToFile: expectError(downloadTo(QStringLiteral("/B.sync/x"), file, true)); break;
      case Call::LongPoll:
        expectError(await<DropboxLongPollResult>([&](auto h) { client->listFolderLongpoll(QStringLiteral("c"), h); }));
        break;
    }
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->text.toStdString();
    // With status 500 the call has failed whatever the body says, so it stays a Server error and
    // its text need not speak of the size.
    if (c.status == 200) {
      EXPECT_TRUE(error->text.contains(QLatin1String("too large"))) << error->text.toStdString();
    }
    const qint64 slack = s.readBufferBytes + 256 * 1024;
    EXPECT_LE(client->peakBytesHeld(), c.bound + slack) << c.name;
    // The client's count alone would not show data read and thrown away. The server's side does:
    // less than 32 of the 64 MiB may have left it.
    EXPECT_LT(flood.sent(), kFlood / 2) << c.name << ": the client stopped reading at its bound";
    EXPECT_FALSE(QFileInfo::exists(file)) << c.name;
    // The flood server ends with this round, so the client that talks to it is ended before.
    client.reset();
  }
}

TEST_F(DropboxClientTest, ChunkedAnswersAreReadAndOneThatDripsForeverTimesOut) {
  server.addFolder(QStringLiteral("/B.sync"));
  server.putFile(QStringLiteral("/B.sync/x"), QByteArray(70000, 'x'));
  server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::Chunked, 200, {}, 0, -1, 7});
  const auto listed = list(QStringLiteral("/B.sync"));
  ASSERT_TRUE(listed && listed->ok()) << listed->error().text.toStdString();
  EXPECT_EQ(listed->value().entries.size(), 1);
  server.failNext(QStringLiteral("files/download"), Fault{Fault::Kind::Chunked, 200, {}, 0, -1, 4096});
  const auto fetched = download(QStringLiteral("/B.sync/x"));
  ASSERT_TRUE(fetched && fetched->ok()) << fetched->error().text.toStdString();
  EXPECT_EQ(fetched->value().data, QByteArray(70000, 'x'));
  // An error body that never ends, a byte at a time: the call's deadline ends it.
  DropboxSettings s = settings();
  // Bytes keep coming, so a clock that restarts with each of them would never run out. Only a
  // limit on the whole call can end it, and the result is a time-out although the server had
  // answered with status 500.
  s.requestTimeoutMs = 500;
  remake(s);
  server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::Drip, 500, {}, 10});
  const auto dripped = list(QStringLiteral("/B.sync"));
  ASSERT_TRUE(dripped && !dripped->ok());
  EXPECT_EQ(dripped->error().kind, Kind::Timeout) << dripped->error().text.toStdString();
}

TEST_F(DropboxClientTest, ListingsPastWhatAFolderHoldsGiveUpWithAClearError) {
  server.addFolder(QStringLiteral("/B.sync"));
  server.setEndlessListing(5);
  struct Case {
    const char* name;
    int pages;
    qint64 entries;
    qint64 bytes;
    const char* text;
  };
  // Each row sets one bound low and the other two out of reach, and the text proves which one
  // ended the listing. The cast comes before the shift because 1 << 40 does not fit an int.
  const Case cases[] = {
      {"pages", 20, 1000000, qint64(1) << 40, "never ends"},
      {"entries", 100000, 60, qint64(1) << 40, "more than 60 entries"},
      {"bytes", 100000, 1000000, 20000, "more than 20000 bytes"},
  };
  for (const Case& c : cases) {
    DropboxSettings s = settings();
    s.maxListPages = c.pages;
    s.maxListEntries = c.entries;
    s.maxListBytes = c.bytes;
    remake(s);
    server.clearRequests();
    const auto r = listAll(QStringLiteral("/B.sync"));
    ASSERT_TRUE(r && !r->ok()) << c.name;
    EXPECT_EQ(r->error().kind, Kind::BadAnswer) << c.name;
    EXPECT_TRUE(r->error().text.contains(QLatin1String(c.text))) << c.name << ": " << r->error().text.toStdString();
    EXPECT_LE(server.count(QStringLiteral("files/list_folder/continue")), std::min(c.pages, 25)) << c.name;
    // Listing page by page must not gather more than the bound on bytes allows, plus 64 KiB for
    // the page being read: with a bound of 20000 bytes that is 85536 at most.
    EXPECT_LE(client->peakBytesHeld(), std::min<qint64>(c.bytes, 60 * 1024) + 64 * 1024) << c.name;
  }
  // The default bounds end such a listing too: well before the pages that once were allowed.
  const DropboxSettings defaults;
  EXPECT_LE(defaults.maxListPages, 10000);
  EXPECT_LE(defaults.maxListBytes, qint64(128) * 1024 * 1024);
}

TEST_F(DropboxClientTest, NoRunOfTheTokenReachesAnErrorTextOrTheLog) {
  const QString token = server.token();
  server.addFolder(QStringLiteral("/B.sync"));
  struct Case {
    const char* name;
    int status;
    QString body;
  };
  // Each row defeats a plain search for the whole token: a control character or line break splits
  // it, the cut of the error text or of the server leaves a piece of it, and in the JSON row the
  // escape becomes a control character only when the answer is parsed.
  const Case cases[] = {
      {"echo with a control character inside", 400, QStringLiteral("bad header ") + token.left(9) + QChar(1) + token.mid(9)},
      {"echo with line breaks inside", 400, QStringLiteral("bad: ") + token.left(4) + QStringLiteral("\r\n") + token.mid(4)},
      {"echo cut by the excerpt", 400, QString(290, QLatin1Char('.')) + token},
      {"echo cut by the server", 400, QStringLiteral("header was ") + token.left(12)},
      {"summary of a refusal", 409,
       QStringLiteral(R"({"error_summary":"path/%1/","error":{".tag":"path"}})").arg(token.left(5) + QStringLiteral("\\u0007") + token.mid(5))},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the lines searched below belong to it. They must not be
    // empty, or the search would prove nothing.
    logLines().clear();
    server.failNext(QStringLiteral("files/list_folder"), Fault{Fault::Kind::Status, c.status, c.body.toUtf8()});
    const auto r = list(QStringLiteral("/B.sync"));
    ASSERT_TRUE(r && !r->ok()) << c.name;
    EXPECT_FALSE(showsTokenRun(r->error().text, token)) << c.name << ": " << r->error().text.toStdString();
    EXPECT_FALSE(showsTokenRun(r->error().summary, token)) << c.name;
    EXPECT_FALSE(logLines().isEmpty()) << c.name;
    for (const QString& line : logLines()) EXPECT_FALSE(showsTokenRun(line, token)) << c.name << ": " << line.toStdString();
  }
}

TEST_F(DropboxClientTest, DownloadedFilesAreTheOwnersOnly) {
  server.addFolder(QStringLiteral("/B.sync"));
  server.putFile(QStringLiteral("/B.sync/x"), "bytes");
  const QString file = dir.filePath(QStringLiteral("x"));
  const auto r = downloadTo(QStringLiteral("/B.sync/x"), file, true);
  ASSERT_TRUE(r && r->ok());
  // Qt reports the owner's rights a second time as those of the current user. Comparing for
  // equality, and not for these flags alone, shows that the group and all others have no rights.
  EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST(DropboxClientSetupTest, AppKeyAndDefaultHostsAreSetOnceAndChecked) {
  FakeDropboxServer server;
  // The key belongs to the whole program and may have been set earlier, so it is compared with its
  // former value and not with an empty one.
  const QString keyBefore = DropboxClient::appKey();
  EXPECT_FALSE(DropboxClient::setupWithAppKeyDesktop(QStringLiteral("ABCDEFGHIJKLMNO"), server.settings()));
  EXPECT_FALSE(DropboxClient::setupWithAppKeyDesktop(QStringLiteral("abc123"), server.settings()));
  DropboxSettings plain;
  plain.notifyHost = QUrl(QStringLiteral("http://notify.example.com"));
  // The key is well formed here; the setup fails because of the plain-http notify host. A setup
  // that fails must change nothing, the key included.
  EXPECT_FALSE(DropboxClient::setupWithAppKeyDesktop(QStringLiteral("abcdefghij12345"), plain));
  EXPECT_EQ(DropboxClient::appKey(), keyBefore);

  ASSERT_TRUE(DropboxClient::setupWithAppKeyDesktop(QStringLiteral("abcdefghij12345"), server.settings()));
  EXPECT_EQ(DropboxClient::appKey(), QStringLiteral("abcdefghij12345"));
  // Made without settings of its own, so it has to take the hosts from the setup above. The call
  // below then proves that requests really go there.
  auto client = DropboxClient::makeUserClient(server.token());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->settings().apiHost, server.url());
  std::optional<bool> ok;
  client->getCurrentAccount([&](const DropboxResult<DropboxAccount>& r) { ok = r.ok(); });
  for (int i = 0; i < 500 && !ok; ++i) spin(10);
  EXPECT_EQ(ok, std::optional<bool>(true));
  // Set up again without the test server's settings: they would outlast the server, and clients
  // made later without settings would call an address where nobody answers.
  ASSERT_TRUE(DropboxClient::setupWithAppKeyDesktop(QStringLiteral("abcdefghij12345")));
}

TEST(DropboxClientSetupTest, HostsComeFromTheUserSettings) {
  QTemporaryDir dir;
  // A file in the temporary folder, so the user's own settings are neither read nor changed.
  QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  EXPECT_EQ(DropboxSettings::fromSettings(settings).apiHost, DropboxSettings().apiHost);
  settings.setValue(QStringLiteral("dropbox/api_host"), QStringLiteral("http://127.0.0.1:1234"));
  settings.setValue(QStringLiteral("dropbox/notify_host"), QStringLiteral("http://notify.example.com"));
  // The plain-http notify host is read as it stands. The refusal comes later, from hostsProblem()
  // and makeUserClient(). A host without an entry, here the content host, keeps its default.
  const DropboxSettings s = DropboxSettings::fromSettings(settings);
  EXPECT_EQ(s.apiHost, QUrl(QStringLiteral("http://127.0.0.1:1234")));
  EXPECT_EQ(s.contentHost, DropboxSettings().contentHost);
  // A plain-http host in the settings makes no client.
  EXPECT_FALSE(DropboxClient::hostsProblem(s).isEmpty());
  EXPECT_EQ(DropboxClient::makeUserClient(QStringLiteral("sl.x"), s), nullptr);
}

}  // namespace
