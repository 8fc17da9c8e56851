/*
 * Checks the permission model, its state and its reducer with mock clients and a clock moved by
 * hand. System is the shared fake: a test sets its flags, the dependencies it supplies answer from
 * them, and its counters record what the feature called. A typical request test sends an action
 * with the state change it expects, lets background work settle, moves the clock, and receives the
 * resulting actions in order. The advance helper first waits until the polls are asleep, since
 * time moved earlier would not wake them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using namespace std::chrono_literals;
using Kind = Permission::Kind;
using Status = Permission::Status;
using F = PermissionsFeature;

// The system as the grant tests see it. The tests and requests run on the background pool.
struct System {
  // Atomic because a test changes these on its own thread while grant tests use them on the
  // background pool.
  std::atomic<bool> trusted = false;
  std::atomic<bool> answers = true;  // false: the trust check cannot be made
  std::atomic<int> prompts = 0;
  std::atomic<int> screenRequests = 0;
  std::atomic<int> checks = 0;
  std::atomic<bool> onMainThread = false;  // a grant test ran on the main executor
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();

  bool trust() {
    // Counted before the throw, so a check that fails still shows that the poll asked.
    ++checks;
    if (platform::currentExecutor() == &platform::mainExecutor()) onMainThread = true;
    if (!answers) throw Ulmora::AXClientError(Ulmora::AXClientError::cannotComplete);
    return trusted;
  }

  platform::DependencySetup dependencies() {
    // The lambdas capture this, so a System must outlive the store built from it. The tests
    // declare it first, which destroys it last.
    return [this](platform::DependencyValues& v) {
      auto ax = std::make_shared<Ulmora::AXClientMock>();
      ax->_isProcessTrusted = [this] { return trust(); };
      ax->_isProcessTrustedWithOptions = [this](Ulmora::CFDictionaryRef) {
        ++prompts;
        // load() makes the lambda return a bool; returning the atomic itself would deduce a type
        // that cannot be copied.
        return trusted.load();
      };
      v.set<Ulmora::AXClientKey>(ax);
      QuorKit::CGWindowClient windows;
      // Recording is granted from the first check, independently of the trusted flag, so tests can
      // tell the two kinds apart.
      windows.preflightScreenCaptureAccess = [] { return true; };
      windows.requestScreenCaptureAccess = [this] {
        ++screenRequests;
        return true;
      };
      v.set<QuorKit::CGWindowClient>(windows);
      // The store gets the same clock object that the test holds, so moving system.clock wakes the
      // feature's polls.
      v.set<platform::ContinuousClockKey>(clock);
    };
  }
};

using Store = platform::TestStore<F::State, F::Action>;

// Runs the store's effects until `done` holds: the grant tests answer from the background pool.
void settle(Store& store, const std::function<bool()>& done) {
  // ASSERT_TRUE needs a void function and leaves only this helper: a timeout is recorded as a
  // failure while the calling test runs on.
  ASSERT_TRUE(testsupport::waitUntil(done, std::chrono::seconds(30),
                                     [&] { store.executor().runUntilIdle(); }));
}
void settle(Store& store, std::size_t effectsLeft) {
  // The count must match exactly. Waiting for 1 shows that a poll is still running, and waiting
  // for 0 that it has ended or been cancelled.
  settle(store, [&] { return store.effectsInFlight() == effectsLeft; });
}

// Moves the clock once `sleepers` polls sleep on it: between two ticks they test on the
// background pool.
void advance(Store& store, platform::TestClock& clock, platform::Clock::Duration by,
             std::size_t sleepers = 1) {
  // With a duration of 0s the helper moves no time and serves only as a wait until the polls sleep
  // again, which means the previous tick's test is over.
  settle(store, [&] { return clock.sleeperCount() == sleepers; });
  clock.advance(by);
}

F::statusesChecked checked(std::vector<std::pair<Kind, Status>> statuses) {
  return {std::move(statuses)};
}

Permission accessibility(bool required = true) {
  return {Kind::accessibility, "Reads the menus of other applications.", required, std::nullopt};
}
Permission recording() {
  return {Kind::recording, "Sees windows.", false, std::nullopt};
}

TEST(PermissionModel, IdentityIsTheKindButEqualityAndHashCoverEveryField) {
  Permission a = accessibility();
  Permission b = a;
  b.status = Status::granted;
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  // Two elements although the ids match: a set of permissions does not merge entries of one kind
  // that differ in status.
  std::unordered_set<Permission> set{a, b};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(Permission::kindFromRawValue(2), Kind::fullDiskAccess);
  EXPECT_FALSE(Permission::kindFromRawValue(3));
  EXPECT_FALSE(Permission::kindFromRawValue(-1));
}

TEST(PermissionsState, RowsKeepDeclarationOrderAndADuplicateKindTakesItsLastValues) {
  Permission again = accessibility(false);
  again.reason = "second";
  // Three declarations give two rows. The repeated kind keeps row 0, where it was first declared,
  // but takes the later reason and required flag.
  F::State state({accessibility(), recording(), again});
  ASSERT_EQ(state.permissions.size(), 2u);
  EXPECT_EQ(state.permissions[0].permission, again);
  EXPECT_EQ(state.permissions[1].permission.kind, Kind::recording);
}

TEST(PermissionsState, SectionsAndTheRequiredGrantRule) {
  struct Case {
    std::vector<Permission> declared;
    std::vector<std::string> labels;
    bool granted;
  };
  Permission grantedRequired = accessibility();
  grantedRequired.status = Status::granted;
  Permission inProgress = accessibility();
  inProgress.status = Status::inProgress;
  // With nothing required, the rule holds even for an empty list. A request in progress does not
  // count as a grant. Required comes first even when declared second, and a section without rows
  // is left out.
  const Case cases[] = {
      {{}, {}, true},
      {{recording()}, {"Recommended"}, true},
      {{recording(), accessibility()}, {"Required", "Recommended"}, false},
      {{inProgress}, {"Required"}, false},
      {{grantedRequired, recording()}, {"Required", "Recommended"}, true},
  };
  for (const auto& c : cases) {
    F::State state(c.declared);
    std::vector<std::string> labels;
    for (const auto& section : state.sections()) labels.push_back(section.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(state.requiredPermissionsGranted(), c.granted);
  }
}

TEST(PermissionsFeature, InfoPopoverFlipsAndIsSetAndIgnoresUnknownKinds) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::infoButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].isInfoPopoverShown = true; });
  store.send(F::infoButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].isInfoPopoverShown = false; });
  // The popover is already hidden, so setting it to false declares no state change.
  store.send(F::popoverToggled{Kind::accessibility, false});
  // Neither kind has a row in this state, so both actions must leave it alone and start no effect,
  // which the count below confirms.
  store.send(F::infoButtonClicked{Kind::recording});
  store.send(F::authorizeButtonClicked{Kind::fullDiskAccess});
  EXPECT_EQ(store.effectsInFlight(), 0u);
}

TEST(PermissionsFeature, AppearingLearnsEveryStatusAtOnce) {
  System system;
  system.trusted = true;
  platform::TestStore<F::State, F::Action> store(
      F::State({accessibility(), {Kind::fullDiskAccess, "", false, std::nullopt}}), &F::reduce,
      system.dependencies());
  store.send(F::onAppear{});
  settle(store, 0);
  // One action carries both kinds, in row order. Nothing in System answers for fullDiskAccess, yet
  // it is expected as granted.
  store.receive(
      checked({{Kind::accessibility, Status::granted}, {Kind::fullDiskAccess, Status::granted}}),
      [](F::State& s) {
        s.permissions[0].permission.status = Status::granted;
        s.permissions[1].permission.status = Status::granted;
      });
  EXPECT_EQ(system.prompts, 0);
  EXPECT_FALSE(system.onMainThread) << "a grant test ran on the main thread";
}

// A trust check that cannot be made (the session bus does not answer) is neither granted nor
// denied, and the main thread never waits for it.
TEST(PermissionsFeature, ACheckThatCannotBeMadeIsReportedAsSuchOffTheMainThread) {
  System system;
  system.answers = false;
  Store store(F::State({accessibility(), recording()}), &F::reduce, system.dependencies());
  store.send(F::onAppear{});
  settle(store, 0);
  // The failure stays with its own kind: recording is still reported in the same action.
  store.receive(
      checked({{Kind::accessibility, Status::checkFailed}, {Kind::recording, Status::granted}}),
      [](F::State& s) {
        s.permissions[0].permission.status = Status::checkFailed;
        s.permissions[1].permission.status = Status::granted;
      });
  EXPECT_FALSE(store.state().requiredPermissionsGranted());

  // The poll of a request keeps asking; once the bus answers, the row follows.
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  settle(store, 1);
  // Taken while only the poll is left. The tick below must raise it, and the 0s step makes sure
  // that the tick's check has finished before the comparison.
  const int before = system.checks;
  advance(store, *system.clock, 1s);
  advance(store, *system.clock, 0s);  // tested, and asleep again: the poll goes on
  EXPECT_GT(system.checks, before);
  // The poll is asleep here, so its next tick sees both flags changed, whichever is set first.
  system.answers = true;
  system.trusted = true;
  advance(store, *system.clock, 1s);
  settle(store, 0);
  store.receive(F::pollingEnded{});
  // The refresh after a poll reports every row, not just the requested one. Recording was granted
  // already, so only accessibility changes.
  store.receive(
      checked({{Kind::accessibility, Status::granted}, {Kind::recording, Status::granted}}),
      [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
  EXPECT_FALSE(system.onMainThread) << "a grant test ran on the main thread";
}

TEST(PermissionsFeature, RequestingAccessibilitySwitchesTheBusOnAndPollsEverySecondUntilGranted) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  settle(store, 1);  // the request has been made; the poll runs
  EXPECT_EQ(system.prompts, 1);
  advance(store, *system.clock, 1s);
  advance(store, *system.clock, 1s);  // not yet granted: nothing is sent
  advance(store, *system.clock, 0s);  // the second test has been made
  // Two ticks have passed, so the clock stands at 2 s and the poll sleeps until 3 s. Moving to
  // 2.999 s must leave it asleep despite the grant, and the last millisecond wakes it. Without the
  // 0s step above, the second test might still be running and see the grant too early.
  system.trusted = true;
  advance(store, *system.clock, 999ms);
  store.executor().runUntilIdle();
  EXPECT_EQ(store.effectsInFlight(), 1u) << "the poll tests only on its one-second ticks";
  advance(store, *system.clock, 1ms);
  settle(store, 0);
  store.receive(F::pollingEnded{});
  store.receive(checked({{Kind::accessibility, Status::granted}}),
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
  EXPECT_EQ(store.effectsInFlight(), 0u);
}

TEST(PermissionsFeature, AnAlreadyGrantedRequestShowsNoPromptAndEndsAfterOneTick) {
  System system;
  system.trusted = true;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  // The poll starts even though access is granted already; the row stays in progress until the
  // first tick tests it.
  settle(store, 1);
  EXPECT_EQ(system.prompts, 0);
  advance(store, *system.clock, 1s);
  settle(store, 0);
  store.receive(F::pollingEnded{});
  store.receive(checked({{Kind::accessibility, Status::granted}}),
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
}

TEST(PermissionsFeature, ComingBackActiveRefreshesAndCancelsEveryRunningPoll) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility(), recording()}),
                                                 &F::reduce, system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  // The row is already in progress, so no state change is declared, but the second click still
  // starts its own request and poll.
  store.send(F::authorizeButtonClicked{Kind::accessibility});
  settle(store, 2);  // both requests made; two polls run
  // Becoming inactive must leave both polls running; only the change to active below cancels them.
  store.send(F::appearsActiveChange{false});
  EXPECT_EQ(store.effectsInFlight(), 2u);
  store.send(F::appearsActiveChange{true});
  // The clock has not moved and nothing was granted, so reaching zero shows that both polls were
  // cancelled. The refresh then replaces the in-progress status with denied.
  settle(store, 0);
  store.receive(
      checked({{Kind::accessibility, Status::denied}, {Kind::recording, Status::granted}}),
      [](F::State& s) {
        s.permissions[0].permission.status = Status::denied;
        s.permissions[1].permission.status = Status::granted;
      });
  system.trusted = true;
  // Moved directly, because the helper would wait for a sleeper and none should be left. A poll
  // that survived would wake now and see the grant.
  system.clock->advance(5s);
  store.executor().runUntilIdle();
  EXPECT_EQ(store.effectsInFlight(), 0u);
}

TEST(PermissionsFeature, RecordingIsRequestedInAnEffectAndReportsGranted) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({recording()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::recording},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  // Read without settling first: the request must already have been made when send returns, unlike
  // the accessibility request, which runs on the background pool.
  EXPECT_EQ(system.screenRequests, 1);
  advance(store, *system.clock, 1s);
  settle(store, 0);
  store.receive(F::pollingEnded{});
  store.receive(checked({{Kind::recording, Status::granted}}),
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
}

}  // namespace
}  // namespace QuorKitPrivate
