#pragma once

// The pop-up windows an application shows over every other (its menus, the input-only window
// that holds their grab, a picker): mapped override-redirect children of the root, which no window
// manager frames. A press through an application's menus tells the menus it opened by them, with
// no accessibility bus: those that mapped while it opened its path.

#include <sys/types.h>

#include <cstddef>
#include <set>

#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class Connection;

// The pop-up windows of process `pid` mapped now; tooltips and notifications, which take no input,
// are not among them.
std::set<Window> mappedPopups(Connection& c, pid_t pid);

// How many of `windows` are mapped now; one destroyed meanwhile is not.
std::size_t mappedAmong(Connection& c, const std::set<Window>& windows);

}  // namespace platform::x11
