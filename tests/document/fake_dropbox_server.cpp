/*
 * Answers a small part of the Dropbox HTTP API from an in-memory tree on localhost, with faults
 * that can be queued per route. Bytes collect per socket in onReadable, each complete request goes
 * to handle, which logs it, takes at most one queued fault and asks route for an answer, and write
 * turns that answer into HTTP. Changes to the tree stamp nodes with a rising generation number;
 * cursors remember such a number, and comparing the two drives both listing continuation and long
 * polls. A change therefore has to stamp its nodes before it calls wakePolls. FloodServer is
 * separate: it runs on its own thread and pours out a large chunked body as fast as the peer reads
 * it.
 */
#include "fake_dropbox_server.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

// Checked only while no blank line has been found, so it bounds the header block and not the
// request body.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// The root is the empty string throughout: "/a/b" gives "/a", while "/a" gives an empty string
// because its only slash is at index 0.
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QString() : path.left(slash);
}

QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Turns "/" into the empty string, which is how the root is written here.
QString normalised(QString path) {
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// Headers carry ASCII: the service writes the rest of a result header as JSON escapes.
QByteArray asciiJson(const QJsonObject& object) {
  const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  QByteArray out;
  for (QChar c : text) {
    if (c.unicode() < 0x7f) out.append(char(c.unicode()));
    else out.append("\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0'));
  }
  return out;
}

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

FakeDropboxServer::FakeDropboxServer(QObject* parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &FakeDropboxServer::onConnection);
  // Port 0 lets the system pick a free port, so several servers can run side by side; url() reads
  // the port back.
  server_.listen(QHostAddress::LocalHost, 0);
}

FakeDropboxServer::~FakeDropboxServer() { server_.close(); }

QUrl FakeDropboxServer::url() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

DropboxSettings FakeDropboxServer::settings(int requestTimeoutMs) const {
  DropboxSettings s;
  s.apiHost = s.contentHost = s.notifyHost = url();
  s.requestTimeoutMs = requestTimeoutMs;
  s.transferIdleTimeoutMs = requestTimeoutMs;
  // The client has to wait longer than the server holds a poll, or it would time out before the
  // "no changes" answer arrives.
  s.longPollWaitMs = longPollWaitMs_ + requestTimeoutMs;
  return s;
}

void FakeDropboxServer::setAccount(const QString& email, const QString& displayName) {
  email_ = email;
  displayName_ = displayName;
}

// Nine hex digits padded with zeros: the first revision is 000000001 and the tenth 00000000a.
QString FakeDropboxServer::nextRev() { return QStringLiteral("%1").arg(++revs_, 9, 16, QLatin1Char('0')); }

// Creates the missing ancestors of a path, outermost first, but not the path itself. A live folder
// ends the recursion, since its own ancestors were made with it. A deleted entry or a file in the
// way is replaced by a new folder with a new id.
void FakeDropboxServer::makeParents(const QString& pathDisplay) {
  const QString parent = parentOf(pathDisplay);
  if (parent.isEmpty()) return;
  Node& node = nodes_[parent.toLower()];
  if (node.folder && !node.deleted) return;
  // The recursion adds keys to nodes_ while node is still held, so the container must keep
  // references valid across insertions.
  makeParents(parent);
  node = Node{};
  node.folder = true;
  node.pathDisplay = parent;
  node.id = QStringLiteral("id:f%1").arg(++ids_);
  node.generation = ++generation_;
}

void FakeDropboxServer::addFolder(const QString& path) {
  const QString display = normalised(path);
  // makeParents only builds what lies above its argument, so an invented child makes it build the
  // folder too: "/a/b/x" yields "/a" and "/a/b". A folder that already exists keeps its id and
  // generation.
  makeParents(display + QStringLiteral("/x"));
  wakePolls();
}

QString FakeDropboxServer::putFile(const QString& path, const QByteArray& data) {
  makeParents(path);
  Node& node = nodes_[path.toLower()];
  // Overwriting a live file keeps its id and changes only the revision; a new path, a deleted
  // entry or a former folder gets a new id.
  if (node.id.isEmpty() || node.deleted || node.folder) node.id = QStringLiteral("id:%1").arg(++ids_);
  node.folder = false;
  node.deleted = false;
  node.pathDisplay = path;
  node.data = data;
  node.rev = nextRev();
  node.generation = ++generation_;
  wakePolls();
  return node.rev;
}

// Entries are marked, not removed, so that a later listing can report them as deleted. Each one
// gets its own generation, which is what makes cursors and polls notice it.
void FakeDropboxServer::deleteEntry(const QString& path) {
  const QString lower = normalised(path).toLower();
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    // The added slash keeps a deletion of "/a" from reaching "/ab". For the root the prefix is "/"
    // and the whole tree matches.
    if (it.key() == lower || it.key().startsWith(lower + QLatin1Char('/'))) {
      it->deleted = true;
      it->generation = ++generation_;
    }
  }
  wakePolls();
}

bool FakeDropboxServer::hasFile(const QString& path) const {
  const auto it = nodes_.constFind(path.toLower());
  return it != nodes_.constEnd() && !it->folder && !it->deleted;
}

// A missing file and an empty file both give an empty array; hasFile tells them apart.
QByteArray FakeDropboxServer::fileData(const QString& path) const {
  return hasFile(path) ? nodes_.value(path.toLower()).data : QByteArray();
}

QString FakeDropboxServer::fileRev(const QString& path) const {
  return hasFile(path) ? nodes_.value(path.toLower()).rev : QString();
}

QStringList FakeDropboxServer::filePaths() const {
  QStringList out;
  for (const Node& n : nodes_)
    if (!n.folder && !n.deleted) out.append(n.pathDisplay);
  return out;
}

// Faults queue up behind those already waiting for the route, and each request takes one from the
// front. The route is written without the "/2/" prefix, as handle stores it.
void FakeDropboxServer::failNext(const QString& route, const Fault& fault, int times) {
  for (int i = 0; i < times; ++i) faults_[route].append(fault);
}

int FakeDropboxServer::count(const QString& route) const {
  return int(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.route == route; }));
}

int FakeDropboxServer::waitingLongPolls() const {
  // A poll whose client has gone stays in the list until wakePolls or its timer removes it, so
  // only entries with a live socket are counted.
  return int(std::count_if(polls_.begin(), polls_.end(), [](const Poll& p) { return !p.socket.isNull(); }));
}

void FakeDropboxServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // The socket would otherwise belong to server_; from here this object owns it until the
    // disconnect handler schedules its deletion.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // Dropping the buffer also tells onReadable, which may be further up the call stack, that
      // this socket is finished.
      buffers_.remove(socket);
      unanswered_.remove(socket);
      socket->deleteLater();
    });
  }
}

// Collects input until a whole request is there, then handles as many as the buffer holds. An
// incomplete request stays buffered and is parsed again from its start when more bytes arrive.
void FakeDropboxServer::onReadable(QTcpSocket* socket) {
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  for (;;) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
      // abort can emit disconnected at once, which removes the buffer, so nothing may touch it
      // after this call.
      if (buffer.size() > kMaxHeaderBytes) socket->abort();
      return;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Http http;
    http.method = QString::fromLatin1(first.value(0));
    http.path = QString::fromLatin1(first.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      // Names are lowercased because HTTP header names ignore case and the lookups use lowercase.
      // Trimming also removes the carriage return left by splitting at line feeds.
      if (colon > 0) http.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = http.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With the header ending at 100 and a length of 20, 124
    // bytes are needed; any beyond that belong to the next request.
    if (buffer.size() < end + 4 + length) return;
    http.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    handle(socket, http);
    // Handling may have closed the socket and removed its buffer, leaving the reference dangling,
    // so this check comes before the next pass.
    if (!buffers_.contains(socket)) return;
  }
}

void FakeDropboxServer::handle(QTcpSocket* socket, const Http& http) {
  // Cuts the three characters of "/2/", so "/2/files/upload" becomes "files/upload".
  const QString route = http.path.startsWith(QLatin1String("/2/")) ? http.path.mid(3) : http.path;
  requests_.append(Request{route, http.headers.value("authorization"), http.headers.value("dropbox-api-arg"),
                           http.headers.value("content-type"), http.body});
  // The socket counts as unanswered until write runs or it disconnects. Hanging, dripping and
  // parked requests therefore stay in the in-flight count, and the peak includes the request just
  // added.
  unanswered_.insert(socket, route);
  const int inFlight = int(std::count(unanswered_.cbegin(), unanswered_.cend(), route));
  peakInFlight_[route] = std::max(peakInFlight_.value(route), inFlight);
  // Emitted before the fault is looked up, so a directly connected slot can still queue one for
  // this very request.
  Q_EMIT requestReceived(route);

  std::optional<Fault> fault;
  if (auto it = faults_.find(route); it != faults_.end() && !it->isEmpty()) fault = it->takeFirst();
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::Status: {
        Answer a;
        a.status = fault->status;
        a.body = fault->body;
        if (fault->retryAfterSeconds >= 0)
          a.headers.append({"Retry-After", QByteArray::number(fault->retryAfterSeconds)});
        write(socket, a, std::nullopt);
        return;
      }
      case Fault::Kind::EchoToken: {
        Answer a;
        a.status = fault->status;
        a.contentType = "text/plain";
        a.body = "Error in call: bad header " + http.headers.value("authorization");
        write(socket, a, std::nullopt);
        return;
      }
      // No answer and no close: the client is left to its own timeout.
      case Fault::Kind::Hang: return;
      case Fault::Kind::Drip: {
        socket->write("HTTP/1.1 " + QByteArray::number(fault->status) + ' ' + reason(fault->status) +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto* drip = new QTimer(socket);
        // Each chunk is a single space, which JSON allows before a value, so the body keeps moving
        // without ever completing. The timer is a child of the socket and stops with it.
        connect(drip, &QTimer::timeout, socket, [socket] { socket->write("1\r\n \r\n"); });
        drip->start(std::max(fault->delayMs, 1));
        return;
      }
      case Fault::Kind::Close: socket->disconnectFromHost(); return;
      case Fault::Kind::HugeBody: {
        Answer a;
        // The padding is whitespace inside an empty array, so the body remains valid JSON however
        // large it gets.
        a.body = "{\"entries\": [" + QByteArray(std::max<qint64>(fault->size - 14, 0), ' ') + "]}";
        write(socket, a, std::nullopt);
        return;
      }
      // The remaining kinds alter or delay a genuine answer, so the request has to be routed
      // first.
      default: break;
    }
  }
  bool deferred = false;
  Answer answer = this->route(route, http, socket, &deferred);
  // A parked long poll is answered later, by wakePolls or by its own timer.
  if (deferred) return;
  if (fault && fault->kind == Fault::Kind::Delay) {
    // The answer is already computed, so an upload takes effect before the delay and only the
    // reply is late. The client may hang up meanwhile, hence the guarded pointer.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(fault->delayMs, this, [this, guard, answer] {
      if (guard) write(guard, answer, std::nullopt);
    });
    return;
  }
  write(socket, answer, fault);
}

// Every Answer goes out through here, and the socket then no longer counts as in flight. Faults
// are applied to a copy, before the length is computed, so a halved JSON body still has a matching
// Content-Length.
void FakeDropboxServer::write(QTcpSocket* socket, const Answer& answer, const std::optional<Fault>& fault) {
  unanswered_.remove(socket);
  Answer a = answer;
  const bool download = a.contentType == "application/octet-stream";
  if (fault && fault->kind == Fault::Kind::MalformedJson) {
    // A download carries its JSON in the result header and file bytes in the body, so the header
    // is the part to cut.
    if (download) {
      for (auto& h : a.headers)
        if (h.first == "Dropbox-API-Result") h.second = h.second.left(h.second.size() / 2);
    } else {
      a.body = a.body.left(a.body.size() / 2);
    }
  }
  // Changes one byte and leaves the length alone, so only comparing the content hash reveals it.
  if (fault && fault->kind == Fault::Kind::CorruptBody && !a.body.isEmpty()) a.body[0] = char(a.body[0] ^ 0x5a);
  // Well-formed JSON that describes a folder, with no revision, size or hash, where a file is
  // expected.
  if (fault && fault->kind == Fault::Kind::BadResultHeader) {
    for (auto& h : a.headers)
      if (h.first == "Dropbox-API-Result")
        h.second = asciiJson(QJsonObject{{QStringLiteral(".tag"), QStringLiteral("folder")},
                                         {QStringLiteral("name"), QStringLiteral("x")}});
  }
  const bool chunked = fault && fault->kind == Fault::Kind::Chunked;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
  out += "Content-Type: " + a.contentType + "\r\n";
  if (chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (fault && fault->kind == Fault::Kind::Truncated) {
    // The header has already announced the full length: of a 10-byte body 5 bytes are sent before
    // the connection closes.
    socket->write(out + a.body.left(a.body.size() / 2));
    socket->flush();
    socket->disconnectFromHost();
    return;
  }
  if (chunked) {
    // A size below 1 would keep the loop from advancing. With size 4 a 10-byte body goes out as
    // chunks of 4, 4 and 2.
    const qsizetype size = std::max<qsizetype>(fault->size, 1);
    for (qsizetype at = 0; at < a.body.size(); at += size) {
      const QByteArray part = a.body.mid(at, size);
      out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    out += "0\r\n\r\n";
    socket->write(out);
    return;
  }
  socket->write(out + a.body);
}

FakeDropboxServer::Answer FakeDropboxServer::json(int status, const QJsonObject& object) const {
  Answer a;
  a.status = status;
  a.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  return a;
}

FakeDropboxServer::Answer FakeDropboxServer::routeError(const QString& summary, const QJsonObject& error) const {
  return json(409, QJsonObject{{QStringLiteral("error_summary"), summary}, {QStringLiteral("error"), error}});
}

FakeDropboxServer::Answer FakeDropboxServer::notFound() const {
  return routeError(QStringLiteral("path/not_found/.."),
                    QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")},
                                {QStringLiteral("path"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("not_found")}}}});
}

bool FakeDropboxServer::isFolder(const QString& pathLower) const {
  // The root has no node of its own but always exists.
  if (pathLower.isEmpty()) return true;
  const auto it = nodes_.constFind(pathLower);
  return it != nodes_.constEnd() && it->folder && !it->deleted;
}

// Gives the lowercase keys of live direct children only; deeper descendants have another parent.
QStringList FakeDropboxServer::children(const QString& folder) const {
  QStringList out;
  for (auto it = nodes_.constBegin(); it != nodes_.constEnd(); ++it)
    if (!it->deleted && parentOf(it.key()) == folder) out.append(it.key());
  return out;
}

QJsonObject FakeDropboxServer::metadata(const QString& pathLower) const {
  const Node& n = nodes_[pathLower];
  QJsonObject o{{QStringLiteral("name"), lastComponent(n.pathDisplay)},
                {QStringLiteral("path_lower"), pathLower},
                {QStringLiteral("path_display"), n.pathDisplay}};
  // A deleted entry is reported with its names and tag alone, without id or revision.
  if (n.deleted) {
    o.insert(QStringLiteral(".tag"), QStringLiteral("deleted"));
    return o;
  }
  o.insert(QStringLiteral("id"), n.id);
  if (n.folder) {
    o.insert(QStringLiteral(".tag"), QStringLiteral("folder"));
    return o;
  }
  o.insert(QStringLiteral(".tag"), QStringLiteral("file"));
  o.insert(QStringLiteral("rev"), n.rev);
  o.insert(QStringLiteral("size"), double(n.data.size()));
  o.insert(QStringLiteral("content_hash"), DropboxClient::contentHash(n.data));
  o.insert(QStringLiteral("server_modified"), QStringLiteral("2026-12-19T04:00:00Z"));
  o.insert(QStringLiteral("client_modified"), QStringLiteral("2026-12-19T04:00:00Z"));
  return o;
}

// Ids are numbered from the count of stored cursors, beginning with AAF000001c, so they stay
// unique only as long as no cursor is removed.
QString FakeDropboxServer::makeCursor(Cursor cursor) {
  const QString id = QStringLiteral("AAF%1c").arg(cursors_.size() + 1, 6, 10, QLatin1Char('0'));
  cursors_.insert(id, std::move(cursor));
  return id;
}

// Only direct children of the cursor's folder count, deleted ones included. With the cursor at
// generation 5, a child stamped 6 is a change and one stamped 5 is not.
bool FakeDropboxServer::changedSince(const Cursor& cursor) const {
  for (auto it = nodes_.constBegin(); it != nodes_.constEnd(); ++it)
    if (it->generation > cursor.generation && parentOf(it.key()) == cursor.folder) return true;
  return false;
}

FakeDropboxServer::Answer FakeDropboxServer::listingPage(const QString& cursorId) {
  // Works on a copy and stores the result under a new id, so a client can repeat a request with
  // the old cursor.
  Cursor cursor = cursors_.value(cursorId);
  if (cursor.remaining.isEmpty()) {
    // After the last page: what changed below the folder since the cursor was made.
    for (auto it = nodes_.constBegin(); it != nodes_.constEnd(); ++it)
      if (it->generation > cursor.generation && parentOf(it.key()) == cursor.folder) cursor.remaining.append(it.key());
    // The generation moves forward only when the pending names are refilled. Changes made between
    // two pages keep a higher number and turn up once those pages are used up.
    cursor.generation = generation_;
  }
  QJsonArray entries;
  while (!cursor.remaining.isEmpty() && entries.size() < pageSize_) entries.append(metadata(cursor.remaining.takeFirst()));
  // Five children and a page size of 2 give pages of 2, 2 and 1, and only the last reports no
  // more.
  bool more = !cursor.remaining.isEmpty();
  if (endlessListing_ > 0) {
    // A folder that never stops growing while it is listed.
    for (int i = 0; i < endlessListing_; ++i) {
      const QString name = QStringLiteral("endless-%1").arg(++ids_);
      entries.append(QJsonObject{{QStringLiteral(".tag"), QStringLiteral("file")},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("path_lower"), cursor.folder + u'/' + name},
                                 {QStringLiteral("id"), QStringLiteral("id:%1").arg(ids_)},
                                 {QStringLiteral("rev"), nextRev()},
                                 {QStringLiteral("size"), 1}});
    }
    more = true;
  }
  const QString next = makeCursor(cursor);
  return json(200, QJsonObject{{QStringLiteral("entries"), entries},
                               {QStringLiteral("cursor"), next},
                               {QStringLiteral("has_more"), more}});
}

FakeDropboxServer::Answer FakeDropboxServer::route(const QString& route, const Http& http, QTcpSocket* socket,
                                                   bool* deferred) {
  const bool longPoll = route == QLatin1String("files/list_folder/longpoll");
  const QByteArray auth = http.headers.value("authorization");
  if (longPoll) {
    // The long poll route takes no token and rejects a request that sends one; all other routes
    // need the bearer token.
    if (!auth.isEmpty()) {
      Answer a;
      a.status = 400;
      a.contentType = "text/plain";
      a.body = "Error in call to API function \"files/list_folder/longpoll\": unexpected Authorization header";
      return a;
    }
  } else if (auth != "Bearer " + token_.toUtf8()) {
    return json(401, QJsonObject{{QStringLiteral("error_summary"), QStringLiteral("invalid_access_token/..")},
                                 {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("invalid_access_token")}}}});
  }
  const bool content = route == QLatin1String("files/download") || route == QLatin1String("files/upload");
  QJsonParseError parseError;
  // Upload and download keep their arguments in a header because the body is reserved for file
  // content.
  const QJsonDocument arg = QJsonDocument::fromJson(content ? http.headers.value("dropbox-api-arg") : http.body, &parseError);
  auto badRequest = [&](const QByteArray& why) {
    Answer a;
    a.status = 400;
    a.contentType = "text/plain";
    a.body = "Error in call to API function \"" + route.toUtf8() + "\": " + why;
    return a;
  };

  if (route == QLatin1String("users/get_current_account")) {
    // Handled before the check for a JSON object, since this call has no arguments and its body is
    // empty or "null".
    if (!http.body.isEmpty() && http.body != "null") return badRequest("request body should be empty or null");
    return json(200, QJsonObject{{QStringLiteral("account_id"), QStringLiteral("dbid:AAFAKE")},
                                 {QStringLiteral("email"), email_},
                                 {QStringLiteral("email_verified"), true},
                                 {QStringLiteral("name"), QJsonObject{{QStringLiteral("display_name"), displayName_}}}});
  }
  if (!arg.isObject()) return badRequest("could not decode input as JSON");
  const QJsonObject a = arg.object();

  if (route == QLatin1String("files/list_folder") || route == QLatin1String("files/list_folder/get_latest_cursor")) {
    const QString path = a.value(QStringLiteral("path")).toString();
    // This also rejects "/", as the root has to be given as an empty path.
    if (path.endsWith(QLatin1Char('/'))) return badRequest("path: malformed path");
    const QString lower = path.toLower();
    if (!isFolder(lower)) {
      if (nodes_.contains(lower) && !nodes_[lower].deleted)
        return routeError(QStringLiteral("path/not_folder/.."),
                          QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")},
                                      {QStringLiteral("path"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("not_folder")}}}});
      return notFound();
    }
    if (route == QLatin1String("files/list_folder/get_latest_cursor"))
      return json(200, QJsonObject{{QStringLiteral("cursor"), makeCursor(Cursor{lower, generation_, {}})}});
    QStringList listed = children(lower);
    if (listNewestFirst_) std::reverse(listed.begin(), listed.end());
    return listingPage(makeCursor(Cursor{lower, generation_, listed}));
  }
  if (route == QLatin1String("files/list_folder/continue") || longPoll) {
    const QString cursor = a.value(QStringLiteral("cursor")).toString();
    if (!cursors_.contains(cursor))
      return routeError(QStringLiteral("reset/.."), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("reset")}});
    if (!longPoll) return listingPage(cursor);
    const double timeout = a.value(QStringLiteral("timeout")).toDouble(30);
    if (timeout < 30 || timeout > 480) return badRequest("timeout: out of range");
    // A change made between the listing and this poll has already had its wakePolls call, so it
    // must be noticed here or the poll would wait for the next one.
    if (!longPollAtOnce_ && !changedSince(cursors_.value(cursor))) {
      *deferred = true;
      polls_.append(Poll{socket, cursor});
      QPointer<QTcpSocket> guard(socket);
      QTimer::singleShot(longPollWaitMs_, this, [this, guard, cursor] {
        for (qsizetype i = 0; i < polls_.size(); ++i) {
          // wakePolls removes the entries it answers, so a timer that finds no match has nothing
          // left to do and the poll is not answered twice.
          if (polls_[i].socket == guard && polls_[i].cursor == cursor) {
            polls_.removeAt(i);
            QJsonObject o{{QStringLiteral("changes"), false}};
            if (longPollBackoff_) o.insert(QStringLiteral("backoff"), *longPollBackoff_);
            if (guard) write(guard, json(200, o), std::nullopt);
            return;
          }
        }
      });
      return {};
    }
    QJsonObject o{{QStringLiteral("changes"), true}};
    if (longPollBackoff_) o.insert(QStringLiteral("backoff"), *longPollBackoff_);
    return json(200, o);
  }
  if (route == QLatin1String("files/download")) {
    const QString lower = a.value(QStringLiteral("path")).toString().toLower();
    if (!hasFile(lower)) {
      if (isFolder(lower))
        return routeError(QStringLiteral("path/not_file/.."),
                          QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")},
                                      {QStringLiteral("path"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("not_file")}}}});
      return notFound();
    }
    Answer answer;
    answer.contentType = "application/octet-stream";
    answer.body = nodes_[lower].data;
    answer.headers.append({"Dropbox-API-Result", asciiJson(metadata(lower))});
    return answer;
  }
  if (route == QLatin1String("files/upload")) {
    const QString path = a.value(QStringLiteral("path")).toString();
    const QJsonValue mode = a.value(QStringLiteral("mode"));
    // The mode may be a plain string or an object with a tag; when it is missing, "add" applies.
    // Any tag but "overwrite" conflicts with an existing file.
    const QString modeTag = mode.isObject() ? mode.toObject().value(QStringLiteral(".tag")).toString() : mode.toString(QStringLiteral("add"));
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/'))) return badRequest("path: malformed path");
    if (http.headers.value("content-type") != "application/octet-stream") return badRequest("bad Content-Type");
    const QString lower = path.toLower();
    if (isFolder(lower) || (modeTag != QLatin1String("overwrite") && hasFile(lower)))
      return routeError(QStringLiteral("path/conflict/file/.."),
                        QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")},
                                    {QStringLiteral("reason"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("conflict")}}}});
    // For "/a/b/c" this looks at "/a/b" and then "/a". Without it putFile would turn a file found
    // there into a folder.
    for (QString up = parentOf(lower); !up.isEmpty(); up = parentOf(up))
      if (hasFile(up))
        return routeError(QStringLiteral("path/conflict/folder/.."),
                          QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")}});
    // Polls waiting on the parent folder are answered in here, before the upload's own reply is
    // written.
    putFile(path, http.body);
    return json(200, metadata(lower));
  }
  Answer unknown;
  unknown.status = 404;
  unknown.contentType = "text/plain";
  unknown.body = "Unknown API function";
  return unknown;
}

void FakeDropboxServer::wakePolls() {
  // The index advances only past entries that stay, because removing one moves the next into its
  // place.
  for (qsizetype i = 0; i < polls_.size();) {
    if (polls_[i].socket.isNull()) {
      polls_.removeAt(i);
      continue;
    }
    if (changedSince(cursors_.value(polls_[i].cursor))) {
      // Taken out of the list before the reply, so the poll's timer no longer finds it.
      const Poll poll = polls_.takeAt(i);
      QJsonObject o{{QStringLiteral("changes"), true}};
      if (longPollBackoff_) o.insert(QStringLiteral("backoff"), *longPollBackoff_);
      write(poll.socket, json(200, o), std::nullopt);
      continue;
    }
    ++i;
  }
}

// ---- FloodServer ----------------------------------------------------------------------------------------

FloodServer::FloodServer(int status, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray bodyStart,
                         qint64 limit)
    : status_(status), headers_(std::move(headers)), bodyStart_(std::move(bodyStart)), limit_(limit) {
  start();
  // Blocks until run has stored the port, so url() is valid as soon as the constructor returns.
  ready_.acquire();
}

FloodServer::~FloodServer() {
  quit();
  // The handlers on the thread use this object's members, so the thread must end before they are
  // destroyed.
  wait();
}

QUrl FloodServer::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_.load())); }

// The listener, its sockets and their handlers all live on this thread and are driven by exec at
// the end.
void FloodServer::run() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  port_ = server.serverPort();
  const QByteArray filler(64 * 1024, ' ');
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      // Handlers capture by value, so the state of one connection is shared through pointers; a
      // plain copied flag would not be seen by the others.
      auto head = std::make_shared<QByteArray>();
      auto started = std::make_shared<bool>(false);
      // Keeps about a megabyte waiting in the socket while there is more to send.
      auto pour = [this, socket, filler] {
        // sent_ counts filler across all connections, without chunk framing or bodyStart_. Whole
        // chunks are sent, so a limit of 100000 is passed by the second one, at 131072. No closing
        // chunk follows, which leaves the body unfinished.
        while (socket->bytesToWrite() < 1024 * 1024 && sent_.load() < limit_) {
          socket->write(QByteArray::number(filler.size(), 16) + "\r\n" + filler + "\r\n");
          sent_ += filler.size();
        }
      };
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, started, pour] {
        // One reply per connection: later input is read only to discard it.
        if (*started) {
          socket->readAll();
          return;
        }
        *head += socket->readAll();
        if (!head->contains("\r\n\r\n")) return;
        *started = true;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status_) + " Flood\r\nTransfer-Encoding: chunked\r\n";
        for (const auto& [name, value] : headers_) out += name + ": " + value + "\r\n";
        out += "\r\n";
        // An empty start must be skipped, because a chunk of size 0 would end the body.
        if (!bodyStart_.isEmpty()) out += QByteArray::number(bodyStart_.size(), 16) + "\r\n" + bodyStart_ + "\r\n";
        socket->write(out);
        pour();
      });
      // Refills the socket as its data drains, so the peer's reading speed sets the pace and
      // memory use stays bounded.
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [started, pour] {
        if (*started) pour();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  ready_.release();
  exec();
}
