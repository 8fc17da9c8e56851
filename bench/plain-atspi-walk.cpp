// plain-atspi-walk --pid N [--repeat K]: walks the menu bar of the application with process id N
// the plain way (one libatspi call per property) and prints, per run, the entry count, the calls
// made and the elapsed time.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>

#include "TestSupport/PlainAtspiWalk.h"

int main(int argc, char** argv) {
  CLI::App cli{"Walks an application's menu bar with one AT-SPI call per property."};
  int pid = 0;
  int repeat = 1;
  cli.add_option("--pid", pid, "Process id of the application")->required()->check(CLI::PositiveNumber);
  cli.add_option("--repeat", repeat, "Number of walks")->check(CLI::Range(1, 10000));
  CLI11_PARSE(cli, argc, argv);

  try {
    for (int run = 0; run < repeat; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const testsupport::PlainWalkResult result = testsupport::plainAtspiWalkOfPid(pid);
      const std::chrono::duration<double, std::milli> elapsed =
          std::chrono::steady_clock::now() - start;
      std::printf("entries=%d calls=%d errors=%d ms=%.1f\n", result.entries, result.calls,
                  result.errors, elapsed.count());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plain-atspi-walk: %s\n", e.what());
    return 1;
  }
  return 0;
}
