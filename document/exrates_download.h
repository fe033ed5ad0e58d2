// One download of current exchange rates for a document, from one of two sources: the quotes service
// named by the setting `quotes/host` when it is set, else the European Central Bank's daily euro
// reference rates (one XML file of about 30 currencies against the euro, public and free), whose address
// is the setting `quotes/reference_rates_url`.
//
// It runs in three legs: on the document's work queue it picks the pairs of enabled currencies that are
// both marked for rate updates (each unordered pair once, the currency worth more first); on the main thread
// it sends one GET, to the quotes host "/downloads/quotes.php?currencies=..." or for the reference-rates
// file, and gathers the answer; on the work queue again it reads one rate per pair (a quotes answer: one
// line per pair in the order asked; the reference rates: each pair derived from the two currencies' rates
// against the euro) and stores the usable ones with the database's set-rate operation inside one "edit"
// undo step, so that undo reverts exactly those rates. Then it asks the document for a change image, so the
// rates reach the other copies of the database, and tells its receiver on the main thread what went wrong,
// if anything: the error, or the currencies that got no rate, and those of the pairs that are still
// without any rate (stored or derived) to the default currency, which every amount is converted into.
//
// Safety: both addresses must be https, except for a literal loopback address (tests). Redirects are not
// followed. Every currency code is percent-encoded on its own, so a code cannot add pairs or query keys. An
// answer with a status other than 2xx, larger than kMaxAnswerBytes (cut off as it streams in, so that no
// more than the bound and one read buffer is ever held), not UTF-8 or not well-formed XML, or slower than
// the time-outs is an error and stores nothing; numbers are read in the C locale whatever the user's, and a
// rate outside kMinRate..kMaxRate, or that the database refuses, counts as failed.
//
// The object lives on the main thread as a child of its document, for the leg that needs the network, and
// deletes itself when done; closing the document ends the download, and then nobody is told anything.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Document;
class QNetworkAccessManager;
class QNetworkReply;

class ExRatesDownload : public QObject {
  Q_OBJECT

 public:
  // The user setting that names the quotes service: a host name ("quotes.example.com", which means https)
  // or a URL with scheme, host and port and no path ("http://127.0.0.1:8080").
  static const QString kHostSettingsKey;
  static const QString kQuotesPath;
  // The user setting with the address of the reference-rates file, used while no quotes host is set, and
  // its default: the European Central Bank's daily file.
  static const QString kReferenceRatesSettingsKey;
  static const QString kDefaultReferenceRatesUrl;
  static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
  // How much of an answer the network layer may hold before it is read: with the bound above, the most an
  // answer can cost in memory.
  static constexpr qint64 kReadBufferBytes = 64 * 1024;
  // The rates taken: no currency is worth a billion times another, and a rate past this range (1e308, say)
  // would turn every converted total into infinity.
  static constexpr double kMinRate = 1e-9;
  static constexpr double kMaxRate = 1e9;
  static constexpr int kDefaultIdleTimeoutMs = 30000;
  static constexpr int kDefaultTotalTimeoutMs = 60000;

  // What a download reports, once, on the main thread: a null result (QString::isNull) when there was
  // nothing to ask for or every pair asked for got a rate; else the download's error text, or the
  // currencies that got no rate, each as "\n<name> (<code>)".
  using UpdateDone = std::function<void(const QString& result)>;

  // Starts a download for all currencies (`currencyID` 0) or only the pairs that hold one currency, and
  // returns at once. Any thread (the download is made on the document's thread). `updateDone` is called
  // only while `receiver` exists: the download holds the receiver weakly and checks it on the main thread,
  // so the receiver must be destroyed there too. Without a receiver nobody is told.
  static void start(uint64_t currencyID, Document* document, QObject* receiver, UpdateDone updateDone);

  // The longest silence of the service, and the longest a whole answer may take. Process-wide; tests
  // shorten them. Any thread.
  static void setTimeouts(int idleMs, int totalMs);

  // The request URL for the quotes host as the setting names it and the query value (already
  // percent-encoded); std::nullopt, with the user's message in `problem`, for a missing or refused host.
  static std::optional<QUrl> quotesUrl(const QString& host, const QByteArray& encodedCurrencies, QString* problem);

  // The reference-rates URL as the setting names it; std::nullopt, with the user's message in `problem`,
  // for a missing or refused address.
  static std::optional<QUrl> referenceRatesUrl(const QString& address, QString* problem);

  // Whether a rate is one to store: a finite number within kMinRate..kMaxRate.
  static bool isSaneRate(double rate);

  // The rates of a reference-rates file: units of each currency per euro by code, the euro itself 1.
  // Only three-letter codes with a sane rate are kept (the first of a code that comes twice).
  // std::nullopt, with the user's message in `problem`, for an answer that is not well-formed XML, holds
  // a document type declaration, or names no rate at all.
  static std::optional<std::map<QString, double>> parseReferenceRates(const QByteArray& answer, QString* problem);

  // The most bytes of its answer that the last download to end held at once (what it had read and what
  // the network layer held for it). Any thread; for tests.
  static qint64 lastPeakAnswerBytes();

  // The rates of an answer, one per line up to `pairs` lines (LF or CRLF line ends; a line end after the
  // last line starts no further line): the second comma-separated field read as a C-locale number, 0 for a
  // line without one. std::nullopt when the answer is not UTF-8.
  static std::optional<std::vector<double>> parseAnswer(const QByteArray& answer, size_t pairs);

  ~ExRatesDownload() override;

 private:
  struct Pair {
    uint64_t first = 0;
    uint64_t second = 0;
    QString firstCode;
    QString secondCode;
  };
  enum class Source { Quotes, ReferenceRates };

  ExRatesDownload(Document* document, QPointer<QObject> receiver, UpdateDone updateDone);

  // Work queue: the pairs and the query value; tells the receiver and ends when there is nothing to ask.
  void collect(uint64_t currencyID);
  // Main thread.
  void send(const QByteArray& encodedCurrencies);
  void readSome();
  void replyFinished();
  void timedOut();
  // Work queue: reads the answer and stores its rates.
  void store(const QByteArray& answer);
  // The rate of each pair from the answer (0 for none); std::nullopt, with the message in `problem`, for an
  // answer that cannot be read.
  std::optional<std::vector<double>> ratesOf(const QByteArray& answer, QString* problem) const;
  // Tells the receiver on the main thread (null: nothing to report) and lets this object go.
  void finish(const QString& result);

  Document* document_;
  const QPointer<QObject> receiver_;
  const UpdateDone updateDone_;
  std::vector<Pair> pairs_;  // written by collect() before send() is queued, read-only afterwards

  Source source_ = Source::Quotes;  // chosen by send(), before the answer's leg is queued

  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  QByteArray answer_;
  qint64 peakBytes_ = 0;
  QTimer idleTimer_;
  QTimer totalTimer_;
  QString failure_;
  bool finished_ = false;
};
