#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <unordered_set>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using namespace std::chrono_literals;
using Kind = Permission::Kind;
using Status = Permission::Status;
using F = PermissionsFeature;

// The system as the grant tests see it.
struct System {
  bool trusted = false;
  int prompts = 0;
  int screenRequests = 0;
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();

  platform::DependencySetup dependencies() {
    return [this](platform::DependencyValues& v) {
      auto ax = std::make_shared<Ulmora::AXClientMock>();
      ax->_isProcessTrusted = [this] { return trusted; };
      ax->_isProcessTrustedWithOptions = [this](Ulmora::CFDictionaryRef) {
        ++prompts;
        return trusted;
      };
      v.set<Ulmora::AXClientKey>(ax);
      QuorKit::CGWindowClient windows;
      windows.preflightScreenCaptureAccess = [] { return true; };
      windows.requestScreenCaptureAccess = [this] {
        ++screenRequests;
        return true;
      };
      v.set<QuorKit::CGWindowClient>(windows);
      v.set<platform::ContinuousClockKey>(clock);
    };
  }
};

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
  std::unordered_set<Permission> set{a, b};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(Permission::kindFromRawValue(2), Kind::fullDiskAccess);
  EXPECT_FALSE(Permission::kindFromRawValue(3));
  EXPECT_FALSE(Permission::kindFromRawValue(-1));
}

TEST(PermissionsState, RowsKeepDeclarationOrderAndADuplicateKindTakesItsLastValues) {
  Permission again = accessibility(false);
  again.reason = "second";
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
  store.send(F::popoverToggled{Kind::accessibility, false});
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
  store.send(F::onAppear{}, [](F::State& s) {
    s.permissions[0].permission.status = Status::granted;
    s.permissions[1].permission.status = Status::granted;
  });
  EXPECT_EQ(system.prompts, 0);
}

TEST(PermissionsFeature, RequestingAccessibilitySwitchesTheBusOnAndPollsEverySecondUntilGranted) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  EXPECT_EQ(system.prompts, 1);
  system.clock->advance(1s);
  store.executor().runUntilIdle();
  system.clock->advance(1s);  // not yet granted: nothing is sent
  store.executor().runUntilIdle();
  system.trusted = true;
  system.clock->advance(999ms);
  store.executor().runUntilIdle();
  EXPECT_EQ(store.effectsInFlight(), 1u) << "the poll tests only on its one-second ticks";
  system.clock->advance(1ms);
  store.receive(F::pollingEnded{},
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
  EXPECT_EQ(system.prompts, 0);
  system.clock->advance(1s);
  store.receive(F::pollingEnded{},
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
}

TEST(PermissionsFeature, ComingBackActiveRefreshesAndCancelsEveryRunningPoll) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({accessibility(), recording()}),
                                                 &F::reduce, system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  store.send(F::authorizeButtonClicked{Kind::accessibility});
  EXPECT_EQ(store.effectsInFlight(), 2u);
  store.send(F::appearsActiveChange{false});
  EXPECT_EQ(store.effectsInFlight(), 2u);
  store.send(F::appearsActiveChange{true}, [](F::State& s) {
    s.permissions[0].permission.status = Status::denied;
    s.permissions[1].permission.status = Status::granted;
  });
  system.trusted = true;
  system.clock->advance(5s);
  EXPECT_EQ(store.effectsInFlight(), 0u);
}

TEST(PermissionsFeature, RecordingIsRequestedInAnEffectAndReportsGranted) {
  System system;
  platform::TestStore<F::State, F::Action> store(F::State({recording()}), &F::reduce,
                                                 system.dependencies());
  store.send(F::authorizeButtonClicked{Kind::recording},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  EXPECT_EQ(system.screenRequests, 1);
  system.clock->advance(1s);
  store.receive(F::pollingEnded{},
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
}

}  // namespace
}  // namespace QuorKitPrivate
