/*
 * Posts synthetic key events through XTest and reads flags and fields from events. Both post
 * functions take one path: the virtual key code becomes a keysym, the flags become modifier keys,
 * and these are pressed or released over the request connection. The live client makes no event
 * taps, so its tap functions return fixed answers. eventTapCallback stands apart from the client
 * and turns a raw user pointer into a call on the boxed handler.
 */
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"

#include <vector>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

namespace {

// clang-format off
constexpr KeySym kXK_Shift_L = 0xffe1, kXK_Control_L = 0xffe3, kXK_Alt_L = 0xffe9,
                 kXK_Super_L = 0xffeb;
// clang-format on

std::vector<KeySym> modifierKeys(CGEventFlags flags) {
  // The order is fixed because the caller presses the keys forwards and releases them backwards.
  // Shift with Command gives Shift_L, then Super_L.
  std::vector<KeySym> keys;
  if (flags & kCGEventFlagMaskControl) keys.push_back(kXK_Control_L);
  if (flags & kCGEventFlagMaskAlternate) keys.push_back(kXK_Alt_L);
  if (flags & kCGEventFlagMaskShift) keys.push_back(kXK_Shift_L);
  if (flags & kCGEventFlagMaskCommand) keys.push_back(kXK_Super_L);
  return keys;
}

void postThroughXTest(const CGEventRef& event) {
  if (!event || (event->type != kCGEventKeyDown && event->type != kCGEventKeyUp)) return;
  auto code = event->fields.find(kCGKeyboardEventKeycode);
  // The range is checked before the narrowing cast, which would otherwise turn 0x10009 into 9, a
  // different key.
  if (code == event->fields.end() || code->second < 0 || code->second > 0xFFFF) return;
  auto keysym = x11::keysymForVirtualKey(static_cast<std::uint16_t>(code->second));
  if (!keysym) return;
  const bool down = event->type == kCGEventKeyDown;
  withRequestConnection([&](x11::Connection& c) {
    auto modifiers = modifierKeys(event->flags);
    // For Command+C, the down event presses Super then C, and the up event releases C then Super.
    // Both events need the same flags, or a modifier stays pressed.
    if (down)
      for (KeySym m : modifiers) x11::fakeKey(c, m, true);
    bool ok = x11::fakeKey(c, *keysym, down);
    if (!down)
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) x11::fakeKey(c, *it, false);
    // Reports the main key alone; the results for the modifiers are not counted.
    return ok;
  });
}

}  // namespace

CGEventRef eventTapCallback(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                            void* userInfo) {
  if (!userInfo) return nullptr;
  // Locking yields a strong reference that keeps the box alive for the whole call.
  auto box = static_cast<BoxedEventHandler*>(userInfo)->weak_from_this().lock();
  if (!box) return nullptr;
  // Calling a copy lets the handler replace box->eventHandler while it runs without destroying
  // itself.
  auto handler = box->eventHandler;
  return handler ? handler(proxy, type, std::move(event)) : nullptr;
}

MachPortRef CGEventClientLive::createEventTap(CGEventTapLocation, CGEventTapPlacement,
                                              CGEventTapOptions, CGEventMask,
                                              std::shared_ptr<BoxedEventHandler>) {
  static const platform::Logger logger(platform::logs::eventTaps);
  // Limits the notice to the first call; later ones return null silently.
  static bool logged = false;
  if (!logged) {
    logged = true;
    logger.notice("event taps are not available on X11: no tap was created");
  }
  return nullptr;
}

bool CGEventClientLive::getEnabled(const MachPortRef&) {
  return false;
}
void CGEventClientLive::setEnabled(const MachPortRef&, bool) {}
CGEventFlags CGEventClientLive::flags(const CGEventRef& event) {
  return event ? event->flags : 0;
}
std::int64_t CGEventClientLive::getIntegerValue(const CGEventRef& event, CGEventField field) {
  if (!event) return 0;
  auto it = event->fields.find(field);
  // An absent field reads as 0, the same as a stored 0, so a caller cannot tell them apart.
  return it == event->fields.end() ? 0 : it->second;
}
void CGEventClientLive::post(const CGEventRef& event, CGEventTapLocation) {
  postThroughXTest(event);
}
void CGEventClientLive::postToPid(const CGEventRef& event, pid_t) {
  postThroughXTest(event);
}

// The default flags and field values are zero whatever the event holds, so a test that reads real
// ones must replace these functions.
CGEventClientMock::CGEventClientMock()
    : createEventTap_([](CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions, CGEventMask,
                         std::shared_ptr<BoxedEventHandler>) { return MachPortRef(); }),
      getEnabled_([](const MachPortRef&) { return false; }),
      setEnabled_([](const MachPortRef&, bool) {}),
      flags_([](const CGEventRef&) { return CGEventFlags{0}; }),
      getIntegerValue_([](const CGEventRef&, CGEventField) { return std::int64_t{0}; }),
      post_([](const CGEventRef&, CGEventTapLocation) {}),
      postToPid_([](const CGEventRef&, pid_t) {}) {}

std::shared_ptr<CGEventClientProtocol> CGEventClientKey::liveValue() {
  static auto value = std::make_shared<CGEventClientLive>();
  return value;
}

std::shared_ptr<CGEventClientProtocol> CGEventClientKey::testValue() {
  static auto mock = std::make_shared<CGEventClientMock>();
  return mock;
}

}  // namespace QuorKit
