/*
 * Exercises key-value observation: an observer is registered for a key, the key changes, and the
 * test checks which records arrive and when delivery ends. The observation handle returned by
 * observe() controls delivery, so tests hold it for as long as they expect calls. Each test builds
 * its own object, and callbacks write to locals captured by reference, which therefore have to
 * outlive the observation.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Observable.h"

namespace platform {
namespace {

using Options = KeyValueObservingOptions;

// An absent value stays absent, so a record that left out a value can be told from one that
// carries it. any_cast throws std::bad_any_cast on anything but an int, so observed values have to
// be stored as int.
std::optional<int> asInt(const std::optional<std::any>& value) {
  if (!value) return std::nullopt;
  return std::any_cast<int>(*value);
}

struct Seen {
  std::optional<int> oldValue, newValue;
  bool isPrior;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> record(ObservableValues& object, Options options,
                         const std::function<void()>& changes) {
  std::vector<Seen> seen;
  // Observing comes before changes(), so a record delivered on registration is caught too. `seen`
  // is declared first because locals are destroyed in reverse order: the observation goes before
  // the vector its callback writes to.
  auto observation = object.observe("count", options, [&](const KeyValueChangeRecord& change) {
    seen.push_back({asInt(change.oldValue), asInt(change.newValue), change.isPrior});
  });
  changes();
  return seen;
}

TEST(Observable, DeliversWhatTheOptionsAskFor) {
  struct Case {
    const char* name;
    // A sum of option bits: 1 new, 2 old, 4 initial, 8 prior. So 11 is 8 + 2 + 1 and yields two
    // records for one change, the prior one without a new value.
    unsigned options;
    std::vector<Seen> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"new",                1, {{std::nullopt, 2, false}}},
      {"old",                2, {{1, std::nullopt, false}}},
      {"nothing",            0, {{std::nullopt, std::nullopt, false}}},
      {"initial and new",    5, {{std::nullopt, 1, false}, {std::nullopt, 2, false}}},
      {"initial, old, new",  7, {{std::nullopt, 1, false}, {1, 2, false}}},
      {"prior, old and new", 11, {{1, std::nullopt, true}, {1, 2, false}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ObservableValues object;
    // Set before anyone observes, so it produces no record itself but supplies the 1 seen as old
    // or initial value.
    object.setValue("count", 1);
    auto seen =
        record(object, keyValueObservingOptions(c.options), [&] { object.setValue("count", 2); });
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST(Observable, InvalidatingOrDroppingTheObservationStopsDelivery) {
  ObservableValues object;
  int calls = 0;
  auto observation = object.observe("count", Options::newValue, [&](auto&) { ++calls; });
  object.setValue("count", 1);
  observation->invalidate();
  EXPECT_EQ(object.observerCount("count"), 0u);
  object.setValue("count", 2);
  {
    // The handle dies at the closing brace, which must unregister the callback just as
    // invalidate() does; the set to 3 then adds no call.
    auto dropped = object.observe("count", Options::newValue, [&](auto&) { ++calls; });
  }
  object.setValue("count", 3);
  EXPECT_EQ(calls, 1);
}

TEST(Observable, AnObservationMayOutliveItsObject) {
  auto object = std::make_unique<ObservableValues>();
  auto captured = std::make_shared<int>(0);
  auto observation = object->observe("count", Options::newValue, [captured](auto&) {});
  EXPECT_EQ(object->observerCount("count"), 1u);
  // One reference is held here and one by the callback's copy, so the count shows whether the
  // callback still exists.
  EXPECT_EQ(captured.use_count(), 2);
  object.reset();
  EXPECT_EQ(captured.use_count(), 1);  // the observer went with the object
  observation->invalidate();           // and invalidating afterwards is harmless
}

TEST(Observable, ToManyChangesCarryTheirIndexesAndElements) {
  struct Apps final : ObservableObject {
    std::vector<std::string> names;
    std::any valueForKey(std::string_view) const override { return names; }
    void append(std::string name) {
      // The index is read before the closure grows the list, so the first append reports 0, the
      // place the new element will take.
      changeElements("names", KeyValueChange::insertion, {names.size()}, {},
                     std::vector<std::string>{name}, [&] { names.push_back(name); });
    }
  } apps;
  std::vector<KeyValueChangeRecord> seen;
  auto observation =
      apps.observe("names", Options::newValue | Options::oldValue,
                   [&](const KeyValueChangeRecord& change) { seen.push_back(change); });
  apps.append("mousepad");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, KeyValueChange::insertion);
  EXPECT_EQ(seen[0].indexes, IndexSet{0});
  EXPECT_FALSE(seen[0].oldValue.has_value());
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(*seen[0].newValue),
            std::vector<std::string>{"mousepad"});
}

TEST(Observable, ChangesFromManyThreadsReachEveryObserver) {
  ObservableValues object;
  std::atomic<int> calls{0};
  auto a = object.observe("count", Options::newValue, [&](auto&) { ++calls; });
  auto b = object.observe("count", Options::newValue, [&](auto&) { ++calls; });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) object.setValue("count", i);
    });
  }
  for (auto& writer : writers) writer.join();
  // Two observers times four writers times 500 sets is 4000. The writers set the same numbers, so
  // the exact total also requires that a repeated value is still reported.
  EXPECT_EQ(calls, 2 * 4 * 500);
}

}  // namespace
}  // namespace platform
