#pragma once

#include <QIcon>
#include <optional>
#include <string_view>

#include "QuorKit/AppKitHelpers/SymbolNames.h"

namespace QuorKit {

// The freedesktop theme icon that stands for a system symbol name, or none for a symbol without
// one.
std::optional<std::string_view> themeIconNameForSymbol(std::string_view symbol);

// The symbol's icon: from the desktop's icon theme, else from the bundled copy. None for an empty
// name, and whenever no icon loads: the bundled copies are SVG files, so without Qt's SVG icon
// engine a symbol the theme lacks has none. Callers that need an image take an empty one.
std::optional<QIcon> systemSymbolImage(SymbolName symbol);

// Makes the icons of the symbol table and the program's own icon findable in any session: adds
// the bundled copies as the last place Qt looks, and a fallback theme for a session that names
// none (a bare window manager). Once per process, before the first icon is made.
void installIconFallbacks();

}  // namespace QuorKit
