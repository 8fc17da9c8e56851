#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/DesktopEntries.h"
#include "Platform/X11/Process.h"

namespace platform::x11 {

// EWMH source indications. 1: an application acting on its user's request, which window managers
// weigh against the time of the user's latest input elsewhere (focus-stealing prevention). 2: a
// pager or other tool acting for the user, honoured without that check.
inline constexpr long kSourceApplication = 1;
inline constexpr long kSourcePager = 2;

// Sends a client message about `w` to the root window, where the window manager listens (EWMH
// requests: _NET_ACTIVE_WINDOW, _NET_WM_STATE, ...). At most five data values. False when the
// server reported an error.
bool sendRootMessage(Connection& c, Window w, const char* type, std::initializer_list<long> data);

// _NET_ACTIVE_WINDOW; std::nullopt when unset or None (no window manager, nothing focused).
std::optional<Window> activeWindow(Connection& c);
// _NET_CLIENT_LIST (mapping order) and _NET_CLIENT_LIST_STACKING (bottom to top).
std::vector<Window> clientList(Connection& c);
std::vector<Window> clientListStacking(Connection& c);

// _NET_WM_PID; the X-Resource extension when the client sets none (it asks the server for the
// peer credentials of the client's connection). std::nullopt for a remote or vanished client.
std::optional<pid_t> windowPid(Connection& c, Window w);
// The process of the window with the keyboard focus (the focus window or its nearest ancestor
// that names one); 0 when none tells.
pid_t keyboardFocusPid(Connection& c);
// Whether the window manager lists a window of process `pid` (_NET_CLIENT_LIST): an application's,
// not the manager's own (openbox focuses a window of its own while no client has the focus).
bool listsWindowOf(Connection& c, pid_t pid);
// The processes of the clients the X server serves, as the X-Resource extension tells them: of
// the client that made window `w`, or of every client (`w` 0). Empty without the extension.
std::vector<pid_t> clientPids(Connection& c, Window w = 0);

struct WindowTraits {
  Window window = 0;
  pid_t pid = 0;      // 0 when unknown
  std::string title;  // _NET_WM_NAME, else WM_NAME
  std::string gtkApplicationId;
  std::string kdeDesktopFile;
  std::string wmClassInstance;
  std::string wmClassClass;
  bool hidden = false;         // _NET_WM_STATE_HIDDEN (minimised)
  bool skipTaskbar = false;    // _NET_WM_STATE_SKIP_TASKBAR
  bool desktopOrDock = false;  // _NET_WM_WINDOW_TYPE desktop or dock
  bool desktop = false;        // _NET_WM_WINDOW_TYPE desktop: the desktop itself
  bool operator==(const WindowTraits&) const = default;
};
std::optional<WindowTraits> readWindowTraits(Connection& c, Window w);
// The properties readWindowTraits reads: a change of any other leaves a window's traits as they
// were.
bool isWindowTraitsProperty(Connection& c, Atom property);

struct WindowGeometry {
  int x = 0, y = 0;  // root coordinates of the frame's top-left
  unsigned width = 0, height = 0;
  bool mapped = false;
};
std::optional<WindowGeometry> windowGeometry(Connection& c, Window w);

// One running application: the windows of one process, as the window manager lists them.
struct ApplicationSnapshot {
  pid_t pid = 0;
  std::uint64_t startTime = 0;
  std::string identifier;  // desktop-entry id, empty when unknown
  std::string name;
  std::string desktopEntryPath;
  std::string executable;
  std::vector<Window> windows;  // _NET_CLIENT_LIST order
  bool hidden = false;          // every window minimised
  bool regular = true;          // at least one window meant for the task bar
  bool operator==(const ApplicationSnapshot&) const = default;
};

// The applications that own client windows, in order of their first window in _NET_CLIENT_LIST.
std::vector<ApplicationSnapshot> runningApplications(Connection& c,
                                                     const std::vector<DesktopEntry>& entries);
// The same from the client windows' traits already read (in _NET_CLIENT_LIST order), with the
// windows of each process described by `describe`; applications whose process has gone (start
// time 0) are left out.
std::vector<ApplicationSnapshot> applicationsOf(
    const std::vector<WindowTraits>& clients,
    const std::function<ApplicationSnapshot(pid_t, const std::vector<WindowTraits>&)>& describe);
// One application from its process's client windows, what /proc told of the process (start time
// 0 without it) and its desktop entry among `entries`.
ApplicationSnapshot describeApplication(pid_t pid, const std::vector<WindowTraits>& windows,
                                        const std::vector<DesktopEntry>& entries,
                                        const std::optional<ProcessInfo>& process);
// The same for one process (std::nullopt when it owns no client window and has no /proc entry).
std::optional<ApplicationSnapshot> applicationForPid(Connection& c, pid_t pid,
                                                     const std::vector<DesktopEntry>& entries);

// Whether a window can own the menu bar: not one of `ownPid`'s, not Tavrel's, not a desktop or
// dock, not minimised.
bool canOwnMenuBar(const WindowTraits& traits, pid_t ownPid);
// Whether a window is one of `ownPid`'s or another Tavrel's.
bool isTavrelWindow(const WindowTraits& traits, pid_t ownPid);

// What a change of the active window does to the menu-bar owner, which is the application of the
// last active window that can own it:
// - `take`: the active window can own it; its application does.
// - `clear`: the desktop itself is in front (the desktop window, or no window at all): no
//   application owns the menu bar. No active window right after one of Tavrel's own is the focus
//   passing back from the panel, not the desktop: that `keep`s.
// - `keep`: anything else (Tavrel's own windows, a dock, a minimised window) leaves it as it was.
enum class MenuBarOwnerChange { take, clear, keep };
MenuBarOwnerChange menuBarOwnerChange(const std::optional<WindowTraits>& active,
                                      bool tavrelWindowWasActive, pid_t ownPid);

// For a process that has not watched activation history (the command-line tool): the active
// window when it can own the menu bar, else the topmost of _NET_CLIENT_LIST_STACKING that can.
std::optional<Window> menuBarOwningWindow(Connection& c, pid_t ownPid);
// Its process, or std::nullopt when no window qualifies.
std::optional<pid_t> menuBarOwningPid(Connection& c, pid_t ownPid);

// Asks the window manager to activate `w` (_NET_ACTIVE_WINDOW client message, as a pager would).
bool requestActivation(Connection& c, Window w);
// Asks the window manager to activate `w`, one of the caller's own windows, because its user asked
// for it at `userTime` (_NET_ACTIVE_WINDOW from an application, with that timestamp).
bool requestActivationForUser(Connection& c, Window w, Time userTime);
// The X server's time now (the timestamp of a property change made for the purpose).
Time serverTime(Connection& c);
// _NET_FRAME_EXTENTS of a managed window: the decorations' left, right, top and bottom sizes.
struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<FrameExtents> frameExtents(Connection& c, Window w);
// Asks the window manager to close `w` (_NET_CLOSE_WINDOW).
bool requestClose(Connection& c, Window w);
// Whether a window of `pid` on screen is modal (_NET_WM_STATE_MODAL): a dialog that keeps the rest
// of the application from taking input.
bool hasModalWindow(Connection& c, pid_t pid);
// Whether the window manager shows the desktop, every window hidden (_NET_SHOWING_DESKTOP).
bool showingDesktop(Connection& c);
// Asks the window manager to show the desktop, or the windows again.
bool requestShowingDesktop(Connection& c, bool show);
// Minimises `w` (ICCCM iconify request).
bool requestMinimize(Connection& c, Window w);

}  // namespace platform::x11

namespace platform::x11 {

// A client window as a window list shows it.
struct ListedWindow {
  WindowTraits traits;
  WindowGeometry geometry;
  double opacity = 1;  // _NET_WM_WINDOW_OPACITY
  bool above = false;  // _NET_WM_STATE_ABOVE
  bool desktop = false;
  bool dock = false;
};
// The client windows, topmost first (_NET_CLIENT_LIST_STACKING reversed).
std::vector<ListedWindow> listWindowsTopFirst(Connection& c);

}  // namespace platform::x11
