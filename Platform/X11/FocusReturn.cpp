#include "Platform/X11/FocusReturn.h"

#include <vector>

#include "Platform/X11/Ewmh.h"

namespace platform::x11 {
namespace {

// Minimised, or hidden to show the desktop (or on another workspace).
bool isOutOfSight(Connection& c, Window window) {
  if (showingDesktop(c)) return true;
  const auto traits = readWindowTraits(c, window);
  if (traits && traits->hidden) return true;
  // Hidden without a mark: a window manager that left show-desktop for one window only (the
  // panel) keeps the others unmapped.
  const auto geometry = windowGeometry(c, window);
  return geometry && !geometry->mapped;
}

}  // namespace

bool giveKeyboardBack(Connection& c, unsigned long previous, std::optional<unsigned long> panel) {
  const auto active = activeWindow(c);
  if (active && panel && *active != *panel) return false;
  if (isOutOfSight(c, previous)) return false;
  return requestActivation(c, previous);
}

bool bringKeyboardBackTo(Connection& c, pid_t pid) {
  const std::vector<Window> stacking = clientListStacking(c);
  for (auto w = stacking.rbegin(); w != stacking.rend(); ++w)
    if (windowPid(c, *w) == pid && !isOutOfSight(c, *w)) return requestActivation(c, *w);
  return false;
}

bool keyboardIsWith(Connection& c, pid_t pid) {
  return pid > 0 && keyboardFocusPid(c) == pid;
}

}  // namespace platform::x11
