// The program's own client of the Dropbox HTTP API v2 for one user account, over QtNetwork.
//
// It offers the few calls that cloud synchronisation makes: the current account, folder listings with their
// continuation pages, the latest cursor of a folder, the long poll on a cursor, downloads into memory or into
// a file, and uploads in overwrite mode. Every call is asynchronous: it returns at once and its handler runs
// later, exactly once, on the thread the client lives on (never inside the call itself, always from the event
// loop), with either a result or an error. A cancelled call, and every call still running when the client is
// destroyed, never answers; a handler may destroy the client.
//
// Safety: the three hosts (API, content, notify) are settings so that tests can point them at loopback;
// plain http is refused for every host that is not a literal loopback address. Redirects are never
// followed, so the token cannot be carried to another host. The token travels only in the Authorization
// header of the API and content hosts (the long poll needs none and gets none), and never appears in a log
// line or an error text, even when a server echoes it back. Every answer is bounded (JSON answers, the
// result header of a download, download sizes), has a time-out, and is checked for shape, length and content
// hash; whatever does not fit becomes an error, never a crash or a hang.
//
// Lives on one thread (the main thread in the program); not safe to call from others. Owned by its document.
// Downloads are hashed, and written to their files, on an I/O thread of the client's own, so that a large or
// hostile download never holds the client's thread; every answer still comes on the client's thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QSaveFile;
class QSettings;
class WorkQueue;

// Where the client sends its requests, and the bounds it holds every answer to.
struct DropboxSettings {
  QUrl apiHost{QStringLiteral("https://api.dropboxapi.com")};
  QUrl contentHost{QStringLiteral("https://content.dropboxapi.com")};
  QUrl notifyHost{QStringLiteral("https://notify.dropboxapi.com")};
  // The whole answer of a metadata call (account, listings, cursors) must arrive within this time.
  int requestTimeoutMs = 30000;
  // Downloads and uploads may take long, but may not stall: the longest silence allowed.
  int transferIdleTimeoutMs = 60000;
  // What the long poll asks of the service (it accepts 30 to 480 seconds and adds up to 90 of its own).
  int longPollTimeoutSeconds = 30;
  // How long the client waits for a long-poll answer before it gives up.
  int longPollWaitMs = (30 + 90 + 30) * 1000;
  qint64 maxJsonAnswerBytes = 16 * 1024 * 1024;
  qint64 maxDownloadBytes = qint64(1024) * 1024 * 1024;
  // The service takes at most 150 MiB in one upload call.
  qint64 maxUploadBytes = qint64(150) * 1024 * 1024;
  // A listing of all pages gives up past what a real folder can hold: this many pages, entries, or bytes
  // kept for the entries (a server that always says "has more", or pages of huge entries).
  int maxListPages = 10000;
  qint64 maxListEntries = 250000;
  qint64 maxListBytes = qint64(128) * 1024 * 1024;
  // What the network layer may hold of one answer before the client has taken it: past this it stops
  // reading from the connection, so that a server faster than the client cannot fill memory.
  qint64 readBufferBytes = 256 * 1024;

  // The hosts as the user settings name them ("dropbox/api_host", "dropbox/content_host",
  // "dropbox/notify_host"), the service's own hosts where a key is missing or empty; the rest as above.
  static DropboxSettings fromSettings(const QSettings& settings);
};

struct DropboxError {
  enum class Kind {
    Route,        // the service refused the call for a reason of the call itself (HTTP 409): `summary` says which
    Auth,         // the token was refused (HTTP 401)
    RateLimited,  // HTTP 429: wait `retryAfterSeconds`
    Server,       // HTTP 5xx; may carry `retryAfterSeconds`
    Http,         // any other HTTP status that is not success
    Network,      // no complete answer: connection refused, reset or closed early
    Timeout,      // no answer, or a stalled one, within the time allowed
    BadAnswer,    // an answer that is malformed, too large, truncated, or not what was asked for
    Refused,      // the client did not send the call: a plain-http host, a bad argument, a file too large
    Local,        // the local file could not be read or written
  };
  Kind kind = Kind::Network;
  int httpStatus = 0;           // 0 when no HTTP answer came
  QString summary;              // for route errors the service's error summary, e.g. "path/not_found/..."
  QString text;                 // an English description for the log; never holds the token
  int retryAfterSeconds = -1;   // asked by the service, or -1

  bool isRouteError() const { return kind == Kind::Route; }
  // The route error of a path that does not exist (a folder never made, a file never uploaded).
  bool isPathNotFound() const;
};

struct DropboxMetadata {
  enum class Tag { File, Folder, Deleted };
  Tag tag = Tag::File;
  QString name;
  QString pathLower;
  QString pathDisplay;
  QString id;
  QString rev;          // files only
  qint64 size = 0;      // files only
  QString contentHash;  // files only; may be empty
  QDateTime serverModified;

  bool isFile() const { return tag == Tag::File; }
};

struct DropboxAccount {
  QString accountId;
  QString email;
  QString displayName;
};

struct DropboxListFolderResult {
  QList<DropboxMetadata> entries;
  QString cursor;
  bool hasMore = false;
};

struct DropboxLongPollResult {
  bool changes = false;
  std::optional<int> backoff;  // seconds to wait before the next long poll
};

struct DropboxDownloadResult {
  DropboxMetadata metadata;
  QByteArray data;      // downloads into memory only
  QString destination;  // downloads into a file only: the file written
};

// One answer: a result or an error, never both.
template <typename T>
class DropboxResult {
 public:
  static DropboxResult success(T value) {
    DropboxResult r;
    r.value_ = std::move(value);
    return r;
  }
  static DropboxResult failure(DropboxError error) {
    DropboxResult r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  const DropboxError& error() const { return *error_; }

 private:
  DropboxResult() = default;
  std::optional<T> value_;
  std::optional<DropboxError> error_;
};

class DropboxClient : public QObject {
  Q_OBJECT

 public:
  template <typename T>
  using Handler = std::function<void(const DropboxResult<T>&)>;
  using RequestId = quint64;

  // Once at launch, on the main thread: the application key (15 lower-case letters and digits) and the
  // settings that every client made afterwards without settings of its own starts from. False, and nothing
  // changes, for a key of another form or a refused host. Calls on a user's token need no application key:
  // it is kept for the calls that would make a token, which this program never makes.
  static bool setupWithAppKeyDesktop(const QString& appKey, const DropboxSettings& settings = DropboxSettings());
  static QString appKey();
  static DropboxSettings defaultSettings();

  // A client for the account of `token`, or nothing when the token cannot be one (empty, too long, or with
  // characters that do not belong in an HTTP header) or when a host is refused (see hostsProblem). `whyNot`
  // receives the reason, never the token. The first form takes the settings of setupWithAppKeyDesktop.
  static std::unique_ptr<DropboxClient> makeUserClient(const QString& token, QString* whyNot = nullptr);
  static std::unique_ptr<DropboxClient> makeUserClient(const QString& token, const DropboxSettings& settings,
                                                       QString* whyNot = nullptr);
  static bool isUsableToken(const QString& token);
  // Empty when every host is usable; otherwise which host is refused and why. A host must be https, or http
  // on a literal loopback address, with no user, query or fragment.
  static QString hostsProblem(const DropboxSettings& settings);
  // The service's content hash of `data` (SHA-256 over the SHA-256 digests of its 4 MiB blocks), in hex.
  static QString contentHash(const QByteArray& data);

  ~DropboxClient() override;

  const DropboxSettings& settings() const { return settings_; }

  // users/get_current_account.
  RequestId getCurrentAccount(Handler<DropboxAccount> handler);
  // files/list_folder of one folder, not recursive, without non-downloadable files: the first page.
  // "" is the root; a trailing "/" is dropped.
  RequestId listFolder(const QString& path, Handler<DropboxListFolderResult> handler);
  // files/list_folder/continue: the page after `cursor`.
  RequestId listFolderContinue(const QString& cursor, Handler<DropboxListFolderResult> handler);
  // list_folder followed by every continuation page: all entries in order, the last page's cursor.
  RequestId listFolderAll(const QString& path, Handler<DropboxListFolderResult> handler);
  // files/list_folder/get_latest_cursor with the options of listFolder.
  RequestId listFolderGetLatestCursor(const QString& path, Handler<QString> handler);
  // files/list_folder/longpoll on the notify host: answers after changes below `cursor` or the service's time-out.
  RequestId listFolderLongpoll(const QString& cursor, Handler<DropboxLongPollResult> handler);
  // files/download into memory.
  RequestId downloadData(const QString& path, Handler<DropboxDownloadResult> handler);
  // files/download into `destination`, written atomically: the file appears whole or not at all. With
  // `overwrite` false an existing destination is an error.
  RequestId downloadFile(const QString& path, const QString& destination, bool overwrite,
                         Handler<DropboxDownloadResult> handler);
  // files/upload of the local file `localFile` to `path`, mode overwrite, muted: the uploaded file's metadata.
  RequestId uploadFile(const QString& path, const QString& localFile, Handler<DropboxMetadata> handler);

  // Drops a call: its handler never runs. Unknown or finished IDs are ignored.
  void cancel(RequestId id);
  void cancelAll();
  // The calls that have not answered yet.
  int pendingRequests() const { return int(pending_.size()); }
  // The most bytes that one call held at once so far: the part of its answer kept, and what the network
  // layer had received for it and not yet handed over.
  qint64 peakBytesHeld() const { return peakBytesHeld_; }

  // Why a listing collected over `pages` pages with `entries` entries holding `bytes` must be given up, or
  // an empty text while it stays within the settings' bounds.
  QString listingProblem(int pages, qint64 entries, qint64 bytes) const;
  // About the bytes that one listed entry keeps in memory.
  static qint64 bytesHeld(const DropboxMetadata& entry);

 private:
  struct Call;
  struct Pending;
  struct Answer;
  struct Sink;
  using Done = std::function<void(Answer&)>;

  DropboxClient(const QString& token, const DropboxSettings& settings);

  RequestId nextId() { return ++lastId_; }
  // Sends `call` under `id` (a new call, or the next request of a chain such as listFolderAll).
  void send(RequestId id, Call call, Done done);
  // A metadata call (JSON in, JSON out) to `route` on the API host, under the usual deadline and size limit.
  Call metadataCall(const QString& route, QByteArray arg) const;
  void fail(RequestId id, DropboxError error, Done done);
  // Fails the call `id` with `error`, answering `handler` with it.
  template <typename T>
  void failWith(RequestId id, DropboxError error, Handler<T> handler);
  template <typename T, typename Parse>
  Done jsonDone(const QString& route, Parse parse, Handler<T> handler);
  struct Collected {
    DropboxListFolderResult result;
    qint64 bytes = 0;
  };
  void listNextPage(RequestId id, std::shared_ptr<Collected> collected, int pages,
                    Handler<DropboxListFolderResult> handler);
  // The answer to one page of listFolderAll: adds it to `collected` and asks for page `pages` while there is more.
  Handler<DropboxListFolderResult> collectPage(RequestId id, std::shared_ptr<Collected> collected, int pages,
                                               Handler<DropboxListFolderResult> handler);
  DropboxError error(DropboxError::Kind kind, int status, const QString& route, const QString& text) const;
  QString scrubbed(QString text) const;
  // Drops a download's file on the I/O thread, behind whatever was still to be written to it.
  void dropFile(const std::shared_ptr<QSaveFile>& file);

  QString token_;
  DropboxSettings settings_;
  QNetworkAccessManager* network_ = nullptr;
  RequestId lastId_ = 0;
  QHash<RequestId, std::shared_ptr<Pending>> pending_;
  qint64 peakBytesHeld_ = 0;
  // Cleared when the client goes, for what the I/O thread hands back afterwards.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Hashes downloads and writes them to their files. The last member: it is stopped first, once every
  // block queued on it (a dropped file's removal among them) has run.
  std::unique_ptr<WorkQueue> io_;
};
