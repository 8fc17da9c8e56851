#pragma once

// The keyboard's way back from the panel to the application: the one rule for when it is back, the
// one limit on waiting for it, and the panel's own request as it hides. The panel gives it back
// as it hides (QuorAgentWindow), a chosen row's effect waits for it before the press
// (ExecuteRows), and the press looks once more before it types a shortcut (MenuPress).

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

namespace platform::x11 {

class Connection;

// The panel, hiding, gives the keyboard back to `previous`, the window in front before it. Only
// while the keyboard is still the panel's (`panel`, once it has a window) or nobody's: a window
// the person picked meanwhile keeps it, and so does a window of this program that the panel
// opened (About, Settings). Never to a window out of sight (minimised, hidden to show the
// desktop): activating it would bring it back. True when it asked the window manager.
bool giveKeyboardBack(Connection& c, unsigned long previous, std::optional<unsigned long> panel);

// The rule: the keyboard is back with a process when X's keyboard focus is in one of its windows,
// where keys typed now go. The window manager's active window can name it a moment earlier.
bool keyboardIsWith(Connection& c, pid_t pid);

// Waits until `isBack` holds, looking again every kFocusReturnPoll, for at most
// kFocusReturnLimit; false when it never held (the caller goes ahead all the same).
Task<bool> waitForKeyboardBack(std::function<bool()> isBack, std::shared_ptr<Clock> clock);

}  // namespace platform::x11
