#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <optional>
#include <string>

class QThread;

namespace QuorKitPrivate {

// Where a request to an outside service may go: https anywhere, plain http only to this machine
// (a loopback address or "localhost"), since anyone on the path can read and answer plain http.
bool isPermittedServiceURL(const QUrl& url);
// A redirect is followed only to a permitted address, and never from https down to http.
bool isPermittedRedirect(const QUrl& from, const QUrl& to);

struct RequestLimits {
  // The most body bytes taken in; a longer reply is stopped as soon as it passes this.
  qint64 maximumBodyBytes = 0;
  // The whole exchange, redirects included: a server that trickles keeps no request for ever.
  std::chrono::milliseconds totalTime{0};
  // The longest wait for the next piece of the exchange.
  std::chrono::milliseconds inactivity{0};
};

// Why a limited request was stopped before its reply ended by itself.
struct RequestStop {
  enum class Reason { cancelled, bodyTooLarge, timedOut, refusedRedirect };
  Reason reason;
  QUrl redirectTarget;  // for refusedRedirect: where the server pointed
  bool operator==(const RequestStop&) const = default;
  // For a log line.
  std::string description() const;
};

// How a limited request ended, as its caller hears it.
struct RequestOutcome {
  // The body taken in; for a request stopped by the caller, empty.
  QByteArray body;
  // OperationCanceledError for a stopped request.
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString errorString;
  // The HTTP status of the last answer, or 0 where none came.
  int httpStatus = 0;
  // Why the request was stopped before its reply ended by itself.
  std::optional<RequestStop> stop;
};

// The thread that limited requests run on, with its QNetworkAccessManager. Qt takes a reply's
// read-buffer size to its own network thread by a signal that it drops until the request has
// started there, and that network thread reads an answer that keeps coming in one stretch: the
// size bounds the body only if it is set the moment each request starts, which a GUI thread busy
// elsewhere cannot promise. The body is read and weighed here too. The thread starts with the
// first request; destroying this ends the requests still running, unheard.
class NetworkThread final : public QObject {
 public:
  explicit NetworkThread(QObject* parent = nullptr);
  ~NetworkThread() override;

 private:
  friend class LimitedRequest;
  QThread* thread_;
  QObject* home_;  // lives on the thread; owns the manager, and through it the exchanges
};

// One request under RequestLimits, run on a NetworkThread. This handle lives on the caller's
// thread, and finished() comes there, once, with outcome() filled in. Destroying the handle
// before then ends the exchange.
class LimitedRequest final : public QObject {
  Q_OBJECT

 public:
  // `verb` is "GET" or "POST"; `body` is sent with a POST.
  static LimitedRequest* send(NetworkThread& network, QNetworkRequest request,
                              const QByteArray& verb, const QByteArray& body,
                              const RequestLimits& limits, QObject* parent = nullptr);
  ~LimitedRequest() override;

  // Stops the request for its caller (a user's cancel): it ends here and now, and finished()
  // comes before this returns.
  void cancel();
  bool isFinished() const { return finished_; }
  const RequestOutcome& outcome() const { return outcome_; }
  const std::optional<RequestStop>& stopped() const { return outcome_.stop; }
  const QByteArray& body() const { return outcome_.body; }

 Q_SIGNALS:
  void finished();
  // For the exchange on the network thread: its caller has stopped or dropped it.
  void abandoned(QPrivateSignal);

 private:
  explicit LimitedRequest(QObject* parent) : QObject(parent) {}
  void end(RequestOutcome outcome);

  bool finished_ = false;
  RequestOutcome outcome_;
};

}  // namespace QuorKitPrivate
