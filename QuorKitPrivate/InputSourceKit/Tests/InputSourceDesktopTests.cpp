/*
 * Runs the live client against a real X server: sets up two layouts, prefers the second, and
 * follows the locked group as the preferred layout is activated and the old one restored. It needs
 * a display and the `setxkbmap` command, and it changes the server's layouts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"
#include "TestSupport/WaitUntil.h"

namespace QuorKitPrivate {
namespace {

// The X server's locked group, once it equals `group` (XKB applies a lock asynchronously).
int waitForGroup(int group) {
  // Returned as it is if no keyboard could be read in time; no group has this number, so the
  // caller's comparison fails.
  int now = -1;
  testsupport::waitUntil(
      [&] {
        if (auto keyboard = QuorKit::xkb::readKeyboard()) now = keyboard->currentGroup;
        return now == group;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(20));
  return now;
}

TEST(InputSourcesOnX11, ThePanelTypesInThePreferredLayoutAndGivesTheOldOneBack) {
  // Gives a known start: "us" is group 0 and "de" is group 1, with group 0 locked.
  ASSERT_EQ(std::system("setxkbmap -layout us,de"), 0);
  ASSERT_EQ(waitForGroup(0), 0);
  platform::ManualExecutor executor;
  platform::setMainExecutor(&executor);
  {
    auto client = InputSourceServiceClient::liveValue();
    // Has to come first, as it fills the list in which the preferred layout is looked up.
    auto lists = client.start();
    auto first =
        platform::blockingWait([](platform::AsyncStream<std::vector<InputSource>>& s)
                                   -> platform::Task<std::optional<std::vector<InputSource>>> {
          auto value = co_await s.next();
          co_return value;
        }(lists));
    ASSERT_TRUE(first);
    std::optional<InputSource> german;
    for (const auto& s : *first) {
      if (s.id == "xkb:de") german = s;
    }
    ASSERT_TRUE(german) << "setxkbmap's second group is listed";
    EXPECT_EQ(first->size(), 2u);

    client.setPreferredInputSource(german);
    EXPECT_EQ(client.getPreferredInputSource(), german);
    EXPECT_EQ(waitForGroup(0), 0) << "storing a preference switches nothing";
    client.activatePreferredSource();
    EXPECT_EQ(waitForGroup(1), 1);
    client.restorePreviousSource();
    EXPECT_EQ(waitForGroup(0), 0);
    // The preference is kept in the user defaults, so it is cleared to leave none behind for later
    // runs.
    client.setPreferredInputSource(std::nullopt);
  }
  // Runs what is still queued before the executor is unset and destroyed.
  executor.runUntilIdle();
  platform::setMainExecutor(nullptr);
}

}  // namespace
}  // namespace QuorKitPrivate
