/*
 * Turns the key binding text of an accessible action into a menu shortcut, using one of two
 * grammars. parseKeyBinding picks the grammar from the toolkit, or from a '<' in the text when the
 * toolkit is neither GTK nor Qt, and hands one ';' field to the GDK or the Qt parser. Both parsers
 * produce a glyph code or a UTF-8 character, plus a modifier mask that starts with the no-command
 * bit set. gtkAccelerator shares the GDK modifier parsing but stops at the X keysym. No state is
 * kept between calls.
 */
#include "Platform/Accessibility/KeyBinding.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace platform::ax {

namespace {

struct KeysymGlyph {
  std::uint32_t keysym;
  int glyph;
};

// X keysyms of special keys and the menu-glyph code each is shown with.
// clang-format off
constexpr std::array kKeysymGlyphs = {
  KeysymGlyph{0xff09, 2},   // Tab               ⇥
  KeysymGlyph{0xfe20, 3},   // ISO_Left_Tab      ⇤
  KeysymGlyph{0xff8d, 4},   // KP_Enter          ⌤
  KeysymGlyph{0x0020, 9},   // space             ␣
  KeysymGlyph{0xff80, 9},   // KP_Space          ␣
  KeysymGlyph{0xffff, 10},  // Delete            ⌦
  KeysymGlyph{0xff9f, 10},  // KP_Delete         ⌦
  KeysymGlyph{0xff0d, 11},  // Return            ↩
  KeysymGlyph{0xff08, 23},  // BackSpace         ⌫
  KeysymGlyph{0xff1b, 27},  // Escape            ⎋
  KeysymGlyph{0xff0b, 28},  // Clear             ⌧
  KeysymGlyph{0xff55, 98},  // Page_Up           ⇞
  KeysymGlyph{0xff9a, 98},  // KP_Page_Up        ⇞
  KeysymGlyph{0xffe5, 99},  // Caps_Lock         ⇪
  KeysymGlyph{0xff51, 100}, // Left              ←
  KeysymGlyph{0xff96, 100}, // KP_Left           ←
  KeysymGlyph{0xff53, 101}, // Right             →
  KeysymGlyph{0xff98, 101}, // KP_Right          →
  KeysymGlyph{0xff50, 102}, // Home              ↖
  KeysymGlyph{0xff95, 102}, // KP_Home           ↖
  KeysymGlyph{0xff6a, 103}, // Help              ﹖
  KeysymGlyph{0xff52, 104}, // Up                ↑
  KeysymGlyph{0xff97, 104}, // KP_Up             ↑
  KeysymGlyph{0xff57, 105}, // End               ↘
  KeysymGlyph{0xff9c, 105}, // KP_End            ↘
  KeysymGlyph{0xff54, 106}, // Down              ↓
  KeysymGlyph{0xff99, 106}, // KP_Down           ↓
  KeysymGlyph{0xff56, 107}, // Page_Down         ⇟
  KeysymGlyph{0xff9b, 107}, // KP_Page_Down      ⇟
  KeysymGlyph{0x1008ff2c, 140}, // XF86Eject     ⏏
};
// clang-format on

constexpr int kGlyphF1 = 111;   // F1..F12 are 111..122
constexpr int kGlyphF13 = 135;  // F13..F15 are 135..137
constexpr int kGlyphF16 = 143;  // F16..F19 are 143..146
// Function keys have consecutive keysyms, so F5 is 0xffbe + 4 = 0xffc2.
constexpr std::uint32_t kKeysymF1 = 0xffbe;

std::optional<int> glyphForKeysym(std::uint32_t keysym) {
  for (const auto& entry : kKeysymGlyphs)
    if (entry.keysym == keysym) return entry.glyph;
  // Covers F1 to F19, 0xffbe to 0xffd0. The glyph codes come in three separate runs, so each
  // branch subtracts the first key number of its run: F14 gives 135 + 14 - 13 = 136 and F19 gives
  // 143 + 19 - 16 = 146.
  if (keysym >= kKeysymF1 && keysym < kKeysymF1 + 19) {
    const int n = static_cast<int>(keysym - kKeysymF1) + 1;
    if (n <= 12) return kGlyphF1 + n - 1;
    if (n <= 15) return kGlyphF13 + n - 13;
    return kGlyphF16 + n - 16;
  }
  return std::nullopt;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// UTF-8 bytes above 0x7f become where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Encodes one code point in one to four bytes: the lead byte carries the length and the top bits,
// each further byte six bits. U+20AC takes the three-byte branch and gives E2 82 AC.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Fills character or glyph from an X keysym name; false when the key cannot be shown.
bool setKeyFromKeysymName(const std::string& name, MenuShortcut& shortcut) {
  // The exact name goes first because case can tell two keysyms apart, such as "a" and "A". The
  // second lookup ignores case, so "return" still finds Return.
  xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol)
    keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol) return false;
  // The glyph must be tried before the text: Return and Tab also convert to control characters,
  // which the check below refuses.
  if (auto glyph = glyphForKeysym(keysym)) {
    shortcut.glyph = glyph;
    return true;
  }
  const std::uint32_t cp = xkb_keysym_to_utf32(keysym);
  // Zero means the keysym has no character; the other refused values are control characters and
  // the space.
  if (cp <= 0x20 || cp == 0x7f) return false;
  shortcut.character = utf8(cp);
  return true;
}

// Empty fields are kept so that positions hold: "n;;<Primary>n" gives three fields, and an empty
// text gives one empty field. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A GDK accelerator ("<Primary><Shift>n"): its modifiers in the menu mask and its key's name.
struct GdkAccelerator {
  std::uint32_t modifiers = kMenuModifierNoCommand;
  std::string key;
};
// Peels off leading "<...>" groups until the key name is left. "<Primary><Shift>n" gives the mask
// 8 | 4 | 1 = 13 and the key "n".
std::optional<GdkAccelerator> splitGdkAccelerator(std::string_view accel) {
  GdkAccelerator out;
  bool command = false;
  while (!accel.empty() && accel.front() == '<') {
    const auto close = accel.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string mod = lower(accel.substr(1, close - 1));
    accel.remove_prefix(close + 1);
    if (mod == "primary" || mod == "control" || mod == "ctrl" || mod == "ctl") {
      out.modifiers |= kMenuModifierControl;
    } else if (mod == "shift" || mod == "shft") {
      out.modifiers |= kMenuModifierShift;
    } else if (mod == "alt" || mod == "mod1" || mod == "meta") {
      // X keymaps put Meta on Mod1 together with Alt.
      out.modifiers |= kMenuModifierOption;
    } else if (mod == "super" || mod == "hyper" || mod == "mod4") {
      command = true;
    } else if (mod == "release") {
      // The mask cannot express a binding that fires on key release, so the whole accelerator is
      // refused rather than shown as an ordinary one.
      return std::nullopt;
    }
  }
  // Modifiers without a key, as in "<Primary>", are no shortcut.
  if (accel.empty()) return std::nullopt;
  // The mask records the absence of command, so Super removes a bit instead of adding one:
  // "<Super><Shift>n" goes from 9 to 1.
  if (command) out.modifiers &= ~kMenuModifierNoCommand;
  out.key = std::string(accel);
  return out;
}

std::optional<MenuShortcut> parseGdkAccelerator(std::string_view accel) {
  auto parts = splitGdkAccelerator(accel);
  if (!parts) return std::nullopt;
  MenuShortcut shortcut;
  shortcut.modifiers = parts->modifiers;
  if (!setKeyFromKeysymName(parts->key, shortcut)) return std::nullopt;
  return shortcut;
}

// The name must be in lower case, because setQtKey lowers the key before comparing.
struct QtKeyName {
  std::string_view name;
  int glyph;
};

// QKeySequence portable-text names of special keys.
// clang-format off
constexpr std::array kQtKeyGlyphs = {
  QtKeyName{"tab", 2},      QtKeyName{"backtab", 3},   QtKeyName{"enter", 4},
  QtKeyName{"space", 9},    QtKeyName{"del", 10},      QtKeyName{"delete", 10},
  QtKeyName{"return", 11},  QtKeyName{"backspace", 23}, QtKeyName{"esc", 27},
  QtKeyName{"escape", 27},  QtKeyName{"clear", 28},    QtKeyName{"pgup", 98},
  QtKeyName{"capslock", 99}, QtKeyName{"left", 100},   QtKeyName{"right", 101},
  QtKeyName{"home", 102},   QtKeyName{"help", 103},    QtKeyName{"up", 104},
  QtKeyName{"end", 105},    QtKeyName{"down", 106},    QtKeyName{"pgdown", 107},
  QtKeyName{"eject", 140},
};
// clang-format on

bool setQtKey(std::string_view key, MenuShortcut& shortcut) {
  const std::string name = lower(key);
  for (const auto& entry : kQtKeyGlyphs)
    if (entry.name == name) {
      shortcut.glyph = entry.glyph;
      return true;
    }
  if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
    const int n = std::stoi(name.substr(1));
    // glyphForKeysym has codes up to F19. The name is rebuilt from the number, so "f05" is looked
    // up as "F5".
    if (n >= 1 && n <= 19) return setKeyFromKeysymName("F" + std::to_string(n), shortcut);
    return false;
  }
  // One character (any UTF-8 length); longer names are keys without a menu glyph.
  const auto lead = static_cast<unsigned char>(key.front());
  // The lead byte tells how long one character is: 0xC3 starts two bytes, 0xE2 three. "Insert"
  // starts with a one-byte character but has six bytes, so it is refused.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (key.size() != length || (length == 1 && !std::isgraph(lead))) return false;
  // Uses key, not the lowered name, so "Ctrl+S" yields "S".
  shortcut.character = std::string(key);
  return true;
}

std::optional<MenuShortcut> parseQtSequence(std::string_view sequence) {
  // Multi-chord sequences ("Ctrl+K, Ctrl+C") have no menu representation.
  if (sequence.empty() || sequence.find(", ") != std::string_view::npos) return std::nullopt;
  std::string_view key;
  std::string_view mods;
  // '+' is both the separator and a possible key. "Ctrl++" gives the key "+" and the modifiers
  // "Ctrl+".
  if (sequence.size() >= 2 && sequence.substr(sequence.size() - 2) == "++") {
    key = "+";
    mods = sequence.substr(0, sequence.size() - 1);
  } else if (sequence == "+") {
    key = "+";
  } else {
    const auto plus = sequence.rfind('+');
    key = plus == std::string_view::npos ? sequence : sequence.substr(plus + 1);
    mods = plus == std::string_view::npos ? std::string_view{} : sequence.substr(0, plus + 1);
  }
  MenuShortcut shortcut;
  bool command = false;
  for (auto mod : split(mods, '+')) {
    const std::string m = lower(mod);
    // The '+' left at the end of mods yields an empty piece, as does a key without modifiers.
    // "Num" marks a keypad key and changes nothing in the mask.
    if (m.empty() || m == "num") continue;
    if (m == "ctrl")
      shortcut.modifiers |= kMenuModifierControl;
    else if (m == "shift")
      shortcut.modifiers |= kMenuModifierShift;
    else if (m == "alt")
      shortcut.modifiers |= kMenuModifierOption;
    else if (m == "meta")
      command = true;
    else
      return std::nullopt;
  }
  // The empty check must come first, since setQtKey reads the first byte of the key.
  if (key.empty() || !setQtKey(key, shortcut)) return std::nullopt;
  if (command) shortcut.modifiers &= ~kMenuModifierNoCommand;
  return shortcut;
}

// "Alt+F" is a mnemonic for the title "File" but a shortcut for "Open". The letter may stand
// anywhere in the title, and case is ignored.
bool isQtMnemonic(std::string_view field, std::string_view title) {
  if (field.size() != 5 || lower(field.substr(0, 4)) != "alt+") return false;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(field[4])));
  return lower(title).find(letter) != std::string::npos;
}

}  // namespace

// Returns the keysym itself, so a key with neither glyph nor text, such as Insert, is still found
// here although parseKeyBinding refuses it.
std::optional<KeyCombination> gtkAccelerator(std::string_view binding) {
  const auto fields = split(binding, ';');
  if (fields.size() < 3 || fields[2].empty()) return std::nullopt;
  auto parts = splitGdkAccelerator(fields[2]);
  if (!parts) return std::nullopt;
  xkb_keysym_t keysym = xkb_keysym_from_name(parts->key.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol)
    keysym = xkb_keysym_from_name(parts->key.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return KeyCombination{keysym, parts->modifiers};
}

// rfind with position 0 tests for a prefix, so names with a version suffix match too.
Toolkit toolkitFromName(std::string_view toolkitName) {
  const std::string name = lower(toolkitName);
  if (name.rfind("gtk", 0) == 0 || name == "gail") return Toolkit::gtk;
  if (name.rfind("qt", 0) == 0) return Toolkit::qt;
  return Toolkit::other;
}

std::optional<MenuShortcut> parseKeyBinding(std::string_view binding, Toolkit toolkit,
                                            std::string_view title) {
  if (binding.empty()) return std::nullopt;
  // For Qt the '<' is not consulted, since there it can be the key itself, as in "Ctrl+<".
  const bool gtkShape = toolkit == Toolkit::gtk ||
                        (toolkit == Toolkit::other && binding.find('<') != std::string_view::npos);
  if (gtkShape) {
    const auto fields = split(binding, ';');
    if (fields.size() < 3 || fields[2].empty()) return std::nullopt;
    return parseGdkAccelerator(fields[2]);
  }
  auto fields = split(binding, ';');
  std::erase_if(fields, [](std::string_view f) { return f.empty(); });
  if (fields.empty()) return std::nullopt;
  // Only a lone field can be dismissed as a mnemonic. With several, the last one is used:
  // "Alt+S;Ctrl+S" yields Ctrl+S.
  if (fields.size() == 1 && isQtMnemonic(fields.front(), title)) return std::nullopt;
  return parseQtSequence(fields.back());
}

}  // namespace platform::ax
