// Why a press did not go through, read off the X server.

#include <memory>

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"

namespace platform::ax {

PressObstacle pressObstacleOf(pid_t pid, bool askKeyboard) {
  const auto c = x11::Connection::open();
  if (!c) return PressObstacle::none;
  if (x11::hasModalWindow(*c, pid)) return PressObstacle::modalDialog;
  // A press's hold of the person's keyboards leaves the core keyboard free: a grab of it that
  // fails is another program's.
  if (askKeyboard && x11::keyboardHeldByAnotherClient(*c)) return PressObstacle::keyboardHeld;
  return PressObstacle::none;
}

}  // namespace platform::ax
