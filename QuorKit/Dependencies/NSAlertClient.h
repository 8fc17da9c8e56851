#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class QMessageBox;

namespace QuorKit {

// Button responses: the first button added answers 1000, the second 1001, and so on.
inline constexpr std::int64_t NSAlertFirstButtonReturn = 1000;

// Runs an alert that the caller has set up (a QMessageBox with its buttons added in order).
struct NSAlertClient {
  std::function<std::int64_t(QMessageBox*)> runModal;

  NSAlertClient();  // the unimplemented value
  static NSAlertClient liveValue();
  static NSAlertClient testValue() { return NSAlertClient{}; }
  static NSAlertClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsAlertClient";
};

}  // namespace QuorKit
