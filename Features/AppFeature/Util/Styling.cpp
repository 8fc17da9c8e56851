#include "Features/AppFeature/Util/Styling.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/TextSizeClient.h"
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"

namespace Tavrel {
namespace {

// clang-format off
struct RowMetrics {
  double verticalPadding;  // added to the text lines of every row
  double lineSpacing;      // between title and subtitle
};
inline constexpr RowMetrics kRowMetrics{
  /*verticalPadding*/ 8.0,
  /*lineSpacing*/     2.0,
};
// clang-format on

}  // namespace

std::optional<OutlineItem> styleOutlineItem(OutlineItem row, const RowStyle& style) {
  if (!row.isValid) return std::nullopt;
  if (row.id.kind() == OutlineItem::ID::Case::groupRow) return row;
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
    row.rowHeight = (2 * style.lineHeight + kRowMetrics.lineSpacing) + kRowMetrics.verticalPadding;
    row.isSubtitleHidden = row.subtitle.empty();
  } else {
    row.rowHeight = style.lineHeight + kRowMetrics.verticalPadding;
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
  row.frecencyScore =
      row.url ? platform::dependency<QuorKit::FrecencyStoreClient>().score(*row.url) : 0.0;
  row.quickSelectData = QuickSelectionData::none();
  return row;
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
