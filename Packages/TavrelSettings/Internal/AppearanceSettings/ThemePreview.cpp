#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"

#include "Packages/TavrelSettings/Public/ThemeSurface.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QUrl>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cmath>
#include <system_error>

namespace TavrelSettings {
namespace {

// The row layout of the thumbnail, in points.
// clang-format off
constexpr double kRowHorizontalPadding = 8;
constexpr double kRowVerticalPadding   = 5;
constexpr double kRowSpacing           = 8;   // icon, text, spacer, badges
constexpr double kRowCornerRadius      = 6;
constexpr double kTitleSpacing         = 6;   // title and count badge
constexpr double kLineSpacing          = 2;   // title line and subtitle
constexpr double kTrailingSpacing      = 5;   // key-equivalent and quick-select badges
constexpr double kBoltSpacing          = 3;
constexpr double kIconWidth            = 16;
constexpr double kIconHeight           = 12;
constexpr double kBadgeHorizontalPadding = 4;
constexpr double kBadgeVerticalPadding   = 2;
constexpr double kSubtitleOpacity      = 0.85;
constexpr double kBadgeTintOpacity     = 0.10;
constexpr int    kDesktopPictureMaxWidth = 1280;
// clang-format on

QFont fontOfSize(double size) {
  // Theme text sizes are points, as the result rows set them.
  QFont font = QApplication::font();
  font.setPointSizeF(std::max(1.0, size));
  return font;
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

struct Badge {
  QString text;
  QColor content, selectedContent, selectedBackground;
  bool withBolt = false;
};

double badgeHeight(const PreviewFontSizes& sizes) {
  return QFontMetricsF(fontOfSize(sizes.badge)).height() + 2 * kBadgeVerticalPadding;
}

double badgeWidth(const Badge& badge, const PreviewFontSizes& sizes) {
  double width = QFontMetricsF(fontOfSize(sizes.badge)).horizontalAdvance(badge.text);
  if (badge.withBolt) width += sizes.bolt + kBoltSpacing;
  return width + 2 * kBadgeHorizontalPadding;
}

double rowHeight(const PreviewRow& row, const PreviewFontSizes& sizes) {
  const double title = QFontMetricsF(fontOfSize(sizes.title)).height();
  const double subtitle = QFontMetricsF(fontOfSize(sizes.subtitle)).height();
  const double badge = badgeHeight(sizes);
  const double titleLine = row.countBadge ? std::max(title, badge) : title;
  double content = std::max(kIconHeight, titleLine + kLineSpacing + subtitle);
  if (row.keyEquivalent || row.quickSelectBadge) content = std::max(content, badge);
  // Whole pixels, so that the separator and row edges fall on pixel boundaries.
  return std::ceil(content + 2 * kRowVerticalPadding);
}

double statusBarHeight(const PreviewFontSizes& sizes, const PreviewLayout& layout) {
  // The sample texts take one line each, whatever the line limit.
  return std::ceil(QFontMetricsF(fontOfSize(sizes.statusBar)).height() +
                   2 * layout.statusBarVerticalPadding);
}

// A menu with one highlighted entry, the row's symbol.
void paintMenuGlyph(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.6, 0.6, -0.6, -0.6), 2, 2);
  p.fillRect(QRectF(box.left() + 3, box.center().y() - 1.5, box.width() - 6, 3), color);
  p.restore();
}

void paintBolt(QPainter& p, const QRectF& box, const QColor& color) {
  const double w = box.width(), h = box.height(), x = box.left(), y = box.top();
  const QPointF points[] = {
      {x + 0.60 * w, y},     {x + 0.15 * w, y + 0.58 * h}, {x + 0.48 * w, y + 0.58 * h},
      {x + 0.38 * w, y + h}, {x + 0.85 * w, y + 0.40 * h}, {x + 0.52 * w, y + 0.40 * h}};
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(points, 6);
  p.restore();
}

void paintBadge(QPainter& p, const QRectF& box, const Badge& badge, bool selected,
                const PreviewFontSizes& sizes) {
  const QColor background =
      selected ? badge.selectedBackground : withOpacity(badge.content, kBadgeTintOpacity);
  const QColor content = selected ? badge.selectedContent : badge.content;
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  double x = box.left() + kBadgeHorizontalPadding;
  if (badge.withBolt) {
    paintBolt(p, QRectF(x, box.center().y() - sizes.bolt / 2, sizes.bolt, sizes.bolt), content);
    x += sizes.bolt + kBoltSpacing;
  }
  p.setFont(fontOfSize(sizes.badge));
  p.setPen(content);
  p.drawText(QRectF(x, box.top(), box.right() - x, box.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, badge.text);
  p.restore();
}

void paintRow(QPainter& p, const QRectF& box, const PreviewRow& row, const Theme& theme,
              const PreviewFontSizes& sizes) {
  const bool selected = row.isSelected;
  if (selected) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(theme.selection.toQColor());
    p.drawRoundedRect(box, kRowCornerRadius, kRowCornerRadius);
    p.restore();
  }
  const QRectF content = box.adjusted(kRowHorizontalPadding, kRowVerticalPadding,
                                      -kRowHorizontalPadding, -kRowVerticalPadding);
  const QColor selectedContent = theme.selectedContent.toQColor();
  paintMenuGlyph(
      p, QRectF(content.left(), content.center().y() - kIconHeight / 2, kIconWidth, kIconHeight),
      selected ? selectedContent : theme.secondaryText.toQColor());

  // Trailing badges, laid out from the right edge.
  std::vector<Badge> trailing;
  const Badge plain{{},
                    theme.secondaryText.toQColor(),
                    selectedContent,
                    theme.selectedContentBackground.toQColor()};
  if (row.keyEquivalent) {
    Badge b = plain;
    b.text = QString::fromStdString(*row.keyEquivalent);
    trailing.push_back(b);
  }
  if (row.quickSelectBadge) {
    trailing.push_back(Badge{QString::fromStdString(*row.quickSelectBadge), theme.accent.toQColor(),
                             selectedContent, theme.selectedContentBackground.toQColor(), true});
  }
  double right = content.right();
  const double bh = badgeHeight(sizes);
  for (auto it = trailing.rbegin(); it != trailing.rend(); ++it) {
    const double w = badgeWidth(*it, sizes);
    paintBadge(p, QRectF(right - w, content.center().y() - bh / 2, w, bh), *it, selected, sizes);
    right -= w + kTrailingSpacing;
  }

  const double textLeft = content.left() + kIconWidth + kRowSpacing;
  const double textRight = trailing.empty() ? content.right() : right - kRowSpacing;
  const QFontMetricsF titleMetrics(fontOfSize(sizes.title));
  const QFontMetricsF subtitleMetrics(fontOfSize(sizes.subtitle));
  const double titleLine =
      row.countBadge ? std::max(titleMetrics.height(), bh) : titleMetrics.height();
  const double blockHeight = titleLine + kLineSpacing + subtitleMetrics.height();
  const double top = content.center().y() - blockHeight / 2;

  double countWidth = 0;
  Badge count = plain;
  if (row.countBadge) {
    count.text = QString::fromStdString(*row.countBadge);
    countWidth = badgeWidth(count, sizes) + kTitleSpacing;
  }
  const QString title = titleMetrics.elidedText(QString::fromStdString(row.title), Qt::ElideRight,
                                                std::max(0.0, textRight - textLeft - countWidth));
  p.save();
  p.setFont(fontOfSize(sizes.title));
  p.setPen(selected ? selectedContent : theme.text.toQColor());
  const QRectF titleBox(textLeft, top, titleMetrics.horizontalAdvance(title) + 1, titleLine);
  p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
  if (row.countBadge) {
    paintBadge(p,
               QRectF(titleBox.right() + kTitleSpacing, titleBox.center().y() - bh / 2,
                      countWidth - kTitleSpacing, bh),
               count, selected, sizes);
  }
  p.setFont(fontOfSize(sizes.subtitle));
  p.setPen(selected ? withOpacity(selectedContent, kSubtitleOpacity)
                    : theme.secondaryText.toQColor());
  p.drawText(QRectF(textLeft, top + titleLine + kLineSpacing, textRight - textLeft,
                    subtitleMetrics.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             subtitleMetrics.elidedText(QString::fromStdString(row.subtitle), Qt::ElideRight,
                                        std::max(0.0, textRight - textLeft)));
  p.restore();
}

std::optional<std::string> gsettingsString(const char* schemaID, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // g_settings_new() aborts the process for a schema that is not installed: look it up first.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
  if (schema == nullptr) return std::nullopt;
  const bool hasKey = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  if (!hasKey) return std::nullopt;
  GSettings* settings = g_settings_new(schemaID);
  gchar* value = g_settings_get_string(settings, key);
  std::optional<std::string> out;
  if (value != nullptr && *value != '\0') out = value;
  g_free(value);
  g_object_unref(settings);
  return out;
}

std::optional<std::filesystem::path> fileFromSetting(const std::string& value) {
  QString text = QString::fromStdString(value);
  if (text.startsWith(QLatin1String("file:"))) text = QUrl(text).toLocalFile();
  if (text.isEmpty() || !text.startsWith('/')) return std::nullopt;
  return std::filesystem::path(text.toStdString());
}

// XFCE keeps one picture per monitor and workspace: take the first "last-image" it reports.
std::optional<std::filesystem::path> xfceDesktopPicture() {
  if (QCoreApplication::instance() == nullptr || !QDBusConnection::sessionBus().isConnected()) {
    return std::nullopt;
  }
  auto message = QDBusMessage::createMethodCall("org.xfce.Xfconf", "/org/xfce/Xfconf",
                                                "org.xfce.Xfconf", "GetAllProperties");
  message << QStringLiteral("xfce4-desktop") << QStringLiteral("/backdrop");
  // Without an Xfconf service the bus answers at once; never activate it.
  message.setAutoStartService(false);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  const auto properties = qdbus_cast<QVariantMap>(reply.arguments().front());
  QStringList keys = properties.keys();
  keys.sort();
  for (const auto& key : keys) {
    if (!key.endsWith(QLatin1String("/last-image"))) continue;
    QVariant value = properties.value(key);
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    if (auto path = fileFromSetting(value.toString().toStdString())) return path;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<PreviewRow>& samplePreviewRows() {
  static const std::vector<PreviewRow> rows{
      // Items of a Linux application's menus, with their keys as this desktop writes them.
      {"Select All", "Edit", "10", "Ctrl+A", "1", true},
      {"Save", "File", "15", "Ctrl+S", "2", false},
      {"Zoom In", "View", std::nullopt, std::nullopt, std::nullopt, false},
  };
  return rows;
}

PreviewFontSizes previewFontSizes(double textSize, const PreviewLayout& layout) {
  return PreviewFontSizes{
      textSize, std::max(10.0, textSize - 2), std::max(9.0, textSize - 3),
      std::max(9.0, textSize - 4),
      std::max(layout.minimumStatusBarTextSize, textSize - layout.statusBarTextSizeOffset)};
}

PreviewGeometry previewGeometry(const QRectF& bounds, const Theme& theme,
                                const PreviewLayout& layout) {
  const PreviewFontSizes sizes = previewFontSizes(theme.textSize, layout);
  const auto& rows = samplePreviewRows();
  double height = 2 * layout.rowSectionPadding;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    height += rowHeight(rows[i], sizes) + (i > 0 ? layout.previewRowSpacing : 0);
  }
  const double bar = statusBarHeight(sizes, layout);
  height += 2 * layout.previewStackSpacing + layout.previewSurfaceBorderWidth + bar;

  PreviewGeometry g;
  const double width = std::max(0.0, bounds.width() - 2 * layout.padding);
  g.panel = QRectF(bounds.left() + layout.padding, std::round(bounds.center().y() - height / 2),
                   width, height);
  double y = g.panel.top() + layout.rowSectionPadding;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) y += layout.previewRowSpacing;
    const double h = rowHeight(rows[i], sizes);
    g.rows.emplace_back(g.panel.left() + layout.rowSectionPadding, y,
                        width - 2 * layout.rowSectionPadding, h);
    y += h;
  }
  y += layout.rowSectionPadding + layout.previewStackSpacing;
  g.separator = QRectF(g.panel.left(), y, width, layout.previewSurfaceBorderWidth);
  y += layout.previewSurfaceBorderWidth + layout.previewStackSpacing;
  g.statusBar = QRectF(g.panel.left(), y, width, bar);
  return g;
}

void paintThemePreview(QPainter& p, const QRectF& bounds, const Theme& theme,
                       const PreviewLayout& layout, const QImage& desktop,
                       const QColor& windowBackground) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipRect(bounds);
  if (desktop.isNull()) {
    p.fillRect(bounds, windowBackground);
  } else {
    p.drawImage(bounds, desktop);
  }

  const PreviewGeometry g = previewGeometry(bounds, theme, layout);
  const PreviewFontSizes sizes = previewFontSizes(theme.textSize, layout);
  QPainterPath surface;
  surface.addRoundedRect(g.panel, layout.previewSurfaceCornerRadius,
                         layout.previewSurfaceCornerRadius);
  p.setClipPath(surface, Qt::IntersectClip);
  p.fillRect(g.panel,
             theme.isGlassEffectEnabled ? glassMaterial(theme.text) : theme.background.toQColor());
  const auto& rows = samplePreviewRows();
  for (std::size_t i = 0; i < rows.size(); ++i) paintRow(p, g.rows[i], rows[i], theme, sizes);
  p.fillRect(g.separator, theme.border.toQColor());

  const QRectF bar =
      g.statusBar.adjusted(layout.statusBarHorizontalPadding, layout.statusBarVerticalPadding,
                           -layout.statusBarHorizontalPadding, -layout.statusBarVerticalPadding);
  p.setFont(fontOfSize(sizes.statusBar));
  p.setPen(theme.secondaryText.toQColor());
  const QFontMetricsF metrics(p.font());
  const QString items = QObject::tr("3 Items");
  const double itemsWidth = metrics.horizontalAdvance(items);
  p.drawText(QRectF(bar.right() - itemsWidth - 1, bar.top(), itemsWidth + 1, bar.height()),
             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, items);
  p.drawText(QRectF(bar.left(), bar.top(), std::max(0.0, bar.width() - itemsWidth), bar.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             metrics.elidedText(QObject::tr("Edit > Select All"), Qt::ElideRight,
                                std::max(0.0, bar.width() - itemsWidth)));
  p.restore();
}

DesktopPicture::DesktopPicture(Locate locate, std::chrono::milliseconds lookupInterval)
    : locate_(std::move(locate)), lookupInterval_(lookupInterval) {}

DesktopPicture& DesktopPicture::shared() {
  static DesktopPicture picture;
  return picture;
}

std::optional<std::filesystem::path> DesktopPicture::locateDesktopPicture() {
  const bool dark = [] {
    if (auto scheme = gsettingsString("org.gnome.desktop.interface", "color-scheme")) {
      return *scheme == "prefer-dark";
    }
    return false;
  }();
  const std::pair<const char*, const char*> sources[] = {
      {"org.gnome.desktop.background", dark ? "picture-uri-dark" : "picture-uri"},
      {"org.gnome.desktop.background", "picture-uri"},
      {"org.mate.background", "picture-filename"},
  };
  for (const auto& [schema, key] : sources) {
    if (auto value = gsettingsString(schema, key)) {
      if (auto path = fileFromSetting(*value)) return path;
    }
  }
  return xfceDesktopPicture();
}

QImage DesktopPicture::current() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (lookedUpAt_ && now - *lookedUpAt_ < lookupInterval_) return image_;
  lookedUpAt_ = now;

  const auto path = locate_();
  std::error_code error;
  const auto modified =
      path ? std::filesystem::last_write_time(*path, error) : std::filesystem::file_time_type{};
  const auto size = path && !error ? std::filesystem::file_size(*path, error) : 0;
  if (!path || error) {
    path_.reset();
    modified_.reset();
    image_ = QImage();
    return image_;
  }
  if (path == path_ && modified == modified_ && size == size_) return image_;
  path_ = path;
  modified_ = modified;
  size_ = size;
  ++decodes_;
  QImageReader reader(QString::fromStdString(path->string()));
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && full.width() > kDesktopPictureMaxWidth) {
    reader.setScaledSize(full.scaled(kDesktopPictureMaxWidth, full.height(), Qt::KeepAspectRatio));
  }
  image_ = reader.read();
  return image_;
}

int DesktopPicture::decodeCount() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

ThemePreviewThumbnail::ThemePreviewThumbnail(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 150);
}

void ThemePreviewThumbnail::setTheme(const Theme& theme) {
  if (theme == theme_) return;
  theme_ = theme;
  update();
}

void ThemePreviewThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintThemePreview(painter, QRectF(rect()), theme_, layout_, DesktopPicture::shared().current(),
                    palette().color(QPalette::Window));
}

}  // namespace TavrelSettings
