#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/X11/Keyboard.h"
#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class EventThread;

// Global hot keys on the root window of a private connection served by its own thread. A held
// key reports one press and one release: the keyboard's auto-repeat is told apart with XKB's
// detectable auto-repeat (and, where the server lacks it, by the release and press that share a
// timestamp), so repeats are left to the caller.
//
// A person presses the hot key and types the query at once, before the window the key opens can
// take the keyboard. So a press also grabs the whole keyboard and holds what is typed until that
// window asks for it (deliverHeldKeys); when nothing asks within kHoldLimit, the keys go to the
// window that has the focus then, and the keyboard is let go either way.
class HotKeyGrabber final {
 public:
  enum class Phase { pressed, released };
  // Called on the grabber's thread.
  using Listener = std::function<void(std::uint64_t grabId, Phase phase)>;

  static std::unique_ptr<HotKeyGrabber> start(Listener listener);
  ~HotKeyGrabber();

  struct Registration {
    std::uint64_t id = 0;  // 0 on failure
    GrabError error = GrabError::none;
  };
  // Grabs `keysym` with the Carbon modifier mask, synchronously: a combination that another
  // client holds (or that this grabber holds already) is refused with alreadyGrabbed.
  Registration grab(KeySym keysym, unsigned carbonModifiers);
  void ungrab(std::uint64_t id);

  // Hands the keys held since the last hot-key press to `window` (the window that now has the
  // focus, in this process) in the order they were typed, then lets the keyboard go (once the hot
  // key is released, when it is still down). Nothing happens when no press is being held. Any
  // thread.
  static void deliverHeldKeys(Window window);
  static constexpr auto kHoldLimit = std::chrono::milliseconds(1500);

 private:
  struct State;
  HotKeyGrabber() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
