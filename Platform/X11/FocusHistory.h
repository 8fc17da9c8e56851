#pragma once

#include <optional>
#include <vector>

namespace platform::x11 {

// The client windows that took the keyboard focus between two looks of the desktop follower, in
// order; no X call of its own. `_NET_ACTIVE_WINDOW` holds only its latest value: a follower that
// runs late while someone activates an application and at once presses the hot key finds the
// panel active and never saw the application in front. The focus events name it.
class FocusHistory final {
 public:
  // A FocusIn's mode and detail, with the X protocol's values.
  enum class Mode { normal = 0, grab = 1, ungrab = 2, whileGrabbed = 3 };
  enum class Detail {
    ancestor = 0,
    virtualCrossing = 1,
    inferior = 2,
    nonlinear = 3,
    nonlinearVirtual = 4,
    pointer = 5,
    pointerRoot = 6,
    none = 7,
  };

  // A FocusIn on a client window. Keyboard grabs (Tavrel's own hot key among them) move no focus,
  // and pointer details are where the pointer is while the focus is the root (the window under
  // the pointer gets one of mode grab and detail pointer while a hot key is down): neither
  // counts.
  void focusIn(unsigned long window, Mode mode, Detail detail);

  // The windows focused since the last look, the newest first.
  std::vector<unsigned long> newestFirst() const;

  // A look found `front` in front (none: no window). When it is Tavrel's own window, or none, the
  // changes are spent. Otherwise those up to the front window's own are; the ones after it are
  // changes the window manager has not reported yet (it names the window it activated once it
  // sees the focus there) and stay for the next look, where Tavrel's window coming up would
  // otherwise find nothing activated before it. At most kFocusesKept stay.
  void looked(std::optional<unsigned long> front, bool tavrelInFront);

 private:
  std::vector<unsigned long> focused_;
};

}  // namespace platform::x11
