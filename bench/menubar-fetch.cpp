// getMenuBar over mousepad against the plain per-property libatspi walk, in one process.
// Run inside the desktop session:
//   scripts/desktop-session.sh -- build/bench/menubar-fetch
// Cold: a new engine and accessibility client with every backend cache dropped, as in a fresh
// tavrel-cli process (without process start-up). Warm: the same engine fetching again.
// Prints the median wall times, their ratios to the baseline and the walk's peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Ulmora/Public/AXClient.h"
#include "bench/MousepadBench.h"

namespace {

using benchsupport::mousepad;

MenuBarService::MenuBarServiceFetchRequest request() {
  return {mousepad().pid(), "org.xfce.mousepad", "Mousepad", {}};
}

// Each top-level menu adds one for itself plus its flattened entries: two menus with 3 and 5
// flattened entries give (1 + 3) + (1 + 5) = 10.
std::size_t countEntries(const std::vector<MenuBarService::MenuItem>& items) {
  std::size_t n = 0;
  for (const auto& top : items) n += 1 + Branchwise::flattenedPointers(top).size();
  return n;
}

// Blocks the calling thread until the task has finished, which lets the benchmark loops time the
// asynchronous fetch like an ordinary call.
std::vector<MenuBarService::MenuItem> fetch(MenuBarService::MenuBarService& service) {
  return platform::blockingWait(service.getMenuBar(request())).items;
}

void BM_PlainAtspiWalk(benchmark::State& state) {
  benchsupport::plainWalkOfMousepad(state);
}

void BM_GetMenuBarCold(benchmark::State& state) {
  std::size_t entries = 0;
  std::uint64_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Dropped in each iteration, not once before the loop: otherwise the second fetch would find
    // what the first one left in the caches.
    platform::ax::invalidateCaches();
    auto service = MenuBarService::MenuBarService::make(std::make_shared<Ulmora::AXClientLive>());
    const auto before = platform::ax::backendStatistics().messagesSent;
    state.ResumeTiming();
    auto items = fetch(*service);
    state.PauseTiming();
    // The backend's count is cumulative, so the difference from the reading before the fetch
    // belongs to this fetch. It is overwritten each time, and the counter shows the last
    // iteration's calls, not a sum.
    messages = platform::ax::backendStatistics().messagesSent - before;
    entries = countEntries(items);
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["dbusCalls"] = static_cast<double>(messages);
}

void BM_GetMenuBarWarm(benchmark::State& state) {
  auto service = MenuBarService::MenuBarService::make(std::make_shared<Ulmora::AXClientLive>());
  // Untimed first fetch, so that the loop measures only repeat fetches on the same service.
  fetch(*service);
  std::size_t entries = 0;
  for (auto _ : state) entries = countEntries(fetch(*service));
  state.counters["entries"] = static_cast<double>(entries);
}

// Each repetition reports the mean of 5 iterations, and the median is taken over 15 such means.
// With a single repetition the library computes no aggregates, and printRatios() would find
// nothing to print.
constexpr int kRepetitions = 15;
BENCHMARK(BM_PlainAtspiWalk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_GetMenuBarCold)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_GetMenuBarWarm)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(kRepetitions);

class MedianReporter final : public benchmark::ConsoleReporter {
 public:
  // Keeps the median of each benchmark, then hands the runs to the base class, which prints the
  // usual table. The key is the bare function name, without the suffixes for iterations and
  // repetitions, so printRatios() can look it up. The adjusted time is in the benchmark's own
  // unit, hence all three must stay registered in milliseconds.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    const auto base = ms_.find("BM_PlainAtspiWalk");
    // A --benchmark_filter that leaves out the baseline ends here without output.
    if (base == ms_.end()) return;
    for (const char* ours : {"BM_GetMenuBarCold", "BM_GetMenuBarWarm"}) {
      if (auto it = ms_.find(ours); it != ms_.end())
        std::printf("median %s = %.1f ms; plain walk %.1f ms; speed-up %.2fx\n", ours, it->second,
                    base->second, base->second / it->second);
    }
  }

 private:
  std::map<std::string, double> ms_;
};

// The field must include its colon, as the number is parsed right after it: stol skips the padding
// and stops before the unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 when no line starts with
// the field.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Peak resident memory added by one cold fetch (the kernel's high-water mark, reset first).
void printPeakMemory() {
  platform::ax::invalidateCaches();
  auto service = MenuBarService::MenuBarService::make(std::make_shared<Ulmora::AXClientLive>());
  // The temporary stream is closed at the end of this statement, so the reset has reached the
  // kernel before the next line reads the memory.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKiB("VmRSS:");
  auto items = fetch(*service);
  const long peak = statusKiB("VmHWM:");
  std::printf("cold fetch: %zu entries, peak RSS +%ld KiB (VmHWM %ld KiB, RSS before %ld KiB)\n",
              countEntries(items), peak - before, peak, before);
}

}  // namespace

int main(int argc, char** argv) {
  platform::setDependencyContext(platform::DependencyContext::live);
  benchmark::Initialize(&argc, argv);
  mousepad();
  // Runs ahead of the benchmarks: heap they had grown and freed could be reused by this fetch and
  // hide part of its growth.
  printPeakMemory();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
