#pragma once

// The press lanes: each application's presses run on a lane of its own, a thread and a connection
// to the accessibility bus made for its first press and gone once the lane has nothing left to do.
// A press waits on its application for seconds (a GTK submenu shows a moment after its entry is
// selected; Qt answers DoAction once the item's handler has run; an application that stopped
// answers nothing), and meanwhile neither the shared backend's reads nor another application's
// press or close waits for it. The lane runs the checks just before the press, the press, the
// check at its last step and the close of what the press opened, against the press's one deadline
// (PressSession.h). What it opened in an application that does not answer by then is closed there
// once it answers again (a pending close), which holds up that application's next press only.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/Foundation/PressSession.h"

namespace platform::ax::detail {

class Backend;

// A press as the shared backend hands it over: what it decided from what it has cached.
struct PressRequest {
  ObjectPath item;
  // The menu-bar entry first, the item last, and whether the titles they show now still name the
  // item (AXPressCheck); none: nothing to check.
  std::vector<ObjectPath> levels;
  std::function<bool(const std::vector<std::string>& titles)> stillNamed;
  bool disabledMayCatchUp = false;   // after the panel (AXPressCheck)
  Toolkit toolkit = Toolkit::other;  // the application's
  std::optional<pid_t> pid;          // the application's process
  int timeoutMs = 0;                 // its messaging timeout: each call waits this long at most
  std::string busAddress;            // the accessibility bus the backend is connected to
};

struct PressResult {
  AXError error = kAXErrorSuccess;
  AXPressRefusal refusal = AXPressRefusal::none;
};

// Any thread but a lane's: runs the press on the lane of its application and waits for its end,
// and no longer than its deadline: a press still running then (its close, in an application that
// stopped answering) ended as what it did so far says: pressed once its last step was taken,
// otherwise not answered. Once the caller's task is cancelled the press takes no further step and
// closes what it opened. `backend` is told of calls the application left unanswered. The lane
// uses `hold` only while the caller waits: once this has returned, the caller may let it go.
PressResult pressOnLane(Backend& backend, const PressRequest& press, PressSession& hold);

// Any thread: since when a call of a press or a close has waited for its application's answer
// (applicationsSilentSince); nothing while none waits.
std::optional<PressClock::time_point> lanesWaitingSince();

// Any thread (the program's termination signal): every press under way takes no further step and
// closes what it opened, over the bus when its application answers and otherwise with Escape
// into the menus' keyboard grab, which needs no bus; a pending close does the same. Waits until
// they have, for at most `limit`; answers how many had menus open.
std::size_t closeWhatPressesOpened(std::chrono::milliseconds limit);

// Any thread: waits until no lane has a pending close of an application whose process runs (one
// that is stopped answers nothing until it is continued), for at most `limit`. tavrel-cli, whose
// lanes end with its process, waits for them before it exits: a close the application ran only
// after would leave its menu bar active, holding the person's keyboard and pointer.
bool waitForPendingCloses(std::chrono::milliseconds limit);

// Any thread, as tavrel-cli ends: the pending closes, each in words for a process that carries it
// on after the command has exited (carryOutPendingClose); none of them is carried out here from
// then on. A close under way (its application answered) is waited for, for at most `limit`.
std::vector<std::string> handOffPendingCloses(std::chrono::milliseconds limit);

// That process: the close `words` describe, carried out once its application answers, and for
// no longer than x11::handoff::kStoppedAppWatch (waiting for the display's turn as long). True
// once closed.
bool carryOutPendingClose(const std::string& words, Backend& backend);

}  // namespace platform::ax::detail
