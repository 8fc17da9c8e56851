#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "Packages/TavrelCLICore/Internal/CommandLine.h"
#include "Packages/TavrelCLICore/Internal/SilenceWatch.h"
#include "Platform/Accessibility/Answering.h"

namespace TavrelCLICore {

// Why no X display can be reached (DISPLAY unset, or the server refuses), or nothing.
std::optional<std::string> missingDisplay();

struct RunOptions {
  // Once the application in front has kept a call of `list` waiting for `announceAfter`
  // (silentSince), `err` is told, once, which application does not answer and how long the command
  // waits for it; on a terminal (`onTerminal`) also that Ctrl-C stops the wait. `select` gives up
  // then instead (it fails as busy), and announces nothing.
  // Without silentSince nothing is announced. One messaging timeout: a call that takes less is a
  // slow answer (a loaded machine, a large menu), not an application that stopped answering.
  bool onTerminal = false;
  std::chrono::milliseconds announceAfter = platform::ax::kAXDefaultMessagingTimeout;
  SilenceSource silentSince = platform::ax::applicationsSilentSince;
  // Asked when no menu-bar owning application is found, to report a missing display instead.
  std::function<std::optional<std::string>()> missingDisplay = TavrelCLICore::missingDisplay;
};

// The notice of an application that keeps `list` waiting, with how long the command waits for it;
// `onTerminal` adds how to stop the wait.
std::string notAnsweringNotice(const std::string& name, pid_t pid, bool onTerminal);

// Parses and runs a tavrel-cli command line; returns the process's exit status. Results go to
// `out`; help goes to `out` with status 0; failures go to `err` as "Error: <message>" with
// status 1, and nothing is written to `out` then. A result that cannot be written is a failure.
// A `list` whose read a cap cut short prints what was read, and says so on `err` (status 0).
int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const RunOptions& options = {});

}  // namespace TavrelCLICore
