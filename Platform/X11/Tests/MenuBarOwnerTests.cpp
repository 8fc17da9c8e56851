// Which application owns the menu bar after the active window changes.

#include <gtest/gtest.h>

#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/X11/Ewmh.h"

namespace platform::x11 {
namespace {

// Checks how one change of the active window affects the menu-bar owner: an application's window
// takes it, the desktop clears it, and Tavrel's windows, docks and minimised windows keep it. The
// table pairs a window with whether Tavrel's was active before, and the closing checks cover the
// test for Tavrel's own windows by itself.
constexpr pid_t kOwnPid = 500;

WindowTraits window(pid_t pid) {
  WindowTraits t;
  t.window = 0x400000 + pid;
  t.pid = pid;
  return t;
}

TEST(MenuBarOwner, TheDesktopInFrontClearsItAndTavrelsOwnWindowsKeepIt) {
  WindowTraits application = window(100);
  WindowTraits minimised = window(101);
  minimised.hidden = true;
  WindowTraits desktop = window(102);
  desktop.desktop = desktop.desktopOrDock = true;
  WindowTraits dock = window(103);
  dock.desktopOrDock = true;
  WindowTraits panel = window(kOwnPid);
  WindowTraits otherTavrel = window(104);  // a second Tavrel, known by its application id
  otherTavrel.gtkApplicationId = std::string(kTavrelBundleIdentifier);

  using Change = MenuBarOwnerChange;
  const struct {
    const char* name;
    std::optional<WindowTraits> active;
    // Decides the outcome when there is no active window: false clears the owner, true keeps it.
    // An application or the desktop gives the same change with either value.
    bool tavrelWindowWasActive;
    Change change;
  } cases[] = {
      {"an application's window", application, false, Change::take},
      {"an application's window after the panel", application, true, Change::take},
      {"the desktop window", desktop, false, Change::clear},
      {"the desktop window clicked from the panel", desktop, true, Change::clear},
      {"no window at all", std::nullopt, false, Change::clear},
      {"no window while the focus leaves the panel", std::nullopt, true, Change::keep},
      {"Tavrel's panel", panel, false, Change::keep},
      {"another Tavrel", otherTavrel, false, Change::keep},
      {"a dock", dock, false, Change::keep},
      {"a minimised window", minimised, false, Change::keep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menuBarOwnerChange(c.active, c.tavrelWindowWasActive, kOwnPid), c.change) << c.name;
  }
  // The panel matches by pid 500; the other Tavrel has pid 104, so only its application id can
  // identify it.
  EXPECT_TRUE(isTavrelWindow(panel, kOwnPid));
  EXPECT_TRUE(isTavrelWindow(otherTavrel, kOwnPid));
  EXPECT_FALSE(isTavrelWindow(application, kOwnPid));
}

}  // namespace
}  // namespace platform::x11
