#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// The login item's state.
enum class Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };
std::optional<Status> statusFromRawValue(int rawValue);

// Launch at login as an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.quenmoss.Tavrel.desktop, whose Exec line starts the running
// executable. Nobody approves entries on Linux, so requiresApproval never occurs; an entry that is
// hidden or disabled counts as not registered. Errors are std::system_error with the errno of the
// failed call.
struct ServiceManagementClient {
  std::function<void()> register_ = platform::unimplemented<void()>(
      "ServiceManagementClient.register", platform::unimplementedThrows);
  std::function<void()> unregister = platform::unimplemented<void()>(
      "ServiceManagementClient.unregister", platform::unimplementedThrows);
  std::function<std::optional<Status>()> status =
      platform::unimplemented<std::optional<Status>()>("ServiceManagementClient.status");

  // The live operations for an entry that runs `command` (the live value: /proc/self/exe).
  static ServiceManagementClient autostart(std::function<std::vector<std::string>()> command);
  static ServiceManagementClient liveValue();
  static ServiceManagementClient testValue() { return ServiceManagementClient{}; }
  static ServiceManagementClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "serviceManagementClient";
};

}  // namespace QuorKit
