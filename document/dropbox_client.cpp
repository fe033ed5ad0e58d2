/*
 * Carries the client's calls to the Dropbox HTTP API and turns the replies into typed results. A
 * public method takes a RequestId, builds a Call and passes it to send(), or to fail() when it is
 * refused before reaching the network; both keep a Pending under the id and report later from the
 * event loop. The reply becomes an Answer, which jsonDone or a handler inside the method parses.
 * Downloaded bytes are hashed and written on the io_ queue, whose order the code relies on, and
 * the outcome is then posted back. Taking the id out of pending_ silences a call.
 */
#include "dropbox_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "work_queue.h"

// Warnings and worse are shown by default, so failures appear without set-up, while the debug line
// that send() writes for an answered call needs a logging rule that switches it on.
Q_LOGGING_CATEGORY(lcDropbox, "quenz.dropbox", QtWarningMsg)

namespace {

// Error answers are short texts or small JSON objects; anything longer is cut off, not kept.
constexpr qint64 kMaxErrorBody = 64 * 1024;
// A long-poll answer is a few dozen bytes ("changes" and a back-off).
constexpr qint64 kMaxLongPollAnswer = 64 * 1024;
// The shortest start of a token that the log never shows: shorter runs are too common to tell.
constexpr int kMinTokenRun = 8;
// Bytes of a download handed to the I/O thread and not yet hashed and written: past this the client stops
// taking more from the network until that thread has caught up.
constexpr qint64 kMaxIoBacklog = 1024 * 1024;
// The metadata of one file, as a download's result header.
constexpr qint64 kMaxResultHeader = 64 * 1024;
// Fixed by the service's definition of its content hash: the SHA-256 of the joined SHA-256 digests
// of 4 MiB blocks. With another block size downloadFile and uploadFile would reject good
// transfers, because the two sides would hash differently.
constexpr qint64 kContentHashBlock = 4 * 1024 * 1024;
// The longest back-off or Retry-After taken from an answer; a larger one is read as this.
constexpr int kMaxWaitSeconds = 24 * 60 * 60;
// Counted in characters, which equals bytes here because isUsableToken admits printable ASCII
// only.
constexpr int kMaxTokenLength = 4096;
// Counted in UTF-16 units before escaping. headerJson can turn one unit into six bytes, so a path
// at this bound may take up to 192 KiB of the request header.
constexpr int kMaxPathLength = 32 * 1024;

// The content hash computed while bytes arrive, so that a download into a file needs no second read.
class ContentHasher {
 public:
  // Cuts the data at block borders wherever the chunks happen to end, so the hash does not depend
  // on how the network split the bytes. A first chunk of 5 MiB gives a take of 4 MiB, which closes
  // a block, and then one of 1 MiB, which leaves inBlock_ at 1 MiB; the next call can take at most
  // 3 MiB before the block closes.
  void add(QByteArrayView data) {
    while (!data.isEmpty()) {
      const qint64 take = std::min<qint64>(kContentHashBlock - inBlock_, data.size());
      block_.addData(data.first(take));
      inBlock_ += take;
      data = data.sliced(take);
      if (inBlock_ == kContentHashBlock) closeBlock();
    }
  }
  // Closes a last block that is shorter than 4 MiB. A length that is an exact multiple of the
  // block size adds no empty block, and no data at all gives the SHA-256 of nothing. Call it after
  // the last add(): bytes added later would start a new block in the wrong place.
  QString result() {
    if (inBlock_ > 0) closeBlock();
    return QString::fromLatin1(overall_.result().toHex());
  }

 private:
  // Feeds the raw 32-byte digest, not its hex text, into the outer hash, as the definition
  // demands. The reset matters because block_ is reused for the next block.
  void closeBlock() {
    overall_.addData(block_.result());
    block_.reset();
    inBlock_ = 0;
  }
  QCryptographicHash block_{QCryptographicHash::Sha256};
  QCryptographicHash overall_{QCryptographicHash::Sha256};
  qint64 inBlock_ = 0;
};

// Returns an empty text for a host that may be used, otherwise the reason for the refusal, with
// `which` naming the host in it. It runs when the application is set up, when a client is made and
// again for each request in send().
QString hostProblem(const QUrl& url, const char* which) {
  const QString name = QString::fromLatin1(which);
  if (!url.isValid() || url.host().isEmpty()) return name + QStringLiteral(" host is not a valid URL");
  // send() copies this URL and replaces nothing but its path, so a user, query or fragment left in
  // the setting would stay part of the address of every call. A base path is allowed, since send()
  // appends the route to it.
  if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
    return name + QStringLiteral(" host may not carry a user, a query or a fragment");
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return {};
  if (scheme == QLatin1String("http")) {
    const QHostAddress address(url.host());
    if (!address.isNull() && address.isLoopback()) return {};
    return name + QStringLiteral(" host refused: plain http is allowed only to a loopback address");
  }
  return name + QStringLiteral(" host refused: only https is allowed");
}

// Returns an empty text for an acceptable path. The service writes the root folder as an empty
// path, which makes sense for a listing but not for the path of a file, hence `rootAllowed`.
QString pathProblem(const QString& path, bool rootAllowed) {
  if (path.isEmpty()) return rootAllowed ? QString() : QStringLiteral("an empty path");
  if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("a path that does not start with \"/\"");
  if (path.size() > kMaxPathLength) return QStringLiteral("a path that is too long");
  for (QChar c : path)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QStringLiteral("a path with a control character");
  return {};
}

// The argument of a content call travels in an HTTP header, which carries ASCII only: everything else is
// written as a JSON escape.
QByteArray headerJson(const QJsonObject& object) {
  // The compact form has no line breaks, and JSON writes control characters inside strings as
  // escapes, so the text cannot end the header line early. Characters outside ASCII can occur only
  // inside strings, where the escapes added below are valid JSON.
  const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c.unicode() < 0x7f) {
      out.append(char(c.unicode()));
    } else {
      out.append("\\u");
      out.append(QByteArray::number(c.unicode(), 16).rightJustified(4, '0'));
    }
  }
  return out;
}

QByteArray bodyJson(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Writes to `out` only on success. The error path of send() depends on that: when an error body is
// not JSON its object stays empty, and the lookups made on it simply find nothing.
bool parseObject(const QByteArray& bytes, QJsonObject* out, QString* why) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    *why = QStringLiteral("the answer is not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
    return false;
  }
  if (!doc.isObject()) {
    *why = QStringLiteral("the answer is not a JSON object");
    return false;
  }
  *out = doc.object();
  return true;
}

// A missing key and a JSON null count as the same. For an optional key both leave `out` as it was
// and succeed; a value of another type fails even when the key is optional. An empty string passes
// although `required` is set, which is why callers test names, revisions and cursors for emptiness
// themselves.
bool readString(const QJsonObject& o, const char* key, QString* out, bool required, QString* why) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    if (required) *why = QStringLiteral("the answer lacks \"%1\"").arg(QLatin1String(key));
    return !required;
  }
  if (!v.isString()) {
    *why = QStringLiteral("\"%1\" of the answer is not a string").arg(QLatin1String(key));
    return false;
  }
  *out = v.toString();
  return true;
}

// JSON numbers are doubles: an integer is accepted only when it is whole and exactly representable.
bool readInteger(const QJsonObject& o, const char* key, qint64* out, QString* why) {
  const QJsonValue v = o.value(QLatin1String(key));
  const double d = v.toDouble(-1);
  // The range is tested before the cast, because converting a double that does not fit into qint64
  // is undefined. The upper bound is 2^53, up to which a double holds each whole number. For 1.5
  // the cast gives 1, which differs from 1.5, so the value is refused; a missing or non-number
  // value fails at isDouble().
  if (!v.isDouble() || d < 0 || d > 9007199254740992.0 || d != double(qint64(d))) {
    *why = QStringLiteral("\"%1\" of the answer is not a count").arg(QLatin1String(key));
    return false;
  }
  *out = qint64(d);
  return true;
}

// Fills `m` field by field, so after a false return it may be half filled and has to be dropped,
// as the callers here do. The tag is read first because it decides which of the later fields are
// required.
bool parseMetadata(const QJsonObject& o, DropboxMetadata* m, QString* why) {
  QString tag;
  if (!readString(o, ".tag", &tag, true, why)) return false;
  if (tag == QLatin1String("file")) m->tag = DropboxMetadata::Tag::File;
  else if (tag == QLatin1String("folder")) m->tag = DropboxMetadata::Tag::Folder;
  else if (tag == QLatin1String("deleted")) m->tag = DropboxMetadata::Tag::Deleted;
  else {
    *why = QStringLiteral("an entry of an unknown kind");
    return false;
  }
  if (!readString(o, "name", &m->name, true, why) || !readString(o, "path_lower", &m->pathLower, false, why) ||
      !readString(o, "path_display", &m->pathDisplay, false, why) || !readString(o, "id", &m->id, false, why))
    return false;
  // A name is the last component of a path: one that could name another place is not a name.
  if (m->name.isEmpty() || m->name.contains(QLatin1Char('/')) || m->name.contains(QChar(0))) {
    *why = QStringLiteral("an entry with an impossible name");
    return false;
  }
  // Only files have a revision and a size. For folders and deleted entries these fields keep the
  // values that `m` came with.
  if (m->isFile()) {
    if (!readString(o, "rev", &m->rev, true, why) || !readInteger(o, "size", &m->size, why) ||
        !readString(o, "content_hash", &m->contentHash, false, why))
      return false;
    if (m->rev.isEmpty()) {
      *why = QStringLiteral("a file without a revision");
      return false;
    }
    QString modified;
    if (!readString(o, "server_modified", &modified, false, why)) return false;
    // The date is informative: a missing or unreadable one leaves an invalid QDateTime and does
    // not make the entry fail.
    m->serverModified = QDateTime::fromString(modified, Qt::ISODate);
  }
  return true;
}

// Used for the answers of downloads and uploads, where a folder or a deleted entry would be
// well-formed metadata but no description of the bytes that were moved.
bool parseFileMetadata(const QJsonObject& o, DropboxMetadata* m, QString* why) {
  if (!parseMetadata(o, m, why)) return false;
  if (!m->isFile()) {
    *why = QStringLiteral("the answer describes no file");
    return false;
  }
  return true;
}

// Reads one page of a listing. One bad entry fails the whole page instead of being skipped, so a
// caller does not take an incomplete listing for a complete one; the partly filled result is then
// thrown away by fromJson.
bool parseListing(const QJsonObject& o, DropboxListFolderResult* r, QString* why) {
  const QJsonValue entries = o.value(QLatin1String("entries"));
  const QJsonValue hasMore = o.value(QLatin1String("has_more"));
  if (!entries.isArray() || !hasMore.isBool()) {
    *why = QStringLiteral("the listing lacks \"entries\" or \"has_more\"");
    return false;
  }
  if (!readString(o, "cursor", &r->cursor, true, why)) return false;
  // The cursor is the only way to the next page and to the long poll, and both of those calls
  // refuse an empty one, so it is rejected here, where the cause can still be told.
  if (r->cursor.isEmpty()) {
    *why = QStringLiteral("the listing has an empty cursor");
    return false;
  }
  r->hasMore = hasMore.toBool();
  const QJsonArray array = entries.toArray();
  r->entries.reserve(array.size());
  for (const QJsonValue& e : array) {
    if (!e.isObject()) {
      *why = QStringLiteral("a listing entry is not an object");
      return false;
    }
    DropboxMetadata m;
    if (!parseMetadata(e.toObject(), &m, why)) return false;
    r->entries.append(std::move(m));
  }
  return true;
}

bool parseAccount(const QJsonObject& o, DropboxAccount* a, QString* why) {
  if (!readString(o, "email", &a->email, true, why) || !readString(o, "account_id", &a->accountId, false, why))
    return false;
  // toObject() gives an empty object when the name is missing or of another type, so the display
  // name is left as it was; only the e-mail address is required.
  const QJsonObject name = o.value(QLatin1String("name")).toObject();
  return readString(name, "display_name", &a->displayName, false, why);
}

bool parseCursor(const QJsonObject& o, QString* cursor, QString* why) {
  if (!readString(o, "cursor", cursor, true, why)) return false;
  if (cursor->isEmpty()) {
    *why = QStringLiteral("the answer has an empty cursor");
    return false;
  }
  return true;
}

bool parseLongPoll(const QJsonObject& o, DropboxLongPollResult* r, QString* why) {
  const QJsonValue changes = o.value(QLatin1String("changes"));
  if (!changes.isBool()) {
    *why = QStringLiteral("the answer lacks \"changes\"");
    return false;
  }
  r->changes = changes.toBool();
  // The back-off is optional, and both an absent key and a null leave the result's default in
  // place. The minimum is taken as qint64, because a count can be far beyond the range of int:
  // 100000 seconds become 86400.
  if (o.contains(QLatin1String("backoff")) && !o.value(QLatin1String("backoff")).isNull()) {
    qint64 seconds = 0;
    if (!readInteger(o, "backoff", &seconds, why)) return false;
    r->backoff = int(std::min<qint64>(seconds, kMaxWaitSeconds));
  }
  return true;
}

// "path/not_found/" from {".tag": "path", "path": {".tag": "not_found"}}, for services that give no summary.
QString tagChain(const QJsonObject& error) {
  QString chain;
  QJsonObject level = error;
  // The depth is bounded so that a deeply nested body cannot keep the loop going. For the example
  // above, round one adds "path/" and steps into the "path" object, and round two adds
  // "not_found/".
  for (int depth = 0; depth < 8; ++depth) {
    const QString tag = level.value(QLatin1String(".tag")).toString();
    if (tag.isEmpty()) break;
    chain += tag + QLatin1Char('/');
    // toObject() of a missing value is an empty object, so a tag without details leads to a round
    // that finds no tag and ends the loop.
    level = level.value(tag).toObject();
  }
  return chain;
}

// Looks for the wait in order of preference: the header as a number of seconds, the header as a
// date, then "retry_after" in the error object of the body. Returns -1 when none is usable, which
// differs from 0, a wait that is already over. A header of "200000" gives 86400 through the cap.
int retryAfter(QNetworkReply* reply, const QJsonObject& errorBody) {
  const QByteArray header = reply->rawHeader("Retry-After").trimmed();
  if (!header.isEmpty()) {
    bool ok = false;
    const qint64 seconds = header.toLongLong(&ok);
    if (ok && seconds >= 0) return int(std::min<qint64>(seconds, kMaxWaitSeconds));
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(header), Qt::RFC2822Date);
    // secsTo() is negative for a moment that has passed, and the clamp turns that into 0.
    if (when.isValid())
      return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().secsTo(when), 0, kMaxWaitSeconds));
  }
  const QJsonValue inBody = errorBody.value(QLatin1String("error")).toObject().value(QLatin1String("retry_after"));
  // The minimum is taken while the value is still a double, because converting one that is too
  // large for int is undefined.
  if (inBody.isDouble() && inBody.toDouble() >= 0) return int(std::min<double>(inBody.toDouble(), kMaxWaitSeconds));
  return -1;
}

}  // namespace

// Describes one request before it is sent. The defaults fit a metadata call to the API host with
// the token; the other calls change what differs. send() moves it into the Pending, so callers
// must copy out beforehand what they need later.
struct DropboxClient::Call {
  enum class Style { Rpc, Download, Upload };
  enum class Host { Api, Content, Notify };
  Style style = Style::Rpc;
  Host host = Host::Api;
  QString route;
  QByteArray arg;   // the JSON argument: the body of a metadata call, the Dropbox-API-Arg header of a content call
  QByteArray body;  // the bytes of an upload
  bool withToken = true;
  // Metadata calls set this one and transfers set idleMs instead: a large file may rightly take
  // long, as long as bytes keep moving.
  int deadlineMs = 0;  // the whole answer; 0 for none
  int idleMs = 0;      // the longest silence; 0 for none
  // The default of 0 would make send() refuse a success answer with its first byte, so a new kind
  // of call has to set it.
  qint64 maxBody = 0;  // the longest success body
  std::shared_ptr<QSaveFile> file;  // where a download into a file goes
};

// What a finished call hands to its Done: either `error` is set, or the other fields describe a
// success.
struct DropboxClient::Answer {
  std::optional<DropboxError> error;
  QByteArray body;       // a success body held in memory
  QByteArray apiResult;  // the result header of a download
  // Counted apart from `body`, because a download into a file leaves `body` empty while its length
  // must still be compared with the size the service names.
  qint64 received = 0;   // bytes of the success body
  QString hash;          // content hash of a download's bytes
};

// What the I/O thread keeps of one download: the hash of its bytes and, for a download into a file, the
// file they are written to. Touched only on the I/O thread once the download has begun.
struct DropboxClient::Sink {
  std::shared_ptr<QSaveFile> file;
  ContentHasher hasher;
  QString hash;
  // Raised by the client's thread and lowered by the I/O thread. The readyRead handler in send()
  // compares it with kMaxIoBacklog to decide whether to take more bytes.
  std::atomic<qint64> backlog{0};
  std::atomic<bool> failed{false};
  // A plain string without a lock: it is written before `failed` is set, and the client's thread
  // reads it only after it has seen `failed` as true. Later writes are skipped once `failed` is
  // set, so the text does not change afterwards.
  QString writeError;
};

// One call under way. It is shared by the map and the callbacks of the reply, and the callbacks
// compare the pointer in pending_ with their own, not just the id, because the pages of
// listFolderAll follow one another under one id.
struct DropboxClient::Pending {
  Call call;
  Done done;
  QPointer<QNetworkReply> reply;
  QByteArray buffer;
  qint64 received = 0;
  // Stays 0 until the status line of an answer is known; a call that finishes with 0 therefore got
  // no HTTP answer at all.
  int status = 0;
  std::shared_ptr<Sink> sink;  // downloads only
  // Set when the client itself ends the call. It lets the finished handler report the true cause,
  // such as a timeout, where the reply would only say that it was cancelled.
  std::optional<DropboxError> abortReason;
  bool cut = false;  // an error body reached its bound: the rest is dropped
};

// Compares the start only, because a summary goes on after the tag: both the service's own text
// and the chain built by tagChain, "path/not_found/", match. In this code `summary` is filled for
// Route errors alone.
bool DropboxError::isPathNotFound() const {
  return kind == Kind::Route &&
         (summary.startsWith(QLatin1String("path/not_found")) || summary.startsWith(QLatin1String("path_lookup/not_found")));
}

// The token is placed in a header line, so spaces and control characters are excluded along with
// everything outside ASCII. This also makes the toLatin1() in send() lossless.
bool DropboxClient::isUsableToken(const QString& token) {
  if (token.isEmpty() || token.size() > kMaxTokenLength) return false;
  return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QString DropboxClient::hostsProblem(const DropboxSettings& settings) {
  for (const auto& [url, which] : {std::pair{&settings.apiHost, "API"}, std::pair{&settings.contentHost, "content"},
                                   std::pair{&settings.notifyHost, "notify"}}) {
    const QString problem = hostProblem(*url, which);
    if (!problem.isEmpty()) return problem;
  }
  return {};
}

// Uses the same hasher as the streaming download, so a buffer and a stream of the same bytes give
// the same lower-case hex text.
QString DropboxClient::contentHash(const QByteArray& data) {
  ContentHasher hasher;
  hasher.add(data);
  return hasher.result();
}

namespace {

// What setupWithAppKeyDesktop was given; read by every thread that makes a client.
struct Setup {
  QMutex mutex;
  QString appKey;
  DropboxSettings settings;
};
// A static inside a function is built at first use and by one thread only, so no other static
// object can reach it before it exists.
Setup& setup() {
  static Setup instance;
  return instance;
}

}  // namespace

// Missing and blank values keep the built-in hosts. Nothing is checked here: text that is no URL
// goes into the settings as it is and is refused later by hostsProblem.
DropboxSettings DropboxSettings::fromSettings(const QSettings& settings) {
  DropboxSettings s;
  auto host = [&settings](const char* key, QUrl* url) {
    const QString value = settings.value(QLatin1String(key)).toString().trimmed();
    if (!value.isEmpty()) *url = QUrl(value);
  };
  host("dropbox/api_host", &s.apiHost);
  host("dropbox/content_host", &s.contentHost);
  host("dropbox/notify_host", &s.notifyHost);
  return s;
}

// Both checks come before the lock and the assignments, so a refused set-up leaves an earlier one
// in force. The key and the settings are replaced under one lock.
bool DropboxClient::setupWithAppKeyDesktop(const QString& appKey, const DropboxSettings& settings) {
  const bool keyFits = appKey.size() == 15 && std::all_of(appKey.begin(), appKey.end(), [](QChar c) {
                         return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
                       });
  const QString problem = keyFits ? hostsProblem(settings) : QStringLiteral("the application key is not 15 lower-case letters and digits");
  if (!problem.isEmpty()) {
    qCWarning(lcDropbox).noquote() << "Dropbox: set-up refused:" << problem;
    return false;
  }
  QMutexLocker lock(&setup().mutex);
  setup().appKey = appKey;
  setup().settings = settings;
  return true;
}

QString DropboxClient::appKey() {
  QMutexLocker lock(&setup().mutex);
  return setup().appKey;
}

// Returns a copy made under the lock, so a caller does not read the settings while another thread
// replaces them.
DropboxSettings DropboxClient::defaultSettings() {
  QMutexLocker lock(&setup().mutex);
  return setup().settings;
}

std::unique_ptr<DropboxClient> DropboxClient::makeUserClient(const QString& token, QString* whyNot) {
  return makeUserClient(token, defaultSettings(), whyNot);
}

// Returns null when the token or a host is unusable. `whyNot` may be null and is written only on
// failure; the text names the kind of problem and not the token itself.
std::unique_ptr<DropboxClient> DropboxClient::makeUserClient(const QString& token, const DropboxSettings& settings,
                                                             QString* whyNot) {
  QString problem;
  if (!isUsableToken(token)) problem = QStringLiteral("the access token is empty, too long or not printable ASCII");
  else problem = hostsProblem(settings);
  if (!problem.isEmpty()) {
    qCWarning(lcDropbox).noquote() << "Dropbox: no client:" << problem;
    if (whyNot) *whyNot = problem;
    return nullptr;
  }
  return std::unique_ptr<DropboxClient>(new DropboxClient(token, settings));
}

DropboxClient::DropboxClient(const QString& token, const DropboxSettings& settings)
    : token_(token),
      settings_(settings),
      network_(new QNetworkAccessManager(this)),
      io_(std::make_unique<WorkQueue>(QStringLiteral("dropbox io"))) {
  // No redirect is followed: it could take the Authorization header to another host.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Loopback stays on this machine: a proxy from the environment never sees the token of a local service.
  const auto isLoopback = [](const QUrl& url) { return QHostAddress(url.host()).isLoopback(); };
  // The proxy setting belongs to the one network manager that serves the three hosts, so it is
  // switched off only when all three are loopback literals. A host name gives a null address here
  // and does not count as loopback.
  if (isLoopback(settings_.apiHost) && isLoopback(settings_.contentHost) && isLoopback(settings_.notifyHost))
    network_->setProxy(QNetworkProxy::NoProxy);
}

DropboxClient::~DropboxClient() {
  // Calls still under way end without their handlers being told. This runs in the body of the
  // destructor because cancel() needs pending_ and io_, which are destroyed after it.
  cancelAll();
  // What the I/O thread still hands back finds the client gone.
  *alive_ = false;
}

// Ends a call without telling its handler; an id that is unknown or already answered does nothing.
// Taking the entry out of pending_ comes first and is enough for a refused call, which has no
// reply: the queued step in fail() then finds nothing under the id.
void DropboxClient::cancel(RequestId id) {
  const auto p = pending_.take(id);
  if (!p || !p->reply) return;
  QNetworkReply* reply = p->reply;
  // Must come before abort(), which emits finished() from inside the call: with the connection
  // still there the handler in send() would run in the middle of the cancellation.
  disconnect(reply, nullptr, this, nullptr);
  reply->abort();
  reply->deleteLater();
  dropFile(p->call.file);
}

void DropboxClient::dropFile(const std::shared_ptr<QSaveFile>& file) {
  // Queued instead of called directly, because writes of this file may still wait on the I/O
  // thread and QSaveFile must not be used from two threads at once. After cancelWriting() the
  // temporary file is discarded and the destination stays as it was.
  if (file) io_->async([file] { file->cancelWriting(); });
}

void DropboxClient::cancelAll() {
  // Works on a copy of the keys, since cancel() removes entries from the map while the loop runs.
  const auto ids = pending_.keys();
  for (RequestId id : ids) cancel(id);
}

QString DropboxClient::scrubbed(QString text) const {
  // Control characters are taken out of the search, so that one planted inside an echoed token does not
  // hide it, and every run of at least the token's first characters goes, so that an echo cut short (at an
  // excerpt, or by the server) shows none of it.
  const int run = int(std::min<qsizetype>(token_.size(), kMinTokenRun));
  if (run > 0) {
    auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    QList<qsizetype> at;  // positions in `text` of the characters of `visible`
    QString visible;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (isControl(text[i])) continue;
      at.append(i);
      visible.append(text[i]);
    }
    QList<std::pair<qsizetype, qsizetype>> cuts;  // [from, to) in `text`
    for (qsizetype from = visible.indexOf(QStringView(token_).first(run)); from >= 0;) {
      qsizetype length = run;
      while (length < token_.size() && from + length < visible.size() && visible[from + length] == token_[length]) ++length;
      // Maps the match back to the original text, control characters included. With the token
      // ABCDEFGHIJ and the text "x ABCD\nEFGHI y", where \n is one character, the first eight
      // match at visible position 2 and the run grows to nine; the positions in the text are 2 and
      // 11, so [2, 12) is cut and "x [token] y" remains.
      cuts.append({at[from], at[from + length - 1] + 1});
      // The search goes on behind the match, so the cuts are in ascending order and do not
      // overlap, which the replacement below needs.
      from = visible.indexOf(QStringView(token_).first(run), from + length);
    }
    // From the last cut to the first: a replacement changes the length of the text, and this way
    // the positions of the cuts still to be made stay right.
    for (auto it = cuts.crbegin(); it != cuts.crend(); ++it)
      text.replace(it->first, it->second - it->first, QStringLiteral("[token]"));
  }
  // Line breaks become blanks as well, so text from a server cannot begin a new line in the log.
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char(' ');
  // Shortened after the search, not before: a cut through the middle of a token could leave a
  // piece shorter than the run that is looked for.
  if (text.size() > 500) text = text.left(500) + QStringLiteral("...");
  return text;
}

// Builds the errors of this client, with the whole text going through scrubbed(), so callers may
// put server text into `text` as it came. `summary` and the retry time are left for the caller to
// set.
DropboxError DropboxClient::error(DropboxError::Kind kind, int status, const QString& route, const QString& text) const {
  DropboxError e;
  e.kind = kind;
  e.httpStatus = status;
  e.text = scrubbed(QStringLiteral("Dropbox %1: %2").arg(route, text));
  return e;
}

void DropboxClient::fail(RequestId id, DropboxError error, Done done) {
  // Handlers never run inside the call that started them, also when the call is refused at once.
  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  // Registered like a real call, so that cancel() with this id keeps the handler from being told.
  pending_.insert(id, p);
  QMetaObject::invokeMethod(
      this,
      [this, id, p, error = std::move(error)]() mutable {
        // The call may have been cancelled between the queuing and this moment; its entry is then
        // gone and nobody is told.
        if (pending_.value(id) != p) return;
        pending_.remove(id);
        qCWarning(lcDropbox).noquote() << error.text;
        Answer a;
        a.error = std::move(error);
        p->done(a);
      },
      Qt::QueuedConnection);
}

// Sends a prepared call and sees to it that `done` runs at most once, from the event loop. The
// bytes pass through consume, the finished handler decides between success and error, and the
// closing `answer` step takes the id out of pending_ before it calls `done`. A refused host goes
// to fail() instead.
void DropboxClient::send(RequestId id, Call call, Done done) {
  const QUrl& base = call.host == Call::Host::Api       ? settings_.apiHost
                     : call.host == Call::Host::Content ? settings_.contentHost
                                                        : settings_.notifyHost;
  // Checked again for every call, so that no path through the client reaches a refused host.
  const QString problem = hostProblem(base, "the");
  if (!problem.isEmpty()) {
    fail(id, error(DropboxError::Kind::Refused, 0, call.route, problem), std::move(done));
    return;
  }
  QUrl url = base;
  // Trailing slashes are dropped so that the joined path has no double one: a base path of
  // "/mock/" and the route "files/upload" give "/mock/2/files/upload", and an empty base path
  // gives "/2/files/upload".
  QString basePath = url.path();
  while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
  url.setPath(basePath + QStringLiteral("/2/") + call.route);

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("QuenzFinance"));
  if (call.withToken) request.setRawHeader("Authorization", "Bearer " + token_.toLatin1());
  QByteArray body;
  if (call.style == Call::Style::Rpc) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    body = call.arg;
  } else {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // Must be ASCII already, which headerJson ensures. A download has an empty body, as its
    // argument travels in this header.
    request.setRawHeader("Dropbox-API-Arg", call.arg);
    body = call.body;
  }

  auto p = std::make_shared<Pending>();
  // From here on the call is read through `p`; the parameter has been moved from and holds nothing
  // useful.
  p->call = std::move(call);
  p->done = std::move(done);
  // A download into memory gets a sink as well, without a file, because its bytes are hashed for
  // the comparison with the service's content hash.
  if (p->call.style == Call::Style::Download) {
    p->sink = std::make_shared<Sink>();
    p->sink->file = p->call.file;
  }
  QNetworkReply* reply = network_->post(request, body);
  // Without a bound the network layer reads whatever the server sends into memory before the client sees
  // any of it; with one it stops reading from the connection until the client has taken the bytes. The
  // network thread learns the bound only once the request has been handed to it, which happens from the
  // event loop: the bound is given again from there, after that hand-over and before any answer can come.
  const qint64 readBuffer = std::max<qint64>(settings_.readBufferBytes, 4096);
  reply->setReadBufferSize(readBuffer);
  QMetaObject::invokeMethod(reply, [reply, readBuffer] { reply->setReadBufferSize(readBuffer); }, Qt::QueuedConnection);
  p->reply = reply;
  pending_.insert(id, p);

  const QString route = p->call.route;
  auto abortWith = [this, p, route](DropboxError::Kind kind, const QString& why) {
    if (!p->reply || p->abortReason) return;
    // The first reason stays: a later timer finds it set and returns. It has to be stored before
    // abort(), which runs the finished handler from inside the call, and that handler looks for
    // it.
    p->abortReason = error(kind, p->status, route, why);
    p->reply->abort();
  };
  if (p->call.deadlineMs > 0) {
    // A child of the reply, so the timer goes away with it and needs no clean-up. It is started
    // once and not extended by progress, so it bounds the whole answer.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [abortWith] {
      abortWith(DropboxError::Kind::Timeout, QStringLiteral("no answer in time"));
    });
    deadline->start(p->call.deadlineMs);
  }
  QTimer* idle = nullptr;
  if (p->call.idleMs > 0) {
    idle = new QTimer(reply);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [abortWith] {
      abortWith(DropboxError::Kind::Timeout, QStringLiteral("the transfer stalled"));
    });
    // Progress in either direction starts the interval anew, so the time limits the longest pause
    // and not the length of the transfer.
    idle->start(p->call.idleMs);
    connect(reply, &QNetworkReply::uploadProgress, idle, [idle] { idle->start(); });
    connect(reply, &QNetworkReply::downloadProgress, idle, [idle] { idle->start(); });
  }

  // Takes what has arrived; an error when the answer outgrows its bound or cannot be written.
  auto consume = [this, p, route]() -> std::optional<DropboxError> {
    QNetworkReply* r = p->reply;
    if (!r || p->cut) return std::nullopt;
    // A fallback for bytes that are taken before the metaDataChanged handler has stored the
    // status; without it a success would be treated as an error body.
    if (p->status == 0) p->status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool success = p->status == 200;
    const qint64 limit = success ? p->call.maxBody : std::min(settings_.maxJsonAnswerBytes, kMaxErrorBody);
    peakBytesHeld_ = std::max(peakBytesHeld_, qint64(p->buffer.size()) + r->bytesAvailable());
    const QByteArray chunk = r->readAll();
    if (chunk.isEmpty()) return std::nullopt;
    if (!success) {
      // An error body is only read for its summary: a long one is cut at its bound and the rest is not
      // waited for.
      p->buffer += chunk.left(std::max<qint64>(0, limit - p->buffer.size()));
      // The readyRead handler ends the transfer when it sees this flag, and the error is then
      // built from the status and the bytes that were kept.
      if (p->buffer.size() >= limit) p->cut = true;
      return std::nullopt;
    }
    p->received += chunk.size();
    // Counts the bytes that really arrived. The check of the announced length in the
    // metaDataChanged handler stops an oversized answer sooner, but the length may be absent.
    if (p->received > limit)
      return error(DropboxError::Kind::BadAnswer, p->status, route,
                   QStringLiteral("the answer is too large (more than %1 bytes)").arg(limit));
    if (p->sink) {
      if (p->sink->failed.load())
        return error(DropboxError::Kind::Local, p->status, route, QStringLiteral("cannot write the downloaded file"));
      // Hashed, and written to its file, on the I/O thread: a large download never holds the main thread.
      auto sink = p->sink;
      // Raised before the chunk is handed over, so the I/O thread cannot subtract a chunk that was
      // not yet counted.
      sink->backlog += chunk.size();
      // The task holds the sink and the chunk by value, so both outlive a call that is cancelled
      // while the task still waits.
      io_->async([sink, chunk] {
        sink->hasher.add(chunk);
        // After a failed write nothing more is written and the first error text is kept. The
        // backlog below is lowered even then; otherwise the readyRead handler would keep waiting
        // for it to shrink.
        if (sink->file && !sink->failed.load() && sink->file->write(chunk) != chunk.size()) {
          sink->writeError = sink->file->errorString();
          sink->failed = true;
        }
        sink->backlog -= chunk.size();
      });
    }
    // Bytes bound for a file are not collected in memory as well; metadata answers, upload answers
    // and downloads into memory are.
    if (!p->call.file) p->buffer += chunk;
    return std::nullopt;
  };

  // Lets an oversized answer end as soon as its headers are known. An answer without a length
  // passes here and is bounded by the count in consume.
  connect(reply, &QNetworkReply::metaDataChanged, this, [p, abortWith] {
    if (!p->reply) return;
    p->status = p->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = p->reply->header(QNetworkRequest::ContentLengthHeader);
    if (p->status == 200 && length.isValid() && length.toLongLong() > p->call.maxBody)
      abortWith(DropboxError::Kind::BadAnswer,
                QStringLiteral("the answer is too large (more than %1 bytes)").arg(p->call.maxBody));
  });
  connect(reply, &QNetworkReply::readyRead, this, [p, consume, abortWith] {
    if (p->abortReason || p->cut || !p->reply) return;
    if (p->sink && p->sink->backlog.load() > kMaxIoBacklog) {
      // The I/O thread is behind: the bytes wait in the network layer, which stops reading at its bound.
      QTimer::singleShot(2, p->reply, [r = p->reply] { Q_EMIT r->readyRead(); });
      return;
    }
    if (auto e = consume()) {
      p->abortReason = std::move(e);
      p->reply->abort();
    } else if (p->cut && p->reply) {
      // The error is told from what was kept.
      p->reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, id, p, consume, route] {
    QNetworkReply* r = p->reply;
    if (pending_.value(id) != p || !r) return;
    // Not deleted at once, since this code runs inside one of the reply's own signals.
    r->deleteLater();
    Answer a;
    // Takes the bytes still left in the reply, for example those held back while the I/O thread
    // was behind. After an abort or a cut body the rest is of no use.
    if (!p->abortReason && !p->cut)
      if (auto e = consume()) p->abortReason = std::move(e);
    // The order of the branches matters. The client's own reason comes first, because an abort
    // also leaves a cancellation error in the reply; then a missing HTTP answer; then a 200 that
    // broke off, which would otherwise pass for a complete one. The last branch judges by status
    // alone, so a body cut by the client is still reported as the server's refusal.
    if (p->abortReason) {
      a.error = p->abortReason;
    } else if (p->status == 0) {
      a.error = error(r->error() == QNetworkReply::TimeoutError ? DropboxError::Kind::Timeout : DropboxError::Kind::Network,
                      0, route, r->errorString());
    } else if (p->status == 200 && r->error() != QNetworkReply::NoError) {
      a.error = error(DropboxError::Kind::Network, 200, route,
                      QStringLiteral("the answer ended early (%1)").arg(r->errorString()));
    } else if (p->status == 200) {
      a.body = std::move(p->buffer);
      a.received = p->received;
      if (p->call.style == Call::Style::Download) a.apiResult = r->rawHeader("Dropbox-API-Result");
    } else {
      QJsonObject object;
      QString ignored;
      const bool isJson = parseObject(p->buffer, &object, &ignored);
      // Scrubbed whole before it is cut, and again as part of the error text.
      const QString excerpt = scrubbed(QString::fromUtf8(p->buffer)).left(300).trimmed();
      const int status = p->status;
      DropboxError e;
      // The service answers with 409 when the route itself refuses, for example for a missing
      // path. The reason is taken from the summary or built from the tags; with neither, the
      // answer counts as malformed, since callers decide by the reason.
      if (status == 409) {
        QString summary = object.value(QLatin1String("error_summary")).toString();
        if (summary.isEmpty()) summary = tagChain(object.value(QLatin1String("error")).toObject());
        if (!isJson || summary.isEmpty()) {
          e = error(DropboxError::Kind::BadAnswer, status, route, QStringLiteral("a refusal that does not say why"));
        } else {
          e = error(DropboxError::Kind::Route, status, route, summary);
          // Kept apart from the text because isPathNotFound compares its beginning, which the
          // prefix added by error() would hide.
          e.summary = scrubbed(summary);
        }
      } else if (status == 401) {
        e = error(DropboxError::Kind::Auth, status, route,
                  QStringLiteral("the access token was refused (%1)").arg(object.value(QLatin1String("error_summary")).toString()));
      } else if (status == 429) {
        e = error(DropboxError::Kind::RateLimited, status, route, QStringLiteral("too many requests"));
      } else if (status >= 500 && status <= 599) {
        e = error(DropboxError::Kind::Server, status, route, QStringLiteral("server error %1").arg(status));
      } else if (status >= 300 && status <= 399) {
        e = error(DropboxError::Kind::Http, status, route, QStringLiteral("redirect %1 not followed").arg(status));
      } else {
        e = error(DropboxError::Kind::Http, status, route, QStringLiteral("HTTP %1: %2").arg(status).arg(excerpt));
      }
      // Only these statuses speak of a passing condition; for others the field keeps its default.
      if (status == 429 || status >= 500) e.retryAfterSeconds = retryAfter(r, object);
      a.error = std::move(e);
    }
    if (a.error) {
      dropFile(p->call.file);
      qCWarning(lcDropbox).noquote() << a.error->text;
    } else {
      qCDebug(lcDropbox).noquote() << "Dropbox" << route << "answered";
    }
    // Answered from the event loop, not from inside the reply's signal, so that a handler may end the call's
    // document, or this client, without pulling the reply away under its own feet.
    auto answer = [this, id, p, route](Answer a) {
      // A cancel() can come between the finished signal and this step, for instance while the I/O
      // thread still hashes; the call then ends silently.
      if (pending_.value(id) != p) return;
      // Has to come before `done`: the handler of a listing page calls send() for the next page
      // under the same id, and a removal afterwards would take out that new entry.
      pending_.remove(id);
      // The last chunks are written after the network is done, so a failed write may show only
      // now, when the I/O thread has worked them off.
      if (!a.error && p->sink && p->sink->failed.load()) {
        dropFile(p->call.file);
        a.error = error(DropboxError::Kind::Local, 200, route,
                        QStringLiteral("cannot write the downloaded file: %1").arg(p->sink->writeError));
        qCWarning(lcDropbox).noquote() << a.error->text;
      }
      // The last statement on purpose: the handler may destroy this client, and nothing of it may
      // be touched afterwards.
      p->done(a);
    };
    if (!a.error && p->sink) {
      // Once the I/O thread has hashed every byte.
      auto sink = p->sink;
      // Queued behind the chunk tasks of this download, so the hash is closed after the last of
      // them.
      io_->async([sink, alive = alive_, answer, a = std::move(a)]() mutable {
        sink->hash = sink->hasher.result();
        a.hash = sink->hash;
        // Posted to the application object and not to the client, which may be destroyed while the
        // I/O thread is here. The flag is then read on the application's thread, where it can be
        // trusted to tell whether `answer` may still use the client.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, answer, a = std::move(a)]() mutable {
              if (*alive) answer(std::move(a));
            },
            Qt::QueuedConnection);
      });
      return;
    }
    // The client is the context here, so Qt drops the queued step when the client is destroyed
    // first.
    QMetaObject::invokeMethod(this, [answer, a = std::move(a)]() mutable { answer(std::move(a)); }, Qt::QueuedConnection);
  });
}

namespace {

// The JSON answer of a metadata call, turned into its result type.
template <typename T, typename Parse, typename MakeError>
DropboxResult<T> fromJson(const QByteArray& body, Parse parse, MakeError makeError) {
  // A value that was only partly parsed is dropped with the failure. `makeError` runs on failure
  // only, which matters because the one passed by jsonDone also writes to the log.
  QJsonObject object;
  QString why;
  T value{};
  if (!parseObject(body, &object, &why) || !parse(object, &value, &why)) return DropboxResult<T>::failure(makeError(why));
  return DropboxResult<T>::success(std::move(value));
}

}  // namespace

// Turns a parser and a typed handler into the Done that send() expects. An error of the call is
// passed on without a log line, since send() or fail() wrote one already; a body that cannot be
// parsed is logged here. The closure uses `this`, which holds because `done` runs only while the
// client exists.
template <typename T, typename Parse>
DropboxClient::Done DropboxClient::jsonDone(const QString& route, Parse parse, Handler<T> handler) {
  return [this, route, parse, handler = std::move(handler)](Answer& a) {
    if (a.error) return handler(DropboxResult<T>::failure(*a.error));
    handler(fromJson<T>(a.body, parse, [this, &route](const QString& why) {
      DropboxError e = error(DropboxError::Kind::BadAnswer, 200, route, why);
      qCWarning(lcDropbox).noquote() << e.text;
      return e;
    }));
  };
}

// The common base of the calls that send and receive JSON: the API host, the token, a deadline for
// the whole answer and the bound for JSON answers. listFolderLongpoll replaces several of these.
DropboxClient::Call DropboxClient::metadataCall(const QString& route, QByteArray arg) const {
  Call call;
  call.route = route;
  call.arg = std::move(arg);
  call.deadlineMs = settings_.requestTimeoutMs;
  call.maxBody = settings_.maxJsonAnswerBytes;
  return call;
}

// Gives a refused call the typed failure that its handler expects. Reading a.error without a test
// is right here, because fail() has set it before it calls its Done.
template <typename T>
void DropboxClient::failWith(RequestId id, DropboxError error, Handler<T> handler) {
  fail(id, std::move(error), [handler = std::move(handler)](Answer& a) { handler(DropboxResult<T>::failure(*a.error)); });
}

DropboxClient::RequestId DropboxClient::getCurrentAccount(Handler<DropboxAccount> handler) {
  // The route takes no argument, which the service wants to see as the JSON value null and not as
  // an empty body.
  Call call = metadataCall(QStringLiteral("users/get_current_account"), QByteArrayLiteral("null"));
  const RequestId id = nextId();
  send(id, std::move(call), jsonDone<DropboxAccount>(QStringLiteral("users/get_current_account"), parseAccount, handler));
  return id;
}

namespace {
// Shared by the listings and the latest-cursor call, because a cursor stands for the arguments it
// was made with: with other flags the long poll would watch something else than what is listed.
// The root may be given as "" or "/"; both end up as "".
QJsonObject listingArgument(QString path) {
  // The service names a folder without its trailing "/" ("/Budget.sync"), the root as "".
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return QJsonObject{{QStringLiteral("path"), path},
                     {QStringLiteral("recursive"), false},
                     {QStringLiteral("include_non_downloadable_files"), false}};
}
}  // namespace

// Fetches one page. When hasMore is set the caller goes on with listFolderContinue and the cursor
// of the result; listFolderAll does that by itself.
DropboxClient::RequestId DropboxClient::listFolder(const QString& path, Handler<DropboxListFolderResult> handler) {
  const RequestId id = nextId();
  Call call = metadataCall(QStringLiteral("files/list_folder"), bodyJson(listingArgument(path)));
  if (const QString problem = pathProblem(path, true); !problem.isEmpty()) {
    failWith<DropboxListFolderResult>(id, error(DropboxError::Kind::Refused, 0, call.route, problem), handler);
    return id;
  }
  send(id, std::move(call), jsonDone<DropboxListFolderResult>(QStringLiteral("files/list_folder"), parseListing, handler));
  return id;
}

DropboxClient::RequestId DropboxClient::listFolderContinue(const QString& cursor,
                                                           Handler<DropboxListFolderResult> handler) {
  const RequestId id = nextId();
  Call call = metadataCall(QStringLiteral("files/list_folder/continue"),
                           bodyJson(QJsonObject{{QStringLiteral("cursor"), cursor}}));
  if (cursor.isEmpty()) {
    failWith<DropboxListFolderResult>(
        id, error(DropboxError::Kind::Refused, 0, call.route, QStringLiteral("an empty cursor")), handler);
    return id;
  }
  send(id, std::move(call),
       jsonDone<DropboxListFolderResult>(QStringLiteral("files/list_folder/continue"), parseListing, handler));
  return id;
}

// Gathers the pages into one result and tells the handler once. The pages run one after another
// under the id returned here, so a single cancel() stops the listing whichever page is under way.
DropboxClient::RequestId DropboxClient::listFolderAll(const QString& path, Handler<DropboxListFolderResult> handler) {
  auto collected = std::make_shared<Collected>();
  const RequestId id = nextId();
  Call call = metadataCall(QStringLiteral("files/list_folder"), bodyJson(listingArgument(path)));
  if (const QString problem = pathProblem(path, true); !problem.isEmpty()) {
    failWith<DropboxListFolderResult>(id, error(DropboxError::Kind::Refused, 0, call.route, problem), handler);
    return id;
  }
  send(id, std::move(call),
       jsonDone<DropboxListFolderResult>(QStringLiteral("files/list_folder"), parseListing,
                                         collectPage(id, collected, 1, handler)));
  return id;
}

// An estimate for the bound of a listing: the structure plus two bytes for each character of its
// strings. An entry whose strings have 100 characters together counts 200 bytes on top of the
// structure; what the allocator adds is not counted.
qint64 DropboxClient::bytesHeld(const DropboxMetadata& entry) {
  const qsizetype units = entry.name.size() + entry.pathLower.size() + entry.pathDisplay.size() + entry.id.size() +
                          entry.rev.size() + entry.contentHash.size();
  return qint64(sizeof(DropboxMetadata)) + qint64(units) * qint64(sizeof(QChar));
}

// The limits are inclusive: a listing with exactly maxListEntries entries passes, and one more is
// refused.
QString DropboxClient::listingProblem(int pages, qint64 entries, qint64 bytes) const {
  if (pages > settings_.maxListPages)
    return QStringLiteral("the listing never ends (more than %1 pages)").arg(settings_.maxListPages);
  if (entries > settings_.maxListEntries)
    return QStringLiteral("the listing is too large (more than %1 entries)").arg(settings_.maxListEntries);
  if (bytes > settings_.maxListBytes)
    return QStringLiteral("the listing is too large (more than %1 bytes)").arg(settings_.maxListBytes);
  return {};
}

// `pages` is the number of pages received so far. It runs from the handler of the page before,
// when that page's entry has already left pending_ and the id is free again.
void DropboxClient::listNextPage(RequestId id, std::shared_ptr<Collected> collected, int pages,
                                 Handler<DropboxListFolderResult> handler) {
  Call call = metadataCall(QStringLiteral("files/list_folder/continue"),
                           bodyJson(QJsonObject{{QStringLiteral("cursor"), collected->result.cursor}}));
  send(id, std::move(call),
       jsonDone<DropboxListFolderResult>(QStringLiteral("files/list_folder/continue"), parseListing,
                                         collectPage(id, collected, pages + 1, handler)));
}

DropboxClient::Handler<DropboxListFolderResult> DropboxClient::collectPage(RequestId id,
                                                                           std::shared_ptr<Collected> collected,
                                                                           int pages,
                                                                           Handler<DropboxListFolderResult> handler) {
  // Adds one page to the collection, then fails, finishes or asks for the next page. An error on a
  // later page fails the whole listing, and what was gathered until then is not handed out.
  return [this, id, collected, pages, handler](const DropboxResult<DropboxListFolderResult>& r) {
    if (!r.ok()) return handler(r);
    for (const DropboxMetadata& entry : r.value().entries) collected->bytes += bytesHeld(entry);
    collected->result.entries += r.value().entries;
    collected->result.cursor = r.value().cursor;
    collected->result.hasMore = r.value().hasMore;
    peakBytesHeld_ = std::max(peakBytesHeld_, collected->bytes);
    // When more is to come the next page is counted already, so the limit acts before a needless
    // request. With a limit of 3, a third page that announces more gives 4 and is refused, while a
    // third page that is the last gives 3 and passes.
    const QString problem =
        listingProblem(collected->result.hasMore ? pages + 1 : pages, collected->result.entries.size(), collected->bytes);
    if (!problem.isEmpty()) {
      const QString route = QStringLiteral("files/list_folder/continue");
      // What was collected goes at once, not when the handler's copy of it goes.
      collected->result = {};
      DropboxError e = error(DropboxError::Kind::BadAnswer, 200, route, problem);
      qCWarning(lcDropbox).noquote() << e.text;
      return handler(DropboxResult<DropboxListFolderResult>::failure(e));
    }
    if (!collected->result.hasMore) return handler(DropboxResult<DropboxListFolderResult>::success(collected->result));
    listNextPage(id, collected, pages, handler);
  };
}

// Asks for a cursor of the folder's present state without its entries. A long poll on it reports
// what changes after this moment, not what was there before.
DropboxClient::RequestId DropboxClient::listFolderGetLatestCursor(const QString& path, Handler<QString> handler) {
  const RequestId id = nextId();
  Call call = metadataCall(QStringLiteral("files/list_folder/get_latest_cursor"), bodyJson(listingArgument(path)));
  if (const QString problem = pathProblem(path, true); !problem.isEmpty()) {
    failWith<QString>(id, error(DropboxError::Kind::Refused, 0, call.route, problem), handler);
    return id;
  }
  send(id, std::move(call),
       jsonDone<QString>(QStringLiteral("files/list_folder/get_latest_cursor"), parseCursor, handler));
  return id;
}

DropboxClient::RequestId DropboxClient::listFolderLongpoll(const QString& cursor, Handler<DropboxLongPollResult> handler) {
  const RequestId id = nextId();
  // The service accepts a timeout from 30 to 480 seconds, so a setting outside that range is drawn
  // to the nearer end instead of making each poll fail.
  Call call = metadataCall(
      QStringLiteral("files/list_folder/longpoll"),
      bodyJson(QJsonObject{{QStringLiteral("cursor"), cursor},
                           {QStringLiteral("timeout"), std::clamp(settings_.longPollTimeoutSeconds, 30, 480)}}));
  call.host = Call::Host::Notify;
  // The notify host needs no token, so it gets none.
  call.withToken = false;
  // Replaces the ordinary deadline, because the service holds the answer back until something
  // changes or the requested time is over. The value must be longer than that time, or a quiet
  // folder would end in a timeout error.
  call.deadlineMs = settings_.longPollWaitMs;
  call.maxBody = std::min(settings_.maxJsonAnswerBytes, kMaxLongPollAnswer);
  if (cursor.isEmpty()) {
    failWith<DropboxLongPollResult>(
        id, error(DropboxError::Kind::Refused, 0, call.route, QStringLiteral("an empty cursor")), handler);
    return id;
  }
  send(id, std::move(call),
       jsonDone<DropboxLongPollResult>(QStringLiteral("files/list_folder/longpoll"), parseLongPoll, handler));
  return id;
}

// An empty destination is the sign for a download into memory; the overwrite flag has no meaning
// then.
DropboxClient::RequestId DropboxClient::downloadData(const QString& path, Handler<DropboxDownloadResult> handler) {
  return downloadFile(path, QString(), false, std::move(handler));
}

// Downloads one file and reports success only when the size matches and the content hash, if the
// service gives one, does too. With a destination the bytes go to a temporary file that QSaveFile
// puts in place on commit, so a failed download leaves an existing file as it was.
DropboxClient::RequestId DropboxClient::downloadFile(const QString& path, const QString& destination, bool overwrite,
                                                     Handler<DropboxDownloadResult> handler) {
  const RequestId id = nextId();
  const QString route = QStringLiteral("files/download");
  auto refuse = [&](DropboxError::Kind kind, const QString& why) {
    failWith<DropboxDownloadResult>(id, error(kind, 0, route, why), handler);
    return id;
  };
  if (const QString problem = pathProblem(path, false); !problem.isEmpty())
    return refuse(DropboxError::Kind::Refused, problem);
  Call call;
  call.style = Call::Style::Download;
  call.host = Call::Host::Content;
  call.route = route;
  call.arg = headerJson(QJsonObject{{QStringLiteral("path"), path}});
  call.idleMs = settings_.transferIdleTimeoutMs;
  call.maxBody = settings_.maxDownloadBytes;
  const bool toFile = !destination.isEmpty();
  if (toFile) {
    if (!overwrite && QFileInfo::exists(destination))
      return refuse(DropboxError::Kind::Refused, QStringLiteral("the destination file exists"));
    call.file = std::make_shared<QSaveFile>(destination);
    // Downloads are the user's data: readable by their owner only, whatever the umask says.
    if (!call.file->open(QIODevice::WriteOnly) ||
        !call.file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
      return refuse(DropboxError::Kind::Local,
                    QStringLiteral("cannot write the destination file: %1").arg(call.file->errorString()));
  }
  // Copied out before the call is moved into send(), since the handler below needs the file for
  // the commit or the clean-up.
  auto file = call.file;
  send(id, std::move(call), [this, handler, file, destination, route](Answer& a) {
    if (a.error) return handler(DropboxResult<DropboxDownloadResult>::failure(*a.error));
    auto bad = [&](DropboxError::Kind kind, const QString& why) {
      dropFile(file);
      DropboxError e = error(kind, 200, route, why);
      qCWarning(lcDropbox).noquote() << e.text;
      handler(DropboxResult<DropboxDownloadResult>::failure(e));
    };
    if (a.apiResult.isEmpty() || a.apiResult.size() > kMaxResultHeader)
      return bad(DropboxError::Kind::BadAnswer, QStringLiteral("the download carries no usable result header"));
    DropboxDownloadResult result;
    QJsonObject object;
    QString why;
    if (!parseObject(a.apiResult, &object, &why) || !parseFileMetadata(object, &result.metadata, &why))
      return bad(DropboxError::Kind::BadAnswer, QStringLiteral("result header: %1").arg(why));
    // Compares with the count of arrived bytes and not with a.body, which is empty for a download
    // into a file. It also covers files for which the service gives no content hash.
    if (result.metadata.size != a.received)
      return bad(DropboxError::Kind::BadAnswer, QStringLiteral("%1 bytes arrived of the file's %2")
                                                    .arg(a.received)
                                                    .arg(result.metadata.size));
    if (!result.metadata.contentHash.isEmpty() && result.metadata.contentHash.compare(a.hash, Qt::CaseInsensitive) != 0)
      return bad(DropboxError::Kind::BadAnswer, QStringLiteral("the bytes do not match the file's content hash"));
    if (file) {
      // Committed on the I/O thread, after every byte was written: the flush to disk never holds the
      // main thread. The answer comes back to this thread, unless the client is gone by then.
      result.destination = destination;
      io_->async([this, file, handler, route, alive = alive_, result = std::move(result)]() mutable {
        // Puts the temporary file in place of the destination. The error text is read right away
        // on this thread, because the file object belongs to it here.
        const bool committed = file->commit();
        const QString why = committed ? QString() : file->errorString();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, committed, why, handler, route, result = std::move(result)]() mutable {
              // Tested before error() and the log are reached, as both would use a client that no
              // longer exists.
              if (!*alive) return;
              if (committed) return handler(DropboxResult<DropboxDownloadResult>::success(std::move(result)));
              DropboxError e = error(DropboxError::Kind::Local, 200, route,
                                     QStringLiteral("cannot write the destination file: %1").arg(why));
              qCWarning(lcDropbox).noquote() << e.text;
              handler(DropboxResult<DropboxDownloadResult>::failure(e));
            },
            Qt::QueuedConnection);
      });
      return;
    }
    result.data = std::move(a.body);
    handler(DropboxResult<DropboxDownloadResult>::success(std::move(result)));
  });
  return id;
}

// Sends a whole file in one request and compares the answer with the bytes sent. The file is read
// and hashed on the calling thread before the method returns; only the transfer itself is
// asynchronous.
DropboxClient::RequestId DropboxClient::uploadFile(const QString& path, const QString& localFile,
                                                   Handler<DropboxMetadata> handler) {
  const RequestId id = nextId();
  const QString route = QStringLiteral("files/upload");
  auto refuse = [&](DropboxError::Kind kind, const QString& why) {
    failWith<DropboxMetadata>(id, error(kind, 0, route, why), handler);
    return id;
  };
  if (const QString problem = pathProblem(path, false); !problem.isEmpty())
    return refuse(DropboxError::Kind::Refused, problem);
  const QFileInfo info(localFile);
  if (!info.isFile()) return refuse(DropboxError::Kind::Local, QStringLiteral("no file to upload"));
  if (info.size() > settings_.maxUploadBytes)
    return refuse(DropboxError::Kind::Refused,
                  QStringLiteral("the file is larger than the %1 bytes of one upload").arg(settings_.maxUploadBytes));
  QFile file(localFile);
  if (!file.open(QIODevice::ReadOnly))
    return refuse(DropboxError::Kind::Local, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
  // Read once, so that what is sent and what is checked against the answer are the same bytes.
  QByteArray bytes = file.read(settings_.maxUploadBytes + 1);
  if (bytes.size() > settings_.maxUploadBytes)
    return refuse(DropboxError::Kind::Refused,
                  QStringLiteral("the file is larger than the %1 bytes of one upload").arg(settings_.maxUploadBytes));
  // Hash and size are taken before the bytes are moved into the call, which leaves `bytes` empty.
  const QString hash = contentHash(bytes);
  const qint64 size = bytes.size();

  Call call;
  call.style = Call::Style::Upload;
  call.host = Call::Host::Content;
  call.route = route;
  // The mode "overwrite" replaces whatever is stored under the path without asking for a known
  // revision, and "mute" keeps the user's Dropbox clients from showing a notification for it.
  call.arg = headerJson(QJsonObject{{QStringLiteral("path"), path},
                                    {QStringLiteral("mode"), QStringLiteral("overwrite")},
                                    {QStringLiteral("mute"), true}});
  call.body = std::move(bytes);
  call.idleMs = settings_.transferIdleTimeoutMs;
  call.maxBody = settings_.maxJsonAnswerBytes;
  send(id, std::move(call), [this, handler, hash, size, route](Answer& a) {
    if (a.error) return handler(DropboxResult<DropboxMetadata>::failure(*a.error));
    DropboxMetadata metadata;
    QJsonObject object;
    QString why;
    if (parseObject(a.body, &object, &why) && parseFileMetadata(object, &metadata, &why)) {
      // A mismatch sets `why` and falls through to the common failure below, as a parse error
      // does. The service has stored something by then, so a failure here does not mean that the
      // cloud file is unchanged.
      if (metadata.size != size) why = QStringLiteral("the service stored %1 bytes of %2").arg(metadata.size).arg(size);
      else if (!metadata.contentHash.isEmpty() && metadata.contentHash.compare(hash, Qt::CaseInsensitive) != 0)
        why = QStringLiteral("the stored file does not match the content hash of the bytes sent");
      else return handler(DropboxResult<DropboxMetadata>::success(std::move(metadata)));
    }
    DropboxError e = error(DropboxError::Kind::BadAnswer, 200, route, why);
    qCWarning(lcDropbox).noquote() << e.text;
    handler(DropboxResult<DropboxMetadata>::failure(e));
  });
  return id;
}
