#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::x11 {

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
// The keyboard is not followed: nothing here reads keys.
//
// A monitor is one subscription to the process's one pointer connection, served by one thread
// ("raw-pointer"): both are made for the first monitor and kept for the rest of the run, so that
// a monitor costs no connection and no thread start. Raw events are selected on the root window
// only while a monitor lives. Events reach `onEvent` on that thread, in the order the server sends
// them, from the moment `start` returns until the monitor is destroyed.
class RawPointerMonitor final {
 public:
  // None without an X server or without XInput 2.1 (raw events of every client).
  static std::unique_ptr<RawPointerMonitor> start(
      std::function<void(const RawPointerEvent&)> onEvent);
  // Waits for the pointer thread to take the monitor off (at once on that thread itself).
  ~RawPointerMonitor();
  RawPointerMonitor(const RawPointerMonitor&) = delete;
  RawPointerMonitor& operator=(const RawPointerMonitor&) = delete;

 private:
  explicit RawPointerMonitor(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

}  // namespace platform::x11
