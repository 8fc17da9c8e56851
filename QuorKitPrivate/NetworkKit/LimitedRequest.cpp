#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace QuorKitPrivate {

namespace {

constexpr qint64 kReadBufferBytes = 64 * 1024;

// Qt hands the read buffer size to its network thread only by a signal, which it connects when
// the exchange starts: at once for a GET, but from the event loop, after send(), for a request with
// a body, and from the event loop again, one or two turns on, for each redirect followed. A size
// set before such a start never reaches the network thread, which then reads the reply without
// bound. So it is set again once the events queued before this call have run, and once the events
// those queued have run.
void limitReadBufferOnceStarted(QNetworkReply* reply, int turns = 2) {
  QMetaObject::invokeMethod(
      reply,
      [reply, turns] {
        reply->setReadBufferSize(kReadBufferBytes);
        if (turns > 1) limitReadBufferOnceStarted(reply, turns - 1);
      },
      Qt::QueuedConnection);
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace

bool isPermittedServiceURL(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  return url.scheme() == QLatin1String("https") ||
         (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

bool isPermittedRedirect(const QUrl& from, const QUrl& to) {
  const bool downgrade =
      from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
  return !downgrade && isPermittedServiceURL(to);
}

std::string RequestStop::description() const {
  switch (reason) {
    case Reason::cancelled:
      return "cancelled";
    case Reason::bodyTooLarge:
      return "the reply was longer than its limit";
    case Reason::timedOut:
      return "the exchange took too long";
    case Reason::refusedRedirect:
      return "redirected to " + redirectTarget.toString().toStdString() +
             ", where requests may not go";
  }
  return "stopped";
}

LimitedRequest* LimitedRequest::send(QNetworkAccessManager& network, QNetworkRequest request,
                                     const QByteArray& verb, const QByteArray& body,
                                     const RequestLimits& limits) {
  // Every hop is checked here; Qt's own policies would let plain http move off this machine.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  auto* reply =
      verb == "GET" ? network.get(request) : network.sendCustomRequest(request, verb, body);
  return new LimitedRequest(reply, limits);
}

LimitedRequest::LimitedRequest(QNetworkReply* reply, const RequestLimits& limits)
    : QObject(reply), reply_(reply), limits_(limits), inactivity_(new QTimer(this)) {
  auto* total = new QTimer(this);
  for (auto* timer : {total, inactivity_}) {
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { stop({RequestStop::Reason::timedOut, {}}); });
  }
  total->start(limits_.totalTime);
  inactivity_->start(limits_.inactivity);

  connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
    onActivity();
    // A body announced as too large is not waited for.
    bool known = false;
    const auto length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > limits_.maximumBodyBytes) stop({RequestStop::Reason::bodyTooLarge, {}});
  });
  // Qt buffers a reply without bound: a server that never ends its body would fill memory. The
  // body is moved here as each piece lands (readyRead, unlike downloadProgress, which Qt emits at
  // most every 100 ms), and Qt's own buffer is kept small so that its network thread waits while
  // this one is busy.
  reply->setReadBufferSize(kReadBufferBytes);
  limitReadBufferOnceStarted(reply);
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    onActivity();
    takeBody();
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [this] { onActivity(); });
  connect(reply, &QNetworkReply::uploadProgress, this, [this] { onActivity(); });
  connect(reply, &QNetworkReply::redirected, this, [this](const QUrl& url) {
    onActivity();
    const QUrl target = reply_->url().resolved(url);
    if (isPermittedRedirect(reply_->url(), target)) {
      Q_EMIT reply_->redirectAllowed();
      limitReadBufferOnceStarted(reply_);
    } else {
      stop({RequestStop::Reason::refusedRedirect, target});
    }
  });
  // Connected before any caller's slot: the body is whole when the caller hears the end.
  connect(reply, &QNetworkReply::finished, this, [this, total] {
    total->stop();
    inactivity_->stop();
    if (!stop_) takeBody();
  });
}

void LimitedRequest::takeBody() {
  body_ += reply_->readAll();
  if (body_.size() > limits_.maximumBodyBytes) stop({RequestStop::Reason::bodyTooLarge, {}});
}

void LimitedRequest::onActivity() {
  if (!reply_->isFinished()) inactivity_->start(limits_.inactivity);
}

void LimitedRequest::stop(RequestStop why) {
  if (stop_) return;
  // Set before the abort: the reply announces its end from inside abort().
  stop_ = std::move(why);
  if (!reply_->isFinished()) reply_->abort();
}

}  // namespace QuorKitPrivate
