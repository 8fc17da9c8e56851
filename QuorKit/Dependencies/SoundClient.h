#pragma once

#include <functional>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// The alert sound: the X server's bell (XBell at the keyboard's default volume). Without an X
// server it is logged and nothing plays.
struct SoundClient {
  std::function<void()> beep = platform::unimplemented<void()>("SoundClient.beep");

  static SoundClient liveValue();
  static SoundClient testValue() { return SoundClient{}; }
  static SoundClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "soundClient";
};

}  // namespace QuorKit
