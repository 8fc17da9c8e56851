/*
 * Reads and drives the keyboard of an X server over a connection the caller supplies: hot-key
 * grabs, typed keys, keymap lookups and key state, with a few pointer, screen and idle-time
 * queries at the end. Keysyms are turned into keycodes through the server's current mapping on
 * each call, so results follow a layout change once Xlib has taken note of it. Grabs and fake keys
 * are requests without a reply; their errors are collected by an ErrorTrap and its sync before the
 * result is returned. The one piece of shared state is an atomic flag for the whole process.
 */
#include "Platform/X11/Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <bit>

namespace platform::x11 {

namespace {

// The map is eight rows, one per modifier, of max_keypermod keycodes. With four per row, a match
// at index 12 is row 3, so the result is 1 << 3, Mod1.
unsigned maskOfKeysym(Connection& c, XModifierKeymap* map, KeySym keysym) {
  KeyCode code = XKeysymToKeycode(c.display(), keysym);
  // Unused slots in the map hold 0, so an unmapped keysym would otherwise match padding and be
  // reported as some modifier.
  if (code == 0) return 0;
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
  return 0;
}

}  // namespace

// A modifier whose key is not found in the mapping keeps its default from ModifierMasks, so
// callers get usable masks even when the mapping cannot be read.
ModifierMasks readModifierMasks(Connection& c) {
  ModifierMasks masks;
  XModifierKeymap* map = XGetModifierMapping(c.display());
  if (!map) return masks;
  if (unsigned m = maskOfKeysym(c, map, XK_Alt_L)) masks.alt = m;
  if (unsigned m = maskOfKeysym(c, map, XK_Super_L)) masks.super = m;
  if (unsigned m = maskOfKeysym(c, map, XK_Num_Lock)) masks.numLock = m;
  XFreeModifiermap(map);
  return masks;
}

std::set<KeyCode> modifierKeycodes(Connection& c) {
  std::set<KeyCode> codes;
  XModifierKeymap* map = XGetModifierMapping(c.display());
  if (!map) return codes;
  // Walks all eight rows as one flat array; zero entries are padding, and a key listed under
  // several modifiers ends up in the set once.
  for (int i = 0; i < 8 * map->max_keypermod; ++i)
    if (map->modifiermap[i] != 0) codes.insert(map->modifiermap[i]);
  XFreeModifiermap(map);
  return codes;
}

// The setting belongs to this connection, so it has to be made on the one that reads the key
// events. While it is on, a held key sends repeated presses with no releases between them.
bool enableDetectableAutoRepeat(Connection& c) {
  Bool supported = False;
  XkbSetDetectableAutoRepeat(c.display(), True, &supported);
  return supported;
}

// X matches a grab's modifiers exactly, so a grab of Ctrl (0x04) alone would not fire with a lock
// on. With Num Lock at 0x10 the four masks become 0x04, 0x06, 0x14 and 0x16.
std::vector<unsigned> lockCombinations(const ModifierMasks& masks) {
  return {0u, static_cast<unsigned>(LockMask), masks.numLock, LockMask | masks.numLock};
}

// The keycode and modifiers are filled in even on failure, so callers must look at the error. With
// freezeKeyboard, the keyboard stops delivering events when the grab fires, until the client
// allows events or lets the grab go.
GrabResult grabKey(Connection& c, KeySym keysym, unsigned modifiers, const ModifierMasks& masks,
                   bool freezeKeyboard) {
  GrabResult result;
  result.grab.keycode = XKeysymToKeycode(c.display(), keysym);
  result.grab.modifiers = modifiers;
  if (result.grab.keycode == 0) {
    result.error = GrabError::noKeycode;
    return result;
  }
  int error = Success;
  {
    ErrorTrap trap(c.display());
    for (unsigned locks : lockCombinations(masks))
      XGrabKey(c.display(), result.grab.keycode, modifiers | locks, c.root(), False, GrabModeAsync,
               freezeKeyboard ? GrabModeSync : GrabModeAsync);
    error = trap.sync();
  }
  if (error != Success) {
    // Some of the four may have succeeded; a partial grab would fire only in some lock states.
    ungrabKey(c, result.grab, masks);
    // X lets a client repeat its own grab without an error, so BadAccess means another client
    // holds one of the combinations.
    result.error = error == BadAccess ? GrabError::alreadyGrabbed : GrabError::failed;
  }
  return result;
}

// Needs the masks the grab was made with: after a change of the Num Lock modifier, new masks would
// name other combinations and leave two of the old grabs in place.
void ungrabKey(Connection& c, const KeyGrab& grab, const ModifierMasks& masks) {
  ErrorTrap trap(c.display());
  for (unsigned locks : lockCombinations(masks))
    XUngrabKey(c.display(), grab.keycode, grab.modifiers | locks, c.root());
  trap.sync();
}

bool xtestAvailable(Connection& c) {
  int eventBase, errorBase, major, minor;
  return XTestQueryExtension(c.display(), &eventBase, &errorBase, &major, &minor);
}

// Presses the key that carries the keysym but adds no modifiers, so XK_A and XK_a press the same
// key on a usual layout. A key pressed here stays down until a matching release.
bool fakeKey(Connection& c, KeySym keysym, bool press) {
  KeyCode code = XKeysymToKeycode(c.display(), keysym);
  if (code == 0) return false;
  ErrorTrap trap(c.display());
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is sent without
  // waiting.
  Status ok = XTestFakeKeyEvent(c.display(), code, press ? True : False, CurrentTime);
  return trap.sync() == Success && ok;
}

std::set<KeyCode> keycodesOf(Connection& c, const std::vector<KeySym>& keysyms) {
  std::set<KeyCode> codes;
  for (KeySym keysym : keysyms)
    if (const KeyCode code = XKeysymToKeycode(c.display(), keysym)) codes.insert(code);
  return codes;
}

// Finds the key and the fewest modifiers that produce a keysym in the active layout group. Equal
// counts keep the lower keycode, and a key that needs no modifiers ends the search at once.
std::optional<KeyOnKeymap> keyOnKeymap(Connection& c, KeySym keysym) {
  Display* d = c.display();
  XkbDescPtr xkb =
      XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  XkbStateRec state{};
  const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  // The modifier bits some key sets while held: a level behind Caps Lock or Num Lock alone is not
  // one a typed combination can reach without changing the person's locks.
  unsigned settable = 0;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
    settable |= xkb->map->modmap[code];
  const unsigned numLock = readModifierMasks(c).numLock;
  settable &= ~(LockMask | numLock);
  std::optional<KeyOnKeymap> best;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code && (!best || best->modifiers != 0);
       ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups == 0) continue;
    // A group the key lacks wraps to its first, as the server does by default.
    const int g = group < groups ? group : 0;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
    for (int level = 0; level < XkbKeyGroupWidth(xkb, code, g); ++level) {
      if (XkbKeySymEntry(xkb, code, level, g) != keysym) continue;
      // The first level needs no modifiers. Higher ones need an entry in the key type that leads
      // to them, and without a usable one the key is passed over.
      std::optional<unsigned> mask = level == 0 ? std::optional(0u) : std::nullopt;
      for (int i = 0; i < type->map_count && level > 0; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        // For XK_A on an ordinary letter key, Shift and Caps Lock both lead to level 1; the Lock
        // entry is refused because its bit is not settable, which leaves Shift, mask 1.
        if (!entry.active || entry.level != level || (entry.mods.mask & ~settable) != 0) continue;
        if (!mask || std::popcount(entry.mods.mask) < std::popcount(*mask)) mask = entry.mods.mask;
      }
      if (mask && (!best || std::popcount(*mask) < std::popcount(best->modifiers)))
        best = KeyOnKeymap{static_cast<KeyCode>(code), *mask};
      break;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return best;
}

bool anyKeyDown(Connection& c, const std::vector<KeySym>& keysyms) {
  char keys[32] = {};
  XQueryKeymap(c.display(), keys);
  const std::set<KeyCode> codes = keycodesOf(c, keysyms);
  // The server answers with one bit per keycode: code 50 is bit 2 of byte 6. An empty list gives
  // false.
  return std::any_of(codes.begin(), codes.end(),
                     [&](KeyCode code) { return (keys[code / 8] >> (code % 8)) & 1; });
}

bool returnOrModifierDown(Connection& c) {
  static const std::vector<KeySym> kKeys = {
      XK_Return, XK_KP_Enter, XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R,        XK_Alt_L,
      XK_Alt_R,  XK_Super_L,  XK_Super_R, XK_Meta_L,  XK_Meta_R,    XK_ISO_Level3_Shift,
  };
  return anyKeyDown(c, kKeys);
}

// Finds out by trying to take the keyboard. A connection that already holds it gets GrabSuccess
// too and would lose its own grab to the ungrab below, so call this on one without an active
// keyboard grab.
bool keyboardHeldByAnotherClient(Connection& c) {
  Display* d = c.display();
  // Synchronous: a key typed while the grab is ours waits in the server and goes, at the ungrab,
  // where it would have gone without it, rather than to this connection, which drops it.
  const int answer = XGrabKeyboard(d, c.root(), False, GrabModeAsync, GrabModeSync, CurrentTime);
  if (answer == GrabSuccess) {
    XUngrabKeyboard(d, CurrentTime);
    // Without the sync the ungrab could wait in Xlib's buffer while the keyboard stays frozen for
    // everyone.
    XSync(d, False);
  }
  return answer == AlreadyGrabbed;
}

namespace {
// Tells of a hold by this process as last reported through setKeyboardHeldHere; reading it costs
// no server request and works from any thread.
std::atomic<bool> heldHere{false};
}  // namespace

bool keyboardHeldHere() {
  return heldHere.load();
}
void setKeyboardHeldHere(bool held) {
  heldHere.store(held);
}

bool typeCombination(Connection& c, KeySym keysym, unsigned carbon) {
  std::vector<KeySym> modifiers;
  if (carbon & kCarbonControlKey) modifiers.push_back(XK_Control_L);
  if (carbon & kCarbonOptionKey) modifiers.push_back(XK_Alt_L);
  if (carbon & kCarbonShiftKey) modifiers.push_back(XK_Shift_L);
  if (carbon & kCarbonCmdKey) modifiers.push_back(XK_Super_L);
  bool ok = true;
  // fakeKey stands before && so that it runs even after a failure; the other way round, one failed
  // press would skip the releases and leave modifiers down.
  for (KeySym m : modifiers) ok = fakeKey(c, m, true) && ok;
  ok = fakeKey(c, keysym, true) && ok;
  ok = fakeKey(c, keysym, false) && ok;
  // Released in reverse: shift and command give Shift down, Super down, the key, Super up, Shift
  // up.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    ok = fakeKey(c, *it, false) && ok;
  XSync(c.display(), False);
  return ok;
}

}  // namespace platform::x11

namespace platform::x11 {

// Both values are in milliseconds: the wait before the first repeat, then the time between
// repeats.
std::optional<AutoRepeat> autoRepeat(Connection& c) {
  unsigned delay = 0, interval = 0;
  if (!XkbGetAutoRepeatRate(c.display(), XkbUseCoreKbd, &delay, &interval)) return std::nullopt;
  return AutoRepeat{delay, interval};
}

std::optional<std::pair<int, int>> pointerPosition(Connection& c) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  // Fails when the pointer is on another screen than this root; the result is in root coordinates.
  if (!XQueryPointer(c.display(), c.root(), &root, &child, &rootX, &rootY, &x, &y, &mask))
    return std::nullopt;
  return std::pair{rootX, rootY};
}

std::pair<int, int> rootSize(Connection& c) {
  Display* d = c.display();
  // These come from the Display structure Xlib keeps, so no request is sent.
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::optional<std::chrono::milliseconds> timeSinceLastInput(Connection& c) {
  int eventBase = 0, errorBase = 0;
  // The idle query depends on the screen saver extension; without it the answer is empty rather
  // than zero, which would read as input just now.
  if (!XScreenSaverQueryExtension(c.display(), &eventBase, &errorBase)) return std::nullopt;
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(c.display(), c.root(), &info)) return std::nullopt;
  return std::chrono::milliseconds(info.idle);
}

}  // namespace platform::x11
