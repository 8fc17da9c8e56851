#pragma once

#include <QIcon>
#include <optional>
#include <string_view>

namespace QuorKit {

// The freedesktop theme icon that stands for a system symbol name, or none for a symbol without
// one.
std::optional<std::string_view> themeIconNameForSymbol(std::string_view symbol);

// The symbol's image from the icon theme; none when the symbol is unknown or the theme lacks it.
std::optional<QIcon> systemSymbolImage(std::string_view symbol);

}  // namespace QuorKit
