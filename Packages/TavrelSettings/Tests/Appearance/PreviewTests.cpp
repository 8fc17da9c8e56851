#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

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
  const auto inset = QuorKitPrivate::kResultRowMetrics.selectionInsetX;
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
      const QColor selection = over(theme.selection.toQColor(), surface);
      expectPixel(image, {3, 3}, kDesktop, "desktop in the margin");
      expectPixel(image, {g.panel.center().x(), g.rows[0].bottom() + 2}, surface, "surface");
      expectPixel(image, {g.rows[0].left() + (inset + 3) * g.scale, g.rows[0].center().y()},
                  selection, "selected row");
      expectPixel(image, {g.rows[1].left() + (inset + 3) * g.scale, g.rows[1].center().y()},
                  surface, "unselected row");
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

TEST(ThemePreview, StatusBarTextFollowsTheTextSizeWithItsFloor) {
  EXPECT_EQ(statusBarTextSize(11), 10);
  EXPECT_EQ(statusBarTextSize(20), 18);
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
