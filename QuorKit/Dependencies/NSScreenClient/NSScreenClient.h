#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "QuorKit/Dependencies/NSScreenClient/Screen.h"

namespace QuorKit {

// The screens, copied. `main` is the screen of the focused window (the primary screen while no
// window of this process has focus); `screens` lists the primary screen first. Without a GUI
// application there are no screens.
struct NSScreenClient {
  std::function<std::optional<Screen>()> main;
  std::function<std::optional<Screen>()> deepest;
  std::function<std::vector<Screen>()> screens;

  NSScreenClient();  // the unimplemented value
  static NSScreenClient liveValue();
  static NSScreenClient testValue() { return NSScreenClient{}; }
  static NSScreenClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "screenClient";
};

}  // namespace QuorKit
