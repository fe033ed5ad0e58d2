// One download of current exchange rates for a document from the quotes service of the program's maker.
//
// It runs in three legs: on the document's work queue it picks the pairs of enabled currencies that are
// both marked for rate updates (each unordered pair once, the currency worth more first); on the main thread
// it sends one GET of "/downloads/quotes.php?currencies=..." to the quotes host and gathers the answer; on
// the work queue again it reads one rate per line, in the order asked, and stores the usable ones with the
// database's set-rate operation inside one "edit" undo step, so that undo reverts exactly those rates. Then
// it asks the document for a change image, so the rates reach the other copies of the database, and tells
// its delegate on the main thread what went wrong, if anything.
//
// Safety: the host is a user setting with no built-in default; it must be https, except for a literal
// loopback address (tests). Redirects are not followed. Every currency code is percent-encoded on its own,
// so a code cannot add pairs or query keys. An answer with a status other than 2xx, larger than
// kMaxAnswerBytes, not UTF-8, or slower than the time-outs is an error and stores nothing; numbers are read
// in the C locale whatever the user's, and a rate that is not a finite number above 0, or that the database
// refuses, counts as failed.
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
#include <memory>
#include <optional>
#include <vector>

#include "update_data_delegate.h"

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
  static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
  static constexpr int kDefaultIdleTimeoutMs = 30000;
  static constexpr int kDefaultTotalTimeoutMs = 60000;

  // Starts a download for all currencies (`currencyID` 0) or only the pairs that hold one currency, and
  // returns at once. Any thread (the download is made on the document's thread); the delegate may be null.
  static void start(uint64_t currencyID, Document* document, UpdateDataDelegate* delegate);

  // The longest silence of the service, and the longest a whole answer may take. Process-wide; tests
  // shorten them. Any thread.
  static void setTimeouts(int idleMs, int totalMs);

  // The request URL for the quotes host as the setting names it and the query value (already
  // percent-encoded); std::nullopt, with the user's message in `problem`, for a missing or refused host.
  static std::optional<QUrl> quotesUrl(const QString& host, const QByteArray& encodedCurrencies, QString* problem);

  // The rates of an answer, one per line up to `pairs` lines (LF or CRLF line ends; a line end after the
  // last line starts no further line): the second comma-separated field read as a C-locale number, 0 for a
  // line without one. std::nullopt when the answer is not UTF-8.
  static std::optional<std::vector<double>> parseAnswer(const QByteArray& answer, size_t pairs);

  ~ExRatesDownload() override;

 private:
  struct Pair {
    uint64_t first = 0;
    uint64_t second = 0;
  };

  ExRatesDownload(Document* document, std::weak_ptr<UpdateDataDelegate* const> delegate);

  // Work queue: the pairs and the query value; tells the delegate and ends when there is nothing to ask.
  void collect(uint64_t currencyID);
  // Main thread.
  void send(const QByteArray& encodedCurrencies);
  void readSome();
  void replyFinished();
  void timedOut();
  // Work queue: reads the answer and stores its rates.
  void store(const QByteArray& answer);
  // Tells the delegate on the main thread (null: nothing to report) and lets this object go.
  void finish(const QString& result);

  Document* document_;
  const std::weak_ptr<UpdateDataDelegate* const> delegate_;
  std::vector<Pair> pairs_;  // written by collect() before send() is queued, read-only afterwards

  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  QByteArray answer_;
  QTimer idleTimer_;
  QTimer totalTimer_;
  QString failure_;
  bool finished_ = false;
};
