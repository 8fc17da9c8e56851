#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <utility>

namespace QuorKitPrivate {

namespace {

constexpr qint64 kReadBufferBytes = 64 * 1024;

// A request stopped before its reply ended by itself ends as Qt ends an aborted reply.
RequestOutcome stoppedOutcome(QByteArray body, int httpStatus, RequestStop why) {
  return {std::move(body), QNetworkReply::OperationCanceledError,
          QStringLiteral("Operation canceled"), httpStatus, std::move(why)};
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

namespace {

// Lives on the network thread, and everything there hangs from it.
class NetworkHome final : public QObject {
 public:
  QNetworkAccessManager& manager() {
    if (!manager_) manager_ = new QNetworkAccessManager(this);
    return *manager_;
  }

 private:
  QNetworkAccessManager* manager_ = nullptr;
};

}  // namespace

// The network thread's side of a LimitedRequest: it sends the request, follows its redirects,
// reads the body as it arrives, enforces the limits, and hands the outcome to the caller's side.
// It lives as a child of its current reply.
//
// Qt's network thread reads a reply whose server keeps its socket full in one stretch, without
// a turn of its event loop, so a read-buffer size that reaches it after the answer has begun is
// too late to bound that answer. The size travels by a signal that Qt connects when the request
// starts and that its network thread drops until then, so it is set as each request starts: at
// once for a GET, whose start is part of get(), and once more after the turn in which a request
// with a body starts, which is before that body is handed over and so before any answer. Qt's
// own redirect following starts the next request a turn or two later, while the previous answer
// is still being handled, which leaves the network thread time to read the new answer first:
// redirects are followed here instead, each as a request of its own.
class LimitedExchange final : public QObject {
  Q_OBJECT

 public:
  LimitedExchange(QNetworkRequest request, QByteArray verb, QByteArray body, RequestLimits limits)
      : request_(std::move(request)),
        verb_(std::move(verb)),
        payload_(std::move(body)),
        limits_(limits) {}

  // On the network thread.
  void start(QNetworkAccessManager& network);
  void stop(RequestStop why);

 Q_SIGNALS:
  void ended(const QuorKitPrivate::RequestOutcome& outcome);

 private:
  void send();
  void onActivity();
  void takeBody();
  // The reply has ended: a redirect to follow, or the end of the exchange.
  void onFinished();
  void end(RequestOutcome outcome);

  QNetworkAccessManager* network_ = nullptr;
  QNetworkRequest request_;
  QByteArray verb_;
  QByteArray payload_;
  RequestLimits limits_;
  int redirectsLeft_ = 0;
  QNetworkReply* reply_ = nullptr;
  QTimer* total_ = nullptr;
  QTimer* inactivity_ = nullptr;
  std::optional<RequestStop> stop_;
  QByteArray body_;
};

void LimitedExchange::start(QNetworkAccessManager& network) {
  network_ = &network;
  // Every hop is checked and sent here; Qt's own policies would let plain http move off this
  // machine.
  request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::ManualRedirectPolicy);
  redirectsLeft_ = request_.maximumRedirectsAllowed();
  total_ = new QTimer(this);
  inactivity_ = new QTimer(this);
  for (auto* timer : {total_, inactivity_}) {
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { stop({RequestStop::Reason::timedOut, {}}); });
  }
  total_->start(limits_.totalTime);
  send();
}

void LimitedExchange::send() {
  reply_ = verb_ == "GET" ? network_->get(request_)
                          : network_->sendCustomRequest(request_, verb_, payload_);
  setParent(reply_);
  body_.clear();
  inactivity_->start(limits_.inactivity);
  // The body is moved here as each piece lands (readyRead, unlike downloadProgress, which Qt
  // emits at most every 100 ms) and weighed at once; Qt's own buffer is kept small, so that its
  // network thread waits for this one.
  reply_->setReadBufferSize(kReadBufferBytes);
  QMetaObject::invokeMethod(
      reply_, [reply = reply_] { reply->setReadBufferSize(kReadBufferBytes); },
      Qt::QueuedConnection);

  connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
    onActivity();
    // A body announced as too large is not waited for.
    bool known = false;
    const auto length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > limits_.maximumBodyBytes) stop({RequestStop::Reason::bodyTooLarge, {}});
  });
  connect(reply_, &QNetworkReply::readyRead, this, [this] {
    onActivity();
    takeBody();
  });
  connect(reply_, &QNetworkReply::downloadProgress, this, [this] { onActivity(); });
  connect(reply_, &QNetworkReply::uploadProgress, this, [this] { onActivity(); });
  connect(reply_, &QNetworkReply::finished, this, [this] { onFinished(); });
}

void LimitedExchange::takeBody() {
  body_ += reply_->readAll();
  if (body_.size() > limits_.maximumBodyBytes) stop({RequestStop::Reason::bodyTooLarge, {}});
}

void LimitedExchange::onActivity() {
  if (!reply_->isFinished()) inactivity_->start(limits_.inactivity);
}

void LimitedExchange::stop(RequestStop why) {
  if (stop_ || !reply_) return;
  // Set before the abort: the reply announces its end from inside abort().
  stop_ = std::move(why);
  if (!reply_->isFinished()) reply_->abort();
}

void LimitedExchange::onFinished() {
  if (!stop_) takeBody();
  if (stop_) return end(stoppedOutcome(std::move(body_), 0, *stop_));
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl location = reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (reply_->error() != QNetworkReply::NoError || location.isEmpty()) {
    return end({std::move(body_), reply_->error(), reply_->errorString(), status, std::nullopt});
  }
  const QUrl target = reply_->url().resolved(location);
  if (!isPermittedRedirect(reply_->url(), target)) {
    stop({RequestStop::Reason::refusedRedirect, target});
    return end(stoppedOutcome({}, status, *stop_));
  }
  if (redirectsLeft_-- <= 0) {
    return end({{},
                QNetworkReply::TooManyRedirectsError,
                QStringLiteral("Too many redirects"),
                status,
                std::nullopt});
  }
  // 307 and 308 repeat the request as it was; the others ask for the target with a GET.
  if (status != 307 && status != 308) {
    verb_ = "GET";
    payload_.clear();
    request_.setHeader(QNetworkRequest::ContentTypeHeader, {});
    request_.setHeader(QNetworkRequest::ContentLengthHeader, {});
  }
  request_.setUrl(target);
  auto* previous = reply_;
  previous->disconnect(this);
  send();
  previous->deleteLater();
}

void LimitedExchange::end(RequestOutcome outcome) {
  total_->stop();
  inactivity_->stop();
  Q_EMIT ended(outcome);
  reply_->deleteLater();
}

NetworkThread::NetworkThread(QObject* parent)
    : QObject(parent), thread_(new QThread(this)), home_(new NetworkHome) {
  thread_->setObjectName(QStringLiteral("tavrel-network"));
  home_->moveToThread(thread_);
}

NetworkThread::~NetworkThread() {
  if (!thread_->isRunning()) {
    delete home_;
    return;
  }
  // After the work already queued there: the manager goes, and with it every reply and exchange.
  QMetaObject::invokeMethod(
      home_,
      [home = home_] {
        delete home;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  thread_->wait();
}

LimitedRequest* LimitedRequest::send(NetworkThread& network, QNetworkRequest request,
                                     const QByteArray& verb, const QByteArray& body,
                                     const RequestLimits& limits, QObject* parent) {
  auto* handle = new LimitedRequest(parent);
  auto* exchange = new LimitedExchange(std::move(request), verb, body, limits);
  // Made here, before either side can go: Qt drops a queued call to an object that has gone.
  connect(exchange, &LimitedExchange::ended, handle,
          [handle](const RequestOutcome& outcome) { handle->end(outcome); });
  connect(handle, &LimitedRequest::abandoned, exchange, [exchange] {
    exchange->stop({RequestStop::Reason::cancelled, {}});
  });
  exchange->moveToThread(network.thread_);
  if (!network.thread_->isRunning()) network.thread_->start();
  QMetaObject::invokeMethod(
      exchange,
      [exchange, home = static_cast<NetworkHome*>(network.home_)] {
        exchange->start(home->manager());
      },
      Qt::QueuedConnection);
  return handle;
}

LimitedRequest::~LimitedRequest() {
  if (!finished_) Q_EMIT abandoned(QPrivateSignal());
}

void LimitedRequest::cancel() {
  if (finished_) return;
  Q_EMIT abandoned(QPrivateSignal());
  end(stoppedOutcome({}, 0, {RequestStop::Reason::cancelled, {}}));
}

void LimitedRequest::end(RequestOutcome outcome) {
  // A cancel may have ended it already, while the exchange's own end was on its way.
  if (finished_) return;
  finished_ = true;
  outcome_ = std::move(outcome);
  Q_EMIT finished();
}

}  // namespace QuorKitPrivate

#include "LimitedRequest.moc"
