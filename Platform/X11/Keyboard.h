#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/KeyCodes.h"

namespace platform::x11 {

// Which ModN bits Alt, Super and Num Lock sit on, from the server's modifier mapping.
ModifierMasks readModifierMasks(Connection& c);

// The keycodes of the server's modifier mapping (Shift, Control, Alt, ... and the locks).
std::set<KeyCode> modifierKeycodes(Connection& c);

// Asks XKB to report a held key as repeated presses without the synthetic releases in between,
// so that a repeat can be told from a new press. Answers whether the server supports it.
bool enableDetectableAutoRepeat(Connection& c);

enum class GrabError { none, noKeycode, alreadyGrabbed, failed };

// A passive grab of one key combination on the root window. Caps Lock and Num Lock are state
// modifiers that X includes in the match, so the combination is grabbed with each of the four
// lock states. BadAccess (another client holds the combination) is found synchronously; then
// every grab made so far is undone.
struct KeyGrab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // X mask, without lock bits
  bool operator==(const KeyGrab&) const = default;
};
struct GrabResult {
  KeyGrab grab;
  GrabError error = GrabError::none;
};
// `freezeKeyboard`: a press freezes the keyboard (the server queues what follows) until the
// grabbing client calls XAllowEvents, so the client can take the whole keyboard before the next
// key is delivered anywhere.
GrabResult grabKey(Connection& c, KeySym keysym, unsigned modifiers, const ModifierMasks& masks,
                   bool freezeKeyboard = false);
void ungrabKey(Connection& c, const KeyGrab& grab, const ModifierMasks& masks);
// The lock-bit combinations used by grabKey.
std::vector<unsigned> lockCombinations(const ModifierMasks& masks);

// The keycodes the keys sit on; keys missing from the keymap have none.
std::set<KeyCode> keycodesOf(Connection& c, const std::vector<KeySym>& keysyms);

// Where a keysym sits on the keymap now: its key, and the modifiers that select its level (Shift
// for '+' on a US layout, level 3's modifier for a key behind AltGr). None when no key of the
// current group has it on a level that held modifiers select (one behind Caps Lock or Num Lock
// alone, or behind a modifier no key sets).
struct KeyOnKeymap {
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // X mask
  bool operator==(const KeyOnKeymap&) const = default;
};
std::optional<KeyOnKeymap> keyOnKeymap(Connection& c, KeySym keysym);

// Presses (or releases) one key through XTest, as if typed on the keyboard.
bool fakeKey(Connection& c, KeySym keysym, bool press);
// Types a combination: modifiers down, key down and up, modifiers up.
bool typeCombination(Connection& c, KeySym keysym, unsigned carbonModifiers);
bool xtestAvailable(Connection& c);
// Whether any of the keys is held down on the keyboard now.
bool anyKeyDown(Connection& c, const std::vector<KeySym>& keysyms);
// Whether Return or a modifier is down on any keyboard: a menu ignores Return with a modifier
// down, and a Return still down would be typed on.
bool returnOrModifierDown(Connection& c);
// Whether another client holds the keyboard (an open menu, a screen lock): X answers a grab of
// ours with AlreadyGrabbed. A grab that succeeds freezes the keyboard and is let go at once: a key
// typed meanwhile is delivered after it, where it was going.
bool keyboardHeldByAnotherClient(Connection& c);
// Whether this process may hold the core keyboard by a grab of its own (the hot key's hand-off,
// from just before it asks for the grab until the server has let it go). On another connection
// of the process, keyboardHeldByAnotherClient answers yes to it too.
bool keyboardHeldHere();
void setKeyboardHeldHere(bool held);

}  // namespace platform::x11

namespace platform::x11 {

// The keyboard's auto-repeat delay and interval in milliseconds (XKB).
struct AutoRepeat {
  unsigned delayMs = 0;
  unsigned intervalMs = 0;
};
std::optional<AutoRepeat> autoRepeat(Connection& c);

// The pointer's position on the root window.
std::optional<std::pair<int, int>> pointerPosition(Connection& c);
// The root window's size.
std::pair<int, int> rootSize(Connection& c);
// How long ago the last key or pointer input reached the server, from any client or device
// (typed through XTest too). None without the screen saver extension.
std::optional<std::chrono::milliseconds> timeSinceLastInput(Connection& c);

}  // namespace platform::x11
