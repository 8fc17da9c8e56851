#pragma once
// Tavrel's accessible tree read and driven over the accessibility bus, as a screen reader or voice
// control does: what an object is called and which states it has, finding the showing objects of
// a process, and running an object's actions.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport/AtspiRef.h"

namespace e2e {

std::string nameOf(AtspiAccessible* node);
// The role as AT-SPI names it: "push button", "check box", "table cell", ...
std::string roleOf(AtspiAccessible* node);
bool hasState(AtspiAccessible* node, AtspiStateType state);

// Visits the showing objects of pid's accessible tree, depth first and read afresh, until `visit`
// answers true.
void walkShowing(pid_t pid, const std::function<bool(AtspiAccessible*)>& visit);
// The same below `root` (a window), `root` left out; libatspi's cache is not cleared.
bool walkShowingUnder(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit);
// The first showing object of pid's tree that `match` takes; null when none does.
testsupport::AtspiRef findShowing(pid_t pid, const std::function<bool(AtspiAccessible*)>& match);
testsupport::AtspiRef findShowing(pid_t pid, const std::string& name, const std::string& role);
// The names of every showing object of `role`, quoted, for a failure message.
std::string showingNames(pid_t pid, const std::string& role);

// The names of the object's actions ("Press", "Toggle", "ShowMenu", "SetFocus", ...).
std::vector<std::string> actionNames(AtspiAccessible* node);
// Runs the object's action of that name, as a screen reader's "activate" does.
testing::AssertionResult doAction(AtspiAccessible* node, const std::string& name);

// The showing control that has the keyboard focus, as "role \"name\""; empty when none has. The
// table cells are left out: Qt marks a view's current cell focused whether the view has the
// keyboard or not.
std::string focusedControl(pid_t pid);

class Keyboard;
// Presses Tab, at most `most` times, until pid's focused control (as focusedControl names it) is
// `control`; the failure names the controls Tab went through.
testing::AssertionResult tabUntilFocused(pid_t pid, Keyboard& keys, const std::string& control,
                                         int most);

}  // namespace e2e
