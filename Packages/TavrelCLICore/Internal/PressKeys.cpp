#include "Packages/TavrelCLICore/Internal/PressKeys.h"

#include "Platform/X11/HotKeyGrabber.h"

namespace TavrelCLICore {

PressKeysKey::Value PressKeysKey::liveValue() {
  return [] {
    // The keyboard's one thread and connection, as in the panel; it grabs no hot key here. Kept
    // for the run: its thread ends with the process.
    static platform::x11::HotKeyGrabber* const keyboard =
        platform::x11::HotKeyGrabber::start({}).release();
    return keyboard != nullptr ? keyboard->startPress() : platform::SharedPressSession::none();
  };
}

PressKeysKey::Value PressKeysKey::testValue() {
  return [] { return platform::SharedPressSession::none(); };
}

}  // namespace TavrelCLICore
