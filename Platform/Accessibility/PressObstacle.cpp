// Why a press did not go through, read off the X server.

#include <memory>

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/TypeAheadHold.h"

namespace platform::ax {

PressObstacle pressObstacleOf(pid_t pid, bool askKeyboard) {
  const auto c = x11::Connection::open();
  if (!c) return PressObstacle::none;
  if (x11::hasModalWindow(*c, pid)) return PressObstacle::modalDialog;
  // Tavrel's own type-ahead hold (keys typed after the panel's Return) is no other program's.
  if (askKeyboard && !x11::TypeAheadHold::anyHolding() && x11::keyboardHeldByAnotherClient(*c))
    return PressObstacle::keyboardHeld;
  return PressObstacle::none;
}

}  // namespace platform::ax
