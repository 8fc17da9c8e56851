#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"

#include <memory>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManager.h"

namespace QuorKitPrivate {

QuorAgentWindowManagerClient::QuorAgentWindowManagerClient()
    : getPreferredScreen(platform::unimplemented<std::optional<QuorKit::Screen>()>(
          "QuorAgentWindowManagerClient.getPreferredScreen")),
      setTopLeftPoint(platform::unimplemented<void(QuorKit::CGRect, QuorKit::Screen)>(
          "QuorAgentWindowManagerClient.setTopLeftPoint")),
      getTopLeftPoint(platform::unimplemented<std::optional<QuorKit::CGPoint>(QuorKit::CGRect)>(
          "QuorAgentWindowManagerClient.getTopLeftPoint")) {}

QuorAgentWindowManagerClient QuorAgentWindowManagerClient::liveValue() {
  // Runs before any manager can exist, because the manager's constructor binds the settings this
  // migration fills.
  migrateToQuorAgentWindowV2();
  // Made on the first call of any operation (on the main thread, once a GUI application exists)
  // and kept for the rest of the process.
  auto holder = std::make_shared<std::unique_ptr<QuorAgentWindowManager>>();
  // std::function needs copyable closures, which a captured unique_ptr would prevent; the shared
  // holder lets copies of this client reach the same manager, while another liveValue() call gets
  // its own.
  auto manager = [holder]() -> QuorAgentWindowManager& {
    if (!*holder) *holder = std::make_unique<QuorAgentWindowManager>();
    return **holder;
  };
  // Starts unimplemented, so an operation left unassigned below would still report itself.
  QuorAgentWindowManagerClient c;
  c.getPreferredScreen = [manager] { return manager().getPreferredScreen(); };
  c.setTopLeftPoint = [manager](QuorKit::CGRect frame, QuorKit::Screen screen) {
    manager().setTopLeftPoint(frame, screen);
  };
  c.getTopLeftPoint = [manager](QuorKit::CGRect frame) { return manager().getTopLeftPoint(frame); };
  return c;
}

}  // namespace QuorKitPrivate
