#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsSDKClient.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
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
  return body.dump();
}

namespace {

// Signals go only over TLS, except to this machine (where a test collector listens).
std::optional<QUrl> collectorURL(const std::string& endpoint) {
  if (endpoint.empty()) return std::nullopt;
  QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() == "https") return url;
  if (url.scheme() == "http" && QHostAddress(url.host()).isLoopback()) return url;
  return std::nullopt;
}

struct Engine {
  std::optional<AnalyticsConfiguration> configuration;
  std::string sessionID;
  std::unique_ptr<QNetworkAccessManager> network;
};

Engine& engine() {
  static Engine e;
  return e;
}

}  // namespace

AnalyticsSDKClient AnalyticsSDKClient::liveValue() {
  AnalyticsSDKClient c;
  c.terminate = [] { engine().configuration.reset(); };
  c.initialize = [](AnalyticsConfiguration configuration) {
    auto& e = engine();
    e.configuration = std::move(configuration);
    e.sessionID = platform::dependency<platform::UUIDGenerator>().generate();
  };
  c.signal = [](std::string name) {
    auto& e = engine();
    if (!e.configuration || e.configuration->isOptOut) return;
    auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
    // The stored opt-out wins at once: a user who switched analytics off is not counted even
    // before the client is restarted.
    if (defaults.bool_(std::string(kAnalyticsDisabledKey))) return;
    auto url = collectorURL(defaults.string(std::string(kAnalyticsEndpointKey)).value_or(""));
    if (!url) return;
    if (!e.network) e.network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(10000);
    const auto timestamp =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    auto* reply = e.network->post(request, QByteArray::fromStdString(signalPayload(
                                               *e.configuration, name, e.sessionID, timestamp)));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
      if (reply->error() != QNetworkReply::NoError) {
        platform::Logger log(platform::logs::analytics);
        log.debug("analytics signal not delivered: " + reply->errorString().toStdString());
      }
      reply->deleteLater();
    });
  };
  return c;
}

AnalyticsSDKClient AnalyticsSDKClient::testValue() {
  return AnalyticsSDKClient{[] {}, [](AnalyticsConfiguration) {}, [](std::string) {}};
}

}  // namespace QuorAnalytics
