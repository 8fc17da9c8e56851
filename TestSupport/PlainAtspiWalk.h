#pragma once
// The baseline walk of a menu bar: plain libatspi, one call per property. Benchmarks of the
// cheaper reads compare against it in the same process; bench/plain-atspi-walk runs it alone.

#include <sys/types.h>

#include <string>

#include "TestSupport/AtspiRef.h"

namespace testsupport {

struct PlainWalkResult {
  int entries = 0;  // every element below the menu bar, menus and separators included
  int calls = 0;    // property reads and child fetches made
  int errors = 0;   // reads that failed (a disabled GTK item has no action, which is no error)
};

// The menu bar of an AT-SPI application: the first element with the menu-bar role in its frames,
// the active frame first. Null when it has none.
AtspiRef findMenuBar(AtspiAccessible* application);

// The menu bar of the AT-SPI application of pid as the desktop lists it now; null when there is
// no such application or it has no menu bar.
AtspiRef findMenuBarOfPid(pid_t pid);

// Walks everything below menuBar depth first. Per entry it reads, each with its own call: name,
// role, state set, child count, every child, action count, the first action's name and key
// binding. libatspi's cache of the subtree is cleared first so that every read reaches the bus.
PlainWalkResult plainAtspiWalk(AtspiAccessible* menuBar);

// Finds the application of pid on the desktop and walks its menu bar. Throws std::runtime_error
// when there is no such application or it has no menu bar.
PlainWalkResult plainAtspiWalkOfPid(pid_t pid);

}  // namespace testsupport
