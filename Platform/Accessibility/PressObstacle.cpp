// Why a press did not go through, read off the X server.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Accessibility/Internal/OvertakenPress.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/TypeAheadHold.h"

namespace platform::ax {

namespace {
// Failed presses the person's keys overtook, by process, until the diagnosis asks; one that the
// caller never asks about is forgotten.
constexpr auto kOvertakenAge = std::chrono::seconds(10);
std::mutex overtakenMutex;
std::map<pid_t, std::chrono::steady_clock::time_point> overtaken;

bool takeOvertakenPress(pid_t pid) {
  std::lock_guard lock(overtakenMutex);
  const auto it = overtaken.find(pid);
  if (it == overtaken.end()) return false;
  const bool fresh = std::chrono::steady_clock::now() - it->second <= kOvertakenAge;
  overtaken.erase(it);
  return fresh;
}
}  // namespace

namespace detail {
void noteOvertakenPress(pid_t pid) {
  std::lock_guard lock(overtakenMutex);
  overtaken[pid] = std::chrono::steady_clock::now();
}
}  // namespace detail

PressObstacle pressObstacleOf(pid_t pid, bool askKeyboard) {
  if (askKeyboard && takeOvertakenPress(pid)) return PressObstacle::keyTyped;
  const auto c = x11::Connection::open();
  if (!c) return PressObstacle::none;
  if (x11::hasModalWindow(*c, pid)) return PressObstacle::modalDialog;
  // Tavrel's own type-ahead hold (keys typed after the panel's Return) is no other program's.
  if (askKeyboard && !x11::TypeAheadHold::anyHolding() && x11::keyboardHeldByAnotherClient(*c))
    return PressObstacle::keyboardHeld;
  return PressObstacle::none;
}

}  // namespace platform::ax
