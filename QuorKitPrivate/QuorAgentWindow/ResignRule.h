#pragma once

#include <optional>

namespace QuorKitPrivate {

// When the panel has lost the keyboard, from what the window manager and Qt say; no X or Qt call
// of its own. Qt is late or early on a busy machine: it can take the keyboard from the panel
// around a keyboard grab while the manager still names the panel active, and it can hear of the
// focus before the manager does. So Qt's word that the panel lost the keyboard is checked against
// the manager's active window, every kResignCheck while it is not settled.
class ResignRule final {
 public:
  // What the manager's active window says of the panel's keyboard.
  enum class ManagerWord {
    thisWindow,     // the panel: Qt's grace period, the panel keeps waiting
    behind,         // no window, or the window in front before the panel while the manager has
                    // not named the panel yet and no press chose it: it has not caught up with
                    // the panel's activation
    anotherWindow,  // the keyboard has gone elsewhere
  };
  // One look at the desktop.
  struct Look {
    std::optional<unsigned long> managerActive;  // the manager's active window
    bool qtActive = false;                       // Qt has the panel active
    // A window of the program brought forward since the panel showed (About, Settings opened
    // from it) has the keyboard.
    bool ownWindowInFront = false;
    // A hot-key press sent the keyboard to another window since the panel showed: the press
    // closes the panel once the program has handled it. Until then the panel neither asks for the
    // keyboard again (the manager names the window in front before the panel, which would read as
    // a manager not caught up) nor closes by itself (the press would then find it closed and open
    // it again).
    bool keyboardSentAway = false;
    // A pointer press outside the panel since it showed: the person chose the window under the
    // pointer, also when that is the window in front before the panel, which would otherwise read
    // as a manager not caught up. Nor is the keyboard asked for again after it.
    bool pressedOutside = false;
    // The manager's active window is one it listed only after the panel showed: it mapped while
    // the person was at the panel (a window an earlier press opened, late on a loaded machine).
    // Unless a press outside the panel chose it, the panel takes the keyboard back from it.
    bool newWindowInFront = false;
  };
  enum class Verdict {
    keep,             // the panel has the keyboard: nothing to wait for
    wait,             // look again after kResignCheck
    askAgainAndWait,  // ask the manager for the keyboard again, and look again
    resign,
  };

  // The panel `panel` shows; `previous` was the active window then (none in a session whose
  // manager names no window).
  void shown(unsigned long panel, std::optional<unsigned long> previous);
  // Qt says the panel lost the keyboard.
  Verdict deactivated(const Look& look);
  // The next look while waiting.
  Verdict check(const Look& look);

 private:
  // Notes that the manager has named the panel, when `look` shows it has.
  void note(const Look& look);
  // What the manager's active window says, from the looks noted so far.
  ManagerWord word(const Look& look) const;
  // Until the manager has named the panel once, its request may not have been handled; the
  // person's press outside the panel is not fought.
  Verdict waitBehind(const Look& look) const;
  // A window that mapped after the panel showed has the keyboard, and the person did not choose it.
  static bool tookUnasked(const Look& look);

  unsigned long panel_ = 0;
  std::optional<unsigned long> previous_;
  bool managerNamedPanel_ = false;
  // Counting the checks of deactivations the manager has not confirmed (it has not named the
  // panel since the first of them); kUnconfirmedResignChecks in all, whatever their number.
  bool counting_ = false;
  int checksLeft_ = 0;
};

}  // namespace QuorKitPrivate
