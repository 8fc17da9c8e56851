// The values of the engine: records, errors, titles, shortcut labels, modifiers and item URLs.

#include <gtest/gtest.h>

#include <unordered_set>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"

namespace MenuBarService {
namespace {

using Reason = MenuItem::Validity::Reason;
using Ulmora::MenuItemModifiers;

// Each variant differs from a in a single field, so a comparison that skipped url, children or
// mark would fail here. The mark case separates an optional holding an empty string from one that
// is unset.
TEST(MenuItemModel, EqualityCoversUrlChildrenAndPresentButEmptyMarks) {
  MenuItem a;
  a.id = {0, 1};
  a.title = "File";
  MenuItem child;
  child.id = {0, 1, 0};
  child.title = "New";
  a.children = {child};
  MenuItem withUrl = a;
  withUrl.url = "menubar://b/File";
  MenuItem childRenamed = a;
  childRenamed.children[0].title = "Old";
  MenuItem emptyMark = a;
  emptyMark.mark = "";
  for (const MenuItem* other : {&withUrl, &childRenamed, &emptyMark}) {
    EXPECT_NE(a, *other);
  }
  MenuItem copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_EQ(std::hash<MenuItem>{}(a), std::hash<MenuItem>{}(copy));
  // Five items go in and copy is dropped as equal to a, which leaves four. The set relies on equal
  // items having equal hashes, as the line above checks.
  std::unordered_set<MenuItem> set{a, withUrl, childRenamed, emptyMark, copy};
  EXPECT_EQ(set.size(), 4u);
}

// Raw values are matched by exact case, and a near miss or an empty string gives nullopt instead
// of a default: "subMenu" is a role, "submenu" is not.
TEST(MenuItemModel, RawValuesMatchExactly) {
  EXPECT_EQ(roleFromRawValue("subMenu"), MenuItem::Role::subMenu);
  EXPECT_EQ(roleFromRawValue("submenu"), std::nullopt);
  EXPECT_EQ(roleFromRawValue(""), std::nullopt);
  EXPECT_EQ(rawValue(MenuItem::Role::menuBarItem), "menuBarItem");
  EXPECT_EQ(reasonFromRawValue("userExcluded"), Reason::userExcluded);
  EXPECT_EQ(reasonFromRawValue("UserExcluded"), std::nullopt);
  // std::array compares element by element, so the order of the reasons is fixed here as well as
  // their number.
  EXPECT_EQ(MenuItem::Validity::allReasons,
            (std::array{Reason::noTitle, Reason::nonCriticalError, Reason::userExcluded}));
}

TEST(MenuBarErrorText, MessagesAreTheSystemsOwnBytes) {
  // The count and both ends of the list are pinned, so a case added, removed or moved to either
  // end has to be matched here.
  EXPECT_EQ(MenuBarError::allCases.size(), 13u);
  EXPECT_EQ(MenuBarError::allCases.front(), MenuBarError::apiDisabled);
  EXPECT_EQ(MenuBarError::allCases.back(), MenuBarError::unknown);
  const MenuBarError disabled(MenuBarError::elementDisabled);
  // The size is in bytes, not characters: the U+2019 apostrophe looked for below takes three of
  // the 79 in UTF-8, so a plain ASCII one would shorten the message by two.
  EXPECT_EQ(disabled.message().size(), 79u);
  EXPECT_NE(disabled.message().find("\u2019"), std::string_view::npos);
  // No per-application permission exists here: the message names this platform's remedies.
  EXPECT_NE(MenuBarError(MenuBarError::apiDisabled).message().find("at-spi-bus-launcher"),
            std::string_view::npos);
  EXPECT_EQ(MenuBarError(MenuBarError::invalidMenuBar).message(),
            "This app has no menu bar, or a non\u2013standard one.");
  EXPECT_EQ(MenuBarError(MenuBarError::tooDeep).message(),
            "Failed to click this menu item because it\u2019s more than 62 submenus deep.");
  EXPECT_STREQ(MenuBarError(MenuBarError::timedOut).what(),
               "This app is busy or unresponsive. Please try again later.");
}

// A failed press is told by what stands in the way first: a modal dialog of the application,
// then another program holding the keyboard, also for an item read as disabled (the application
// greys items while the grab keeps the focus from it).
TEST(MenuBarErrorText, AFailedPressNamesWhatStandsInTheWay) {
  using platform::ax::PressObstacle;
  // One press outcome: plain is the error the press gave by itself, obstacle is what was found in
  // its way, and told is the error that pressError must return for the pair.
  struct Row {
    MenuBarError::Case plain;
    PressObstacle obstacle;
    MenuBarError::Case told;
  };
  // With the obstacle none, the plain error comes back unchanged. Each other obstacle decides the
  // result alone: keyboardHeld, for example, gives the same answer for elementDisabled, timedOut
  // and unknown.
  const Row rows[] = {
      {MenuBarError::elementDisabled, PressObstacle::none, MenuBarError::elementDisabled},
      {MenuBarError::elementDisabled, PressObstacle::modalDialog, MenuBarError::dialogOpen},
      {MenuBarError::elementDisabled, PressObstacle::keyboardHeld, MenuBarError::keyboardHeld},
      {MenuBarError::timedOut, PressObstacle::none, MenuBarError::timedOut},
      {MenuBarError::timedOut, PressObstacle::keyboardHeld, MenuBarError::keyboardHeld},
      {MenuBarError::timedOut, PressObstacle::modalDialog, MenuBarError::dialogOpen},
      {MenuBarError::unknown, PressObstacle::keyboardHeld, MenuBarError::keyboardHeld},
      {MenuBarError::unknown, PressObstacle::none, MenuBarError::unknown},
      // An application that stopped with a menu open holds the keyboard itself: it is busy.
      {MenuBarError::unknown, PressObstacle::notAnswering, MenuBarError::timedOut},
      {MenuBarError::timedOut, PressObstacle::notAnswering, MenuBarError::timedOut},
      // Every failure of an application that quit is its quitting.
      {MenuBarError::elementDisabled, PressObstacle::quit, MenuBarError::appQuit},
      {MenuBarError::timedOut, PressObstacle::quit, MenuBarError::appQuit},
      {MenuBarError::unknown, PressObstacle::quit, MenuBarError::appQuit},
  };
  for (const Row& row : rows) {
    // The trace names only the plain error, which several rows share; the told value in the
    // failure text helps to tell them apart.
    SCOPED_TRACE(std::string(MenuBarError(row.plain).name()));
    EXPECT_EQ(pressError(row.plain, row.obstacle), MenuBarError(row.told));
  }
  EXPECT_EQ(MenuBarError(MenuBarError::dialogOpen).message(),
            "Failed to click this menu item because the app has a dialog open. Close the dialog "
            "and try again.");
  EXPECT_EQ(MenuBarError(MenuBarError::keyboardHeld).message(),
            "Failed to click this menu item because another program holds the keyboard. Try "
            "again once it lets go.");
}

// An application name that was not given stays nullopt, while the title and path that nobody has
// set read as empty strings and the numbers as zero.
TEST(PredicateProxyModel, StartsEmptyWithTheApplicationGiven) {
  PredicateProxy proxy(std::nullopt, "org.example.app");
  EXPECT_EQ(proxy.appName(), std::nullopt);
  EXPECT_EQ(proxy.bundleIdentifier(), "org.example.app");
  EXPECT_EQ(proxy.title(), "");
  EXPECT_EQ(proxy.path(), "");
  EXPECT_EQ(proxy.index(), 0);
  EXPECT_EQ(proxy.depth(), 0);
}

// The input bits 1, 2 and 4 add 0x200, 0x800 and 0x1000, while bit 8 works in reverse: 0x100 is
// present unless it is set. So 5 gives 0x1300 and 12 gives 0x1000 alone. Absent bits give 0,
// unlike a present 0, which gives 0x100.
TEST(Modifiers, FromAccessibilityBits) {
  // clang-format off
  const std::vector<std::pair<std::optional<std::uint32_t>, int>> cases = {
    {std::nullopt, 0},
    {0u,           0x100},
    {8u,           0},
    {12u,          0x1000},
    {7u,           0x1B00},
    {5u,           0x1000 + 0x200 + 0x100},
  };
  // clang-format on
  for (const auto& [bits, carbon] : cases) {
    std::optional<MenuItemModifiers> input;
    if (bits) input = MenuItemModifiers(*bits);
    // The 99 only labels the row without bits in a failure message; it is not passed to the
    // conversion.
    EXPECT_EQ(MenuBarService::modifiers(input).carbon(), carbon) << bits.value_or(99);
  }
  // fromCarbon keeps the four known bits and drops the rest: 0x1B01 goes in and 0x1B00 comes out.
  // The symbols then follow one fixed order, with command last.
  const Modifiers all = Modifiers::fromCarbon(0x1B00 | 0x0001);
  EXPECT_EQ(all.carbon(), 0x1B00);
  EXPECT_EQ(all.cocoa(), 0x40000u | 0x80000u | 0x20000u | 0x100000u);
  EXPECT_EQ(all.symbols(), "\u2303\u2325\u21E7\u2318");
}

// A newline becomes a spaced bullet before the ends are trimmed; in the other order a lone newline
// would vanish instead of leaving the bullet. U+FFFC is removed only together with a space after
// it. Trimming also takes no-break spaces, tabs and U+2028, and an absent title becomes an empty
// one.
TEST(TitleCleaning, Table) {
  // clang-format off
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
    {std::nullopt,                        ""},
    {"Open\nRecent",                      "Open \u2022 Recent"},
    {"\xEF\xBF\xBC Insert Object",        "Insert Object"},
    {"Insert \xEF\xBF\xBC Object",        "Insert Object"},
    {"\xEF\xBF\xBCNo space",              "\xEF\xBF\xBCNo space"},
    {"  Save  ",                          "Save"},
    {"   ",                               ""},
    {"\n",                                "\u2022"},
    {"A\r\nB",                            "A\r\nB"},           // CR LF is one character
    {"\u00A0Tab\t\u2028",                 "Tab"},
  };
  // clang-format on
  for (const auto& [raw, cleaned] : cases)
    EXPECT_EQ(detail::cleanTitle(raw), cleaned) << raw.value_or("<none>");
}

TEST(ShortcutLabels, Table) {
  // The label and the command are expected separately, since a shortcut can have a command without
  // a label. Where commandCharacter is absent, carbon is a filler that is not compared.
  struct Case {
    std::optional<std::string> character;
    std::optional<std::int64_t> glyph;
    std::optional<std::uint32_t> modifiers;
    std::optional<std::string> label;
    std::optional<std::string> commandCharacter;
    int carbon;
  };
  // clang-format off
  const Case cases[] = {
    {"s",          std::nullopt, 0u,           "\u2318S",       "S",       0x100},
    {"s",          std::nullopt, 1u,           "\u21E7\u2318S", "S",       0x300},
    {"a",          std::nullopt, 8u,           "A",             "A",       0},
    {"a",          std::nullopt, std::nullopt, "A",             "A",       0},
    {std::nullopt, 23,           0u,           "\u2318\u232B",  "\x17",    0x100},
    {std::nullopt, 1000,         0u,           std::nullopt,    "\u03E8",  0x100},
    {"k",          1000,         0u,           std::nullopt,    "K",       0x100},
    {"k",          111,          4u,           "\u2303\u2318F1", "K",      0x1100},
    {"\u00DF",     std::nullopt, 8u,           "SS",            "SS",      0},
    {"",           std::nullopt, 0u,           std::nullopt,    std::nullopt, 0},
    {std::nullopt, std::nullopt, 0u,           std::nullopt,    std::nullopt, 0},
    {std::nullopt, 0xD800,       8u,           std::nullopt,    std::nullopt, 0},
    {std::nullopt, -1,           8u,           std::nullopt,    std::nullopt, 0},
    {"x",          std::nullopt, 24u,          "\U0001F310X",   "X",       0},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::optional<MenuItemModifiers> m;
    if (c.modifiers) m = MenuItemModifiers(*c.modifiers);
    // A known glyph decides the label and the character decides the command: "k" with glyph 111
    // shows F1 but keeps K. Without a character the glyph number is used as a code point, so 1000
    // gives U+03E8, while 0xD800 and -1 are no valid code points and give no command. An unknown
    // glyph removes the label even when there is a character. Modifier 24 is 16 + 8: the 8 removes
    // command, and the 16 adds the globe to the label but nothing to carbon.
    const auto shortcut = detail::makeShortcut(c.character, c.glyph, m);
    SCOPED_TRACE(c.character.value_or("<none>") + " / " + std::to_string(c.glyph.value_or(-99)));
    EXPECT_EQ(shortcut.label, c.label);
    // This has to be an ASSERT: the block below reads commandCharacter whenever a command exists,
    // which is sound only once both are known to be present or absent together.
    ASSERT_EQ(shortcut.command.has_value(), c.commandCharacter.has_value());
    if (shortcut.command) {
      EXPECT_EQ(shortcut.command->character, *c.commandCharacter);
      EXPECT_EQ(shortcut.command->modifiers.carbon(), c.carbon);
    }
  }
}

TEST(MenuGlyphs, KnownCodesAndOthers) {
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(2), "\u21E5");
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(20), "\uF8FF");
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(122), "F12");
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(135), "F13");
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(141), "\u82F1\u6570");
  EXPECT_EQ(MenuBarService::menuGlyphSymbol(150), "\U0001F3A4");
  // Codes without a symbol give an empty string, including negative ones and gaps right beside
  // known codes, such as 123 after F12 at 122.
  for (std::int64_t unknown : {0, 1, 8, 108, 123, 139, 147, -5})
    EXPECT_EQ(MenuBarService::menuGlyphSymbol(unknown), "") << unknown;
}

// ---- item URLs ----

MenuItem node(IndexPath id, std::optional<std::string> title, std::vector<std::string> path,
              std::optional<std::string> identifier = std::nullopt,
              std::vector<MenuItem> children = {}) {
  // The url is left alone, so a URL found later in a test tree was put there by assignItemURLs.
  MenuItem m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.path = std::move(path);
  m.identifier = std::move(identifier);
  m.children = std::move(children);
  return m;
}

// The root and the bar at {0} have neither title nor path, so the first titled level is File at
// {0, 0} and Edit at {0, 1}. Edit is built first but placed second, to match its id.
MenuItem urlTree() {
  // Holds a title with a slash, both as a last component and as a parent, and two siblings that
  // share a title.
  MenuItem edit =
      node({0, 1}, "Edit", {"Edit"}, std::nullopt,
           {node({0, 1, 0}, "Input/Output", {"Edit", "Input/Output"}, std::nullopt,
                 {node({0, 1, 0, 0}, "Child", {"Edit", "Input/Output", "Child"})}),
            node({0, 1, 1}, "Same", {"Edit", "Same"}), node({0, 1, 2}, "Same", {"Edit", "Same"})});
  // Covers the identifier cases: unique, shared by two items, with reserved characters, and empty.
  // The untitled item repeats its parent's path, so its own child sits directly under File in path
  // terms.
  MenuItem file =
      node({0, 0}, "File", {"File"}, std::nullopt,
           {node({0, 0, 0}, "New", {"File", "New"}),
            node({0, 0, 1}, "Save As\u2026", {"File", "Save As\u2026"}),
            node({0, 0, 2}, "Whatever", {"File", "Whatever"}, "X"),
            node({0, 0, 3}, "Twin", {"File", "Twin"}, "T"),
            node({0, 0, 4}, std::nullopt, {"File"}, "T", {node({0, 0, 4, 0}, "T", {"File", "T"})}),
            node({0, 0, 5}, "Query", {"File", "Query"}, "a&b=c d#e"),
            node({0, 0, 6}, "Empty id", {"File", "Empty id"}, "")});
  MenuItem bar = node({0}, std::nullopt, {}, std::nullopt, {file, edit});
  return node({}, std::nullopt, {}, std::nullopt, {bar});
}

// A unique, non-empty identifier replaces the title with "_?id=" and its encoded value; a shared
// or empty one falls back to the title. A slash stays as it is in the last component but becomes
// %2F in a parent. URLs need not be unique: both items titled Same get the same one.
TEST(ItemURLs, TitleAndIdentifierForms) {
  MenuItem tree = urlTree();
  MenuBarService::assignItemURLs("B", tree);
  // clang-format off
  const std::vector<std::pair<IndexPath, std::optional<std::string>>> expected = {
    {{},              std::nullopt},
    {{0},             std::nullopt},
    {{0, 0},          "menubar://B/File"},
    {{0, 0, 0},       "menubar://B/File/New"},
    {{0, 0, 1},       "menubar://B/File/Save%20As%E2%80%A6"},
    {{0, 0, 2},       "menubar://B/File/_?id=X"},
    {{0, 0, 3},       "menubar://B/File/Twin"},           // its identifier is shared
    {{0, 0, 4},       std::nullopt},                      // untitled
    {{0, 0, 4, 0},    "menubar://B/File/T"},              // the untitled parent is skipped
    {{0, 0, 5},       "menubar://B/File/_?id=a%26b%3Dc%20d%23e"},
    {{0, 0, 6},       "menubar://B/File/Empty%20id"},
    {{0, 1, 0},       "menubar://B/Edit/Input/Output"},
    {{0, 1, 0, 0},    "menubar://B/Edit/Input%2FOutput/Child"},
    {{0, 1, 1},       "menubar://B/Edit/Same"},
    {{0, 1, 2},       "menubar://B/Edit/Same"},
  };
  // clang-format on
  for (const auto& [path, url] : expected) {
    auto found = Branchwise::node(tree, path);
    // Stops the test before the result is dereferenced below, and prints the index path that was
    // not found.
    ASSERT_TRUE(found) << ::testing::PrintToString(path);
    EXPECT_EQ(found->url, url) << ::testing::PrintToString(path);
  }
}

// An absent bundle identifier, an empty one and one with characters unfit for a URL host all leave
// the whole tree without URLs.
TEST(ItemURLs, NoneWithoutAUsableBundleIdentifier) {
  for (const auto& bundle : {std::optional<std::string>{}, std::optional<std::string>{""},
                             std::optional<std::string>{"bad host/with@chars"}}) {
    // Built anew for each identifier, so no round sees what an earlier one wrote.
    MenuItem tree = urlTree();
    MenuBarService::assignItemURLs(bundle, tree);
    for (const auto* item : Branchwise::flattenedPointers(tree)) EXPECT_EQ(item->url, std::nullopt);
  }
}

}  // namespace
}  // namespace MenuBarService
