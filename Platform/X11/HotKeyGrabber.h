#pragma once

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

 private:
  struct State;
  HotKeyGrabber() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
