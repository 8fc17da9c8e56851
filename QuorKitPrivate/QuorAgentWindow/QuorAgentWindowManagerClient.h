#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"

namespace QuorKitPrivate {

// How the rest of the program reaches the placement service. Every operation runs on the main
// thread; geometry is in the program's screen space (y up).
//  - live: the first use migrates the earlier settings once (migrateToQuorAgentWindowV2), and the
//    three operations forward to one QuorAgentWindowManager made on the first call and kept for
//    the rest of the process;
//  - test: every operation reports "Unimplemented: 'QuorAgentWindowManagerClient.<op>'" and
//    answers no screen, nothing, no point.
struct QuorAgentWindowManagerClient {
  std::function<std::optional<QuorKit::Screen>()> getPreferredScreen;
  std::function<void(QuorKit::CGRect windowFrame, QuorKit::Screen screen)> setTopLeftPoint;
  std::function<std::optional<QuorKit::CGPoint>(QuorKit::CGRect windowFrame)> getTopLeftPoint;

  QuorAgentWindowManagerClient();  // the unimplemented value
  static QuorAgentWindowManagerClient liveValue();
  static QuorAgentWindowManagerClient testValue() { return QuorAgentWindowManagerClient{}; }
  static QuorAgentWindowManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "quorAgentWindowManagerClient";
};

// Moves the placement settings of the earlier version ("preferredScreen", a case name, and
// "windowOriginCoordinates", a dictionary of "x" and "y") to the current keys and removes the old
// ones, through the user-defaults client. A second run finds nothing to do.
void migrateToQuorAgentWindowV2();

}  // namespace QuorKitPrivate
