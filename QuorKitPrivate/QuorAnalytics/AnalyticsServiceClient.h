#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "QuorKitPrivate/QuorAnalytics/AnalyticsEvent.h"

namespace QuorAnalytics {

// The only road to the usage-analytics service. Analytics are opt-out: the Boolean user default
// "analyticsDisabled" true means off; a missing key means on. Signals go as JSON over HTTPS to
// the endpoint of the "analyticsEndpoint" user default; while it is empty nothing is sent, and
// while analytics are off nothing leaves the process whatever the endpoint. Main thread only.
struct AnalyticsServiceClient {
  // (Re)starts the analytics client for the application identifier with the stored opt-out.
  std::function<void(std::string appID)> start;
  std::function<bool()> getIsEnabled;
  // Stores the opt-out only; it applies at the next start.
  std::function<void(bool)> setIsEnabled;
  std::function<void(AnalyticsEvent)> signal;

  static AnalyticsServiceClient liveValue();
  static AnalyticsServiceClient testValue();
  static AnalyticsServiceClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "analyticsServiceClient";
};

// clang-format off
inline constexpr std::string_view kAnalyticsDisabledKey = "analyticsDisabled";
// The collector's URL (https, or http to the loopback address for tests); empty: send nothing.
inline constexpr std::string_view kAnalyticsEndpointKey = "analyticsEndpoint";
// The identifier under which the service knows the application, a setting rather than a
// built-in constant; the default is the application's issued identifier.
inline constexpr std::string_view kAnalyticsAppIDKey    = "analyticsAppID";
inline constexpr std::string_view kDefaultAnalyticsAppID = "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68";
// clang-format on

// The "analyticsAppID" user default, or kDefaultAnalyticsAppID when it holds no text.
std::string configuredAnalyticsAppID();

}  // namespace QuorAnalytics
