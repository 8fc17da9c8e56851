/*
 * Turns one raw pointer event of the X session into the value that a global monitor yields. The
 * event's kind, button and state mask decide between a move, a drag, a button event and a scroll,
 * and two helpers translate the modifier bits and the button number. No state is kept: the
 * location, the modifier masks and the event number all come from the caller.
 */
#include "QuorKit/Dependencies/NSEventClient/GlobalPointerEvents.h"

#include <X11/X.h>

namespace QuorKit {

namespace {

using Kind = platform::x11::RawPointerEvent::Kind;

// clang-format off
constexpr unsigned kLeftButton   = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton  = 3;
constexpr unsigned kWheelUp      = 4;
constexpr unsigned kWheelDown    = 5;
constexpr unsigned kWheelLeft    = 6;
constexpr unsigned kWheelRight   = 7;
constexpr unsigned kFirstExtra   = 8;  // the first button after the wheel's
// clang-format on

std::uint64_t pointerFlagsOf(unsigned state, const platform::x11::ModifierMasks& masks) {
  std::uint64_t flags = 0;
  if (state & LockMask) flags |= NSEventModifierFlags::capsLock;
  if (state & ShiftMask) flags |= NSEventModifierFlags::shift;
  if (state & ControlMask) flags |= NSEventModifierFlags::control;
  // Alt and super have no fixed bit in X, unlike shift, control and caps lock, so their masks are
  // passed in. A mask of zero never matches.
  if (state & masks.alt) flags |= NSEventModifierFlags::option;
  if (state & masks.super) flags |= NSEventModifierFlags::command;
  return flags;
}

std::int64_t buttonNumber(unsigned button) {
  if (button == kLeftButton) return 0;
  if (button == kRightButton) return 1;
  if (button == kMiddleButton) return 2;
  // Extra buttons follow on from 2: button 8 gives 8 - 5 = 3 and button 9 gives 4. Wheel buttons
  // do not get here, as they are turned into scrolls first.
  return static_cast<std::int64_t>(button) - (kFirstExtra - 3);
}

}  // namespace

std::optional<NSEventValue> globalPointerEventValue(const platform::x11::RawPointerEvent& event,
                                                    const platform::x11::ModifierMasks& masks,
                                                    CGPoint location, std::int64_t eventNumber) {
  // X counts milliseconds, so an event time of 2500 becomes 2.5 seconds.
  const double timestamp = static_cast<double>(event.time) / 1000.0;
  const std::uint64_t flags = pointerFlagsOf(event.state, masks);
  const bool wheel = event.button >= kWheelUp && event.button <= kWheelRight;
  switch (event.kind) {
    case Kind::motion: {
      // The buttons held make a move a drag.
      std::optional<unsigned> held;
      // With several buttons held, left wins over right and right over middle, so left and middle
      // together make a left drag.
      if (event.state & Button1Mask) {
        held = kLeftButton;
      } else if (event.state & Button3Mask) {
        held = kRightButton;
      } else if (event.state & Button2Mask) {
        held = kMiddleButton;
      }
      if (!held) return NSEventValue::other(NSEventType::mouseMoved, location, timestamp, 0, flags);
      const std::uint64_t type = *held == kLeftButton    ? NSEventType::leftMouseDragged
                                 : *held == kRightButton ? NSEventType::rightMouseDragged
                                                         : NSEventType::otherMouseDragged;
      return NSEventValue::mouse(type, location, timestamp, 0, flags, buttonNumber(*held), 1,
                                 eventNumber, 1.0f);
    }
    case Kind::press:
    case Kind::release: {
      const bool down = event.kind == Kind::press;
      if (wheel) {
        if (!down) return std::nullopt;
        NSEventValue::ScrollWheelEvent scroll;
        if (event.button == kWheelUp) scroll.deltaY = 1;
        if (event.button == kWheelDown) scroll.deltaY = -1;
        if (event.button == kWheelLeft) scroll.deltaX = 1;
        if (event.button == kWheelRight) scroll.deltaX = -1;
        // Both pairs of deltas carry the same step: wheel down gives -1 in deltaY and in
        // scrollingDeltaY, and 0 sideways.
        scroll.scrollingDeltaX = scroll.deltaX;
        scroll.scrollingDeltaY = scroll.deltaY;
        return NSEventValue::scrollWheel(location, timestamp, 0, flags, scroll);
      }
      const std::uint64_t type =
          event.button == kLeftButton
              ? (down ? NSEventType::leftMouseDown : NSEventType::leftMouseUp)
          : event.button == kRightButton
              ? (down ? NSEventType::rightMouseDown : NSEventType::rightMouseUp)
              : (down ? NSEventType::otherMouseDown : NSEventType::otherMouseUp);
      return NSEventValue::mouse(type, location, timestamp, 0, flags, buttonNumber(event.button),
                                 down ? 1 : 0, eventNumber, down ? 1.0f : 0.0f);
    }
  }
  // Reached only by a kind other than the three handled above.
  return std::nullopt;
}

}  // namespace QuorKit
