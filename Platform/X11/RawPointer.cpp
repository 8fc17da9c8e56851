#include "Platform/X11/RawPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <memory>
#include <optional>

#include "Platform/X11/EventThread.h"

namespace platform::x11 {

namespace {

// Raw events of every client reach the root window from XInput 2.1 on.
constexpr int kMajor = 2;
constexpr int kMinor = 1;

std::optional<int> xinputOpcode(Connection& c) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(c.display(), "XInputExtension", &opcode, &event, &error))
    return std::nullopt;
  int major = kMajor, minor = kMinor;
  if (XIQueryVersion(c.display(), &major, &minor) != Success) return std::nullopt;
  if (major < kMajor || (major == kMajor && minor < kMinor)) return std::nullopt;
  return opcode;
}

void selectRawPointerEvents(Connection& c) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  // Master devices only: every physical event once, not again for its slave device.
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(c.display(), c.root(), &mask, 1);
}

// The mask bit of one of the five buttons X keeps in a state mask (none for the others).
unsigned buttonMask(int button) {
  return button >= 1 && button <= 5 ? Button1Mask << (button - 1) : 0;
}

// `held`: the buttons down before this event, from the raw events before it. The server's own
// state is read late (after the events queued behind this one), so the buttons come from here.
std::optional<RawPointerEvent> eventOf(Connection& c, const XIRawEvent& raw, unsigned& held) {
  RawPointerEvent e;
  switch (raw.evtype) {
    case XI_RawMotion:
      e.kind = RawPointerEvent::Kind::motion;
      break;
    case XI_RawButtonPress:
      e.kind = RawPointerEvent::Kind::press;
      e.button = static_cast<unsigned>(raw.detail);
      break;
    case XI_RawButtonRelease:
      e.kind = RawPointerEvent::Kind::release;
      e.button = static_cast<unsigned>(raw.detail);
      break;
    default:
      return std::nullopt;
  }
  if (e.kind == RawPointerEvent::Kind::press) held |= buttonMask(raw.detail);
  if (e.kind == RawPointerEvent::Kind::release) held &= ~buttonMask(raw.detail);
  e.time = raw.time;
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned state = 0;
  if (!XQueryPointer(c.display(), c.root(), &root, &child, &e.rootX, &e.rootY, &x, &y, &state))
    return std::nullopt;  // the pointer is on another screen
  constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
  e.state = (state & ~kButtons) | held;
  return e;
}

}  // namespace

std::unique_ptr<RawPointerMonitor> RawPointerMonitor::start(
    std::function<void(const RawPointerEvent&)> onEvent) {
  auto opcode = std::make_shared<std::optional<int>>();
  auto held = std::make_shared<unsigned>(0);  // only the event thread touches it
  auto thread = EventThread::start("raw-pointer", [opcode, held, onEvent = std::move(onEvent)](
                                                      Connection& c, const XEvent& event) {
    XGenericEventCookie cookie = event.xcookie;
    if (cookie.type != GenericEvent || !*opcode || cookie.extension != **opcode) return;
    if (!XGetEventData(c.display(), &cookie)) return;
    const auto e = eventOf(c, *static_cast<const XIRawEvent*>(cookie.data), *held);
    XFreeEventData(c.display(), &cookie);
    if (e) onEvent(*e);
  });
  if (!thread) return nullptr;
  const bool selected = thread->call([opcode](Connection& c) {
    *opcode = xinputOpcode(c);
    if (!*opcode) return false;
    selectRawPointerEvents(c);
    return true;
  });
  if (!selected) return nullptr;
  std::unique_ptr<RawPointerMonitor> monitor(new RawPointerMonitor());
  monitor->thread_ = std::move(thread);
  return monitor;
}

RawPointerMonitor::~RawPointerMonitor() = default;

}  // namespace platform::x11
