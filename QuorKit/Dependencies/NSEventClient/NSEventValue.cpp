/*
 * Turns Qt input events into plain NSEventValue records and builds such records by hand, so that
 * the two can be compared. NSEventValue::init fills the common fields first, then picks the type
 * and payload from the Qt event type; for keys it finds the X keysym, and from that the key code,
 * special key and text. The builders for arrow and paging keys take their text from the same
 * specialKeyCharacters as init does, which is what lets a built key match a received one. No state
 * is kept between calls; the two lookup tables are constant.
 */
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <array>
#include <utility>

#include "Platform/Foundation/Unicode.h"
#include "Platform/X11/KeyCodes.h"

namespace QuorKit {

namespace {

// Qt's key codes for Latin-1 are the X keysyms of the same characters; the other keys the program
// names go through this table to their keysyms.
// clang-format off
constexpr std::array<std::pair<int, unsigned long>, 31> kQtKeyToKeysym = {{
  {Qt::Key_Escape, 0xff1b},   {Qt::Key_Tab, 0xff09},      {Qt::Key_Backtab, 0xfe20},
  {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},  {Qt::Key_Enter, 0xff8d},
  {Qt::Key_Insert, 0xff63},   {Qt::Key_Delete, 0xffff},   {Qt::Key_Home, 0xff50},
  {Qt::Key_End, 0xff57},      {Qt::Key_Left, 0xff51},     {Qt::Key_Up, 0xff52},
  {Qt::Key_Right, 0xff53},    {Qt::Key_Down, 0xff54},     {Qt::Key_PageUp, 0xff55},
  {Qt::Key_PageDown, 0xff56}, {Qt::Key_Shift, 0xffe1},    {Qt::Key_Control, 0xffe3},
  {Qt::Key_Meta, 0xffeb},     {Qt::Key_Alt, 0xffe9},      {Qt::Key_CapsLock, 0xffe5},
  {Qt::Key_F1, 0xffbe},       {Qt::Key_F2, 0xffbf},       {Qt::Key_F3, 0xffc0},
  {Qt::Key_F4, 0xffc1},       {Qt::Key_F5, 0xffc2},       {Qt::Key_F6, 0xffc3},
  {Qt::Key_F7, 0xffc4},       {Qt::Key_F8, 0xffc5},       {Qt::Key_F9, 0xffc6},
  {Qt::Key_Menu, 0xff67},
}};
// Keysyms with a special-key scalar.
constexpr std::array<std::pair<unsigned long, NSEventSpecialKey>, 22> kSpecialKeys = {{
  {0xff52, NSEventSpecialKey::upArrow},    {0xff54, NSEventSpecialKey::downArrow},
  {0xff51, NSEventSpecialKey::leftArrow},  {0xff53, NSEventSpecialKey::rightArrow},
  {0xff55, NSEventSpecialKey::pageUp},     {0xff56, NSEventSpecialKey::pageDown},
  {0xff50, NSEventSpecialKey::home},       {0xff57, NSEventSpecialKey::end},
  {0xff63, NSEventSpecialKey::insert},     {0xffff, NSEventSpecialKey::deleteForward},
  {0xff08, NSEventSpecialKey::deleteCharacter}, {0xff09, NSEventSpecialKey::tab},
  {0xfe20, NSEventSpecialKey::backTab},    {0xff0d, NSEventSpecialKey::carriageReturn},
  {0xff8d, NSEventSpecialKey::enter},      {0xff67, NSEventSpecialKey::menu},
  {0xffbe, NSEventSpecialKey::f1},         {0xffbf, NSEventSpecialKey::f2},
  {0xffc0, NSEventSpecialKey::f3},         {0xffc1, NSEventSpecialKey::f4},
  {0xffc2, NSEventSpecialKey::f5},         {0xffc3, NSEventSpecialKey::f6},
}};
// clang-format on

std::string utf8Of(char32_t scalar) {
  std::string out;
  if (scalar < 0x80) {
    // The first byte's high bits give the sequence length and each later byte carries six bits.
    // The arrow scalar 0xF700 takes the three-byte branch below and becomes EF 9C 80.
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
  return out;
}

// An absent string equals only another absent one, so nullopt and an empty string differ. The byte
// comparison comes first and settles identical strings without the Unicode comparison.
bool equalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b || platform::unicode::canonicallyEqual(*a, *b);
}

// Timestamp and window number are 0 and the location is the default one. Equality of NSEventValue
// covers these fields too, so a received event that has them set differs from this value even when
// the key is the same.
NSEventValue specialKeyDown(NSEventSpecialKey key, std::uint16_t keyCode, std::uint64_t flags) {
  auto text = specialKeyCharacters(key);
  return NSEventValue::key(NSEventType::keyDown, {}, 0, 0, flags, text, text, keyCode, key, false);
}

// Each Qt modifier sets its own bit, so Ctrl+Shift gives control | shift. Qt modifiers without a
// line here, such as GroupSwitchModifier, are dropped.
std::uint64_t flagsOf(Qt::KeyboardModifiers m) {
  std::uint64_t flags = 0;
  if (m & Qt::ShiftModifier) flags |= NSEventModifierFlags::shift;
  if (m & Qt::ControlModifier) flags |= NSEventModifierFlags::control;
  if (m & Qt::AltModifier) flags |= NSEventModifierFlags::option;
  if (m & Qt::MetaModifier) flags |= NSEventModifierFlags::command;
  if (m & Qt::KeypadModifier) flags |= NSEventModifierFlags::numericPad;
  return flags;
}

// Tries the native keysym, then the Latin-1 range, then the table; 0 means that none of them knew
// the key.
unsigned long keysymOf(const QKeyEvent& e) {
  // On X11 Qt reports the keysym as the native virtual key; synthesized events carry none.
  if (e.nativeVirtualKey() != 0) return e.nativeVirtualKey();
  int key = e.key();
  // A synthesized Qt::Key_A is 0x41 and comes back as 0x61, while a digit such as 0x31 is returned
  // unchanged.
  if (key >= 0x20 && key <= 0xff) {
    // Qt's letter codes are the upper-case keysyms; the key itself is the lower-case one.
    return (key >= 'A' && key <= 'Z') ? static_cast<unsigned long>(key + 0x20)
                                      : static_cast<unsigned long>(key);
  }
  for (auto [qt, keysym] : kQtKeyToKeysym)
    if (qt == key) return keysym;
  return 0;
}

// Keys listed here become flagsChanged in init and never reach keyPayload.
bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta ||
         key == Qt::Key_Alt || key == Qt::Key_CapsLock || key == Qt::Key_AltGr ||
         key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// The match is exact. Backspace (0xff08) gives deleteCharacter, so its text is the scalar 0x7F and
// not 0x08; Escape has no entry and keeps the text Qt reports.
std::optional<NSEventSpecialKey> specialKeyOf(unsigned long keysym) {
  for (auto [k, special] : kSpecialKeys)
    if (k == keysym) return special;
  return std::nullopt;
}

NSEventValue::KeyEvent keyPayload(const QKeyEvent& e) {
  NSEventValue::KeyEvent k;
  const unsigned long keysym = keysymOf(e);
  // 0xFFFF marks a key for which no virtual key code was found.
  k.keyCode = platform::x11::virtualKeyForKeysym(keysym).value_or(0xFFFF);
  k.specialKey = specialKeyOf(keysym);
  k.isARepeat = e.isAutoRepeat();
  // A special key's text is its scalar in both strings, whatever Qt put in text(). The Up arrow
  // therefore reads U+F700 here just as in NSEventValue::upArrow.
  if (k.specialKey) {
    k.characters = k.charactersIgnoringModifiers = specialKeyCharacters(*k.specialKey);
    return k;
  }
  k.characters = e.text().toStdString();
  // Ignoring modifiers other than Shift, as the key cap reads with Shift held or not.
  if (keysym >= 0x20 && keysym <= 0x7e) {
    // With Shift held, keysym 0x61 becomes "A". Only a to z are raised; other characters stay as
    // the keysym gives them.
    char ch = static_cast<char>(keysym);
    if ((e.modifiers() & Qt::ShiftModifier) && ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 0x20);
    k.charactersIgnoringModifiers = std::string(1, ch);
  } else {
    // Outside printable ASCII the keysym is not turned into a character, so Qt's text serves for
    // both strings, with the effect of any modifiers left in it.
    k.charactersIgnoringModifiers = k.characters;
  }
  return k;
}

}  // namespace

std::string specialKeyCharacters(NSEventSpecialKey key) {
  return utf8Of(static_cast<char32_t>(key));
}

// Written out rather than defaulted because the two strings need equalText. The defaulted equality
// of NSEventValue uses this operator when both payloads are key events.
bool operator==(const NSEventValue::KeyEvent& a, const NSEventValue::KeyEvent& b) {
  return equalText(a.characters, b.characters) &&
         equalText(a.charactersIgnoringModifiers, b.charactersIgnoringModifiers) &&
         a.keyCode == b.keyCode && a.specialKey == b.specialKey && a.isARepeat == b.isARepeat;
}

// The type is stored as given and not checked against the key payload, so the caller must pass one
// that fits.
NSEventValue NSEventValue::key(std::uint64_t type, CGPoint location, double timestamp,
                               std::int64_t windowNumber, std::uint64_t flags,
                               std::optional<std::string> characters,
                               std::optional<std::string> charactersIgnoringModifiers,
                               std::uint16_t keyCode, std::optional<NSEventSpecialKey> specialKey,
                               bool isARepeat) {
  // The values are matched to the members by position, so this list must follow the order in which
  // the struct declares them.
  return {type,
          location,
          timestamp,
          windowNumber,
          flags,
          KeyEvent{std::move(characters), std::move(charactersIgnoringModifiers), keyCode,
                   specialKey, isARepeat}};
}

NSEventValue NSEventValue::mouse(std::uint64_t type, CGPoint location, double timestamp,
                                 std::int64_t windowNumber, std::uint64_t flags,
                                 std::int64_t buttonNumber, std::int64_t clickCount,
                                 std::int64_t eventNumber, float pressure) {
  return {type,         location, timestamp,
          windowNumber, flags,    MouseEvent{buttonNumber, clickCount, eventNumber, pressure}};
}

NSEventValue NSEventValue::scrollWheel(CGPoint location, double timestamp,
                                       std::int64_t windowNumber, std::uint64_t flags,
                                       ScrollWheelEvent payload) {
  return {NSEventType::scrollWheel, location, timestamp, windowNumber, flags, payload};
}

// Carries no payload of its own; init gives mouseMoved and flagsChanged events this same Other
// payload.
NSEventValue NSEventValue::other(std::uint64_t type, CGPoint location, double timestamp,
                                 std::int64_t windowNumber, std::uint64_t flags) {
  return {type, location, timestamp, windowNumber, flags, Other{}};
}

// clang-format off
NSEventValue NSEventValue::upArrow(std::uint64_t f)    { return specialKeyDown(NSEventSpecialKey::upArrow, 126, f); }
NSEventValue NSEventValue::rightArrow(std::uint64_t f) { return specialKeyDown(NSEventSpecialKey::rightArrow, 124, f); }
NSEventValue NSEventValue::downArrow(std::uint64_t f)  { return specialKeyDown(NSEventSpecialKey::downArrow, 125, f); }
NSEventValue NSEventValue::leftArrow(std::uint64_t f)  { return specialKeyDown(NSEventSpecialKey::leftArrow, 123, f); }
// Paging keys come with fixed flags, and equality includes modifierFlags, so an event with any
// other flags does not equal these values.
NSEventValue NSEventValue::pageUp()   { return specialKeyDown(NSEventSpecialKey::pageUp, 116, 0x800100); }
NSEventValue NSEventValue::pageDown() { return specialKeyDown(NSEventSpecialKey::pageDown, 121, 0x800100); }
NSEventValue NSEventValue::home()     { return specialKeyDown(NSEventSpecialKey::home, 115, 0); }
NSEventValue NSEventValue::end()      { return specialKeyDown(NSEventSpecialKey::end, 119, 0); }
// clang-format on

NSEventValue NSEventValue::init(const QEvent& event, const QWindow* window) {
  NSEventValue v;
  // Without a window the number and the height are both 0, and place then yields a negated y.
  v.windowNumber = window ? static_cast<std::int64_t>(window->winId()) : 0;
  const double height = window ? window->height() : 0;
  // Qt measures y down from the top edge and the stored point measures it up from the bottom: in a
  // window 600 high, y = 100 becomes 500.
  auto place = [&](QPointF p) { v.locationInWindow = {p.x(), height - p.y()}; };
  // The cast gives null for events that are not input events, which keep timestamp 0 and no flags.
  // Qt's timestamp is in milliseconds, so 1500 is stored as 1.5.
  if (auto* input = dynamic_cast<const QInputEvent*>(&event)) {
    v.timestamp = static_cast<double>(input->timestamp()) / 1000.0;
    v.modifierFlags = flagsOf(input->modifiers());
  }
  switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto& key = static_cast<const QKeyEvent&>(event);
      // Press and release of a modifier both become flagsChanged, and keyEvent() returns null for
      // them.
      if (isModifierKey(key.key())) {
        v.type = NSEventType::flagsChanged;
        v.eventType = Other{};
      } else {
        v.type = event.type() == QEvent::KeyPress ? NSEventType::keyDown : NSEventType::keyUp;
        v.eventType = keyPayload(key);
      }
      return v;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      const auto& m = static_cast<const QMouseEvent&>(event);
      place(m.position());
      // Moves count as down too, which gives drags a click count and pressure of 1 below.
      const bool down = event.type() != QEvent::MouseButtonRelease;
      // Qt reports no single button for a move, so the button is taken from those held, left
      // before right before the rest. A move with left and right both held is a left drag.
      Qt::MouseButton button = event.type() == QEvent::MouseMove
                                   ? (m.buttons() & Qt::LeftButton    ? Qt::LeftButton
                                      : m.buttons() & Qt::RightButton ? Qt::RightButton
                                      : m.buttons() != Qt::NoButton   ? Qt::MiddleButton
                                                                      : Qt::NoButton)
                                   : m.button();
      if (event.type() == QEvent::MouseMove) {
        v.type = button == Qt::NoButton      ? NSEventType::mouseMoved
                 : button == Qt::LeftButton  ? NSEventType::leftMouseDragged
                 : button == Qt::RightButton ? NSEventType::rightMouseDragged
                                             : NSEventType::otherMouseDragged;
      } else if (button == Qt::LeftButton) {
        v.type = down ? NSEventType::leftMouseDown : NSEventType::leftMouseUp;
      } else if (button == Qt::RightButton) {
        v.type = down ? NSEventType::rightMouseDown : NSEventType::rightMouseUp;
      } else {
        v.type = down ? NSEventType::otherMouseDown : NSEventType::otherMouseUp;
      }
      if (v.type == NSEventType::mouseMoved) return v;  // payload `other`
      // Left is 0 and right is 1; every other button, back and forward included, shares number 2.
      const std::int64_t number = button == Qt::LeftButton ? 0 : button == Qt::RightButton ? 1 : 2;
      // The click count is 2 for a double click, 1 for a press or drag and 0 for a release; higher
      // counts do not occur. The event number stays 0.
      v.eventType =
          MouseEvent{number, event.type() == QEvent::MouseButtonDblClick ? 2 : (down ? 1 : 0), 0,
                     down ? 1.0f : 0.0f};
      return v;
    }
    case QEvent::Wheel: {
      const auto& w = static_cast<const QWheelEvent&>(event);
      place(w.position());
      v.type = NSEventType::scrollWheel;
      ScrollWheelEvent s;
      // Qt's angle delta is in eighths of a degree; one notch (15 degrees) is one line.
      s.deltaX = w.angleDelta().x() / 120.0;
      // An angle delta of 60 is half a notch and gives 0.5 lines.
      s.deltaY = w.angleDelta().y() / 120.0;
      s.hasPreciseScrollingDeltas = !w.pixelDelta().isNull();
      // The unit depends on hasPreciseScrollingDeltas: pixels when it is set, lines when it is
      // not. Readers must check the flag before using these values.
      s.scrollingDeltaX = s.hasPreciseScrollingDeltas ? w.pixelDelta().x() : s.deltaX;
      s.scrollingDeltaY = s.hasPreciseScrollingDeltas ? w.pixelDelta().y() : s.deltaY;
      s.phase = static_cast<std::uint64_t>(w.phase());
      s.isDirectionInvertedFromDevice = w.inverted();
      v.eventType = s;
      return v;
    }
    case QEvent::Enter:
      v.type = NSEventType::mouseEntered;
      place(static_cast<const QEnterEvent&>(event).position());
      return v;
    // A leave event carries no position, so the location keeps its default.
    case QEvent::Leave:
      v.type = NSEventType::mouseExited;
      return v;
    // Any other event keeps type 0 and the Other payload, with just the window number and, for
    // input events, the time and flags filled in.
    default:
      return v;
  }
}

}  // namespace QuorKit
