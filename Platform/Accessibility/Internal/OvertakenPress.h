#pragma once

#include <sys/types.h>

namespace platform::ax::detail {

// A press of `pid`'s menu item failed after a key the person typed reached the menus it had open:
// the diagnosis that follows the failure (pressObstacleOf) says so rather than "unknown".
void noteOvertakenPress(pid_t pid);

}  // namespace platform::ax::detail
