#pragma once

// The keyboard's way back from the panel to the application: the one rule for when it is back and
// the panel's own request as it hides. The panel gives it back as it hides (QuorAgentWindow), a
// chosen row's effect waits for it before the press (the hot-key grabber's press session applies
// the rule at each focus change, for at most kFocusReturnLimit: PressSession::whenKeyboardBack),
// and the press looks once more before it types a shortcut (MenuPress).

#include <sys/types.h>

#include <optional>

namespace platform::x11 {

class Connection;

// The panel, hiding, gives the keyboard back to `previous`, the window in front before it. Only
// while the keyboard is still the panel's (`panel`, once it has a window) or nobody's: a window
// the person picked meanwhile keeps it, and so does a window of this program that the panel
// opened (About, Settings). Never to a window out of sight (minimised, hidden to show the
// desktop): activating it would bring it back. True when it asked the window manager.
bool giveKeyboardBack(Connection& c, unsigned long previous, std::optional<unsigned long> panel);

// A press after the panel that finds the keyboard elsewhere (a window of another application that
// mapped while the panel was up took it as the panel hid, or again once it was back) asks the
// window manager for the window of `pid` in front, the topmost of its windows in sight. True when
// it asked.
bool bringKeyboardBackTo(Connection& c, pid_t pid);

// The rule: the keyboard is back with a process when X's keyboard focus is in one of its windows,
// where keys typed now go. The window manager's active window can name it a moment earlier.
bool keyboardIsWith(Connection& c, pid_t pid);

}  // namespace platform::x11
