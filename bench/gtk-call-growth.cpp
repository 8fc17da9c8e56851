// How the cost of each AT-SPI call GTK 3's bridge answers grows with the menu: the GTK sample is
// started with generated menus of several sizes (groups of 25 items under one "Generated" menu),
// and every call type a menu read sends is timed against the largest menu there. Prints the median
// time of each call per size and its growth exponent from the smallest size to the largest
// (1: the call costs in proportion to the menu; 2 and more: a read built on it outgrows the menu).
// Run inside the desktop session (one command line):
//   scripts/desktop-session.sh --wm -- env
//     TAVREL_SAMPLE_APP_GTK=build/TestSupport/SampleApp/tavrel-sample-app-gtk
//     build/bench/gtk-call-growth [SIZES...]  (default 1000 5000 10000)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "TestSupport/AppProcess.h"

namespace {

namespace ax = platform::ax;
namespace detail = platform::ax::detail;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
constexpr int kCallTimeoutMs = 600000;  // the cache query of a large menu takes minutes

struct Probe {
  const char* name;
  std::function<detail::Message()> make;
};

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median milliseconds of one call, or -1 when it failed.
double timeCall(detail::Backend& backend, const std::string& bus, const Probe& probe,
                int repetitions) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    auto reply = backend.transport.run(
        [&] { return backend.transport.call(probe.make(), bus, kCallTimeoutMs); });
    if (!reply.ok()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return medianMs(times);
}

std::vector<detail::ObjectPath> childrenOf(detail::Backend& backend, const detail::ObjectPath& o) {
  auto reply = backend.transport.run([&] {
    return backend.transport.call(
        detail::methodCall(o.bus, o.path, "org.a11y.atspi.Accessible", "GetChildren"), o.bus,
        kCallTimeoutMs);
  });
  return detail::readObjectRefs(reply.message.get()).value_or(std::vector<detail::ObjectPath>{});
}

std::map<std::string, double> measure(int items) {
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", std::to_string(items)};
  options.appearTimeout = std::chrono::minutes(5);
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  const auto application = ax::AXUIElementCreateApplication(app.pid());
  ax::AXUIElementSetMessagingTimeout(application, kCallTimeoutMs / 1000.0f);
  ax::CFTypeRef value;
  if (ax::AXUIElementCopyAttributeValue(application, ax::CFStringCreate("AXMenuBar"), &value) !=
      ax::kAXErrorSuccess) {
    std::fprintf(stderr, "gtk-call-growth: no menu bar at %d items\n", items);
    std::exit(1);
  }
  const auto bar = std::static_pointer_cast<const ax::UIElementObject>(value);
  const std::string bus = bar->bus();
  detail::Backend& backend = detail::Backend::shared();
  // The last menu-bar entry is "Generated": its children are the groups, theirs the items.
  const auto entries = childrenOf(backend, {bus, bar->path()});
  const detail::ObjectPath generated = entries.back();
  const auto groups = childrenOf(backend, generated);
  const detail::ObjectPath lastGroup = groups.back();
  const detail::ObjectPath item = childrenOf(backend, lastGroup).front();
  const auto accessible = "org.a11y.atspi.Accessible";
  const std::vector<Probe> probes = {
      {"Cache.GetItems",
       [&] {
         return detail::methodCall(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                   "GetItems");
       }},
      {"GetChildren (groups' menu)",
       [&] { return detail::methodCall(bus, generated.path, accessible, "GetChildren"); }},
      {"GetChildAtIndex (last group)",
       [&] {
         auto m = detail::methodCall(bus, generated.path, accessible, "GetChildAtIndex");
         detail::appendInt32(m.get(), static_cast<std::int32_t>(groups.size() - 1));
         return m;
       }},
      {"GetIndexInParent (last group)",
       [&] { return detail::methodCall(bus, lastGroup.path, accessible, "GetIndexInParent"); }},
      {"GetChildren (a group)",
       [&] { return detail::methodCall(bus, lastGroup.path, accessible, "GetChildren"); }},
      {"GetActions (an item)",
       [&] { return detail::methodCall(bus, item.path, "org.a11y.atspi.Action", "GetActions"); }},
      {"GetState (an item)",
       [&] { return detail::methodCall(bus, item.path, accessible, "GetState"); }},
      {"Name (an item)", [&] { return detail::propertyGet(bus, item.path, accessible, "Name"); }},
  };
  std::map<std::string, double> times;
  for (const Probe& probe : probes) {
    // The first cache query also makes GTK's accessible objects: timed on its own.
    if (times.empty()) times["Cache.GetItems (first)"] = timeCall(backend, bus, probe, 1);
    times[probe.name] = timeCall(backend, bus, probe, kRepetitions);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 5000, 10000};
  std::vector<std::map<std::string, double>> results;
  for (int items : sizes) {
    std::fprintf(stderr, "gtk-call-growth: %d items\n", items);
    results.push_back(measure(items));
  }
  std::printf("%-32s", "median ms per call");
  for (int items : sizes) std::printf(" %10d", items);
  std::printf("   growth exponent\n");
  for (const auto& [name, first] : results.front()) {
    std::printf("%-32s", name.c_str());
    for (const auto& result : results) std::printf(" %10.2f", result.at(name));
    const double last = results.back().at(name);
    const double ratio = std::log(static_cast<double>(sizes.back()) / sizes.front());
    if (first > 0 && last > 0 && sizes.size() > 1)
      std::printf("   %.2f", std::log(last / first) / ratio);
    std::printf("\n");
  }
  return 0;
}
