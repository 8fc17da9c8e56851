/*
 * Posts usage signals as JSON to the collector named in the user defaults. One Engine per process
 * holds the started configuration, the session identifier and the network thread, and the closures
 * of liveValue share it. A signal passes a chain of checks (started, not opted out at the start,
 * not opted out now, permitted endpoint) and is dropped silently at the first that fails. What
 * passes is sent asynchronously, and a failed delivery is logged, not retried.
 */
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsSDKClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"

namespace QuorAnalytics {

std::string signalPayload(const AnalyticsConfiguration& configuration, const std::string& name,
                          const std::string& sessionID, const std::string& timestamp) {
  // Nothing that identifies the user: the application, a per-launch session and the signal.
  nlohmann::json body = {{"appID", configuration.appID},
                         {"sessionID", sessionID},
                         {"type", name},
                         {"receivedAt", timestamp},
                         {"payload", nlohmann::json::object()}};
  // dump() throws on text that is not valid UTF-8, so the name and the identifiers must be.
  return body.dump();
}

namespace {

// Signals go only over TLS, except to this machine (where a test collector listens).
std::optional<QUrl> collectorURL(const std::string& endpoint) {
  // StrictMode leaves a malformed endpoint invalid, where Qt's tolerant mode would try to repair
  // it.
  QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
  if (!QuorKitPrivate::isPermittedServiceURL(url)) return std::nullopt;
  return url;
}

// A collector answers with a few bytes at most; nothing it sends back is read.
constexpr QuorKitPrivate::RequestLimits kSignalLimits{64 * 1024, std::chrono::seconds(30),
                                                      std::chrono::seconds(10)};

// An empty `configuration` means the client is not started.
struct Engine {
  std::optional<AnalyticsConfiguration> configuration;
  std::string sessionID;
  // Goes with the application, before the statics.
  QPointer<QuorKitPrivate::NetworkThread> network;
};

// Built on first use and kept for the whole process, without a lock, which is why callers stay on
// the main thread.
Engine& engine() {
  static Engine e;
  return e;
}

}  // namespace

AnalyticsSDKClient AnalyticsSDKClient::liveValue() {
  AnalyticsSDKClient c;
  // Only the configuration goes: later signals are dropped, while the network thread stays for the
  // next start.
  c.terminate = [] { engine().configuration.reset(); };
  c.initialize = [](AnalyticsConfiguration configuration) {
    auto& e = engine();
    e.configuration = std::move(configuration);
    // Each start draws a new identifier, so a restart within one launch begins a new session.
    e.sessionID = platform::dependency<platform::UUIDGenerator>().generate();
  };
  c.signal = [](std::string name) {
    auto& e = engine();
    if (!e.configuration || e.configuration->isOptOut) return;
    auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
    // The stored opt-out wins at once: a user who switched analytics off is not counted even
    // before the client is restarted.
    if (defaults.bool_(std::string(kAnalyticsDisabledKey))) return;
    // The endpoint is read for each signal, so a changed default applies to the next one without a
    // restart.
    auto url = collectorURL(defaults.string(std::string(kAnalyticsEndpointKey)).value_or(""));
    if (!url) return;
    // Made at the first signal that passes the checks, so signals held back above never create
    // one. The application owns it, and the QPointer turns null once it is deleted.
    if (!e.network) e.network = new QuorKitPrivate::NetworkThread(QCoreApplication::instance());
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const auto timestamp =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    // Built now from the current configuration, so a later terminate or restart does not alter a
    // signal on its way.
    const auto payload = signalPayload(*e.configuration, name, e.sessionID, timestamp);
    auto* sent = QuorKitPrivate::LimitedRequest::send(
        *e.network, request, "POST", QByteArray::fromStdString(payload), kSignalLimits, e.network);
    // With `sent` as the context object too, the connection ends when the request is deleted.
    QObject::connect(sent, &QuorKitPrivate::LimitedRequest::finished, sent, [sent] {
      const auto& outcome = sent->outcome();
      if (outcome.error != QNetworkReply::NoError) {
        // The description of the limit that stopped the request, when there is one, is preferred
        // to the network's error text.
        platform::Logger(platform::logs::analytics)
            .debug("analytics signal not delivered: " + (outcome.stop
                                                             ? outcome.stop->description()
                                                             : outcome.errorString.toStdString()));
      }
      // The request is still emitting `finished` here, so it is deleted later from the event loop,
      // after success and failure alike.
      sent->deleteLater();
    });
  };
  return c;
}

AnalyticsSDKClient AnalyticsSDKClient::testValue() {
  // The closures follow the order of the struct's fields: terminate, initialize, signal.
  return AnalyticsSDKClient{[] {}, [](AnalyticsConfiguration) {}, [](std::string) {}};
}

}  // namespace QuorAnalytics
