/*
 * Connects the analytics interface used by the application to the stored opt-out and to the SDK
 * client beneath it. Starting reads the opt-out and restarts the SDK client with it, while
 * changing the setting only stores it, so a start must follow for the configuration to change.
 * Dependencies are looked up at each call, which lets tests replace them.
 */
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsSDKClient.h"
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsService.h"

namespace QuorAnalytics {

namespace {
QuorKit::UserDefaultsClient defaults() {
  return platform::dependency<QuorKit::UserDefaultsClient>();
}
}  // namespace

void AnalyticsService::start() const {
  AnalyticsConfiguration configuration{appID_,
                                       defaults().bool_(std::string(kAnalyticsDisabledKey))};
  auto sdk = platform::dependency<AnalyticsSDKClient>();
  // The running client is stopped first, so that the old configuration is gone before the new one
  // is set.
  sdk.terminate();
  sdk.initialize(std::move(configuration));
}

void AnalyticsService::signal(const AnalyticsEvent& event) const {
  platform::dependency<AnalyticsSDKClient>().signal(event.name());
}

AnalyticsServiceClient AnalyticsServiceClient::liveValue() {
  AnalyticsServiceClient c;
  c.start = [](std::string appID) { AnalyticsService(std::move(appID)).start(); };
  // The key stores the opt-out, so the value is inverted on reading and on writing: enabled is
  // stored as false.
  c.getIsEnabled = [] { return !defaults().bool_(std::string(kAnalyticsDisabledKey)); };
  c.setIsEnabled = [](bool enabled) {
    defaults().setBool(!enabled, std::string(kAnalyticsDisabledKey));
  };
  // signal() passes on only the event's name; the identifier sent with it is the one given at the
  // last start.
  c.signal = [](AnalyticsEvent event) { AnalyticsService("").signal(event); };
  return c;
}

AnalyticsServiceClient AnalyticsServiceClient::testValue() {
  AnalyticsServiceClient c;
  c.start = platform::unimplemented<void(std::string)>("AnalyticsServiceClient.start");
  c.getIsEnabled = platform::unimplemented<bool()>("AnalyticsServiceClient.getIsEnabled", false);
  c.setIsEnabled = platform::unimplemented<void(bool)>("AnalyticsServiceClient.setIsEnabled");
  c.signal = platform::unimplemented<void(AnalyticsEvent)>("AnalyticsServiceClient.signal");
  return c;
}

std::string configuredAnalyticsAppID() {
  auto stored = defaults().string(std::string(kAnalyticsAppIDKey));
  return stored && !stored->empty() ? *stored : std::string(kDefaultAnalyticsAppID);
}

}  // namespace QuorAnalytics
