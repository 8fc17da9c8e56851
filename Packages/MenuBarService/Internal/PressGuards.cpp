#include "Packages/MenuBarService/Public/PressGuards.h"

#include <array>
#include <string>

#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Ulmora/Public/Attributes.h"

namespace MenuBarService {
namespace {

using Ulmora::AXClientError;

// The press's error for each accessibility failure, in the order of AXClientError::Case.
// clang-format off
constexpr std::array<MenuBarError::Case, 16> kPressFailures = {
  MenuBarError::unknown,          // failure
  MenuBarError::tooDeep,          // illegalArgument: deeper than kAXMenuPressDepthLimit
  MenuBarError::elementNotFound,  // invalidUIElement
  MenuBarError::unknown,          // invalidUIElementObserver
  MenuBarError::timedOut,         // cannotComplete: no answer within the messaging timeout
  MenuBarError::unknown,          // attributeUnsupported
  MenuBarError::unknown,          // actionUnsupported
  MenuBarError::unknown,          // notificationUnsupported
  MenuBarError::unknown,          // notImplemented
  MenuBarError::unknown,          // notificationAlreadyRegistered
  MenuBarError::unknown,          // notificationNotRegistered
  MenuBarError::apiDisabled,      // apiDisabled
  MenuBarError::unknown,          // noValue
  MenuBarError::unknown,          // parameterizedAttributeUnsupported
  MenuBarError::unknown,          // notEnoughPrecision
  MenuBarError::unknown,          // unknown
};
// clang-format on
static_assert(kPressFailures.size() == AXClientError::unknown + 1);

// Added to the message of a failed press whose session withheld keys the person typed: typed into
// an application that does not answer, they would reach a menu it keeps open, or run its shortcuts
// once it runs again.
constexpr std::string_view kKeysWithheldNote = " Keys typed after Return were not delivered.";
// Told when the item ran but keys typed after its Return were withheld: the application took so
// long that they would have reached whatever had the keyboard by then.
constexpr std::string_view kRanLateText =
    "This menu item ran, but keys typed after Return were not delivered.";

}  // namespace

void guardedPress(Ulmora::AXClientProtocol& ax, pid_t pid, const Ulmora::UIElement& item,
                  platform::PressSession& session, KeyboardBefore before,
                  Ulmora::PressCheck check) {
  const auto obstacleOf = platform::dependency<PressObstacleKey>();
  if (obstacleOf(pid, false) == platform::ax::PressObstacle::modalDialog)
    throw MenuBarError(MenuBarError::dialogOpen);
  check.disabledMayCatchUp = before == KeyboardBefore::handedBack;
  try {
    ax.press(item, session, check);
  } catch (const Ulmora::PressRefusedError& refused) {
    if (refused.reason == platform::ax::AXPressRefusal::keyboardHeld)
      throw MenuBarError(MenuBarError::keyboardHeld);
    // The person asked for the panel again: nothing to tell them of the press they left.
    if (refused.reason == platform::ax::AXPressRefusal::movedOn)
      throw platform::CancellationError();
    if (refused.reason == platform::ax::AXPressRefusal::outOfTime)
      throw MenuBarError(MenuBarError::outOfTime);
    // GTK applications grey what needs the focus while another program holds the keyboard.
    throw pressError(MenuBarError::elementDisabled, obstacleOf(pid, true));
  }
}

MenuBarError pressFailure(AXClientError::Case failure, pid_t pid) {
  const MenuBarError plain = kPressFailures[failure];
  if (plain != MenuBarError::timedOut && plain != MenuBarError::unknown &&
      plain != MenuBarError::elementNotFound)
    return plain;
  // Not the keyboard: menus the press opened in an application that stopped answering hold it.
  const auto obstacle = platform::dependency<PressObstacleKey>()(pid, false);
  // An item gone with its application is no item gone from its menus.
  if (plain == MenuBarError::elementNotFound)
    return obstacle == platform::ax::PressObstacle::quit ? MenuBarError::appQuit : plain;
  return pressError(plain, obstacle);
}

platform::PressOutcome refusalOf(const MenuBarError* failure) {
  if (failure != nullptr && failure->value == MenuBarError::timedOut)
    return platform::PressOutcome::unanswered;
  return platform::PressOutcome::refused;
}

std::string refusalMessage(std::string_view message, std::size_t withheld) {
  std::string told(message);
  if (withheld > 0) told += kKeysWithheldNote;
  return told;
}

std::optional<std::string> lateRunMessage(std::size_t withheld) {
  if (withheld == 0) return std::nullopt;
  return std::string(kRanLateText);
}

}  // namespace MenuBarService
