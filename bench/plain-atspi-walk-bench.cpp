// The baseline menu-bar walk over mousepad. Run inside the desktop session:
//   scripts/desktop-session.sh -- build/bench/plain-atspi-walk-bench
#include <benchmark/benchmark.h>

#include "bench/MousepadBench.h"

namespace {

void BM_PlainAtspiWalk_Mousepad(benchmark::State& state) {
  benchsupport::plainWalkOfMousepad(state);
}
BENCHMARK(BM_PlainAtspiWalk_Mousepad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
