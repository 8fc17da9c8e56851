/*
 * Defines the choice of screen, the keys it and the window origin are stored under, and the codec
 * that lets the shared setting hold the enum. The migration writes through the same keys that the
 * shared handles read, so both must use these constants.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Defaults/Shared.h"
#include "Platform/Defaults/SharedCodecs.h"

namespace QuorKitPrivate {

// Which screen the agent panel is shown on.
enum class PreferredScreen : std::int64_t {
  // These numbers are what gets stored, so renumbering a case would change the meaning of choices
  // already saved.
  withKeyboardFocus = 0,
  withMouseCursor = 1,
  withMenuBar = 2,
};

// Lookups by name and by number search this list, and the picker shows its order. A new case must
// be added here, in both switches and in the codec below.
inline constexpr std::array<PreferredScreen, 3> allPreferredScreens = {
    PreferredScreen::withKeyboardFocus, PreferredScreen::withMouseCursor,
    PreferredScreen::withMenuBar};

// "focused window", "mouse cursor", "menu bar".
std::string_view label(PreferredScreen screen);
// The case name ("withMouseCursor"); the form the earlier settings stored.
std::string_view caseName(PreferredScreen screen);
std::optional<PreferredScreen> preferredScreenFromRawValue(std::int64_t raw);

// The placement settings.
inline constexpr std::string_view kPreferredScreenKey = "QuorCommandPaletteWindow_preferredScreen";
inline constexpr std::string_view kWindowOriginXFractionKey =
    "QuorCommandPaletteWindow_windowOriginXFraction";
inline constexpr std::string_view kWindowOriginYFractionKey =
    "QuorCommandPaletteWindow_windowOriginYFraction";

platform::Shared<PreferredScreen> sharedPreferredScreen();
platform::Shared<double> sharedWindowOriginXFraction();
platform::Shared<double> sharedWindowOriginYFraction();

}  // namespace QuorKitPrivate

// Kept in the header so that it is declared before any use that would instantiate the general
// codec for this enum.
template <>
struct platform::DefaultsCodec<QuorKitPrivate::PreferredScreen>
    : platform::EnumCodec<QuorKitPrivate::PreferredScreen,
                          QuorKitPrivate::PreferredScreen::withKeyboardFocus,
                          QuorKitPrivate::PreferredScreen::withMouseCursor,
                          QuorKitPrivate::PreferredScreen::withMenuBar> {};
