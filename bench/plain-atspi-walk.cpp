// plain-atspi-walk --pid N [--repeat K] [--pump-ms M]: walks the menu bar of the application
// with process id N the plain way (one libatspi call per property) and prints, per run, the entry
// count, the calls made and the elapsed time (finding the application and its menu bar included).
//
// A libatspi client that never dispatches its GLib main context lets bus signals pile up in its
// connection, and its blocking calls slow down as they do (measured: walks of mousepad took
// 330-400 ms unpumped, 175-270 ms when pumped first). --pump-ms M dispatches for M ms before
// each walk, as a client with a running main loop would.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "TestSupport/PlainAtspiWalk.h"

namespace {

void pump(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Walks an application's menu bar with one AT-SPI call per property."};
  int pid = 0;
  int repeat = 1;
  int pumpMs = 0;
  cli.add_option("--pid", pid, "Process id of the application")
      ->required()
      ->check(CLI::PositiveNumber);
  cli.add_option("--repeat", repeat, "Number of walks")->check(CLI::Range(1, 10000));
  cli.add_option("--pump-ms", pumpMs, "Dispatch the GLib main context this long before each walk")
      ->check(CLI::Range(0, 60000));
  CLI11_PARSE(cli, argc, argv);

  try {
    atspi_init();
    for (int run = 0; run < repeat; ++run) {
      pump(std::chrono::milliseconds(pumpMs));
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
