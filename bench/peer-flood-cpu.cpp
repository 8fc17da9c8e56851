// The accessibility engine's CPU time beside an application that floods its own socket with
// events: the engine reads the application's menu bar once, as Tavrel does when it comes to the
// front, and then has nothing to read from it (the panel closed, another application in front).
// Prints the engine process's CPU time (utime + stime) over the MEASURE seconds after SETTLE
// seconds.
//   scripts/desktop-session.sh --wm -- build/bench/peer-flood-cpu
//       build/TestSupport/tavrel-test-hostile-app [SETTLE=3] [MEASURE=10]   (one command line)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/CoreFoundation.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

namespace ax = platform::ax;
using namespace std::chrono_literals;

namespace {

// This process's user and system CPU time so far, in seconds.
double cpuSeconds() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peer-flood-cpu HOSTILE_APP [SETTLE] [MEASURE]\n");
    return 2;
  }
  const auto settle = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 3);
  const auto measure = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 10);
  testsupport::LaunchOptions options;
  options.appearTimeout = 0ms;  // libatspi would open the socket too
  auto app = testsupport::startApplication("hostile-app", {argv[1], "--flood"}, options);
  auto& backend = ax::detail::Backend::shared();
  if (!testsupport::waitUntil(
          [&] {
            std::string bus;
            return backend.transport.run([&] {
              return backend.applications.busForPid(app.pid(), &bus);
            }) == ax::kAXErrorSuccess;
          },
          30s, 100ms)) {
    std::fprintf(stderr, "peer-flood-cpu: the application did not appear\n");
    return 1;
  }
  ax::CFTypeRef bar;
  const auto error = ax::AXUIElementCopyAttributeValue(ax::AXUIElementCreateApplication(app.pid()),
                                                       ax::CFStringCreate("AXMenuBar"), &bar);
  std::this_thread::sleep_for(settle);
  const double before = cpuSeconds();
  std::this_thread::sleep_for(measure);
  const double used = cpuSeconds() - before;
  std::printf(
      "menu bar read: %s; CPU over %lld s, %lld s after the read: %.2f s (%.0f%% of a core)\n",
      error == ax::kAXErrorSuccess ? "ok" : "failed", static_cast<long long>(measure.count()),
      static_cast<long long>(settle.count()), used,
      100.0 * used / static_cast<double>(measure.count()));
  return 0;
}
