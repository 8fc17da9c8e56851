// Cost of one action dispatched through a store with 10 field observers, against calling the
// same reduce function directly.

#include <benchmark/benchmark.h>

#include <array>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Store/Store.h"
#include "bench/defaults_ratios.h"

namespace {

using platform::Effect;

struct State {
  std::array<int, 10> fields{};
  bool operator==(const State&) const = default;
};
struct bump {
  int field = 0;
};
using Action = std::variant<bump>;

// The variant has a single alternative, so std::get cannot throw. The index is not checked: field
// must be 0 to 9, which both callers ensure with i++ % 10.
Effect<Action> reduce(State& state, const Action& action) {
  ++state.fields[static_cast<std::size_t>(std::get<bump>(action).field)];
  return Effect<Action>::none();
}

void BM_BaselineReduce(benchmark::State& bench) {
  State state;
  int i = 0;
  for (auto _ : bench) {
    auto effect = reduce(state, bump{i++ % 10});
    benchmark::DoNotOptimize(effect);
    benchmark::DoNotOptimize(state);
  }
}

void BM_StoreSendTenObservers(benchmark::State& bench) {
  platform::ManualExecutor executor;
  // Declared after the executor it points to, and therefore destroyed before it.
  platform::Store<State, Action> store({}, &reduce, {&executor, {}});
  std::vector<platform::StoreObservation> observations;
  int notified = 0;
  for (int f = 0; f < 10; ++f) {
    // Observer f selects field f alone, so an action changes one of the ten selected values:
    // bump{3} alters only what observer 3 sees. The vector holds the observation handles until the
    // loop is over.
    observations.push_back(store.observe([f](const State& s) { return s.fields[f]; },
                                         [&notified](int) { ++notified; }));
  }
  int i = 0;
  for (auto _ : bench) store.send(bump{i++ % 10});
  benchmark::DoNotOptimize(notified);
}

}  // namespace

BENCHMARK(BM_BaselineReduce);
BENCHMARK(BM_StoreSendTenObservers);

int main(int argc, char** argv) {
  // These strings repeat the names registered above, so a renamed benchmark has to be renamed here
  // too.
  return benchratio::runWithRatios(argc, argv, {{"BM_StoreSendTenObservers", "BM_BaselineReduce"}});
}
