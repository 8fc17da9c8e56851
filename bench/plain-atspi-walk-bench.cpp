// The baseline menu-bar walk over mousepad. Run inside the desktop session:
//   scripts/desktop-session.sh -- build/bench/plain-atspi-walk-bench
#include <benchmark/benchmark.h>

#include <optional>

#include "TestSupport/AppProcess.h"
#include "TestSupport/PlainAtspiWalk.h"

namespace {

testsupport::AppProcess& mousepad() {
  static testsupport::AppProcess app = testsupport::startMousepad();
  return app;
}

void BM_PlainAtspiWalk_Mousepad(benchmark::State& state) {
  testsupport::AtspiRef application = testsupport::findAtspiApplication(mousepad().pid());
  testsupport::AtspiRef bar =
      application ? testsupport::findMenuBar(application.get()) : testsupport::AtspiRef();
  if (!bar) {
    state.SkipWithError("mousepad has no menu bar on the AT-SPI desktop");
    return;
  }
  testsupport::PlainWalkResult result;
  for (auto _ : state) {
    result = testsupport::plainAtspiWalk(bar.get());
    benchmark::DoNotOptimize(result.entries);
  }
  state.counters["entries"] = result.entries;
  state.counters["calls"] = result.calls;
  state.counters["errors"] = result.errors;
}
BENCHMARK(BM_PlainAtspiWalk_Mousepad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
