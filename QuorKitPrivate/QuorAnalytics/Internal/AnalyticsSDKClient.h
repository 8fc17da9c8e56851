#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace QuorAnalytics {

// What the analytics client is started with.
struct AnalyticsConfiguration {
  std::string appID;
  bool isOptOut = false;  // no signal leaves while set
  friend bool operator==(const AnalyticsConfiguration&, const AnalyticsConfiguration&) = default;
};

// The transport under the service: one analytics client per process, started and stopped.
// Live: posts each signal as one JSON object to the "analyticsEndpoint" user default with
// QtNetwork; nothing is sent without an endpoint, with an endpoint that is neither https nor
// http to the loopback address, without a started client, or while the client was started
// opted out or the stored opt-out ("analyticsDisabled") is set now. A redirect is followed only
// under the same rule, and the collector's reply is capped in size and time. Main thread only.
struct AnalyticsSDKClient {
  std::function<void()> terminate;
  std::function<void(AnalyticsConfiguration)> initialize;
  std::function<void(std::string name)> signal;

  static AnalyticsSDKClient liveValue();
  static AnalyticsSDKClient testValue();  // does nothing, reports nothing
  static AnalyticsSDKClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "analyticsSDKClient";
};

// The body posted for one signal.
std::string signalPayload(const AnalyticsConfiguration& configuration, const std::string& name,
                          const std::string& sessionID, const std::string& timestamp);

}  // namespace QuorAnalytics
