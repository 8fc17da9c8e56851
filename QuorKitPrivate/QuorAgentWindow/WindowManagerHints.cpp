/*
 * Reads and changes window manager state on X11, for the program's own windows and for the active
 * one. Requests and reads run inside withConnection, which returns the caller's fallback when Qt
 * is not on xcb, so nullopt, an empty list or false can also mean "not on X11". The two setters
 * first ask whether the window is mapped: a mapped one gets a message to the root window, an
 * unmapped one has its properties written directly. The remaining functions pass on what the
 * platform::x11 helpers answer, turned into types that need no Xlib header.
 */
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"

#include <unistd.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/FocusReturn.h"
#include "QuorKit/Dependencies/X11Requests.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace QuorKitPrivate::wm {

namespace {

// Runs `work` on the process's request connection, the interface thread's one (Qt's own is not
// shared, so each request flushes and syncs itself); `fallback` when the windows are not on X11.
template <typename R>
R withConnection(R fallback, const std::function<R(platform::x11::Connection&)>& work) {
  // Tested before a connection is asked for, so `work` never runs on another platform.
  if (!isX11()) return fallback;
  return QuorKit::withRequestConnectionOr<R>(std::move(fallback), work);
}

// The first item of a _NET_WM_STATE message picks the action: 0 takes the state away, 1 adds it.
constexpr long kRemove = 0, kAdd = 1;
// As a desktop number in EWMH this value stands for all desktops at once.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// A window without the property gives an empty list, the same as a window with no state set.
std::vector<Atom> stateAtoms(platform::x11::Connection& c, Window w) {
  std::vector<Atom> out;
  if (auto list = platform::x11::cardinalListProperty(c, w, "_NET_WM_STATE", XA_ATOM))
    out.assign(list->begin(), list->end());
  return out;
}

// A window that is not mapped has no window manager state to change by request: the window
// manager reads the property when it maps the window.
void editStateProperty(platform::x11::Connection& c, Window w, Atom atom, bool present) {
  auto atoms = stateAtoms(c, w);
  const bool has = std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
  // Nothing is written when the property already agrees, which also keeps an atom from being
  // listed twice.
  if (has == present) return;
  if (present) {
    atoms.push_back(atom);
  } else {
    atoms.erase(std::remove(atoms.begin(), atoms.end(), atom), atoms.end());
  }
  // For format 32 Xlib reads an array of long, even where a long has 64 bits. The whole list is
  // written back, so states other than `atom` survive: {A, B} without B becomes {A}.
  std::vector<long> data(atoms.begin(), atoms.end());
  // The window can vanish between the read and the write, and Xlib's default error handler ends
  // the program.
  platform::x11::ErrorTrap trap(c.display());
  XChangeProperty(c.display(), w, c.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  // XChangeProperty is only queued; the sync makes an error arrive while the trap is still in
  // place.
  trap.sync();
}

// A window whose geometry cannot be read counts as not mapped, which sends the setters down the
// property path.
bool isMapped(platform::x11::Connection& c, Window w) {
  auto g = platform::x11::windowGeometry(c, w);
  return g && g->mapped;
}

}  // namespace

bool isX11() {
  // The cast gives null when there is no application yet or only a QCoreApplication, and the
  // platform name is then not looked at.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
         QGuiApplication::platformName() == QLatin1String("xcb");
}

void setKeptAbove(QWidget* window, bool above) {
  if (window == nullptr) return;
  // Qt's flag and the window manager's state must agree, or Qt resets the state the next time it
  // maps the window. Overriding the flags does not hide or re-create the widget as
  // setWindowFlags would.
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, above);
  window->overrideWindowFlags(flags);
  // The native window handle keeps flags of its own, which overrideWindowFlags does not pass on.
  if (QWindow* handle = window->windowHandle()) handle->setFlags(flags);

  // winId() would force a native window into being. Without one, the flags set above are enough,
  // since Qt applies them when it creates the window.
  if (!window->testAttribute(Qt::WA_WState_Created)) return;
  const Window w = window->winId();
  withConnection<bool>(false, [&](platform::x11::Connection& c) {
    if (isMapped(c, w)) {
      // The items are the action, the state to change, a second state (0 for none) and the kind of
      // sender.
      platform::x11::sendRootMessage(
          c, w, "_NET_WM_STATE",
          {above ? kAdd : kRemove, static_cast<long>(c.atom("_NET_WM_STATE_ABOVE")), 0,
           platform::x11::kSourcePager});
    } else {
      editStateProperty(c, w, c.atom("_NET_WM_STATE_ABOVE"), above);
    }
    return true;
  });
}

void setOnAllWorkspaces(QWidget* window) {
  // Unlike in setKeptAbove, winId() below may create the native window here, so the platform is
  // checked first.
  if (window == nullptr || !isX11()) return;
  const Window w = window->winId();
  withConnection<bool>(false, [&](platform::x11::Connection& c) {
    if (isMapped(c, w)) {
      platform::x11::sendRootMessage(
          c, w, "_NET_WM_DESKTOP", {static_cast<long>(kAllDesktops), platform::x11::kSourcePager});
      // Stickiness and the desktop number are separate properties in EWMH, so both are set, here
      // and in the unmapped case below.
      platform::x11::sendRootMessage(c, w, "_NET_WM_STATE",
                                     {kAdd, static_cast<long>(c.atom("_NET_WM_STATE_STICKY")), 0,
                                      platform::x11::kSourcePager});
      return true;
    }
    editStateProperty(c, w, c.atom("_NET_WM_STATE_STICKY"), true);
    const long desktop = static_cast<long>(kAllDesktops);
    platform::x11::ErrorTrap trap(c.display());
    // A single 32-bit item is still handed over as one long, hence the local variable whose
    // address is passed.
    XChangeProperty(c.display(), w, c.atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    return trap.sync() == Success;
  });
}

std::optional<unsigned long> activeWindow() {
  return withConnection<std::optional<unsigned long>>(
      std::nullopt, [](platform::x11::Connection& c) { return platform::x11::activeWindow(c); });
}

std::optional<QRect> activeWindowFrame() {
  return withConnection<std::optional<QRect>>(
      std::nullopt, [](platform::x11::Connection& c) -> std::optional<QRect> {
        auto active = platform::x11::activeWindow(c);
        if (!active) return std::nullopt;
        auto g = platform::x11::windowGeometry(c, *active);
        // The active window may close or be unmapped between the two reads; either way there is no
        // frame to report.
        if (!g || !g->mapped) return std::nullopt;
        return QRect(g->x, g->y, int(g->width), int(g->height));
      });
}

std::vector<unsigned long> clientList() {
  return withConnection<std::vector<unsigned long>>({}, [](platform::x11::Connection& c) {
    const std::vector<Window> windows = platform::x11::clientList(c);
    // The header spells X11's Window as unsigned long so that its users need not include Xlib
    // beside Qt.
    return std::vector<unsigned long>(windows.begin(), windows.end());
  });
}

// Off X11 the answer is false even for a window of this process.
bool isOwnWindow(unsigned long window) {
  return withConnection<bool>(false, [&](platform::x11::Connection& c) {
    return platform::x11::windowPid(c, window) == getpid();
  });
}

bool requestActivation(unsigned long window) {
  return withConnection<bool>(false, [&](platform::x11::Connection& c) {
    return platform::x11::requestActivation(c, window);
  });
}

bool giveKeyboardBack(unsigned long previous, std::optional<unsigned long> panel) {
  return withConnection<bool>(false, [&](platform::x11::Connection& c) {
    return platform::x11::giveKeyboardBack(c, previous, panel);
  });
}

std::optional<WindowState> readWindowState(unsigned long window) {
  return withConnection<std::optional<WindowState>>(
      std::nullopt, [&](platform::x11::Connection& c) -> std::optional<WindowState> {
        WindowState s;
        // Read once, so that `above` and `sticky` come from the same moment. A window with neither
        // property still yields a WindowState, with both flags false and no desktop; nullopt is
        // left for a missing connection.
        const auto atoms = stateAtoms(c, window);
        auto has = [&](const char* name) {
          return std::find(atoms.begin(), atoms.end(), c.atom(name)) != atoms.end();
        };
        s.above = has("_NET_WM_STATE_ABOVE");
        s.sticky = has("_NET_WM_STATE_STICKY");
        // Xlib hands 32-bit items over as longs, sign-extended: 0xFFFFFFFF arrives as -1.
        if (auto desktop = platform::x11::cardinalProperty(c, window, "_NET_WM_DESKTOP"))
          s.desktop = *desktop & 0xFFFFFFFFul;
        return s;
      });
}

}  // namespace QuorKitPrivate::wm
