/*
 * Supplies the starting theme, built once on the first call.
 */
#include "Features/Global/ThemeColor.h"

namespace Tavrel {

const TavrelSettings::Theme& initialTheme() {
  static const TavrelSettings::Theme theme = TavrelSettings::systemLightTheme();
  return theme;
}

}  // namespace Tavrel
