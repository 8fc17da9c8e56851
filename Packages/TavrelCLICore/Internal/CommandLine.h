#pragma once

// The command line of tavrel-cli: its parser, help texts and the way results and errors are
// written. Needs nothing but the standard library and CLI11, so that the program answers help and
// usage errors without loading the engine and the libraries it brings along.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TavrelCLICore {

// What a parsed command line asks for.
struct TavrelCLI {
  struct List {
    std::optional<std::string> predicate;
  };
  struct Select {
    std::vector<int> path;
    // The item's titles as `list` printed them in "path" (--title, once each); empty: unchecked.
    std::vector<std::string> titles;
  };
};

// A parsed command line: the command to run, or the exit status of a run that parsing finished
// by itself (help written, a usage error reported).
struct CommandLine {
  std::optional<TavrelCLI::List> list;
  std::optional<TavrelCLI::Select> select;
  std::optional<int> finished;
};

// The program run again by a `select` that ends with the close of its press still waiting for the
// application (platform::ax::keepPressClose): `tavrel-cli <kKeepPressClose> <words>`. Not a
// command of the command line: the module carries the close out, for a bound, and says how it
// ended in the log.
inline constexpr const char* kKeepPressClose = "--keep-press-close";

// Help goes to `out` (status 0); usage errors go to `err` as "Error: <message>" (status 1).
CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

// Writes a result and flushes it; a result that cannot be written is reported on `err` and gives
// status 1.
int writeResult(std::ostream& out, std::ostream& err, const std::string& text,
                std::string_view end = "\n");
// The same for a result that `write` writes to `out` as it makes it.
int writeResult(std::ostream& out, std::ostream& err,
                const std::function<void(std::ostream&)>& write, std::string_view end = "\n");
// "Error: <message>" on `err`; returns 1.
int writeError(std::ostream& err, const std::string& message);

}  // namespace TavrelCLICore
