#pragma once

// The person's keys held while `select` presses an item, as the panel's Return holds them: the
// item's menus keep the keyboard to themselves, and what the person types meanwhile follows the
// press instead of running another item there.

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "Platform/Foundation/PressSession.h"

namespace TavrelCLICore {

struct PressKeysKey {
  // The session of one press in the application of process `pid`, due to end by `deadline`: one
  // that holds nothing without an X server (and in tests). Letting the last owner go waits until
  // the keys it held have gone (a window the press opened may still be awaited), so that none is
  // lost when the program ends.
  using Value =
      std::function<platform::SharedPressSession(pid_t pid, platform::PressClock::time_point)>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "cliPressKeys";
};

}  // namespace TavrelCLICore
