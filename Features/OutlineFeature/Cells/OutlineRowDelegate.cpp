#include "Features/OutlineFeature/Cells/OutlineRowDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Foundation/Unicode.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"
#include "QuorKitPrivate/QuorUILib/QuorLabel.h"

namespace Tavrel {

namespace {

// clang-format off
struct RowMetrics {
  double selectionInsetX    = 8;
  double selectionRadius    = 8;
  double markColumn         = 20;   // between the icon box and the text
  double lineGap            = 2;    // between title and subtitle, around the centre line
  double countBadgeGap      = 4;    // after the title, also kept free in the text width
  double countBadgeHeight   = 18;
  double labelsColumnWidth  = 182;
  double badgeWidth         = 54;
  double badgeHeight        = 18;
  double badgeRightMargin   = 6;
  double badgeGap           = 4;
  double iconSize           = 16;
  double groupTitleInset    = 8;
  double disabledOpacity    = 0.5;
  double badgeFontScale     = 0.85;
};
constexpr RowMetrics kMetrics;
// Freedesktop icon names per row image, tried in order.
constexpr std::array<std::array<const char*, 2>, 6> kRowIconNames = {{
  {"view-list-symbolic",        "open-menu-symbolic"},        // menuBarItem
  {"document-properties",       "text-x-generic"},            // menuItem
  {"go-next-symbolic",          "go-next"},                   // subMenu
  {"text-x-script",             "application-x-executable"},  // script
  {"system-search-symbolic",    "edit-find"},                 // placeholder
  {"dialog-warning",            "dialog-error"},              // error
}};
// clang-format on

QIcon themeIcon(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull()) return icon;
  }
  return QIcon();
}

QColor qcolor(const ThemeColor& color) {
  return color.toQColor();
}

// Offsets of every UTF-8 byte position in UTF-16 units (one entry past the end).
std::vector<int> utf16Offsets(const std::string& text) {
  std::vector<int> out(text.size() + 1, 0);
  int units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i] = units;
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // a lead byte starts a scalar
  }
  out[text.size()] = units;
  // Continuation bytes point inside a scalar: give them the scalar's end.
  for (std::size_t i = text.size(); i-- > 0;) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) out[i] = out[i + 1];
  }
  return out;
}

std::size_t graphemeStart(const std::string& text, std::size_t offset) {
  while (offset > 0 && !platform::unicode::isGraphemeBoundary(text, offset)) --offset;
  return offset;
}

std::size_t graphemeEnd(const std::string& text, std::size_t offset) {
  while (offset < text.size() && !platform::unicode::isGraphemeBoundary(text, offset)) ++offset;
  return offset;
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

void drawTitle(QPainter& painter, const OutlineItem& item, const QFont& font, const QRectF& rect,
               const std::vector<TitleRange>& ranges, const QColor& color) {
  if (item.title.empty() || rect.width() <= 0) return;
  QString text = QString::fromStdString(item.title);
  TitleLine line = layTitle(text, font, ranges);
  if (line.width > rect.width()) {
    const double plain = QFontMetricsF(font).horizontalAdvance(text);
    auto [elided, moved] = elideMiddle(text, font, ranges, rect.width(), line.width - plain);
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

// A diagnosis is long: the error row wraps it rather than cutting it in the middle.
bool wrapsTitle(const OutlineItem& item) {
  return item.id.kind() == OutlineItem::ID::Case::error;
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

void drawWrappedTitle(QPainter& painter, const OutlineItem& item, const QFont& font,
                      const QRectF& rect, const QColor& color) {
  if (item.title.empty() || rect.width() <= 0) return;
  double height = 0;
  auto lines = wrappedLines(QString::fromStdString(item.title), font, rect.width(), &height);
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

// Shown in the recency badge when the icon theme has no clock.
constexpr char16_t kClockGlyph = u'\u25F7';

struct Badge {
  QString text;
  const QIcon* icon = nullptr;
  QColor content;
};

void drawBadge(QPainter& painter, const QRectF& rect, const Badge& badge, bool selected,
               const OutlineItem& item, const QFont& font, const QColor& surface) {
  QColor background = selected ? qcolor(item.selectedContentBackgroundColor) : badge.content;
  if (!selected) background.setAlphaF(0.1f);
  const QColor foreground =
      selected ? TavrelSettings::readableOn(qcolor(item.selectedContentColor), background)
               : TavrelSettings::readableOn(badge.content, surface);
  QPainterPath capsule;
  const double radius = std::min(rect.width(), rect.height()) / 2;
  capsule.addRoundedRect(rect, radius, radius);
  painter.fillPath(capsule, background);
  const QFontMetricsF metrics(font);
  const QuorKit::CGSize textSize{metrics.horizontalAdvance(badge.text), metrics.height()};
  const auto inner =
      QuorKitPrivate::QuorLabel::layoutFor(rect.size(), 0, textSize, badge.icon != nullptr);
  if (badge.icon)
    drawIcon(painter, *badge.icon, inner.imageRect.translated(rect.topLeft()), foreground);
  drawPlainLine(painter, badge.text, font, inner.textRect.translated(rect.topLeft()), foreground,
                Qt::AlignHCenter);
}

QFont badgeFont(const OutlineItem& item) {
  return rowFont(std::max(1.0, (item.textSize > 0 ? item.textSize : rowFont(0).pointSizeF()) *
                                   kMetrics.badgeFontScale));
}

double lineHeightOf(const OutlineItem& item, const QFont& font) {
  return item.lineHeight > 0 ? item.lineHeight : QFontMetricsF(font).height();
}

}  // namespace

QFont rowFont(double textSize) {
  QFont font = QApplication::font();
  if (textSize > 0) font.setPointSizeF(textSize);
  return font;
}

std::vector<TitleRange> titleRanges(const std::string& title,
                                    const std::vector<QuorKit::TextRange>& byteRanges) {
  if (title.empty() || byteRanges.empty()) return {};
  const auto offsets = utf16Offsets(title);
  std::vector<TitleRange> out;
  for (const auto& r : byteRanges) {
    const std::size_t start = graphemeStart(title, std::min(r.start, title.size()));
    const std::size_t end = graphemeEnd(title, std::min(std::max(r.end, r.start), title.size()));
    if (end <= start) continue;
    out.push_back({offsets[start], offsets[end]});
  }
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a.start < b.start; });
  std::vector<TitleRange> merged;
  for (const auto& r : out) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

const QIcon& rowIcon(ImageID image) {
  static const std::array<QIcon, 6> icons = [] {
    std::array<QIcon, 6> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = themeIcon({kRowIconNames[i][0], kRowIconNames[i][1]});
    }
    return out;
  }();
  return icons[static_cast<std::size_t>(image)];
}

const QIcon& boltIcon() {
  static const QIcon icon = themeIcon({"weather-storm-symbolic", "starred"});
  return icon;
}

const QIcon& clockIcon() {
  static const QIcon icon = themeIcon({"document-open-recent", "appointment-soon"});
  return icon;
}

OutlineRowDelegate::OutlineRowDelegate(RowLookup lookup, LazyRanges lazyRanges, QObject* parent)
    : QStyledItemDelegate(parent),
      lookup_(std::move(lookup)),
      lazyRanges_(std::move(lazyRanges)),
      selectionColor_(initialTheme().selection) {}

std::vector<TitleRange> OutlineRowDelegate::highlightRanges(const OutlineItem& item) const {
  if (!item.matchRanges.empty()) return titleRanges(item.title, item.matchRanges);
  if (!lazyRanges_) return {};
  return titleRanges(item.title, lazyRanges_(item));
}

OutlineRowDelegate::Layout OutlineRowDelegate::layout(const OutlineItem& item,
                                                      std::size_t childCount, const QRectF& row,
                                                      const QRectF& cell,
                                                      const std::vector<TitleRange>& ranges) {
  Layout out;
  const auto& m = kMetrics;
  out.selection = row.adjusted(m.selectionInsetX, 0, -m.selectionInsetX, 0);
  const bool recencyShown =
      item.id.kind() != OutlineItem::ID::Case::recent && item.frecencyScore > 0;
  // Each badge as wide as its text needs (a shortcut such as "Ctrl+Shift+T"), at least the usual
  // width; the badges end inside the selection's rounded highlight.
  struct Shown {
    bool visible;
    QString text;
    bool icon;
  };
  const Shown shown[] = {
      {!item.quickSelectData.isHidden,
       QString::fromStdString(QuorKit::linuxShortcutText(item.quickSelectData.label)), true},
      {!item.commandLabel.empty(),
       QString::fromStdString(QuorKit::linuxShortcutText(item.commandLabel)), false},
      {recencyShown, QString(), true}};
  const QFontMetricsF badgeTextMetrics(badgeFont(item));
  std::vector<double> widths;
  double needed = m.badgeRightMargin +
                  (out.selection.right() < cell.right() ? cell.right() - out.selection.right() : 0);
  for (const Shown& badge : shown) {
    if (!badge.visible) continue;
    const auto fit = QuorKitPrivate::QuorLabel::intrinsicSize(
        {badgeTextMetrics.horizontalAdvance(badge.text), badgeTextMetrics.height()},
        badge.icon ? std::optional<double>(m.iconSize) : std::nullopt);
    widths.push_back(std::max(m.badgeWidth, std::ceil(fit.width)));
    needed += widths.back() + m.badgeGap;
  }
  // The labels column widens for long shortcuts, up to half the row.
  const double width = std::max(0.0, cell.width());
  const double labelsWidth = std::min(std::min(std::max(m.labelsColumnWidth, std::ceil(needed)),
                                               std::max(m.labelsColumnWidth, width / 2)),
                                      width);
  const QRectF main(cell.left(), cell.top(), cell.width() - labelsWidth, cell.height());
  const QRectF labels(main.right(), cell.top(), labelsWidth, cell.height());
  // The icon box is as wide as a one-line row is high, also in a row that wraps its title.
  const double h = item.rowHeight > 0 ? std::min(main.height(), item.rowHeight) : main.height();
  const QFont font = rowFont(item.textSize);
  const double lh = lineHeightOf(item, font);
  const double midY = main.center().y();

  const double side = std::min(h, m.iconSize);
  if (item.imageID) out.icon = QRectF(main.left() + (h - side) / 2, midY - side / 2, side, side);
  const double textX = main.left() + h + m.markColumn;
  const QFont badge = badgeFont(item);
  const QFontMetricsF badgeMetrics(badge);
  double countWidth = 0;
  if (!item.isCountBadgeHidden) {
    const auto size = QuorKitPrivate::QuorLabel::intrinsicSize(
        {badgeMetrics.horizontalAdvance(QString::number(childCount)), badgeMetrics.height()},
        std::nullopt);
    countWidth = size.width;
  }
  double textWidth = main.right() - textX;
  if (!item.isCountBadgeHidden) textWidth -= m.countBadgeGap + countWidth;
  textWidth = std::max(0.0, textWidth);
  if (wrapsTitle(item)) {
    out.title = QRectF(textX, main.top(), textWidth, main.height());
  } else if (item.isSubtitleHidden) {
    out.title = QRectF(textX, midY - lh / 2, textWidth, lh);
  } else {
    out.title = QRectF(textX, midY - m.lineGap / 2 - lh, textWidth, lh);
    out.subtitle = QRectF(textX, midY + m.lineGap / 2, textWidth, lh);
  }
  out.mark = QRectF(main.left() + h, out.title.top(), m.markColumn, lh);
  out.titleTextWidth = layTitle(QString::fromStdString(item.title), font, ranges).width;
  if (!item.isCountBadgeHidden) {
    out.countBadge =
        QRectF(textX + std::min(textWidth, out.titleTextWidth) + m.countBadgeGap,
               out.title.center().y() - m.countBadgeHeight / 2, countWidth, m.countBadgeHeight);
  }

  double x = std::min(labels.right(), out.selection.right()) - m.badgeRightMargin;
  for (const double width : widths) {
    const QRectF frame(x - width, labels.center().y() - m.badgeHeight / 2, width, m.badgeHeight);
    if (frame.left() < labels.left()) break;
    out.badges.push_back(frame);
    x = frame.left() - m.badgeGap;
  }
  return out;
}

void OutlineRowDelegate::paintRow(QPainter& painter, const OutlineItem& item,
                                  std::size_t childCount, const QRectF& row, const QRectF& cell,
                                  bool selected, const ThemeColor& selectionColor,
                                  const std::vector<TitleRange>& ranges, const QPalette& panel) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& m = kMetrics;
  const QFont font = rowFont(item.textSize);

  if (item.id.kind() == OutlineItem::ID::Case::groupRow) {
    QFont group = font;
    group.setBold(true);
    group.setPointSizeF(std::max(1.0, font.pointSizeF() * m.badgeFontScale));
    drawPlainLine(painter, QString::fromStdString(item.title), group,
                  row.adjusted(m.selectionInsetX + m.groupTitleInset, 0, -m.selectionInsetX, 0),
                  TavrelSettings::readableOn(panel.color(QPalette::PlaceholderText),
                                             panel.color(QPalette::Window)),
                  Qt::AlignLeft);
    painter.restore();
    return;
  }
  const QColor surface = panel.color(QPalette::Window);
  const QColor behind = selected ? qcolor(selectionColor) : surface;

  if (selected) {
    QPainterPath path;
    path.addRoundedRect(row.adjusted(m.selectionInsetX, 0, -m.selectionInsetX, 0),
                        m.selectionRadius, m.selectionRadius);
    painter.fillPath(path, qcolor(selectionColor));
  }
  if (!item.isEnabled) painter.setOpacity(m.disabledOpacity);

  const Layout l = layout(item, childCount, row, cell, ranges);

  const QColor text = TavrelSettings::readableOn(
      selected ? qcolor(item.selectedContentColor) : qcolor(item.textColor), behind);
  const QColor secondary = TavrelSettings::readableOn(
      selected ? qcolor(item.selectedContentColor) : qcolor(item.secondaryTextColor), behind);
  if (item.imageID) drawIcon(painter, rowIcon(*item.imageID), l.icon, secondary);
  if (wrapsTitle(item)) {
    drawWrappedTitle(painter, item, font, l.title, text);
  } else {
    drawTitle(painter, item, font, l.title, ranges, text);
  }
  if (!item.isSubtitleHidden) {
    drawPlainLine(painter, QString::fromStdString(item.subtitle), font, l.subtitle, secondary,
                  Qt::AlignLeft);
  }
  drawPlainLine(painter, QString::fromStdString(item.mark), font, l.mark, text, Qt::AlignHCenter);

  const QFont badge = badgeFont(item);
  if (!l.countBadge.isEmpty()) {
    drawBadge(painter, l.countBadge,
              {QString::number(childCount), nullptr, qcolor(item.secondaryTextColor)}, selected,
              item, badge, surface);
  }
  std::vector<Badge> badges;
  if (!item.quickSelectData.isHidden) {
    badges.push_back(
        {QString::fromStdString(QuorKit::linuxShortcutText(item.quickSelectData.label)),
         &boltIcon(), qcolor(item.accentColor)});
  }
  if (!item.commandLabel.empty()) {
    badges.push_back({QString::fromStdString(QuorKit::linuxShortcutText(item.commandLabel)),
                      nullptr, qcolor(item.secondaryTextColor)});
  }
  if (item.id.kind() != OutlineItem::ID::Case::recent && item.frecencyScore > 0) {
    const bool hasIcon = !clockIcon().isNull();
    badges.push_back({hasIcon ? QString() : QString(QChar(kClockGlyph)), &clockIcon(),
                      qcolor(item.secondaryTextColor)});
  }
  for (std::size_t i = 0; i < badges.size() && i < l.badges.size(); ++i) {
    const Badge& b = badges[i];
    drawBadge(painter, l.badges[i],
              {b.text, b.icon && !b.icon->isNull() ? b.icon : nullptr, b.content}, selected, item,
              badge, surface);
  }
  painter.restore();
}

void OutlineRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const OutlineRowValue value = lookup_(index);
  if (!value.item) return;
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
  const OutlineRowValue value = lookup_(index);
  if (!value.item) return QStyledItemDelegate::sizeHint(option, index);
  const OutlineItem& item = *value.item;
  const QFont font = rowFont(item.textSize);
  double height = item.rowHeight;
  // An unstyled row has no height of its own: one text line with room around it.
  if (height <= 0) height = std::ceil(QFontMetricsF(font).height() * 2);
  if (wrapsTitle(item)) {
    // As many lines as the row's width needs, with the room a one-line row has around its line.
    const double width = option.widget ? option.widget->width() : option.rect.width();
    const QRectF row(0, 0, width, height);
    const Layout l = layout(item, value.childCount, row, row, {});
    double text = 0;
    wrappedLines(QString::fromStdString(item.title), font, l.title.width(), &text);
    height = std::max(height, text + height - lineHeightOf(item, font));
  }
  return QSize(option.rect.width(), int(std::ceil(height)));
}

}  // namespace Tavrel
