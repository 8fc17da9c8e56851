#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace TavrelCLICore {

// What a parsed command line asks for.
struct TavrelCLI {
  struct List {
    std::optional<std::string> predicate;
  };
  struct Select {
    std::vector<int> path;
  };
};

// Parses and runs a tavrel-cli command line; returns the process's exit status. Results go to
// `out`; help goes to `out` with status 0; failures go to `err` as "Error: <message>" with
// status 1, and nothing is written to `out` then.
int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace TavrelCLICore
