#include "Platform/X11/PressTurn.h"

#include <X11/Xlib.h>

#include "Platform/X11/Connection.h"

namespace platform::x11 {

namespace {

constexpr const char* kTurnSelection = "_COM_QUENMOSS_TAVREL_MENU_PRESS";

}  // namespace

Window makePressTurnOwner(Connection& c) {
  ErrorTrap trap(c.display());
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window w = XCreateWindow(c.display(), c.root(), -1, -1, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWOverrideRedirect, &attributes);
  return trap.sync() == Success ? w : 0;
}

bool tryTakePressTurn(Connection& c, Window owner) {
  if (owner == 0) return false;
  Display* d = c.display();
  const Atom turn = c.atom(kTurnSelection);
  XGrabServer(d);
  const Window holder = XGetSelectionOwner(d, turn);
  if (holder == None) XSetSelectionOwner(d, turn, owner, CurrentTime);
  XUngrabServer(d);
  return holder == None && XGetSelectionOwner(d, turn) == owner;
}

void giveBackPressTurn(Connection& c, Window owner) {
  if (owner == 0) return;
  Display* d = c.display();
  const Atom turn = c.atom(kTurnSelection);
  if (XGetSelectionOwner(d, turn) == owner) XSetSelectionOwner(d, turn, None, CurrentTime);
  XFlush(d);
}

}  // namespace platform::x11
