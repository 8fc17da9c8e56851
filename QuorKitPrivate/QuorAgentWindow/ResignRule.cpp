#include "QuorKitPrivate/QuorAgentWindow/ResignRule.h"

#include "Platform/X11/HandOffTiming.h"

namespace QuorKitPrivate {

void ResignRule::shown(unsigned long panel, std::optional<unsigned long> previous) {
  panel_ = panel;
  previous_ = previous;
  managerNamedPanel_ = false;
  counting_ = false;
  checksLeft_ = 0;
}

void ResignRule::note(const Look& look) {
  if (!look.managerActive || *look.managerActive != panel_) return;
  managerNamedPanel_ = true;
  counting_ = false;
}

ResignRule::ManagerWord ResignRule::word(const Look& look) const {
  const auto& managerActive = look.managerActive;
  if (managerActive && *managerActive == panel_) return ManagerWord::thisWindow;
  // The application that had the keyboard can take it back for a moment by answering the
  // manager's take-focus message late, and openbox names no window for a moment whenever the
  // focus moves. Not in a session whose manager names no windows at all.
  const bool managerNamesWindows = managerNamedPanel_ || previous_;
  // A press outside the panel chose that window, though: nothing is late.
  const bool behind =
      !managerActive || (!managerNamedPanel_ && !look.pressedOutside && managerActive == previous_);
  return managerNamesWindows && behind ? ManagerWord::behind : ManagerWord::anotherWindow;
}

ResignRule::Verdict ResignRule::waitBehind(const Look& look) const {
  return managerNamedPanel_ || look.pressedOutside ? Verdict::wait : Verdict::askAgainAndWait;
}

ResignRule::Verdict ResignRule::deactivated(const Look& look) {
  // A window of the program that the panel opened: a manager slow to say so would keep the panel
  // up in front of it. One that was open before counts as Qt's grace period, as any other does.
  if (look.ownWindowInFront) return Verdict::resign;
  // The checks start at the first deactivation the manager has not confirmed. Asked for the
  // keyboard again, the panel gets it from Qt and loses it again to an application that keeps
  // taking it: each such deactivation spends a check rather than starting the count over, so
  // that the panel does not fight that application for ever.
  if (!counting_) {
    checksLeft_ = platform::x11::handoff::kUnconfirmedResignChecks;
    counting_ = true;
  } else if (checksLeft_-- <= 0) {
    return Verdict::resign;
  }
  if (look.keyboardSentAway) return Verdict::wait;
  note(look);
  switch (word(look)) {
    case ManagerWord::thisWindow:
      return Verdict::wait;
    case ManagerWord::behind:
      return waitBehind(look);
    case ManagerWord::anotherWindow:
      return tookUnasked(look) ? Verdict::askAgainAndWait : Verdict::resign;
  }
  return Verdict::resign;
}

bool ResignRule::tookUnasked(const Look& look) {
  return look.newWindowInFront && !look.pressedOutside;
}

ResignRule::Verdict ResignRule::check(const Look& look) {
  if (look.qtActive) {
    note(look);
    return Verdict::keep;
  }
  if (look.keyboardSentAway) return checksLeft_-- > 0 ? Verdict::wait : Verdict::resign;
  note(look);
  switch (word(look)) {
    case ManagerWord::thisWindow:
      return Verdict::wait;
    case ManagerWord::behind:
      if (checksLeft_ <= 0) return Verdict::resign;
      --checksLeft_;
      return waitBehind(look);
    case ManagerWord::anotherWindow:
      // The same count bounds the asks: a window that keeps taking the keyboard gets it.
      return tookUnasked(look) && checksLeft_-- > 0 ? Verdict::askAgainAndWait : Verdict::resign;
  }
  return Verdict::resign;
}

}  // namespace QuorKitPrivate
