/*
 * Builds themes, reads and writes them as JSON, and picks the one to show. Built-in themes start
 * as constant rows; the two system rows also need colours from the desktop before they are
 * complete. Reading a list is all or nothing: the helpers throw JSON exceptions, which
 * decodeThemeList turns into an empty result. Text sizes read from JSON are brought between a
 * minimum and twice that minimum, both fixed at their first use. A lookup by ID tries the built-in
 * themes before the custom ones and ends in a default for the current appearance.
 */
#include "Packages/TavrelSettings/Public/Theme.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Hashing.h"

namespace TavrelSettings {
namespace {

using C = Theme::Color;

// -0.2 gives 0 and 1.3 gives 1. NaN needs its own test, since it fails both comparisons and would
// be returned as it is.
double clampedComponent(double v) {
  if (std::isnan(v) || v < 0) return 0;
  return v > 1 ? 1 : v;
}

// The palette of one built-in theme; the system themes fill in two colours from the desktop.
struct BuiltInRow {
  std::string_view id;
  std::string_view name;
  bool glass;
  // These colours share one type and are filled by position, so two swapped entries in a row still
  // compile.
  C background, border, text, secondaryText, selection, selectedContent, selectedContentBackground,
      accent;
};

// clang-format off
constexpr BuiltInRow kLight {"default-light", "System Light", true,
  C::bytes(255, 255, 255, 0), C::bytes(0, 0, 0, 25), C::bytes(0, 0, 0, 216), C::bytes(0, 0, 0, 127),
  C::bytes(0, 100, 225, 255), {}, {}, C::bytes(0, 122, 255, 255)};
// The two {} entries are selectedContent and selectedContentBackground, which buildSystem fills
// in; this row must not go through build alone.
constexpr BuiltInRow kDark {"default-dark", "System Dark", true,
  C::bytes(30, 30, 30, 0), C::bytes(255, 255, 255, 25), C::bytes(255, 255, 255, 216),
  C::bytes(255, 255, 255, 140), C::bytes(0, 89, 209, 255), {}, {}, C::bytes(0, 122, 255, 255)};
// From this row on all eight colours are given, so build alone completes the theme. In these rows
// selectedContentBackground repeats the accent.
constexpr BuiltInRow kSolarizedLight {"solarized-light", "Solarized Light", false,
  C::bytes(253, 246, 227, 255), C::bytes(238, 232, 213, 255), C::bytes(101, 123, 131, 255),
  C::bytes(147, 161, 161, 255), C::bytes(238, 232, 213, 255), C::bytes(101, 123, 131, 255),
  C::bytes(181, 137, 0, 255), C::bytes(181, 137, 0, 255)};
constexpr BuiltInRow kSolarizedDark {"solarized-dark", "Solarized Dark", false,
  C::bytes(0, 43, 54, 255), C::bytes(7, 54, 66, 255), C::bytes(131, 148, 150, 255),
  C::bytes(88, 110, 117, 255), C::bytes(7, 54, 66, 255), C::bytes(131, 148, 150, 255),
  C::bytes(181, 137, 0, 255), C::bytes(181, 137, 0, 255)};
constexpr BuiltInRow kDracula {"dracula", "Dracula", false,
  C::bytes(40, 42, 54, 255), C::bytes(68, 71, 90, 255), C::bytes(248, 248, 242, 255),
  C::bytes(98, 114, 164, 255), C::bytes(68, 71, 90, 255), C::bytes(248, 248, 242, 255),
  C::bytes(255, 121, 198, 255), C::bytes(255, 121, 198, 255)};
constexpr BuiltInRow kCatppuccin {"catppuccin", "Catppuccin", false,
  C::bytes(30, 30, 46, 255), C::bytes(49, 50, 68, 255), C::bytes(205, 214, 244, 255),
  C::bytes(166, 173, 200, 255), C::bytes(69, 71, 90, 255), C::bytes(205, 214, 244, 255),
  C::bytes(203, 166, 247, 255), C::bytes(203, 166, 247, 255)};
// The one row with all its colours given in which selectedContent differs from text.
constexpr BuiltInRow kGruvbox {"gruvbox", "Gruvbox", false,
  C::bytes(40, 40, 40, 255), C::bytes(60, 56, 54, 255), C::bytes(235, 219, 178, 255),
  C::bytes(168, 153, 132, 255), C::bytes(80, 73, 69, 255), C::bytes(251, 241, 199, 255),
  C::bytes(250, 189, 47, 255), C::bytes(250, 189, 47, 255)};
constexpr BuiltInRow kMonokai {"monokai", "Monokai", false,
  C::bytes(39, 40, 34, 255), C::bytes(62, 61, 50, 255), C::bytes(248, 248, 242, 255),
  C::bytes(207, 207, 194, 255), C::bytes(73, 72, 62, 255), C::bytes(248, 248, 242, 255),
  C::bytes(166, 226, 46, 255), C::bytes(166, 226, 46, 255)};
// clang-format on

Theme build(const BuiltInRow& row, double textSize) {
  // Positional as well, in the field order of Theme: the glass flag stands third in the row but
  // comes after the accent here. The text size is taken as given, without clamping.
  return Theme{std::string(row.id),
               Theme::Kind::builtIn,
               std::string(row.name),
               row.background,
               row.border,
               row.text,
               row.secondaryText,
               row.selection,
               row.selectedContent,
               row.selectedContentBackground,
               row.accent,
               row.glass,
               textSize};
}

// Overwrites both colours whatever the row holds, so only the system rows belong here.
Theme buildSystem(const BuiltInRow& row, const SystemColors& system, double textSize) {
  Theme theme = build(row, textSize);
  theme.selectedContent = system.selectedContent;
  theme.selectedContentBackground = system.selectedContentBackground;
  return theme;
}

const nlohmann::json& required(const nlohmann::json& json, const char* key) {
  // at() throws out_of_range for a missing key, type_error for a non-object.
  return json.at(key);
}

// Accepts whole numbers too: 1 passes, "1" throws. The exception is of the library's own family,
// which is what decodeThemeList catches.
double number(const nlohmann::json& json, const char* key) {
  const auto& v = required(json, key);
  if (!v.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &json);
  }
  return v.get<double>();
}

std::string text(const nlohmann::json& json, const char* key) {
  const auto& v = required(json, key);
  if (!v.is_string()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &json);
  }
  return v.get<std::string>();
}

// ordered_json keeps the order of insertion, so the members are written as red, green, blue,
// alpha.
nlohmann::ordered_json orderedColorJson(const Theme::Color& c) {
  return nlohmann::ordered_json{
      {"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
}

// The theme object with its keys in field order.
nlohmann::ordered_json orderedThemeJson(const Theme& t) {
  nlohmann::ordered_json out;
  out["id"] = t.id;
  out["kind"] = kindName(t.kind);
  out["name"] = t.name;
  out["background"] = orderedColorJson(t.background);
  out["border"] = orderedColorJson(t.border);
  out["text"] = orderedColorJson(t.text);
  out["secondaryText"] = orderedColorJson(t.secondaryText);
  out["selection"] = orderedColorJson(t.selection);
  out["selectedContent"] = orderedColorJson(t.selectedContent);
  out["selectedContentBackground"] = orderedColorJson(t.selectedContentBackground);
  out["accent"] = orderedColorJson(t.accent);
  out["isGlassEffectEnabled"] = t.isGlassEffectEnabled;
  out["textSize"] = t.textSize;
  return out;
}

}  // namespace

Theme::Color Theme::Color::clamped() const {
  return Color{clampedComponent(red), clampedComponent(green), clampedComponent(blue),
               clampedComponent(alpha)};
}

// An invalid colour, before or after the conversion to RGB, becomes the default Color. Colours in
// other models, such as HSV, are converted first so that the components can be read as red, green
// and blue.
Theme::Color Theme::Color::fromQColor(const QColor& color) {
  if (!color.isValid()) return Color{};
  const QColor rgb = color.toRgb();  // Qt's RGB model is sRGB
  if (!rgb.isValid()) return Color{};
  return Color{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}.clamped();
}

// Components are passed on without clamping, and from_json stores them as read; clamped() is a
// separate step.
QColor Theme::Color::toQColor() const {
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                          static_cast<float>(blue), static_cast<float>(alpha));
}

std::size_t hashValue(const Theme::Color& color) {
  std::size_t seed = 0;
  platform::hashCombine(seed, color.red);
  platform::hashCombine(seed, color.green);
  platform::hashCombine(seed, color.blue);
  platform::hashCombine(seed, color.alpha);
  return seed;
}

// Mixes in every field that build sets. The kind goes in as an int and each colour through its own
// hash.
std::size_t hashValue(const Theme& theme) {
  std::size_t seed = 0;
  platform::hashCombine(seed, theme.id);
  platform::hashCombine(seed, static_cast<int>(theme.kind));
  platform::hashCombine(seed, theme.name);
  for (const auto* c :
       {&theme.background, &theme.border, &theme.text, &theme.secondaryText, &theme.selection,
        &theme.selectedContent, &theme.selectedContentBackground, &theme.accent}) {
    platform::hashCombine(seed, hashValue(*c));
  }
  platform::hashCombine(seed, theme.isGlassEffectEnabled);
  platform::hashCombine(seed, theme.textSize);
  return seed;
}

// These two words are also what from_json accepts, so both places have to change together.
std::string_view kindName(Theme::Kind kind) {
  return kind == Theme::Kind::builtIn ? "builtIn" : "custom";
}

void to_json(nlohmann::json& json, const Theme::Color& color) {
  json = nlohmann::json{
      {"red", color.red}, {"green", color.green}, {"blue", color.blue}, {"alpha", color.alpha}};
}

// All four numbers are read before the assignment, so a missing or mistyped component throws and
// leaves the colour as it was.
void from_json(const nlohmann::json& json, Theme::Color& color) {
  color = Theme::Color{number(json, "red"), number(json, "green"), number(json, "blue"),
                       number(json, "alpha")};
}

void to_json(nlohmann::json& json, const Theme& theme) {
  // nlohmann::json keeps its keys sorted; encodeThemeList writes the field order.
  json = nlohmann::json::parse(orderedThemeJson(theme).dump());
}

// Fills a local theme and moves it out at the end, so a failure halfway leaves the target
// untouched. Every field is required; unknown members are ignored.
void from_json(const nlohmann::json& json, Theme& theme) {
  Theme t;
  t.id = text(json, "id");
  const std::string kind = text(json, "kind");
  if (kind == "builtIn") {
    t.kind = Theme::Kind::builtIn;
  } else if (kind == "custom") {
    t.kind = Theme::Kind::custom;
  } else {
    // Also derived from the library's base exception, so one unknown kind makes the whole list
    // unreadable rather than ending the program.
    throw nlohmann::json::other_error::create(501, "unknown theme kind \"" + kind + "\"", &json);
  }
  t.name = text(json, "name");
  required(json, "background").get_to(t.background);
  required(json, "border").get_to(t.border);
  required(json, "text").get_to(t.text);
  required(json, "secondaryText").get_to(t.secondaryText);
  required(json, "selection").get_to(t.selection);
  required(json, "selectedContent").get_to(t.selectedContent);
  required(json, "selectedContentBackground").get_to(t.selectedContentBackground);
  required(json, "accent").get_to(t.accent);
  const auto& glass = required(json, "isGlassEffectEnabled");
  if (!glass.is_boolean()) {
    throw nlohmann::json::type_error::create(302, "isGlassEffectEnabled is not a Boolean", &json);
  }
  t.isGlassEffectEnabled = glass.get<bool>();
  // With a minimum of 13, a stored 8 becomes 13 and a stored 40 becomes 26. The theme carries the
  // adjusted size from here on, so encoding it again writes that size.
  t.textSize = usableThemeTextSize(number(json, "textSize"));
  theme = std::move(t);
}

// An empty array gives an empty list, which is distinct from nothing. The IDs "a", "b", "a" give
// nothing, because the third insert fails.
std::optional<std::vector<Theme>> decodeThemeList(std::string_view text) {
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<Theme> themes;
  std::set<std::string> ids;
  try {
    for (const auto& entry : json) {
      Theme theme = entry.get<Theme>();
      if (!ids.insert(theme.id).second) return std::nullopt;
      themes.push_back(std::move(theme));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return themes;
}

std::string encodeThemeList(const std::vector<Theme>& themes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& theme : themes) list.push_back(orderedThemeJson(theme));
  return list.dump();  // throws on invalid UTF-8 in a name: the caller keeps what is stored
}

// Qt reports a point size of -1 for a font set in pixels, so only a positive size is used.
// Otherwise, or without a GUI application, the size is 13.
double systemFontSize() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const double size = QGuiApplication::font().pointSizeF();
    if (size > 0) return size;
  }
  return 13;
}

// The first call fixes the limit for the life of the process. Called before the GUI application
// exists, it settles on 13, and later font changes move systemFontSize() but not this.
double minimumThemeTextSize() {
  static const double size = systemFontSize();
  return size;
}
// Derived from the minimum, so the first call fixes both: 13 gives 26. The maximum can therefore
// not fall below the minimum, which std::clamp requires.
double maximumThemeTextSize() {
  static const double size = 2 * minimumThemeTextSize();
  return size;
}
double usableThemeTextSize(double size) {
  // std::clamp would hand NaN back unchanged, as every comparison with it is false. Infinity needs
  // no such test and becomes the maximum.
  if (std::isnan(size)) return minimumThemeTextSize();
  return std::clamp(size, minimumThemeTextSize(), maximumThemeTextSize());
}

// Reads the desktop on each call, so a theme kept by the caller does not follow later colour
// changes.
Theme systemLightTheme() {
  return buildSystem(kLight, currentSystemColors(), systemFontSize());
}
Theme systemDarkTheme() {
  return buildSystem(kDark, currentSystemColors(), systemFontSize());
}
Theme solarizedLightTheme() {
  return build(kSolarizedLight, systemFontSize());
}
Theme solarizedDarkTheme() {
  return build(kSolarizedDark, systemFontSize());
}
Theme draculaTheme() {
  return build(kDracula, systemFontSize());
}
Theme catppuccinTheme() {
  return build(kCatppuccin, systemFontSize());
}
Theme gruvboxTheme() {
  return build(kGruvbox, systemFontSize());
}
Theme monokaiTheme() {
  return build(kMonokai, systemFontSize());
}

std::vector<Theme> builtInThemes() {
  return builtInThemes(currentSystemColors(), systemFontSize());
}

// Works from its arguments alone, without asking the desktop. The list order is fixed, with the
// two system themes first.
std::vector<Theme> builtInThemes(const SystemColors& system, double textSize) {
  return {buildSystem(kLight, system, textSize),
          buildSystem(kDark, system, textSize),
          build(kSolarizedLight, textSize),
          build(kSolarizedDark, textSize),
          build(kDracula, textSize),
          build(kCatppuccin, textSize),
          build(kGruvbox, textSize),
          build(kMonokai, textSize)};
}

// Because built-in themes are searched first, a custom theme with the ID "dracula" would not be
// found while the built-in one is listed. With an unknown ID and a dark appearance, the dark
// default is looked up among the built-ins only.
Theme resolveTheme(std::string_view selectedID, Appearance appearance,
                   const std::vector<Theme>& customThemes, const std::vector<Theme>& builtIns) {
  for (const auto* list : {&builtIns, &customThemes}) {
    for (const auto& theme : *list) {
      if (theme.id == selectedID) return theme;
    }
  }
  const std::string_view fallback =
      appearance == Appearance::light ? kDefaultLightThemeID : kDefaultDarkThemeID;
  for (const auto& theme : builtIns) {
    if (theme.id == fallback) return theme;
  }
  // Reached when the given built-ins lack the default, an empty list for example. The theme is
  // then built afresh from the current desktop colours, so a theme is returned in every case.
  return appearance == Appearance::light ? systemLightTheme() : systemDarkTheme();
}

}  // namespace TavrelSettings
