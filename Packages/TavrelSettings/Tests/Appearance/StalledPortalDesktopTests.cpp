// The desktop's appearance settings with a portal that takes calls and never answers, on the
// session's private bus: the themes are built while views paint, so reading the settings must
// never wait for the portal; the portal is asked once, and its change signal is followed.

#include <gtest/gtest.h>

#include <algorithm>

#include "Packages/TavrelSettings/Public/Theme.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/DesktopAppearancePortal.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "TestSupport/QtWait.h"
#include "TestSupport/StalledPortal.h"

namespace TavrelSettings {
namespace {

using namespace std::chrono_literals;

std::size_t readsOf(const testsupport::StalledPortal& portal, const std::string& key) {
  const auto calls = portal.calls();
  return static_cast<std::size_t>(
      std::count(calls.begin(), calls.end(),
                 "org.freedesktop.portal.Settings.Read org.freedesktop.appearance " + key));
}

TEST(StalledPortal, SettingsAreReadOnceAndTheChangeSignalIsFollowedWithoutAnotherRead) {
  testsupport::StalledPortal portal;
  settingstests::app();
  platform::withDependencies(
      [](platform::DependencyValues& values) {
        values.set<QuorKit::DesktopAppearancePortal>(QuorKit::DesktopAppearancePortal::liveValue());
      },
      [&] {
        const auto application = QuorKit::NSApplicationClient::liveValue();
        const auto isDark = [&] { return application.currentAppearance().isDark(); };
        int changes = 0;
        const auto observed =
            platform::dependency<QuorKit::DesktopAppearancePortal>().observe([&] { ++changes; });

        // Painting asks for the colours again and again; the portal is asked once for each
        // setting.
        currentSystemColors();
        ASSERT_TRUE(testsupport::waitUntilDispatching([&] {
          currentSystemColors();
          return readsOf(portal, "color-scheme") >= 1 && readsOf(portal, "accent-color") >= 1;
        })) << "the portal was never asked";
        EXPECT_TRUE(testsupport::holdsFor(
            [&] {
              currentSystemColors();
              isDark();
              return readsOf(portal, "color-scheme") == 1 && readsOf(portal, "accent-color") == 1;
            },
            1500ms, testsupport::dispatchQtEvents))
            << "asked again while it has not answered";

        // The portal announces dark: the next paint has it, and nothing was read for it.
        portal.announce("org.freedesktop.appearance", "color-scheme", 1);
        EXPECT_TRUE(testsupport::waitUntilDispatching([&] { return isDark() && changes > 0; }));
        portal.announce("org.freedesktop.appearance", "color-scheme", 2);
        EXPECT_TRUE(testsupport::waitUntilDispatching([&] { return !isDark(); }));
        EXPECT_EQ(readsOf(portal, "color-scheme"), 1u);
      });
}

}  // namespace
}  // namespace TavrelSettings
