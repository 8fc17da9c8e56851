#include "Platform/X11/RawPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/X11/EventThread.h"

namespace platform::x11 {

namespace {

// On: raw motions, presses and releases of the master devices (every physical event once, not
// again for its slave device). Off: nothing, so an idle monitor costs the server no event.
void selectRawPointerEvents(Connection& c, bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
  }
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(c.display(), c.root(), &mask, 1);
}

constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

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
  e.state = (state & ~kButtons) | held;
  return e;
}

// The process's one pointer connection and its monitors. Made with the first monitor and never
// destroyed (EventThread's exit handler stops the thread); everything but `thread` is touched on
// the pointer thread only.
struct Pointer {
  int opcode = 0;
  unsigned held = 0;  // the buttons down, from the raw events since the selection
  // Events the server made before the current selection (sent while an earlier one was on) carry
  // an older serial and reach no monitor.
  unsigned long selectedFrom = 0;
  std::uint64_t lastId = 0;
  std::map<std::uint64_t, std::function<void(const RawPointerEvent&)>> monitors;
  // Last, so that it stops first.
  std::unique_ptr<EventThread> thread;

  void handle(Connection& c, const XEvent& event) {
    XGenericEventCookie cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != opcode || monitors.empty() ||
        cookie.serial < selectedFrom)
      return;
    if (!XGetEventData(c.display(), &cookie)) return;
    const auto e = eventOf(c, *static_cast<const XIRawEvent*>(cookie.data), held);
    XFreeEventData(c.display(), &cookie);
    if (!e) return;
    // A monitor may end itself (or another) from its handler.
    std::vector<std::uint64_t> ids;
    for (const auto& entry : monitors) ids.push_back(entry.first);
    for (const auto id : ids) {
      const auto it = monitors.find(id);
      if (it == monitors.end()) continue;
      const auto onEvent = it->second;
      onEvent(*e);
    }
  }

  std::uint64_t add(Connection& c, std::function<void(const RawPointerEvent&)> onEvent) {
    if (monitors.empty()) {
      selectedFrom = NextRequest(c.display());
      selectRawPointerEvents(c, true);
      // Buttons already down count as held; and once the server has answered, it sends every
      // event from here on.
      Window root = 0, child = 0;
      int rootX = 0, rootY = 0, x = 0, y = 0;
      unsigned state = 0;
      held = XQueryPointer(c.display(), c.root(), &root, &child, &rootX, &rootY, &x, &y, &state)
                 ? state & kButtons
                 : 0;
    }
    monitors.emplace(++lastId, std::move(onEvent));
    return lastId;
  }

  void remove(Connection& c, std::uint64_t id) {
    if (monitors.erase(id) != 0 && monitors.empty()) selectRawPointerEvents(c, false);
  }
};

std::mutex gPointerMutex;
std::atomic<Pointer*> gPointer = nullptr;

// The pointer connection, opened at the first call; nullptr while no X server with XInput 2.1
// answers (asked again at the next call).
Pointer* pointer() {
  std::lock_guard lock(gPointerMutex);
  if (Pointer* made = gPointer) return made;
  auto made = std::make_unique<Pointer>();
  made->thread = EventThread::start(
      "raw-pointer", [p = made.get()](Connection& c, const XEvent& event) { p->handle(c, event); });
  if (!made->thread) return nullptr;
  const bool supported = made->thread->call([p = made.get()](Connection& c) {
    const auto opcode = rawInputOpcode(c);
    if (opcode) p->opcode = *opcode;
    return opcode.has_value();
  });
  if (!supported) return nullptr;  // stops the thread before `made` goes
  gPointer = made.get();
  return made.release();
}

}  // namespace

std::unique_ptr<RawPointerMonitor> RawPointerMonitor::start(
    std::function<void(const RawPointerEvent&)> onEvent) {
  Pointer* p = pointer();
  if (!p) return nullptr;
  const auto id = p->thread->call([p, onEvent = std::move(onEvent)](Connection& c) mutable {
    return p->add(c, std::move(onEvent));
  });
  return std::unique_ptr<RawPointerMonitor>(new RawPointerMonitor(id));
}

RawPointerMonitor::~RawPointerMonitor() {
  Pointer* p = gPointer;  // set before any monitor was made, never reset
  p->thread->call([p, id = id_](Connection& c) { p->remove(c, id); });
}

}  // namespace platform::x11
