/*
 * Runs the onboarding reducer in a TestStore, without a window, and checks the state after each
 * action. A test makes a World, gives its dependencies() to the store and sends actions; the
 * closure passed to send or receive makes the change that is expected of the state. What leaves
 * the reducer, the onboarded flag and the end of the modal loop, shows up in World's counters.
 * Permission checks answer from a background pool, so a test waits for them before it receives
 * their result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingFeature.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using Kind = Permission::Kind;
using Status = Permission::Status;
using O = OnboardingFeature;
using P = PermissionsFeature;

// The clients' closures capture this, so a World has to outlive the store that uses them; each
// test declares it first, which destroys it last.
struct World {
  std::atomic<bool> trusted = false;  // read by the grant tests on the background pool
  // Counted, not just flagged, so that a second write or stop would fail a test that expects
  // exactly 1.
  int onboardedWrites = 0;
  int stops = 0;
  platform::DependencySetup dependencies() {
    return [this](platform::DependencyValues& v) {
      auto ax = std::make_shared<Ulmora::AXClientMock>();
      // Both trust questions read the same flag, so asking with options grants nothing by itself:
      // access changes only when a test sets trusted.
      ax->_isProcessTrusted = [this] { return trusted.load(); };
      ax->_isProcessTrustedWithOptions = [this](Ulmora::CFDictionaryRef) { return trusted.load(); };
      v.set<Ulmora::AXClientKey>(ax);
      // No test here keeps hold of this clock or advances it, so anything that sleeps on it stays
      // asleep.
      v.set<platform::ContinuousClockKey>(std::make_shared<platform::TestClock>());
      OnboardingClient onboarding;
      onboarding.getIsOnboarded = [this] { return onboardedWrites > 0; };
      onboarding.setIsOnboarded = [this] { ++onboardedWrites; };
      v.set<OnboardingClient>(onboarding);
      QuorKit::NSApplicationClient application;
      application.stopModal = [this] { ++stops; };
      v.set<QuorKit::NSApplicationClient>(application);
    };
  }
};

// Its kind is the one whose status follows World's trusted flag, so setting that flag is enough to
// grant it at the next check.
Permission required() {
  return {Kind::accessibility, "Menus.", true, std::nullopt};
}

TEST(OnboardingClient, TheFlagIsTheDidOnboardDefault) {
  std::map<std::string, bool> stored;
  QuorKit::UserDefaultsClient defaults;
  // count comes first because stored[key] would insert a missing key, and the comparison of the
  // whole map below would then see an entry that nobody wrote.
  defaults.bool_ = [&](std::string key) { return stored.count(key) ? stored[key] : false; };
  defaults.setBool = [&](bool value, std::string key) { stored[key] = value; };
  platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<QuorKit::UserDefaultsClient>(defaults); },
      [&] {
        // Made and used inside the scope, so it meets the fake defaults whether it looks them up
        // on creation or on each call.
        auto client = OnboardingClient::liveValue();
        EXPECT_FALSE(client.getIsOnboarded());
        client.setIsOnboarded();
        EXPECT_TRUE(client.getIsOnboarded());
      });
  // Comparing the whole map shows that one key was written and no other was touched.
  EXPECT_EQ(stored, (std::map<std::string, bool>{{"didOnboard", true}}));
}

// Clicks Done three times: with the status unknown, denied and granted. The first two must only
// open the refusal, and the third must write the flag once and stop the loop once.
TEST(OnboardingFeature, DoneIsRefusedUntilTheRequiredPermissionIsGrantedThenCompletes) {
  World world;
  platform::TestStore<O::State, O::Action> store(O::State({required()}), &O::reduce,
                                                 world.dependencies());
  EXPECT_TRUE(store.state().shouldShowPermissionsSection);
  EXPECT_EQ(store.state().popoverText, "All required permissions must be granted.");
  // Not yet determined counts as missing.
  store.send(O::doneButtonClicked{}, [](O::State& s) { s.isPopoverShown = true; });
  store.send(O::isPopoverShownChanged{false}, [](O::State& s) { s.isPopoverShown = false; });
  // The grant tests answer from the background pool.
  const auto refreshed = [&] {
    // The main executor has to be run while waiting: the pool's answers come back through it, and
    // without that the effects would stay in flight until the timeout.
    return testsupport::waitUntil([&] { return store.effectsInFlight() == 0; },
                                  std::chrono::seconds(30),
                                  [&] { store.executor().runUntilIdle(); });
  };
  // Sent without a closure, so no change is expected yet; the new status comes only with
  // statusesChecked.
  store.send(O::permissions{P::onAppear{}});
  ASSERT_TRUE(refreshed());
  store.receive(
      O::permissions{P::statusesChecked{{{Kind::accessibility, Status::denied}}}},
      [](O::State& s) { s.permissions.permissions[0].permission.status = Status::denied; });
  store.send(O::doneButtonClicked{}, [](O::State& s) { s.isPopoverShown = true; });
  EXPECT_EQ(world.onboardedWrites, 0);

  // Set before the action that starts the new check, since the pool may read it at once.
  world.trusted = true;
  store.send(O::permissions{P::appearsActiveChange{true}});
  ASSERT_TRUE(refreshed());
  store.receive(
      O::permissions{P::statusesChecked{{{Kind::accessibility, Status::granted}}}},
      [](O::State& s) { s.permissions.permissions[0].permission.status = Status::granted; });
  // The refusal opened by the second click is still up, so completing has to close it as well.
  store.send(O::doneButtonClicked{}, [](O::State& s) { s.isPopoverShown = false; });
  EXPECT_EQ(world.onboardedWrites, 1);
  EXPECT_EQ(world.stops, 1);
}

TEST(OnboardingFeature, WithoutRequiredPermissionsTheFirstClickCompletes) {
  for (const auto& declared :
       {std::vector<Permission>{}, std::vector<Permission>{{Kind::recording, "", false, {}}}}) {
    World world;
    platform::TestStore<O::State, O::Action> store(O::State(declared), &O::reduce,
                                                   world.dependencies());
    // The optional permission still brings up the section, though it does not hold Done back.
    EXPECT_EQ(store.state().shouldShowPermissionsSection, !declared.empty());
    store.send(O::doneButtonClicked{});
    EXPECT_EQ(world.onboardedWrites, 1);
    EXPECT_EQ(world.stops, 1);
  }
}

TEST(OnboardingFeature, QuitEndsTheWindowWithoutOnboarding) {
  World world;
  platform::TestStore<O::State, O::Action> store(O::State({required()}), &O::reduce,
                                                 world.dependencies());
  store.send(O::doneButtonClicked{}, [](O::State& s) { s.isPopoverShown = true; });
  // Quit with the refusal open closes it too and stops the loop, but leaves the flag unwritten.
  store.send(O::quitButtonClicked{}, [](O::State& s) { s.isPopoverShown = false; });
  EXPECT_EQ(world.onboardedWrites, 0);
  EXPECT_EQ(world.stops, 1);
}

// Each Escape closes one popover, so two shown together need two: whichever is asked for last
// shows alone, the refusal included.
TEST(OnboardingFeature, OnlyOnePopoverShowsAtATime) {
  World world;
  platform::TestStore<O::State, O::Action> store(
      O::State({required(), {Kind::recording, "Windows.", false, std::nullopt}}), &O::reduce,
      world.dependencies());
  // Returns a reference into the expected state so the closures can assign through it. The row
  // pointer is dereferenced unchecked, so kind must be one of the two declared above.
  const auto info = [](O::State& s, Kind kind) -> bool& {
    return s.permissions.row(kind)->isInfoPopoverShown;
  };
  store.send(O::permissions{P::infoButtonClicked{Kind::accessibility}},
             [&](O::State& s) { info(s, Kind::accessibility) = true; });
  // Return on "Start using" with access missing: the refusal replaces the reason.
  store.send(O::doneButtonClicked{}, [&](O::State& s) {
    s.isPopoverShown = true;
    info(s, Kind::accessibility) = false;
  });
  // The reason asked for again replaces the refusal, and another row's reason replaces it.
  store.send(O::permissions{P::infoButtonClicked{Kind::accessibility}}, [&](O::State& s) {
    s.isPopoverShown = false;
    info(s, Kind::accessibility) = true;
  });
  store.send(O::permissions{P::popoverToggled{Kind::recording, true}}, [&](O::State& s) {
    info(s, Kind::accessibility) = false;
    info(s, Kind::recording) = true;
  });
  // A row's popover hidden leaves the others as they are.
  store.send(O::permissions{P::popoverToggled{Kind::accessibility, false}});
  // A second click on an open reason closes it, and with no popover left the refusal stays closed.
  store.send(O::permissions{P::infoButtonClicked{Kind::recording}},
             [&](O::State& s) { info(s, Kind::recording) = false; });
}

}  // namespace
}  // namespace QuorKitPrivate
