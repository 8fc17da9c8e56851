#pragma once

#include <functional>
#include <memory>

namespace platform::x11 {

class EventThread;

// One pointer event of the whole session, whichever client's window it reaches.
struct RawPointerEvent {
  enum class Kind { motion, press, release };
  Kind kind = Kind::motion;
  unsigned button = 0;  // press and release: X's button (1 left, 2 middle, 3 right, 4-7 wheel)
  int rootX = 0;        // where the pointer is, on the root window
  int rootY = 0;
  unsigned state = 0;      // X's modifier and button mask once the event has happened (the
                           // buttons as the events so far left them)
  unsigned long time = 0;  // the server's time, milliseconds
  bool operator==(const RawPointerEvent&) const = default;
};

// Follows the pointer of the whole session through XInput 2 raw events, which the server sends to
// a client that selects them on the root window whatever window the pointer is over and whatever
// grab is active. Raw events carry no position: the pointer is asked for it (and for the keyboard
// modifiers) as each one is handled, so in a fast burst an event may carry a later position.
// The keyboard is not followed: nothing here reads keys. Events reach `onEvent` on a thread of
// the monitor's own, in the order the server sends them; destroying the monitor stops it and
// closes its connection.
class RawPointerMonitor final {
 public:
  // None without an X server or without XInput 2.1 (raw events of every client).
  static std::unique_ptr<RawPointerMonitor> start(
      std::function<void(const RawPointerEvent&)> onEvent);
  ~RawPointerMonitor();

 private:
  RawPointerMonitor() = default;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
