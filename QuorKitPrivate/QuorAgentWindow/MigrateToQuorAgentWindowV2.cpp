/*
 * Moves the panel's placement settings from their old keys to the current ones. A stored case name
 * becomes the enum's number, and the x and y held in one dictionary become two separate doubles.
 * Each part acts only while its old key has a value and then removes that key, so a later run
 * leaves newer choices alone.
 */
#include <optional>
#include <string>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreen.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"

namespace QuorKitPrivate {

namespace {
constexpr const char* kOldPreferredScreenKey = "preferredScreen";
constexpr const char* kOldWindowOriginKey = "windowOriginCoordinates";

// A number read as a double, as a stored whole number converts; text and the rest do not.
std::optional<double> number(const platform::DefaultsValue& v) {
  if (const double* d = v.asReal()) return *d;
  if (const auto* i = v.asInteger()) return static_cast<double>(*i);
  return std::nullopt;
}
}  // namespace

void migrateToQuorAgentWindowV2() {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();

  if (auto name = defaults.string(kOldPreferredScreenKey)) {
    // Stays in force when the stored name matches no case; "withMenuBar" would be written as 2.
    PreferredScreen screen = PreferredScreen::withKeyboardFocus;
    for (PreferredScreen s : allPreferredScreens) {
      if (caseName(s) == *name) screen = s;
    }
    defaults.setInt(static_cast<std::int64_t>(screen), std::string(kPreferredScreenKey));
    defaults.removeObject(kOldPreferredScreenKey);
  }

  if (defaults.object(kOldWindowOriginKey)) {
    if (auto dictionary = defaults.dictionary(kOldWindowOriginKey);
        dictionary && !dictionary->empty()) {
      auto x = dictionary->find("x");
      auto y = dictionary->find("y");
      auto xs = x != dictionary->end() ? number(x->second) : std::nullopt;
      auto ys = y != dictionary->end() ? number(y->second) : std::nullopt;
      // Both or neither: a lone coordinate is dropped, while x 0.25 and y 1 are stored as 0.25 and
      // 1.0.
      if (xs && ys) {
        defaults.setDouble(*xs, std::string(kWindowOriginXFractionKey));
        defaults.setDouble(*ys, std::string(kWindowOriginYFractionKey));
      }
    }
    // Removed even when no usable pair was found, so a malformed value is not read again.
    defaults.removeObject(kOldWindowOriginKey);
  }
}

}  // namespace QuorKitPrivate
