/*
 * Converts between keys, their virtual key codes and X keysyms. The lookup from code to key reads
 * a table that the compiler fills from the list of keys. A compile-time check ties the list, the
 * table and the key count together.
 */
#include "QuorKit/Features/HotKeyManager/Key.h"

#include "Platform/X11/KeyCodes.h"

namespace QuorKit {

namespace {

using K = Key;
// clang-format off
constexpr std::array<Key, kKeyCount> kAllKeys = {
  K::a, K::b, K::c, K::d, K::e, K::f, K::g, K::h, K::i, K::j, K::k, K::l, K::m, K::n, K::o,
  K::p, K::q, K::r, K::s, K::t, K::u, K::v,
  K::w, K::x, K::y, K::z, K::zero, K::one, K::two, K::three, K::four, K::five, K::six,
  K::seven, K::eight, K::nine, K::return_, K::backslash, K::backtick, K::comma, K::equal,
  K::minus, K::period, K::quote,
  K::semicolon, K::slash, K::space, K::tab, K::leftBracket, K::rightBracket, K::escape,
  K::delete_, K::deleteForward, K::contextualMenu, K::help, K::home, K::end, K::pageUp,
  K::pageDown, K::upArrow, K::rightArrow, K::downArrow, K::leftArrow, K::f1, K::f2, K::f3,
  K::f4, K::f5, K::f6, K::f7, K::f8, K::f9, K::f10, K::f11, K::f12, K::f13, K::f14, K::f15,
  K::f16, K::f17, K::f18, K::f19, K::f20, K::mute, K::volumeUp, K::volumeDown, K::keypad0,
  K::keypad1,
  K::keypad2, K::keypad3, K::keypad4, K::keypad5, K::keypad6, K::keypad7, K::keypad8,
  K::keypad9, K::keypadClear, K::keypadDecimal, K::keypadDivide, K::keypadEnter,
  K::keypadEquals, K::keypadMinus, K::keypadMultiply, K::keypadPlus, K::isoSection, K::jisYen,
  K::jisUnderscore, K::jisKeypadComma, K::jisEisu, K::jisKana,
};
// clang-format on

constexpr std::size_t kCodeLimit = 127;

// Each key is written into the slot of its own code, and slots that no key claims stay empty. The
// highest code is 0x7E, or 126, so 127 slots are enough; a larger code would index past the array
// and stop the compilation.
constexpr std::array<std::optional<Key>, kCodeLimit> makeReverseTable() {
  std::array<std::optional<Key>, kCodeLimit> table{};
  for (Key key : kAllKeys) table[static_cast<std::size_t>(rawValue(key))] = key;
  return table;
}
constexpr auto kReverse = makeReverseTable();

// Two keys with one code land in the same slot, giving 109 filled slots instead of 110. A key left
// out of the list fails as well: the last element then becomes 0, which is Key::a and already
// counted.
constexpr bool codesAreUnique() {
  std::size_t filled = 0;
  for (const auto& entry : kReverse) filled += entry.has_value() ? 1 : 0;
  return filled == kKeyCount;
}
static_assert(codesAreUnique(), "two keys share a virtual key code");

}  // namespace

const std::array<Key, kKeyCount>& allKeys() {
  return kAllKeys;
}

std::optional<Key> keyFromRawValue(std::int64_t code) {
  // The range is tested while the code is still signed, since -1 cast to size_t would be a huge
  // index. 126 finds upArrow, 127 is refused.
  if (code < 0 || code >= static_cast<std::int64_t>(kCodeLimit)) return std::nullopt;
  return kReverse[static_cast<std::size_t>(code)];
}

bool isFunctionKey(Key key) {
  // The codes follow no order (f1 is 0x7A, f2 0x78, f17 0x40), so a range test could not replace
  // this list.
  switch (key) {
    case K::f1:
    case K::f2:
    case K::f3:
    case K::f4:
    case K::f5:
    case K::f6:
    case K::f7:
    case K::f8:
    case K::f9:
    case K::f10:
    case K::f11:
    case K::f12:
    case K::f13:
    case K::f14:
    case K::f15:
    case K::f16:
    case K::f17:
    case K::f18:
    case K::f19:
    case K::f20:
      return true;
    default:
      return false;
  }
}

std::optional<unsigned long> keysym(Key key) {
  // Key codes run from 0 to 126, so narrowing to 16 bits loses nothing.
  auto sym = platform::x11::keysymForVirtualKey(static_cast<std::uint16_t>(rawValue(key)));
  if (!sym) return std::nullopt;
  return static_cast<unsigned long>(*sym);
}

}  // namespace QuorKit
