#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Packages/TavrelSettings/Public/Theme.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

class QPainter;

namespace TavrelSettings {

// The layout values of a theme thumbnail, in points (logical pixels).
struct PreviewLayout {
  double padding = 12;
  double previewStackSpacing = 0;
  double rowSectionPadding = 8;
  double previewRowSpacing = 7;
  double previewSurfaceCornerRadius = 12;
  double previewSurfaceBorderWidth = 1;
  double statusBarHorizontalPadding = 10;
  double statusBarVerticalPadding = 7;
  double statusBarTextSizeOffset = 2;
  double minimumStatusBarTextSize = 10;
  int lineLimit = 1;
};

// clang-format off
// The sample rows: the panel's row painter at the thumbnail's own sizes. Each row is padded 8 by 5
// inside its selection, an icon box of 16 by 12 and 8 points before the text; subtitles, badges
// and the bolt follow the text size at their own offsets and floors.
inline constexpr QuorKitPrivate::ResultRowMetrics kPreviewRowMetrics{
  .selectionInsetX         = 0,
  .selectionRadius         = 6,
  .contentInsetX           = 8,
  .verticalPadding         = 10,
  .iconBoxWidth            = 16,
  .iconWidth               = 16,
  .iconHeight              = 12,
  .markColumn              = 8,
  .lineGap                 = 2,
  .countBadgeGap           = 6,
  .countBadgeHeight        = 0,
  .labelsColumnWidth       = 0,
  .badgeWidth              = 0,
  .badgeHeight             = 0,
  .badgeRightMargin        = 0,
  .badgeGap                = 5,
  .selectedSubtitleOpacity = 0.85,
  .subtitleSizeOffset      = 2,
  .minimumSubtitleSize     = 10,
  .badgeFontScale          = 1,
  .badgeSizeOffset         = 3,
  .minimumBadgeSize        = 9,
  .badgeImageSizeOffset    = 4,
  .minimumBadgeImageSize   = 9,
  .badgeImageGap           = 3,
};
// clang-format on

// One sample result row.
struct PreviewRow {
  std::string title;
  std::string subtitle;
  std::optional<std::string> countBadge;
  std::optional<std::string> keyEquivalent;
  std::optional<std::string> quickSelectBadge;
  bool isSelected = false;
};

// The three rows every thumbnail shows, the first one selected.
const std::vector<PreviewRow>& samplePreviewRows();

// The status bar's text size for a theme's text size.
double statusBarTextSize(double textSize, const PreviewLayout& layout = {});

// A sample row as the row painter takes it, in the theme's text size.
QuorKitPrivate::ResultRow previewResultRow(const PreviewRow& sample, const Theme& theme);

// Where a thumbnail puts its parts inside `bounds`. The rows are drawn by the panel's row painter
// at kPreviewRowMetrics; in a thumbnail too narrow for them the whole panel picture is drawn
// smaller, by `scale`.
struct PreviewGeometry {
  QRectF panel;
  std::vector<QRectF> rows;
  QRectF separator;
  QRectF statusBar;
  double scale = 1;
};
PreviewGeometry previewGeometry(const QRectF& bounds, const Theme& theme,
                                const PreviewLayout& layout = {});

// Paints the whole thumbnail: the desktop picture (or `windowBackground` without one), and over
// it the panel in the theme with its rows, separator and status bar.
void paintThemePreview(QPainter& painter, const QRectF& bounds, const Theme& theme,
                       const PreviewLayout& layout, const QImage& desktop,
                       const QColor& windowBackground);

// The desktop picture of the session, read from its file once per change and kept scaled down.
// The location is asked again at most every `lookupInterval` (a settings read, no decode); the
// file is decoded again only when the location, its size or its modification time changed.
// Best effort: GNOME, MATE and XFCE settings; an empty image when there is none.
class DesktopPicture final {
 public:
  using Locate = std::function<std::optional<std::filesystem::path>()>;
  explicit DesktopPicture(Locate locate = locateDesktopPicture,
                          std::chrono::milliseconds lookupInterval = std::chrono::seconds(2));

  static DesktopPicture& shared();
  static std::optional<std::filesystem::path> locateDesktopPicture();

  QImage current();
  int decodeCount() const;

 private:
  Locate locate_;
  std::chrono::milliseconds lookupInterval_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> lookedUpAt_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::filesystem::file_time_type> modified_;
  std::uintmax_t size_ = 0;
  QImage image_;
  int decodes_ = 0;
};

// A thumbnail widget over the shared desktop picture.
class ThemePreviewThumbnail final : public QWidget {
  Q_OBJECT
 public:
  explicit ThemePreviewThumbnail(QWidget* parent = nullptr);
  void setTheme(const Theme& theme);
  const Theme& theme() const { return theme_; }
  QSize sizeHint() const override { return {260, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Theme theme_ = systemLightTheme();
  PreviewLayout layout_;
};

}  // namespace TavrelSettings
