#include "Features/MainWindowFeature/Internal/Compositing.h"

#include <QGuiApplication>
#include <string>

// Xlib last: its macros (None, Bool, Status...) clash with Qt's names.
#include <X11/Xlib.h>

namespace Tavrel {

bool compositingManagerRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, atom) != 0;
}

}  // namespace Tavrel
