#pragma once

// One press of a chosen row and what the person types meanwhile. The Return that chooses the row
// starts it (HotKeyGrabber::startPress) and hands it down to the press; whoever learns the
// outcome first ends it, and the end lets the person's keyboards go at once and types what they
// held where the keyboard focus is then: what the item opened, or the application.

#include "Platform/X11/XTypes.h"

#include <cstddef>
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
  // Types the combinations (the item's shortcut) into the application now, while what the person
  // types stays held: it follows once the press has ended, after what the item opened is up.
  virtual void type(const std::vector<Combination>& combinations) = 0;
  // Ends it; later calls do nothing. Answers how many keys the person typed meanwhile were
  // withheld rather than typed (PressOutcome::unanswered, or the hold's own limit passed while the
  // application's menus held the keyboard): counted as presses of keys other than modifiers.
  virtual std::size_t end(PressOutcome outcome) = 0;
};

}  // namespace platform::x11
