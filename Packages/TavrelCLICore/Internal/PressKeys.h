#pragma once

// The person's keys held while `select` presses an item, as the panel's Return holds them: the
// item's menus keep the keyboard to themselves, and what the person types meanwhile follows the
// press instead of running another item there.

#include <functional>
#include <string_view>

#include "Platform/Foundation/PressSession.h"

namespace TavrelCLICore {

struct PressKeysKey {
  // The session of one press: SharedPressSession::none() without an X server (and in tests).
  using Value = std::function<platform::SharedPressSession()>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "cliPressKeys";
};

}  // namespace TavrelCLICore
