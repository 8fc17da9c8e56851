#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <vector>

#include "Platform/X11/Ewmh.h"

namespace platform::x11 {

// The desktop follower's rules at one look, from what the look read of the X server; no X call of
// their own, so the follower keeps only the reads.

// The window in front: the active window. While the window manager names none, the window with
// the input focus when it is Tavrel's own or can own the menu bar: openbox names no active window
// while the focus is in a window it does not manage yet (Tavrel's panel, for a moment after the
// hot key on a loaded machine) and for a moment while the focus goes from one application to
// another, and a look then would otherwise report the desktop in front.
std::optional<WindowTraits> frontWindow(const std::optional<WindowTraits>& active,
                                        const std::optional<WindowTraits>& focused, pid_t ownPid);

// The window that decides the menu-bar owner (menuBarOwnerChange): the front window; with
// Tavrel's own in front, the newest of the windows focused since the last look
// (`focusedNewestFirst`) that can own the menu bar or is the desktop, as the active window holds
// only the latest value and a late look never saw the window activated just before Tavrel's.
std::optional<WindowTraits> decisiveWindow(const std::optional<WindowTraits>& front,
                                           const std::vector<WindowTraits>& focusedNewestFirst,
                                           pid_t ownPid);

// The menu-bar owner after a look, 0 for none, from the owner before it (std::nullopt before the
// first look), the decisive window, whether Tavrel's own window was in front at the last look, the
// processes of the running applications and the client windows. When the decisive window keeps
// the owner but none is known yet or its application has gone: std::nullopt, and the topmost
// window that can own it decides (the caller reads the stacking order). An owner none of whose
// windows can own the menu bar any more (all minimised while the focus went nowhere, which no
// focus event says) is none.
std::optional<pid_t> menuBarOwnerAfterLook(std::optional<pid_t> ownerBefore,
                                           const std::optional<WindowTraits>& decisive,
                                           bool tavrelWindowWasActive,
                                           const std::set<pid_t>& running,
                                           const std::vector<WindowTraits>& clients, pid_t ownPid);

}  // namespace platform::x11
