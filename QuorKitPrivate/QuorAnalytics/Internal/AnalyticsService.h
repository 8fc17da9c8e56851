#pragma once

#include <string>

#include "QuorKitPrivate/QuorAnalytics/AnalyticsEvent.h"

namespace QuorAnalytics {

// Builds the analytics client's configuration from the application identifier and the stored
// opt-out, (re)starts the client and hands signals to it. Its clients (analyticsSDKClient,
// userDefaultsClient) are read from the registry at each call.
class AnalyticsService final {
 public:
  explicit AnalyticsService(std::string appID) : appID_(std::move(appID)) {}
  const std::string& appID() const { return appID_; }
  void start() const;
  void signal(const AnalyticsEvent& event) const;

 private:
  std::string appID_;
};

}  // namespace QuorAnalytics
