#pragma once

// Presentation of rows: the theme's colours, metrics from its text size, badges, and the rows
// that are not shown at all.

#include <optional>

#include "Features/Global/OutlineItem.h"
#include "Packages/TavrelSettings/Public/Theme.h"

namespace Tavrel {

struct RowStyle {
  const TavrelSettings::Theme* theme = nullptr;
  bool subtitles = false;  // list browsing mode and the "showSubtitles" setting
  bool badge = false;      // the "showCountBadge" setting
  bool list = false;       // list browsing mode
  double lineHeight = 0;
  double textSize = 0;
  // The rows carry their frecency scores already (the ranked search results): they are not
  // looked up again.
  bool scored = false;
};

// Styles the row in place; false, and the row untouched, for a row marked invalid (it goes with
// its subtree). Group headers stay as they are. The children are left as they are: the caller
// styles a tree in place, never copying a row (a search can have tens of thousands). Reads
// frecency scores through "frecencyStore" unless `style.scored`.
bool styleOutlineItem(OutlineItem& row, const RowStyle& style);

// The height of one line of the system font at `textSize`, through "textSizeClient".
double measureLineHeight(double textSize);

}  // namespace Tavrel
