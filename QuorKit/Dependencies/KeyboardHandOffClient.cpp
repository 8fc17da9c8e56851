#include "QuorKit/Dependencies/KeyboardHandOffClient.h"

#include "Platform/X11/HotKeyGrabber.h"

namespace QuorKit {

KeyboardHandOffClient KeyboardHandOffClient::liveValue() {
  KeyboardHandOffClient c;
  // Kept by the event manager, which knows the grabs of each hot-key identifier.
  c.setHandOff = [](EventHotKeyID id, HotKeyHandOff handOff) {
    (void)SetEventHotKeyHandOff(id, handOff);
  };
  // Before the first hot key is registered there is no grabber, and so no press to hand over.
  c.handOverHeldKeys = [](unsigned long window) {
    if (platform::x11::HotKeyGrabber* grabber = GetHotKeyGrabber())
      grabber->handOverHeldKeys(window);
  };
  c.keyboardHandBacks = []() -> std::uint64_t {
    platform::x11::HotKeyGrabber* grabber = GetHotKeyGrabber();
    return grabber ? grabber->keyboardHandBacks() : 0;
  };
  c.holdForPress = [](pid_t pid, platform::PressClock::time_point deadline) {
    platform::x11::HotKeyGrabber* grabber = GetHotKeyGrabber();
    return grabber ? grabber->startPress(pid, deadline)
                   : platform::SharedPressSession::unheld(deadline);
  };
  c.strayKeys = [](std::vector<platform::x11::TypedKey> keys) {
    if (platform::x11::HotKeyGrabber* grabber = GetHotKeyGrabber())
      grabber->strayKeys(std::move(keys));
  };
  c.sendToWindow = [](unsigned long window, std::vector<platform::x11::TypedKey> keys) {
    if (platform::x11::HotKeyGrabber* grabber = GetHotKeyGrabber())
      grabber->sendToWindow(window, std::move(keys));
  };
  return c;
}

}  // namespace QuorKit
