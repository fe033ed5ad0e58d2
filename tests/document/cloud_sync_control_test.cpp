// The cloud account and the synchronisation control of documents, against the fake Dropbox server on
// loopback: the account text and its e-mail address, what a text that is no account does (nothing), the
// staged uploads, the per-database settings, and the one long-poll loop of the process with its waits on a
// virtual clock. No line of the log ever holds a token.
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <vector>

#include "backup_cache.h"
#include "cloud_account.h"
#include "conversions.h"
#include "document_fixture.h"
#include "dropbox.h"
#include "dropbox_client.h"
#include "fake_dropbox_server.h"

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

// Every message of the process while a test runs.
QMutex gLogMutex;
// Guarded by gLogMutex, since a message can come from whichever thread logs it. SetUp empties the
// list and TearDown searches it for tokens, so it holds the lines of one test at a time.
QStringList gLog;
// A Qt message handler is a plain function without state, hence the globals. The category goes in
// front as "category: message", so a search for text finds either part.
void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
  QMutexLocker lock(&gLogMutex);
  gLog << (context.category ? QString::fromLatin1(context.category) + u": "_s : QString()) + message;
}

// The scheduler of the synchronisation on a clock that moves only when the test says.
class VirtualClock {
 public:
  // The scheduler captures this clock, so it has to be replaced before the clock dies; TearDown
  // does that.
  void install() {
    Dropbox::setSchedulerForTesting([this](milliseconds delay, QObject* context, std::function<void()> task) {
      // Each requested wait is recorded here, whether or not its task ever runs, so a test can
      // check the waits without letting them pass.
      delays.push_back(delay.count());
      // Whether a context was given is stored apart from the pointer: a QPointer that is null
      // later cannot tell "none was given" from "it has been destroyed".
      tasks_.push_back({now_ + delay.count(), QPointer<QObject>(context), context != nullptr, std::move(task)});
    });
  }
  // Runs every task that falls due within `ms`, in the order they fall due, and the tasks they schedule.
  void advance(qint64 ms) {
    // The end is fixed before the loop, while new tasks count from the moving now_. With
    // advance(10), a task due at 4 that schedules another 5 later has that one run too, at 9.
    const qint64 until = now_ + ms;
    for (;;) {
      // Of tasks due at the same moment min_element returns the first, and erasing keeps the
      // order, so equal ones run in the order they were scheduled.
      auto next = std::min_element(tasks_.begin(), tasks_.end(),
                                   [](const Task& a, const Task& b) { return a.due < b.due; });
      if (next == tasks_.end() || next->due > until) break;
      // The task is moved out and erased before it runs, because running it may push onto tasks_
      // and invalidate the iterator.
      Task task = std::move(*next);
      tasks_.erase(next);
      // The clock stands at the due time while the task runs, so waits it asks for count from
      // there; the maximum keeps time from going backwards.
      now_ = std::max(now_, task.due);
      // A task whose context was destroyed while it waited is dropped; one scheduled without a
      // context runs regardless.
      if (!task.guarded || task.context) task.run();
    }
    // Time passes even if nothing was due, so the next wait counts from the end of this step.
    now_ = until;
  }
  // Counts tasks not yet due, including those whose context has gone, since they leave the list
  // only when they fall due.
  int pending() const { return int(tasks_.size()); }
  qint64 now() const { return now_; }
  std::vector<qint64> delays;

 private:
  struct Task {
    qint64 due;
    QPointer<QObject> context;
    bool guarded;
    std::function<void()> run;
  };
  qint64 now_ = 0;
  std::vector<Task> tasks_;
};

// Runs the account, upload and long-poll code over real loopback sockets, but with virtual timers
// and with the pass replaced by a recorder. A test therefore needs two kinds of waiting:
// clock_.advance() for scheduled delays, and qWaitFor or qWait for network answers and for work
// posted to the event loop.
class CloudSyncControlTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // Settings are redirected into the test's own folder before any document exists, so revisions
    // and dates stored by one test do not reach another.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("settings"));
    ASSERT_TRUE(server_.isListening());
    // Far longer than the 5 seconds the tests wait, so a poll stays open unless the test makes the
    // server answer it or the loop is stopped.
    server_.setLongPollWaitMs(30000);
    // Has to come before the first initDropbox(), so that the clients made there talk to the fake
    // server.
    ASSERT_TRUE(DropboxClient::setupWithAppKeyDesktop(u"abcdefghijklmno"_s, server_.settings()));
    clock_.install();
    // The first real wait after an error is 2 seconds and doubles from there; the longest one the
    // tests reach, 16 seconds, is far below the second value.
    Dropbox::setErrorWaitsForTesting(std::chrono::seconds(2), std::chrono::minutes(5));
    // The recorder notes the document and the upload flag and never calls the completion callback.
    // The cast down holds because the documents of these tests are all of type Document.
    Dropbox::setSyncPass([this](CloudDocument* document, const Dropbox::SyncDone&, bool upload) {
      passes_.push_back({static_cast<Document*>(document), upload});
    });
    {
      // The scope releases the lock before the handler is installed: collect() takes the same
      // non-recursive mutex.
      QMutexLocker lock(&gLogMutex);
      gLog.clear();
    }
    previousHandler_ = qInstallMessageHandler(collect);
    // The steps of the loop are trace lines, silent unless asked for.
    QLoggingCategory::setFilterRules(u"quenz.sync.info=true"_s);
  }
  void TearDown() override {
    // The loop is stopped and the documents are closed while the handler, the recorder and the
    // virtual clock are still in place, so what closing logs is searched as well and what it
    // schedules starts no real timer.
    Dropbox::stopLongPool();
    documents_.clear();
    // The handler goes back before the lock below is taken; a message logged by this thread under
    // that lock would otherwise wait for itself.
    qInstallMessageHandler(previousHandler_);
    QLoggingCategory::setFilterRules(QString());
    {
      QMutexLocker lock(&gLogMutex);
      for (const QString& line : gLog) {
        EXPECT_FALSE(line.contains(server_.token())) << "a log line holds the token: " << line.toStdString();
        // The check above knows only the server's present token; secrets_ covers those a test
        // noted earlier.
        for (const QString& extra : secrets_) EXPECT_FALSE(line.contains(extra)) << line.toStdString();
      }
    }
    // An empty function brings back the real pass and the real timers. The test versions capture
    // this fixture, so they must be gone before it is destroyed.
    Dropbox::setSyncPass({});
    Dropbox::setSchedulerForTesting({});
    Dropbox::setClockForTesting({});
    DropboxClient::setupWithAppKeyDesktop(u"abcdefghijklmno"_s, DropboxSettings());
    DocumentFixture::TearDown();
  }

  // A saved document whose database carries the account text and the cloud switch.
  Document* makeSynced(const QString& name, const QString& accountText, bool autoSync = true) {
    // The list owns the document, and the returned pointer stays valid as the list grows because
    // only the unique_ptr moves.
    documents_.push_back(makeFile(name));
    Document* document = documents_.back().get();
    // The header and the string slot are written directly on the document's queue, which does not
    // mark the document as changed; tests that later check isChanged() rely on that.
    document->queue().sync([&] {
      document->database()->SetDBString(quenz::TQuenzDB::kSlotCloudAccount, getwstring(accountText));
      document->database()->Header.AutoSync = autoSync;
    });
    return document;
  }
  QString accountTextOf(Document& document) {
    QString text;
    // Reads on the document's queue and blocks until it is done, so writes queued earlier are
    // already in the text.
    document.queue().sync(
        [&] { text = stringWithwstring(document.database()->GetDBString(quenz::TQuenzDB::kSlotCloudAccount)); });
    return text;
  }
  // Without an argument this is an account whose address is still empty, the form that makes
  // initDropbox() ask the service for it. It is also what a test expects to read back when nothing
  // was stored.
  QString tokenText(const QString& account = QString()) const { return CloudAccount{account, server_.token()}.text(); }
  static int logCount(const QString& text) {
    QMutexLocker lock(&gLogMutex);
    // Counts lines, not occurrences: a line that contains the text twice counts once.
    return int(std::count_if(gLog.begin(), gLog.end(), [&](const QString& line) { return line.contains(text); }));
  }
  static void change(Document& document, const std::u32string& name) {
    addAccount(document, name);
    document.writeAutosyncData();
    // The empty sync is a barrier: it returns once the work queued before it has run, so the
    // change image is written by then.
    document.queue().sync([] {});
  }
  int passesOf(Document* document) const {
    return int(std::count_if(passes_.begin(), passes_.end(), [&](const auto& p) { return p.first == document; }));
  }
  // Lets the event loop run until the server has seen `n` requests of the route.
  bool waitRequests(const QString& route, int n) {
    // The count is a total since the last clearRequests(), not an increase, so a second poll is
    // awaited with 2. It shows that a request arrived, not that its answer has been handled.
    return QTest::qWaitFor([&] { return server_.count(route) >= n; }, 5000);
  }

  FakeDropboxServer server_;
  VirtualClock clock_;
  // The pointers are only compared and never followed, so an entry may outlive its document.
  std::vector<std::pair<Document*, bool>> passes_;
  // Declared after the server, the clock and the recorded passes, so that even without TearDown
  // the documents would be destroyed before what they use.
  std::vector<std::unique_ptr<Document>> documents_;
  QStringList secrets_;
  // Stays null if SetUp stops at an earlier assertion; TearDown still runs then, and installing
  // null gives Qt's default handler.
  QtMessageHandler previousHandler_ = nullptr;
};

const QString kCursor = u"files/list_folder/get_latest_cursor"_s;
const QString kLongPoll = u"files/list_folder/longpoll"_s;
const QString kAccount = u"users/get_current_account"_s;
const QString kUpload = u"files/upload"_s;

// ---- The account ----------------------------------------------------------------------------------------

TEST_F(CloudSyncControlTest, AnEmptyAccountIsFilledFromTheServiceInTheOneLineFrame) {
  const QString emails[] = {u"anna@example.org"_s, u"o\"brien\\q@example.org"_s, u"имя@пример.рф"_s};
  for (const QString& email : emails) {
    server_.setAccount(email);
    server_.setToken(u"sl.to\"ken\\x"_s);
    // The request count starts afresh in each round, so that the check for one account request
    // below holds per document.
    server_.clearRequests();
    Document* document = makeSynced(u"acc%1.zrv"_s.arg(documents_.size()), tokenText());
    ASSERT_FALSE(document->isChanged());
    document->initDropbox();
    ASSERT_NE(document->dropboxClient(), nullptr);
    // The text is compared literally, spaces included, since the one-line frame itself is under
    // test. The token sl.to"ken\x, for example, must appear as "sl.to\"ken\\x".
    const QString expected = u"{ \"account\": %1, \"token\": %2 }"_s.arg(
        email == emails[0]   ? u"\"anna@example.org\""_s
        : email == emails[1] ? u"\"o\\\"brien\\\\q@example.org\""_s
                             : u"\"имя@пример.рф\""_s,
        u"\"sl.to\\\"ken\\\\x\""_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return accountTextOf(*document) == expected; }, 5000))
        << accountTextOf(*document).toStdString();
    const auto account = CloudAccount::parse(accountTextOf(*document));
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->account, email);
    EXPECT_EQ(account->token, server_.token());
    EXPECT_EQ(server_.count(kAccount), 1);
    // Changed without an undo step, for the next save.
    EXPECT_TRUE(QTest::qWaitFor([&] { return document->isChanged(); }, 5000));
    // The address is not an edit by the user, so undo must not be able to take it back.
    EXPECT_EQ(document->undoStack()->count(), 0);
    secrets_ << server_.token();
  }
}

TEST_F(CloudSyncControlTest, AFilledAccountIsNotAskedForAndAFailedRequestStoresNothing) {
  Document* filled = makeSynced(u"filled.zrv"_s, tokenText(u"known@example.org"_s));
  filled->initDropbox();
  ASSERT_NE(filled->dropboxClient(), nullptr);
  ASSERT_TRUE(waitRequests(u"files/list_folder/get_latest_cursor"_s, 0));

  // The failing answer repeats the token in its body; the search in TearDown then shows that
  // logging the error does not leak it.
  server_.failNext(kAccount, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::EchoToken, 500));
  Document* failing = makeSynced(u"failing.zrv"_s, tokenText());
  failing->initDropbox();
  ASSERT_TRUE(waitRequests(kAccount, 1));
  // The log line proves that the answer has been handled; without this wait the checks for
  // unchanged text below could pass too early.
  EXPECT_TRUE(QTest::qWaitFor([&] { return logCount(u"Dropbox request account error:"_s) == 1; }, 5000));
  EXPECT_EQ(accountTextOf(*failing), tokenText());
  EXPECT_EQ(server_.count(kAccount), 1) << "only the document without an address asked";
  EXPECT_FALSE(failing->isChanged());
}

TEST_F(CloudSyncControlTest, ATextThatIsNoAccountMakesNoClientNoRequestAndNoPass) {
  // Blank texts, text that is no JSON object, a missing or unusable token, a cut-off or continued
  // object, and an overlong token. The order matters: text i belongs to documents_[i], which the
  // last loop relies on.
  const QString texts[] = {
      QString(),
      u"   "_s,
      u"not json"_s,
      u"\"a string\""_s,
      u"[\"token\", \"fake-token\"]"_s,
      u"{}"_s,
      u"{\"account\": \"a@example.org\"}"_s,
      u"{\"token\": 5}"_s,
      u"{\"token\": null}"_s,
      u"{\"token\": [\"fake-token\"]}"_s,
      u"{\"token\": \"\"}"_s,
      u"{\"token\": \"line\\nbreak\"}"_s,
      u"{\"token\": \"with space\"}"_s,
      u"{\"token\": \"fake-token\""_s,
      u"{\"token\": \"fake-token\"} trailing"_s,
      u"{\"token\": \""_s + QString(70000, u'a') + u"\"}"_s,
  };
  for (const QString& text : texts) {
    Document* document = makeSynced(u"bad%1.zrv"_s.arg(documents_.size()), text);
    document->initDropbox();
    EXPECT_EQ(document->dropboxClient(), nullptr) << text.left(60).toStdString();
    EXPECT_FALSE(document->hasDropboxClient());
    change(*document, U"still cached");
    document->queue().sync([] {});
  }
  // A minute is well past the start delay of the long poll, so a loop scheduled by mistake would
  // have started by now.
  clock_.advance(60000);
  // Requests travel through the event loop, so a stray one needs this moment to reach the server
  // before the list is found empty.
  QTest::qWait(50);
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_TRUE(passes_.empty());
  // Not even a task for later may be left: the account text was turned down before anything was
  // scheduled.
  EXPECT_EQ(clock_.pending(), 0);
  EXPECT_FALSE(Dropbox::isLongPollRunning());
  for (size_t i = 0; i < documents_.size(); ++i) {
    Document* document = documents_[i].get();
    EXPECT_EQ(accountTextOf(*document), texts[i]) << "nothing was written back";
    QStringList images;
    document->queue().sync([&] { images = document->cacheFiles(); });
    EXPECT_EQ(images.size(), 1) << "change images are still written";
    EXPECT_FALSE(QFileInfo::exists(document->uploadFolder())) << "but nothing is staged";
  }
}

// The account is valid and has an address; only Header.AutoSync differs from a synchronised
// document. The client depends on the account text alone, while staging, passes and the loop also
// need the switch.
TEST_F(CloudSyncControlTest, WithTheSwitchOffTheClientExistsButNothingIsStagedOrSynchronised) {
  Document* document = makeSynced(u"off.zrv"_s, tokenText(u"a@example.org"_s), false);
  document->initDropbox();
  EXPECT_NE(document->dropboxClient(), nullptr);
  change(*document, U"local only");
  clock_.advance(60000);
  QTest::qWait(50);
  EXPECT_TRUE(passes_.empty());
  EXPECT_FALSE(Dropbox::isLongPollRunning());
  EXPECT_EQ(server_.count(kUpload), 0);
  EXPECT_FALSE(QFileInfo::exists(document->uploadFolder()));
}

// ---- Starting and uploads -------------------------------------------------------------------------------

TEST_F(CloudSyncControlTest, LoginStagesTheImagesNeverStagedUploadsThemPassesOnceAndPollsTenSecondsLater) {
  Document* document = makeSynced(u"Budget.zrv"_s, tokenText(u"a@example.org"_s));
  // Images written while the document had no client.
  change(*document, U"before login 1");
  change(*document, U"before login 2");
  QStringList images;
  document->queue().sync([&] { images = document->cacheFiles(); });
  ASSERT_EQ(images.size(), 2);

  document->initDropbox();
  // Checked without running the event loop in between: initDropbox() asks for the pass before it
  // returns.
  EXPECT_EQ(passesOf(document), 1);
  EXPECT_FALSE(passes_.front().second) << "the login pass asks for no upload";
  // The remote folder is the file's name with .sync in place of its extension, so Budget.zrv
  // uploads to /Budget.sync/ under the image's own name.
  for (const QString& image : images)
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(u"/Budget.sync/"_s + image); }, 5000))
        << image.toStdString();
  // A staged copy leaves the upload folder after its upload has succeeded, so an empty folder
  // means that nothing is still owed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(document->uploadFolder()).isEmpty(); }, 5000));

  // Each change now goes out as it is made.
  change(*document, U"after login");
  document->queue().sync([&] { images = document->cacheFiles(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.hasFile(u"/Budget.sync/"_s + images.first()); }, 5000));
  EXPECT_EQ(readAll(QDir(document->cacheFolder()).filePath(images.first())),
            server_.fileData(u"/Budget.sync/"_s + images.first()));

  // One millisecond short of the delay nothing may run; the next one makes the task due, as
  // advance() includes tasks due exactly at its end.
  clock_.advance(Dropbox::kLongPollStartDelay.count() - 1);
  EXPECT_FALSE(Dropbox::isLongPollRunning());
  clock_.advance(1);
  EXPECT_TRUE(Dropbox::isLongPollRunning());
  EXPECT_TRUE(waitRequests(kLongPoll, 1));
  EXPECT_EQ(logCount(u"Dropbox: longPool start"_s), 1);
}

TEST_F(CloudSyncControlTest, UploadsRemoveOnlyWhatWasSentStoreTheSnapshotRevisionAndKeepFailures) {
  Document* document = makeSynced(u"up.zrv"_s, tokenText(u"a@example.org"_s));
  const BackupCache cache = document->backupCache();
  // A failed ASSERT inside the lambda leaves only the lambda, not the test.
  document->queue().sync([&] { ASSERT_EQ(cache.stageSnapshot(*document->database()), 0); });
  // The answer takes 300 ms, which leaves time for the second call and the newer snapshot while
  // the first upload is still under way.
  server_.failNext(kUpload, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Delay, 200, {}, 300));
  document->initDropbox();
  ASSERT_TRUE(waitRequests(kUpload, 1));
  // A second call while the snapshot is on its way sends nothing twice; a snapshot staged meanwhile waits.
  Dropbox::uploadFiles(document);
  // The newer snapshot takes the place of the staged main whose older content is being sent. When
  // that upload ends, the file must stay, or the newer content would never go out.
  document->queue().sync([&] {
    addAccount(*document, U"newer");
    ASSERT_EQ(cache.stageSnapshot(*document->database()), 0);
  });
  // The newer snapshot goes out after the first, and only then leaves the folder.
  ASSERT_TRUE(waitRequests(kUpload, 2));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(cache.uploadFolder()).isEmpty(); }, 5000));
  EXPECT_EQ(server_.count(kUpload), 2);
  // The server's current revision belongs to the second upload, so the stored one must have been
  // replaced after the first.
  EXPECT_EQ(document->settings().value(Dropbox::kFileRevisionKey).toString(), server_.fileRev(u"/up.sync/main"_s));
  document->queue().sync([&] { ASSERT_EQ(cache.stageSnapshot(*document->database()), 0); });

  server_.failNext(kUpload, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 500));
  Dropbox::uploadFiles(document);
  ASSERT_TRUE(waitRequests(kUpload, 3));
  // Lets the failed answer be handled; before that the file would be there in either case.
  QTest::qWait(50);
  EXPECT_TRUE(QFileInfo::exists(QDir(cache.uploadFolder()).filePath("main"))) << "a failed upload stays staged";
  Dropbox::uploadFiles(document);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(cache.uploadFolder()).isEmpty(); }, 5000));
  // Only the first four bytes can be compared: the snapshot holds an account that was never saved
  // to the file.
  EXPECT_EQ(server_.fileData(u"/up.sync/main"_s).left(4), readAll(path("up.zrv")).left(4));
}

TEST_F(CloudSyncControlTest, SettingsAreOneDictionaryPerDatabaseAndNoKeyIsLost) {
  Document* document = makeSynced(u"settings.zrv"_s, QString());
  EXPECT_TRUE(document->settings().isEmpty());
  document->setSetting(Dropbox::kLastSyncDateKey, QDateTime(QDate(2026, 12, 19), QTime(5, 0), Qt::UTC));
  constexpr int kKeys = 50;
  // The queue and the main thread write at the same time. Each write changes one key of a shared
  // dictionary, so reading, changing and storing it must be one step, or one side would overwrite
  // the other's keys.
  document->queue().async([&] {
    for (int i = 0; i < kKeys; ++i) document->setSetting(u"queue.%1"_s.arg(i), i);
  });
  for (int i = 0; i < kKeys; ++i) document->setSetting(u"main.%1"_s.arg(i), i);
  document->queue().sync([] {});
  const QVariantMap map = document->settings();
  // 50 keys from each thread and the date make 101.
  EXPECT_EQ(map.size(), 2 * kKeys + 1);
  // Stored under the database ID in decimal.
  QSettings store;
  EXPECT_EQ(store.value(QString::number(document->databaseID())).toMap(), map);
  EXPECT_TRUE(map.value(Dropbox::kLastSyncDateKey).toDateTime().isValid());
}

// ---- The long poll --------------------------------------------------------------------------------------

TEST_F(CloudSyncControlTest, OneLoopPerProcessAndClosingAnyDocumentStopsIt) {
  Document* first = makeSynced(u"First.zrv"_s, tokenText(u"a@example.org"_s));
  Document* second = makeSynced(u"Second.zrv"_s, tokenText(u"a@example.org"_s));
  server_.addFolder(u"/First.sync"_s);
  server_.addFolder(u"/Second.sync"_s);
  first->initDropbox();
  second->initDropbox();
  // Both logins scheduled a start for this moment; the first one begins the loop and the second
  // finds it running.
  clock_.advance(Dropbox::kLongPollStartDelay.count());
  ASSERT_TRUE(waitRequests(kLongPoll, 1));
  QTest::qWait(50);
  EXPECT_EQ(logCount(u"Dropbox: longPool start"_s), 1);
  EXPECT_EQ(server_.count(kCursor), 1);
  EXPECT_EQ(server_.waitingLongPolls(), 1);
  const auto requests = server_.requests();
  const auto cursor = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.route == kCursor; });
  ASSERT_NE(cursor, requests.end());
  // The loop watches the folder of the document that started it, here the first to log in.
  EXPECT_TRUE(cursor->body.contains("/First.sync")) << cursor->body.toStdString();

  // A start while the loop runs adds nothing.
  Dropbox::startLongPool(second);
  EXPECT_EQ(logCount(u"Dropbox: longPool start"_s), 1);

  // The loop runs for the first document, yet closing the second ends it too; it has to be started
  // again for those that stay open.
  documents_.erase(documents_.begin() + 1);  // closes the second
  EXPECT_FALSE(Dropbox::isLongPollRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.waitingLongPolls() == 0; }, 5000)) << "the poll was dropped";
  clock_.advance(600000);
  QTest::qWait(50);
  EXPECT_EQ(server_.count(kCursor), 1) << "no cycle after the stop";

  // Started again, exactly one loop runs.
  Dropbox::startLongPool(first);
  Dropbox::startLongPool(first);
  // The totals include the cycle before the stop, so two starts in a row must add just one poll
  // and one cursor.
  ASSERT_TRUE(waitRequests(kLongPoll, 2));
  QTest::qWait(50);
  EXPECT_EQ(server_.waitingLongPolls(), 1);
  EXPECT_EQ(server_.count(kCursor), 2);
}

TEST_F(CloudSyncControlTest, ErrorsRetryAtOnceThenWaitLongerAndAnAnswerResetsTheWaits) {
  Document* document = makeSynced(u"Errors.zrv"_s, tokenText(u"a@example.org"_s));
  server_.addFolder(u"/Errors.sync"_s);
  server_.failNext(kCursor, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 500), 5);
  document->initDropbox();
  // Forgets the start delay recorded at login, so that delays[0] is the first retry. The start
  // itself is still scheduled.
  clock_.delays.clear();
  clock_.advance(Dropbox::kLongPollStartDelay.count());
  // The first retry has no wait, then 2 seconds double with each failure. Five failures give five
  // waits.
  std::vector<qint64> expected = {0, 2000, 4000, 8000, 16000};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.delays.size() > i; }, 5000)) << i;
    EXPECT_EQ(clock_.delays[i], expected[i]) << i;
    // Nothing happens before the wait is over.
    if (expected[i] > 0) {
      clock_.advance(expected[i] - 1);
      QTest::qWait(20);
      // Before wait i ends, i + 1 cursors have been asked for: at i = 1 these are the first
      // request and the retry made at once.
      EXPECT_EQ(server_.count(kCursor), int(i) + 1);
      clock_.advance(1);
    } else {
      clock_.advance(0);
    }
  }
  // The sixth cursor succeeds; a change lands, the long poll reports it with a back-off of 60 seconds: a pass
  // at once and the next cycle a minute later.
  ASSERT_TRUE(waitRequests(kLongPoll, 1));
  // Set while the poll is open and before the change lands, so that the answer to this very poll
  // carries the back-off.
  server_.setLongPollBackoff(60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.waitingLongPolls() == 1; }, 5000));
  const int passesBefore = passesOf(document);
  server_.putFile(u"/Errors.sync/main"_s, "x");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.delays.size() == expected.size() + 1; }, 5000));
  EXPECT_EQ(clock_.delays.back(), 60000);
  EXPECT_EQ(passesOf(document), passesBefore + 1);
  clock_.advance(59999);
  QTest::qWait(20);
  // Still the five failed cursors and the one that succeeded.
  EXPECT_EQ(server_.count(kCursor), 6);
  // After the answer an error is again retried at once; Retry-After of the service is honoured.
  server_.failNext(kCursor, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 429, {}, 0, 30), 2);
  clock_.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.delays.size() == expected.size() + 2; }, 5000));
  EXPECT_EQ(clock_.delays.back(), 30000) << "the service's Retry-After";
  clock_.advance(30000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.delays.size() == expected.size() + 3; }, 5000));
  // A second refusal gives 30 seconds again: the service's wait is taken as it is and not doubled.
  EXPECT_EQ(clock_.delays.back(), 30000);
  EXPECT_TRUE(Dropbox::isLongPollRunning()) << "the loop never gives up while it is on";
}

TEST_F(CloudSyncControlTest, ALongPollErrorDoesNotSpinAndTheTokenIsNeverLogged) {
  Document* document = makeSynced(u"Poll.zrv"_s, tokenText(u"a@example.org"_s));
  server_.addFolder(u"/Poll.sync"_s);
  // The cursor fails first (wait 0), then three polls fail (2, 4 and 8 seconds). The cursors that
  // succeed in between must not reset the waits, or a poll that keeps failing would be retried at
  // once each time.
  server_.failNext(kLongPoll, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::EchoToken, 500), 3);
  server_.failNext(kCursor, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::EchoToken, 400), 1);
  document->initDropbox();
  clock_.delays.clear();
  clock_.advance(Dropbox::kLongPollStartDelay.count());
  for (qint64 wait : {0, 2000, 4000, 8000}) {
    // Safe to read after advance(): answers arrive only while the event loop runs, which happens
    // in the wait below.
    const size_t seen = clock_.delays.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.delays.size() > seen; }, 5000));
    EXPECT_EQ(clock_.delays.back(), wait);
    // The last wait is left standing, so no fifth cycle begins and the cursor count stays at 4.
    if (wait != 8000) clock_.advance(wait);
  }
  EXPECT_EQ(server_.count(kCursor), 4);
  EXPECT_GE(logCount(u"Dropbox: longPool run"_s), 4);
  // The long poll never carries the token.
  for (const auto& request : server_.requests()) {
    if (request.route == kLongPoll) {
      EXPECT_TRUE(request.authorization.isEmpty());
    }
  }
}

// ---- Hostile services -------------------------------------------------------------------------------------

TEST_F(CloudSyncControlTest, AnAddressThatCannotBeOneIsNotStoredAndTheAccountStaysReadable) {
  // An overlong address, one without an at sign, one with a control character, one with a space,
  // and one with nothing before the at sign.
  const QString addresses[] = {QString(70000, u'a') + u"@x.org"_s, u"no-at-sign"_s, u"a@b\u0001c.org"_s,
                               u"two words@example.org"_s, u"@example.org"_s};
  for (const QString& address : addresses) {
    server_.setAccount(address);
    server_.clearRequests();
    // The log is not emptied between rounds, so refusals are counted from here.
    const int refusals = logCount(u"account answer refused"_s);
    Document* document = makeSynced(u"odd%1.zrv"_s.arg(documents_.size()), tokenText());
    document->initDropbox();
    ASSERT_TRUE(waitRequests(kAccount, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(u"account answer refused"_s) == refusals + 1; }, 5000))
        << address.size();
    // A write of the address would go through the queue; after this barrier an unchanged text
    // means that none was made.
    document->queue().sync([] {});
    EXPECT_EQ(accountTextOf(*document), tokenText()) << address.size();
    EXPECT_FALSE(document->isChanged());
    // The next opening still has its client (and asks again).
    document->initDropbox();
    EXPECT_NE(document->dropboxClient(), nullptr) << address.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(u"account answer refused"_s) == refusals + 2; }, 5000));
  }
  // The counterpart: ordinary addresses, also outside ASCII, must still pass the check.
  EXPECT_TRUE(CloudAccount::isPlausibleAddress(u"anna@example.org"_s));
  EXPECT_TRUE(CloudAccount::isPlausibleAddress(u"имя@пример.рф"_s));
}

TEST_F(CloudSyncControlTest, AServiceThatSaysRetryAfterHoldsEveryUploadUntilThen) {
  Document* document = makeSynced(u"held.zrv"_s, tokenText(u"a@example.org"_s));
  // The count is high enough to refuse every upload until clearFaults(), each time asking for 60
  // seconds.
  server_.failNext(kUpload, FakeDropboxServer::Fault(FakeDropboxServer::Fault::Kind::Status, 429, {}, 0, 60), 1000);
  document->initDropbox();
  change(*document, U"change 1");
  // The hold begins when the refusal has been handled, so the further changes are made only after
  // that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(u"Dropbox: upload error:"_s) == 1; }, 5000));
  // The digit is computed from '0', so the loop must not go past 9.
  for (int i = 2; i <= 9; ++i) change(*document, U"change " + std::u32string(1, char32_t(U'0' + i)));
  QTest::qWait(100);
  EXPECT_EQ(server_.count(kUpload), 1) << "nothing goes out while the service asked to wait";
  clock_.advance(59999);
  QTest::qWait(50);
  EXPECT_EQ(server_.count(kUpload), 1);
  // The faults are cleared before the last millisecond, so the uploads it releases succeed.
  server_.clearFaults();
  clock_.advance(1);
  // Once the wait is over, everything staged goes out once, without another change.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(document->uploadFolder()).isEmpty(); }, 5000));
  // One refused attempt and then the nine images; no snapshot is among them, because the recorder
  // stands in for the pass.
  EXPECT_EQ(server_.count(kUpload), 1 + 9);
}

TEST_F(CloudSyncControlTest, ALongPollAnsweredAtOnceIsAskedAgainOnlyAfterTheSpacing) {
  // The spacing is measured on this clock. On the real one the milliseconds spent on the network
  // would be taken off the wait, and the exact comparison below would fail.
  Dropbox::setClockForTesting([this] { return milliseconds(clock_.now()); });
  server_.setLongPollAnswersAtOnce(true);
  Document* document = makeSynced(u"spaced.zrv"_s, tokenText(u"a@example.org"_s));
  server_.addFolder(u"/spaced.sync"_s);
  document->initDropbox();
  clock_.advance(Dropbox::kLongPollStartDelay.count());
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_TRUE(waitRequests(kLongPoll, cycle));
    // One pass from the login and one for each answered poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return passesOf(document) == 1 + cycle; }, 5000)) << cycle;
    QTest::qWait(20);
    ASSERT_FALSE(clock_.delays.empty());
    EXPECT_EQ(clock_.delays.back(), Dropbox::kMinCycleSpacing.count()) << cycle;
    clock_.advance(Dropbox::kMinCycleSpacing.count() - 1);
    QTest::qWait(20);
    EXPECT_EQ(server_.count(kLongPoll), cycle) << "no cycle before the spacing is over";
    clock_.advance(1);
  }
}

TEST_F(CloudSyncControlTest, ADocumentThatClosesDuringACycleEndsTheLoop) {
  // Held here and not in documents_, so that the test decides when it closes; the setup otherwise
  // matches makeSynced().
  auto owned = makeFile("gone.zrv");
  Document* document = owned.get();
  document->queue().sync([&] {
    document->database()->SetDBString(quenz::TQuenzDB::kSlotCloudAccount, getwstring(tokenText(u"a@x.org"_s)));
    document->database()->Header.AutoSync = true;
  });
  server_.addFolder(u"/gone.sync"_s);
  document->initDropbox();
  clock_.advance(Dropbox::kLongPollStartDelay.count());
  // The poll is open on the server, so the document closes in the middle of a cycle and not
  // between two.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.waitingLongPolls() == 1; }, 5000));
  owned.reset();
  EXPECT_FALSE(Dropbox::isLongPollRunning());
  // Ten virtual minutes would bring any retry or next cycle due that the closed document had left
  // behind.
  clock_.advance(600000);
  QTest::qWait(50);
  EXPECT_EQ(server_.count(kCursor), 1);
}

}  // namespace
