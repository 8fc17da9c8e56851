#pragma once

#include <QFont>
#include <QIcon>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Features/Global/OutlineItem.h"
#include "Features/Global/ThemeColor.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

namespace Tavrel {

using QuorKitPrivate::TitleRange;

// Byte ranges of `title` (UTF-8) as UTF-16 ranges, clamped to the title and widened to whole
// grapheme clusters (a bold half of "é" or of an emoji sequence would break its shaping); empty
// ranges are dropped and overlapping ones merged, in order.
std::vector<TitleRange> titleRanges(const std::string& title,
                                    const std::vector<QuorKit::TextRange>& byteRanges);

// The icon of a row's image identifier; one per case, made once.
const QIcon& rowIcon(ImageID image);

// What the delegate needs of one row: the item and its child count (outline rows keep their
// children in the tree, list rows only count them).
struct OutlineRowValue {
  const OutlineItem* item = nullptr;
  std::size_t childCount = 0;
};

// Paints every row of the result outline with the shared result-row painter: selection, icon,
// mark, title with its matched ranges in bold and underlined, subtitle, child count, and the
// badges (quick select, shortcut, recency). No widget per row: a panel with hundreds of rows
// paints only what is on screen.
class OutlineRowDelegate final : public QStyledItemDelegate {
 public:
  using RowLookup = std::function<OutlineRowValue(const QModelIndex&)>;
  // The matched ranges of a row that carries none of its own (from the normalised query).
  using LazyRanges = std::function<std::vector<QuorKit::TextRange>(const OutlineItem&)>;

  // `heightLookup` gives a row of the same height as the row of an index, so that Qt's measure
  // of every row at each layout makes no row that is not painted.
  OutlineRowDelegate(RowLookup lookup, RowLookup heightLookup, LazyRanges lazyRanges,
                     QObject* parent = nullptr);

  void setSelectionColor(const ThemeColor& color) { selectionColor_ = color; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The ranges a row is drawn with: its own, else the lazy ones.
  std::vector<TitleRange> highlightRanges(const OutlineItem& item) const;

  // Error rows and the cut notice wrap their titles over as many lines as the width needs.
  static bool wrapsTitle(const OutlineItem& item) {
    return item.id.kind() == OutlineItem::ID::Case::error ||
           item.id.kind() == OutlineItem::ID::Case::notice;
  }

  // What the painter shows of `item`: its texts with the keys as Linux users read them, its
  // icon, and the badges it has.
  static QuorKitPrivate::ResultRow resultRow(const OutlineItem& item, std::size_t childCount,
                                             std::vector<TitleRange> ranges);

  // `panel` is the palette the outline inherits from the panel: its Window colour is the surface
  // the rows are drawn on (text is kept readable on it) and its PlaceholderText colour, the
  // theme's secondary text, draws the group headers, which carry no theme colours of their own.
  static void paintRow(QPainter& painter, const OutlineItem& item, std::size_t childCount,
                       const QRectF& row, const QRectF& cell, bool selected,
                       const ThemeColor& selectionColor, const std::vector<TitleRange>& ranges,
                       const QPalette& panel = QPalette());

 private:
  RowLookup lookup_;
  RowLookup heightLookup_;
  LazyRanges lazyRanges_;
  ThemeColor selectionColor_;
};

}  // namespace Tavrel
