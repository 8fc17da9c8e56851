/*
 * Computes where the parts of a result row go, how high the row must be, and paints it.
 * layoutResultRow is the centre: it turns a row, its rectangles and its metrics into rectangles
 * and fonts, which the row-based height functions read and paintResultRow draws into. The badge
 * list is built from the row once for layout and again for painting, and the two are matched by
 * index. Apart from two cached icons no state is kept between calls, so measuring and painting
 * agree only when given the same row fields and metrics. Colours are settled while painting,
 * against what lies behind each part.
 */
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKitPrivate/QuorUILib/QuorLabel.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"

namespace QuorKitPrivate {

namespace {

// Made once each: an icon is looked up in the theme's folders.
const QIcon& boltIcon() {
  // A symbol that isn't found leaves a null icon: drawIcon then draws nothing, but the badge still
  // counts as having an image and keeps room for it.
  static const QIcon icon = QuorKit::systemSymbolImage("bolt.fill").value_or(QIcon());
  return icon;
}
const QIcon& clockIcon() {
  static const QIcon icon = QuorKit::systemSymbolImage("clock.fill").value_or(QIcon());
  return icon;
}

QList<QTextLayout::FormatRange> boldFormats(const std::vector<TitleRange>& ranges) {
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  bold.setFontUnderline(true);
  QList<QTextLayout::FormatRange> formats;
  // Qt wants a start and a length, so a highlight from 3 to 7 becomes start 3, length 4.
  for (const auto& r : ranges) formats.append({r.start, r.end - r.start, bold});
  return formats;
}

// One line of `text` laid out with the bold ranges; the width is what the bold glyphs take.
struct TitleLine {
  std::unique_ptr<QTextLayout> layout;
  double width = 0;
};

TitleLine layTitle(const QString& text, const QFont& font, const std::vector<TitleRange>& ranges) {
  TitleLine out;
  out.layout = std::make_unique<QTextLayout>(text, font);
  out.layout->setFormats(boldFormats(ranges));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  out.layout->setTextOption(option);
  out.layout->beginLayout();
  QTextLine line = out.layout->createLine();
  // No wrapping and a width far beyond any row keep the whole title on one line, so
  // naturalTextWidth gives its full width for callers to compare with the room they have.
  if (line.isValid()) line.setLineWidth(1e6);
  out.layout->endLayout();
  out.width = line.isValid() ? line.naturalTextWidth() : 0;
  return out;
}

// The title cut in the middle to `width`, its ranges moved with the kept characters.
std::pair<QString, std::vector<TitleRange>> elideMiddle(const QString& text, const QFont& font,
                                                        const std::vector<TitleRange>& ranges,
                                                        double width, double boldExtra) {
  const QFontMetricsF metrics(font);
  // The metrics know only the plain font, so the width that bold glyphs add is taken off first:
  // 200 of room with 12 of bold extra elides to 188. The whole extra is taken off even if some
  // highlighted characters are cut, so the result may end a little short of the edge.
  const QString elided =
      metrics.elidedText(text, Qt::ElideMiddle, std::max(0.0, width - boldExtra));
  // The cut is found by comparing strings: head counts the characters kept at the front. For a
  // text that was not cut it runs to the end, which leaves tail and shift at 0 and the ranges as
  // they were.
  int head = 0;
  while (head < elided.size() && head < text.size() && elided[head] == text[head]) ++head;
  // The 1 is the ellipsis. With 20 characters cut to 11 and a head of 5, the tail is 5 and the
  // shift is -9.
  const int tail = std::max(0, int(elided.size()) - head - 1);
  const int shift = int(elided.size()) - int(text.size());
  std::vector<TitleRange> moved;
  // A range across the cut is split in two, and parts that fall wholly into the cut are dropped.
  // With the numbers above, 3 to 17 gives 3 to 5 in front, and 15 to 17 at the back, which moves
  // to 6 to 8, just after the ellipsis at 5.
  for (const auto& r : ranges) {
    const TitleRange front{r.start, std::min(r.end, head)};
    if (front.end > front.start) moved.push_back(front);
    const TitleRange back{std::max(r.start, int(text.size()) - tail), r.end};
    if (back.end > back.start) moved.push_back({back.start + shift, back.end + shift});
  }
  return {elided, moved};
}

void drawTitle(QPainter& painter, const ResultRow& row, const QFont& font, const QRectF& rect,
               const QColor& color) {
  if (row.title.isEmpty() || rect.width() <= 0) return;
  TitleLine line = layTitle(row.title, font, row.highlights);
  if (line.width > rect.width()) {
    // The difference between the bold and the plain width of the full title is what elideMiddle
    // has to hold back.
    const double plain = QFontMetricsF(font).horizontalAdvance(row.title);
    auto [elided, moved] =
        elideMiddle(row.title, font, row.highlights, rect.width(), line.width - plain);
    line = layTitle(elided, font, moved);
  }
  const QTextLine first = line.layout->lineAt(0);
  if (!first.isValid()) return;
  painter.save();
  // Keeps glyphs inside the title's rectangle even when the elided line still comes out wider than
  // it.
  painter.setClipRect(rect);
  painter.setPen(color);
  const double y = rect.top() + (rect.height() - first.height()) / 2;
  line.layout->draw(&painter, QPointF(rect.left(), y));
  painter.restore();
}

// Breaks the text into lines of `width`, stacked from 0, and reports their total height.
// resultRowHeightFor measures with it and drawWrappedTitle draws with it, so both get the same
// line breaks for the same font and width.
std::unique_ptr<QTextLayout> wrappedLines(const QString& text, const QFont& font, double width,
                                          double* height) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  // A single word wider than the row is broken inside the word instead of running past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  double y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    // The floor of 1 gives the layout a positive width even where a narrow row leaves no room for
    // text.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  *height = y;
  return layout;
}

void drawWrappedTitle(QPainter& painter, const QString& title, const QFont& font,
                      const QRectF& rect, const QColor& color) {
  if (title.isEmpty() || rect.width() <= 0) return;
  double height = 0;
  auto lines = wrappedLines(title, font, rect.width(), &height);
  painter.save();
  painter.setClipRect(rect);
  painter.setPen(color);
  // The block of lines is centred. If it is higher than the rectangle the offset turns negative,
  // and the clip cuts the same amount at the top and the bottom.
  lines->draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - height) / 2));
  painter.restore();
}

// Draws subtitle, mark, badge text and group header alike. An empty text returns at once, which is
// how the clock badge gets by without text and a row without a mark.
void drawPlainLine(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect,
                   const QColor& color, Qt::Alignment alignment) {
  if (text.isEmpty() || rect.width() <= 0) return;
  painter.setFont(font);
  painter.setPen(color);
  const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, rect.width());
  painter.drawText(rect, alignment | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void drawIcon(QPainter& painter, const QIcon& icon, const QRectF& rect, const QColor& tint) {
  if (icon.isNull() || rect.isEmpty()) return;
  // The pixmap is asked for at the device's pixel ratio so that icons stay sharp on scaled
  // screens; a painter without a device counts as 1.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage image = icon.pixmap(rect.size().toSize(), ratio).toImage();
  if (image.isNull()) return;
  QuorKit::drawTinted(painter, image, rect, tint);
}

struct Badge {
  QString text;
  // Not owned. It points at one of the cached icons above, which live until the program ends, so
  // badges can be copied freely; null means a badge of text only.
  const QIcon* icon = nullptr;
  QColor content;
};

// The row's text size in points, the desktop's when it has none.
double pointSize(const ResultRow& row) {
  return row.textSize > 0 ? row.textSize : resultRowFont(0).pointSizeF();
}

// The badges of the labels column, in the order they stand from the right edge.
std::vector<Badge> labelBadges(const ResultRow& row, const ResultRowColors& colors) {
  // Which badges exist, and in what order, depends on the row alone and not on the colours.
  // layoutResultRow relies on this when it passes empty colours and keeps only the sizes, and
  // paintResultRow when it pairs badges with frames by index.
  std::vector<Badge> out;
  if (row.quickSelect) out.push_back({*row.quickSelect, &boltIcon(), colors.accent});
  if (row.shortcut) out.push_back({*row.shortcut, nullptr, colors.secondaryText});
  if (row.recent) out.push_back({QString(), &clockIcon(), colors.secondaryText});
  return out;
}

// A badge's content, measured: its text in the badge font and, with an image of a size of its own,
// the image and the gap before the text.
struct BadgeContent {
  QuorKit::CGSize text;
  double image = 0;
};

BadgeContent measureBadge(const Badge& badge, const QFontMetricsF& font, double imageSize) {
  // An image size of 0 reaches this point when the metrics set no minimum badge image size;
  // badgeSize and badgeInside then leave the image to QuorLabel's own layout.
  return {{font.horizontalAdvance(badge.text), font.height()}, badge.icon ? imageSize : 0};
}

// The badge's own size: the label's padding around its content.
QSizeF badgeSize(const Badge& badge, const BadgeContent& content, const ResultRowMetrics& m) {
  // An image with its own size is laid out here and in badgeInside, and both must use the same gap
  // and padding or the content would not fit its frame. The gap counts only when there is text
  // after the image.
  if (content.image > 0) {
    const double gap = badge.text.isEmpty() ? 0 : m.badgeImageGap;
    return {
        std::ceil(content.image + gap + content.text.width + 2 * QuorLabel::horizontalPadding),
        std::ceil(std::max(content.image, content.text.height) + 2 * QuorLabel::verticalPadding)};
  }
  const auto fit = QuorLabel::intrinsicSize(
      content.text, badge.icon ? std::optional<double>(m.iconHeight) : std::nullopt);
  return {fit.width, fit.height};
}

// Where a badge's image and text go inside `frame`.
QuorLabel::Layout badgeInside(const Badge& badge, const BadgeContent& content, const QRectF& frame,
                              const ResultRowMetrics& m) {
  if (content.image <= 0) {
    // QuorLabel gets just a size and answers from the origin, so both rectangles are moved to the
    // frame afterwards.
    auto inner = QuorLabel::layoutFor(frame.size(), 0, content.text, badge.icon != nullptr);
    inner.imageRect.translate(frame.topLeft());
    inner.textRect.translate(frame.topLeft());
    return inner;
  }
  const double gap = badge.text.isEmpty() ? 0 : m.badgeImageGap;
  const double width = content.image + gap + content.text.width;
  // Image, gap and text are centred as one group, but never start nearer to the left edge than the
  // padding. In a frame 54 wide, an image of 10, a gap of 2 and a text of 20 take 32, which leaves
  // 11 on each side if the padding is no larger.
  const double x =
      frame.left() + std::max(QuorLabel::horizontalPadding, (frame.width() - width) / 2);
  const double midY = frame.center().y();
  QuorLabel::Layout out;
  out.imageRect = QRectF(x, midY - content.image / 2, content.image, content.image);
  const double textX = out.imageRect.right() + gap;
  // The text gives way first in a tight frame: its width is cut at the right padding, down to 0,
  // and drawPlainLine then elides it or draws nothing.
  out.textRect = QRectF(
      textX, midY - content.text.height / 2,
      std::max(0.0,
               std::min(content.text.width, frame.right() - QuorLabel::horizontalPadding - textX)),
      content.text.height);
  return out;
}

// The colour a row's text or icon is drawn in on `behind`: readable, and for a disabled row at
// reduced strength, yet never below the contrast that keeps it legible.
QColor ink(const QColor& color, const QColor& behind, bool enabled, const ResultRowMetrics& m) {
  const QColor readable = readableOn(color, behind);
  if (enabled) return readable;
  QColor faded = readable;
  // Fading comes after the first contrast step and lowers the contrast again, so the faded colour
  // goes through readableOn a second time, with the minimum for disabled text.
  faded.setAlphaF(static_cast<float>(m.disabledOpacity));
  return readableOn(faded, behind, kMinimumDisabledTextContrast);
}

// `behind`: what the row shows under the badge (the selection or the surface).
void drawBadge(QPainter& painter, const QRectF& rect, const QuorLabel::Layout& inner,
               const Badge& badge, bool selected, bool enabled, const ResultRowColors& colors,
               const QColor& behind, const QFont& font, const ResultRowMetrics& m) {
  // A selected badge uses the theme's own background colour. Otherwise the background is the
  // badge's content colour at a tenth of full strength, which a disabled row multiplies by its
  // opacity: 0.1 becomes 0.05 at 0.5.
  QColor background = selected ? colors.selectedContentBackground : badge.content;
  if (!selected) background.setAlphaF(0.1f);
  if (!enabled) background.setAlphaF(static_cast<float>(background.alphaF() * m.disabledOpacity));
  // The background is usually translucent, so the contrast is judged against its blend with what
  // the row shows beneath, not against either colour alone.
  const QColor foreground =
      ink(selected ? colors.selectedContent : badge.content, over(background, behind), enabled, m);
  QPainterPath capsule;
  // Half the shorter side makes the ends full half circles.
  const double radius = std::min(rect.width(), rect.height()) / 2;
  capsule.addRoundedRect(rect, radius, radius);
  painter.fillPath(capsule, background);
  if (badge.icon) drawIcon(painter, *badge.icon, inner.imageRect, foreground);
  drawPlainLine(painter, badge.text, font, inner.textRect, foreground, Qt::AlignHCenter);
}

}  // namespace

QFont resultRowFont(double textSize) {
  QFont font = QApplication::font();
  if (textSize > 0) font.setPointSizeF(textSize);
  return font;
}

double resultRowHeight(double lineHeight, bool withSubtitle) {
  const auto& m = kResultRowMetrics;
  // With the default gap of 2 and padding of 8, a line of 20 gives 28, or 50 with a subtitle. Both
  // lines count at the same height here; the overload for a row measures the subtitle in its own
  // size.
  return (withSubtitle ? 2 * lineHeight + m.lineGap : lineHeight) + m.verticalPadding;
}

double resultRowHeight(const ResultRow& row, const ResultRowMetrics& m) {
  // Only heights are read from this layout. The large width keeps badges from being dropped for
  // lack of room, and the zero height is harmless because line and badge heights come from fonts
  // and metrics. The icon is the exception, since layout limits it to the row's height, so its
  // height is taken from the metrics below.
  const QRectF bounds(0, 0, 1e4, 0);
  const ResultRowLayout l = layoutResultRow(row, bounds, bounds, m);
  // A count badge can raise the title's line only when it has no fixed height, the same rule
  // layoutResultRow uses for a row with a subtitle.
  const double titleLine = row.countBadge && m.countBadgeHeight <= 0
                               ? std::max(l.title.height(), l.countBadge.height())
                               : l.title.height();
  double content = std::max(row.subtitle ? titleLine + m.lineGap + l.subtitle.height() : titleLine,
                            row.icon.isNull() ? 0.0 : m.iconHeight);
  for (const QRectF& badge : l.badges) content = std::max(content, badge.height());
  return content + m.verticalPadding;
}

double resultRowHeightFor(const ResultRow& row, double width, double oneLineHeight) {
  if (!row.wrapsTitle) return oneLineHeight;
  // As many lines as the width needs, with the room a one-line row has around its line.
  const QRectF bounds(0, 0, width, oneLineHeight);
  // The copy carries the one-line height so that the icon box, and with it the title's width, is
  // the one a one-line row has. The row passed to paintResultRow needs the same oneLineHeight:
  // without it a square icon box grows with the wrapped row, the title gets narrower and may need
  // more lines than were measured.
  ResultRow measured = row;
  measured.oneLineHeight = oneLineHeight;
  const ResultRowLayout l = layoutResultRow(measured, bounds, bounds);
  const double lh = row.lineHeight > 0 ? row.lineHeight : QFontMetricsF(l.font).height();
  double text = 0;
  wrappedLines(row.title, l.font, l.title.width(), &text);
  // One line is swapped for the wrapped block and the space around it stays. With a one-line
  // height of 28, a line of 20 and three lines of 20, this is 60 + 28 - 20 = 68.
  return std::max(oneLineHeight, text + oneLineHeight - lh);
}

ResultRowLayout layoutResultRow(const ResultRow& row, const QRectF& bounds, const QRectF& cell,
                                const ResultRowMetrics& m) {
  ResultRowLayout out;
  out.selection = bounds.adjusted(m.selectionInsetX, 0, -m.selectionInsetX, 0);
  const double size = pointSize(row);
  out.font = resultRowFont(row.textSize);
  const double subtitleSize = m.subtitleSize(size);
  out.subtitleFont = subtitleSize == size ? out.font : resultRowFont(subtitleSize);
  out.badgeFont = resultRowFont(m.badgeSize(size));
  const QFontMetricsF badgeMetrics(out.badgeFont);
  const QRectF content = cell.adjusted(m.contentInsetX, 0, -m.contentInsetX, 0);

  // Each badge as wide as its text needs (a shortcut such as "Ctrl+Shift+T"), at least the usual
  // width; the badges end inside the selection's rounded highlight.
  const std::vector<Badge> badges = labelBadges(row, {});
  std::vector<BadgeContent> contents;
  std::vector<QSizeF> sizes;
  // The column starts with the right margin plus whatever part of the content lies beyond the
  // selection's right edge, because badges must end inside the selection. With the default metrics
  // and a cell as wide as the row that is 6 + 8.
  double needed =
      m.badgeRightMargin +
      (out.selection.right() < content.right() ? content.right() - out.selection.right() : 0);
  for (const Badge& b : badges) {
    contents.push_back(measureBadge(b, badgeMetrics, m.badgeImageSize(size)));
    const QSizeF fit = badgeSize(b, contents.back(), m);
    sizes.emplace_back(std::max(m.badgeWidth, std::ceil(fit.width())),
                       m.badgeHeight > 0 ? m.badgeHeight : fit.height());
    needed += sizes.back().width() + m.badgeGap;
  }
  const double width = std::max(0.0, content.width());
  // At least the usual column, wider for wide badges up to half the content, and never more than
  // the content itself. With the default 182 and a content width of 600, a need of 230 gets 230
  // and a need of 400 gets 300; a content width of 100 gives the whole 100 to the labels.
  const double labelsWidth = std::min(std::min(std::max(m.labelsColumnWidth, std::ceil(needed)),
                                               std::max(m.labelsColumnWidth, width / 2)),
                                      width);
  const QRectF main(content.left(), content.top(), content.width() - labelsWidth, content.height());
  const QRectF labels(main.right(), content.top(), labelsWidth, content.height());
  // In a wrapped row h stays at the one-line height, so the icon and its box don't grow with the
  // number of lines, while midY still centres the icon on the full height.
  const double h =
      row.oneLineHeight > 0 ? std::min(main.height(), row.oneLineHeight) : main.height();
  const double lh = row.lineHeight > 0 ? row.lineHeight : QFontMetricsF(out.font).height();
  const double subtitleLine = subtitleSize == size ? lh : QFontMetricsF(out.subtitleFont).height();
  const double midY = main.center().y();

  const double box = m.iconBoxWidth > 0 ? m.iconBoxWidth : h;
  if (!row.icon.isNull()) {
    const double iw = std::min(h, m.iconWidth), ih = std::min(h, m.iconHeight);
    out.icon = QRectF(main.left() + (box - iw) / 2, midY - ih / 2, iw, ih);
  }
  const double textX = main.left() + box + m.markColumn;
  QSizeF count;
  if (row.countBadge) {
    const auto fit = QuorLabel::intrinsicSize(
        {badgeMetrics.horizontalAdvance(*row.countBadge), badgeMetrics.height()}, std::nullopt);
    count = QSizeF(fit.width, m.countBadgeHeight > 0 ? m.countBadgeHeight : fit.height);
  }
  double textWidth = main.right() - textX;
  // The count badge's room is set aside before the title is measured, so even after a title that
  // fills its width the badge ends at the labels column and not inside it.
  if (row.countBadge) textWidth -= m.countBadgeGap + count.width();
  textWidth = std::max(0.0, textWidth);
  if (row.wrapsTitle) {
    out.title = QRectF(textX, main.top(), textWidth, main.height());
  } else if (!row.subtitle) {
    out.title = QRectF(textX, midY - lh / 2, textWidth, lh);
  } else {
    // Title and subtitle as one block around the centre line; a count badge of its own height
    // makes the title's line as high as itself.
    const double titleLine = m.countBadgeHeight > 0 ? lh : std::max(lh, count.height());
    // Half the block lies above the centre line: two lines of 20 with a gap of 2 start 21 above
    // it, and the subtitle starts 1 below.
    const double top = midY - (titleLine + m.lineGap + subtitleLine) / 2;
    out.title = QRectF(textX, top + (titleLine - lh) / 2, textWidth, lh);
    out.subtitle = QRectF(textX, top + titleLine + m.lineGap, textWidth, subtitleLine);
  }
  out.mark = QRectF(main.left() + box, out.title.top(), m.markColumn, lh);
  // Measured on the full title, before any cutting, so it can exceed the title's rectangle; the
  // count badge therefore follows the smaller of the two widths.
  out.titleTextWidth = layTitle(row.title, out.font, row.highlights).width;
  if (row.countBadge) {
    out.countBadge =
        QRectF(textX + std::min(textWidth, out.titleTextWidth) + m.countBadgeGap,
               out.title.center().y() - count.height() / 2, count.width(), count.height());
  }

  // Badges are placed leftwards from here, each next one ending badgeGap before the last.
  double x = std::min(labels.right(), out.selection.right()) - m.badgeRightMargin;
  for (std::size_t i = 0; i < badges.size(); ++i) {
    const QSizeF s = sizes[i];
    const QRectF frame(x - s.width(), labels.center().y() - s.height() / 2, s.width(), s.height());
    // The first badge that would leave the column ends the loop, even if a later one were narrow
    // enough. The frames thus match the front of the badge list, which pairing by index in
    // paintResultRow depends on.
    if (frame.left() < labels.left()) break;
    out.badges.push_back(frame);
    out.badgeImages.push_back(
        badges[i].icon ? badgeInside(badges[i], contents[i], frame, m).imageRect : QRectF());
    x = frame.left() - m.badgeGap;
  }
  return out;
}

QColor visibleSelection(const QColor& selection, const QColor& surface) {
  return readableOn(selection, surface, kMinimumSelectionContrast);
}

void paintResultRow(QPainter& painter, const ResultRow& row, const ResultRowColors& colors,
                    bool selected, const QRectF& bounds, const QRectF& cell,
                    const ResultRowMetrics& m) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const ResultRowLayout l = layoutResultRow(row, bounds, cell, m);
  QColor behind = colors.surface;
  if (selected) {
    // From here on every colour is checked against the fill really painted, which may differ from
    // the theme's selection colour.
    behind = visibleSelection(colors.selection, colors.surface);
    QPainterPath path;
    path.addRoundedRect(l.selection, m.selectionRadius, m.selectionRadius);
    painter.fillPath(path, behind);
  }
  const QColor text = ink(selected ? colors.selectedContent : colors.text, behind, row.enabled, m);
  const QColor secondary =
      ink(selected ? colors.selectedContent : colors.secondaryText, behind, row.enabled, m);
  QColor subtitle = selected ? colors.selectedContent : colors.secondaryText;
  if (selected) {
    // The subtitle is dimmed before it goes through ink, so its contrast is checked with the
    // dimming in it.
    subtitle.setAlphaF(static_cast<float>(subtitle.alphaF() * m.selectedSubtitleOpacity));
  }
  drawIcon(painter, row.icon, l.icon, secondary);
  if (row.wrapsTitle) {
    drawWrappedTitle(painter, row.title, l.font, l.title, text);
  } else {
    drawTitle(painter, row, l.font, l.title, text);
  }
  if (row.subtitle) {
    drawPlainLine(painter, *row.subtitle, l.subtitleFont, l.subtitle,
                  ink(subtitle, behind, row.enabled, m), Qt::AlignLeft);
  }
  drawPlainLine(painter, row.mark, l.font, l.mark, text, Qt::AlignHCenter);

  const QFontMetricsF badgeMetrics(l.badgeFont);
  const double imageSize = m.badgeImageSize(pointSize(row));
  auto badge = [&](const Badge& b, const QRectF& frame) {
    // Measured again with the font and image size the layout used, so the content fits the frame
    // it was given.
    const auto inner = badgeInside(b, measureBadge(b, badgeMetrics, imageSize), frame, m);
    drawBadge(painter, frame, inner, b, selected, row.enabled, colors, behind, l.badgeFont, m);
  };
  if (row.countBadge) badge({*row.countBadge, nullptr, colors.secondaryText}, l.countBadge);
  const std::vector<Badge> badges = labelBadges(row, colors);
  // The layout may hold fewer frames than the row has badges; those without a frame are not drawn.
  for (std::size_t i = 0; i < badges.size() && i < l.badges.size(); ++i)
    badge(badges[i], l.badges[i]);
  painter.restore();
}

void paintGroupHeader(QPainter& painter, const QString& title, double textSize,
                      const QRectF& bounds, const QColor& color, const QColor& surface) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& m = kResultRowMetrics;
  QFont font = resultRowFont(textSize);
  font.setBold(true);
  // Qt accepts only point sizes above zero, hence the floor of 1. At the default scale of 0.85, a
  // text size of 13 gives 11.05.
  font.setPointSizeF(std::max(1.0, font.pointSizeF() * m.badgeFontScale));
  drawPlainLine(painter, title, font,
                bounds.adjusted(m.selectionInsetX + m.groupTitleInset, 0, -m.selectionInsetX, 0),
                readableOn(color, surface), Qt::AlignLeft);
  painter.restore();
}

}  // namespace QuorKitPrivate
