#pragma once

#include <ostream>
#include <string>

#include "Packages/TavrelSettings/Public/Theme.h"

namespace TavrelSettings {

// Readable failure messages: a theme prints as its stored JSON.
inline void PrintTo(const Theme& theme, std::ostream* os) {
  *os << encodeThemeList({theme});
}

// A custom theme with the colours of `base`.
inline Theme customTheme(std::string id, std::string name, Theme base = draculaTheme()) {
  base.id = std::move(id);
  base.kind = Theme::Kind::custom;
  base.name = std::move(name);
  return base;
}

}  // namespace TavrelSettings
