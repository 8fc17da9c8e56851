#pragma once

#include <ostream>

#include "Packages/TavrelSettings/Public/Theme.h"

namespace TavrelSettings {

// Readable failure messages: a theme prints as its stored JSON.
inline void PrintTo(const Theme& theme, std::ostream* os) {
  *os << encodeThemeList({theme});
}

}  // namespace TavrelSettings
