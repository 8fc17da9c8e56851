#pragma once

#include <QRect>
#include <optional>
#include <vector>

class QWidget;

namespace QuorKitPrivate::wm {

// EWMH requests and reads for Tavrel's own top-level windows. Every function does nothing (or
// answers none) when the program does not run on X11 (offscreen tests, Wayland).

bool isX11();

// Keeps `window` above ordinary windows (_NET_WM_STATE_ABOVE), or lets it go back to the normal
// layer. Works on a mapped window (a request to the window manager) and on one not yet mapped (the
// property the window manager reads when it maps the window).
void setKeptAbove(QWidget* window, bool above);
// Shows `window` on every workspace: _NET_WM_STATE_STICKY and _NET_WM_DESKTOP 0xFFFFFFFF.
void setOnAllWorkspaces(QWidget* window);

// The window manager's active window (_NET_ACTIVE_WINDOW).
std::optional<unsigned long> activeWindow();
// The active window's frame in root coordinates (Qt's global space at scale 1), when there is one.
std::optional<QRect> activeWindowFrame();
// The windows the window manager manages (_NET_CLIENT_LIST); nothing when it lists none.
std::vector<unsigned long> clientList();
// Whether the X11 window belongs to this process (its _NET_WM_PID, or the X-Resource answer).
bool isOwnWindow(unsigned long window);
// Asks the window manager to activate `window`, as a pager does (honoured without focus-stealing
// prevention).
bool requestActivation(unsigned long window);

// The panel, hiding, gives the keyboard back to `previous` (platform::x11::giveKeyboardBack).
bool giveKeyboardBack(unsigned long previous, std::optional<unsigned long> panel);

// What the window manager shows of a window's state, for checks.
struct WindowState {
  bool above = false;
  bool sticky = false;
  std::optional<unsigned long> desktop;
};
std::optional<WindowState> readWindowState(unsigned long window);

}  // namespace QuorKitPrivate::wm
