/*
 * Pairs a signal's name with a flag for the built-in activation signal, so that
 * custom("appActivated") and appActivated() send the same name yet compare unequal.
 */
#pragma once

#include <ostream>
#include <string>
#include <variant>

namespace QuorAnalytics {

// A usage signal: a custom name, or "appActivated".
class AnalyticsEvent final {
 public:
  static AnalyticsEvent custom(std::string name) { return AnalyticsEvent(std::move(name), false); }
  static AnalyticsEvent appActivated() { return AnalyticsEvent("appActivated", true); }

  // The signal name sent to the service.
  const std::string& name() const { return name_; }
  bool isAppActivated() const { return appActivated_; }
  friend bool operator==(const AnalyticsEvent&, const AnalyticsEvent&) = default;

 private:
  // Private, so the flag can be set only together with the fixed name.
  AnalyticsEvent(std::string name, bool appActivated)
      : name_(std::move(name)), appActivated_(appActivated) {}
  std::string name_;
  bool appActivated_ = false;
};

// Prints custom(searched) for a custom signal named "searched".
inline std::ostream& operator<<(std::ostream& os, const AnalyticsEvent& e) {
  return os << (e.isAppActivated() ? "appActivated" : "custom(" + e.name() + ")");
}

}  // namespace QuorAnalytics
