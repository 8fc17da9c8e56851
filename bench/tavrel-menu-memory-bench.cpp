// Resident memory per menu entry (run by bench/tavrel-menu-memory-bench.sh inside the private
// desktop session): the sample application with a generated menu of about 600, 5,000 and 20,000
// entries; for each, tavrel's resident memory once the panel shows its rows, then after it was
// shown again (the menus read again) and searched with a query that matches most entries, with
// the process's peak; and the peak of one `tavrel-cli list` (the engine alone). The figures are
// the growth per extra entry against the smallest menu, beside the baseline of the sample
// application's own growth for the same entries (the Qt menus and their accessible objects).
// The engine reads at most MenuBarServiceParameters::maxEntries (50,000) entries. Nothing here
// asserts a size.
// Then the panel is hidden and tavrel's resident memory read again at once and after
// TAVREL_MEMORY_IDLE_SECONDS (default 30): what the read freed goes back to the system by then.
// TAVREL_HEAPTRACK_DIR=<folder>: heaptrack is attached to tavrel before the hot key, and its
// record is written there for each size. TAVREL_MEMORY_BENCH_GTK=1: the GTK sample instead.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/PlainAtspiWalk.h"

// Xlib's macros break Qt headers: last.
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace e2e;

constexpr std::array<int, 3> kDefaultEntries = {600, 5000, 20000};
constexpr int kSampleOwnEntries = 70;  // the sample's own menus, besides the generated one

long statusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

bool contains(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Peak resident memory of one `tavrel-cli list` of the front application, KiB.
long cliPeakKiB(const char* cli) {
  const pid_t pid = spawn({"/bin/sh", "-c", std::string(cli) + " list >/dev/null 2>&1"});
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  return usage.ru_maxrss;
}

// Waits until the panel's rows hold at least the generated menu, so the whole read is in.
bool showFullPanel(Tavrel& tavrel, Keyboard& keys) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    keys.hotKey();
    const auto panel = tavrel.waitForPanel(
        [](const PanelView& p) { return p.shown && p.hasRow("Generated"); }, 60s);
    if (panel.shown && panel.hasRow("Generated")) return true;
  }
  return false;
}

struct Measure {
  int entries = 0;
  long tavrelKiB = 0;
  long tavrelUsedKiB = 0;  // after a second activation and a query
  long tavrelPeakKiB = 0;
  long cliPeakKiB = 0;
  long sampleKiB = 0;
  long hiddenKiB = 0;  // once the panel hid
  long idleKiB = 0;    // TAVREL_MEMORY_IDLE_SECONDS later
};

int idleSeconds() {
  const char* text = std::getenv("TAVREL_MEMORY_IDLE_SECONDS");
  return text != nullptr ? std::atoi(text) : 30;
}

Measure measure(int entries, const char* cli, const char* heaptrackDir) {
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", std::to_string(entries - kSampleOwnEntries)};
  const char* gtk = std::getenv("TAVREL_MEMORY_BENCH_GTK");
  if (gtk != nullptr && std::string(gtk) == "1") options.appearTimeout = std::chrono::minutes(10);
  auto sample = gtk != nullptr && std::string(gtk) == "1" ? testsupport::startSampleAppGtk(options)
                                                          : testsupport::startSampleApp(options);
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  Tavrel tavrel(home);
  Keyboard keys;
  if (!activate(sample.pid())) throw std::runtime_error("the sample did not come to the front");
  pid_t heaptrack = -1;
  if (heaptrackDir != nullptr) {
    const std::string out = std::string(heaptrackDir) + "/tavrel-" + std::to_string(entries);
    heaptrack = spawn({"/usr/bin/heaptrack", "-o", out, "-p", std::to_string(tavrel.pid())});
    // Attaching goes through the debugger: the read must not start before the recorder is in.
    const std::string maps = "/proc/" + std::to_string(tavrel.pid()) + "/maps";
    if (!waitUntil([&] { return contains(maps, "libheaptrack_inject"); }, 60s, 100ms)) {
      throw std::runtime_error("heaptrack did not attach");
    }
  }
  if (!showFullPanel(tavrel, keys)) throw std::runtime_error("the panel never showed the menus");
  Measure m;
  m.entries = testsupport::plainAtspiWalkOfPid(sample.pid()).entries;
  m.tavrelKiB = statusKiB(tavrel.pid(), "VmRSS:");
  // As it is used: hidden, shown again (the menus are read again) and searched.
  keys.press(XK_Escape);
  tavrel.waitForPanel([](const PanelView& p) { return !p.shown; }, 10s);
  if (!showFullPanel(tavrel, keys)) throw std::runtime_error("the panel did not show again");
  keys.type("generated item 1");
  tavrel.waitForPanel([](const PanelView& p) { return p.query == "generated item 1"; }, 60s);
  m.tavrelUsedKiB = statusKiB(tavrel.pid(), "VmRSS:");
  m.tavrelPeakKiB = statusKiB(tavrel.pid(), "VmHWM:");
  m.sampleKiB = statusKiB(sample.pid(), "VmRSS:");
  keys.press(XK_Escape);
  tavrel.waitForPanel([](const PanelView& p) { return !p.shown; }, 10s);
  m.hiddenKiB = statusKiB(tavrel.pid(), "VmRSS:");
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
  m.idleKiB = statusKiB(tavrel.pid(), "VmRSS:");
  m.cliPeakKiB = cliPeakKiB(cli);
  tavrel.stop();
  if (heaptrack > 0) waitpid(heaptrack, nullptr, 0);
  return m;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Sizes from the arguments (two at least: the first is the base), else the defaults.
  std::vector<int> sizes(kDefaultEntries.begin(), kDefaultEntries.end());
  if (argc > 2) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  const char* cli = std::getenv("TAVREL_CLI");
  if (cli == nullptr) throw std::runtime_error("TAVREL_CLI names tavrel-cli");
  const char* heaptrackDir = std::getenv("TAVREL_HEAPTRACK_DIR");
  std::vector<Measure> all;
  for (int entries : sizes) all.push_back(measure(entries, cli, heaptrackDir));

  std::printf("\nResident memory with the panel over the sample (KiB)\n");
  std::printf("%9s %12s %12s %12s %16s %12s %12s %12s\n", "entries", "tavrel", "after use", "peak",
              "tavrel-cli peak", "sample", "hidden", "idle");
  for (const auto& m : all) {
    std::printf("%9d %12ld %12ld %12ld %16ld %12ld %12ld %12ld\n", m.entries, m.tavrelKiB,
                m.tavrelUsedKiB, m.tavrelPeakKiB, m.cliPeakKiB, m.sampleKiB, m.hiddenKiB,
                m.idleKiB);
  }
  std::printf("(idle: %d s after the panel hid)\n", idleSeconds());
  const auto& base = all.front();
  std::printf("\nGrowth per extra entry against %d entries (bytes)\n", base.entries);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto& m = all[i];
    const double extra = m.entries - base.entries;
    const double tavrel = 1024.0 * static_cast<double>(m.tavrelKiB - base.tavrelKiB) / extra;
    const double peak = 1024.0 * static_cast<double>(m.tavrelPeakKiB - base.tavrelPeakKiB) / extra;
    const double cliPeak = 1024.0 * static_cast<double>(m.cliPeakKiB - base.cliPeakKiB) / extra;
    const double sample = 1024.0 * static_cast<double>(m.sampleKiB - base.sampleKiB) / extra;
    std::printf(
        "%6d entries: tavrel %7.0f (peak in use %7.0f), tavrel-cli %7.0f; baseline, the sample "
        "itself %7.0f; ratios %.2fx, %.2fx and %.2fx\n",
        m.entries, tavrel, peak, cliPeak, sample, tavrel / sample, peak / sample, cliPeak / sample);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrel-menu-memory-bench: %s\n", error.what());
    return 1;
  }
}
