// What Tavrel costs the other applications of the desktop while its panel is closed: nothing. No
// accessibility event stays registered in its name (every accessible application would send
// them, and GTK's bridge would hand every key to the registry first), and a read the panel
// started stops asking the application once the panel is gone.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WindowPing.h"

namespace {

using namespace e2e;
using testsupport::waitUntil;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += " " + text;
  return out;
}

TEST(TavrelIdle, ClosedPanelLeavesNoEventRegisteredWithTheRegistry) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  AccessibilityBus bus;
  ASSERT_NE(bus.connection(), nullptr) << "cannot reach the accessibility bus";
  ASSERT_TRUE(activate(sample.pid()));

  // Twice: listening starts again for the next read, and ends again after it.
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    PanelView panel = showPanel(tavrel, keys);
    ASSERT_TRUE(shown(panel)) << describe(panel);
    keys.press(XK_Escape);
    panel = tavrel.waitForPanel(hidden);
    ASSERT_TRUE(hidden(panel)) << describe(panel);
    screenshot("closed-" + std::to_string(showing), &panel);
    // It read the sample's menus over the bus: the registry's listeners can name it.
    ASSERT_TRUE(bus.hasConnectionOf(tavrel.pid()));
    std::vector<std::string> events{"(the registry did not answer)"};
    EXPECT_TRUE(waitUntil(
        [&] {
          auto registered = bus.registeredEventsOf(tavrel.pid());
          if (registered) events = *registered;
          return registered && registered->empty();
        },
        20s))
        << "still registered:" << joined(events);
  }
}

// The GTK sample with 10,000 generated entries in menus of 25 (400 submenus under one menu, so
// every entry is asked for on its own): a read of many seconds. Escape right after the panel
// shows must leave the application free for its user within about a second.
TEST(TavrelIdle, EscapeDuringALargeReadLeavesTheApplicationIdle) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", "10000"};
  options.appearTimeout = std::chrono::minutes(3);
  testsupport::AppProcess sample = testsupport::startSampleAppGtk(options);
  testsupport::WindowPing ping(sample.pid(), 60s);
  ASSERT_TRUE(ping.found());
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());

  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    keys.hotKey();
    PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.shown && p.focused; });
    ASSERT_TRUE(panel.shown) << describe(panel);
    screenshot("reading-" + std::to_string(showing), &panel);
    keys.press(XK_Escape);
    panel = tavrel.waitForPanel(hidden);
    ASSERT_TRUE(hidden(panel)) << describe(panel);
    // Each ping is given a second. While the read goes on, the application answers its calls
    // one after another for seconds.
    EXPECT_TRUE(waitUntil([&] { return ping.answers(); }, 3s))
        << "the application is still busy after the panel closed";
  }

  // A showing left open reads the whole menu bar.
  const std::string generated(testsupport::sample::kGeneratedMenuTitle);
  keys.hotKey();
  PanelView panel =
      tavrel.waitForPanel([&](const PanelView& p) { return p.shown && p.hasRow(generated); }, 120s);
  screenshot("read", &panel);
  EXPECT_TRUE(panel.hasRow(generated)) << describe(panel);
  keys.press(XK_Escape);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden)));
}

}  // namespace
