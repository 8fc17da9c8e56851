#pragma once

#include <functional>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// Secure event input: X11 has no such state (no client can shield its key events from others),
// so the live value always answers false. `events` polls every `interval` seconds on the
// registry's continuous clock, first after one interval, and yields each answer, changed or not;
// ending the stream cancels the poll.
struct SecureEventInputClient {
  std::function<platform::AsyncStream<bool>(double interval)> events =
      platform::unimplemented<platform::AsyncStream<bool>(double)>("SecureEventInputClient.events");
  std::function<bool()> isEnabled =
      platform::unimplemented<bool()>("SecureEventInputClient.isEnabled", false);

  static SecureEventInputClient liveValue();
  static SecureEventInputClient testValue() { return SecureEventInputClient{}; }
  static SecureEventInputClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "secureEventInputClient";
};

}  // namespace QuorKit
