// tavrel-cli as a process in the desktop tests: started with its own pipes, reaped, its JSON read.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  long peakKiB = 0;  // the command's peak resident memory
};

// Where the command's standard output goes.
enum class Output { pipe, closed, full };

struct Running {
  pid_t pid = -1;
  int out = -1, err = -1;  // read ends; err is the pty master when stderr is a terminal
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts tavrel-cli with `args`; `environment` entries replace or (with an empty value) drop
// variables of this process's environment.
Running startCli(std::vector<std::string> args, const Environment& environment = {},
                 Output output = Output::pipe, bool terminal = false);
// Reads what the command wrote until it ends, and reaps it.
Result finish(const Running& running);
Result cli(std::vector<std::string> args, const Environment& environment = {},
           Output output = Output::pipe);
// Whether the command has ended within `limit`; reaped by finish() all the same.
bool exitsWithin(const Running& running, std::chrono::milliseconds limit);

// `list`'s items; a failed or malformed list fails the test and gives none.
nlohmann::json items(const Result& r);
const nlohmann::json* findByPath(const nlohmann::json& list, const std::vector<std::string>& path);
// Runs `list` until the application is the one in front (the window manager activates a new
// window a moment after it maps); gives the last result.
Result listOnceInFront(const Environment& environment = {});
// The title path of "Leaf k" in the GTK sample's menu "Deep" (--deep-menu).
std::vector<std::string> deepLeaf(int k);

}  // namespace clitest
