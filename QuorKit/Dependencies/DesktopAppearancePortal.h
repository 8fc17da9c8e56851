#pragma once
// The desktop's appearance settings (light or dark, accent colour) as the freedesktop settings
// portal gives them: org.freedesktop.portal.Settings, namespace org.freedesktop.appearance.
//
// The one reader of those settings in the program. Themes are built while views paint, so a
// reader that waited for the portal would freeze the interface whenever the portal is slow or
// stuck. This one never waits: the first use starts an asynchronous read of both settings and
// answers what is known (nothing until the portal has answered); the portal's SettingChanged
// signal keeps the cache current after that, without another read. Every call to the portal has
// a reply timeout, so a portal that never answers leaves the settings unknown, and callers fall
// back to the application palette.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace QuorKit {

struct DesktopAppearanceSettings {
  struct Rgb {
    double red = 0, green = 0, blue = 0;  // 0...1
    friend bool operator==(const Rgb&, const Rgb&) = default;
  };
  // "color-scheme": 1 prefers dark, 2 prefers light; nothing when there is no preference or no
  // answer yet.
  std::optional<unsigned> colorScheme;
  // "accent-color"; nothing when none is set (the portal sends out-of-range values then).
  std::optional<Rgb> accentColor;
  friend bool operator==(const DesktopAppearanceSettings&,
                         const DesktopAppearanceSettings&) = default;
};

// A client like the others: the live value is the shared reader above; the test value is a
// desktop without the portal (nothing is ever known, nothing changes), so the palette decides.
struct DesktopAppearancePortal {
  // What is known now; the live value starts the read on first use. Any thread; needs a
  // QCoreApplication for the bus work (without one, or without a session bus, nothing is ever
  // known).
  std::function<DesktopAppearanceSettings()> current;

  // Calls `onChange` on the application's thread each time the known settings change (the first
  // answers included). The subscription ends when the returned handle is dropped.
  std::function<std::shared_ptr<void>(std::function<void()> onChange)> observe;

  static DesktopAppearancePortal liveValue();
  static DesktopAppearancePortal testValue();
  static constexpr std::string_view registryKey = "desktopAppearancePortal";

  // The raw values of the portal's Settings.Read answer and SettingChanged signal, unwrapped.
  static std::optional<unsigned> colorSchemeFromValue(unsigned value);
  static std::optional<DesktopAppearanceSettings::Rgb> accentFromComponents(double red,
                                                                            double green,
                                                                            double blue);
};

}  // namespace QuorKit
