#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <optional>
#include <vector>

class QPainter;

namespace QuorKitPrivate {

// Half-open UTF-16 ranges of a title, as Qt text layouts address it.
struct TitleRange {
  int start = 0;
  int end = 0;
  friend bool operator==(const TitleRange&, const TitleRange&) = default;
};

// clang-format off
// The geometry and type sizes of a result row, in points. The panel's rows are drawn with
// kResultRowMetrics; a picture of rows at other sizes (the theme previews) passes its own.
struct ResultRowMetrics {
  double selectionInsetX         = 8;
  double selectionRadius         = 8;
  double contentInsetX           = 0;    // from the cell's edges to the icon box and the badges
  double verticalPadding         = 8;    // added to the text lines of every row
  double iconBoxWidth            = 0;    // 0: a square of the row's height
  double iconWidth               = 16;   // centred in the icon box, never taller than the row
  double iconHeight              = 16;
  double markColumn              = 20;   // between the icon box and the text
  double lineGap                 = 2;    // between title and subtitle, around the centre line
  double countBadgeGap           = 4;    // after the title, also kept free in the text width
  double countBadgeHeight        = 18;   // 0: as high as its text needs
  double labelsColumnWidth       = 182;
  double badgeWidth              = 54;   // the least width
  double badgeHeight             = 18;   // 0: as high as its content needs
  double badgeRightMargin        = 6;
  double badgeGap                = 4;
  double groupTitleInset         = 8;
  double disabledOpacity         = 0.5;  // a disabled row's text and badges, kept legible
  double selectedSubtitleOpacity = 1;
  // Type sizes from the row's text size t: the subtitle max(minimum, t - offset), the badges
  // max(minimum, t * scale - offset).
  double subtitleSizeOffset      = 0;
  double minimumSubtitleSize     = 0;
  double badgeFontScale          = 0.85;
  double badgeSizeOffset         = 0;
  double minimumBadgeSize        = 1;
  // A badge's image (the quick-select bolt): max(minimum, t - offset), `badgeImageGap` before the
  // text. A minimum of 0 fits the image to the badge's height instead.
  double badgeImageSizeOffset    = 0;
  double minimumBadgeImageSize   = 0;
  double badgeImageGap           = 0;

  double subtitleSize(double t) const {
    return std::max(minimumSubtitleSize, t - subtitleSizeOffset);
  }
  double badgeSize(double t) const {
    return std::max(minimumBadgeSize, t * badgeFontScale - badgeSizeOffset);
  }
  double badgeImageSize(double t) const {
    return minimumBadgeImageSize > 0 ? std::max(minimumBadgeImageSize, t - badgeImageSizeOffset)
                                     : 0;
  }
};
inline constexpr ResultRowMetrics kResultRowMetrics;
// clang-format on

// What one result row shows, as display text.
struct ResultRow {
  QString title;
  std::vector<TitleRange> highlights;  // drawn bold and underlined
  std::optional<QString> subtitle;     // the second line; without it the title is centred
  QString mark;                        // a check mark or similar, left of the title
  QIcon icon;                          // null: no icon
  std::optional<QString> countBadge;   // after the title
  std::optional<QString> quickSelect;  // the badges, right to left: quick select (with a bolt),
  std::optional<QString> shortcut;     // the keyboard shortcut,
  bool recent = false;                 // and a clock for a recently used item
  bool enabled = true;
  // A diagnosis is long: the row wraps its title over as many lines as the width needs instead of
  // cutting it in the middle. The icon box keeps the size it has in a one-line row.
  bool wrapsTitle = false;
  double textSize = 0;       // points; 0: the desktop's
  double lineHeight = 0;     // one text line; 0: the font's
  double oneLineHeight = 0;  // the row's height with one line; 0: the row's own height
};

// The theme's colours a row is drawn in, and the surface it is drawn on: every text and icon is
// kept readable on what is behind it (a disabled row's dimmer, yet legible), and the selection
// visible on the surface.
struct ResultRowColors {
  QColor text;
  QColor secondaryText;
  QColor accent;
  QColor selection;
  QColor selectedContent;
  QColor selectedContentBackground;
  QColor surface;
};

// Where the parts of one row go, and the type it is drawn in. `bounds` is the whole row (the
// selection spans it), `cell` the part that holds the row's content (narrower where an outline
// indents it).
struct ResultRowLayout {
  QRectF selection;
  QRectF icon;
  QRectF mark;
  QRectF title;
  QRectF subtitle;
  QRectF countBadge;                // empty when there is none
  std::vector<QRectF> badges;       // quick select, shortcut, recency: the shown ones
  std::vector<QRectF> badgeImages;  // one per shown badge, empty for a badge without an image
  double titleTextWidth = 0;        // measured with the highlighted ranges in the bold font
  QFont font;                       // title and mark
  QFont subtitleFont;
  QFont badgeFont;
};

// The font of a row's text at `textSize` points (the desktop's size when 0).
QFont resultRowFont(double textSize);

// The height of a row with one text line, or with a subtitle under it.
double resultRowHeight(double lineHeight, bool withSubtitle);
// The height `row` needs at `metrics`: its text lines (the subtitle in its own size), the icon
// and the badges, whichever is highest, and the padding.
double resultRowHeight(const ResultRow& row, const ResultRowMetrics& metrics);

// The height a row of `width` needs: `oneLineHeight`, or more for a title that wraps.
double resultRowHeightFor(const ResultRow& row, double width, double oneLineHeight);

// `labelsColumnWidth` of the metrics is the least room kept for the badges, so that titles end in
// one column; the column widens for wide badges, up to half the row.
ResultRowLayout layoutResultRow(const ResultRow& row, const QRectF& bounds, const QRectF& cell,
                                const ResultRowMetrics& metrics = kResultRowMetrics);

void paintResultRow(QPainter& painter, const ResultRow& row, const ResultRowColors& colors,
                    bool selected, const QRectF& bounds, const QRectF& cell,
                    const ResultRowMetrics& metrics = kResultRowMetrics);

// The selection's fill as it shows on the surface: the theme's colour, moved just far enough from
// the surface for the selected row to stand out.
QColor visibleSelection(const QColor& selection, const QColor& surface);

// A group header ("Menu Items"): bold, smaller, in `color` kept readable on `surface`.
void paintGroupHeader(QPainter& painter, const QString& title, double textSize,
                      const QRectF& bounds, const QColor& color, const QColor& surface);

}  // namespace QuorKitPrivate
