#pragma once

// Keys the X server delivered to the panel after the Return that chose a row: Qt reads a batch of
// events before the panel handles the Return among them, and the panel hides for the press before
// it would read them. They belong to the press (the keyboard client's hold types them ahead of
// what it held since); when the panel stays after all, they are the panel's again.

#include <functional>

namespace Tavrel {

// Installs the catcher on the application's X11 event stream; once, on X11 only. `panelStays`
// answers, once the panel has acted on a Return, whether the panel stays open (the keys typed
// after it are the panel's) rather than going away for a press.
void catchStrayKeys(std::function<bool()> panelStays);

}  // namespace Tavrel
