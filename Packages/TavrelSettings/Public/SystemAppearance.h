#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Packages/TavrelSettings/Public/Theme.h"

namespace TavrelSettings {

// The desktop's light/dark choice: the freedesktop portal's "color-scheme" (1 dark, 2 light)
// once the portal has answered with a preference (QuorKit::DesktopAppearancePortal, which never
// waits for it), else the lightness of the application palette's window colour, else light.
Appearance currentSystemAppearance();

// What the portal says, read without the palette fallback: nothing when there is no portal,
// no session bus, or no preference. Parsed from the raw values for testing.
std::optional<Appearance> appearanceFromColorScheme(unsigned scheme);

// Calls `onChange` on the thread of the Qt event loop whenever the known colour scheme or accent
// colour changes (the portal's first answer included), or the application palette changes. Needs a
// running QCoreApplication (a QGuiApplication for palette changes). Ends when destroyed.
class SystemAppearanceObserver final {
 public:
  explicit SystemAppearanceObserver(std::function<void()> onChange);
  ~SystemAppearanceObserver();
  SystemAppearanceObserver(const SystemAppearanceObserver&) = delete;
  SystemAppearanceObserver& operator=(const SystemAppearanceObserver&) = delete;

  class Receiver;

 private:
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace TavrelSettings
