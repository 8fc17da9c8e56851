#pragma once

// The guards of a menu item's press, the error a failed press ends with and how the person's keys
// held for it end then: one owner for the panel's press (MenuBarService::click and the effect that
// hands it the press's session) and tavrel-cli select, so that a failure reads the same in the
// panel's "Error" notification and on the command's standard error, and the keys typed meanwhile
// go the same way.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Platform/Foundation/PressSession.h"
#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {

// Where the keyboard was just before the press: with the application all along (tavrel-cli), or
// handed back to it by the panel a moment ago.
enum class KeyboardBefore { withApplication, handedBack };

// Presses `item` of `pid` unless a guard stops it: nothing is pressed while the application shows
// a modal dialog (dialogOpen: its menus take no input meanwhile), nor an item that reads as
// disabled (pressError of elementDisabled; an item without an enabled state counts as enabled, as
// the walk lists it), nor one whose levels no longer show the titles of `check` (AXClientError
// invalidUIElement), nor while another program holds the keyboard (keyboardHeld). The checks run on
// the application's press lane, at the press's first step and, for the titles, again at its last
// (AXUIElementPress); after the panel (`before` handedBack) an item that reads disabled is read
// again while the application takes the keyboard back. Other accessibility failures come out as
// they are (AXClientError), so that pressItemShowing can look a vanished item up again;
// pressFailure turns them into the press's error. `session`: the press the person's keys are held
// for, and its deadline.
void guardedPress(Ulmora::AXClientProtocol& ax, pid_t pid, const Ulmora::UIElement& item,
                  platform::PressSession& session, KeyboardBefore before,
                  Ulmora::PressCheck check = {});

// The press's error for an accessibility failure of its reads or of the press itself: an
// application that does not answer in time (or a press whose deadline came first) is busy
// (timedOut), an item deeper than a press opens is tooDeep, a vanished one elementNotFound, a
// missing bus apiDisabled, anything else unknown. A busy or unknown failure behind a modal dialog
// the application has opened meanwhile says so (dialogOpen; asked of PressObstacleKey), and any of
// these three of an application that has quit says that (appQuit).
MenuBarError pressFailure(Ulmora::AXClientError::Case failure, pid_t pid);

// How the session of a press that failed ends (PressSession::end): an application that did not
// answer (timedOut) gets none of the keys held for it (unanswered): when it runs again, a menu the
// press opened may hold the keyboard, or the keys would run its shortcuts. Any other failure, and
// one that is not the engine's (`failure` null), is a refusal: the keys go where the keyboard is.
platform::PressOutcome refusalOf(const MenuBarError* failure);

// What the person is told of a press that failed with `message`, when the end of its session
// withheld `withheld` keys they typed after the Return that chose it: the message with a note that
// they were not delivered.
std::string refusalMessage(std::string_view message, std::size_t withheld);

// What the person is told of a press that ran its item but withheld `withheld` keys they typed
// after the Return (the hold ended at its limit, kPressHoldLimit, before the item ran, or no
// window of the application had the keyboard when it let them go): that they were not delivered.
// Nothing when none were withheld.
std::optional<std::string> lateRunMessage(std::size_t withheld);

}  // namespace MenuBarService
