/*
 * Checks how key codes become text through XKB keymaps, from the bare translate function up to the
 * properties an input source reports. Keymaps are compiled from layout names; the local helper
 * owns the libxkbcommon objects and lends out a plain pointer, while the source test gets its
 * keymap and group out of the client's layout data. Both paths end in keyTranslation::translate.
 * The last test covers how comma-separated layout and variant names are split into sources and how
 * their identifiers are built.
 */
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"
#include "QuorKit/Dependencies/UnicodeUtilitiesClient.h"

namespace QuorKit {
namespace {

// A keymap compiled from xkeyboard-config by name, as setxkbmap would make it.
class Keymap {
 public:
  explicit Keymap(const char* layouts, const char* variants = "") {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layouts, variants, nullptr};
    // Gives null when the names do not compile, and get() passes that null on. Tests therefore
    // assert on get() before trusting what a translation returns.
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  ~Keymap() {
    // The keymap keeps its own reference to the context, and both unref calls accept null, so a
    // failed compile needs no separate path here.
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
  }
  xkb_keymap* get() const { return keymap_; }

 private:
  xkb_context* context_;
  xkb_keymap* keymap_;
};

// These are positions, not letters: kZ types z in the US group and y in the German one. kA is 0,
// so zero is a valid code and cannot serve as "no key".
constexpr std::int64_t kA = 0x00, kZ = 0x06, kGrave = 0x32, kSpace = 0x31, kF1 = 0x7A;

TEST(KeyTranslation, KeysTranslateByPositionInTheGroup) {
  Keymap keymap("us,de,ru");
  ASSERT_NE(keymap.get(), nullptr);
  struct Case {
    std::uint32_t group;
    std::int64_t key;
    // An empty string means the key exists but types nothing by itself; nullopt means the code
    // names no key. Callers can tell the two apart, so the cases below must too.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, kA, "a"},
      {0, kZ, "z"},
      {1, kZ, "y"},
      {2, kA, "ф"},
      {0, kSpace, " "},
      {0, kF1, ""},              // no characters: the empty string
      {1, kGrave, ""},           // a dead key in German
      {0, 0x34, std::nullopt},   // a code without a key
      {0, 65536, std::nullopt},  // would be the A key if cut to 16 bits
      {0, -1, std::nullopt},
      {0, 0x10000 + kZ, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "group " << c.group << " key " << c.key);
    EXPECT_EQ(keyTranslation::translate(keymap.get(), c.group, c.key), c.text);
  }
  // A dead key leaves nothing behind for the next call.
  EXPECT_EQ(keyTranslation::translate(keymap.get(), 1, kGrave), "");
  // Had the circumflex stayed pending, this A could come out composed as â.
  EXPECT_EQ(keyTranslation::translate(keymap.get(), 1, kA), "a");
}

TEST(KeyTranslation, TheAsciiCapableGroupStandsInForACyrillicOne) {
  Keymap keymap("ru,de");
  // Group 0 is Russian and cannot type Latin letters, so the answer moves to German at 1. Asked
  // about group 1, which already can, the function returns the same group.
  EXPECT_EQ(keyTranslation::asciiCapableGroup(keymap.get(), 0), 1u);
  EXPECT_EQ(keyTranslation::asciiCapableGroup(keymap.get(), 1), 1u);
}

TEST(KeyTranslation, AsciiCapableMeansEveryLatinLetterOnSomeKey) {
  // XKB keeps at most four groups per keymap.
  struct Case {
    const char* layouts;
    const char* variants;
    // Holds one entry per group, so its size doubles as the first group index that does not exist.
    std::vector<bool> asciiCapable;
  };
  // Variants pair with layouts by position: "dvorak,," gives dvorak to us and none to gr and ua.
  // Dvorak moves the letters to other keys but still has them, hence true.
  const Case cases[] = {
      {"us,de,ru,fr", "", {true, true, false, true}},
      {"us,gr,ua", "dvorak,,", {true, false, false}},
  };
  for (const auto& c : cases) {
    Keymap keymap(c.layouts, c.variants);
    ASSERT_NE(keymap.get(), nullptr);
    for (std::uint32_t group = 0; group < c.asciiCapable.size(); ++group) {
      SCOPED_TRACE(::testing::Message() << c.layouts << " group " << group);
      EXPECT_EQ(xkb::typesLatinLetters(keymap.get(), group), c.asciiCapable[group]);
    }
    EXPECT_FALSE(xkb::typesLatinLetters(keymap.get(), c.asciiCapable.size()));  // no such group
  }
  EXPECT_FALSE(xkb::typesLatinLetters(nullptr, 0));
}

// The layout data of a source is what translate consumes: a source's keys translate through it.
TEST(InputSourceProperties, LayoutDataTranslatesAndAsciiCapableFollowsTheLayout) {
  TextInputSourcesClientLive client;
  struct Case {
    const char* layout;
    const char* variant;
    bool asciiCapable;
    std::int64_t key;
    std::string text;
  };
  const Case cases[] = {
      {"us", "", true, kZ, "z"},
      {"de", "", true, kZ, "y"},
      {"de", "", true, kGrave, ""},  // dead circumflex
      {"de", "nodeadkeys", true, kGrave, "^"},
      {"ru", "", false, kA, "ф"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout << "+" << c.variant << " key " << c.key);
    const auto source = TextInputSourcesClientLive::sourceForLayout(c.layout, c.variant);
    EXPECT_EQ(client.getInputSourceProperty(source, kTISPropertyInputSourceIsASCIICapable),
              InputSourcePropertyValue(c.asciiCapable));
    const auto value = client.getInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData);
    ASSERT_TRUE(value.has_value());
    const auto* data = std::get_if<KeyLayoutDataRef>(&*value);
    // Three things can be absent: the expected type in the variant, the data it points to, and the
    // keymap inside. The assertion stops the test before the next line dereferences them.
    ASSERT_TRUE(data && *data && (*data)->keymap);
    EXPECT_EQ(keyTranslation::translate((*data)->keymap.get(), (*data)->group, c.key), c.text);
  }
  // A layout xkeyboard-config does not know has no data and is not ASCII-capable.
  const auto unknown = TextInputSourcesClientLive::sourceForLayout("no-such-layout", "");
  // The two properties fail differently: layout data is absent altogether, while the ASCII
  // question still gets a definite false.
  EXPECT_EQ(client.getInputSourceProperty(unknown, kTISPropertyUnicodeKeyLayoutData), std::nullopt);
  EXPECT_EQ(client.getInputSourceProperty(unknown, kTISPropertyInputSourceIsASCIICapable),
            InputSourcePropertyValue(false));
  // The mock's handles are not live sources.
  EXPECT_EQ(client.getInputSourceProperty(std::make_shared<TextInputSourceMock>(),
                                          kTISPropertyUnicodeKeyLayoutData),
            std::nullopt);
}

TEST(XkbLayouts, RulesNamesGiveOneSourcePerGroup) {
  // The empty fields count: ",nodeadkeys," is three variants, of which just the middle one is set.
  // Dropping empty fields would move nodeadkeys from de to us.
  const auto layouts = xkb::splitRulesNames("us,de,fr", ",nodeadkeys,");
  ASSERT_EQ(layouts.size(), 3u);
  EXPECT_EQ(xkb::sourceId(layouts[0]), "xkb:us");
  EXPECT_EQ(xkb::sourceId(layouts[1]), "xkb:de+nodeadkeys");
  // Groups count from zero, so the third name gets 2.
  EXPECT_EQ(layouts[2].group, 2);
  EXPECT_TRUE(xkb::splitRulesNames("", "").empty());
  // Entries from the installed list belong to no group of a keymap and carry -1 in its place.
  const auto installed = xkb::installedLayouts();
  EXPECT_NE(std::find_if(installed.begin(), installed.end(),
                         [](const auto& l) { return l.layout == "de" && l.group == -1; }),
            installed.end());
}

}  // namespace
}  // namespace QuorKit
