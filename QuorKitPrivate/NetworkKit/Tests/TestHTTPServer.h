#pragma once

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nettest {

// How the server answers every request, from the moment it is set.
struct Answer {
  enum class Kind {
    respond,   // `status` with `body`
    redirect,  // `status` with a Location header of `location`
    endless,   // 200 without a length, then body bytes until the client goes
    trickle,   // 200 with a length of a thousand, then one byte every `trickleMs`
    silent,    // reads the request and never answers
  };
  Kind kind = Kind::respond;
  QByteArray status = "200 OK";
  QByteArray body;
  QByteArray location;
  int trickleMs = 50;
};

// A small HTTP/1.1 server for tests, on an ephemeral port of `address`. It keeps every request
// it received and counts the connections that the client closed before the answer ended.
class TestHTTPServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray body;
  };

  explicit TestHTTPServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
      : host_(address == QHostAddress(QHostAddress::AnyIPv4) ? nonLoopbackIPv4().value_or(address)
                                                             : address) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (auto* socket = server_.nextPendingConnection()) accept(socket);
    });
    server_.listen(address, 0);
  }

  void answer(Answer answer) { answer_ = std::move(answer); }
  // A URL of this server: on its own address, or for AnyIPv4 on this machine's outside address.
  std::string url(const std::string& path = "/") const {
    return "http://" + host_.toString().toStdString() + ":" + std::to_string(server_.serverPort()) +
           path;
  }
  void close() { server_.close(); }

  std::vector<Request> requests;
  int closedByClient = 0;

  // The first IPv4 address of this machine that is not loopback, if it has one.
  static std::optional<QHostAddress> nonLoopbackIPv4() {
    for (const auto& address : QNetworkInterface::allAddresses()) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
        return address;
    }
    return std::nullopt;
  }

 private:
  struct Connection {
    QByteArray buffer;
    bool answered = false;
    bool done = false;
  };

  void accept(QTcpSocket* socket) {
    auto connection = std::make_shared<Connection>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
      connection->buffer += socket->readAll();
      if (connection->answered) return;
      const auto split = connection->buffer.indexOf("\r\n\r\n");
      if (split < 0) return;
      const auto head = connection->buffer.left(split);
      qsizetype length = 0;
      for (const auto& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLong();
      }
      if (connection->buffer.size() < split + 4 + length) return;
      const auto firstLine = head.left(head.indexOf('\r')).split(' ');
      requests.push_back(
          {firstLine.value(0), firstLine.value(1), connection->buffer.mid(split + 4, length)});
      connection->answered = true;
      respond(socket, connection);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, connection] {
      if (connection->answered && !connection->done) ++closedByClient;
      socket->deleteLater();
    });
  }

  void respond(QTcpSocket* socket, const std::shared_ptr<Connection>& connection) {
    const auto& a = answer_;
    switch (a.kind) {
      case Answer::Kind::respond:
      case Answer::Kind::redirect: {
        QByteArray head = "HTTP/1.1 " + a.status + "\r\n";
        if (a.kind == Answer::Kind::redirect) head += "Location: " + a.location + "\r\n";
        head += "Content-Length: " + QByteArray::number(a.body.size()) +
                "\r\nConnection: close\r\n\r\n";
        socket->write(head + a.body);
        connection->done = true;
        socket->disconnectFromHost();
        break;
      }
      case Answer::Kind::endless: {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const auto more = [socket] {
          if (socket->bytesToWrite() < (1 << 20)) socket->write(QByteArray(64 * 1024, 'x'));
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        break;
      }
      case Answer::Kind::trickle: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(a.trickleMs);
        break;
      }
      case Answer::Kind::silent:
        break;
    }
  }

  QTcpServer server_;
  QHostAddress host_;
  Answer answer_;
};

}  // namespace nettest
