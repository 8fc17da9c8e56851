#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/PressSession.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/KeyboardHandOff.h"
#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class EventThread;

// Global hot keys on the root window of a private connection served by its own thread. A held
// key reports one press and one release: the keyboard's auto-repeat is told apart with XKB's
// detectable auto-repeat (and, where the server lacks it, by the release and press that share a
// timestamp), so repeats are left to the caller.
//
// A person presses the hot key and types the query at once, before the window the key opens can
// take the keyboard. What a press does with the keys typed after it is set per grab
// (setHandOff): a press that opens a window holds the whole keyboard until that window asks for
// what was typed (handOverHeldKeys), or kHoldLimit has passed and the keys are typed again for
// the application; a press that closes it moves the keyboard at once to the application it goes
// back to.
//
// The Return that chooses a row starts a press (startPress): the person's keyboards are held
// (XInput 2 grabs of the physical devices, so the application keeps its focus and its menus their
// own grab, and Tavrel's XTest keys still reach it) until the press's owner ends it, then what
// they typed is typed again where the focus is. KeyboardHandOff is the machine; this class
// performs its actions on X, on one thread and one connection.
class HotKeyGrabber final {
 public:
  enum class Phase { pressed, released };
  // Called on the grabber's thread; none for a grabber that only holds keys for presses. A press
  // comes with the process of the window the window manager named active when the key went down
  // (read on this connection after the key's event, so never older than the key): whoever
  // follows the desktop elsewhere may not have heard of that window yet.
  using Listener =
      std::function<void(std::uint64_t grabId, Phase phase, std::optional<pid_t> activeAtPress)>;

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

  // What the next presses of grab `id` do with the keys typed after them. Any thread.
  void setHandOff(std::uint64_t id, PressHandOff handOff);

  // Hands the keys held since the last hot-key press to `window` (the window that now has the
  // focus, in this process) in the order they were typed, then lets the keyboard go (once the hot
  // key is released, when it is still down). Nothing happens when no press is being held. Any
  // thread.
  void handOverHeldKeys(Window window);

  // How many presses have sent the keyboard to another window (giveToWindow) so far. It grows
  // before that window gets the focus, so a window that loses the keyboard to such a press can
  // tell, when it hears of the loss, that the person sent the keyboard away. Any thread.
  std::uint64_t keyboardHandBacks() const;

  // Starts the press of a chosen row in the application of process `pid` (0: not known), due to
  // end by `deadline` (pressDeadline). It first waits for the display's turn (PressTurn.h,
  // PressSession::whenTurn), at most kPressTurnWait; from its start on (while it waits for the turn
  // too, unless another press holds the keys then), what the person types waits for its end,
  // which the session lets the keyboards go at
  // (PressSession::end, or the last owner letting it go), and, once pressed, for a window of `pid`
  // the press opened to get the keyboard. Its owner may first wait for the keyboard to be back
  // with `pid` (PressSession::whenKeyboardBack): the focus changes in the client windows of `pid`
  // are heard of meanwhile, and the answer is given on this grabber's thread. Any thread.
  SharedPressSession startPress(pid_t pid = 0,
                                PressClock::time_point deadline = PressClock::time_point::max());
  // Waits until no press holds the person's keys (its end, and a window it opened, let them go),
  // for at most `limit`; false when one still holds them. Any thread but the grabber's.
  bool waitForHeldKeys(std::chrono::milliseconds limit);
  // Sends keys to `window`, a window of this process, the way held keys go to the panel (under
  // an error trap): the keys Qt read after a Return that left the panel up. Any thread.
  void sendToWindow(Window window, std::vector<TypedKey> keys);
  // Keys a window of this process was sent after the Return that hid it, before the hold: typed
  // before the ones held since, or at once when no press holds. Any thread.
  void strayKeys(std::vector<TypedKey> keys);

 private:
  struct State;
  class Press;
  HotKeyGrabber() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
