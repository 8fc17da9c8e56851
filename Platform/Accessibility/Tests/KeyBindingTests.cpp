/*
 * Checks, without a running application, how key binding text from GTK and Qt becomes menu
 * shortcuts and keysym combinations, and how the Core-style values behave. Table rows pass through
 * parseKeyBinding together with a toolkit and an item title, because both can change the answer.
 * GTK text is also given to gtkAccelerator, which yields the keysym to type where the parser
 * yields a character or a glyph number. The remaining tests cover toolkit names, equality and
 * hashing, boxed values, and the round trip of an element through its remote token. The tests
 * share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform::ax {
namespace {

// One row of the table; an empty expected value means the text must give no shortcut at all, not a
// shortcut with empty fields.
struct Case {
  const char* binding;
  Toolkit toolkit;
  // Decides the lone Alt rows for Qt: Alt+O on "Open Thing" gives nothing, while Alt+Q on "Open"
  // is a real shortcut because the title has no Q.
  const char* title;
  std::optional<MenuShortcut> expected;
};

// Fills the character and leaves the glyph empty; glyph() does the reverse. A parser that returned
// a character where a glyph is expected would therefore fail the comparison.
MenuShortcut chr(const char* c, std::uint32_t mods) {
  return {std::string(c), std::nullopt, mods};
}
MenuShortcut glyph(int g, std::uint32_t mods) {
  return {std::nullopt, g, mods};
}

// N marks the absence of Command, so it is set unless the binding names Super or Meta: Ctrl+N
// expects C | N, Meta+K expects 0, and Ctrl+Alt+Shift+Meta+M expects C | O | S without N.
constexpr std::uint32_t S = kMenuModifierShift, O = kMenuModifierOption, C = kMenuModifierControl,
                        N = kMenuModifierNoCommand;

TEST(KeyBinding, ParsesGtkAndQtBindingsIntoMenuShortcuts) {
  // clang-format off
  const Case cases[] = {
    {"n;<Alt>f:n;<Primary>n",              Toolkit::gtk, "New",         chr("n", C | N)},
    {"w;<Alt>f:w;<Primary><Shift>n",       Toolkit::gtk, "New Window",  chr("n", C | S | N)},
    {"l;<Alt>e:l;<Primary><Shift>Delete",  Toolkit::gtk, "Delete Line", glyph(10, C | S | N)},
    {"u;<Alt>e:m:u;<Alt>Up",               Toolkit::gtk, "Line Up",     glyph(104, O | N)},
    {"o;<Alt>e:r:o;<Primary><Alt>u",       Toolkit::gtk, "Opposite",    chr("u", C | O | N)},
    {"x;<Alt>v:x;F11",                     Toolkit::gtk, "Fullscreen",  glyph(121, N)},
    {"x;;<Super>plus",                     Toolkit::gtk, "Zoom",        chr("+", 0)},
    {"x;;<Control>BackSpace",              Toolkit::gtk, "Erase",       glyph(23, C | N)},
    {"h;<Alt>f:e:h;",                      Toolkit::gtk, "Clear",       std::nullopt},
    {"<Alt>f;<Alt>f;",                     Toolkit::gtk, "File",        std::nullopt},
    {"x;;<Primary>NoSuchKey",              Toolkit::gtk, "Broken",      std::nullopt},
    {"Ctrl+N",                             Toolkit::qt,  "New",         chr("N", C | N)},
    {"Ctrl+Shift+S",                       Toolkit::qt,  "Save As",     chr("S", C | S | N)},
    {"Ctrl++",                             Toolkit::qt,  "Zoom In",     chr("+", C | N)},
    {"Ctrl+-",                             Toolkit::qt,  "Zoom Out",    chr("-", C | N)},
    {"F5",                                 Toolkit::qt,  "Refresh",     glyph(115, N)},
    {"Shift+F10",                          Toolkit::qt,  "Context",     glyph(120, S | N)},
    {"Del",                                Toolkit::qt,  "Delete",      glyph(10, N)},
    {"Alt+Left",                           Toolkit::qt,  "Back",        glyph(100, O | N)},
    {"PgDown",                             Toolkit::qt,  "Page Down",   glyph(107, N)},
    {"Esc",                                Toolkit::qt,  "Dismiss",     glyph(27, N)},
    {"Meta+K",                             Toolkit::qt,  "Palette",     chr("K", 0)},
    {"Ctrl+Alt+Shift+Meta+M",              Toolkit::qt,  "Everything",  chr("M", C | O | S)},
    {"Alt+Shift+F7",                       Toolkit::qt,  "Rebuild",     glyph(117, O | S | N)},
    // A lone Alt and a letter of the title is how Qt reports a mnemonic.
    {"Alt+O",                              Toolkit::qt,  "Open Thing",  std::nullopt},
    {"Alt+F",                              Toolkit::qt,  "File",        std::nullopt},
    {"Alt+Q",                              Toolkit::qt,  "Open",        chr("Q", O | N)},
    {"Alt+O;Ctrl+O",                       Toolkit::qt,  "Open",        chr("O", C | N)},
    {"Ctrl+K, Ctrl+C",                     Toolkit::qt,  "Comment",     std::nullopt},
    {"Hyper+X",                            Toolkit::qt,  "Odd",         std::nullopt},
    {"",                                   Toolkit::qt,  "Nothing",     std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    // For GTK rows the shortcut is what follows the last semicolon: "n;<Alt>f:n;<Primary>n" gives
    // n with Control, and "h;<Alt>f:e:h;" ends empty and gives none.
    EXPECT_EQ(parseKeyBinding(c.binding, c.toolkit, c.title), c.expected);
  }
}

// The combination a press types for a GTK item's shortcut.
TEST(KeyBinding, GtkAcceleratorsAsKeysymsToType) {
  // The keysym stays that of the lowercase s (0x73) although Shift is held; Shift is carried only
  // in the modifiers.
  EXPECT_EQ(gtkAccelerator("a;<Alt>f:a;<Primary><Shift>s"), (KeyCombination{0x73, C | S | N}));
  EXPECT_EQ(gtkAccelerator("x;;<Super>plus"), (KeyCombination{0x2b, 0}));
  // The same binding gives glyph 121 in the table above; here it must be the X keysym of F11.
  EXPECT_EQ(gtkAccelerator("x;<Alt>v:x;F11"), (KeyCombination{0xffc8, N}));
  EXPECT_EQ(gtkAccelerator("h;<Alt>f:e:h;"), std::nullopt);
  EXPECT_EQ(gtkAccelerator("x;;<Primary>NoSuchKey"), std::nullopt);
  // The key q is valid, but a modifier that cannot be typed rejects the whole accelerator instead
  // of being dropped.
  EXPECT_EQ(gtkAccelerator("x;;<Release>q"), std::nullopt);
}

TEST(KeyBinding, ToolkitNamesFromTheApplicationInterface) {
  EXPECT_EQ(toolkitFromName("gtk"), Toolkit::gtk);
  // GAIL counts as GTK, and a name that matches neither toolkit falls to other instead of failing.
  EXPECT_EQ(toolkitFromName("GAIL"), Toolkit::gtk);
  EXPECT_EQ(toolkitFromName("Qt"), Toolkit::qt);
  EXPECT_EQ(toolkitFromName("Gecko"), Toolkit::other);
}

TEST(CoreValues, EqualityHashingAndBoxedValues) {
  EXPECT_TRUE(CFEqual(CFStringCreate("a"), CFStringCreate("a")));
  // The type takes part in equality: a string and a number that print alike differ. Between
  // numbers the value decides, so 2 equals 2.0, even inside arrays.
  EXPECT_FALSE(CFEqual(CFStringCreate("1"), CFNumberCreate(1)));
  EXPECT_TRUE(
      CFEqual(CFArrayCreate({CFNumberCreate(2)}), CFArrayCreate({CFNumberCreateReal(2.0)})));
  const auto a = std::make_shared<const UIElementObject>(UIElementObject::Kind::object, 7, ":1.2",
                                                         "/p/1", UIElementObject::View::native);
  // Differs from a only in the number, 0 against 7. The two must still be equal and hash alike, or
  // a hashed lookup would miss one of them; the view, in contrast, does separate elements.
  const auto b = std::make_shared<const UIElementObject>(UIElementObject::Kind::object, 0, ":1.2",
                                                         "/p/1", UIElementObject::View::native);
  const auto menu = std::make_shared<const UIElementObject>(
      UIElementObject::Kind::object, 7, ":1.2", "/p/1", UIElementObject::View::menuOf);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), CFHash(b));
  EXPECT_FALSE(CFEqual(a, menu));
  EXPECT_TRUE(CFEqual(AXUIElementCreateApplication(5), AXUIElementCreateApplication(5)));

  const CGRect rect{{1, 2}, {3, 4}};
  auto boxed = AXValueCreate(kAXValueTypeCGRect, &rect);
  CGRect out{};
  EXPECT_TRUE(AXValueGetValue(boxed, kAXValueTypeCGRect, &out));
  EXPECT_EQ(out, rect);
  // Reading a boxed rectangle as a point must report failure, not hand out part of the rectangle.
  CGPoint wrongKind{};
  EXPECT_FALSE(AXValueGetValue(boxed, kAXValueTypeCGPoint, &wrongKind));
  EXPECT_EQ(AXValueCreate(kAXValueTypeIllegal, &rect), nullptr);
}

TEST(CoreValues, RemoteTokensAcceptOnlyAtspiObjectPaths) {
  // Uses the menuOf view because equality tells views apart: the round trip passes only if the
  // token keeps the view as well as the bus name and path.
  const auto element = std::make_shared<const UIElementObject>(
      UIElementObject::Kind::object, 0, ":1.9", "/org/a11y/atspi/accessible/12",
      UIElementObject::View::menuOf);
  EXPECT_TRUE(
      CFEqual(AXUIElementCreateWithRemoteToken(AXUIElementCopyRemoteToken(element)), element));
  // In turn: no text, no path, a path outside the accessible tree, a space in the bus name, and a
  // path with dots in its last segment. Each must give null.
  for (const char* bad : {"", ":1.9", ":1.9\n/etc/passwd", "bad bus\n/org/a11y/atspi/accessible/1",
                          ":1.9\n/org/a11y/atspi/accessible/../x"}) {
    SCOPED_TRACE(bad);
    const std::string text(bad);
    EXPECT_EQ(AXUIElementCreateWithRemoteToken(CFDataCreate({text.begin(), text.end()})), nullptr);
  }
}

}  // namespace
}  // namespace platform::ax
