#pragma once

// Keys the X server delivered to a window of Tavrel that has since gone away: the panel hides as
// the row is chosen, and what the person typed right after Return (a file name for the Save As…
// being pressed) reached it before the keyboard was handed back. They go to the press's
// type-ahead hold (platform::x11::TypeAheadHold::adoptStrayKey), typed after the press's own keys.

namespace Tavrel {

// Installs the catcher on the application's X11 event stream; once, on X11 only.
void catchStrayKeys();

}  // namespace Tavrel
