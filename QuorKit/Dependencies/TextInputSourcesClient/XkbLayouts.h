#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_keymap;

namespace QuorKit::xkb {

// One XKB layout: an enabled one is a group of the core keyboard.
struct Layout {
  std::string layout;   // "de"
  std::string variant;  // "nodeadkeys", or empty
  std::string name;     // "German (no dead keys)"
  int group = -1;       // -1 for an installed layout that is not enabled
  bool operator==(const Layout&) const = default;
};

// "xkb:de+nodeadkeys", "xkb:us".
std::string sourceId(const Layout& layout);

// The layouts and variants fields of _XKB_RULES_NAMES ("us,de", ",nodeadkeys"), one entry per
// group.
std::vector<Layout> splitRulesNames(const std::string& layouts, const std::string& variants);

struct Keyboard {
  std::vector<Layout> layouts;
  int currentGroup = 0;
};
// The core keyboard's layouts and locked group; none without an X server or XKB.
std::optional<Keyboard> readKeyboard();
// Locks the group; false without an X server.
bool lockGroup(int group);
// The layouts xkeyboard-config offers (rules/evdev.lst), without variants.
std::vector<Layout> installedLayouts();

// The layout compiled by libxkbcommon from xkeyboard-config (rules evdev, model pc105), as a
// one-group keymap; none when the names are unknown.
std::shared_ptr<xkb_keymap> compileKeymap(const Layout& layout);
// ASCII-capable: without modifiers, some key of the group gives each of the letters a to z.
// Position does not matter (QWERTZ, AZERTY and Dvorak qualify); Cyrillic or Greek do not.
bool typesLatinLetters(xkb_keymap* keymap, std::uint32_t group);

// Calls `changed(enabledChanged, selectedChanged)` on a thread of its own after XKB reports new
// layouts (a new keyboard description or new names) or a new locked group, a burst of events once.
// The watch lasts as long as the returned handle; none without an X server.
std::shared_ptr<void> watchKeyboard(
    std::function<void(bool enabledChanged, bool selectedChanged)> changed);

}  // namespace QuorKit::xkb
