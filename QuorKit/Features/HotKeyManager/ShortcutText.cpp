/*
 * Turns a glyph label into words by stripping modifier glyphs from its front, translating what is
 * left as the key, and writing the held modifiers in table order.
 */
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"

#include <array>
#include <utility>

namespace QuorKit {
namespace {

// clang-format off
// In the order they are written.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModifierWords = {{
  {"\u2303", "Ctrl"}, {"\u2325", "Alt"}, {"\u21E7", "Shift"}, {"\u2318", "Super"},
}};
constexpr std::pair<std::string_view, std::string_view> kKeyWords[] = {
  {"\u21A9", "Return"},    {"\u2324", "Enter"},     {"\u2305", "Enter"},
  {"\u21E5", "Tab"},       {"\u21E4", "Tab"},       {"\u232B", "Backspace"},
  {"\u2326", "Delete"},    {"\u238B", "Escape"},    {"\u2423", "Space"},
  {"\u2190", "Left"},      {"\u2192", "Right"},     {"\u2191", "Up"},
  {"\u2193", "Down"},      {"\u21E0", "Left"},      {"\u21E2", "Right"},
  {"\u21E1", "Up"},        {"\u21E3", "Down"},      {"\u21DE", "Page Up"},
  {"\u21DF", "Page Down"}, {"\u2196", "Home"},      {"\u2198", "End"},
  {"\u2327", "Clear"},     {"\u21EA", "Caps Lock"},
};
// clang-format on

}  // namespace

std::string linuxShortcutText(std::string_view glyphLabel) {
  bool held[kModifierWords.size()] = {};
  std::string_view rest = glyphLabel;
  // Passes over the four glyphs repeat until one strips nothing, so their order in the label does
  // not matter. For Shift, Control, A the first pass takes Shift, the second takes Control, and
  // the third finds none and leaves "A" as the key.
  for (bool found = true; found && !rest.empty();) {
    found = false;
    for (std::size_t i = 0; i < kModifierWords.size(); ++i) {
      if (rest.starts_with(kModifierWords[i].first)) {
        // A flag and not a count, so a repeated glyph is written once.
        held[i] = found = true;
        rest.remove_prefix(kModifierWords[i].first.size());
      }
    }
  }
  std::string key(rest);
  for (const auto& [glyph, word] : kKeyWords) {
    // The whole remainder must equal the glyph; a glyph followed by other text stays as it is.
    if (rest == glyph) key = word;
  }
  std::string out;
  for (std::size_t i = 0; i < kModifierWords.size(); ++i) {
    if (held[i]) out += std::string(kModifierWords[i].second) + "+";
  }
  if (key.empty() && !out.empty()) out.pop_back();  // modifiers alone: no trailing "+"
  return out + key;
}

}  // namespace QuorKit
