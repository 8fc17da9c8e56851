/*
 * Draws and measures outline rows by turning an OutlineItem into a QuorKitPrivate::ResultRow and
 * leaving the drawing and the wrapped heights to QuorKit. paint() finds the row through lookup_,
 * adds highlight ranges and goes through paintRow(), which treats group rows apart. sizeHint()
 * uses heightLookup_ and builds a ResultRow only when the title wraps. Match ranges arrive as
 * UTF-8 byte offsets and leave titleRanges() as sorted UTF-16 offsets, the units QString counts
 * in.
 */
#include "Features/OutlineFeature/Cells/OutlineRowDelegate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Foundation/Unicode.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace Tavrel {

namespace {

// clang-format off
// The symbol of each row image, in the order of ImageID's cases.
constexpr std::array<QuorKit::SymbolName, 6> kRowSymbols = {
  "menubar.rectangle",                   // menuBarItem
  "filemenu.and.selection",              // menuItem
  "submenu",                             // subMenu
  "curlybraces.square",                  // script
  "rectangle.and.text.magnifyingglass",  // placeholder
  "exclamationmark.square.fill",         // error
};
// clang-format on

// Offsets of every UTF-8 byte position in UTF-16 units (one entry past the end).
std::vector<int> utf16Offsets(const std::string& text) {
  // For "a", a two-byte letter and a four-byte emoji the result is 0, 1, 2, 2, 4, 4, 4, 4: a lead
  // byte gets its scalar's start, and the extra entry the full length.
  std::vector<int> out(text.size() + 1, 0);
  int units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i] = units;
    const auto byte = static_cast<unsigned char>(text[i]);
    // Four-byte sequences lie above U+FFFF and take a surrogate pair in UTF-16, hence 2 units.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // a lead byte starts a scalar
  }
  out[text.size()] = units;
  // Continuation bytes point inside a scalar: give them the scalar's end.
  for (std::size_t i = text.size(); i-- > 0;) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) out[i] = out[i + 1];
  }
  return out;
}

// Callers clamp the offset to the text's size first. Widening to whole graphemes keeps a highlight
// from splitting a letter and its combining mark: with "e" plus a two-byte accent, bytes 0 to 1
// become 0 to 3, which is UTF-16 0 to 2.
std::size_t graphemeStart(const std::string& text, std::size_t offset) {
  while (offset > 0 && !platform::unicode::isGraphemeBoundary(text, offset)) --offset;
  return offset;
}

std::size_t graphemeEnd(const std::string& text, std::size_t offset) {
  while (offset < text.size() && !platform::unicode::isGraphemeBoundary(text, offset)) ++offset;
  return offset;
}

}  // namespace

std::vector<TitleRange> titleRanges(const std::string& title,
                                    const std::vector<QuorKit::TextRange>& byteRanges) {
  if (title.empty() || byteRanges.empty()) return {};
  const auto offsets = utf16Offsets(title);
  std::vector<TitleRange> out;
  for (const auto& r : byteRanges) {
    const std::size_t start = graphemeStart(title, std::min(r.start, title.size()));
    // A reversed range counts as empty at its start. On a grapheme boundary an empty range is
    // dropped below; inside a grapheme it grows to the whole of it.
    const std::size_t end = graphemeEnd(title, std::min(std::max(r.end, r.start), title.size()));
    if (end <= start) continue;
    out.push_back({offsets[start], offsets[end]});
  }
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a.start < b.start; });
  std::vector<TitleRange> merged;
  for (const auto& r : out) {
    // Needs the sort by start. Touching ranges join, {0, 2} and {2, 5} into {0, 5}, and the max
    // keeps a nested range from shortening the one around it.
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// The icons are made on the first call and kept, so the reference stays valid. A symbol without an
// image gives a null QIcon. The index is unchecked: a new ImageID case needs its entry in
// kRowSymbols at the same place.
const QIcon& rowIcon(ImageID image) {
  static const std::array<QIcon, kRowSymbols.size()> icons = [] {
    std::array<QIcon, kRowSymbols.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = QuorKit::systemSymbolImage(kRowSymbols[i]).value_or(QIcon());
    return out;
  }();
  return icons[static_cast<std::size_t>(image)];
}

// Both lookups are called without a test and must be set; lazyRanges may be empty.
OutlineRowDelegate::OutlineRowDelegate(RowLookup lookup, RowLookup heightLookup,
                                       LazyRanges lazyRanges, QObject* parent)
    : QStyledItemDelegate(parent),
      lookup_(std::move(lookup)),
      heightLookup_(std::move(heightLookup)),
      lazyRanges_(std::move(lazyRanges)),
      selectionColor_(initialTheme().selection) {}

// The item's own ranges win. Without them lazyRanges_ is asked at each paint, as nothing is kept
// here.
std::vector<TitleRange> OutlineRowDelegate::highlightRanges(const OutlineItem& item) const {
  if (!item.matchRanges.empty()) return titleRanges(item.title, item.matchRanges);
  if (!lazyRanges_) return {};
  return titleRanges(item.title, lazyRanges_(item));
}

QuorKitPrivate::ResultRow OutlineRowDelegate::resultRow(const OutlineItem& item,
                                                        std::size_t childCount,
                                                        std::vector<TitleRange> ranges) {
  QuorKitPrivate::ResultRow row;
  row.title = QString::fromStdString(item.title);
  row.highlights = std::move(ranges);
  if (!item.isSubtitleHidden) row.subtitle = QString::fromStdString(item.subtitle);
  row.mark = QString::fromStdString(item.mark);
  if (item.imageID) row.icon = rowIcon(*item.imageID);
  // Zero children still give a badge, "0", unless the item hides it.
  if (!item.isCountBadgeHidden) row.countBadge = QString::number(childCount);
  if (!item.quickSelectData.isHidden) {
    row.quickSelect = QString::fromStdString(item.quickSelectData.text);
  }
  if (!item.commandText.empty()) row.shortcut = QString::fromStdString(item.commandText);
  // A row of the Recents group is recent by being there; the clock marks the others.
  row.recent = item.id.kind() != OutlineItem::ID::Case::recent && item.frecencyScore > 0;
  row.enabled = item.isEnabled;
  row.wrapsTitle = wrapsTitle(item);
  row.textSize = item.textSize;
  row.lineHeight = item.lineHeight;
  row.oneLineHeight = item.rowHeight;
  return row;
}

void OutlineRowDelegate::paintRow(QPainter& painter, const OutlineItem& item,
                                  std::size_t childCount, const QRectF& row, const QRectF& cell,
                                  bool selected, const ThemeColor& selectionColor,
                                  const std::vector<TitleRange>& ranges, const QPalette& panel) {
  const QColor surface = panel.color(QPalette::Window);
  if (item.id.kind() == OutlineItem::ID::Case::groupRow) {
    QuorKitPrivate::paintGroupHeader(painter, QString::fromStdString(item.title), item.textSize,
                                     row, panel.color(QPalette::PlaceholderText), surface);
    return;
  }
  // Filled by position, so the order must follow the members of ResultRowColors.
  const QuorKitPrivate::ResultRowColors colors{
      item.textColor.toQColor(),
      item.secondaryTextColor.toQColor(),
      item.accentColor.toQColor(),
      selectionColor.toQColor(),
      item.selectedContentColor.toQColor(),
      item.selectedContentBackgroundColor.toQColor(),
      surface,
  };
  QuorKitPrivate::paintResultRow(painter, resultRow(item, childCount, ranges), colors, selected,
                                 row, cell);
}

void OutlineRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const OutlineRowValue value = lookup_(index);
  if (!value.item) return;
  // The row spans the widget from 0, while the cell keeps option.rect, which may start further
  // right.
  QRectF row(option.rect);
  if (option.widget)
    row = QRectF(0, option.rect.top(), option.widget->width(), option.rect.height());
  const bool selected = option.state & QStyle::State_Selected;
  paintRow(*painter, *value.item, value.childCount, row, QRectF(option.rect), selected,
           selectionColor_, highlightRanges(*value.item),
           TavrelSettings::panelPaletteOf(option.widget));
}

QSize OutlineRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const OutlineRowValue value = heightLookup_(index);
  if (!value.item) return QStyledItemDelegate::sizeHint(option, index);
  const OutlineItem& item = *value.item;
  double height = item.rowHeight;
  // An unstyled row has no height of its own: one text line with room around it.
  if (height <= 0)
    height = std::ceil(QFontMetricsF(QuorKitPrivate::resultRowFont(item.textSize)).height() * 2);
  // Qt asks every row's height at each layout: only a row whose title wraps is measured.
  if (!wrapsTitle(item)) return QSize(option.rect.width(), int(std::ceil(height)));
  const double width = option.widget ? option.widget->width() : option.rect.width();
  // No highlight ranges are passed, so measuring never runs lazyRanges_. The width is the one
  // paint() gives the row. Rounding up below keeps a fraction of a pixel from being cut: 43.2
  // becomes 44.
  height = QuorKitPrivate::resultRowHeightFor(resultRow(item, value.childCount, {}), width, height);
  return QSize(option.rect.width(), int(std::ceil(height)));
}

}  // namespace Tavrel
