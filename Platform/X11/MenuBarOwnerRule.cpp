/*
 * Decides in three steps which process owns the menu bar: frontWindow picks a window,
 * decisiveWindow may replace it with an earlier one, and menuBarOwnerAfterLook turns the outcome
 * into a pid. The functions keep no state; the previous owner comes in as an argument.
 */
#include "Platform/X11/MenuBarOwnerRule.h"

#include <algorithm>

namespace platform::x11 {

std::optional<WindowTraits> frontWindow(const std::optional<WindowTraits>& active,
                                        const std::optional<WindowTraits>& focused, pid_t ownPid) {
  // An active window is returned unchecked, even one that can't own the menu bar; only the focused
  // one is filtered.
  if (active) return active;
  if (focused && (isTavrelWindow(*focused, ownPid) || canOwnMenuBar(*focused, ownPid)))
    return focused;
  return std::nullopt;
}

std::optional<WindowTraits> decisiveWindow(const std::optional<WindowTraits>& front,
                                           const std::vector<WindowTraits>& focusedNewestFirst,
                                           pid_t ownPid) {
  if (!front || !isTavrelWindow(*front, ownPid)) return front;
  // The first match wins, so a newer desktop window beats an older application window.
  for (const WindowTraits& t : focusedNewestFirst) {
    if (canOwnMenuBar(t, ownPid) || t.desktop) return t;
  }
  return front;
}

std::optional<pid_t> menuBarOwnerAfterLook(std::optional<pid_t> ownerBefore,
                                           const std::optional<WindowTraits>& decisive,
                                           bool tavrelWindowWasActive,
                                           const std::set<pid_t>& running,
                                           const std::vector<WindowTraits>& clients, pid_t ownPid) {
  switch (menuBarOwnerChange(decisive, tavrelWindowWasActive, ownPid)) {
    case MenuBarOwnerChange::take:
      return decisive->pid;
    case MenuBarOwnerChange::clear:
      return 0;
    case MenuBarOwnerChange::keep:
      break;
  }
  // Owner 0 is a known "none" and passes without being in `running`; std::nullopt means not known.
  if (!ownerBefore || (*ownerBefore != 0 && !running.count(*ownerBefore))) return std::nullopt;
  const bool stillOwns = std::any_of(clients.begin(), clients.end(), [&](const WindowTraits& t) {
    return t.pid == *ownerBefore && canOwnMenuBar(t, ownPid);
  });
  // Owner 412, still running but without an eligible window, becomes 0; with one it stays 412.
  return *ownerBefore != 0 && !stillOwns ? 0 : *ownerBefore;
}

}  // namespace platform::x11
