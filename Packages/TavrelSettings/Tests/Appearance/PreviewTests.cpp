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

namespace TavrelSettings {
namespace {

using settingstests::app;

const QColor kDesktop(255, 0, 255);
const QColor kWindow(200, 210, 220);

QImage render(const Theme& theme, const QImage& desktop) {
  QImage image(320, 220, QImage::Format_ARGB32_Premultiplied);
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

TEST(ThemePreview, EveryBuiltInPaintsItsSurfaceRowsAndSeparatorOverTheDesktop) {
  app();
  QImage desktop(64, 48, QImage::Format_RGB32);
  desktop.fill(kDesktop);
  std::vector<Theme> themes = builtInThemes();
  Theme glassOff = systemDarkTheme();  // a transparent background shows the desktop through
  glassOff.isGlassEffectEnabled = false;
  themes.push_back(glassOff);
  for (const Theme& theme : themes) {
    SCOPED_TRACE(theme.name + (theme.isGlassEffectEnabled ? " (glass)" : ""));
    const QImage image = render(theme, desktop);
    const PreviewGeometry g = previewGeometry(QRectF(image.rect()), theme);
    const QColor surface = theme.isGlassEffectEnabled ? glassMaterial(theme.text)
                                                      : over(theme.background.toQColor(), kDesktop);
    expectPixel(image, {3, 3}, kDesktop, "desktop in the margin");
    expectPixel(image, {g.panel.center().x(), g.rows[0].bottom() + 3}, surface, "surface");
    expectPixel(image, {g.rows[0].left() + 3, g.rows[0].center().y()},
                over(theme.selection.toQColor(), surface), "selected row");
    expectPixel(image, {g.rows[1].left() + 3, g.rows[1].center().y()}, surface, "unselected row");
    expectPixel(image, {g.panel.center().x(), g.separator.top() + 0.5},
                over(theme.border.toQColor(), surface), "separator");
    // The selected row's text is drawn in selectedContent: somewhere in its title there is a
    // pixel far from the selection colour.
    bool titleInk = false;
    const QColor selection = over(theme.selection.toQColor(), surface);
    for (int x = int(g.rows[0].left()) + 30; x < int(g.rows[0].left()) + 80 && !titleInk; ++x) {
      for (int y = int(g.rows[0].top()) + 4; y < int(g.rows[0].center().y()) && !titleInk; ++y) {
        const QColor c = image.pixelColor(x, y);
        titleInk = std::abs(c.red() - selection.red()) + std::abs(c.green() - selection.green()) +
                       std::abs(c.blue() - selection.blue()) >
                   60;
      }
    }
    EXPECT_TRUE(titleInk) << "no title drawn in the selected row";
  }
  const QImage plain = render(draculaTheme(), QImage());
  expectPixel(plain, {3, 3}, kWindow, "window background without a desktop picture");
}

TEST(ThemePreview, FontSizesFollowTheTextSizeWithTheirFloors) {
  const auto small = previewFontSizes(11);
  EXPECT_EQ(small.subtitle, 10);
  EXPECT_EQ(small.badge, 9);
  EXPECT_EQ(small.bolt, 9);
  EXPECT_EQ(small.statusBar, 10);
  const auto large = previewFontSizes(20);
  EXPECT_EQ(large.subtitle, 18);
  EXPECT_EQ(large.badge, 17);
  EXPECT_EQ(large.bolt, 16);
  EXPECT_EQ(large.statusBar, 18);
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
