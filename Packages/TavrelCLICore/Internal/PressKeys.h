#pragma once

// The person's keys held while `select` presses an item, as the panel's Return holds them: the
// item's menus keep the keyboard to themselves, and what the person types meanwhile follows the
// press instead of running another item there.

#include <functional>
#include <memory>
#include <string_view>

#include "Platform/X11/PressHold.h"

namespace TavrelCLICore {

struct PressKeysKey {
  // A hold for one press; none without an X server (or in tests).
  using Value = std::function<std::shared_ptr<platform::x11::PressHold>()>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "cliPressKeys";
};

}  // namespace TavrelCLICore
