#include "Platform/X11/PressTurn.h"

#include <X11/Xlib.h>

#include <thread>

#include "Platform/X11/Connection.h"
#include "Platform/X11/KeptConnection.h"

namespace platform::x11 {

namespace {

constexpr const char* kTurnSelection = "_COM_QUENMOSS_TAVREL_MENU_PRESS";

// Holds the server for one look and take. The ungrab is sent at once however the scope ends: a
// connection without an event loop (the kept one) would otherwise leave it queued, and the whole
// display stopped, until its next request.
class TurnGrab final {
 public:
  explicit TurnGrab(Display* d) : d_(d) { XGrabServer(d_); }
  ~TurnGrab() {
    XUngrabServer(d_);
    XFlush(d_);
  }
  TurnGrab(const TurnGrab&) = delete;
  TurnGrab& operator=(const TurnGrab&) = delete;

 private:
  Display* d_;
};

}  // namespace

Window makePressTurnOwner(Connection& c) {
  ErrorTrap trap(c.display());
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window w = XCreateWindow(c.display(), c.root(), -1, -1, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWOverrideRedirect, &attributes);
  return trap.sync() == Success ? w : 0;
}

bool tryTakePressTurn(Connection& c, Window owner) {
  if (owner == 0) return false;
  Display* d = c.display();
  const Atom turn = c.atom(kTurnSelection);
  // A turn that is held is seen without holding the server: a taker that waits for it looks
  // often, and the press that holds it must go on meanwhile.
  if (XGetSelectionOwner(d, turn) != None) return false;
  {
    TurnGrab grab(d);
    if (XGetSelectionOwner(d, turn) != None) return false;
    XSetSelectionOwner(d, turn, owner, CurrentTime);
  }
  return XGetSelectionOwner(d, turn) == owner;
}

void giveBackPressTurn(Connection& c, Window owner) {
  if (owner == 0) return;
  Display* d = c.display();
  const Atom turn = c.atom(kTurnSelection);
  if (XGetSelectionOwner(d, turn) == owner) XSetSelectionOwner(d, turn, None, CurrentTime);
  XFlush(d);
}

bool KeptPressTurn::take(std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& stop) {
  for (;;) {
    {
      const auto c = keptConnection();
      if (!c) return false;
      // One window for the process: a close that waits again finds it made.
      static const Window owner = makePressTurnOwner(*c);
      owner_ = owner;
      if (tryTakePressTurn(*c, owner_)) return held_ = true;
    }
    if (std::chrono::steady_clock::now() >= until || (stop && stop())) return false;
    std::this_thread::sleep_for(kPressTurnRetry);
  }
}

KeptPressTurn::~KeptPressTurn() {
  if (!held_) return;
  if (const auto c = keptConnection()) giveBackPressTurn(*c, owner_);
}

}  // namespace platform::x11
