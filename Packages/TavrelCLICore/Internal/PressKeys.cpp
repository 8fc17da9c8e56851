#include "Packages/TavrelCLICore/Internal/PressKeys.h"

#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/HotKeyGrabber.h"

namespace TavrelCLICore {

PressKeysKey::Value PressKeysKey::liveValue() {
  return [](pid_t pid) -> std::shared_ptr<platform::x11::PressHold> {
    // The keyboard's one thread and connection, as in the panel; it grabs no hot key here. Kept
    // for the run: its thread ends with the process.
    static platform::x11::HotKeyGrabber* const keyboard =
        platform::x11::HotKeyGrabber::start({}).release();
    if (keyboard == nullptr) return nullptr;
    std::shared_ptr<platform::x11::PressHold> press = keyboard->startPress(pid);
    if (!press) return nullptr;
    platform::x11::PressHold* const hold = press.get();
    return {hold, [press = std::move(press)](platform::x11::PressHold*) mutable {
              press.reset();  // ends it as cancelled when nobody ended it
              keyboard->waitForHeldKeys(platform::x11::handoff::kOpenedWindowLimit);
            }};
  };
}

PressKeysKey::Value PressKeysKey::testValue() {
  return [](pid_t) { return std::shared_ptr<platform::x11::PressHold>(); };
}

}  // namespace TavrelCLICore
