/*
 * Turns a preferred screen into its display text, its case name or back from its stored number,
 * and opens the shared placement settings. The conversions keep no state. The settings functions
 * build a new handle on each call, tied to the others by the key alone.
 */
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreen.h"

#include <string>

namespace QuorKitPrivate {

std::string_view label(PreferredScreen screen) {
  switch (screen) {
    case PreferredScreen::withKeyboardFocus:
      return "focused window";
    case PreferredScreen::withMouseCursor:
      return "mouse cursor";
    case PreferredScreen::withMenuBar:
      return "menu bar";
  }
  // Reached only by a value outside the three cases, such as one cast from an unchecked integer.
  return "";
}

std::string_view caseName(PreferredScreen screen) {
  switch (screen) {
    case PreferredScreen::withKeyboardFocus:
      return "withKeyboardFocus";
    case PreferredScreen::withMouseCursor:
      return "withMouseCursor";
    case PreferredScreen::withMenuBar:
      return "withMenuBar";
  }
  return "";
}

// Checks the number against the known cases instead of casting it: 1 gives withMouseCursor, 3
// gives nullopt.
std::optional<PreferredScreen> preferredScreenFromRawValue(std::int64_t raw) {
  for (PreferredScreen s : allPreferredScreens) {
    if (static_cast<std::int64_t>(s) == raw) return s;
  }
  return std::nullopt;
}

// The default matches the case the migration falls back to for an unknown name.
platform::Shared<PreferredScreen> sharedPreferredScreen() {
  return platform::Shared<PreferredScreen>(platform::AppStorageKey<PreferredScreen>{
      std::string(kPreferredScreenKey), PreferredScreen::withKeyboardFocus});
}

platform::Shared<double> sharedWindowOriginXFraction() {
  return platform::Shared<double>(
      platform::AppStorageKey<double>{std::string(kWindowOriginXFractionKey), 0.0});
}

platform::Shared<double> sharedWindowOriginYFraction() {
  return platform::Shared<double>(
      platform::AppStorageKey<double>{std::string(kWindowOriginYFractionKey), 0.0});
}

}  // namespace QuorKitPrivate
