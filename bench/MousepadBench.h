#pragma once
// What the benchmarks over mousepad's menu bar share: the one mousepad of the program, and the
// baseline walk they compare against.

#include <benchmark/benchmark.h>

#include "TestSupport/AppProcess.h"
#include "TestSupport/PlainAtspiWalk.h"

namespace benchsupport {

// Started on first use and kept for the whole program, so every benchmark reads the same menus.
inline testsupport::AppProcess& mousepad() {
  static testsupport::AppProcess app = testsupport::startMousepad();
  return app;
}

// The plain libatspi walk of mousepad's menu bar as a benchmark body.
inline void plainWalkOfMousepad(benchmark::State& state) {
  testsupport::AtspiRef bar = testsupport::findMenuBarOfPid(mousepad().pid());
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

}  // namespace benchsupport
