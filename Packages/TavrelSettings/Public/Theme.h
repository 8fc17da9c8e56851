#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class QColor;

namespace TavrelSettings {

// The colours, surface and text size of the panel and its rows. A plain value: copies are
// independent, and lists of themes are identified by `id`.
struct Theme {
  enum class Kind { builtIn, custom };

  // sRGB components in 0...1 (taken as given when decoded or built memberwise; only
  // `clamped` and `fromQColor` limit them).
  struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    // Components limited to 0...1; a component that is not a number becomes 0.
    Color clamped() const;
    // The colour converted to sRGB and clamped; an invalid colour gives (0, 0, 0, 0).
    static Color fromQColor(const QColor& color);
    // An sRGB QColor with the components as they are (Qt itself keeps them within 0...1).
    QColor toQColor() const;
    // n/255 per component, as the built-in tables write them.
    static constexpr Color bytes(int r, int g, int b, int a) {
      return Color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    }

    bool operator==(const Color&) const = default;
  };

  std::string id;
  Kind kind = Kind::custom;
  std::string name;
  Color background;
  Color border;
  Color text;
  Color secondaryText;
  Color selection;
  Color selectedContent;
  Color selectedContentBackground;
  Color accent;
  bool isGlassEffectEnabled = false;
  double textSize = 13;

  bool operator==(const Theme&) const = default;
};

std::size_t hashValue(const Theme::Color& color);
std::size_t hashValue(const Theme& theme);

// JSON object form: the thirteen keys in field order; every key is required when decoding, and
// "kind" must be exactly "builtIn" or "custom". from_json throws nlohmann::json exceptions, and
// reads "textSize" through usableThemeTextSize (what is stored stays until the list is written).
void to_json(nlohmann::json& json, const Theme::Color& color);
void from_json(const nlohmann::json& json, Theme::Color& color);
void to_json(nlohmann::json& json, const Theme& theme);
void from_json(const nlohmann::json& json, Theme& theme);
std::string_view kindName(Theme::Kind kind);

// A theme list as stored under "customThemes": a JSON array of theme objects. Nothing when the
// text is not JSON, any entry does not decode, or two themes share an id.
std::optional<std::vector<Theme>> decodeThemeList(std::string_view json);
std::string encodeThemeList(const std::vector<Theme>& themes);

// The font size of the desktop, in points: the application font's size when a Qt GUI
// application runs, 13 otherwise (headless tools and tests).
double systemFontSize();

// Bounds of a theme's text size, in points, as the theme editor offers it: the desktop font size
// and twice it, fixed at the first use for the life of the process.
double minimumThemeTextSize();
double maximumThemeTextSize();
// `size` limited to those bounds; NaN gives the minimum. Decoding reads a stored text size so:
// only a hand-edited or foreign file holds another, and one past them lays the rows out with
// no readable text.
double usableThemeTextSize(double size);

// The two colours the system themes take from the desktop when they are built.
struct SystemColors {
  Theme::Color selectedContent;            // text on the selection (the palette's highlighted text)
  Theme::Color selectedContentBackground;  // the desktop's accent colour
  bool operator==(const SystemColors&) const = default;
};
// Read now: the portal's accent colour when it offers one, else the application palette,
// else white on the platform blue.
SystemColors currentSystemColors();

// Built-in themes, built anew at every call (so they follow the accent colour and font size).
Theme systemLightTheme();
Theme systemDarkTheme();
Theme solarizedLightTheme();
Theme solarizedDarkTheme();
Theme draculaTheme();
Theme catppuccinTheme();
Theme gruvboxTheme();
Theme monokaiTheme();
// System Light, System Dark, Solarized Light, Solarized Dark, Dracula, Catppuccin, Gruvbox,
// Monokai.
std::vector<Theme> builtInThemes();
// The same, with the system colours and text size given (tests, previews).
std::vector<Theme> builtInThemes(const SystemColors& system, double textSize);

inline constexpr std::string_view kDefaultLightThemeID = "default-light";
inline constexpr std::string_view kDefaultDarkThemeID = "default-dark";

enum class Appearance { light, dark };

// The theme selected for an appearance: the first of `builtIns` then `customThemes` whose id is
// `selectedID`; System Light or System Dark (from `builtIns`) when none has it.
Theme resolveTheme(std::string_view selectedID, Appearance appearance,
                   const std::vector<Theme>& customThemes,
                   const std::vector<Theme>& builtIns = builtInThemes());

}  // namespace TavrelSettings
