#pragma once

// Keys the X server delivered to a window of Tavrel that has since gone away: the panel hides as
// the row is chosen, and what the person typed right after Return (a file name for the Save As…
// being pressed) reached it before the keyboard was handed back. They go to the press's
// type-ahead hold (platform::x11::TypeAheadHold::adoptStrayKey), typed after the press's own keys.

#include <functional>

namespace Tavrel {

// Installs the catcher on the application's X11 event stream; once, on X11 only. `panelStays`
// answers, once the panel has acted on a Return, whether the panel stays open (the keys typed
// after it are the panel's) rather than going away for a press.
void catchStrayKeys(std::function<bool()> panelStays);

}  // namespace Tavrel
