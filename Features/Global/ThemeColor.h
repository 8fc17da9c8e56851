#pragma once

#include "Packages/TavrelSettings/Public/Theme.h"

namespace Tavrel {

// Colours travel through states and rows as theme colours; views turn them into QColor.
using ThemeColor = TavrelSettings::Theme::Color;

// The built-in System Light theme as first read in this process: the colours that rows and
// feature states start with before the application applies the current theme.
const TavrelSettings::Theme& initialTheme();

}  // namespace Tavrel
