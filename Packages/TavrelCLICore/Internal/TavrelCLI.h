#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "Packages/TavrelCLICore/Internal/CommandLine.h"

namespace TavrelCLICore {

// Why no X display can be reached (DISPLAY unset, or the server refuses), or nothing.
std::optional<std::string> missingDisplay();

struct RunOptions {
  // Tell on `err` which application keeps `list` or `select` waiting, and that Ctrl-C stops
  // the wait, once it has waited `announceAfter` (the program does when standard error is a
  // terminal).
  bool announceWaits = false;
  std::chrono::milliseconds announceAfter{1000};
  // Asked when no menu-bar owning application is found, to report a missing display instead.
  std::function<std::optional<std::string>()> missingDisplay = TavrelCLICore::missingDisplay;
};

// Parses and runs a tavrel-cli command line; returns the process's exit status. Results go to
// `out`; help goes to `out` with status 0; failures go to `err` as "Error: <message>" with
// status 1, and nothing is written to `out` then. A result that cannot be written is a failure.
// A `list` whose read a cap cut short prints what was read, and says so on `err` (status 0).
int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const RunOptions& options = {});

}  // namespace TavrelCLICore
