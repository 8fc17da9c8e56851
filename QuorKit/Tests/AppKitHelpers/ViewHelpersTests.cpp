/*
 * Exercises small widget and drawing helpers: replaying recorded key events, separators, tinted
 * images, effect views, and widgets named after a class or hosting another. Widget tests fetch the
 * application object first, while the tint tests work on plain images and compare pixels. Helpers
 * that return a bare pointer have their result put in a unique_ptr, which then also deletes the
 * children.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <QLineEdit>
#include <cstdlib>
#include <memory>
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

#include <QLabel>
#include <QPainter>

#include "QuorKit/AppKitHelpers/LayoutConstraints.h"
#include "QuorKit/AppKitHelpers/TableCells.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"

namespace {

using namespace QuorKit;

QApplication& app() {
  return apptest::application();
}

// Uses the same text for both character arguments. Home and Backspace are built with empty text,
// so only the key code can tell the receiver what to do.
NSEventValue keyDown(std::string chars, std::uint16_t code, std::uint64_t flags = 0) {
  return NSEventValue::key(NSEventType::keyDown, {}, 0, 0, flags, chars, chars, code, std::nullopt,
                           false);
}

TEST(ReplayKeyDown, RecordedKeysReachTheReceiverAsPresses) {
  app();
  QLineEdit edit;
  replayKeyDown(&edit, keyDown("a", 0));
  replayKeyDown(&edit, keyDown("b", 11));
  EXPECT_EQ(edit.text(), "ab");
  replayKeyDown(&edit, keyDown("", 115));  // Home
  // Home put the cursor in front of "ab", so this letter gives "cab"; the cursor then stands after
  // the "c", which is what Backspace removes.
  replayKeyDown(&edit, keyDown("c", 8));
  EXPECT_EQ(edit.text(), "cab");
  replayKeyDown(&edit, keyDown("", 51));  // Backspace
  EXPECT_EQ(edit.text(), "ab");
  // Only key values are replayed.
  replayKeyDown(&edit, NSEventValue::other(NSEventType::flagsChanged, {}, 0, 0, 0));
  // A null receiver has to be tolerated, and the edit must stay as it was.
  replayKeyDown(nullptr, keyDown("x", 7));
  EXPECT_EQ(edit.text(), "ab");
}

TEST(Separator, HasTheAxisShapeAndStartingSize) {
  app();
  std::unique_ptr<QFrame> h(makeSeparator(Axis::horizontal));
  std::unique_ptr<QFrame> v(makeSeparator(Axis::vertical));
  EXPECT_EQ(h->frameShape(), QFrame::HLine);
  EXPECT_EQ(h->size(), QSize(96, 5));
  EXPECT_EQ(v->frameShape(), QFrame::VLine);
  EXPECT_EQ(v->size(), QSize(5, 96));
  // The first argument goes left and right, the second top and bottom, as QMargins takes left,
  // top, right, bottom.
  EXPECT_EQ(insets(3, 7), QMargins(3, 7, 3, 7));
  EXPECT_EQ(CACornerMask::topLeft | CACornerMask::topRight | CACornerMask::bottomLeft |
                CACornerMask::bottomRight,
            CACornerMask::all);
}

// A 4 x 4 image: the left half opaque blue, the right half transparent.
QImage halfBlue() {
  QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so the right half must be cleared explicitly.
  image.fill(Qt::transparent);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) image.setPixelColor(x, y, QColor(0, 0, 255));
  return image;
}

// Allows two steps of difference per channel, since 8-bit premultiplied blending rounds.
void expectNear(QColor actual, QColor expected, const char* name) {
  const int tolerance = 2;
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << name;
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << name;
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << name;
  EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance) << name;
}

TEST(Tinted, FillsTheShapeAtTheTintsOpacity) {
  struct Case {
    const char* name;
    QColor tint;
    // The translucent case in numbers: blue at half strength is (0, 0, 128, 128) premultiplied.
    // Half-strength white inside that shape adds 64 to each colour and halves the blue to 64,
    // giving (64, 64, 128, 128), which reads back as (128, 128, 255, 128).
    QColor shape;  // unpremultiplied
  };
  // clang-format off
  const Case cases[] = {
    {"opaque",      QColor(255, 0, 0),           QColor(255, 0, 0, 255)},
    {"transparent", QColor(255, 0, 0, 0),        QColor(0, 0, 0, 0)},
    // Half-strength white over the half-strength image: the blue partly shows.
    {"translucent", QColor(255, 255, 255, 128),  QColor(128, 128, 255, 128)},
  };
  // clang-format on
  for (const auto& c : cases) {
    const QImage out = tinted(halfBlue(), c.tint);
    ASSERT_EQ(out.size(), QSize(4, 4)) << c.name;
    const QColor shape = out.pixelColor(1, 2);
    // A fully transparent pixel has no meaningful colour, so only its alpha is compared.
    if (c.shape.alpha() == 0) {
      EXPECT_EQ(shape.alpha(), 0) << c.name;
    } else {
      expectNear(shape, c.shape, c.name);
    }
    EXPECT_EQ(out.pixelColor(3, 1).alpha(), 0) << c.name << ": outside the shape";
  }
}

TEST(Tinted, DrawsScaledIntoTheDestination) {
  QImage canvas(12, 12, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the canvas is read.
    QPainter painter(&canvas);
    drawTinted(painter, halfBlue(), QRectF(2, 2, 8, 8), QColor(0, 200, 0));
  }
  // The 4 x 4 image is doubled and placed at (2, 2), so its blue half covers x 2 to 5 and y 2 to
  // 9. The point (3, 8) lies in it, (1, 1) is outside the destination, and (8, 5) is in the
  // transparent half.
  expectNear(canvas.pixelColor(3, 8), QColor(0, 200, 0), "inside");
  EXPECT_EQ(canvas.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(canvas.pixelColor(8, 5).alpha(), 0);
}

TEST(WrappedInEffectView, ContentFillsAnOpaqueBackground) {
  app();
  auto* content = new QLabel("content");
  std::unique_ptr<EffectView> effect(wrappedInEffectView(content, GlassStyle::clear));
  EXPECT_EQ(content->parentWidget(), effect.get());
  EXPECT_TRUE(effect->autoFillBackground());
  // Four constraints with constant 0 hold the content to the edges without a margin; the resize
  // below shows their effect.
  const auto pins = activeConstraints(content);
  ASSERT_EQ(pins.size(), 4u);
  for (const auto& pin : pins) EXPECT_EQ(pin.constant, 0);
  effect->resize(240, 80);
  effect->show();
  EXPECT_EQ(content->geometry(), QRect(0, 0, 240, 80));
  EXPECT_TRUE(content->isVisible());
}

TEST(NamedAfterAndPreview, NameAndHostTheWidget) {
  app();
  EXPECT_EQ(makeNamedAfter<QLabel>(GroupRowCell::staticMetaObject)->objectName(), "GroupRowCell");
  EXPECT_EQ(unqualifiedClassName(QLabel::staticMetaObject), "QLabel");

  auto controller = std::make_unique<QLabel>("pane");
  QWidget* const raw = controller.get();
  auto host = preview(std::move(controller));
  EXPECT_EQ(host->viewController(), raw);
  EXPECT_EQ(raw->parentWidget(), host.get());
  host->resize(300, 200);
  host->show();
  EXPECT_EQ(raw->geometry(), QRect(0, 0, 300, 200));
}

}  // namespace
