#pragma once

// The display's one press at a time. A press holds the person's keyboards and types keys into an
// application's open menus; two at once run what nobody named (one's Return reaches the menus the
// other opened, or the window behind them). Every press takes the turn first, across the panel and
// every tavrel-cli on the display, and so does the late close of what a press left open: the turn
// is an X selection of the display, owned by a window of the holder's connection while it lasts.
// The server lets it go with that connection, however the process ends.

#include <chrono>
#include <functional>

#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class Connection;

// How often a press that found the turn taken looks again.
inline constexpr std::chrono::milliseconds kPressTurnRetry{20};

// A window of `c` that can own the turn (unmapped, input-only); 0 when the server refuses it.
Window makePressTurnOwner(Connection& c);
// Takes the turn for `owner`, a window of `c`, when nobody holds it (`owner` included: the turn is
// not taken twice); answers whether it did. The look and the taking happen under a server grab, so
// that two takers never both win; the grab is let go, and sent, before it returns. A turn seen held
// is looked at without the grab.
bool tryTakePressTurn(Connection& c, Window owner);
// Gives it back, when `owner` still holds it.
void giveBackPressTurn(Connection& c, Window owner);

// The turn for a thread without an event loop (the late close of what a press left open), on the
// kept connection (KeptConnection.h), given back when it goes. The hot-key grabber's presses take
// it from its own thread, in the order they came (HotKeyGrabber.h).
class KeptPressTurn final {
 public:
  KeptPressTurn() = default;
  ~KeptPressTurn();
  KeptPressTurn(const KeptPressTurn&) = delete;
  KeptPressTurn& operator=(const KeptPressTurn&) = delete;

  // Waits for the turn until `until`, or until `stop` holds; answers whether it has it. Looks
  // every kPressTurnRetry and lends the kept connection back in between: a press of this process
  // types its keys through it meanwhile.
  bool take(std::chrono::steady_clock::time_point until, const std::function<bool()>& stop);

 private:
  Window owner_ = 0;
  bool held_ = false;
};

}  // namespace platform::x11
