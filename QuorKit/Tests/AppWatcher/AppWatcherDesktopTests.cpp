/*
 * Runs the live application watcher against two real processes on a desktop session and checks the
 * order of what it reports. Events pile up in a collector while the test pumps until an expected
 * one appears. Mousepad is made active first, then the sample application, so that the second
 * switch has a known loser and a known winner; finally the sample is stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Features/AppWatcher/AppWatcher.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"
#include "TestSupport/AppProcess.h"

namespace {

using namespace QuorKit;
using Kind = AppWatcherEvent::Kind;
using desktoptest::Collector;
using desktoptest::pumpUntil;

TEST(AppWatcherDesktop, SwitchingBetweenTwoApplicationsReportsTheLoserThenTheWinner) {
  auto mousepadProcess = testsupport::startMousepad();
  auto sampleProcess = testsupport::startSampleApp();
  auto running = NSRunningApplicationClient::liveValue();
  Collector<AppWatcherEvent> events(AppWatcherClient::liveValue().events());
  auto has = [&](Kind kind, const NSRunningApplicationPtr& app) {
    const auto& items = events.items();
    return std::find(items.begin(), items.end(), AppWatcherEvent::make(kind, app)) != items.end();
  };
  // The first event lists both applications; the events carry the workspace's own objects.
  ASSERT_FALSE(events.items().empty());
  const auto first = events.items().front();
  ASSERT_EQ(first.kind, Kind::launched);
  auto byPid = [&](pid_t pid) {
    auto it = std::find_if(first.applications.begin(), first.applications.end(),
                           [&](const auto& app) { return app->processIdentifier() == pid; });
    // Gives null for a process that the first event did not list, which the assertion below turns
    // into a failure.
    return it == first.applications.end() ? nullptr : *it;
  };
  auto mousepad = byPid(mousepadProcess.pid());
  auto sample = byPid(sampleProcess.pid());
  ASSERT_TRUE(mousepad && sample);
  // Shared pointers compare by address, so this requires the very same object. The event searches
  // rely on that identity too.
  EXPECT_EQ(running.initWithPID(mousepadProcess.pid()), mousepad);

  // Mousepad has to own the menu bar before the switch, or it could not be reported as losing it.
  ASSERT_TRUE(running.activate(mousepad, 0));
  ASSERT_TRUE(pumpUntil([&] { return has(Kind::ownedMenuBar, mousepad); }));
  // Remembers where the switch begins. The sample may have been active while starting up, and such
  // earlier events must not satisfy the searches below.
  const auto mark = events.items().size();
  ASSERT_TRUE(running.activate(sample, 0));
  auto hasSinceMark = [&](Kind kind, const NSRunningApplicationPtr& app) {
    const auto& items = events.items();
    return std::find(items.begin() + static_cast<long>(mark), items.end(),
                     AppWatcherEvent::make(kind, app)) != items.end();
  };
  // Being active and owning the menu bar are separate roles reported by separate events, so both
  // have to arrive before the list is copied.
  ASSERT_TRUE(pumpUntil([&] {
    return hasSinceMark(Kind::ownedMenuBar, sample) && hasSinceMark(Kind::activated, sample);
  }));

  // Each change reports the application that lost the role, immediately followed by the winner.
  std::vector<AppWatcherEvent> after(events.items().begin() + static_cast<long>(mark),
                                     events.items().end());
  auto adjacent = [&](Kind lost, Kind gained) {
    // Writing the bound as i + 1 < size keeps it right for an empty list, where size - 1 would
    // wrap around.
    for (std::size_t i = 0; i + 1 < after.size(); ++i) {
      if (after[i] == AppWatcherEvent::make(lost, mousepad) &&
          after[i + 1] == AppWatcherEvent::make(gained, sample)) {
        return true;
      }
    }
    return false;
  };
  // What came, as kind and process, for the failure messages.
  std::string seen;
  for (const auto& e : after) {
    seen += " " + std::to_string(static_cast<int>(e.kind)) + "/" +
            (e.application ? std::to_string(e.application->processIdentifier()) : "-");
  }
  EXPECT_TRUE(adjacent(Kind::deactivated, Kind::activated)) << "events:" << seen;
  EXPECT_TRUE(adjacent(Kind::disownedMenuBar, Kind::ownedMenuBar)) << "events:" << seen;

  // Quitting reports termination once.
  sampleProcess.stop();
  // Searches the whole history, as the sample has not been terminated before.
  ASSERT_TRUE(pumpUntil([&] { return has(Kind::terminated, sample); }));
  EXPECT_EQ(std::count(events.items().begin(), events.items().end(),
                       AppWatcherEvent::make(Kind::terminated, sample)),
            1);
}

}  // namespace
