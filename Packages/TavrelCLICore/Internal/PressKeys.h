#pragma once

// The person's keys held while `select` presses an item, as the panel's Return holds them: the
// item's menus keep the keyboard to themselves, and what the person types meanwhile follows the
// press instead of running another item there.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string_view>

#include "Platform/X11/PressHold.h"

namespace TavrelCLICore {

struct PressKeysKey {
  // A hold for one press in the application of process `pid`; none without an X server (or in
  // tests). Letting the last reference go waits until the keys it held have gone (a window the
  // press opened may still be awaited), so that none is lost when the program ends.
  using Value = std::function<std::shared_ptr<platform::x11::PressHold>(pid_t pid)>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "cliPressKeys";
};

}  // namespace TavrelCLICore
