/*
 * Checks dependency lookup, the scoping of overrides and the standard clock, date and UUID values.
 * Many tests look up GreeterClient through greeting(), whose text shows whether an override or a
 * context default was in effect. Tests with spawned tasks step a ManualExecutor by hand, so they
 * control when a task resumes relative to a scope. Defaults are cached for the whole process, so a
 * test that changes a shared one has to put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Each context has its own word, so a single call shows which default was chosen.
struct GreeterClient {
  std::function<std::string()> greet;

  static GreeterClient liveValue() {
    return {[] { return std::string("live"); }};
  }
  static GreeterClient testValue() {
    return {[] { return std::string("test"); }};
  }
  static GreeterClient previewValue() {
    return {[] { return std::string("preview"); }};
  }
  static constexpr std::string_view registryKey = "greeterClient";
};

GreeterClient saying(std::string text) {
  return {[text] { return text; }};
}

std::string greeting() {
  return dependency<GreeterClient>().greet();
}

// Switches the process context for one test.
struct ContextScope {
  // The old context is read in the initialiser, before the body overwrites it. The setting is
  // process-wide, so every thread sees the switch until the destructor restores it.
  explicit ContextScope(DependencyContext context) : saved(dependencyContext()) {
    setDependencyContext(context);
  }
  ~ContextScope() { setDependencyContext(saved); }
  DependencyContext saved;
};

TEST(Dependencies, UnoverriddenKeysYieldTheValueOfTheProcessContext) {
  EXPECT_EQ(greeting(), "test");  // the test environment selected the test context
  {
    ContextScope live(DependencyContext::live);
    EXPECT_EQ(greeting(), "live");
  }
  {
    ContextScope preview(DependencyContext::preview);
    EXPECT_EQ(greeting(), "preview");
  }
}

// Never reset: the built value stays cached for the process, so the count has to remain 1.
std::atomic<int> onceLiveBuilds{0};

// Read by one test only, so that its first request is the racing one.
struct OnceClient {
  std::function<int()> build;
  static OnceClient liveValue() {
    // Each build captures its own number, so a reader handed the result of a second build would
    // see 2 instead of 1.
    const int number = ++onceLiveBuilds;
    std::this_thread::sleep_for(2ms);  // widen the window for racing first requests
    return {[number] { return number; }};
  }
  static OnceClient testValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "onceClient";
};

TEST(Dependencies, TheLiveValueIsBuiltOnceUnderConcurrentFirstRequests) {
  // Switched before the threads start and restored after they are joined, so all sixteen readers
  // request the same live slot. The once-only guard lets one build and makes the others wait for
  // its value.
  ContextScope live(DependencyContext::live);
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i) {
    readers.emplace_back([] { EXPECT_EQ(dependency<OnceClient>().build(), 1); });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(onceLiveBuilds, 1);
}

TEST(Dependencies, SynchronousOverridesAreScopedAndNest) {
  auto seen = withDependencies(
      [](DependencyValues& v) { v.set<GreeterClient>(saying("outer")); },
      [] {
        std::vector<std::string> inside{greeting()};
        // The inner scope changes a copy of the outer overrides, so the outer value is back in
        // effect as soon as this call returns.
        withDependencies([](DependencyValues& v) { v.set<GreeterClient>(saying("inner")); },
                         [&] { inside.push_back(greeting()); });
        inside.push_back(greeting());
        return inside;
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "outer"}));
  EXPECT_EQ(greeting(), "test");
}

TEST(Dependencies, ReplacingAnOperationOfACopyLeavesTheRegistryValueAlone) {
  // The lookup returns by value, so the assignment below changes this copy and not the cached
  // default.
  auto copy = dependency<GreeterClient>();
  copy.greet = [] { return std::string("changed"); };
  EXPECT_EQ(copy.greet(), "changed");
  EXPECT_EQ(greeting(), "test");
}

Task<std::string> greetingLater() {
  // Yielding first puts the lookup after a suspension, so the tests using this show which
  // overrides a resumed task sees.
  co_await yieldNow();
  co_return greeting();
}

TEST(Dependencies, OverridesFollowATaskIntoAwaitedAndSpawnedTasks) {
  ManualExecutor executor;
  TaskHandle<std::string> spawned;
  auto handle =
      spawn(withDependencies([](DependencyValues& v) { v.set<GreeterClient>(saying("override")); },
                             [&]() -> Task<std::vector<std::string>> {
                               // Written through a reference from inside the task, so the handle
                               // must outlive the run. The spawned task gets no overrides of its
                               // own and has to inherit them from the task that spawns it.
                               spawned = spawn(greetingLater(), executor);
                               std::vector<std::string> seen{greeting()};
                               seen.push_back(co_await greetingLater());
                               co_return seen;
                             }),
            executor);
  executor.runUntilIdle();
  EXPECT_EQ(handle.result(), (std::vector<std::string>{"override", "override"}));
  EXPECT_EQ(spawned.result(), "override");
  EXPECT_EQ(greeting(), "test");
}

TEST(Dependencies, ConcurrentTasksKeepTheirOwnOverrides) {
  ManualExecutor executor;
  std::vector<TaskHandle<std::string>> handles;
  for (std::string name : {"a", "b", "c"}) {
    // greetingLater() creates its task before withDependencies() is entered, so this uses the
    // overload that attaches overrides to an existing task. All three tasks share one executor,
    // yet each must find its own name after the yield.
    handles.push_back(
        spawn(withDependencies([name](DependencyValues& v) { v.set<GreeterClient>(saying(name)); },
                               greetingLater()),
              executor));
  }
  executor.runUntilIdle();
  EXPECT_EQ(handles[0].result(), "a");
  EXPECT_EQ(handles[1].result(), "b");
  EXPECT_EQ(handles[2].result(), "c");
}

TEST(Dependencies, ASynchronousScopeDoesNotLeakIntoTasksItResumes) {
  ManualExecutor executor;
  auto handle = spawn(greetingLater(), executor);
  executor.runOne();  // suspended in yieldNow, outside any scope
  // The task is resumed from within this scope, on the same call stack. It must still use the
  // locals it was spawned with, giving "test" and not "scope".
  withDependencies([](DependencyValues& v) { v.set<GreeterClient>(saying("scope")); },
                   [&] { executor.runUntilIdle(); });
  EXPECT_EQ(handle.result(), "test");
}

struct Pair {
  std::function<int()> a, b;
  static Pair liveValue() {
    return {[] { return 1; }, [] { return 2; }};
  }
  // Sharing the live value means the update test starts from 1 and 2 in the test context.
  static Pair testValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "pair";
};

TEST(Dependencies, UpdateChangesOneOperationOfTheCurrentValue) {
  withDependencies(
      [](DependencyValues& v) { v.update<Pair>([](Pair& p) { p.b = [] { return 20; }; }); },
      [] {
        EXPECT_EQ(dependency<Pair>().a(), 1);
        EXPECT_EQ(dependency<Pair>().b(), 20);
      });
}

// A handle-giving client: an abstract protocol, a live implementation and a mock.
struct PortClientProtocol {
  virtual ~PortClientProtocol() = default;
  virtual int open() = 0;
};
struct PortClientLive final : PortClientProtocol {
  int open() override { return 1; }
};
struct PortClientMock final : PortClientProtocol {
  // The default closure lets an unconfigured mock return 0; calling an empty std::function would
  // throw std::bad_function_call.
  std::function<int()> onOpen = [] { return 0; };
  int open() override { return onOpen(); }
};
// The value type is a shared_ptr, so each lookup copies the handle and all holders reach the same
// client object.
struct PortClientKey {
  static std::shared_ptr<PortClientProtocol> liveValue() {
    return std::make_shared<PortClientLive>();
  }
  static std::shared_ptr<PortClientProtocol> testValue() {
    return std::make_shared<PortClientMock>();
  }
  static constexpr std::string_view registryKey = "portClient";
};

TEST(Dependencies, TheTestValueOfAHandleGivingKeyIsOneSharedMock) {
  auto first = dependency<PortClientKey>();
  auto second = dependency<PortClientKey>();
  EXPECT_EQ(first, second);
  // The downcast holds because the test context is active here and its value is built as a
  // PortClientMock.
  std::static_pointer_cast<PortClientMock>(first)->onOpen = [] { return 7; };
  EXPECT_EQ(second->open(), 7);  // a closure replaced on it is seen by every holder
  // The mock is the cached default of the whole process, so the closure is put back for whatever
  // runs later.
  std::static_pointer_cast<PortClientMock>(first)->onOpen = [] { return 0; };
  ContextScope preview(DependencyContext::preview);
  EXPECT_EQ(dependency<PortClientKey>()->open(), 1);  // preview defaults to the live value
}

TEST(StandardDependencies, ATestClockOverrideDrivesSleepsOfFeatureCode) {
  ManualExecutor executor;
  auto clock = std::make_shared<TestClock>();
  auto handle =
      spawn(withDependencies([clock](DependencyValues& v) { v.set<ContinuousClockKey>(clock); },
                             []() -> Task<int> {
                               co_await dependency<ContinuousClockKey>()->sleep(5s);
                               co_return 1;
                             }),
            executor);
  // Runs the task as far as its sleep. Test time has not moved yet, so the task stays unfinished
  // until the clock is advanced by the full 5s and the executor runs again.
  executor.runUntilIdle();
  EXPECT_FALSE(handle.isFinished());
  clock->advance(5s);
  executor.runUntilIdle();
  EXPECT_EQ(handle.result(), 1);
}

TEST(StandardDependencies, UnoverriddenTestClocksDatesAndUUIDsReport) {
  // While it lives, the environment's reporter stays quiet, so the expected reports are collected
  // and do not fail the test.
  testing::IssueRecorder recorder;
  blockingWait(dependency<ContinuousClockKey>()->sleep(1h));  // reports, then returns at once
  (void)dependency<DateGenerator>().now();
  (void)dependency<UUIDGenerator>().generate();
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"Unimplemented: 'continuousClock.sleep'",
                                      "Unimplemented: 'DateGenerator.now'",
                                      "Unimplemented: 'UUIDGenerator.generate'"}));
}

TEST(StandardDependencies, UUIDsAreVersion4AndIncrementingOnesCount) {
  const auto uuid = UUIDGenerator::liveValue().generate();
  ASSERT_EQ(uuid.size(), 36u);
  // Six bytes and two hyphens precede index 14, the first digit of byte 6. Eight bytes and three
  // hyphens precede index 19, the first digit of byte 8.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
  EXPECT_NE(uuid, UUIDGenerator::liveValue().generate());
  auto counting = UUIDGenerator::incrementing();
  EXPECT_EQ(counting.generate(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(counting.generate(), "00000000-0000-0000-0000-000000000001");
}

}  // namespace
}  // namespace platform
