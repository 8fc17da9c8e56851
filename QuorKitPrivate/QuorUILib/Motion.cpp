/*
 * Keeps no state: the workspace client is looked up at each call, so a duration already handed out
 * does not change.
 */
#include "QuorKitPrivate/QuorUILib/Motion.h"

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace QuorKitPrivate {

bool shouldReduceMotion() {
  return platform::dependency<QuorKit::NSWorkspaceClient>()
      .accessibilityDisplayShouldReduceMotion();
}

int animationDuration(int milliseconds) {
  return shouldReduceMotion() ? 0 : milliseconds;
}

}  // namespace QuorKitPrivate
