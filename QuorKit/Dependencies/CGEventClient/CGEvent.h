#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Platform/Foundation/ModifierMasks.h"

namespace QuorKit {

// clang-format off
using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventKeyDown      = 10;
inline constexpr CGEventType kCGEventKeyUp        = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventTapDisabledByTimeout   = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskShift     = platform::cocoaModifiers::shift;
inline constexpr CGEventFlags kCGEventFlagMaskControl   = platform::cocoaModifiers::control;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = platform::cocoaModifiers::option;
inline constexpr CGEventFlags kCGEventFlagMaskCommand   = platform::cocoaModifiers::command;

using CGEventField = std::uint32_t;
inline constexpr CGEventField kCGKeyboardEventAutorepeat = 8;
inline constexpr CGEventField kCGKeyboardEventKeycode    = 9;

using CGEventTapLocation  = std::uint32_t;  // HID 0, session 1, annotated session 2
using CGEventTapPlacement = std::uint32_t;  // head 0, tail 1
using CGEventTapOptions   = std::uint32_t;  // default 0, listen only 1
using CGEventMask         = std::uint64_t;
// clang-format on

// A synthetic or tapped input event: a keyboard event by virtual key code, with its flags and
// integer fields.
struct CGEvent {
  CGEventType type = kCGEventKeyDown;
  CGEventFlags flags = 0;
  std::map<CGEventField, std::int64_t> fields;
};
using CGEventRef = std::shared_ptr<CGEvent>;

inline CGEventRef CGEventCreateKeyboardEvent(std::uint16_t virtualKey, bool keyDown) {
  auto e = std::make_shared<CGEvent>();
  e->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
  e->fields[kCGKeyboardEventKeycode] = virtualKey;
  return e;
}

}  // namespace QuorKit
