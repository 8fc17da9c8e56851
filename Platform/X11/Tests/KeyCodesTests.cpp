/*
 * Converts virtual key codes to X keysyms and back, and Carbon modifier bits to X masks and back,
 * and compares the results with fixed rows. Several keysyms may lead to one code, while a code
 * gives back one keysym, that of its first row in the table, so the order of the table's rows
 * matters. The modifier conversions take the masks as an argument, since an X server may have Alt
 * and Super on other bits.
 */
#include <gtest/gtest.h>

// After GoogleTest: Xlib defines None, which GoogleTest uses as a name.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <set>

#include "Platform/X11/KeyCodes.h"

namespace {

using namespace platform::x11;

// Every key of the hot-key model, by virtual key code.
// clang-format off
constexpr std::uint16_t kModelKeys[] = {
  0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9,
  13, 7, 16, 6, 29, 18, 19, 20, 21, 23, 22, 26, 28, 25, 36, 42, 50, 43, 24, 27, 47, 39,
  41, 44, 49, 48, 33, 30, 53, 51, 117, 110, 114, 115, 119, 116, 121, 126, 124, 125, 123, 122, 120, 99,
  118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90, 74, 72, 73, 82, 83,
  84, 85, 86, 87, 88, 89, 91, 92, 71, 65, 75, 76, 81, 78, 67, 69, 10, 93, 94, 95, 102, 104,
};
// clang-format on

TEST(KeyCodes, EveryModelKeyHasAKeysymThatLeadsBack) {
  static_assert(std::size(kModelKeys) == 110);
  for (auto code : kModelKeys) {
    auto keysym = keysymForVirtualKey(code);
    // The assertion ends the test before an empty optional could be dereferenced.
    ASSERT_TRUE(keysym) << code;
    EXPECT_EQ(virtualKeyForKeysym(*keysym), code) << code;
  }
}

TEST(KeyCodes, ConvertsKnownKeysAndAliases) {
  struct Row {
    KeySym keysym;
    // Empty for a keysym that must lead to no code, such as a lock key or an accented letter.
    std::optional<std::uint16_t> code;
  };
  // clang-format off
  const Row rows[] = {
    {XK_a, 0},          {XK_A, 0},         {XK_s, 1},            {XK_space, 49},
    {XK_Return, 36},    {XK_KP_Enter, 76}, {XK_BackSpace, 51},   {XK_Delete, 117},
    {XK_Up, 126},       {XK_Page_Up, 116}, {XK_Home, 115},       {XK_F1, 122},
    {XK_ISO_Left_Tab, 48}, {XK_KP_Home, 89}, {XK_Help, 114},     {XK_Super_L, 55},
    {XK_Num_Lock, std::nullopt},           {XK_eacute, std::nullopt},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(virtualKeyForKeysym(row.keysym), row.code) << row.keysym;
  EXPECT_EQ(keysymForVirtualKey(52), std::nullopt);
  // Code 114 is reached from XK_Help too, but its own keysym is XK_Insert, so a round trip from
  // XK_Help does not come back to it.
  EXPECT_EQ(keysymForVirtualKey(114), XK_Insert);
}

TEST(KeyCodes, FirstRowOfACodeIsItsKeysym) {
  std::set<std::uint16_t> seen;
  for (const auto& row : virtualKeyTable()) {
    // insert reports true only the first time a code turns up, so later rows, the aliases, are
    // passed over.
    if (seen.insert(row.virtualKey).second) {
      EXPECT_EQ(keysymForVirtualKey(row.virtualKey), row.keysym);
    }
  }
}

TEST(KeyCodes, MapsCarbonModifiersToXMasks) {
  const ModifierMasks standard;
  // Alt and Super on other bits than the default: with these, Command gives Mod5Mask rather than
  // Mod4Mask.
  const ModifierMasks moved{.alt = Mod3Mask, .super = Mod5Mask, .numLock = Mod2Mask};
  struct Row {
    unsigned carbon;
    ModifierMasks masks;
    unsigned x;
  };
  // clang-format off
  const Row rows[] = {
    {0,                                      standard, 0},
    {kCarbonControlKey,                      standard, ControlMask},
    {kCarbonOptionKey,                       standard, Mod1Mask},
    {kCarbonShiftKey,                        standard, ShiftMask},
    {kCarbonCmdKey,                          standard, Mod4Mask},
    {kCarbonCmdKey | kCarbonShiftKey,        moved,    Mod5Mask | ShiftMask},
    {kCarbonOptionKey | kCarbonControlKey,   moved,    Mod3Mask | ControlMask},
  };
  // clang-format on
  for (const auto& row : rows) {
    EXPECT_EQ(xMaskForCarbon(row.carbon, row.masks), row.x) << row.carbon;
    EXPECT_EQ(carbonForXMask(row.x, row.masks), row.carbon) << row.carbon;
  }
  // Lock bits are not modifiers of a shortcut.
  EXPECT_EQ(carbonForXMask(LockMask | Mod2Mask, standard), 0u);
}

}  // namespace
