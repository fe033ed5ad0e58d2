// A Dropbox service for the tests: a real HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that speaks the
// API v2 routes the program's client uses, over an in-memory folder tree.
//
// Routes: users/get_current_account, files/list_folder, files/list_folder/continue,
// files/list_folder/get_latest_cursor, files/list_folder/longpoll, files/download and files/upload. One
// server stands for all three hosts (settings() points the client's API, content and notify hosts at it).
// It checks the bearer token on every route but the long poll, which must come without one, as the service
// wants. Files get a new revision at every change; listings come in pages of pageSize entries with opaque
// cursors; a continue after the last page reports the entries changed since (deleted ones as such); a long
// poll answers at once when its folder changed after its cursor, else when a change lands or after
// longPollWaitMs, with the back-off set by setLongPollBackoff. Faults are queued per route and taken by the
// next requests of that route.
//
// Lives on the test's thread; answers only while the event loop runs. FloodServer, below, is the one that
// runs on a thread of its own.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <optional>

#include "dropbox_client.h"

class QTcpSocket;

class FakeDropboxServer : public QObject {
  Q_OBJECT

 public:
  struct Fault {
    enum class Kind {
      Status,           // answer `status` with `body` (and Retry-After when retryAfterSeconds >= 0)
      MalformedJson,    // a JSON answer cut in the middle (for a download: its result header)
      Truncated,        // announce the whole answer, send half of it, close the connection
      Delay,            // the ordinary answer after delayMs
      Hang,             // never answer
      Close,            // close the connection without an answer
      CorruptBody,      // a download whose bytes differ from its content hash
      EchoToken,        // answer `status` with a body that repeats the request's Authorization header
      HugeBody,         // a success answer of `size` bytes of JSON-looking filler
      BadResultHeader,  // a download whose result header describes a folder
      Chunked,          // the ordinary answer in chunks of `size` bytes (chunked transfer coding)
      Drip,             // answer `status` in chunked coding, one byte every delayMs, and never end
    };
    Fault(Kind kind = Kind::Status, int status = 500, QByteArray body = {}, int delayMs = 0, int retryAfterSeconds = -1,
          qint64 size = 0)
        : kind(kind), status(status), body(std::move(body)), delayMs(delayMs), retryAfterSeconds(retryAfterSeconds),
          size(size) {}
    Kind kind;
    int status;
    QByteArray body;
    int delayMs;
    int retryAfterSeconds;
    qint64 size;
  };

  struct Request {
    QString route;
    QByteArray authorization;
    QByteArray apiArg;
    QByteArray contentType;
    QByteArray body;
  };

  explicit FakeDropboxServer(QObject* parent = nullptr);
  ~FakeDropboxServer() override;

  bool isListening() const { return server_.isListening(); }
  QUrl url() const;
  // Client settings with every host at this server and the given time-outs.
  DropboxSettings settings(int requestTimeoutMs = 5000) const;

  void setToken(const QString& token) { token_ = token; }
  const QString& token() const { return token_; }
  void setAccount(const QString& email, const QString& displayName = QString());
  void setPageSize(int entries) { pageSize_ = entries < 1 ? 1 : entries; }
  // Listings in descending name order: change images newest first.
  void setListNewestFirst(bool on) { listNewestFirst_ = on; }
  void setLongPollWaitMs(int ms) { longPollWaitMs_ = ms; }
  void setLongPollBackoff(std::optional<int> seconds) { longPollBackoff_ = seconds; }
  // Long polls answered at once, each reporting changes, as a hostile or broken service may.
  void setLongPollAnswersAtOnce(bool atOnce) { longPollAtOnce_ = atOnce; }
  // Listings that never end: every page says "has more" and brings `entries` new files of the folder.
  void setEndlessListing(int entriesPerPage) { endlessListing_ = entriesPerPage; }

  // The tree. Paths are absolute ("/Budget.sync/main"); parents are made as needed; names compare without case.
  void addFolder(const QString& path);
  // Creates or replaces a file; answers its new revision.
  QString putFile(const QString& path, const QByteArray& data);
  void deleteEntry(const QString& path);
  bool hasFile(const QString& path) const;
  QByteArray fileData(const QString& path) const;
  QString fileRev(const QString& path) const;
  QStringList filePaths() const;

  void failNext(const QString& route, const Fault& fault, int times = 1);
  void clearFaults() { faults_.clear(); }
  QList<Request> requests() const { return requests_; }
  int count(const QString& route) const;
  // The most requests of the route that had arrived and were not yet answered, at any one time.
  int peakInFlight(const QString& route) const { return peakInFlight_.value(route); }
  void clearRequests() { requests_.clear(); }
  // Long polls waiting for a change.
  int waitingLongPolls() const;

 Q_SIGNALS:
  void requestReceived(const QString& route);

 private:
  struct Node {
    bool folder = false;
    bool deleted = false;
    QString pathDisplay;
    QByteArray data;
    QString rev;
    QString id;
    quint64 generation = 0;
  };
  struct Cursor {
    QString folder;             // lower-case path, "" for the root
    quint64 generation = 0;     // changes after this one are news to the cursor
    QStringList remaining;      // lower-case paths of the listing still to be paged out
  };
  struct Http {
    QString method;
    QString path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
  struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
  };
  struct Poll {
    QPointer<QTcpSocket> socket;
    QString cursor;
  };

  void onConnection();
  void onReadable(QTcpSocket* socket);
  void handle(QTcpSocket* socket, const Http& http);
  Answer route(const QString& route, const Http& http, QTcpSocket* socket, bool* deferred);
  void write(QTcpSocket* socket, const Answer& answer, const std::optional<Fault>& fault);
  void wakePolls();

  Answer json(int status, const QJsonObject& object) const;
  Answer routeError(const QString& summary, const QJsonObject& error) const;
  Answer notFound() const;
  QJsonObject metadata(const QString& pathLower) const;
  QString makeCursor(Cursor cursor);
  Answer listingPage(const QString& cursorId);
  bool changedSince(const Cursor& cursor) const;
  QStringList children(const QString& folder) const;
  bool isFolder(const QString& pathLower) const;
  void makeParents(const QString& pathDisplay);
  QString nextRev();

  QTcpServer server_;
  QString token_ = QStringLiteral("fake-token");
  QString email_ = QStringLiteral("user@example.com");
  QString displayName_ = QStringLiteral("Test User");
  int pageSize_ = 3;
  bool listNewestFirst_ = false;
  int longPollWaitMs_ = 2000;
  std::optional<int> longPollBackoff_;
  QMap<QString, Node> nodes_;  // by lower-case path
  quint64 generation_ = 0;
  quint64 revs_ = 0x1000;
  quint64 ids_ = 0;
  QHash<QString, Cursor> cursors_;
  QList<Poll> polls_;
  QHash<QString, QList<Fault>> faults_;
  QList<Request> requests_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  int endlessListing_ = 0;
  bool longPollAtOnce_ = false;
  QHash<QTcpSocket*, QString> unanswered_;
  QHash<QString, int> peakInFlight_;
};

// A server on a thread of its own that answers every request with one answer that never ends: its status
// line and headers, then a chunked body of filler as fast as the connection takes it, up to `limit` bytes,
// after which it stays silent with the connection open. Its own thread lets it outrun a client whose
// thread is busy, as a hostile service on a fast network would; the limit keeps a test's memory bounded
// also when the client under test does not.
class FloodServer : public QThread {
 public:
  FloodServer(int status, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray bodyStart, qint64 limit);
  ~FloodServer() override;
  QUrl url() const;
  // The body bytes written so far, over all connections.
  qint64 sent() const { return sent_.load(); }

 protected:
  void run() override;

 private:
  const int status_;
  const QList<std::pair<QByteArray, QByteArray>> headers_;
  const QByteArray bodyStart_;
  const qint64 limit_;
  std::atomic<int> port_{0};
  std::atomic<qint64> sent_{0};
  QSemaphore ready_;
};
