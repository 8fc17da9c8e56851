/*
 * Turns the raw title and shortcut attributes of a menu item into what is shown and matched. A
 * shortcut comes out as two independent halves: a label for display, built from the modifier
 * prefix and a glyph or character, and a command made of a key string and Carbon modifiers. Either
 * half can be missing while the other is present. The tables and helpers keep no state, so the
 * functions can be called in any order.
 */
#include "Packages/MenuBarService/Internal/ItemText.h"

#include <string_view>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Foundation/Unicode.h"

namespace MenuBarService {

namespace {

struct Glyph {
  std::int64_t code;
  std::string_view symbol;
};

// The menu-glyph codes of AXMenuItemCmdGlyph. U+F802, U+F803 and U+F8FF are private-use
// characters, kept as the target reports them.
// clang-format off
constexpr Glyph kMenuGlyphs[] = {
  {2,   "\u21E5"}, {3,   "\u21E4"}, {4,   "\u2324"}, {5,   "\u21E7"}, {6,   "\u2303"},
  {7,   "\u2325"}, {9,   "\u2423"}, {10,  "\u2326"}, {11,  "\u21A9"}, {12,  "\u21AA"},
  {15,  "\uF802"}, {16,  "\u21E3"}, {17,  "\u2318"}, {18,  "\u2713"}, {19,  "\u25C7"},
  {20,  "\uF8FF"}, {23,  "\u232B"}, {24,  "\u21E0"}, {25,  "\u21E1"}, {26,  "\u21E2"},
  {27,  "\u238B"}, {28,  "\u2327"}, {29,  "\u300E"}, {30,  "\u300F"}, {97,  "\u2422"},
  {98,  "\u21DE"}, {99,  "\u21EA"}, {100, "\u2190"}, {101, "\u2192"}, {102, "\u2196"},
  {103, "\uFE56"}, {104, "\u2191"}, {105, "\u2198"}, {106, "\u2193"}, {107, "\u21DF"},
  {109, "\uF803"}, {110, "\u233D"}, {111, "F1"},     {112, "F2"},     {113, "F3"},
  {114, "F4"},     {115, "F5"},     {116, "F6"},     {117, "F7"},     {118, "F8"},
  {119, "F9"},     {120, "F10"},    {121, "F11"},    {122, "F12"},    {135, "F13"},
  {136, "F14"},    {137, "F15"},    {138, "\u2388"}, {140, "\u23CF"}, {141, "\u82F1\u6570"},
  {142, "\u304B\u306A"}, {143, "F16"}, {144, "F17"}, {145, "F18"},    {146, "F19"},
  {150, "\U0001F3A4"},
};

// AXMenuItemCmdModifiers bit -> Carbon bit added when the bit is (or, for no-command, is not) set.
struct ModifierRule {
  std::uint32_t axBit;
  bool whenSet;
  std::int64_t carbon;
};
// The command bit is inverted: raw 0 means Command alone, raw 3 Shift, Option and Command, raw 12
// Control alone.
constexpr ModifierRule kModifierRules[] = {
  {4, true,  Modifiers::kCarbonControl},
  {2, true,  Modifiers::kCarbonOption},
  {1, true,  Modifiers::kCarbonShift},
  {8, false, Modifiers::kCarbonCommand},
};

constexpr std::uint32_t kNoCommandOnly = 8;
// clang-format on

constexpr std::string_view kObjectReplacementAndSpace = "\xEF\xBF\xBC ";
constexpr std::string_view kLineFeedReplacement = " \u2022 ";

// Encodes a code point as UTF-8, for example 0x20AC as E2 82 AC. Negative values, surrogates and
// anything past 0x10FFFF give nothing, as they have no valid encoding.
std::optional<std::string> scalarString(std::int64_t code) {
  if (code < 0 || code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  const auto c = static_cast<std::uint32_t>(code);
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Without a symbol there is no label at all, rather than one of bare modifiers.
std::optional<std::string> prefixed(const std::string& prefix, const std::string& symbol) {
  if (symbol.empty()) return std::nullopt;
  return prefix + symbol;
}

}  // namespace

// An unlisted code gives an empty string, which prefixed turns into no label.
std::string MenuBarService::menuGlyphSymbol(std::int64_t glyph) {
  for (const auto& entry : kMenuGlyphs)
    if (entry.code == glyph) return std::string(entry.symbol);
  return {};
}

Modifiers MenuBarService::modifiers(const std::optional<Ulmora::MenuItemModifiers>& axModifiers) {
  // Absent modifiers mean no keys held, unlike a raw value of 0, which means Command.
  if (!axModifiers) return Modifiers::fromCarbon(0);
  std::int64_t carbon = 0;
  for (const auto& rule : kModifierRules) {
    const bool set = (axModifiers->rawValue() & rule.axBit) != 0;
    if (set == rule.whenSet) carbon |= rule.carbon;
  }
  return Modifiers::fromCarbon(carbon);
}

namespace detail {

std::string cleanTitle(const std::optional<std::string>& axTitle) {
  if (!axTitle || axTitle->empty()) return {};
  std::string title =
      platform::unicode::replacingOccurrences(*axTitle, kObjectReplacementAndSpace, "");
  title = platform::unicode::replacingOccurrences(title, "\n", kLineFeedReplacement);
  // Trimming comes last, so a title of nothing but spaces ends up empty, while a leading line feed
  // still leaves its bullet: "\nOpen" becomes "• Open".
  return std::string(platform::unicode::trimmedWhitespaceAndNewlines(title));
}

Shortcut makeShortcut(const std::optional<std::string>& character,
                      const std::optional<std::int64_t>& glyph,
                      std::optional<Ulmora::MenuItemModifiers> modifiers) {
  // Dropped so that the label gets no modifier prefix; the command's modifiers come out as 0
  // either way.
  if (modifiers && modifiers->rawValue() == kNoCommandOnly) modifiers.reset();
  const std::string prefix = modifiers ? modifiers->label() : std::string();

  Shortcut out;
  std::optional<std::string> commandCharacter;
  if (character && !character->empty()) {
    commandCharacter = platform::unicode::uppercased(*character);
    // A glyph takes precedence over the character in the label only. If its code is unlisted the
    // label is missing, yet the command still carries the character.
    out.label = glyph ? prefixed(prefix, MenuBarService::menuGlyphSymbol(*glyph))
                      : std::optional<std::string>(prefix + *commandCharacter);
  } else if (glyph) {
    // With no character, the glyph's number itself is read as a code point: 27 gives the command
    // U+001B, while the label shows ⎋ from the table.
    commandCharacter = scalarString(*glyph);
    out.label = prefixed(prefix, MenuBarService::menuGlyphSymbol(*glyph));
  }
  if (commandCharacter && !commandCharacter->empty())
    out.command = MenuItem::Command{*commandCharacter, MenuBarService::modifiers(modifiers)};
  return out;
}

}  // namespace detail
}  // namespace MenuBarService
