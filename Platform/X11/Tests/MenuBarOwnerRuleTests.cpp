// The desktop follower's rules at one look: from what the look read (the active window, the
// focused one, the windows focused since the last look, the client windows), the window in front
// and the menu-bar owner after it.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "Platform/X11/MenuBarOwnerRule.h"

namespace platform::x11 {
namespace {

// Runs a table of looks through three rules in a chain: the active and focused windows give the
// one in front, that window and the focus history give the decisive one, and the decisive one with
// the previous owner gives the new owner. The rows check the front window and the final owner; the
// decisive window shows only through the owner it leads to. An owner is a pid, 0 for no owner, or
// an empty optional that leaves the choice to the topmost window.
constexpr pid_t kOwnPid = 500;
constexpr pid_t kEditorPid = 100;
constexpr pid_t kBrowserPid = 200;

WindowTraits window(Window w, pid_t pid) {
  WindowTraits t;
  t.window = w;
  t.pid = pid;
  return t;
}

TEST(MenuBarOwnerRule, ALookDecidesTheFrontWindowAndTheOwner) {
  const WindowTraits editor = window(0x100, kEditorPid);
  const WindowTraits browser = window(0x200, kBrowserPid);
  const WindowTraits panel = window(0x300, kOwnPid);
  WindowTraits desktop = window(0x400, 300);
  // The desktop carries both flags and the dock below just the second, which is how the rules tell
  // them apart: a desktop in the focus history clears the owner, a dock there is passed over.
  desktop.desktop = desktop.desktopOrDock = true;
  WindowTraits dock = window(0x500, 301);
  dock.desktopOrDock = true;
  // A copy keeps window 0x100 and pid 100. In the last row it replaces the editor among the
  // clients while pid 100 still runs, so the owner becomes 0 and not kTopmost, as it would for a
  // process that has gone.
  WindowTraits minimisedEditor = editor;
  minimisedEditor.hidden = true;
  const std::vector<WindowTraits> bothShown = {editor, browser, panel};
  const std::set<pid_t> bothRunning = {kEditorPid, kBrowserPid, kOwnPid};
  constexpr std::optional<pid_t> kTopmost = std::nullopt;

  const struct {
    const char* name;
    std::optional<WindowTraits> active;
    std::optional<WindowTraits> focused;
    // Order matters: with {panel, browser, editor} the own panel is skipped and the browser, newer
    // than the editor, gives 200. With {panel, minimisedEditor, desktop, browser} the hidden
    // editor is skipped too, and the desktop gives 0 before the older browser counts.
    std::vector<WindowTraits> focusedNewestFirst;
    // Empty means no look has set an owner yet; 0 is a set value meaning none, and it stays 0
    // while Tavrel is in front.
    std::optional<pid_t> ownerBefore;
    bool tavrelWindowWasActive;
    std::vector<WindowTraits> clients;
    std::set<pid_t> running;
    Window front;  // 0: none
    std::optional<pid_t> owner;
  } cases[] = {
      // The front window.
      {"an application active takes it",
       browser,
       editor,
       {},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       browser.window,
       kBrowserPid},
      {"the focus in Tavrel's panel the manager does not name yet: Tavrel in front, the owner "
       "stays",
       std::nullopt,
       panel,
       {},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       panel.window,
       kEditorPid},
      {"the focus in an application while it goes from one to another: that one in front",
       std::nullopt,
       browser,
       {},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       browser.window,
       kBrowserPid},
      {"the focus in a dock with no active window: the desktop in front",
       std::nullopt,
       dock,
       {},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       0,
       0},
      {"no active window nor focus right after Tavrel's: the focus passing back keeps it",
       std::nullopt,
       std::nullopt,
       {},
       kEditorPid,
       true,
       bothShown,
       bothRunning,
       0,
       kEditorPid},
      // The decisive window with Tavrel's own in front.
      {"Tavrel's panel after a browser the look never saw active: the browser takes it",
       panel,
       std::nullopt,
       {panel, browser, editor},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       panel.window,
       kBrowserPid},
      {"Tavrel's panel after the desktop was clicked: no owner",
       panel,
       std::nullopt,
       {panel, minimisedEditor, desktop, browser},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       panel.window,
       0},
      {"Tavrel's panel after nothing that can own it: the owner stays",
       panel,
       std::nullopt,
       {panel, dock},
       kEditorPid,
       false,
       bothShown,
       bothRunning,
       panel.window,
       kEditorPid},
      {"an application in front decides, whatever was focused before it",
       editor,
       std::nullopt,
       {browser},
       kBrowserPid,
       false,
       bothShown,
       bothRunning,
       editor.window,
       kEditorPid},
      // The owner kept.
      {"the first look with Tavrel in front: the topmost window decides",
       panel,
       std::nullopt,
       {},
       std::nullopt,
       false,
       bothShown,
       bothRunning,
       panel.window,
       kTopmost},
      {"the owner's application has gone: the topmost window decides",
       panel,
       std::nullopt,
       {},
       kEditorPid,
       false,
       {browser, panel},
       {kBrowserPid, kOwnPid},
       panel.window,
       kTopmost},
      {"no owner stays none",
       panel,
       std::nullopt,
       {},
       0,
       false,
       bothShown,
       bothRunning,
       panel.window,
       0},
      {"the owner's windows all minimised since the last look: no owner",
       panel,
       std::nullopt,
       {},
       kEditorPid,
       false,
       {minimisedEditor, browser, panel},
       bothRunning,
       panel.window,
       0},
  };
  for (const auto& c : cases) {
    // The active window wins over the focused one: in the first row browser 0x200 is active and
    // editor 0x100 focused, and 0x200 is expected.
    const auto front = frontWindow(c.active, c.focused, kOwnPid);
    EXPECT_EQ(front ? front->window : 0, c.front) << c.name;
    const auto decisive = decisiveWindow(front, c.focusedNewestFirst, kOwnPid);
    // Optionals are compared whole, so an owner of 0 does not match kTopmost.
    EXPECT_EQ(menuBarOwnerAfterLook(c.ownerBefore, decisive, c.tavrelWindowWasActive, c.running,
                                    c.clients, kOwnPid),
              c.owner)
        << c.name;
  }
}

}  // namespace
}  // namespace platform::x11
