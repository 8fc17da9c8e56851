#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Foundation/ModifierMasks.h"
#include "QuorKit/Dependencies/Geometry.h"

class QEvent;
class QWindow;

namespace QuorKit {

// Raw values of the event types the program distinguishes.
namespace NSEventType {
inline constexpr std::uint64_t leftMouseDown = 1, leftMouseUp = 2, rightMouseDown = 3,
                               rightMouseUp = 4, mouseMoved = 5, leftMouseDragged = 6,
                               rightMouseDragged = 7, mouseEntered = 8, mouseExited = 9,
                               keyDown = 10, keyUp = 11, flagsChanged = 12, scrollWheel = 22,
                               otherMouseDown = 25, otherMouseUp = 26, otherMouseDragged = 27;
}  // namespace NSEventType

// Raw values of the modifier flags; command is Super, option is Alt, control is Ctrl.
namespace NSEventModifierFlags = platform::cocoaModifiers;

// Special keys by the Unicode scalar that stands for them in an event's characters.
enum class NSEventSpecialKey : std::uint32_t {
  backspace = 0x08,
  tab = 0x09,
  newline = 0x0A,
  enter = 0x03,
  carriageReturn = 0x0D,
  backTab = 0x19,
  deleteCharacter = 0x7F,
  upArrow = 0xF700,
  downArrow = 0xF701,
  leftArrow = 0xF702,
  rightArrow = 0xF703,
  f1 = 0xF704,
  f2 = 0xF705,
  f3 = 0xF706,
  f4 = 0xF707,
  f5 = 0xF708,
  f6 = 0xF709,
  f7 = 0xF70A,
  f8 = 0xF70B,
  f9 = 0xF70C,
  f10 = 0xF70D,
  f11 = 0xF70E,
  f12 = 0xF70F,
  insert = 0xF727,
  deleteForward = 0xF728,
  home = 0xF729,
  end = 0xF72B,
  pageUp = 0xF72C,
  pageDown = 0xF72D,
  clearLine = 0xF739,
  help = 0xF746,
  menu = 0xF735,
};

// A copied input event: plain, comparable, safe to send between threads.
struct NSEventValue {
  struct KeyEvent {
    std::optional<std::string> characters;
    std::optional<std::string> charactersIgnoringModifiers;
    std::uint16_t keyCode = 0;
    std::optional<NSEventSpecialKey> specialKey;
    bool isARepeat = false;
    // The strings compare as Unicode text: canonically equivalent spellings are equal.
    friend bool operator==(const KeyEvent& a, const KeyEvent& b);
  };
  struct MouseEvent {
    std::int64_t buttonNumber = 0;
    std::int64_t clickCount = 0;
    std::int64_t eventNumber = 0;
    float pressure = 0;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
  };
  struct ScrollWheelEvent {
    double deltaX = 0, deltaY = 0, deltaZ = 0;
    bool hasPreciseScrollingDeltas = false;
    double scrollingDeltaX = 0, scrollingDeltaY = 0;
    std::uint64_t phase = 0, momentumPhase = 0;
    bool isDirectionInvertedFromDevice = false;
    friend bool operator==(const ScrollWheelEvent&, const ScrollWheelEvent&) = default;
  };
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  using EventType = std::variant<KeyEvent, MouseEvent, ScrollWheelEvent, Other>;

  std::uint64_t type = 0;
  CGPoint locationInWindow;
  double timestamp = 0;
  std::int64_t windowNumber = 0;
  std::uint64_t modifierFlags = 0;
  EventType eventType = Other{};

  friend bool operator==(const NSEventValue&, const NSEventValue&) = default;

  // Copies a Qt input event delivered to `window` (which gives the window number and the height
  // against which y is turned upwards). Non-input events are copied as `other`.
  static NSEventValue init(const QEvent& event, const QWindow* window);

  static NSEventValue key(std::uint64_t type, CGPoint locationInWindow, double timestamp,
                          std::int64_t windowNumber, std::uint64_t modifierFlags,
                          std::optional<std::string> characters,
                          std::optional<std::string> charactersIgnoringModifiers,
                          std::uint16_t keyCode, std::optional<NSEventSpecialKey> specialKey,
                          bool isARepeat);
  static NSEventValue mouse(std::uint64_t type, CGPoint locationInWindow, double timestamp,
                            std::int64_t windowNumber, std::uint64_t modifierFlags,
                            std::int64_t buttonNumber, std::int64_t clickCount,
                            std::int64_t eventNumber, float pressure);
  static NSEventValue scrollWheel(CGPoint locationInWindow, double timestamp,
                                  std::int64_t windowNumber, std::uint64_t modifierFlags,
                                  ScrollWheelEvent payload);
  static NSEventValue other(std::uint64_t type, CGPoint locationInWindow, double timestamp,
                            std::int64_t windowNumber, std::uint64_t modifierFlags);

  // Key-down values of the special keys, as key commands are compared.
  static NSEventValue upArrow(std::uint64_t modifierFlags);
  static NSEventValue rightArrow(std::uint64_t modifierFlags);
  static NSEventValue downArrow(std::uint64_t modifierFlags);
  static NSEventValue leftArrow(std::uint64_t modifierFlags);
  static NSEventValue pageUp();
  static NSEventValue pageDown();
  static NSEventValue home();
  static NSEventValue end();

  const KeyEvent* keyEvent() const { return std::get_if<KeyEvent>(&eventType); }
};

// The one-character string of a special key's scalar.
std::string specialKeyCharacters(NSEventSpecialKey key);

}  // namespace QuorKit
