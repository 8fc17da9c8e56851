// Escape from the "no application in front" overlay while the user shows the desktop: the window
// the user hid stays hidden. The panel hands the keyboard back as it hides, to the window that was
// active before; one the user put out of sight is not brought back for it.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>

namespace {

using namespace e2e;
namespace x11 = platform::x11;

// Whether `window` is on screen: mapped, and its frame too.
bool viewable(x11::Connection& c, unsigned long window) {
  x11::ErrorTrap trap(c.display());
  XWindowAttributes attributes{};
  const bool read = XGetWindowAttributes(c.display(), window, &attributes) != 0;
  return trap.sync() == Success && read && attributes.map_state == IsViewable;
}

TEST(TavrelShowDesktop, EscapeFromTheOverlayLeavesTheHiddenWindowHidden) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  const auto window = waitForWindowTitled(mousepad.pid(), "Untitled");
  ASSERT_TRUE(window);

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The panel over mousepad first: mousepad is the window it gives the keyboard back to.
    ASSERT_TRUE(activate(mousepad.pid()));
    PanelView panel = showPanel(tavrel, keys);
    ASSERT_TRUE(panel.hasRow("Document")) << describe(panel);
    keys.press(XK_Escape);
    ASSERT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
    ASSERT_TRUE(waitForActive(mousepad.pid(), 5s));

    ASSERT_TRUE(x11::requestShowingDesktop(*c, true));
    ASSERT_TRUE(waitUntil(
        [&] {
          return x11::showingDesktop(*c) && !viewable(*c, window->window) &&
                 !activeWindow().has_value();
        },
        5s))
        << "the desktop is not shown";
    keys.hotKey();
    panel =
        tavrel.waitForPanel([](const PanelView& p) { return p.hasLabel("No Menu Bar App"); }, 10s);
    ASSERT_TRUE(panel.hasLabel("No Menu Bar App")) << describe(panel);
    if (round == 0) screenshot("overlay", &panel);
    keys.press(XK_Escape);
    panel =
        tavrel.waitForPanel([](const PanelView& p) { return !p.shown && p.labels.empty(); }, 5s);
    ASSERT_TRUE(panel.labels.empty()) << "Escape left the overlay on screen: " << describe(panel);
    // What must not happen: mousepad back on screen, which a slow machine can only make later.
    EXPECT_TRUE(testsupport::holdsFor(
        [&] {
          const auto active = activeWindow();
          return !viewable(*c, window->window) && !(active && active->pid == mousepad.pid());
        },
        1500ms))
        << "mousepad came back";
    if (round == 0) screenshot("after-escape");
  }
  x11::requestShowingDesktop(*c, false);
}

}  // namespace
