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

const auto& m = kResultRowMetrics;

// Made once each: an icon is looked up in the theme's folders.
const QIcon& boltIcon() {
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
  const QString elided =
      metrics.elidedText(text, Qt::ElideMiddle, std::max(0.0, width - boldExtra));
  int head = 0;
  while (head < elided.size() && head < text.size() && elided[head] == text[head]) ++head;
  const int tail = std::max(0, int(elided.size()) - head - 1);
  const int shift = int(elided.size()) - int(text.size());
  std::vector<TitleRange> moved;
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
    const double plain = QFontMetricsF(font).horizontalAdvance(row.title);
    auto [elided, moved] =
        elideMiddle(row.title, font, row.highlights, rect.width(), line.width - plain);
    line = layTitle(elided, font, moved);
  }
  const QTextLine first = line.layout->lineAt(0);
  if (!first.isValid()) return;
  painter.save();
  painter.setClipRect(rect);
  painter.setPen(color);
  const double y = rect.top() + (rect.height() - first.height()) / 2;
  line.layout->draw(&painter, QPointF(rect.left(), y));
  painter.restore();
}

std::unique_ptr<QTextLayout> wrappedLines(const QString& text, const QFont& font, double width,
                                          double* height) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  double y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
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
  lines->draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - height) / 2));
  painter.restore();
}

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
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage image = icon.pixmap(rect.size().toSize(), ratio).toImage();
  if (image.isNull()) return;
  QuorKit::drawTinted(painter, image, rect, tint);
}

struct Badge {
  QString text;
  const QIcon* icon = nullptr;
  QColor content;
};

// `behind`: what the row shows under the badge (the selection or the surface).
void drawBadge(QPainter& painter, const QRectF& rect, const Badge& badge, bool selected,
               const ResultRowColors& colors, const QColor& behind, const QFont& font) {
  QColor background = selected ? colors.selectedContentBackground : badge.content;
  if (!selected) background.setAlphaF(0.1f);
  const QColor foreground =
      readableOn(selected ? colors.selectedContent : badge.content, over(background, behind));
  QPainterPath capsule;
  const double radius = std::min(rect.width(), rect.height()) / 2;
  capsule.addRoundedRect(rect, radius, radius);
  painter.fillPath(capsule, background);
  const QFontMetricsF metrics(font);
  const QuorKit::CGSize textSize{metrics.horizontalAdvance(badge.text), metrics.height()};
  const auto inner = QuorLabel::layoutFor(rect.size(), 0, textSize, badge.icon != nullptr);
  if (badge.icon)
    drawIcon(painter, *badge.icon, inner.imageRect.translated(rect.topLeft()), foreground);
  drawPlainLine(painter, badge.text, font, inner.textRect.translated(rect.topLeft()), foreground,
                Qt::AlignHCenter);
}

QFont badgeFont(const ResultRow& row) {
  const double size = row.textSize > 0 ? row.textSize : resultRowFont(0).pointSizeF();
  return resultRowFont(std::max(1.0, size * m.badgeFontScale));
}

// The badges of the labels column, in the order they stand from the right edge.
std::vector<Badge> labelBadges(const ResultRow& row, const ResultRowColors& colors) {
  std::vector<Badge> out;
  if (row.quickSelect) out.push_back({*row.quickSelect, &boltIcon(), colors.accent});
  if (row.shortcut) out.push_back({*row.shortcut, nullptr, colors.secondaryText});
  if (row.recent) out.push_back({QString(), &clockIcon(), colors.secondaryText});
  return out;
}

}  // namespace

QFont resultRowFont(double textSize) {
  QFont font = QApplication::font();
  if (textSize > 0) font.setPointSizeF(textSize);
  return font;
}

double resultRowHeight(double lineHeight, bool withSubtitle) {
  return (withSubtitle ? 2 * lineHeight + m.lineGap : lineHeight) + m.verticalPadding;
}

double resultRowHeightFor(const ResultRow& row, double width, double oneLineHeight) {
  if (!row.wrapsTitle) return oneLineHeight;
  // As many lines as the width needs, with the room a one-line row has around its line.
  const QRectF bounds(0, 0, width, oneLineHeight);
  ResultRow measured = row;
  measured.oneLineHeight = oneLineHeight;
  const ResultRowLayout l = layoutResultRow(measured, bounds, bounds);
  const QFont font = resultRowFont(row.textSize);
  const double lh = row.lineHeight > 0 ? row.lineHeight : QFontMetricsF(font).height();
  double text = 0;
  wrappedLines(row.title, font, l.title.width(), &text);
  return std::max(oneLineHeight, text + oneLineHeight - lh);
}

ResultRowLayout layoutResultRow(const ResultRow& row, const QRectF& bounds, const QRectF& cell,
                                double labelsColumnWidth) {
  ResultRowLayout out;
  out.selection = bounds.adjusted(m.selectionInsetX, 0, -m.selectionInsetX, 0);
  // Each badge as wide as its text needs (a shortcut such as "Ctrl+Shift+T"), at least the usual
  // width; the badges end inside the selection's rounded highlight.
  const QFont badge = badgeFont(row);
  const QFontMetricsF badgeMetrics(badge);
  std::vector<double> widths;
  double needed = m.badgeRightMargin +
                  (out.selection.right() < cell.right() ? cell.right() - out.selection.right() : 0);
  for (const Badge& b : labelBadges(row, {})) {
    const auto fit =
        QuorLabel::intrinsicSize({badgeMetrics.horizontalAdvance(b.text), badgeMetrics.height()},
                                 b.icon ? std::optional<double>(m.iconSize) : std::nullopt);
    widths.push_back(std::max(m.badgeWidth, std::ceil(fit.width)));
    needed += widths.back() + m.badgeGap;
  }
  const double width = std::max(0.0, cell.width());
  const double labelsWidth = std::min(std::min(std::max(labelsColumnWidth, std::ceil(needed)),
                                               std::max(labelsColumnWidth, width / 2)),
                                      width);
  const QRectF main(cell.left(), cell.top(), cell.width() - labelsWidth, cell.height());
  const QRectF labels(main.right(), cell.top(), labelsWidth, cell.height());
  const double h =
      row.oneLineHeight > 0 ? std::min(main.height(), row.oneLineHeight) : main.height();
  const QFont font = resultRowFont(row.textSize);
  const double lh = row.lineHeight > 0 ? row.lineHeight : QFontMetricsF(font).height();
  const double midY = main.center().y();

  const double side = std::min(h, m.iconSize);
  if (!row.icon.isNull()) {
    out.icon = QRectF(main.left() + (h - side) / 2, midY - side / 2, side, side);
  }
  const double textX = main.left() + h + m.markColumn;
  double countWidth = 0;
  if (row.countBadge) {
    countWidth =
        QuorLabel::intrinsicSize(
            {badgeMetrics.horizontalAdvance(*row.countBadge), badgeMetrics.height()}, std::nullopt)
            .width;
  }
  double textWidth = main.right() - textX;
  if (row.countBadge) textWidth -= m.countBadgeGap + countWidth;
  textWidth = std::max(0.0, textWidth);
  if (row.wrapsTitle) {
    out.title = QRectF(textX, main.top(), textWidth, main.height());
  } else if (!row.subtitle) {
    out.title = QRectF(textX, midY - lh / 2, textWidth, lh);
  } else {
    out.title = QRectF(textX, midY - m.lineGap / 2 - lh, textWidth, lh);
    out.subtitle = QRectF(textX, midY + m.lineGap / 2, textWidth, lh);
  }
  out.mark = QRectF(main.left() + h, out.title.top(), m.markColumn, lh);
  out.titleTextWidth = layTitle(row.title, font, row.highlights).width;
  if (row.countBadge) {
    out.countBadge =
        QRectF(textX + std::min(textWidth, out.titleTextWidth) + m.countBadgeGap,
               out.title.center().y() - m.countBadgeHeight / 2, countWidth, m.countBadgeHeight);
  }

  double x = std::min(labels.right(), out.selection.right()) - m.badgeRightMargin;
  for (const double w : widths) {
    const QRectF frame(x - w, labels.center().y() - m.badgeHeight / 2, w, m.badgeHeight);
    if (frame.left() < labels.left()) break;
    out.badges.push_back(frame);
    x = frame.left() - m.badgeGap;
  }
  return out;
}

void paintResultRow(QPainter& painter, const ResultRow& row, const ResultRowColors& colors,
                    bool selected, const QRectF& bounds, const QRectF& cell,
                    double labelsColumnWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const ResultRowLayout l = layoutResultRow(row, bounds, cell, labelsColumnWidth);
  if (selected) {
    QPainterPath path;
    path.addRoundedRect(l.selection, m.selectionRadius, m.selectionRadius);
    painter.fillPath(path, colors.selection);
  }
  if (!row.enabled) painter.setOpacity(m.disabledOpacity);

  const QColor behind = selected ? over(colors.selection, colors.surface) : colors.surface;
  const QColor text = readableOn(selected ? colors.selectedContent : colors.text, behind);
  const QColor secondary =
      readableOn(selected ? colors.selectedContent : colors.secondaryText, behind);
  const QFont font = resultRowFont(row.textSize);
  drawIcon(painter, row.icon, l.icon, secondary);
  if (row.wrapsTitle) {
    drawWrappedTitle(painter, row.title, font, l.title, text);
  } else {
    drawTitle(painter, row, font, l.title, text);
  }
  if (row.subtitle)
    drawPlainLine(painter, *row.subtitle, font, l.subtitle, secondary, Qt::AlignLeft);
  drawPlainLine(painter, row.mark, font, l.mark, text, Qt::AlignHCenter);

  const QFont badge = badgeFont(row);
  if (row.countBadge) {
    drawBadge(painter, l.countBadge, {*row.countBadge, nullptr, colors.secondaryText}, selected,
              colors, behind, badge);
  }
  const std::vector<Badge> badges = labelBadges(row, colors);
  for (std::size_t i = 0; i < badges.size() && i < l.badges.size(); ++i) {
    drawBadge(painter, l.badges[i], badges[i], selected, colors, behind, badge);
  }
  painter.restore();
}

void paintGroupHeader(QPainter& painter, const QString& title, double textSize,
                      const QRectF& bounds, const QColor& color, const QColor& surface) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = resultRowFont(textSize);
  font.setBold(true);
  font.setPointSizeF(std::max(1.0, font.pointSizeF() * m.badgeFontScale));
  drawPlainLine(painter, title, font,
                bounds.adjusted(m.selectionInsetX + m.groupTitleInset, 0, -m.selectionInsetX, 0),
                readableOn(color, surface), Qt::AlignLeft);
  painter.restore();
}

}  // namespace QuorKitPrivate
