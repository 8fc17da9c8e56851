/*
 * Exercises the store and the test store through two small features: a counter whose actions start
 * a timer or a fetch, and a parent that embeds a stepper. A sent action goes through the reducer,
 * which changes the state and may return an effect; the effect's task runs on the executor and
 * posts its own action back to be reduced in turn. Time moves only when a test advances its
 * TestClock, and tasks run only when the executor is drained. TestStore drains it around each
 * step, while tests that build a plain Store pass their own ManualExecutor and decide when it
 * runs.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"

using namespace std::chrono_literals;

namespace platform {
namespace {

// A client the fetch effect goes through, so that tests decide what it answers and when.
struct FactClient {
  // Both default values leave this empty, so a test that lets the fetch effect run has to install
  // a function. Calling an empty std::function throws std::bad_function_call, which the store
  // would report as an error escaping the effect.
  std::function<Task<std::string>(int)> fetch;
  static FactClient liveValue() { return {}; }
  static FactClient testValue() { return {}; }
  static constexpr std::string_view registryKey = "factClient";
};

struct Counter {
  struct State {
    int count = 0;
    bool timerRunning = false;
    bool isLoading = false;
    std::optional<std::string> fact;
    // TestStore compares whole states with this, so a field added to State is checked by every
    // expectation from then on.
    friend bool operator==(const State&, const State&) = default;
    friend std::ostream& operator<<(std::ostream& os, const State& s) {
      return os << "{count " << s.count << ", timer " << s.timerRunning << ", loading "
                << s.isLoading << ", fact " << s.fact.value_or("-") << "}";
    }
  };
// Values of an empty case are always equal, so comparing two such actions comes down to which
// alternative they hold. The macro leaves out the semicolon after the brace because each use
// supplies it.
#define EVENT(Name)                                             \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
  EVENT(incrementTapped);
  EVENT(timerToggled);
  EVENT(timerTicked);
  EVENT(factRequested);
  EVENT(factCancelled);
#undef EVENT
  struct factResponse {
    std::string fact;
    friend bool operator==(const factResponse&, const factResponse&) = default;
  };
  using Action = std::variant<incrementTapped, timerToggled, timerTicked, factRequested,
                              factCancelled, factResponse>;
  // Separate ids let the timer and the fetch be cancelled independently: stopping one leaves the
  // other running.
  enum class CancelIds { timer, fetch };

  static Effect<Action> reduce(State& state, const Action& action) {
    return std::visit(
        [&](const auto& a) -> Effect<Action> {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, incrementTapped>) {
            ++state.count;
            return Effect<Action>::none();
          } else if constexpr (std::is_same_v<A, timerToggled>) {
            // The flag flips first and the new value decides: false becomes true and starts a
            // timer, true becomes false and cancels it.
            state.timerRunning = !state.timerRunning;
            if (!state.timerRunning) return Effect<Action>::cancel(CancelID(CancelIds::timer));
            // Looked up during reduction, while the store's dependency overrides are in force, and
            // captured by value because the task goes on after this call has returned.
            auto clock = dependency<ContinuousClockKey>();
            return Effect<Action>::run([clock](Send<Action> send) -> Task<void> {
                     // The loop has no exit of its own; the timer runs until its effect is
                     // cancelled. Sleeping before sending puts the first tick one second after the
                     // toggle, not at the toggle itself.
                     for (;;) {
                       co_await clock->sleep(1s);
                       send(timerTicked{});
                     }
                   })
                .cancellable(CancelID(CancelIds::timer), true);
          } else if constexpr (std::is_same_v<A, timerTicked>) {
            ++state.count;
            return Effect<Action>::none();
          } else if constexpr (std::is_same_v<A, factRequested>) {
            state.isLoading = true;
            auto client = dependency<FactClient>();
            // The count is copied because the effect outlives the reference to the state. A
            // request made at count 1 is answered for 1, even if the count has moved on by then.
            const int count = state.count;
            // The `true` passed to cancellable() makes a new request cancel an earlier fetch under
            // the same id. The store does so before launching the new one, so the new fetch is not
            // caught by its own cancellation.
            return Effect<Action>::run([client, count](Send<Action> send) -> Task<void> {
                     // g++ 12 destroys temporaries twice when co_await sits inside a
                     // braced initialiser: await into a named value first.
                     std::string fact = co_await client.fetch(count);
                     send(factResponse{std::move(fact)});
                   })
                .cancellable(CancelID(CancelIds::fetch), true);
          } else if constexpr (std::is_same_v<A, factCancelled>) {
            // Cleared here because a cancelled fetch delivers no response that could clear it. An
            // earlier fact stays in the state.
            state.isLoading = false;
            return Effect<Action>::cancel(CancelID(CancelIds::fetch));
          } else {
            // This branch takes whatever the tests above leave, which is factResponse. A new case
            // without its own branch would land here too, and would compile only if it had a
            // suitable `fact` member.
            state.isLoading = false;
            state.fact = a.fact;
            return Effect<Action>::none();
          }
        },
        action);
  }
};

std::ostream& operator<<(std::ostream& os, const Counter::Action& action) {
  // index() picks the name, so the list must keep the order of the alternatives in Action:
  // factRequested has index 3 and takes the fourth entry. A case added to the variant needs its
  // name at the same position.
  static constexpr const char* names[] = {"incrementTapped", "timerToggled",  "timerTicked",
                                          "factRequested",   "factCancelled", "factResponse"};
  return os << names[action.index()];
}

// A fetch that answers after `delay` on the test clock.
DependencySetup slowFacts(std::shared_ptr<TestClock> clock, std::chrono::seconds delay) {
  return [clock, delay](DependencyValues& v) {
    // The timer and the fetch sleep on the same clock, so one advance moves both.
    v.set<ContinuousClockKey>(clock);
    v.set<FactClient>(FactClient{[clock, delay](int n) -> Task<std::string> {
      co_await clock->sleep(delay);
      // The number in the answer tells a test which request was answered.
      co_return std::to_string(n) + " is a good number";
    }});
  };
}

using CounterStore = TestStore<Counter::State, Counter::Action>;

TEST(Store, TimerTicksOnTheTestClockUntilStopped) {
  auto clock = std::make_shared<TestClock>();
  CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
  store.send(Counter::timerToggled{}, [](auto& s) { s.timerRunning = true; });
  // Advancing only wakes the sleeper. The tick is sent and reduced when receive() drains the
  // executor.
  clock->advance(1s);
  store.receive(Counter::timerTicked{}, [](auto& s) { s.count = 1; });
  // The test clock wakes each sleeper once per advance; the timer sleeps again when it runs.
  clock->advance(1s);
  store.receive(Counter::timerTicked{}, [](auto& s) { s.count = 2; });
  clock->advance(1s);
  store.receive(Counter::timerTicked{}, [](auto& s) { s.count = 3; });
  store.send(Counter::timerToggled{}, [](auto& s) { s.timerRunning = false; });
  // Long enough for five more ticks if the timer were still running; finish() would fail on any
  // that arrived.
  clock->advance(5s);
  store.finish();
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST(Store, CancelInFlightKeepsOnlyTheLatestFetch) {
  auto clock = std::make_shared<TestClock>();
  CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
  store.send(Counter::factRequested{}, [](auto& s) { s.isLoading = true; });
  // Makes the two requests distinguishable: the first captured count 0, this change makes the
  // second capture 1.
  store.send(Counter::incrementTapped{}, [](auto& s) { s.count = 1; });
  // No expectation is given because isLoading is already true, so the state must stay as it is.
  store.send(Counter::factRequested{});  // cancels the first, still sleeping
  // The clock has not moved between the requests, so both fetches would be due now; only the
  // answer for 1 may arrive.
  clock->advance(1s);
  store.receive(Counter::factResponse{"1 is a good number"}, [](auto& s) {
    s.isLoading = false;
    s.fact = "1 is a good number";
  });
  store.finish();
}

TEST(Store, ACancelledFetchSendsNothing) {
  auto clock = std::make_shared<TestClock>();
  CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
  store.send(Counter::factRequested{}, [](auto& s) { s.isLoading = true; });
  store.send(Counter::factCancelled{}, [](auto& s) { s.isLoading = false; });
  clock->advance(10s);
  store.finish();
}

TEST(Store, AnActionAlreadyOnItsWayIsDroppedWhenItsEffectIsCancelled) {
  // A plain Store is used because TestStore::send() drains the executor before it returns, which
  // would leave no moment between the posting of the response and its delivery.
  ManualExecutor executor;
  Store<Counter::State, Counter::Action> store(
      {}, &Counter::reduce,
      {&executor, [](DependencyValues& v) {
         v.set<FactClient>(FactClient{[](int) -> Task<std::string> { co_return "instant"; }});
       }});
  store.send(Counter::factRequested{});
  executor.runOne();  // the effect runs and posts its response
  // Guards the scenario itself: without a posted response the cancellation below would have
  // nothing to drop.
  ASSERT_GT(executor.pendingCount(), 0u);
  // The task has finished, but its entry stays in the store while a delivery is pending, so the
  // cancel still finds it and sets its flag. The posted delivery reads that flag and returns
  // without sending.
  store.send(Counter::factCancelled{});
  executor.runUntilIdle();
  EXPECT_EQ(store.state().fact, std::nullopt);
  EXPECT_FALSE(store.state().isLoading);
}

// The test store's own failures: each scenario must fail the test with the given message.
TEST(TestStore, FailsOnEveryUnassertedOrWrongOutcome) {
  // EXPECT_NONFATAL_FAILURE wants exactly one failure containing the given text. Each store is
  // also destroyed inside its block, where the destructor calls finish(), so a scenario must have
  // nothing else wrong with it.
  auto clock = std::make_shared<TestClock>();
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
        store.send(Counter::incrementTapped{}, [](auto& s) { s.count = 2; });
      },
      "differs from the expectation");
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
        store.send(Counter::incrementTapped{});
      },
      "no change was expected");
  // The clock never advances, so the fetch is still asleep when the destructor's finish() counts
  // the running effects.
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
        store.send(Counter::factRequested{}, [](auto& s) { s.isLoading = true; });
      },
      "1 effect(s) still running");
  // Here the fetch does finish, so the only complaint left for finish() is the response that
  // nobody received.
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 0s));
        store.send(Counter::factRequested{}, [](auto& s) { s.isLoading = true; });
        clock->advance(0s);
      },
      "did not assert");
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 1s));
        store.receive(Counter::timerTicked{});
      },
      "received none");
  // Relies on a zero delay answering without any advance of the clock.
  EXPECT_NONFATAL_FAILURE(
      {
        CounterStore store({}, &Counter::reduce, slowFacts(clock, 0s));
        store.send(Counter::factRequested{}, [](auto& s) { s.isLoading = true; });
        store.receive(Counter::timerTicked{}, [](auto& s) {
          // receive() goes on to check the state after reporting the wrong action. This describes
          // what the real factResponse does, so the mismatch of actions stays the only failure.
          s.isLoading = false;
          s.fact = "0 is a good number";
        });
      },
      "unexpected action");
}

// A child feature that tells its parent about a milestone through a delegate action.
struct Stepper {
  struct State {
    int value = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  struct tapped {
    friend bool operator==(const tapped&, const tapped&) = default;
  };
  // The stepper sends this but does nothing with it; it exists for the parent's reducer to react
  // to.
  struct delegate {
    int reached = 0;
    friend bool operator==(const delegate&, const delegate&) = default;
  };
  using Action = std::variant<tapped, delegate>;
  static Effect<Action> reduce(State& state, const Action& action) {
    if (std::holds_alternative<delegate>(action)) return Effect<Action>::none();  // the parent's
    // Incremented before the test, so values 1 and 2 send nothing, 3 sends delegate{3}, and the
    // next one comes at 6.
    if (++state.value % 3 == 0) return Effect<Action>::send(delegate{state.value});
    return Effect<Action>::none();
  }
};

struct Parent {
  struct State {
    Stepper::State stepper;
    std::vector<int> seenByParent;  // the child's value when the parent saw each tap
    int milestones = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  // ActionCase reads the child's action from a member called `action`, so that name has to stay.
  struct stepper {
    Stepper::Action action;
    friend bool operator==(const stepper&, const stepper&) = default;
  };
  struct reset {
    friend bool operator==(const reset&, const reset&) = default;
  };
  using Action = std::variant<stepper, reset>;
  using StepperCase = ActionCase<Action, stepper>;

  static Effect<Action> core(State& state, const Action& action) {
    if (std::holds_alternative<reset>(action)) {
      // Replaces the child's state as well, since it is a part of this one.
      state = State{};
      return Effect<Action>::none();
    }
    // std::get throws on any other alternative; reset, the only other one, has returned above.
    const auto& child = std::get<stepper>(action).action;
    if (std::holds_alternative<Stepper::tapped>(child)) {
      // The child's reducer has already run for this action, so the first tap records 1, not 0.
      state.seenByParent.push_back(state.stepper.value);
    } else {
      ++state.milestones;
    }
    return Effect<Action>::none();
  }
  static Reducer<State, Action> reducer() {
    // The first four template arguments are spelled out because a plain function pointer cannot be
    // used to deduce the arguments of the Reducer parameters.
    return scopeReducer<State, Action, Stepper::State, Stepper::Action>(
        &State::stepper, &StepperCase::extract, &StepperCase::embed, &Stepper::reduce, &core);
  }
};

std::ostream& operator<<(std::ostream& os, const Parent::Action& action) {
  return os << (action.index() == 0 ? "stepper" : "reset");
}

TEST(Store, ChildReducesFirstAndReportsThroughItsDelegate) {
  TestStore<Parent::State, Parent::Action> store({}, Parent::reducer());
  auto tap = Parent::Action{Parent::stepper{Stepper::tapped{}}};
  store.send(tap, [](auto& s) {
    s.stepper.value = 1;
    s.seenByParent = {1};
  });
  store.send(tap, [](auto& s) {
    s.stepper.value = 2;
    s.seenByParent = {1, 2};
  });
  // The milestone is left out of this expectation: the delegate is queued by the tap's effect and
  // reduced as an action of its own, after the state following the tap was recorded.
  store.send(tap, [](auto& s) {
    s.stepper.value = 3;
    s.seenByParent = {1, 2, 3};
  });
  store.receive(Parent::Action{Parent::stepper{Stepper::delegate{3}}},
                [](auto& s) { s.milestones = 1; });
  store.finish();
}

TEST(Store, ObserversHearOnlyRealChangesOfWhatTheyRead) {
  ManualExecutor executor;
  Store<Parent::State, Parent::Action> store({}, Parent::reducer(), {&executor, {}});
  auto child = store.scope<Stepper::State, Stepper::Action>(&Parent::State::stepper,
                                                            &Parent::StepperCase::embed);
  std::vector<int> milestones;
  std::vector<int> values;
  int seenCount = 0;
  // observe() calls back once at registration, which accounts for the leading 0 in both lists and
  // the first 1 in seenCount.
  auto o1 = store.observe(&Parent::State::milestones, [&](int m) { milestones.push_back(m); });
  auto o2 = child.observe(&Stepper::State::value, [&](int v) { values.push_back(v); });
  auto o3 = store.observe([](const Parent::State& s) { return s.seenByParent.size(); },
                          [&](std::size_t) { ++seenCount; });

  // The scoped store wraps the tap into a Parent action and sends it to the shared core, so the
  // parent's observers are checked as well.
  child.send(Stepper::tapped{});
  child.send(Stepper::tapped{});
  // The stepper's value and the number of seen taps go from 2 to 0 and are reported; milestones
  // was 0 already, so its observer stays silent.
  store.send(Parent::reset{});
  store.send(Parent::reset{});  // nothing changes: nobody hears it
  o2.cancel();
  for (int i = 0; i < 3; ++i) child.send(Stepper::tapped{});  // the third reaches a milestone

  EXPECT_EQ(milestones, (std::vector<int>{0, 1}));
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 0}));
  // One call at registration, two taps, one effective reset, then three more taps: 7.
  EXPECT_EQ(seenCount, 1 + 2 + 1 + 3);
  EXPECT_EQ(child.state().value, 3);
}

TEST(Store, AnObserverThatSendsDoesNotNestReduction) {
  ManualExecutor executor;
  Store<Counter::State, Counter::Action> store({}, &Counter::reduce, {&executor, {}});
  std::vector<int> heard;
  auto observation = store.observe(&Counter::State::count, [&](int count) {
    heard.push_back(count);
    // The store is still processing, so this send only queues the action; the drain loop reduces
    // it and then notifies again with 2. The condition also ends the chain, since an unconditional
    // send would go on forever.
    if (count == 1) store.send(Counter::incrementTapped{});  // from inside a notification
  });
  store.send(Counter::incrementTapped{});
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 2}));
}

TEST(Store, DroppingTheStoreCancelsItsEffects) {
  auto clock = std::make_shared<TestClock>();
  ManualExecutor executor;
  {
    Store<Counter::State, Counter::Action> store(
        {}, &Counter::reduce,
        {&executor, [clock](DependencyValues& v) { v.set<ContinuousClockKey>(clock); }});
    store.send(Counter::timerToggled{});
    executor.runUntilIdle();
    EXPECT_EQ(clock->sleeperCount(), 1u);
  }
  // Destroying the store only requests cancellation. The sleeping task ends when the executor
  // runs, so the executor is declared outside the block and outlives the store.
  executor.runUntilIdle();
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

// As the program quits: effects that heed cancellation end on the executor's next turns, one that
// waits on work that does not is still counted until that work answers (its answer is dropped),
// and nothing reduced afterwards starts.
TEST(Store, ShuttingDownCancelsEveryEffectAndStartsNoMore) {
  auto clock = std::make_shared<TestClock>();
  // Holds the continuation of the suspended fetch, so that the test answers it by hand, long after
  // the cancellation.
  auto pending = std::make_shared<std::optional<Continuation<std::string>>>();
  ManualExecutor executor;
  Store<Counter::State, Counter::Action> store(
      {}, &Counter::reduce, {&executor, [clock, pending](DependencyValues& v) {
                               v.set<ContinuousClockKey>(clock);
                               v.set<FactClient>(FactClient{[pending](int) -> Task<std::string> {
                                 co_return co_await withContinuation<std::string>(
                                     [pending](Continuation<std::string> c) { *pending = c; });
                               }});
                             }});
  store.send(Counter::timerToggled{});
  store.send(Counter::factRequested{});
  executor.runUntilIdle();
  ASSERT_EQ(clock->sleeperCount(), 1u);
  ASSERT_TRUE(pending->has_value());
  store.send(Counter::incrementTapped{});
  store.send(Counter::timerToggled{});
  store.send(Counter::timerToggled{});  // a new timer, not started yet
  // The cancelled timer counts until its task has ended on the executor, so there are the old
  // timer, the fetch and the new timer.
  EXPECT_EQ(store.effectsInFlight(), 3u);

  store.shutDown();
  executor.runUntilIdle();
  EXPECT_EQ(clock->sleeperCount(), 0u);
  EXPECT_EQ(store.effectsInFlight(), 1u) << "only the fetch that ignores cancellation";
  // Actions are still reduced after the shutdown: this toggle turns the timer flag off and the
  // next turns it on again, but the effect that the second one returns is not launched.
  store.send(Counter::timerToggled{});
  store.send(Counter::timerToggled{});
  executor.runUntilIdle();
  EXPECT_EQ(clock->sleeperCount(), 0u);
  EXPECT_EQ(store.effectsInFlight(), 1u);

  (*pending)->resume("too late");
  pending->reset();  // it leads back to the dependencies that hold it
  executor.runUntilIdle();
  EXPECT_EQ(store.effectsInFlight(), 0u);
  // The shutdown had marked the fetch as cancelled, so the late answer ends its task without
  // changing the state.
  EXPECT_EQ(store.state().fact, std::nullopt);
  EXPECT_EQ(store.state().count, 1);
}

// An effect started at once has run up to its first suspension before the observers hear of the
// change that asked for it, and goes on from there on the store's executor, as any effect does;
// the others start on the executor's next turn.
TEST(Store, AnEffectStartedAtOnceRunsBeforeTheObserversAndGoesOnOnTheStoresExecutor) {
  struct Shown {
    bool operator==(const Shown&) const = default;
  };
  using Action = std::variant<Shown>;
  struct State {
    int shown = 0;
    bool operator==(const State&) const = default;
  };
  auto clock = std::make_shared<TestClock>();
  auto log = std::make_shared<std::vector<std::string>>();
  auto reduce = [clock, log](State& s, const Action&) {
    ++s.shown;
    // Merged ahead of the other effect on purpose for the check: it is launched first, yet only
    // scheduled, so "at once" is logged before it.
    auto later = Effect<Action>::run([log](Send<Action>) -> Task<void> {
      log->push_back("later");
      co_return;
    });
    auto atOnce = Effect<Action>::run([clock, log](Send<Action>) -> Task<void> {
                    log->push_back("at once");
                    co_await clock->sleep(1s);
                    log->push_back("after its sleep");
                  }).startedAtOnce();
    return Effect<Action>::merge(std::move(later), std::move(atOnce));
  };
  ManualExecutor executor;
  Store<State, Action> store({}, reduce, {&executor, {}});
  auto observation = store.observe(&State::shown, [log](int shown) {
    // Skips the call made at registration, where shown is still 0.
    if (shown > 0) log->push_back("observed");
  });

  store.send(Shown{});
  // The immediate effect runs while the action is being reduced, and observers are notified only
  // once the queue is empty. "later" is missing because the executor has not run yet.
  EXPECT_EQ(*log, (std::vector<std::string>{"at once", "observed"}));
  executor.runUntilIdle();
  clock->advance(1s);
  EXPECT_EQ(log->back(), "later");  // woken, it waits for the store's executor
  executor.runUntilIdle();
  EXPECT_EQ(*log, (std::vector<std::string>{"at once", "observed", "later", "after its sleep"}));
}

TEST(Store, CancelIdsOfDifferentEnumerationsNeverMeet) {
  // Both enumerators have the value 0, so only their types can keep the ids apart.
  enum class A { x };
  enum class B { x };
  EXPECT_NE(CancelID(A::x), CancelID(B::x));
  EXPECT_EQ(CancelID(A::x, 7), CancelID(A::x, 7));
  EXPECT_NE(CancelID(A::x, 7), CancelID(A::x, 8));
  // Simply joining the parts with a semicolon would give "a;b" for both; the ids must still
  // differ.
  EXPECT_NE(CancelID(std::string("a;b")), CancelID(std::string("a"), std::string("b")));
}

}  // namespace
}  // namespace platform
