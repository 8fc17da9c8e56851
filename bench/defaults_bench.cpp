// Reads and writes per second of the defaults store, against a plain map behind a shared mutex
// (the least any thread-safe in-memory store costs).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Defaults/Shared.h"
#include "bench/defaults_ratios.h"

namespace {

using platform::DefaultsStore;
using platform::DefaultsValue;
constexpr int kKeys = 100;

// Yields "setting0" to "setting99", in the same order on each call, so the names a benchmark
// cycles through match those filledStore() wrote.
std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (int i = 0; i < kKeys; ++i) out.push_back("setting" + std::to_string(i));
  return out;
}

// The folder is made once per process, on the first call, so every store in this program opens the
// same defaults.json. mkdtemp overwrites the X's in place, which is why the pattern is a mutable
// string.
std::filesystem::path scratchFile() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-bench-XXXXXX");
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder / "defaults.json";
}

// Flushes after setting all the keys to true, so the file writes of the fill are not still pending
// when a benchmark starts timing.
std::shared_ptr<DefaultsStore> filledStore() {
  auto store = DefaultsStore::atPath(scratchFile());
  for (const auto& key : keys()) store->set(key, true);
  store->flush();
  return store;
}

void BM_BaselineMapRead(benchmark::State& state) {
  std::map<std::string, DefaultsValue, std::less<>> map;
  for (const auto& key : keys()) map.emplace(key, true);
  std::shared_mutex mutex;
  const auto names = keys();
  std::size_t i = 0;
  for (auto _ : state) {
    // Taken inside the loop so that each read pays for one lock and unlock.
    std::shared_lock lock(mutex);
    auto it = map.find(names[i++ % kKeys]);
    benchmark::DoNotOptimize(platform::defaultsBoolValue(&it->second));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DefaultsRead(benchmark::State& state) {
  auto store = filledStore();
  const auto names = keys();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->read(names[i++ % kKeys], platform::defaultsBoolValue));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedRead(benchmark::State& state) {
  auto store = filledStore();
  // Reads one fixed key, which filledStore() has set, so unlike the other read benchmarks no key
  // selection is timed.
  platform::Shared<bool> value(platform::AppStorageKey<bool>{"setting0", false, store});
  for (auto _ : state) benchmark::DoNotOptimize(value.get());
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineMapWrite(benchmark::State& state) {
  std::map<std::string, DefaultsValue, std::less<>> map;
  std::shared_mutex mutex;
  const auto names = keys();
  std::int64_t i = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    // The map starts empty: the first 100 iterations insert, later ones overwrite.
    map.insert_or_assign(names[i % kKeys], DefaultsValue(i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// Writes return once memory has the value; the writer thread coalesces them into file writes.
void BM_DefaultsWrite(benchmark::State& state) {
  auto store = filledStore();
  const auto names = keys();
  std::int64_t i = 0;
  for (auto _ : state) {
    // The counter is the value, so a key never gets the same number twice: setting0 receives 0,
    // then 100, then 200.
    store->set(names[i % kKeys], i);
    ++i;
  }
  // Outside the loop, so waiting for the last file write is not part of the time per write.
  store->flush();
  state.SetItemsProcessed(state.iterations());
}

// Every write waits until it is on disk (temporary file, fsync, rename, fsync of the folder).
void BM_DefaultsWriteDurable(benchmark::State& state) {
  auto store = filledStore();
  const auto names = keys();
  std::int64_t i = 0;
  for (auto _ : state) {
    store->set(names[i % kKeys], i);
    store->flush();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BaselineMapRead);
BENCHMARK(BM_DefaultsRead);
BENCHMARK(BM_SharedRead);
BENCHMARK(BM_BaselineMapWrite);
BENCHMARK(BM_DefaultsWrite);
// The wait for the disk costs this thread little CPU time, so wall time has to decide the
// iteration count. It also adds "/real_time" to the reported name.
BENCHMARK(BM_DefaultsWriteDurable)->UseRealTime();

int main(int argc, char** argv) {
  // Names must equal the reported ones, suffix included; a pair with an unknown name is skipped
  // silently.
  return benchratio::runWithRatios(argc, argv,
                                   {{"BM_DefaultsRead", "BM_BaselineMapRead"},
                                    {"BM_SharedRead", "BM_BaselineMapRead"},
                                    {"BM_DefaultsWrite", "BM_BaselineMapWrite"},
                                    {"BM_DefaultsWriteDurable/real_time", "BM_BaselineMapWrite"}});
}
