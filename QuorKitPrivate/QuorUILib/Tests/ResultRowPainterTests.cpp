/*
 * Paints result rows into an image and measures the contrast of the pixels that come out, instead
 * of trusting the colours that went in. For each palette, selected or not and enabled or not, the
 * row is painted and laid out with the same bounds, so the layout tells where to look for the
 * selection, the title and the subtitle. What lies behind the text is sampled from the image too,
 * since the painter may adjust the selection colour.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <string>

#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"
#include "QuorKitPrivate/QuorUILib/ResultRowPainter.h"

namespace {

using QuorKitPrivate::contrastRatio;

// How far the most distinct pixel of `area` stands out from `behind`.
double strongestContrast(const QImage& image, const QRect& area, const QColor& behind) {
  // 1 is the lowest possible contrast ratio, so an area that is empty or lies outside the image
  // gives 1.
  double best = 1;
  // Clipped to the image, because a text rectangle may reach past its edge and pixelColor() must
  // not be asked for a pixel outside.
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      best = std::max(best, contrastRatio(image.pixelColor(x, y), behind));
    }
  }
  return best;
}

// Palettes whose selection is close to their surface (a light and a dark one), and whose
// secondary text is faint: the selected row stands out from the surface, and its text, a disabled
// one's too, from the selection, in every combination.
TEST(ResultRowPainter, SelectedAndDisabledRowsStayVisibleAndLegible) {
  uikittest::application();
  struct Palette {
    std::string name;
    QuorKitPrivate::ResultRowColors colors;
  };
  const Palette palettes[] = {
      {"light",
       {QColor(101, 123, 131), QColor(147, 161, 161), QColor(181, 137, 0), QColor(238, 232, 213),
        QColor(101, 123, 131), QColor(101, 123, 131), QColor(253, 246, 227)}},
      {"dark",
       {QColor(131, 148, 150), QColor(88, 110, 117), QColor(181, 137, 0), QColor(7, 54, 66),
        QColor(131, 148, 150), QColor(131, 148, 150), QColor(0, 43, 54)}},
  };
  for (const auto& [name, colors] : palettes) {
    for (const bool selected : {true, false}) {
      SCOPED_TRACE(name + (selected ? " selected" : " unselected"));
      double enabledTitle = 0;
      // Enabled has to come first: its title contrast is kept for the comparison with the disabled
      // row.
      for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        QuorKitPrivate::ResultRow row;
        row.title = "Print Preview";
        row.subtitle = "File";
        row.shortcut = "Ctrl+P";
        row.enabled = enabled;
        row.textSize = 14;
        const QRectF bounds(0, 0, 400, 48);
        QImage image(bounds.size().toSize(), QImage::Format_RGB32);
        image.fill(colors.surface);
        {
          // The painter's own block ends the painting before the image is read.
          QPainter painter(&image);
          QuorKitPrivate::paintResultRow(painter, row, colors, selected, bounds, bounds);
        }
        const auto l = QuorKitPrivate::layoutResultRow(row, bounds, bounds);
        // Taken 4 pixels inside the selection and halfway down the height of 48, a spot where the
        // plain background is expected. Unselected, it must be exactly the surface colour.
        const QColor behind = image.pixelColor(QPoint(int(l.selection.left()) + 4, 24));
        if (selected) {
          EXPECT_GE(contrastRatio(behind, colors.surface),
                    QuorKitPrivate::kMinimumSelectionContrast);
        } else {
          EXPECT_EQ(behind, colors.surface);
        }
        const double minimum = enabled ? QuorKitPrivate::kMinimumTextContrast
                                       : QuorKitPrivate::kMinimumDisabledTextContrast;
        // Antialiased glyph edges blend into the background, so only the strongest pixel shows the
        // text's real colour.
        const double title = strongestContrast(image, l.title.toAlignedRect(), behind);
        EXPECT_GE(title, minimum) << "title";
        EXPECT_GE(strongestContrast(image, l.subtitle.toAlignedRect(), behind), minimum)
            << "subtitle";
        if (enabled) {
          enabledTitle = title;
        } else {
          EXPECT_LT(title, enabledTitle) << "a disabled row is dimmer than an enabled one";
        }
      }
    }
  }
}

}  // namespace
