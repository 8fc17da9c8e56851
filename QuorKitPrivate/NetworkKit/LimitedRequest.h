#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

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

// One request under RequestLimits. It lives as a child of its reply and goes with it; the caller
// owns the reply as usual and hears its end from QNetworkReply::finished. The body is read here,
// as it arrives, and is in body() by then. A stopped request's reply ends with
// QNetworkReply::OperationCanceledError, and stopped() says why. Main thread only.
class LimitedRequest final : public QObject {
  Q_OBJECT

 public:
  // `verb` is "GET" or "POST"; `body` is sent with a POST.
  static LimitedRequest* send(QNetworkAccessManager& network, QNetworkRequest request,
                              const QByteArray& verb, const QByteArray& body,
                              const RequestLimits& limits);

  QNetworkReply* reply() const { return reply_; }
  // Stops the request for its caller (a user's cancel).
  void cancel() { stop({RequestStop::Reason::cancelled, {}}); }
  const std::optional<RequestStop>& stopped() const { return stop_; }
  const QByteArray& body() const { return body_; }

 private:
  LimitedRequest(QNetworkReply* reply, const RequestLimits& limits);
  void stop(RequestStop why);
  void onActivity();
  void takeBody();

  QNetworkReply* reply_;
  RequestLimits limits_;
  QTimer* inactivity_;
  std::optional<RequestStop> stop_;
  QByteArray body_;
};

}  // namespace QuorKitPrivate
