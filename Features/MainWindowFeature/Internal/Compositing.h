#pragma once

namespace Tavrel {

// Translucent windows need a compositing manager: the owner of _NET_WM_CM_S<screen>. False off
// X11 and without a display.
bool compositingManagerRuns();

}  // namespace Tavrel
