/*
 * Checks the hot key value types against tables: key codes to Key and back, modifier masks in
 * carbon, cocoa and symbol form, HotKey equality and hashing, and glyph labels rewritten as Linux
 * shortcut text. The tests share no state and can run in any order. Codes and masks are spelled
 * out as numbers, so a changed value fails here even when the conversions still agree with one
 * another.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/X11/KeyCodes.h"
#include "QuorKit/Features/HotKeyManager/Key.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"

namespace {

using namespace QuorKit;

TEST(Key, CodesMapToKeysBothWays) {
  struct Case {
    std::int64_t code;
    std::optional<Key> key;
  };
  // Valid codes have gaps: 52, 55, 63 and 112 lie below upArrow's 126 yet give no key. Unknown and
  // negative codes must give nullopt, not a Key cast from the number.
  const Case cases[] = {
      {0, Key::a},         {10, Key::isoSection}, {49, Key::space},    {126, Key::upArrow},
      {104, Key::jisKana}, {127, std::nullopt},   {200, std::nullopt}, {-1, std::nullopt},
      {55, std::nullopt},  {52, std::nullopt},    {63, std::nullopt},  {112, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keyFromRawValue(c.code), c.key) << c.code;

  const auto& all = allKeys();
  ASSERT_EQ(all.size(), 110u);
  EXPECT_EQ(all.front(), Key::a);
  EXPECT_EQ(all.back(), Key::jisKana);
  int functionKeys = 0;
  for (Key key : all) {
    // The round trip also shows that no two listed keys share a code, since a shared code could
    // give back just one of them.
    EXPECT_EQ(keyFromRawValue(rawValue(key)), key);
    functionKeys += isFunctionKey(key) ? 1 : 0;
  }
  EXPECT_EQ(functionKeys, 20);
  EXPECT_TRUE(isFunctionKey(Key::f20));
  EXPECT_FALSE(isFunctionKey(Key::escape));
}

TEST(Key, EveryKeyOfATypingKeyboardHasAKeysym) {
  for (Key key : allKeys()) {
    // The JIS input-mode keys and the context-menu key have X keysyms too; none is missing.
    EXPECT_TRUE(keysym(key).has_value()) << rawValue(key);
  }
  EXPECT_EQ(keysym(Key::space), 0x20ul);
}

TEST(Modifiers, TheThreeFormsAgree) {
  struct Case {
    std::int64_t carbon;
    std::int64_t keptCarbon;
    std::uint64_t cocoa;
    const char* symbols;
  };
  // Masks add up bit by bit: 0x1B00 is 0x1000 control + 0x800 option + 0x200 shift + 0x100
  // command. In -1 every bit is set, and the same four survive.
  const Case cases[] = {
      {0, 0, 0, ""},
      {0x1B00, 0x1B00, 0x1E0000, "\u2303\u2325\u21E7\u2318"},
      {0x300, 0x300, 0x120000, "\u21E7\u2318"},
      {0x500, 0x100, 0x100000, "\u2318"},  // caps lock dropped
      {0x1200, 0x1200, 0x60000, "\u2303\u21E7"},
      {-1, 0x1B00, 0x1E0000, "\u2303\u2325\u21E7\u2318"},
  };
  for (const auto& c : cases) {
    auto m = Modifiers::fromCarbon(c.carbon);
    EXPECT_EQ(m.carbon(), c.keptCarbon) << c.carbon;
    EXPECT_EQ(m.cocoa(), c.cocoa) << c.carbon;
    EXPECT_EQ(m.symbols(), c.symbols) << c.carbon;
    EXPECT_EQ(Modifiers::fromCocoa(m.cocoa()), m);
  }
  constexpr std::uint64_t capsLock = 0x10000, numericPad = 0x200000, function = 0x800000;
  EXPECT_EQ(Modifiers::fromCocoa(capsLock | Modifiers::kCocoaCommand | numericPad | function),
            Modifiers::fromCarbon(0x100));
  // Shift is listed first, yet control still leads the symbols: list order has no effect.
  Modifiers fromList{Modifiers::kCocoaShift, Modifiers::kCocoaControl};
  EXPECT_EQ(fromList.carbon(), 0x1200);
  EXPECT_EQ(fromList.symbols(), "\u2303\u21E7");
  EXPECT_EQ((Modifiers{}), Modifiers::fromCarbon(0));
}

TEST(HotKey, EqualAndHashedAlikeWhicheverFormBuiltIt) {
  HotKey carbon{Key::space, Modifiers::fromCarbon(0x900)};
  HotKey cocoa{Key::space, Modifiers{Modifiers::kCocoaOption, Modifiers::kCocoaCommand}};
  EXPECT_EQ(carbon, cocoa);
  // Equality alone would not keep the set below at one element; equal hot keys must also hash
  // alike.
  EXPECT_EQ(std::hash<HotKey>{}(carbon), std::hash<HotKey>{}(cocoa));
  EXPECT_NE(carbon, (HotKey{Key::space, Modifiers::fromCarbon(0x100)}));
  EXPECT_NE(carbon, (HotKey{Key::tab, Modifiers::fromCarbon(0x900)}));
  std::unordered_set<HotKey> set{carbon, cocoa};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ShortcutText, GlyphLabelsReadAsLinuxKeyNames) {
  struct Case {
    const char* glyphs;
    const char* text;
  };
  const Case cases[] = {
      {"\u2303\u2325P", "Ctrl+Alt+P"},
      // Written in the fixed order whatever the label's order.
      {"\u2318\u21E7\u2303T", "Ctrl+Shift+Super+T"},
      {"\u23031", "Ctrl+1"},
      {"\u2303\u21A9", "Ctrl+Return"},
      {"\u2325\u232B", "Alt+Backspace"},
      {"\u21E7\u21E5", "Shift+Tab"},
      {"\u2318,", "Super+,"},
      {"\u2303\u21E7F9", "Ctrl+Shift+F9"},
      {"\u2303\u21E7", "Ctrl+Shift"},
      {"F5", "F5"},
      {"\u238B", "Escape"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(linuxShortcutText(c.glyphs), c.text) << c.glyphs;
}

}  // namespace
