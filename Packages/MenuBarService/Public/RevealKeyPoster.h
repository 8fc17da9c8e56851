#pragma once

// How reveal posts its Space presses to the target. The one place where the engine touches
// synthetic input, kept behind a registry key so that tests can record the presses.
//
// Live: XTest (key 49, the Space bar, is the only key the engine posts). X11 has no per-process
// delivery: the event reaches the focused client, which is the target while its menu is open.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace MenuBarService {

inline constexpr std::uint16_t kSpaceVirtualKey = 49;

struct RevealKeyPoster {
  // Posts one key-down or key-up of a virtual key code to the process. A key it cannot make is
  // skipped without error.
  std::function<void(pid_t pid, std::uint16_t virtualKey, bool keyDown)> postToPid;

  static RevealKeyPoster liveValue();
  static RevealKeyPoster testValue();
  static constexpr std::string_view registryKey = "menuBarRevealKeyPoster";
};

}  // namespace MenuBarService
