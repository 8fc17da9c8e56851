#include "Features/AppFeature/Util/Styling.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "Features/AppFeature/Util/Ranking.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/TextSizeClient.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

namespace Tavrel {

bool styleOutlineItem(OutlineItem& row, const RowStyle& style) {
  if (!row.isValid) return false;
  if (row.id.kind() == OutlineItem::ID::Case::groupRow) return true;
  const auto& theme = *style.theme;
  row.textColor = theme.text;
  row.secondaryTextColor = theme.secondaryText;
  row.selectedContentColor = theme.selectedContent;
  row.selectedContentBackgroundColor = theme.selectedContentBackground;
  row.selectionColor = theme.selection;
  row.accentColor = theme.accent;
  row.lineHeight = style.lineHeight;
  if (style.subtitles) {
    // A row without a subtitle keeps the two-line height, so rows line up in the list.
    row.rowHeight = QuorKitPrivate::resultRowHeight(style.lineHeight, true);
    row.isSubtitleHidden = row.subtitle.empty();
  } else {
    row.rowHeight = QuorKitPrivate::resultRowHeight(style.lineHeight, false);
    row.isSubtitleHidden = true;
  }
  row.textSize = style.textSize;
  if (row.isLeaf) {
    row.isCountBadgeHidden = true;
    row.isExpandable = false;
  } else {
    row.isCountBadgeHidden = !style.badge;
    row.isExpandable = !style.list;
  }
  if (!style.scored) row.frecencyScore = frecencyScoreOf(row);
  row.quickSelectData = QuickSelectionData::none();
  return true;
}

double measureLineHeight(double textSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(textSize);
  // The family the font actually resolved to: the desktop's general font is often an alias
  // ("Sans Serif") that the font database does not list, and an unknown name measures as zero.
  const std::string family = QFontInfo(font).family().toStdString();
  QuorKit::TextSizeCache::Key key{family, textSize, "x", 0};
  return platform::dependency<QuorKit::TextSizeClient>().size(key).height;
}

}  // namespace Tavrel
