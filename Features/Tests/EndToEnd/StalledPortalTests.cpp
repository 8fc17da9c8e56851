// A desktop portal that takes calls and never answers (its process hung): the panel builds its
// colours while it paints, and must not wait for the portal to do so.

#include <gtest/gtest.h>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/StalledPortal.h"

namespace {

using namespace e2e;

TEST(TavrelEndToEnd, AStalledDesktopPortalLeavesThePanelAnswering) {
  testsupport::StalledPortal portal;  // before Tavrel, which asks it at once
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  keys.hotKey();
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.shown && p.focused && !p.rows.empty(); });
  ASSERT_TRUE(panel.focused) << panel.dump;

  // Far below the bus's 25 s call timeout, which a panel waiting for the portal would sit out
  // at every paint.
  keys.type("zoom");
  panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "zoom" && p.hasRow("Zoom In"); }, 5s);
  screenshot("stalled-portal", &panel);
  EXPECT_EQ(panel.query, "zoom") << panel.dump;
  EXPECT_TRUE(panel.hasRow("Zoom In")) << panel.dump;
  EXPECT_FALSE(portal.calls().empty()) << "Tavrel never asked the portal";
  EXPECT_TRUE(tavrel.running());
}

}  // namespace
