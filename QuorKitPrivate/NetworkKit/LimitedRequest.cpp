#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

namespace QuorKitPrivate {

namespace {

constexpr qint64 kReadBufferBytes = 64 * 1024;

// Qt hands the read buffer size to its network thread only by a signal, which it connects when
// the exchange starts: at once for a GET, but from the event loop, after send(), for a request with
// a body, and from the event loop again, one or two turns on, for each redirect followed. A size
// set before such a start is dropped. So it is set again once the events queued before this call
// have run, and once the events those queued have run; on a thread that nothing else holds up,
// that is moments after the start.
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

// The network thread's side of a LimitedRequest: it sends the request, reads the body as it
// arrives, enforces the limits, and hands the outcome to the caller's side. It lives as a child of
// its reply and goes with it.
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
  void onActivity();
  void takeBody();
  void end();

  QNetworkRequest request_;
  QByteArray verb_;
  QByteArray payload_;
  RequestLimits limits_;
  QNetworkReply* reply_ = nullptr;
  QTimer* total_ = nullptr;
  QTimer* inactivity_ = nullptr;
  std::optional<RequestStop> stop_;
  QByteArray body_;
};

void LimitedExchange::start(QNetworkAccessManager& network) {
  // Every hop is checked here; Qt's own policies would let plain http move off this machine.
  request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::UserVerifiedRedirectPolicy);
  reply_ =
      verb_ == "GET" ? network.get(request_) : network.sendCustomRequest(request_, verb_, payload_);
  payload_.clear();
  setParent(reply_);
  total_ = new QTimer(this);
  inactivity_ = new QTimer(this);
  for (auto* timer : {total_, inactivity_}) {
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { stop({RequestStop::Reason::timedOut, {}}); });
  }
  total_->start(limits_.totalTime);
  inactivity_->start(limits_.inactivity);

  connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
    onActivity();
    // A body announced as too large is not waited for.
    bool known = false;
    const auto length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > limits_.maximumBodyBytes) stop({RequestStop::Reason::bodyTooLarge, {}});
  });
  // The body is moved here as each piece lands (readyRead, unlike downloadProgress, which Qt
  // emits at most every 100 ms) and weighed at once. Qt's own buffer is kept small as well, so
  // that its network thread waits for this one rather than running ahead of it.
  reply_->setReadBufferSize(kReadBufferBytes);
  limitReadBufferOnceStarted(reply_);
  connect(reply_, &QNetworkReply::readyRead, this, [this] {
    onActivity();
    takeBody();
  });
  connect(reply_, &QNetworkReply::downloadProgress, this, [this] { onActivity(); });
  connect(reply_, &QNetworkReply::uploadProgress, this, [this] { onActivity(); });
  connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& url) {
    onActivity();
    const QUrl target = reply_->url().resolved(url);
    if (isPermittedRedirect(reply_->url(), target)) {
      Q_EMIT reply_->redirectAllowed();
      limitReadBufferOnceStarted(reply_);
    } else {
      stop({RequestStop::Reason::refusedRedirect, target});
    }
  });
  connect(reply_, &QNetworkReply::finished, this, [this] { end(); });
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

void LimitedExchange::end() {
  total_->stop();
  inactivity_->stop();
  if (!stop_) takeBody();
  RequestOutcome outcome;
  outcome.body = std::move(body_);
  outcome.error = reply_->error();
  outcome.errorString = reply_->errorString();
  outcome.httpStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  outcome.stop = stop_;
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
  end({{},
       QNetworkReply::OperationCanceledError,
       tr("Operation canceled"),
       0,
       RequestStop{RequestStop::Reason::cancelled, {}}});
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
