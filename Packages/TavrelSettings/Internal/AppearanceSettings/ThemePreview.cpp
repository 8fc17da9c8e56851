#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"

#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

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

// clang-format off
// A picture narrower than this is the panel at this width, scaled down, so that the rows keep
// their layout instead of cutting their titles.
constexpr double kLeastPanelWidth        = 360;
constexpr int    kDesktopPictureMaxWidth = 1280;
// clang-format on

// The status bar's font; its size is never below the minimum, so never 0 (the desktop's size).
QFont statusBarFont(const Theme& theme, const PreviewLayout& layout) {
  return QuorKitPrivate::resultRowFont(statusBarTextSize(theme.textSize, layout));
}

double rowHeight(const PreviewRow& sample, const Theme& theme) {
  // Whole pixels, so that the separator and row edges fall on pixel boundaries.
  return std::ceil(
      QuorKitPrivate::resultRowHeight(previewResultRow(sample, theme), kPreviewRowMetrics));
}

double statusBarHeight(const Theme& theme, const PreviewLayout& layout) {
  // The sample texts take one line each, whatever the line limit.
  return std::ceil(QFontMetricsF(statusBarFont(theme, layout)).height() +
                   2 * layout.statusBarVerticalPadding);
}

// The least width of a row that shows its title, count and badges whole, the badges taking at
// most half of it as in the panel.
double rowWidth(const PreviewRow& sample, const Theme& theme) {
  const auto& m = kPreviewRowMetrics;
  const QRectF wide(0, 0, 1e4, 1);
  const auto l = QuorKitPrivate::layoutResultRow(previewResultRow(sample, theme), wide, wide, m);
  const double text =
      (l.countBadge.isEmpty() ? l.title.left() + l.titleTextWidth : l.countBadge.right()) -
      m.contentInsetX;
  // The badges' column: the badges, the gap before them and a pixel for rounding.
  const double badges =
      l.badges.empty() ? 0
                       : wide.right() - m.contentInsetX - l.badges.back().left() + m.badgeGap + 1;
  return std::ceil(2 * m.contentInsetX + std::max(text + badges, 2 * badges));
}

// The panel picture at its own size (scale 1, origin at its top left), at least as wide as its
// rows need.
PreviewGeometry unscaledGeometry(double width, const Theme& theme, const PreviewLayout& layout) {
  PreviewGeometry g;
  for (const auto& sample : samplePreviewRows()) {
    width = std::max(width, rowWidth(sample, theme) + 2 * layout.rowSectionPadding);
  }
  double y = layout.rowSectionPadding;
  const auto& samples = samplePreviewRows();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) y += layout.previewRowSpacing;
    const double h = rowHeight(samples[i], theme);
    g.rows.emplace_back(layout.rowSectionPadding, y, width - 2 * layout.rowSectionPadding, h);
    y += h;
  }
  y += layout.rowSectionPadding + layout.previewStackSpacing;
  g.separator = QRectF(0, y, width, layout.previewSurfaceBorderWidth);
  y += layout.previewSurfaceBorderWidth + layout.previewStackSpacing;
  g.statusBar = QRectF(0, y, width, statusBarHeight(theme, layout));
  g.panel = QRectF(0, 0, width, g.statusBar.bottom());
  return g;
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
      // Items of a Linux application's menus, with their keys as the panel writes them.
      {"Select All", "Edit", "10", "Ctrl+A", "Ctrl+1", true},
      {"Save", "File", "15", "Ctrl+S", "Ctrl+2", false},
      {"Zoom In", "View", std::nullopt, std::nullopt, std::nullopt, false},
  };
  return rows;
}

QuorKitPrivate::ResultRow previewResultRow(const PreviewRow& sample, const Theme& theme) {
  // The panel's menu item rows carry this symbol.
  static const QIcon menuItem =
      QuorKit::systemSymbolImage("filemenu.and.selection").value_or(QIcon());
  QuorKitPrivate::ResultRow row;
  row.title = QString::fromStdString(sample.title);
  row.subtitle = QString::fromStdString(sample.subtitle);
  row.icon = menuItem;
  if (sample.countBadge) row.countBadge = QString::fromStdString(*sample.countBadge);
  if (sample.keyEquivalent) row.shortcut = QString::fromStdString(*sample.keyEquivalent);
  if (sample.quickSelectBadge) row.quickSelect = QString::fromStdString(*sample.quickSelectBadge);
  row.textSize = theme.textSize;
  return row;
}

double statusBarTextSize(double textSize, const PreviewLayout& layout) {
  return std::max(layout.minimumStatusBarTextSize, textSize - layout.statusBarTextSizeOffset);
}

PreviewGeometry previewGeometry(const QRectF& bounds, const Theme& theme,
                                const PreviewLayout& layout) {
  const double room = std::max(0.0, bounds.width() - 2 * layout.padding);
  PreviewGeometry g = unscaledGeometry(std::max(room, kLeastPanelWidth), theme, layout);
  const double height = std::max(1.0, bounds.height() - 2 * layout.padding);
  g.scale = std::min({1.0, room / g.panel.width(), height / g.panel.height()});
  const QPointF origin(bounds.center().x() - g.panel.width() * g.scale / 2,
                       std::round(bounds.center().y() - g.panel.height() * g.scale / 2));
  const auto place = [&](const QRectF& r) {
    return QRectF(origin + r.topLeft() * g.scale, r.size() * g.scale);
  };
  g.panel = place(g.panel);
  for (auto& row : g.rows) row = place(row);
  // A line of whole pixels, however small the picture: scaled, it would blur into the surface.
  const QRectF line = place(g.separator);
  g.separator = QRectF(line.left(), std::round(line.top()), line.width(),
                       std::max(1.0, std::round(line.height())));
  g.statusBar = place(g.statusBar);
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

  // Drawn at the panel's own size, then scaled into place.
  const PreviewGeometry placed = previewGeometry(bounds, theme, layout);
  const PreviewGeometry g = unscaledGeometry(placed.panel.width() / placed.scale, theme, layout);
  // The panel's surface: opaque, as the panel paints it (a glass theme gets its material).
  const QColor surface = panelSurface(theme);
  const double radius = layout.previewSurfaceCornerRadius * placed.scale;
  QPainterPath shape;
  shape.addRoundedRect(placed.panel, radius, radius);
  p.fillPath(shape, surface);
  // The panel's one-pixel edge in the theme's border colour, half a pixel in to fall on pixels.
  QPainterPath edge;
  edge.addRoundedRect(placed.panel.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.strokePath(edge, QPen(theme.border.toQColor(), 1));
  p.setClipPath(shape, Qt::IntersectClip);
  p.fillRect(placed.separator, theme.border.toQColor());
  p.translate(placed.panel.topLeft());
  p.scale(placed.scale, placed.scale);
  const QuorKitPrivate::ResultRowColors colors{
      theme.text.toQColor(),
      theme.secondaryText.toQColor(),
      theme.accent.toQColor(),
      theme.selection.toQColor(),
      theme.selectedContent.toQColor(),
      theme.selectedContentBackground.toQColor(),
      surface,
  };
  const auto& rows = samplePreviewRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QuorKitPrivate::paintResultRow(p, previewResultRow(rows[i], theme), colors, rows[i].isSelected,
                                   g.rows[i], g.rows[i], kPreviewRowMetrics);
  }

  const QRectF bar =
      g.statusBar.adjusted(layout.statusBarHorizontalPadding, layout.statusBarVerticalPadding,
                           -layout.statusBarHorizontalPadding, -layout.statusBarVerticalPadding);
  p.setFont(statusBarFont(theme, layout));
  p.setPen(QuorKitPrivate::readableOn(theme.secondaryText.toQColor(), surface));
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
