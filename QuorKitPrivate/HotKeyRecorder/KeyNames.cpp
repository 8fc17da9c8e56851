/*
 * Names keys and shortcuts for the recorder and decides which keys its list offers. displayText
 * writes the modifier symbols and appends the short form from displayName. displayName first tries
 * the runs of letters, digits, F keys and keypad digits, whose names are computed from a key's
 * place in allKeys(), and then searches a table for the rest. The computed names need each run to
 * stay contiguous and in order in allKeys().
 */
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"

#include <algorithm>
#include <string_view>

namespace QuorKitPrivate {

namespace {

// One table row, for a key whose name cannot be computed from its position. A symbol, where there
// is one, replaces the name in the short form and follows it in brackets in the long form.
struct Named {
  QuorKit::Key key;
  std::string_view name;    // the long form's name, or the only name
  std::string_view symbol;  // empty: the key has no symbol
};

// clang-format off
constexpr Named kNamedKeys[] = {
  {QuorKit::Key::return_,        "Return",          "↩"},
  {QuorKit::Key::backslash,      "Backslash",       "\\"},
  {QuorKit::Key::backtick,       "Backtick",        "`"},
  {QuorKit::Key::comma,          "Comma",           ","},
  {QuorKit::Key::equal,          "Equal",           "="},
  {QuorKit::Key::minus,          "Minus",           "-"},
  {QuorKit::Key::period,         "Period",          "."},
  {QuorKit::Key::quote,          "Quote",           "'"},
  {QuorKit::Key::semicolon,      "Semicolon",       ";"},
  {QuorKit::Key::slash,          "Slash",           "/"},
  {QuorKit::Key::space,          "Space",           "␣"},
  {QuorKit::Key::tab,            "Tab",             "⇥"},
  {QuorKit::Key::leftBracket,    "Left Bracket",    "["},
  {QuorKit::Key::rightBracket,   "Right Bracket",   "]"},
  {QuorKit::Key::escape,         "Escape",          "⎋"},
  {QuorKit::Key::delete_,        "Delete",          "⌫"},
  {QuorKit::Key::deleteForward,  "Forward Delete",  "⌦"},
  {QuorKit::Key::contextualMenu, "Contextual Menu", ""},
  {QuorKit::Key::help,           "Help",            ""},
  {QuorKit::Key::home,           "Home",            "↖"},
  {QuorKit::Key::end,            "End",             "↘"},
  {QuorKit::Key::pageUp,         "Page Up",         "⇞"},
  {QuorKit::Key::pageDown,       "Page Down",       "⇟"},
  {QuorKit::Key::upArrow,        "Up Arrow",        "↑"},
  {QuorKit::Key::rightArrow,     "Right Arrow",     "→"},
  {QuorKit::Key::downArrow,      "Down Arrow",      "↓"},
  {QuorKit::Key::leftArrow,      "Left Arrow",      "←"},
  {QuorKit::Key::mute,           "Mute",            ""},
  {QuorKit::Key::volumeUp,       "Volume Up",       ""},
  {QuorKit::Key::volumeDown,     "Volume Down",     ""},
  {QuorKit::Key::keypadClear,    "Keypad Clear",    ""},
  {QuorKit::Key::keypadDecimal,  "Keypad Decimal",  ""},
  {QuorKit::Key::keypadDivide,   "Keypad Divide",   ""},
  {QuorKit::Key::keypadEnter,    "Keypad Enter",    ""},
  {QuorKit::Key::keypadEquals,   "Keypad Equals",   ""},
  {QuorKit::Key::keypadMinus,    "Keypad Minus",    ""},
  {QuorKit::Key::keypadMultiply, "Keypad Multiply", ""},
  {QuorKit::Key::keypadPlus,     "Keypad Plus",     ""},
  {QuorKit::Key::isoSection,     "ISO Section",     ""},
  {QuorKit::Key::jisYen,         "JIS Yen",         ""},
  {QuorKit::Key::jisUnderscore,  "JIS Underscore",  ""},
  {QuorKit::Key::jisKeypadComma, "JIS Keypad Comma", ""},
  {QuorKit::Key::jisEisu,        "JIS Eisu",        ""},
  {QuorKit::Key::jisKana,        "JIS Kana",        ""},
};
// clang-format on

// Index of `key` in the declaration order, for the runs of letters, digits, F keys and keypad
// digits.
std::size_t position(QuorKit::Key key) {
  const auto& all = QuorKit::allKeys();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == key) return i;
  }
  // A key that is not listed gets the size, one past the last index, instead of an error.
  return all.size();
}

std::string runName(QuorKit::Key key, QuorKit::Key first, std::size_t count,
                    const std::string& prefix, int base, bool letters) {
  // The subtraction is unsigned: a key listed before first wraps to a huge offset, so the single
  // test against count rejects keys on both sides of the run.
  const auto offset = position(key) - position(first);
  if (offset >= count) return {};
  // Offset 0 gives "A" and offset 25 gives "Z"; prefix and base are not used for letters.
  if (letters) return std::string(1, static_cast<char>('A' + offset));
  // base is the number of the run's first key. F5 lies 4 after F1, so base 1 gives "F5"; Keypad 9
  // lies 9 after Keypad 0, so base 0 gives "Keypad 9".
  return prefix + std::to_string(base + static_cast<int>(offset));
}

}  // namespace

bool isOfferedKey(QuorKit::Key key, const std::vector<std::string>& layouts) {
  using QuorKit::Key;
  const bool japaneseOnly = key == Key::jisYen || key == Key::jisUnderscore ||
                            key == Key::jisKeypadComma || key == Key::jisEisu ||
                            key == Key::jisKana;
  // The layout name must equal "jp" exactly. With no layouts at all the search fails, so the five
  // keys above are left out.
  return !japaneseOnly || std::find(layouts.begin(), layouts.end(), "jp") != layouts.end();
}

std::string displayName(QuorKit::Key key, bool longForm) {
  using QuorKit::Key;
  // An empty result from runName means the key is outside that run, and the next one is tried.
  // Names from the runs are the same in both forms, so longForm is not consulted here.
  if (auto name = runName(key, Key::a, 26, "", 0, true); !name.empty()) return name;
  if (auto name = runName(key, Key::zero, 10, "", 0, false); !name.empty()) return name;
  if (auto name = runName(key, Key::f1, 20, "F", 1, false); !name.empty()) return name;
  if (auto name = runName(key, Key::keypad0, 10, "Keypad ", 0, false); !name.empty()) return name;
  for (const auto& named : kNamedKeys) {
    if (named.key != key) continue;
    // This check comes before the one for longForm, so that a key without a symbol gets its plain
    // name and not empty brackets.
    if (named.symbol.empty()) return std::string(named.name);
    if (!longForm) return std::string(named.symbol);
    return std::string(named.name) + " (" + std::string(named.symbol) + ")";
  }
  // A key in no run and not in the table gets an empty string. A newly added key needs a table row
  // or a place in a run.
  return {};
}

std::string displayText(const QuorKit::HotKey& hotKey) {
  using QuorKit::Modifiers;
  // The symbols come out in the order of the tests below, whatever order the modifiers were given
  // in: Command, Shift and K give "⇧⌘K".
  const auto flags = hotKey.modifiers.cocoa();
  std::string text;
  if (flags & Modifiers::kCocoaControl) text += "⌃";
  if (flags & Modifiers::kCocoaOption) text += "⌥";
  if (flags & Modifiers::kCocoaShift) text += "⇧";
  if (flags & Modifiers::kCocoaCommand) text += "⌘";
  return text + displayName(hotKey.key, false);
}

}  // namespace QuorKitPrivate
