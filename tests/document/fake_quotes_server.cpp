#include "fake_quotes_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

// A request head larger than this is not a request of the client under test.
constexpr qsizetype kMaxHeadBytes = 4 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

QByteArray head(int status, qint64 length, bool announceLength, bool chunked = false) {
  QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  if (status == 301 || status == 302) text += "Location: http://127.0.0.1:1/elsewhere\r\n";
  if (announceLength) text += "Content-Length: " + QByteArray::number(length) + "\r\n";
  if (chunked) text += "Transfer-Encoding: chunked\r\n";
  return text + "\r\n";
}

// What an endless answer keeps queued on its connection: enough to keep a fast client busy, little enough
// that the server's own memory stays small however long the client reads.
constexpr qint64 kEndlessQueuedBytes = 256 * 1024;
constexpr qsizetype kEndlessPieceBytes = 16 * 1024;

}  // namespace

FakeQuotesServer::FakeQuotesServer(QObject* parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &FakeQuotesServer::accept);
  server_.listen(QHostAddress::LocalHost, 0);
}

FakeQuotesServer::~FakeQuotesServer() = default;

QUrl FakeQuotesServer::url() const {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(server_.serverPort());
  return url;
}

QByteArray FakeQuotesServer::lastCurrencies() const {
  if (requests_.isEmpty()) return {};
  for (const QByteArray& item : requests_.last().query.split('&'))
    if (item.startsWith("currencies=")) return item.mid(int(sizeof("currencies=") - 1));
  return {};
}

void FakeQuotesServer::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
  }
}

void FakeQuotesServer::readRequest(QTcpSocket* socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();
    return;
  }
  QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (buffer.size() > kMaxHeadBytes) socket->abort();
    else socket->setProperty("buffer", buffer);
    return;
  }
  socket->setProperty("answered", true);
  socket->setProperty("buffer", QByteArray());

  const QList<QByteArray> lines = buffer.left(end).split('\n');
  Request request;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  const qsizetype mark = request.target.indexOf('?');
  request.path = mark < 0 ? request.target : request.target.left(mark);
  request.query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  requests_.append(request);

  Answer answer = defaultAnswer_;
  if (!script_.empty()) {
    answer = script_.front();
    script_.pop_front();
  }
  Q_EMIT requestReceived();
  respond(socket, answer);
}

void FakeQuotesServer::respond(QTcpSocket* socket, const Answer& answer) {
  QPointer<QTcpSocket> guard(socket);
  switch (answer.kind) {
    case Answer::Kind::Hang:
      return;
    case Answer::Kind::Close:
      socket->disconnectFromHost();
      return;
    case Answer::Kind::Body: {
      auto send = [guard, answer] {
        if (!guard) return;
        guard->write(head(answer.status, answer.body.size(), true) + answer.body);
        guard->disconnectFromHost();
      };
      if (answer.delayMs > 0) QTimer::singleShot(answer.delayMs, socket, send);
      else send();
      return;
    }
    case Answer::Kind::Drip: {
      socket->write(head(answer.status, answer.body.size(), true));
      auto* timer = new QTimer(socket);
      auto sent = std::make_shared<qsizetype>(0);
      connect(timer, &QTimer::timeout, socket, [guard, timer, sent, body = answer.body] {
        if (!guard) return;
        if (*sent >= body.size()) {
          timer->stop();
          guard->disconnectFromHost();
          return;
        }
        guard->write(body.mid(*sent, 1));
        ++*sent;
      });
      timer->start(answer.delayMs > 0 ? answer.delayMs : 1);
      return;
    }
    case Answer::Kind::Endless: {
      socket->write(head(answer.status, 0, false, answer.chunked));
      static const QByteArray kLine = "EURUSD,1.0850\n";
      QByteArray piece;
      while (piece.size() < kEndlessPieceBytes) piece += kLine;
      const QByteArray frame =
          answer.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
      auto pump = [this, guard, frame, size = piece.size()] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
        while (guard->bytesToWrite() < kEndlessQueuedBytes) {
          guard->write(frame);
          endlessBytesSent_ += size;
        }
      };
      ++endlessConnections_;
      connect(socket, &QTcpSocket::disconnected, this, [this] { --endlessConnections_; });
      connect(socket, &QTcpSocket::bytesWritten, socket, pump);
      pump();
      return;
    }
    case Answer::Kind::Huge: {
      // Quote lines, so that only the size tells the answer apart from an ordinary one.
      static const QByteArray kLine = "EURUSD,1.0850\n";
      QByteArray body;
      body.reserve(answer.size);
      while (body.size() < answer.size) body += kLine;
      body.truncate(answer.size);
      socket->write(head(answer.status, body.size(), answer.announceLength) + body);
      socket->disconnectFromHost();
      return;
    }
  }
}
