/*
 * Checks themes as plain values: the built-in list against a table of expected colours, the JSON
 * list format, conversion from and to QColor, equality and hashing, and the choice of a theme by
 * id. Most tests start from sample(), a custom theme with awkward values, and change one thing in
 * it. Decoding is all or nothing, so a list with one bad theme yields nullopt, while resolving an
 * unknown id still yields a theme.
 */
#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Public/Theme.h"

namespace TavrelSettings {
namespace {

using C = Theme::Color;

struct Row {
  const char* id;
  const char* name;
  bool glass;
  // Channels are red, green, blue and alpha from 0 to 255. {-1} sets just the first and leaves the
  // other three 0, so the first channel alone marks a system colour.
  int colors[8][4];  // background, border, text, secondaryText, selection, selectedContent,
                     // selectedContentBackground, accent; -1: the system's colour
};

// clang-format off
const Row kExpected[] = {
  {"default-light", "System Light", true, {{255,255,255,0},{0,0,0,25},{0,0,0,216},{0,0,0,127},{0,100,225,255},{-1},{-1},{0,122,255,255}}},
  {"default-dark", "System Dark", true, {{30,30,30,0},{255,255,255,25},{255,255,255,216},{255,255,255,140},{0,89,209,255},{-1},{-1},{0,122,255,255}}},
  {"solarized-light", "Solarized Light", false, {{253,246,227,255},{238,232,213,255},{101,123,131,255},{147,161,161,255},{238,232,213,255},{101,123,131,255},{181,137,0,255},{181,137,0,255}}},
  {"solarized-dark", "Solarized Dark", false, {{0,43,54,255},{7,54,66,255},{131,148,150,255},{88,110,117,255},{7,54,66,255},{131,148,150,255},{181,137,0,255},{181,137,0,255}}},
  {"dracula", "Dracula", false, {{40,42,54,255},{68,71,90,255},{248,248,242,255},{98,114,164,255},{68,71,90,255},{248,248,242,255},{255,121,198,255},{255,121,198,255}}},
  {"catppuccin", "Catppuccin", false, {{30,30,46,255},{49,50,68,255},{205,214,244,255},{166,173,200,255},{69,71,90,255},{205,214,244,255},{203,166,247,255},{203,166,247,255}}},
  {"gruvbox", "Gruvbox", false, {{40,40,40,255},{60,56,54,255},{235,219,178,255},{168,153,132,255},{80,73,69,255},{251,241,199,255},{250,189,47,255},{250,189,47,255}}},
  {"monokai", "Monokai", false, {{39,40,34,255},{62,61,50,255},{248,248,242,255},{207,207,194,255},{73,72,62,255},{248,248,242,255},{166,226,46,255},{166,226,46,255}}},
};
// clang-format on

Theme sample() {
  // Chosen to be hard to encode: the name has non-ASCII letters and quotes that need escaping, and
  // 1.0 / 3 survives a round trip only if doubles are written with enough digits.
  return Theme{"5C1B6E2A-0000-4000-8000-000000000001",
               Theme::Kind::custom,
               "Ünïcode \"quoted\" name",
               C{0.1, 0.2, 0.3, 0.4},
               C{1, 0, 0, 1},
               C{0, 1, 0, 0.5},
               C{0.25, 0.5, 0.75, 1},
               C{1.0 / 3, 2.0 / 3, 0.999, 0},
               C{0, 0, 0, 1},
               C{0.5, 0.5, 0.5, 0.5},
               C{1.5, -0.25, 0.125, 1},  // decoded and built values are kept as given
               true,
               17.5};
}

TEST(Theme, BuiltInsCarryTheirListedColoursInOrder) {
  // Two different colours, so that mixing them up would show in the comparison.
  const SystemColors system{C{0.9, 0.8, 0.7, 1}, C{0.1, 0.2, 0.3, 1}};
  const auto themes = builtInThemes(system, 15);
  // Stops on a count mismatch, since the loop indexes kExpected by theme position.
  ASSERT_EQ(themes.size(), std::size(kExpected));
  for (std::size_t i = 0; i < themes.size(); ++i) {
    const Theme& t = themes[i];
    const Row& row = kExpected[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(t.id, row.id);
    EXPECT_EQ(t.name, row.name);
    EXPECT_EQ(t.kind, Theme::Kind::builtIn);
    EXPECT_EQ(t.isGlassEffectEnabled, row.glass);
    EXPECT_EQ(t.textSize, 15);
    // Must keep the order of Row::colors, as both are indexed by f.
    const C* fields[] = {&t.background,
                         &t.border,
                         &t.text,
                         &t.secondaryText,
                         &t.selection,
                         &t.selectedContent,
                         &t.selectedContentBackground,
                         &t.accent};
    for (int f = 0; f < 8; ++f) {
      const auto& c = row.colors[f];
      C expected = C::bytes(c[0], c[1], c[2], c[3]);
      // In the table, -1 stands only at 5 (selectedContent) and 6 (selectedContentBackground) of
      // the two system themes. What C::bytes made from it is discarded here.
      if (c[0] < 0) expected = f == 5 ? system.selectedContent : system.selectedContentBackground;
      EXPECT_EQ(*fields[f], expected) << "colour " << f;
    }
  }
  EXPECT_EQ(systemLightTheme().id, "default-light");
  EXPECT_EQ(systemDarkTheme().id, "default-dark");
  EXPECT_EQ(monokaiTheme(), builtInThemes()[7]);
  // Without arguments the built-ins take the system font size, unlike the 15 passed above.
  EXPECT_EQ(builtInThemes().front().textSize, systemFontSize());
}

TEST(Theme, JsonRoundTripsWithThirteenKeysInFieldOrder) {
  const std::vector<Theme> themes{sample(), draculaTheme()};
  const std::string text = encodeThemeList(themes);
  EXPECT_EQ(decodeThemeList(text), themes);

  // ordered_json keeps the keys as written; plain nlohmann::json sorts them by name and would hide
  // a change of field order.
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "background", "border", "text",
                                            "secondaryText", "selection", "selectedContent",
                                            "selectedContentBackground", "accent",
                                            "isGlassEffectEnabled", "textSize"}));
  std::vector<std::string> colorKeys;
  for (const auto& [k, v] : json[0]["accent"].items()) colorKeys.push_back(k);
  EXPECT_EQ(colorKeys, (std::vector<std::string>{"red", "green", "blue", "alpha"}));
  EXPECT_EQ(json[1]["kind"], "builtIn");
  EXPECT_EQ(json[0]["kind"], "custom");
}

TEST(Theme, ListsThatDoNotDecodeGiveNothing) {
  // Encodes a valid one-theme list, applies one edit to the theme and dumps it again, so a case
  // made this way has a single fault.
  auto entry = [](auto edit) {
    auto json = nlohmann::json::parse(encodeThemeList({sample()}));
    edit(json[0]);
    return json.dump();
  };
  // Besides text that is no list, the cases cover missing keys, wrong value types, a kind in the
  // wrong letter case and a repeated id.
  const std::string cases[] = {
      "not json",
      "{}",
      entry([](auto& t) { t.erase("isGlassEffectEnabled"); }),
      entry([](auto& t) { t.erase("textSize"); }),
      entry([](auto& t) { t["kind"] = "BuiltIn"; }),
      entry([](auto& t) { t["textSize"] = "17"; }),
      entry([](auto& t) { t["isGlassEffectEnabled"] = 1; }),
      entry([](auto& t) { t["border"].erase("alpha"); }),
      entry([](auto& t) { t["text"]["red"] = "1"; }),
      entry([](auto& t) { t["name"] = nullptr; }),
      encodeThemeList({sample(), sample()}),  // two themes with one id
  };
  for (const auto& text : cases) EXPECT_EQ(decodeThemeList(text), std::nullopt) << text;
  // An empty list is valid and gives an empty vector, which is distinct from the nullopt of a
  // failed decode.
  EXPECT_EQ(decodeThemeList("[]"), std::vector<Theme>{});
}

TEST(Theme, ColoursFromQtAreSRGBAndClamped) {
  // An invalid QColor becomes transparent black.
  EXPECT_EQ(C::fromQColor(QColor()), (C{0, 0, 0, 0}));
  // Hue 0 at full saturation and value is pure red.
  const C fromHsv = C::fromQColor(QColor::fromHsvF(0, 1, 1, 0.5f));
  // Qt keeps 16 bits per component.
  EXPECT_NEAR(fromHsv.red, 1, 1e-4);
  EXPECT_NEAR(fromHsv.green, 0, 1e-4);
  EXPECT_NEAR(fromHsv.alpha, 0.5, 1e-4);
  // Qt lets fromRgbF hold components outside 0 to 1, so the conversion has to clamp: 1.2 gives 1
  // and -0.1 gives 0.
  const C wide = C::fromQColor(QColor::fromRgbF(1.2f, -0.1f, 0.5f, 1));
  EXPECT_EQ(wide.red, 1);
  EXPECT_EQ(wide.green, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN becomes 0. It needs its own handling, because comparisons with it are false and std::clamp
  // would pass it through.
  EXPECT_EQ((C{1.2, -0.1, nan, 0.5}.clamped()), (C{1, 0, 0, 0.5}));
  // In 16 bits, 0.25 * 65535 = 16383.75 is rounded to 16384 and reads back as about 0.250004,
  // hence a tolerance instead of equality.
  const C back = C::fromQColor(C{0.25, 0.5, 0.75, 1}.toQColor());
  EXPECT_NEAR(back.red, 0.25, 1e-4);
  EXPECT_NEAR(back.blue, 0.75, 1e-4);
}

TEST(Theme, EqualityAndHashCoverEveryField) {
  Theme other = sample();
  other.accent.alpha = 0.5;
  EXPECT_NE(sample(), other);
  other = sample();
  other.name = "x";
  EXPECT_NE(sample(), other);
  other = sample();
  other.text.red = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(other, other);  // a component that is not a number never compares equal
  EXPECT_EQ(hashValue(sample()), hashValue(sample()));
  // Different themes may in principle share a hash; the check relies on this fixed pair not doing
  // so.
  EXPECT_NE(hashValue(sample()), hashValue(draculaTheme()));
}

TEST(Theme, ResolutionPrefersBuiltInsThenCustomsAndFallsBackPerAppearance) {
  Theme custom = sample();
  custom.id = "mine";
  // A custom theme that takes a built-in's id. It stands first in the list, yet the built-in wins
  // below.
  Theme impostor = sample();
  impostor.id = "dracula";
  const std::vector<Theme> customs{impostor, custom};
  EXPECT_EQ(resolveTheme("mine", Appearance::light, customs), custom);
  EXPECT_EQ(resolveTheme("dracula", Appearance::dark, customs), draculaTheme());
  // An id found nowhere gives the system theme of the requested appearance.
  EXPECT_EQ(resolveTheme("gone", Appearance::light, customs).id, "default-light");
  EXPECT_EQ(resolveTheme("gone", Appearance::dark, customs).id, "default-dark");
}

}  // namespace
}  // namespace TavrelSettings
