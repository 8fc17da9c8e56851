/*
 * Reads what the window manager publishes on the root and client windows, and sends it requests as
 * client messages to the root. Windows become WindowTraits through readWindowTraits;
 * applicationsOf groups these by process, and describeApplication joins each group with process
 * and desktop-entry data. The same traits decide which window may own the menu bar. No state is
 * kept here between calls, so callers that look often, such as DesktopFollower, cache traits
 * themselves. A window can disappear between two requests, so a failed read becomes an empty
 * result and lists simply skip that window.
 */
#include "Platform/X11/Ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <map>

#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/X11/Process.h"

namespace platform::x11 {

namespace {

// True when at least one of the names is in the property's atom list; a property that is not set
// counts as an empty list.
bool hasAtom(Connection& c, Window w, const char* property,
             std::initializer_list<const char*> names) {
  auto list = cardinalListProperty(c, w, property, XA_ATOM);
  if (!list) return false;
  for (const char* n : names)
    if (std::find(list->begin(), list->end(), c.atom(n)) != list->end()) return true;
  return false;
}

}  // namespace

// Asks the X server, through the XRes extension, which process is behind the window's client, so
// it also works for windows that set no _NET_WM_PID. The result is empty when the extension is
// missing or the query fails.
std::vector<pid_t> clientPids(Connection& c, Window w) {
  int eventBase = 0, errorBase = 0;
  if (!XResQueryExtension(c.display(), &eventBase, &errorBase)) return {};
  XResClientIdSpec idSpec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  // The window may already be destroyed; untrapped, the X error would reach Xlib's default
  // handler, which ends the process.
  ErrorTrap trap(c.display());
  Status status = XResQueryClientIds(c.display(), 1, &idSpec, &count, &values);
  if (trap.sync() != Success || status != Success) return {};
  std::vector<pid_t> pids;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      pid_t p = XResGetClientPid(&values[i]);
      if (p > 0) pids.push_back(p);
    }
  }
  XResClientIdsDestroy(count, values);
  return pids;
}

// A format 32 client message carries five longs, so longer data is refused before anything is
// written. Values not given stay 0 from the zeroed event. True means the server took the event
// without an error, not that the window manager acted on it.
bool sendRootMessage(Connection& c, Window w, const char* type, std::initializer_list<long> data) {
  if (data.size() > 5) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = c.atom(type);
  event.xclient.format = 32;
  int i = 0;
  for (long v : data) event.xclient.data.l[i++] = v;
  ErrorTrap trap(c.display());
  // The event goes to the root, where the window manager listens with these masks; the window it
  // concerns travels inside the event.
  XSendEvent(c.display(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  return trap.sync() == Success;
}

// A property holding None is reported like a missing one, so callers have a single case for no
// active window.
std::optional<Window> activeWindow(Connection& c) {
  auto w = windowProperty(c, c.root(), "_NET_ACTIVE_WINDOW");
  if (!w || *w == None) return std::nullopt;
  return w;
}

std::vector<Window> clientList(Connection& c) {
  return windowListProperty(c, c.root(), "_NET_CLIENT_LIST").value_or(std::vector<Window>{});
}

// The bottom window comes first, which is why callers looking for the topmost one walk it in
// reverse.
std::vector<Window> clientListStacking(Connection& c) {
  return windowListProperty(c, c.root(), "_NET_CLIENT_LIST_STACKING")
      .value_or(std::vector<Window>{});
}

// The window's own property wins; the server is asked only when it is missing or 0. If the server
// names several processes, the last is taken.
std::optional<pid_t> windowPid(Connection& c, Window w) {
  if (auto pid = cardinalProperty(c, w, "_NET_WM_PID"); pid && *pid > 0)
    return static_cast<pid_t>(*pid);
  const auto pids = clientPids(c, w);
  if (pids.empty()) return std::nullopt;
  return pids.back();
}

// The focus may sit on an inner window that yields no pid, so this climbs from parent to parent
// until one does. It returns 0 when the climb reaches the root or a window is gone.
pid_t keyboardFocusPid(Connection& c) {
  Display* d = c.display();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  ErrorTrap trap(d);
  // PointerRoot is a special focus value, not a window, so it must not be queried.
  for (Window w = focus; w != 0 && w != PointerRoot && w != c.root();) {
    if (const auto pid = windowPid(c, w); pid && *pid != 0) return *pid;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
    // Only the parent is wanted, but Xlib allocates the child list as well.
    if (children != nullptr) XFree(children);
    w = parent;
  }
  trap.sync();
  return 0;
}

bool listsWindowOf(Connection& c, pid_t pid) {
  const std::vector<Window> windows = clientList(c);
  return std::ranges::any_of(windows, [&](Window w) { return windowPid(c, w) == pid; });
}

// DesktopFollower drops a window's cached traits when this returns true. A property read by
// readWindowTraits but not named here would leave stale traits in that cache.
bool isWindowTraitsProperty(Connection& c, Atom property) {
  for (const char* name :
       {"_NET_WM_PID", "_NET_WM_NAME", "WM_NAME", "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE",
        "WM_CLASS", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE"}) {
    if (property == c.atom(name)) return true;
  }
  return false;
}

// Reads the properties isWindowTraitsProperty names.
std::optional<WindowTraits> readWindowTraits(Connection& c, Window w) {
  // The attributes themselves are not used: the query only proves that the window exists, so that
  // a destroyed one gives no traits instead of empty ones.
  XWindowAttributes attributes;
  {
    ErrorTrap trap(c.display());
    Status ok = XGetWindowAttributes(c.display(), w, &attributes);
    if (trap.sync() != Success || !ok) return std::nullopt;
  }
  WindowTraits t;
  t.window = w;
  // 0 stands for an unknown process; applicationsOf and canOwnMenuBar both pass over such windows.
  t.pid = windowPid(c, w).value_or(0);
  t.title = stringProperty(c, w, "_NET_WM_NAME")
                .value_or(stringProperty(c, w, "WM_NAME").value_or(std::string()));
  t.gtkApplicationId = stringProperty(c, w, "_GTK_APPLICATION_ID").value_or("");
  t.kdeDesktopFile = stringProperty(c, w, "_KDE_NET_WM_DESKTOP_FILE").value_or("");
  if (auto wmClass = stringListProperty(c, w, "WM_CLASS")) {
    if (wmClass->size() > 0) t.wmClassInstance = (*wmClass)[0];
    if (wmClass->size() > 1) t.wmClassClass = (*wmClass)[1];
  }
  t.hidden = hasAtom(c, w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
  t.skipTaskbar = hasAtom(c, w, "_NET_WM_STATE", {"_NET_WM_STATE_SKIP_TASKBAR"});
  t.desktop = hasAtom(c, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  // The desktop is also kept apart from docks because menuBarOwnerChange clears the owner for an
  // active desktop but keeps it for an active dock.
  t.desktopOrDock = t.desktop || hasAtom(c, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  return t;
}

std::optional<WindowGeometry> windowGeometry(Connection& c, Window w) {
  ErrorTrap trap(c.display());
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.display(), w, &a) || trap.sync() != Success) return std::nullopt;
  Window child = 0;
  int x = 0, y = 0;
  // The position in the attributes is relative to the parent, which is often the window manager's
  // frame, so the window's origin is translated to root coordinates instead.
  XTranslateCoordinates(c.display(), w, c.root(), 0, 0, &x, &y, &child);
  if (trap.sync() != Success) return std::nullopt;
  WindowGeometry g;
  // Include the border so the rectangle covers what is drawn.
  g.x = x - a.border_width;
  g.y = y - a.border_width;
  // The border counts on both sides: with an inside starting at x 100, a width of 300 and a border
  // of 2, the result is x 98 and width 304.
  g.width = static_cast<unsigned>(a.width + 2 * a.border_width);
  g.height = static_cast<unsigned>(a.height + 2 * a.border_width);
  // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
  // frame counts as not mapped.
  g.mapped = a.map_state == IsViewable;
  return g;
}

// Without process data the start time is not filled in; applicationsOf and applicationForPid drop
// a snapshot whose start time is 0.
ApplicationSnapshot describeApplication(pid_t pid, const std::vector<WindowTraits>& windows,
                                        const std::vector<DesktopEntry>& entries,
                                        const std::optional<ProcessInfo>& process) {
  ApplicationSnapshot s;
  s.pid = pid;
  if (process) {
    s.startTime = process->startTime;
    s.executable = process->executable;
  }
  ApplicationTraits traits;
  for (const auto& w : windows) {
    // The first window that declares something speaks for the application.
    if (traits.gtkApplicationId.empty()) traits.gtkApplicationId = w.gtkApplicationId;
    if (traits.kdeDesktopFile.empty()) traits.kdeDesktopFile = w.kdeDesktopFile;
    // Class and instance are taken together from one window, so that the pair never mixes two
    // windows.
    if (traits.wmClassClass.empty() && traits.wmClassInstance.empty()) {
      traits.wmClassClass = w.wmClassClass;
      traits.wmClassInstance = w.wmClassInstance;
    }
    s.windows.push_back(w.window);
  }
  if (process) {
    traits.executable = process->executable;
    if (!process->argv.empty()) traits.argv0 = process->argv.front();
  }
  auto id = identifyApplication(traits, entries);
  s.identifier = id.identifier;
  if (id.entry) {
    s.name = id.entry->name;
    s.desktopEntryPath = id.entry->path;
  }
  // The name falls back from the desktop entry to the window class, then to the process's command.
  if (s.name.empty()) s.name = traits.wmClassClass;
  if (s.name.empty() && process) s.name = process->command;
  // all_of is true for an empty list, so without the first test an application with no windows
  // would count as hidden.
  s.hidden = !windows.empty() &&
             std::all_of(windows.begin(), windows.end(), [](auto& w) { return w.hidden; });
  // One window that belongs in the taskbar is enough, and so is having no windows at all.
  s.regular = windows.empty() ||
              std::any_of(windows.begin(), windows.end(), [](auto& w) { return !w.skipTaskbar; });
  return s;
}

std::vector<ApplicationSnapshot> runningApplications(Connection& c,
                                                     const std::vector<DesktopEntry>& entries) {
  std::vector<WindowTraits> clients;
  for (Window w : clientList(c)) {
    if (auto t = readWindowTraits(c, w)) clients.push_back(std::move(*t));
  }
  return applicationsOf(clients, [&](pid_t pid, const std::vector<WindowTraits>& windows) {
    return describeApplication(pid, windows, entries, readProcess(pid));
  });
}

// Groups windows by process, in the order each process first appears: windows of pids 7, 3, 7 give
// 7 with two windows, then 3. The description is left to the caller, which lets DesktopFollower
// answer from its cache.
std::vector<ApplicationSnapshot> applicationsOf(
    const std::vector<WindowTraits>& clients,
    const std::function<ApplicationSnapshot(pid_t, const std::vector<WindowTraits>&)>& describe) {
  // The map sorts by pid, so the order of first appearance is kept separately.
  std::vector<pid_t> order;
  std::map<pid_t, std::vector<WindowTraits>> byPid;
  for (const WindowTraits& t : clients) {
    if (t.pid <= 0 || t.desktopOrDock) continue;
    auto [it, inserted] = byPid.try_emplace(t.pid);
    if (inserted) order.push_back(t.pid);
    it->second.push_back(t);
  }
  std::vector<ApplicationSnapshot> out;
  for (pid_t pid : order) {
    auto s = describe(pid, byPid[pid]);
    // A start time of 0 means the process could not be read, for instance because it ended after
    // its windows were listed.
    if (s.startTime != 0) out.push_back(std::move(s));
  }
  return out;
}

// Unlike applicationsOf, this also describes a process that has no windows.
std::optional<ApplicationSnapshot> applicationForPid(Connection& c, pid_t pid,
                                                     const std::vector<DesktopEntry>& entries) {
  std::vector<WindowTraits> windows;
  for (Window w : clientList(c)) {
    auto t = readWindowTraits(c, w);
    if (t && t->pid == pid && !t->desktopOrDock) windows.push_back(std::move(*t));
  }
  auto s = describeApplication(pid, windows, entries, readProcess(pid));
  if (s.startTime == 0) return std::nullopt;
  return s;
}

// The declared identifiers also match Tavrel windows that belong to another process. Requiring a
// pid above 0 keeps windows of unknown process from matching an ownPid of 0.
bool isTavrelWindow(const WindowTraits& t, pid_t ownPid) {
  return (t.pid > 0 && t.pid == ownPid) || t.gtkApplicationId == kTavrelBundleIdentifier ||
         t.kdeDesktopFile == kTavrelBundleIdentifier ||
         t.kdeDesktopFile == std::string(kTavrelBundleIdentifier) + ".desktop";
}

bool canOwnMenuBar(const WindowTraits& t, pid_t ownPid) {
  return t.pid > 0 && !t.desktopOrDock && !t.hidden && !isTavrelWindow(t, ownPid);
}

// The order of the tests matters. A window that can own the bar takes it, and the desktop clears
// it. No active window clears it too, unless Tavrel's was active just before, so that closing
// Tavrel's window does not lose the owner. Anything else, such as a dock or Tavrel's own window,
// keeps it.
MenuBarOwnerChange menuBarOwnerChange(const std::optional<WindowTraits>& active,
                                      bool tavrelWindowWasActive, pid_t ownPid) {
  if (active && canOwnMenuBar(*active, ownPid)) return MenuBarOwnerChange::take;
  if (active && active->desktop) return MenuBarOwnerChange::clear;
  if (!active && !tavrelWindowWasActive) return MenuBarOwnerChange::clear;
  return MenuBarOwnerChange::keep;
}

// The active window comes first; when it does not qualify, for example because it is Tavrel's, the
// topmost one that does is used.
std::optional<Window> menuBarOwningWindow(Connection& c, pid_t ownPid) {
  if (auto active = activeWindow(c)) {
    if (auto t = readWindowTraits(c, *active); t && canOwnMenuBar(*t, ownPid)) return *active;
  }
  auto stacking = clientListStacking(c);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (auto t = readWindowTraits(c, *it); t && canOwnMenuBar(*t, ownPid)) return *it;
  }
  return std::nullopt;
}

std::optional<pid_t> menuBarOwningPid(Connection& c, pid_t ownPid) {
  auto w = menuBarOwningWindow(c, ownPid);
  if (!w) return std::nullopt;
  return windowPid(c, *w);
}

bool requestActivation(Connection& c, Window w) {
  return sendRootMessage(c, w, "_NET_ACTIVE_WINDOW", {kSourcePager, CurrentTime, 0});
}

// The time of the user's action lets the window manager weigh this request against more recent
// input.
bool requestActivationForUser(Connection& c, Window w, Time userTime) {
  return sendRootMessage(c, w, "_NET_ACTIVE_WINDOW",
                         {kSourceApplication, static_cast<long>(userTime), 0});
}

// Gets the server's clock by changing a property on a throwaway window that is never mapped, and
// blocks until the notification arrives.
Time serverTime(Connection& c) {
  Display* d = c.display();
  ErrorTrap trap(d);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window probe = XCreateWindow(d, c.root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                     CWEventMask, &attributes);
  // An empty append changes nothing but still produces a PropertyNotify with the server's time.
  const Atom atom = c.atom("_TAVREL_TIMESTAMP_PROBE");
  XChangeProperty(d, probe, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  // Takes only the probe's event; events for other windows stay queued for the normal loop.
  XWindowEvent(d, probe, PropertyChangeMask, &event);
  XDestroyWindow(d, probe);
  trap.sync();
  return event.xproperty.time;
}

std::optional<FrameExtents> frameExtents(Connection& c, Window w) {
  auto values = cardinalListProperty(c, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!values || values->size() != 4) return std::nullopt;
  return FrameExtents{static_cast<long>((*values)[0]), static_cast<long>((*values)[1]),
                      static_cast<long>((*values)[2]), static_cast<long>((*values)[3])};
}

// A modal window that is not viewable, such as a minimized one, does not count.
bool hasModalWindow(Connection& c, pid_t pid) {
  for (Window w : clientList(c)) {
    if (windowPid(c, w) != pid || !hasAtom(c, w, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL"}))
      continue;
    if (auto g = windowGeometry(c, w); g && g->mapped) return true;
  }
  return false;
}

bool showingDesktop(Connection& c) {
  return cardinalProperty(c, c.root(), "_NET_SHOWING_DESKTOP").value_or(0) != 0;
}

bool requestShowingDesktop(Connection& c, bool show) {
  return sendRootMessage(c, c.root(), "_NET_SHOWING_DESKTOP", {show ? 1 : 0});
}

// The time comes before the source here, the reverse of the activation message. The application
// may still refuse or ask the user first, so true does not mean the window closed.
bool requestClose(Connection& c, Window w) {
  return sendRootMessage(c, w, "_NET_CLOSE_WINDOW", {CurrentTime, kSourcePager});
}

bool requestMinimize(Connection& c, Window w) {
  ErrorTrap trap(c.display());
  Status ok = XIconifyWindow(c.display(), w, DefaultScreen(c.display()));
  return trap.sync() == Success && ok;
}

}  // namespace platform::x11

namespace platform::x11 {

std::vector<ListedWindow> listWindowsTopFirst(Connection& c) {
  std::vector<ListedWindow> out;
  auto stacking = clientListStacking(c);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    auto traits = readWindowTraits(c, *it);
    auto geometry = windowGeometry(c, *it);
    if (!traits || !geometry) continue;
    ListedWindow w;
    w.traits = std::move(*traits);
    w.geometry = *geometry;
    // The property scales opacity over 32 bits: 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about 0.5. The
    // mask drops any higher bits of a wider value.
    if (auto opacity = cardinalProperty(c, *it, "_NET_WM_WINDOW_OPACITY"))
      w.opacity = static_cast<double>(*opacity & 0xFFFFFFFFu) / 0xFFFFFFFFu;
    w.above = hasAtom(c, *it, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
    w.desktop = hasAtom(c, *it, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    w.dock = hasAtom(c, *it, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace platform::x11
