// A quotes service for the tests: a real HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that records
// every request it gets and answers each with the next scripted answer (or the default one once the
// script is used up): a body with a status, an answer after a delay, one that never comes, one that drips
// a byte at a time, a huge one, one that never ends (chunked or not, sent as fast as the client takes it),
// or a connection closed without an answer. Every answer closes its connection.
//
// Lives on the test's thread; answers only while the event loop runs.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <deque>

class QTcpSocket;

class FakeQuotesServer : public QObject {
  Q_OBJECT

 public:
  struct Answer {
    enum class Kind {
      Body,   // `status` with `body`, after `delayMs`
      Hang,   // never answers
      Drip,   // announces `body`, then sends one byte every `delayMs`
      Huge,   // a success answer of `size` bytes of quote lines, announced in Content-Length or not
      Close,  // closes the connection without an answer
      Endless,  // `status` with a body of quote lines that never ends, chunked (`chunked`) or not announced
    };
    Kind kind = Kind::Body;
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    qint64 size = 0;
    bool announceLength = true;
    bool chunked = false;

    static Answer ok(const QByteArray& body) { return {Kind::Body, 200, body}; }
    static Answer withStatus(int status, const QByteArray& body = {}) { return {Kind::Body, status, body}; }
    static Answer delayed(const QByteArray& body, int delayMs) { return {Kind::Body, 200, body, delayMs}; }
    static Answer hang() { return {Kind::Hang, 0, {}}; }
    static Answer drip(const QByteArray& body, int intervalMs) { return {Kind::Drip, 200, body, intervalMs}; }
    static Answer huge(qint64 size, bool announceLength) { return {Kind::Huge, 200, {}, 0, size, announceLength}; }
    static Answer close() { return {Kind::Close, 0, {}}; }
    static Answer endless(bool chunked, int status = 200) {
      Answer answer{Kind::Endless, status, {}};
      answer.announceLength = false;
      answer.chunked = chunked;
      return answer;
    }
  };

  struct Request {
    QByteArray method;
    QByteArray target;  // as sent: path and query, still percent-encoded
    QByteArray path;
    QByteArray query;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
  };

  explicit FakeQuotesServer(QObject* parent = nullptr);
  ~FakeQuotesServer() override;

  bool isListening() const { return server_.isListening(); }
  // "http://127.0.0.1:<port>": what the quotes host setting names in the tests.
  QUrl url() const;

  void answerNext(const Answer& answer) { script_.push_back(answer); }
  void setDefaultAnswer(const Answer& answer) { defaultAnswer_ = answer; }

  QList<Request> requests() const { return requests_; }
  // How many body bytes the endless answers have handed to their connections so far, and how many of
  // those connections the client still holds open.
  qint64 endlessBytesSent() const { return endlessBytesSent_; }
  int endlessConnections() const { return endlessConnections_; }
  // The value of the query key "currencies" of the last request, as sent (still percent-encoded); empty
  // when there was none.
  QByteArray lastCurrencies() const;

 Q_SIGNALS:
  void requestReceived();

 private:
  void accept();
  void readRequest(QTcpSocket* socket);
  void respond(QTcpSocket* socket, const Answer& answer);

  QTcpServer server_;
  std::deque<Answer> script_;
  Answer defaultAnswer_ = Answer::ok({});
  QList<Request> requests_;
  qint64 endlessBytesSent_ = 0;
  int endlessConnections_ = 0;
};
