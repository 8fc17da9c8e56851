#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Foundation/PressSession.h"
#include "Platform/X11/KeyboardHandOff.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEvents.h"

namespace QuorKit {

// The keyboard around a hot-key press (X11): what a press does with the keys typed right after it,
// and the hand-over of the keys held since to the window the press opened; and around the press of
// a chosen row: the person's keys held until it ends. Platform/X11's KeyboardHandOff is the
// machine behind it; the live value speaks to the hot-key grabber.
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
  // Starts holding the person's keys for the press of the row just chosen in the application of
  // process `pid`; the caller ends it on every outcome (PressSession::end, or by letting it go),
  // and once pressed the keys wait for a window of `pid` the press opened. The session that holds
  // nothing (SharedPressSession::none) when no keyboard can be held.
  std::function<platform::SharedPressSession(pid_t, platform::PressClock::time_point deadline)>
      holdForPress = platform::unimplemented<platform::SharedPressSession(
          pid_t, platform::PressClock::time_point)>("KeyboardHandOffClient.holdForPress",
                                                    platform::SharedPressSession::none());
  // Keys that reached the panel after the Return that hid it: they go to the press (or, with none
  // holding, to where the keyboard is).
  std::function<void(std::vector<platform::x11::TypedKey>)> strayKeys =
      platform::unimplemented<void(std::vector<platform::x11::TypedKey>)>(
          "KeyboardHandOffClient.strayKeys");

  // Keys Qt read for `window` (a window of this process) after a Return that left it up: sent
  // back to it, through the grabber like every key Tavrel sends its own windows.
  std::function<void(unsigned long window, std::vector<platform::x11::TypedKey>)> sendToWindow =
      platform::unimplemented<void(unsigned long, std::vector<platform::x11::TypedKey>)>(
          "KeyboardHandOffClient.sendToWindow");

  static KeyboardHandOffClient liveValue();
  static KeyboardHandOffClient testValue() { return KeyboardHandOffClient{}; }
  static KeyboardHandOffClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "keyboardHandOffClient";
};

}  // namespace QuorKit
