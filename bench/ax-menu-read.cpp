// A full read of mousepad's menu bar through the multiple-attribute path (as the menu walk does
// it: two attributes per menu-bar entry, eight per item, one children read per opened menu),
// against the plain libatspi walk in the same process. Run inside the desktop session:
//   scripts/desktop-session.sh -- build/bench/ax-menu-read
// The plain walk runs first: libatspi is not thread-safe, and once the accessibility backend has
// started, its thread owns libatspi.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "Platform/Accessibility/Accessibility.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/Attributes.h"
#include "bench/MousepadBench.h"

namespace {

namespace A = Ulmora::Attributes;
using Ulmora::UIElement;

constexpr int kRepetitions = 15;

using benchsupport::mousepad;

int readItems(Ulmora::AXClientProtocol& client, const UIElement& menu, bool menuBarLevel) {
  int entries = 0;
  for (const auto& entry : client.typedAttributeValue(menu, A::children)) {
    ++entries;
    std::optional<std::vector<UIElement>> children;
    if (menuBarLevel) {
      std::tie(std::ignore, children) =
          client.typedAttributeValues(entry, false, A::title, A::children);
    } else {
      auto values = client.typedAttributeValues(
          entry, false, A::title, A::children, A::enabled, A::menuItemMarkChar, A::menuItemCmdChar,
          A::menuItemCmdGlyph, A::menuItemCmdModifiers, A::identifier);
      children = std::get<1>(values);
      benchmark::DoNotOptimize(values);
    }
    if (children && !children->empty()) entries += readItems(client, children->front(), false);
  }
  return entries;
}

void BM_PlainAtspiWalk(benchmark::State& state) {
  benchsupport::plainWalkOfMousepad(state);
}

void BM_MultipleAttributeRead(benchmark::State& state) {
  auto client = Ulmora::AXClientKey::liveValue();
  const UIElement bar =
      client->typedAttributeValue(client->application(mousepad().pid()), A::menuBar);
  int entries = 0;
  const auto before = platform::ax::backendStatistics();
  for (auto _ : state) {
    platform::ax::invalidateCaches();  // every iteration reads the application afresh
    entries = readItems(*client, bar, true);
  }
  const auto after = platform::ax::backendStatistics();
  state.counters["entries"] = entries;
  state.counters["messages"] =
      benchmark::Counter(double(after.messagesSent - before.messagesSent) / state.iterations());
}

// The same reads served from a snapshot that is still fresh: what the layer itself costs.
void BM_SnapshotServedRead(benchmark::State& state) {
  auto client = Ulmora::AXClientKey::liveValue();
  const UIElement bar =
      client->typedAttributeValue(client->application(mousepad().pid()), A::menuBar);
  int entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::ax::invalidateCaches();
    readItems(*client, bar, true);
    const auto before = platform::ax::backendStatistics();
    state.ResumeTiming();
    entries = readItems(*client, bar, true);
    state.counters["messages"] =
        double(platform::ax::backendStatistics().messagesSent - before.messagesSent);
  }
  state.counters["entries"] = entries;
}

BENCHMARK(BM_PlainAtspiWalk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->Iterations(1);
BENCHMARK(BM_MultipleAttributeRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->Iterations(1);
BENCHMARK(BM_SnapshotServedRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->Iterations(1);

// Prints the two medians and their ratio after the usual report.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double plain = medians_["BM_PlainAtspiWalk"];
    const double multiple = medians_["BM_MultipleAttributeRead"];
    if (plain > 0 && multiple > 0)
      std::printf("median plain walk %.1f ms, multiple-attribute read %.1f ms: %.2fx faster\n",
                  plain, multiple, plain / multiple);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
