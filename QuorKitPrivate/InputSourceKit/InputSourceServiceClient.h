#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKitPrivate/InputSourceKit/InputSource.h"

namespace QuorKitPrivate {

// The keyboard layout the panel types in. The application calls `start` once at launch,
// `activatePreferredSource` whenever the panel is shown and `restorePreviousSource` when it has
// gone; the settings picker lists the layouts and stores the preference
// ("QuorInputSourceKit_preferredInputSourceID"). Main thread only.
struct InputSourceServiceClient {
  // The sorted list at once, then one list per change of the enabled layouts, while iterated.
  std::function<platform::AsyncStream<std::vector<InputSource>>()> start;
  std::function<std::optional<InputSource>()> getPreferredInputSource;
  std::function<void(std::optional<InputSource>)> setPreferredInputSource;
  std::function<void()> activatePreferredSource;
  std::function<void()> restorePreviousSource;

  // Over the one service of the process, created on first use, on the X server's XKB layouts.
  static InputSourceServiceClient liveValue();
  static InputSourceServiceClient testValue();
  static InputSourceServiceClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "inputSourceServiceClient";
};

inline constexpr std::string_view kPreferredInputSourceIDKey =
    "QuorInputSourceKit_preferredInputSourceID";

}  // namespace QuorKitPrivate
