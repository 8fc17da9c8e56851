#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <cmath>

#include <cstdlib>
#include <filesystem>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

namespace TavrelSettings {
namespace {

using settingstests::app;

const QColor kDesktop(255, 0, 255);
const QColor kWindow(200, 210, 220);

QImage render(const Theme& theme, const QImage& desktop, QSize size = {320, 220}) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter painter(&image);
  paintThemePreview(painter, QRectF(image.rect()), theme, PreviewLayout{}, desktop, kWindow);
  return image;
}

QColor over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + under.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + under.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + under.blueF() * (1 - a)));
}

void expectPixel(const QImage& image, QPointF at, const QColor& expected, const char* what) {
  const QColor actual = image.pixelColor(static_cast<int>(at.x()), static_cast<int>(at.y()));
  const bool close = std::abs(actual.red() - expected.red()) <= 2 &&
                     std::abs(actual.green() - expected.green()) <= 2 &&
                     std::abs(actual.blue() - expected.blue()) <= 2;
  EXPECT_TRUE(close) << what << " at (" << at.x() << ", " << at.y()
                     << "): " << actual.name().toStdString() << ", expected "
                     << expected.name().toStdString();
}

// How far the most distinct pixel of `area` stands out from `behind`: for text, the contrast of
// its strokes' cores.
double strongestContrast(const QImage& image, const QRectF& area, const QColor& behind) {
  const QRect r = area.toAlignedRect() & image.rect();
  double best = 1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      best = std::max(best, QuorKitPrivate::contrastRatio(image.pixelColor(x, y), behind));
    }
  }
  return best;
}

// The thumbnail is a picture of the panel: its opaque surface (the theme's material or its
// background, as the panel paints them), the rows the panel's row painter draws, with their
// texts kept readable as in the panel, the separator, and the desktop in the margin. The sizes
// are those of the Appearance pane's and the theme editor's thumbnails; both are narrower than
// the panel, which is then drawn smaller instead of cutting its rows.
TEST(ThemePreview, EveryBuiltInIsAPictureOfThePanelInThatTheme) {
  app();
  QImage desktop(64, 48, QImage::Format_RGB32);
  desktop.fill(kDesktop);
  std::vector<Theme> themes = builtInThemes();
  Theme glassOff = systemDarkTheme();  // a transparent background: the panel makes it opaque
  glassOff.isGlassEffectEnabled = false;
  themes.push_back(glassOff);
  for (const QSize size : {QSize(230, 270), QSize(420, 200)}) {
    for (const Theme& theme : themes) {
      SCOPED_TRACE(theme.name + (theme.isGlassEffectEnabled ? " (glass) " : " ") +
                   std::to_string(size.width()) + "x" + std::to_string(size.height()));
      const QImage image = render(theme, desktop, size);
      const QRectF bounds(image.rect());
      const PreviewGeometry g = previewGeometry(bounds, theme);
      EXPECT_TRUE(bounds.adjusted(12, 12, -12, -12).contains(g.panel));
      EXPECT_LE(g.scale, 1.0);
      const QColor surface = panelSurface(theme);
      const QColor selection =
          QuorKitPrivate::visibleSelection(theme.selection.toQColor(), surface);
      expectPixel(image, {3, 3}, kDesktop, "desktop in the margin");
      expectPixel(image, {g.panel.center().x(), g.rows[0].bottom() + 2}, surface, "surface");
      // The selection spans the row; the row's padding leaves its left edge free.
      expectPixel(image, {g.rows[0].left() + 3 * g.scale, g.rows[0].center().y()}, selection,
                  "selected row");
      expectPixel(image, {g.rows[1].left() + 3 * g.scale, g.rows[1].center().y()}, surface,
                  "unselected row");
      expectPixel(image, {g.panel.center().x(), g.separator.center().y()},
                  over(theme.border.toQColor(), surface), "separator");
      // The titles and subtitles in the left half of each row stand out from what is behind
      // them; a picture in the theme's raw colours fails this for the faint ones.
      const auto left = [](const QRectF& row) { return row.adjusted(0, 0, -row.width() / 2, 0); };
      EXPECT_GE(strongestContrast(image, left(g.rows[0]), selection),
                QuorKitPrivate::kMinimumTextContrast)
          << "selected row";
      EXPECT_GE(strongestContrast(image, left(g.rows[2]), surface),
                QuorKitPrivate::kMinimumTextContrast)
          << "unselected row";
    }
  }
  const QImage plain = render(draculaTheme(), QImage());
  expectPixel(plain, {3, 3}, kWindow, "window background without a desktop picture");
}

// The sample rows follow the theme's text size at their own offsets and floors, in a row padded
// 8 by 5 inside its selection; the panel's rows keep their own sizes.
TEST(ThemePreview, SampleRowSizesFollowTheTextSize) {
  app();
  struct Case {
    double text, subtitle, badge, bolt, statusBar;
  };
  for (const Case c : {Case{11, 10, 9, 9, 10}, Case{13, 11, 10, 9, 11}, Case{20, 18, 17, 16, 18},
                       Case{8, 10, 9, 9, 10}}) {
    SCOPED_TRACE("text size " + std::to_string(c.text));
    Theme theme = systemLightTheme();
    theme.textSize = c.text;
    const auto row = previewResultRow(samplePreviewRows().front(), theme);
    const QRectF bounds(0, 0, 600, QuorKitPrivate::resultRowHeight(row, kPreviewRowMetrics));
    const auto l = QuorKitPrivate::layoutResultRow(row, bounds, bounds, kPreviewRowMetrics);
    EXPECT_EQ(l.font.pointSizeF(), c.text);
    EXPECT_EQ(l.subtitleFont.pointSizeF(), c.subtitle);
    EXPECT_EQ(l.badgeFont.pointSizeF(), c.badge);
    ASSERT_EQ(l.badgeImages.size(), 2u);  // the bolt of the quick-select badge, then the shortcut
    EXPECT_EQ(l.badgeImages[0].size(), QSizeF(c.bolt, c.bolt));
    EXPECT_TRUE(l.badgeImages[1].isEmpty());
    EXPECT_EQ(statusBarTextSize(c.text), c.statusBar);

    EXPECT_EQ(l.selection, bounds);
    EXPECT_EQ(l.icon.size(), QSizeF(16, 12));
    EXPECT_EQ(l.icon.left(), bounds.left() + 8);
    EXPECT_EQ(l.title.left(), l.icon.right() + 8);
    EXPECT_DOUBLE_EQ(l.countBadge.left(), l.title.left() + l.titleTextWidth + 6);
    EXPECT_EQ(l.badges[0].right(), bounds.right() - 8);
    EXPECT_DOUBLE_EQ(l.badges[1].right(), l.badges[0].left() - 5);
    // 5 above and below the highest part, here the title's line (the title and its count badge)
    // over the subtitle.
    const double titleLine = std::max(QFontMetricsF(l.font).height(), l.countBadge.height());
    EXPECT_DOUBLE_EQ(l.subtitle.height(), QFontMetricsF(l.subtitleFont).height());
    EXPECT_DOUBLE_EQ(bounds.height(), titleLine + 2 + l.subtitle.height() + 10);
    EXPECT_DOUBLE_EQ(l.subtitle.top(), 5 + titleLine + 2);
    EXPECT_DOUBLE_EQ(l.title.center().y(), 5 + titleLine / 2);
    EXPECT_DOUBLE_EQ(l.countBadge.center().y(), l.title.center().y());

    // The Appearance pane's thumbnail shows the row whole: title, count and both badges.
    const PreviewGeometry g = previewGeometry(QRectF(0, 0, 230, 270), theme);
    const QRectF shown(QPointF(), g.rows[0].size() / g.scale);
    const auto whole = QuorKitPrivate::layoutResultRow(row, shown, shown, kPreviewRowMetrics);
    EXPECT_EQ(whole.badges.size(), 2u);
    EXPECT_GE(whole.title.width(), whole.titleTextWidth);

    const auto panel = QuorKitPrivate::layoutResultRow(row, bounds, bounds);
    EXPECT_EQ(panel.subtitleFont.pointSizeF(), c.text);
    EXPECT_DOUBLE_EQ(panel.badgeFont.pointSizeF(), c.text * 0.85);
    EXPECT_EQ(panel.selection, bounds.adjusted(8, 0, -8, 0));
  }
}

// The selected sample row's subtitle is its selected content colour at 85 %.
TEST(ThemePreview, TheSelectedSubtitleIsTheSelectedContentAtEightyFivePercent) {
  app();
  Theme theme = systemDarkTheme();
  theme.textSize = 24;  // strokes wide enough to have pixels of full coverage
  theme.selection = Theme::Color::bytes(40, 40, 120, 255);
  theme.selectedContent = Theme::Color::bytes(255, 255, 255, 255);
  const QColor surface(20, 20, 20);
  const auto row = previewResultRow(samplePreviewRows().front(), theme);
  const QRectF bounds(0, 0, 500,
                      std::ceil(QuorKitPrivate::resultRowHeight(row, kPreviewRowMetrics)));
  QImage image(bounds.size().toSize(), QImage::Format_RGB32);
  image.fill(surface);
  {
    QPainter painter(&image);
    QuorKitPrivate::paintResultRow(
        painter, row,
        {theme.text.toQColor(), theme.secondaryText.toQColor(), theme.accent.toQColor(),
         theme.selection.toQColor(), theme.selectedContent.toQColor(),
         theme.selectedContentBackground.toQColor(), surface},
        true, bounds, bounds, kPreviewRowMetrics);
  }
  const auto l = QuorKitPrivate::layoutResultRow(row, bounds, bounds, kPreviewRowMetrics);
  auto brightest = [&](const QRectF& area) {
    int most = 0;
    const QRect r = area.toAlignedRect() & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x)
        most = std::max(most, image.pixelColor(x, y).red());
    }
    return most;
  };
  const QRectF subtitle(l.subtitle.left(), l.subtitle.top(), 40, l.subtitle.height());
  EXPECT_GE(brightest(l.title), 250) << "the title at full strength";
  EXPECT_NEAR(brightest(subtitle), 40 + 0.85 * (255 - 40), 4) << "the subtitle";
}

TEST(DesktopPictureCache, DecodesTheFileOncePerChange) {
  app();
  const auto folder = std::filesystem::temp_directory_path() / "tavrel-desktop-picture-test";
  std::filesystem::create_directories(folder);
  const auto file = folder / "wallpaper.png";
  QImage first(40, 30, QImage::Format_RGB32);
  first.fill(Qt::red);
  ASSERT_TRUE(first.save(QString::fromStdString(file.string())));
  std::optional<std::filesystem::path> located = file;
  int lookups = 0;
  DesktopPicture picture(
      [&] {
        ++lookups;
        return located;
      },
      std::chrono::milliseconds(0));

  for (int i = 0; i < 5; ++i) EXPECT_EQ(picture.current().pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(picture.decodeCount(), 1);
  EXPECT_EQ(lookups, 5);

  QImage second(50, 30, QImage::Format_RGB32);
  second.fill(Qt::blue);
  ASSERT_TRUE(second.save(QString::fromStdString(file.string())));
  EXPECT_EQ(picture.current().pixelColor(1, 1), QColor(Qt::blue));
  EXPECT_EQ(picture.decodeCount(), 2);

  located.reset();
  EXPECT_TRUE(picture.current().isNull());
  std::filesystem::remove_all(folder);

  // Between lookups the cached image answers without asking for the location again.
  DesktopPicture throttled([&] { return ++lookups, located; }, std::chrono::hours(1));
  const int before = lookups;
  for (int i = 0; i < 3; ++i) throttled.current();
  EXPECT_EQ(lookups, before + 1);
}

}  // namespace
}  // namespace TavrelSettings
