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

std::optional<OutlineItem> styleOutlineItem(const OutlineItem& row, const RowStyle& style) {
  if (!row.isValid) return std::nullopt;
  if (row.id.kind() == OutlineItem::ID::Case::groupRow) return row;
  const auto& theme = *style.theme;
  OutlineItem styled = row;
  styled.textColor = theme.text;
  styled.secondaryTextColor = theme.secondaryText;
  styled.selectedContentColor = theme.selectedContent;
  styled.selectedContentBackgroundColor = theme.selectedContentBackground;
  styled.selectionColor = theme.selection;
  styled.accentColor = theme.accent;
  styled.lineHeight = style.lineHeight;
  if (style.subtitles) {
    // A row without a subtitle keeps the two-line height, so rows line up in the list.
    styled.rowHeight =
        (2 * style.lineHeight + kRowMetrics.lineSpacing) + kRowMetrics.verticalPadding;
    styled.isSubtitleHidden = row.subtitle.empty();
  } else {
    styled.rowHeight = style.lineHeight + kRowMetrics.verticalPadding;
    styled.isSubtitleHidden = true;
  }
  styled.textSize = style.textSize;
  if (row.isLeaf) {
    styled.isCountBadgeHidden = true;
    styled.isExpandable = false;
  } else {
    styled.isCountBadgeHidden = !style.badge;
    styled.isExpandable = !style.list;
  }
  styled.frecencyScore =
      row.url ? platform::dependency<QuorKit::FrecencyStoreClient>().score(*row.url) : 0.0;
  styled.quickSelectData = QuickSelectionData::none();
  return styled;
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
