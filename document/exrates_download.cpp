/*
 * Fetches exchange rates for the currency pairs of one document and stores them in its database.
 * The work changes threads twice: collect builds the request on the document's queue, send and the
 * reply handlers run on the main thread, and store runs on the queue again. These stages follow
 * one another, so pairs_, source_ and answer_ pass between them without a lock. The order of
 * pairs_ ties it all together: the k-th rate taken from an answer belongs to the k-th pair. A
 * download that runs to its end, well or badly, goes through finish, which tells the delegate and
 * deletes the object.
 */
#include "exrates_download.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "conversions.h"
#include "currency.h"
#include "database.h"
#include "document.h"
#include "document_operations.h"
#include "exrates.h"
#include "localized_string.h"
#include "work_queue.h"

using namespace Qt::StringLiterals;

// A non-blank value under kHostSettingsKey selects the quotes service, asked at kQuotesPath;
// otherwise the daily reference rates are used.
const QString ExRatesDownload::kHostSettingsKey = u"quotes/host"_s;
const QString ExRatesDownload::kQuotesPath = u"/downloads/quotes.php"_s;
const QString ExRatesDownload::kReferenceRatesSettingsKey = u"quotes/reference_rates_url"_s;
const QString ExRatesDownload::kDefaultReferenceRatesUrl =
    u"https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml"_s;

namespace {

// Shared by all downloads of the process, and atomic so that they can be set and read on different
// threads.
std::atomic<int> gIdleTimeoutMs{ExRatesDownload::kDefaultIdleTimeoutMs};
std::atomic<int> gTotalTimeoutMs{ExRatesDownload::kDefaultTotalTimeoutMs};
// Written when a reply ends, so with several downloads it holds the figure of the one whose reply
// ended last.
std::atomic<qint64> gLastPeakAnswerBytes{0};

QString noHostMessage() {
  return LocalizedStringForKey(u"exrates.error.no_host"_s, u"No source of exchange rates is set up."_s);
}
QString badHostMessage() {
  return LocalizedStringForKey(u"exrates.error.bad_host"_s,
                               u"The address of the exchange-rate service is not valid."_s);
}
QString insecureHostMessage() {
  return LocalizedStringForKey(u"exrates.error.insecure_host"_s,
                               u"The exchange-rate service must be reached over a secure connection (https)."_s);
}
QString statusMessage(int status) {
  return LocalizedStringForKey(u"exrates.error.status"_s, u"The exchange-rate service answered with the error %1."_s)
      .arg(QLocale().toString(status));
}
QString tooLargeMessage() {
  return LocalizedStringForKey(u"exrates.error.too_large"_s,
                               u"The answer of the exchange-rate service is too large."_s);
}
QString notTextMessage() {
  return LocalizedStringForKey(u"exrates.error.not_text"_s,
                               u"The answer of the exchange-rate service is not readable text."_s);
}
QString notRatesMessage() {
  return LocalizedStringForKey(u"exrates.error.not_rates"_s,
                               u"The answer of the exchange-rate service is not a valid list of rates."_s);
}
QString timeoutMessage() {
  return LocalizedStringForKey(u"exrates.error.timeout"_s, u"The exchange-rate service did not answer in time."_s);
}
QString networkMessage(const QString& detail) {
  return LocalizedStringForKey(u"exrates.error.network"_s, u"The exchange-rate service cannot be reached: %1"_s)
      .arg(detail);
}

// https, or http to a literal loopback address (a name may resolve anywhere).
bool isSecureOrLoopback(const QUrl& url, QString* problem) {
  const QString scheme = url.scheme().toLower();
  if (scheme == "https"_L1) return true;
  if (scheme == "http"_L1) {
    const QHostAddress address(url.host());
    if (!address.isNull() && address.isLoopback()) return true;
  }
  if (problem) *problem = insecureHostMessage();
  return false;
}

// Codes are up to three characters of U+0001..U+00FF: everything but letters, digits and "-._~" is
// encoded, the pair separator "," included, so that a code can never be read as two pairs or a second key.
QByteArray encodedCode(const std::u32string& code) { return QUrl::toPercentEncoding(stringWithwstring(code)); }

}  // namespace

// Zero or a negative value restores the default. A download already running takes up a new idle
// limit at its next sign of data, but keeps the total limit it started with.
void ExRatesDownload::setTimeouts(int idleMs, int totalMs) {
  gIdleTimeoutMs = idleMs > 0 ? idleMs : kDefaultIdleTimeoutMs;
  gTotalTimeoutMs = totalMs > 0 ? totalMs : kDefaultTotalTimeoutMs;
}

// Builds the request address from a bare host or one with a scheme. A host without "://" gets
// https, so plain http has to be written out and must then pass the loopback check. A path other
// than "/" is refused because kQuotesPath takes its place.
std::optional<QUrl> ExRatesDownload::quotesUrl(const QString& host, const QByteArray& encodedCurrencies,
                                               QString* problem) {
  auto refuse = [problem](const QString& message) -> std::optional<QUrl> {
    if (problem) *problem = message;
    return std::nullopt;
  };
  const QString text = host.trimmed();
  if (text.isEmpty()) return refuse(noHostMessage());
  QUrl url(text.contains("://"_L1) ? text : u"https://"_s + text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
      (!url.path().isEmpty() && url.path() != "/"_L1))
    return refuse(badHostMessage());
  if (!isSecureOrLoopback(url, problem)) return std::nullopt;
  url.setPath(kQuotesPath);
  // The codes arrive percent-encoded. Strict mode makes the URL invalid on malformed encoding
  // instead of repairing it, hence the second validity check below.
  url.setQuery(u"currencies="_s + QString::fromLatin1(encodedCurrencies), QUrl::StrictMode);
  if (!url.isValid()) return refuse(badHostMessage());
  return url;
}

// Unlike quotesUrl, this takes a whole address: the scheme must be given, and a path and a query
// are allowed.
std::optional<QUrl> ExRatesDownload::referenceRatesUrl(const QString& address, QString* problem) {
  const QString text = address.trimmed();
  if (text.isEmpty()) {
    if (problem) *problem = noHostMessage();
    return std::nullopt;
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment()) {
    if (problem) *problem = badHostMessage();
    return std::nullopt;
  }
  if (!isSecureOrLoopback(url, problem)) return std::nullopt;
  return url;
}

// Both bounds are inclusive, and NaN and infinity fail. The check is made on each reference rate
// and again on the final rate of a pair, because the quotient of two acceptable rates may still
// lie outside the range.
bool ExRatesDownload::isSaneRate(double rate) { return std::isfinite(rate) && rate >= kMinRate && rate <= kMaxRate; }

qint64 ExRatesDownload::lastPeakAnswerBytes() { return gLastPeakAnswerBytes.load(); }

// Returns how much of each currency one euro buys. An element with a bad code or rate is merely
// left out, so its pairs get no rate later, while broken XML or a file without any element that
// has a currency attribute refuses the whole answer.
std::optional<std::map<QString, double>> ExRatesDownload::parseReferenceRates(const QByteArray& answer,
                                                                              QString* problem) {
  auto refuse = [problem]() -> std::optional<std::map<QString, double>> {
    if (problem) *problem = notRatesMessage();
    return std::nullopt;
  };
  // The file: <Cube><Cube time="..."><Cube currency="USD" rate="1.0921"/>...</Cube></Cube> inside an
  // envelope of its publisher. Only the rate elements are read; what else the file holds is left alone.
  QXmlStreamReader xml(answer);
  std::map<QString, double> perEuro;
  bool namesRates = false;
  // The C locale reads "1.0921" with a decimal point whatever the user's own number format is.
  const QLocale c = QLocale::c();
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    // The file has no document type; one that brings its own could declare entities to expand.
    if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) return refuse();
    if (token != QXmlStreamReader::StartElement || xml.name() != "Cube"_L1) continue;
    const QXmlStreamAttributes attributes = xml.attributes();
    if (!attributes.hasAttribute("currency"_L1)) continue;
    namesRates = true;
    const QString code = attributes.value("currency"_L1).trimmed().toString();
    bool ok = false;
    const double rate = c.toDouble(attributes.value("rate"_L1).trimmed(), &ok);
    const bool isCode = code.size() == 3 && std::all_of(code.begin(), code.end(), [](QChar ch) {
                          return ch >= u'A' && ch <= u'Z';
                        });
    // emplace keeps the first rate when a code occurs twice.
    if (isCode && ok && isSaneRate(rate)) perEuro.emplace(code, rate);
  }
  // The reader also stops at a syntax error, so a file cut off midway ends up here and the rates
  // read before the break are dropped.
  if (xml.hasError() || !namesRates) return refuse();
  // The base currency is set to 1 so that pairs with the euro need no special case in ratesOf. The
  // assignment also replaces a rate the file may have given for it.
  perEuro[u"EUR"_s] = 1.0;
  return perEuro;
}

// Takes the second comma-separated field of each line as the rate of the pair at the same
// position. With two pairs, "USDJPY,150.25,x" followed by "bad" gives 150.25 and 0. Lines beyond
// `pairs` are ignored, and a short answer gives a shorter list, which store allows for. Only text
// that is not valid UTF-8 gives nothing.
std::optional<std::vector<double>> ExRatesDownload::parseAnswer(const QByteArray& answer, size_t pairs) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(answer);
  if (decoder.hasError()) return std::nullopt;
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

  std::vector<double> rates;
  const QLocale c = QLocale::c();
  qsizetype at = 0;
  while (at < text.size() && rates.size() < pairs) {
    qsizetype end = text.indexOf(u'\n', at);
    if (end < 0) end = text.size();
    QStringView line = QStringView(text).mid(at, end - at);
    if (line.endsWith(u'\r')) line.chop(1);
    at = end + 1;

    double rate = 0;
    const qsizetype comma = line.indexOf(u',');
    if (comma >= 0) {
      QStringView field = line.mid(comma + 1);
      const qsizetype next = field.indexOf(u',');
      if (next >= 0) field = field.left(next);
      bool ok = false;
      const double value = c.toDouble(field.trimmed(), &ok);
      if (ok) rate = value;
    }
    // A line without a readable rate, even an empty one, still adds its 0; skipping it would shift
    // all later rates to the wrong pairs.
    rates.push_back(rate);
  }
  return rates;
}

// Without a document nothing happens and the delegate is not told. A null delegate is allowed: the
// weak reference stays empty and finish then calls nobody.
void ExRatesDownload::start(uint64_t currencyID, Document* document, UpdateDataDelegate* delegate) {
  if (document == nullptr) return;
  std::weak_ptr<UpdateDataDelegate* const> weak;
  if (delegate != nullptr) weak = delegate->weakReference();
  auto begin = [document, currencyID, weak] {
    auto* download = new ExRatesDownload(document, weak);
    document->queue().async([download, currencyID] { download->collect(currencyID); });
  };
  // The object lives beside its document, on the main thread.
  runOnMainThreadNowOrLater(document, begin);
}

ExRatesDownload::ExRatesDownload(Document* document, std::weak_ptr<UpdateDataDelegate* const> delegate)
    : QObject(document), document_(document), delegate_(std::move(delegate)) {
  // Both timers lead to timedOut: the idle one is restarted at each sign of data, while the total
  // one runs through, so a server that trickles bytes is still cut off.
  idleTimer_.setSingleShot(true);
  totalTimer_.setSingleShot(true);
  connect(&idleTimer_, &QTimer::timeout, this, &ExRatesDownload::timedOut);
  connect(&totalTimer_, &QTimer::timeout, this, &ExRatesDownload::timedOut);
}

ExRatesDownload::~ExRatesDownload() {
  // Closing the document ends the download: the reply goes with the access manager, unheard.
  if (reply_) {
    // abort() emits finished, which would run replyFinished on an object already being destroyed,
    // so the signals are disconnected first.
    disconnect(reply_, nullptr, this, nullptr);
    reply_->abort();
  }
}

// Gathers the pairs to ask for. With `currencyID` 0 these are all pairs whose two currencies both
// have updating switched on; otherwise only those that include that currency.
void ExRatesDownload::collect(uint64_t currencyID) {
  quenz::DataBase* db = document_->database();
  std::vector<quenz::TCurrency> currencies;
  db->GetSortedCurrencies(currencies, false);

  std::set<std::pair<uint64_t, uint64_t>> taken;
  QByteArray request;
  for (const quenz::TCurrency& i : currencies) {
    for (const quenz::TCurrency& j : currencies) {
      if (!i.Data.UpdateExRates || !j.Data.UpdateExRates) continue;
      const std::u32string codeI = i.GetCode();
      const std::u32string codeJ = j.GetCode();
      // Equal codes also cover the case where both loops stand on the same currency.
      if (codeI.empty() || codeJ.empty() || codeI == codeJ) continue;
      if (currencyID != 0 && currencyID != i.Header.ID && currencyID != j.Header.ID) continue;
      quenz::TExRateHeader key;
      quenz::MakeExRateHeader(key, i.Header.ID, j.Header.ID);
      // The loops meet the same two currencies in both orders; the IDs in the header serve as the
      // key that lets a pair in only once.
      if (!taken.emplace(key.FirstCurrencyID, key.SecondCurrencyID).second) continue;

      if (!request.isEmpty()) request += ',';
      // The currency worth more goes first, so that the quoted rate is at least 1 and keeps its digits.
      const QString textI = stringWithwstring(codeI);
      const QString textJ = stringWithwstring(codeJ);
      // Each branch must add to `request` and `pairs_` in the same order, because the answer is
      // matched by position. If one unit of i is worth 150 of j, the code of i goes first and the
      // expected rate is about 150, not 0.0067.
      if (db->GetExRate(i.Header.ID, j.Header.ID) > 1.0) {
        request += encodedCode(codeI) + encodedCode(codeJ);
        pairs_.push_back({i.Header.ID, j.Header.ID, textI, textJ});
      } else {
        request += encodedCode(codeJ) + encodedCode(codeI);
        pairs_.push_back({j.Header.ID, i.Header.ID, textJ, textI});
      }
    }
  }
  // Having nothing to ask for counts as success: the result is empty and no connection is made.
  if (pairs_.empty()) {
    finish(QString());
    return;
  }
  // The access manager, the reply and the timers belong to the main thread, so the request is
  // handed over by value.
  runOnMainThread(this, [this, request] { send(request); });
}

void ExRatesDownload::send(const QByteArray& encodedCurrencies) {
  QString problem;
  const QSettings settings;
  const QString host = settings.value(kHostSettingsKey).toString();
  std::optional<QUrl> url;
  if (!host.trimmed().isEmpty()) {
    source_ = Source::Quotes;
    url = quotesUrl(host, encodedCurrencies, &problem);
  } else {
    // The default address applies only when the key is absent. A stored empty value reaches
    // referenceRatesUrl as it is and ends with the message that no source is set up.
    source_ = Source::ReferenceRates;
    url = referenceRatesUrl(settings.value(kReferenceRatesSettingsKey, kDefaultReferenceRatesUrl).toString(), &problem);
  }
  if (!url) {
    finish(problem);
    return;
  }
  network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(*url);
  // A redirect is not followed, so its 3xx status is reported as an error like any other status
  // outside 200 to 299.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(0);  // the timers below watch the transfer
  reply_ = network_->get(request);
  // Without a bound the network layer takes in all that arrives, however fast the answer is read.
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_, &QNetworkReply::readyRead, this, &ExRatesDownload::readSome);
  // The headers alone trigger readSome as well, so a bad status or an excessive announced length
  // ends the transfer before the body arrives.
  connect(reply_, &QNetworkReply::metaDataChanged, this, &ExRatesDownload::readSome);
  connect(reply_, &QNetworkReply::finished, this, &ExRatesDownload::replyFinished);
  idleTimer_.start(gIdleTimeoutMs.load());
  totalTimer_.start(gTotalTimeoutMs.load());
}

// Takes what has arrived, within the size limit. The first failure wins: once failure_ is set,
// later signals are ignored.
void ExRatesDownload::readSome() {
  if (!reply_ || !failure_.isEmpty()) return;
  idleTimer_.start(gIdleTimeoutMs.load());
  // An error answer is not read at all: its body is nothing to store, and it may be endless.
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
    // failure_ must be set before abort(), which can run replyFinished before it returns; that
    // method would otherwise report a cancelled connection instead of the real reason.
    failure_ = statusMessage(status.toInt());
    reply_->abort();
    return;
  }
  peakBytes_ = std::max(peakBytes_, answer_.size() + reply_->bytesAvailable());
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  // The announced length may be missing or wrong, so the bytes really received are counted too.
  // The check comes before the append, which keeps answer_ from ever exceeding the limit.
  if ((length.isValid() && length.toLongLong() > kMaxAnswerBytes) ||
      answer_.size() + reply_->bytesAvailable() > kMaxAnswerBytes) {
    failure_ = tooLargeMessage();
    reply_->abort();
    return;
  }
  answer_ += reply_->readAll();
}

void ExRatesDownload::timedOut() {
  if (!reply_ || !failure_.isEmpty()) return;
  failure_ = timeoutMessage();
  reply_->abort();
}

void ExRatesDownload::replyFinished() {
  // readSome below may abort the reply and so raise the signal again; finished_ keeps the result
  // from being delivered twice.
  if (finished_ || !reply_) return;
  finished_ = true;
  idleTimer_.stop();
  totalTimer_.stop();
  QNetworkReply* reply = reply_;
  reply->deleteLater();
  // Bytes may still wait in the reply's buffer when it ends. Reading them can itself fail, which
  // is why failure_ is tested again afterwards.
  if (failure_.isEmpty()) readSome();
  gLastPeakAnswerBytes = peakBytes_;
  if (!failure_.isEmpty()) {
    finish(failure_);
    return;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int code = status.toInt();
    if (code < 200 || code > 299) {
      finish(statusMessage(code));
      return;
    }
  }
  // A connection that breaks midway can still carry the status 200, so the reply's error counts as
  // well, and a partial answer is not stored.
  if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
    finish(networkMessage(reply->errorString()));
    return;
  }
  const QByteArray answer = std::move(answer_);
  answer_.clear();
  document_->queue().async([this, answer] { store(answer); });
}

// Brings both sources to the same form: one rate for each pair, in the order of pairs_, with 0
// where there is none.
std::optional<std::vector<double>> ExRatesDownload::ratesOf(const QByteArray& answer, QString* problem) const {
  if (source_ == Source::Quotes) {
    std::optional<std::vector<double>> rates = parseAnswer(answer, pairs_.size());
    if (!rates && problem) *problem = notTextMessage();
    return rates;
  }
  const std::optional<std::map<QString, double>> perEuro = parseReferenceRates(answer, problem);
  if (!perEuro) return std::nullopt;
  // One unit of the first currency is worth (second per euro) / (first per euro) of the second.
  std::vector<double> rates;
  rates.reserve(pairs_.size());
  for (const Pair& pair : pairs_) {
    const auto first = perEuro->find(pair.firstCode);
    const auto second = perEuro->find(pair.secondCode);
    // With 1.25 dollars and 150 yen to the euro, the pair dollar and yen gets 150 / 1.25 = 120.
    rates.push_back(first != perEuro->end() && second != perEuro->end() ? second->second / first->second : 0.0);
  }
  return rates;
}

// Runs on the document's queue, as collect did. The queue was free for other work during the
// transfer, so the database may have changed since the pairs were chosen.
void ExRatesDownload::store(const QByteArray& answer) {
  QString problem;
  const std::optional<std::vector<double>> rates = ratesOf(answer, &problem);
  if (!rates) {
    finish(problem);
    return;
  }
  quenz::DataBase* db = document_->database();
  // A pair past the answer's last line got no rate: it is reported like a pair whose line has none, so
  // that a short or empty answer is not taken for a download that updated everything.
  const size_t count = pairs_.size();
  const auto rateAt = [&rates](size_t k) { return k < rates->size() ? (*rates)[k] : 0.0; };

  std::vector<RateToStore> toStore;
  toStore.reserve(count);
  // Pairs without a usable rate are passed on too, marked by the last field, so that their
  // currencies can be reported.
  for (size_t k = 0; k < count; ++k)
    toStore.push_back({pairs_[k].first, pairs_[k].second, rateAt(k), isSaneRate(rateAt(k))});
  // One undo step for the whole download, and none for a download that has nothing to store.
  RatesStored stored = DocumentOperations(document_).setRates(toStore);
  std::set<uint64_t>& updated = stored.updated;
  // A currency can be in both sets: if euro and dollar was stored but euro and pound was not, the
  // euro is removed from the failures below and the pound stays.
  std::set<uint64_t>& failed = stored.failed;

  // A currency that failed in one pair but was updated in another is not reported, unless it still has no
  // rate to the default currency: its amounts would count at 1.0 in every total.
  std::erase_if(failed, [&updated](uint64_t id) { return updated.count(id) != 0; });
  // An ID of 0 means that no default currency is set, and then this check is left out.
  const uint64_t defaultCurrency = db->UserSettings.DefaultCurrencyID;
  if (defaultCurrency != 0) {
    for (const Pair& pair : pairs_)
      for (const uint64_t id : {pair.first, pair.second})
        if (!db->HasExRate(id, defaultCurrency)) failed.insert(id);
  }

  QString result;
  for (uint64_t id : failed) {
    quenz::TCurrency currency;
    // A currency that can no longer be found has no name to show and is left out of the report.
    if (!db->GetCurrency(id, currency, true)) continue;
    result += u"\n%1 (%2)"_s.arg(displayString(currency.Name), displayString(currency.GetCode()));
  }
  finish(result.isEmpty() ? QString() : result);
}

// May be called from either thread. An empty `result` means success; otherwise it is an error
// message or the list of currencies without a rate. Callers must return right after it, since the
// object may be deleted from then on.
void ExRatesDownload::finish(const QString& result) {
  // The delegate is checked and told on the main thread, the thread it is destroyed on.
  runOnMainThread([delegate = delegate_, result] {
    if (const std::shared_ptr<UpdateDataDelegate* const> alive = delegate.lock()) (*alive)->updateDone(result);
  });
  // Deletion goes through the main thread's event loop, because the object and its timers live
  // there.
  runOnMainThread(this, [this] { deleteLater(); });
}
