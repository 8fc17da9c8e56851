#include "Packages/MenuBarService/Public/PressGuards.h"

#include <array>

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

// Between two reads of an item that reads disabled while its application takes the focus back.
constexpr std::chrono::milliseconds kFocusCatchUpRead{25};

// The item's enabled state.
bool pressGuardReadsEnabled(Ulmora::AXClientProtocol& ax, const Ulmora::UIElement& item) {
  try {
    return ax.typedAttributeValue(item, Ulmora::Attributes::enabled);
  } catch (const AXClientError& error) {
    // No enabled state at all counts as enabled, as the walk lists such an item.
    if (error.value != AXClientError::noValue && error.value != AXClientError::attributeUnsupported)
      throw;
  }
  return true;
}

}  // namespace

void guardedPress(Ulmora::AXClientProtocol& ax, pid_t pid, const Ulmora::UIElement& item,
                  platform::PressSession& session, KeyboardBefore before) {
  const auto obstacleOf = platform::dependency<PressObstacleKey>();
  if (obstacleOf(pid, false) == platform::ax::PressObstacle::modalDialog)
    throw MenuBarError(MenuBarError::dialogOpen);
  bool enabled = pressGuardReadsEnabled(ax, item);
  if (!enabled && before == KeyboardBefore::handedBack) {
    const auto until = std::chrono::steady_clock::now() + kFocusCatchUp;
    while (!enabled && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kFocusCatchUpRead);
      // Read anew, not from what was kept of the read before.
      ax.invalidateCaches(pid);
      enabled = pressGuardReadsEnabled(ax, item);
    }
  }
  if (!enabled) throw pressError(MenuBarError::elementDisabled, obstacleOf(pid, true));
  ax.press(item, session);
}

MenuBarError pressFailure(AXClientError::Case failure, pid_t pid) {
  const MenuBarError plain = kPressFailures[failure];
  if (plain != MenuBarError::timedOut && plain != MenuBarError::unknown) return plain;
  return pressError(plain, platform::dependency<PressObstacleKey>()(pid, true));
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
  return refusalMessage(MenuBarError(MenuBarError::timedOut).message(), withheld);
}

}  // namespace MenuBarService
