#pragma once

// The guards of a menu item's press and the error a failed press ends with: one owner for the
// panel's press (MenuBarService::click) and tavrel-cli select, so that a failure reads the same
// in the panel's "Error" notification and on the command's standard error.

#include <sys/types.h>

#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {

// Presses `item` of `pid` unless a guard stops it: nothing is pressed while the application shows
// a modal dialog (dialogOpen: its menus take no input meanwhile), nor an item that reads as
// disabled (pressError of elementDisabled); an item without an enabled state counts as enabled,
// as the walk lists it. Accessibility failures of the read and of the press
// come out as they are (AXClientError), so that pressItemShowing can look a vanished item up
// again; pressFailure turns them into the press's error. `hold`: the person's keys held for this
// press (none from tavrel-cli).
void guardedPress(Ulmora::AXClientProtocol& ax, pid_t pid, const Ulmora::UIElement& item,
                  platform::x11::PressHold* hold);

// The press's error for an accessibility failure of its reads or of the press itself: an
// application that does not answer in time is busy (timedOut), an item deeper than a press opens
// is tooDeep, a vanished one elementNotFound, a missing bus apiDisabled, anything else unknown. A
// busy or unknown failure names what stands in the way on the desktop instead when something does
// (pressError; asked of PressObstacleKey).
MenuBarError pressFailure(Ulmora::AXClientError::Case failure, pid_t pid);

}  // namespace MenuBarService
