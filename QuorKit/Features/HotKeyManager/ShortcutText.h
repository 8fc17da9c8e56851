#pragma once

#include <string>
#include <string_view>

namespace QuorKit {

// A key combination as Linux users read it: the modifier glyphs of a label (⌃ ⌥ ⇧ ⌘, in any
// order, before the key) become "Ctrl", "Alt", "Shift" and "Super", joined with "+" in that order,
// then the key, with the glyphs of named keys spelled out ("⌃⇧↩" is "Ctrl+Shift+Return"). For what
// the windows and the panel show; stored values and `tavrel-cli` output keep the glyphs. A label
// without modifier glyphs comes back unchanged, except for a named key's glyph.
std::string linuxShortcutText(std::string_view glyphLabel);

}  // namespace QuorKit
