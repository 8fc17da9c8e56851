// The keys a type-ahead replay types: each press with the modifiers it was typed with, whatever
// the keyboard's modifiers are at the replay.

#include <gtest/gtest.h>

#include <vector>

#include "Platform/X11/TypeAheadHold.h"

namespace {

using platform::x11::TypeAheadHold;
using platform::x11::TypedKey;

// Bits 0 and 2 are Xlib's ShiftMask and ControlMask. The keycodes only need to be distinct and to
// agree with the maps in modifiers().
constexpr unsigned kShift = 1u << 0, kControl = 1u << 2;
constexpr unsigned kShiftKey = 50, kControlKey = 37, kQ = 24, kW = 25;

// The two maps must mirror each other: withModifiers() looks in `bit` to recognise a modifier key
// in the stream and in `key` to find the keycode it types for a missing one.
TypeAheadHold::Modifiers modifiers() {
  TypeAheadHold::Modifiers m;
  m.relevant = kShift | kControl;
  m.key = {{kShift, kShiftKey}, {kControl, kControlKey}};
  m.bit = {{kShiftKey, kShift}, {kControlKey, kControl}};
  return m;
}

// As in an X key event, `state` is the modifiers from before the key itself: Shift's own press
// carries 0, its release carries kShift.
TypedKey press(unsigned code, unsigned state = 0) {
  return {code, true, state, 0, code == kShiftKey || code == kControlKey};
}
TypedKey release(unsigned code, unsigned state = 0) {
  return {code, false, state, 0, code == kShiftKey || code == kControlKey};
}

// Keycode and press of each key typed, which is what reaches the server.
std::vector<std::pair<unsigned, bool>> typed(const std::vector<TypedKey>& keys) {
  // State, time and the modifier flag are dropped here, so the cases check only order, keycode and
  // direction.
  std::vector<std::pair<unsigned, bool>> out;
  for (const auto& k : keys) out.emplace_back(k.keycode, k.press);
  return out;
}

// In the last case Shift is down at the replay. W wants Shift and Control, so only Control is
// typed around it; Q wants neither, so Shift goes up before it and down again after it. Releases
// get no modifiers around them.
TEST(TypeAheadReplay, EveryPressGetsTheModifiersItWasTypedWith) {
  struct Case {
    const char* what;
    std::vector<TypedKey> keys;
    unsigned stateAtReplay;
    std::vector<std::pair<unsigned, bool>> expected;
  };
  const Case cases[] = {
      {"plain keys with no modifier down go as they are",
       {press(kQ), release(kQ)},
       0,
       {{kQ, true}, {kQ, false}}},
      {"a capital typed while Shift was down, Shift let go since: Shift around it",
       {press(kQ, kShift), release(kQ)},
       0,
       {{kShiftKey, true}, {kQ, true}, {kShiftKey, false}, {kQ, false}}},
      {"a letter typed without the Ctrl still down at the replay: Ctrl up around it",
       {press(kQ), release(kQ)},
       kControl,
       {{kControlKey, false}, {kQ, true}, {kControlKey, true}, {kQ, false}}},
      {"modifier keys replayed among the keys count as they go",
       {press(kShiftKey), press(kQ, kShift), release(kQ, kShift), release(kShiftKey, kShift),
        press(kW)},
       0,
       {{kShiftKey, true}, {kQ, true}, {kQ, false}, {kShiftKey, false}, {kW, true}}},
      {"a shortcut gets exactly its own modifiers",
       {press(kW, kShift | kControl), release(kW, kShift | kControl), press(kQ)},
       kShift,
       {{kControlKey, true},
        {kW, true},
        {kControlKey, false},
        {kW, false},
        {kShiftKey, false},
        {kQ, true},
        {kShiftKey, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(typed(TypeAheadHold::withModifiers(c.keys, c.stateAtReplay, modifiers())),
              c.expected);
  }
}

}  // namespace
