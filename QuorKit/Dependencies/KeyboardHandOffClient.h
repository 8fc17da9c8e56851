#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEvents.h"

namespace QuorKit {

// The keyboard around a hot-key press (X11): what a press does with the keys typed right after it,
// and the hand-over of the keys held since to the window the press opened. Platform/X11's
// KeyboardHandOff is the machine behind it; the live value speaks to the hot-key grabber.
struct KeyboardHandOffClient {
  // What a press of the hot keys registered with `id` does with the keys typed after it, now and
  // for every later registration of `id` (none until set).
  std::function<void(EventHotKeyID, HotKeyHandOff)> setHandOff =
      platform::unimplemented<void(EventHotKeyID, HotKeyHandOff)>(
          "KeyboardHandOffClient.setHandOff");
  // The keys held since a press whose hand-off is holdForWindow go to `window`, which has the
  // keyboard now; nothing happens when no press is being held.
  std::function<void(unsigned long window)> handOverHeldKeys =
      platform::unimplemented<void(unsigned long)>("KeyboardHandOffClient.handOverHeldKeys");
  // How many presses have sent the keyboard to the window of a giveToWindow hand-off so far; it
  // grows before that window has the focus. Any thread.
  std::function<std::uint64_t()> keyboardHandBacks = platform::unimplemented<std::uint64_t()>(
      "KeyboardHandOffClient.keyboardHandBacks", std::uint64_t{0});

  static KeyboardHandOffClient liveValue();
  static KeyboardHandOffClient testValue() { return KeyboardHandOffClient{}; }
  static KeyboardHandOffClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "keyboardHandOffClient";
};

}  // namespace QuorKit
