#pragma once

// One press of a chosen row and what the person types meanwhile. The Return that chooses the row
// starts it (HotKeyGrabber::startPress) and hands it down to the press; whoever learns the
// outcome first ends it, and the end lets the person's keyboards go at once and types what they
// held where the keyboard focus is then: what the item opened, or the application.

#include "Platform/X11/XTypes.h"

#include <vector>

#include "Platform/X11/KeyboardHandOff.h"

namespace platform::x11 {

// One key combination Tavrel types itself.
struct Combination {
  KeySym keysym = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
};

class PressHold {
 public:
  // Ends it as cancelled when nobody did.
  virtual ~PressHold() = default;
  // Ends it; later calls do nothing. `first` (the item's own shortcut, for a press that types
  // it; only with `pressed`) is typed ahead of what was held, in one stream, so that the
  // application reads them in the order of a person typing the shortcut and then the text.
  virtual void end(PressOutcome outcome, const std::vector<Combination>& first = {}) = 0;
};

}  // namespace platform::x11
