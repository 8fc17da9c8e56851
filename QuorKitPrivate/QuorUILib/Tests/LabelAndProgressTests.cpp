/*
 * Checks the label, search token, progress indicators and operation button, mostly with tables of
 * cases that name what they cover. The arithmetic behind sizes, layouts, fill frames and countdown
 * steps is tested through static functions that need no widget, including NaN, infinite and
 * negative input. The view tests then confirm that the widgets apply such results, by rendering
 * into an image, waiting for a signal or reading state back. Text measuring and reduced motion are
 * replaced through withUIDependencies, so those results depend neither on fonts nor on the
 * desktop's settings.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <limits>

#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorUILib/DecorativeViews.h"
#include "QuorKitPrivate/QuorUILib/OperationButton.h"
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"
#include "QuorKitPrivate/QuorUILib/QuorLabel.h"
#include "QuorKitPrivate/QuorUILib/SearchToken.h"

namespace {

using QuorKit::CGSize;
using QuorKitPrivate::QuorLabel;

// Inside this namespace the constant hides the function nan that <cmath> may declare globally, so
// the case tables can use the short name.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(QuorLabelMaths, IntrinsicSize) {
  struct Case {
    const char* what;
    CGSize text;
    std::optional<double> imageHeight;
    CGSize expected;
  };
  // The width is the text plus 8 and the height the taller content plus 4, both rounded up: 30.2 +
  // 8 = 38.2 becomes 39 and 14.5 + 4 = 18.5 becomes 19. An image takes a square slot as high as
  // the taller of image and text, which is why the image 10 high still adds 14 to the width.
  const Case cases[] = {
      {"empty text, no image", {0, 15}, std::nullopt, {8, 19}},
      {"fractional text", {30.2, 14.5}, std::nullopt, {39, 19}},
      {"image 16 high beside text 14 high", {30, 14}, 16, {30 + 16 + 8, 20}},
      {"image lower than the text", {30, 14}, 10, {30 + 14 + 8, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QuorLabel::intrinsicSize(c.text, c.imageHeight), c.expected);
  }
}

TEST(QuorLabelMaths, LayoutCentresWhatFitsAndClipsWhatDoesNot) {
  struct Case {
    const char* what;
    QSizeF bounds;
    CGSize text;
    bool image;
    QRectF imageRect;
    QRectF textRect;
  };
  // The insets are 4 at the sides and 2 above and below. With an image, the slot is 20 - 4 = 16
  // wide, image and text together take 56, and (100 - 56) / 2 = 22 is where the image starts and
  // 38 where the text does. In a width of 30 the image ends at 20 and the right inset begins at
  // 26, which leaves 6 for the text.
  const Case cases[] = {
      {"wider: text centred", {100, 20}, {40, 14}, false, {}, {30, 3, 40, 14}},
      {"wider: image and text centred as one",
       {100, 20},
       {40, 14},
       true,
       {22, 2, 16, 16},
       {38, 3, 40, 14}},
      {"narrower: from the left inset, cut at the right inset",
       {30, 20},
       {40, 14},
       false,
       {},
       {4, 3, 22, 14}},
      {"narrower with image", {30, 20}, {40, 14}, true, {4, 2, 16, 16}, {20, 3, 6, 14}},
      {"text taller than the slot", {60, 10}, {20, 14}, false, {}, {20, 2, 20, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto l = QuorLabel::layoutFor(c.bounds, 0, c.text, c.image);
    EXPECT_EQ(l.imageRect, c.imageRect);
    EXPECT_EQ(l.textRect, c.textRect);
  }
}

TEST(QuorLabelView, MeasuresThroughTheClientOfItsCreationAndSwapsColoursWhenSelected) {
  uikittest::application();
  // Declared before the label, and so destroyed after it, because the label keeps the measuring
  // client that writes here.
  std::vector<QuorKit::TextSizeCache::Key> asked;
  std::unique_ptr<QuorLabel> label;
  uikittest::withUIDependencies(
      true, [&] { label = std::make_unique<QuorLabel>(); },
      [&](QuorKit::TextSizeCache::Key key) {
        asked.push_back(key);
        return CGSize{double(key.string.size()) * 7, 14};
      });
  // Measured later, outside that scope: still through the label's own client.
  label->setStringValue("⌘K");
  EXPECT_EQ(label->sizeHint(), QSize(int(std::ceil(std::string("⌘K").size() * 7 + 8)), 18));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().string, "⌘K");
  EXPECT_EQ(asked.back().boldCharacterCount, 0);
  EXPECT_EQ(label->accessibleName(), "⌘K");

  label->setContentColor(Qt::darkGreen);
  label->setSelectedContentColor(Qt::white);
  label->setSelectedContentBackgroundColor(Qt::blue);
  // No unselected background is ever set: it is derived from the content colour at a tenth of its
  // opacity. Selection swaps in the two selected colours, and the border takes the background one.
  QColor faint(Qt::darkGreen);
  faint.setAlphaF(0.1f);
  EXPECT_EQ(label->foregroundColor(), QColor(Qt::darkGreen));
  EXPECT_EQ(label->backgroundColor(), faint);
  label->setSelected(true);
  EXPECT_EQ(label->foregroundColor(), QColor(Qt::white));
  EXPECT_EQ(label->backgroundColor(), QColor(Qt::blue));
  EXPECT_EQ(label->borderColor(), QColor(Qt::blue));

  // The capsule is drawn also without text.
  label->setStringValue("");
  label->resize(label->sizeHint());
  label->setSelected(false);
  QImage image(label->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  label->render(&image);
  // The unselected fill is faint, so the test asks for some opacity and not for an exact colour.
  EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
}

TEST(SearchTokenBadge, SizeMarginsAndBaseline) {
  uikittest::application();
  QFont font = QApplication::font();
  font.setPointSize(12);
  const QFontMetricsF metrics(font);
  const double textWidth = metrics.horizontalAdvance("tag");
  struct Case {
    QString title;
    double extraWidth;
    double expectedWidth;
  };
  // The extra width is a total, not an amount for each side: "tag" with 8 is the text width plus
  // 8, and an empty title with 6 is just 6. The tolerance of 1 leaves room for rounding to whole
  // pixels.
  for (const Case& c : {Case{"tag", 0, textWidth}, Case{"tag", 8, textWidth + 8}, Case{"", 6, 6}}) {
    SCOPED_TRACE(c.title.toStdString() + "+" + std::to_string(c.extraWidth));
    QuorKitPrivate::SearchToken token(c.title, Qt::blue, Qt::white, font, c.extraWidth, 4, 2);
    EXPECT_NEAR(token.badgeSize().width(), c.expectedWidth, 1);
    EXPECT_NEAR(token.badgeSize().height(), metrics.height(), 1);
    // The margin of 2 widens the frame on both sides, 10 - 2 = 8 and 30 + 2 * 2 = 34, and leaves
    // the vertical extent alone.
    EXPECT_EQ(token.cellFrame(QRectF(10, 5, 30, 16)), QRectF(8, 5, 34, 16));
    EXPECT_EQ(token.cellBaselineOffset(), QPointF(0, -metrics.descent()));
    // The descender is negative here, whereas the descent in Qt's font metrics counts as positive
    // below the baseline.
    EXPECT_LT(token.cellFontDescender(), 0);
    // The title travels with the badge image as its description, even when it is empty.
    EXPECT_EQ(token.image().text("Description"), c.title);
  }
  // In a document the token takes its badge width plus both margins.
  QTextDocument document;
  QuorKitPrivate::SearchToken::registerHandler(&document);
  QuorKitPrivate::SearchToken token("tag", Qt::blue, Qt::white, font, 8, 4, 2);
  QTextCursor cursor(&document);
  token.insert(cursor);
  // The document's own margin would blur the comparison; with it at 0 the width is the badge plus
  // 2 on either side.
  document.setDocumentMargin(0);
  EXPECT_NEAR(document.idealWidth(), token.badgeSize().width() + 4, 1);
}

TEST(ProgressMaths, BarFillFrame) {
  struct Case {
    const char* what;
    double width;
    double value;
    double expectedX;
    double expectedWidth;
  };
  // The fill is as wide as the bar and slides in from the left, so x = -width + width * value /
  // 100: at 25 it is -200 + 50 = -150, which leaves 50 visible. Values are held within 0 to 100,
  // NaN counts as 0, and a negative width collapses to an empty frame at 0.
  const Case cases[] = {
      {"0", 200, 0, -200, 200},
      {"25", 200, 25, -150, 200},
      {"100", 200, 100, 0, 200},
      {"NaN draws empty", 200, nan, -200, 200},
      {"negative draws empty", 200, -30, -200, 200},
      {"above 100 draws full", 200, 150, 0, 200},
      {"-inf", 200, -inf, -200, 200},
      {"negative width", -10, 50, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRectF f =
        QuorKitPrivate::BarProgressIndicator::fillFrame(QRectF(0, 0, c.width, 4), c.value);
    EXPECT_DOUBLE_EQ(f.x(), c.expectedX);
    EXPECT_DOUBLE_EQ(f.width(), c.expectedWidth);
  }
}

TEST(ProgressViews, BarDrawsNothingForANaNValue) {
  uikittest::application();
  QuorKitPrivate::BarProgressIndicator bar;
  bar.resize(100, 6);
  bar.setTrackBackgroundColor(Qt::black);
  bar.setTrackColor(Qt::red);
  // The same bar takes all three values, with 60 last, so it must also recover from NaN. At 60 the
  // fill covers x = 2 but not x = 97. NaN equals nothing, so it takes the black branch of the
  // comparison below.
  for (double v : {nan, -5.0, 60.0}) {
    bar.setDoubleValue(v);
    QImage image(bar.size(), QImage::Format_ARGB32);
    bar.render(&image);
    EXPECT_EQ(image.pixel(2, 3), v == 60.0 ? qRgb(255, 0, 0) : qRgb(0, 0, 0)) << v;
    EXPECT_EQ(image.pixel(97, 3), qRgb(0, 0, 0)) << v;
  }
}

TEST(ProgressMaths, CountdownStepsAndControlSize) {
  using C = QuorKitPrivate::CountdownProgressIndicator;
  struct Case {
    const char* what;
    double initial, duration, tick;
    std::vector<double> expected;
  };
  // The steps are evenly spaced and end at 0. A duration of 0.5 with ticks of 0.1 makes five steps
  // of 20; 0.25 with 0.1 is two and a half ticks, which become three steps of 30. Input that
  // yields no usable step count goes straight to 0, so a countdown can still finish.
  const Case cases[] = {
      {"the defaults: five steps", 100, 0.5, 0.1, {80, 60, 40, 20, 0}},
      {"a tick that does not divide", 90, 0.25, 0.1, {60, 30, 0}},
      {"zero tick", 100, 0.5, 0, {0}},
      {"negative duration", 100, -1, 0.1, {0}},
      {"NaN", 100, nan, 0.1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = C::countdownSteps(c.initial, c.duration, c.tick);
    // The loop indexes both lists by the length of one, so a mismatch has to stop the test here.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9);
  }
  EXPECT_EQ(C::controlSizeFor(24), C::ControlSize::mini);
  EXPECT_EQ(C::controlSizeFor(25), C::ControlSize::regular);
}

TEST(ProgressViews, CountdownRunsToZeroAndStops) {
  uikittest::application();
  QuorKitPrivate::CountdownProgressIndicator countdown;
  countdown.duration = 0.05;
  countdown.tick = 0.01;
  // 0.05 / 0.01 gives 5.
  EXPECT_EQ(countdown.interval(), 5);
  // The spy is attached before start(), so the signal cannot be missed.
  QSignalSpy finished(&countdown, &QuorKitPrivate::CountdownProgressIndicator::finished);
  countdown.start();
  EXPECT_TRUE(countdown.isAnimating());
  ASSERT_TRUE(finished.wait(2000));
  EXPECT_EQ(countdown.doubleValue(), 0);
  EXPECT_FALSE(countdown.isAnimating());
}

TEST(ProgressViews, BarberPoleStripesAndMotion) {
  uikittest::application();
  using P = QuorKitPrivate::BarberPoleView;
  EXPECT_EQ(P::stripesFor(100), (P::Stripes{10, 5, 20}));
  // Widths of zero and NaN give the default value, so no stripe measure is computed from them.
  EXPECT_EQ(P::stripesFor(0), P::Stripes{});
  EXPECT_EQ(P::stripesFor(nan), P::Stripes{});
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    uikittest::withUIDependencies(reduce, [&] {
      P pole;
      pole.resize(100, 20);
      EXPECT_EQ(pole.currentOpacity(), 0);
      pole.setAnimating(true);
      // Reduced motion stops only the movement: the pole still appears at half opacity, so a busy
      // state stays visible.
      EXPECT_FLOAT_EQ(float(pole.currentOpacity()), 0.5f);
      EXPECT_EQ(pole.isMoving(), !reduce);
      pole.setAnimating(false);
      EXPECT_FALSE(pole.isMoving());
      EXPECT_EQ(pole.currentOpacity(), 0);
      P empty;  // no width: neither crashes nor draws
      empty.setAnimating(true);
      QImage image(QSize(1, 1), QImage::Format_ARGB32);
      empty.render(&image);
    });
  }
}

TEST(OperationButtonStates, EachStatusSetsTheWholeState) {
  uikittest::application();
  using B = QuorKitPrivate::OperationButton;
  struct Case {
    const char* what;
    std::optional<B::Status> status;
    bool enabled, poleAnimating, hasIcon;
    std::optional<QColor> bezel;
    std::string title;
  };
  const Case cases[] = {
      {"busy", B::Status{B::Kind::busy, "Installing…"}, false, true, false, std::nullopt,
       "Installing…"},
      {"success", B::Status{B::Kind::success, "Installed"}, false, false, true, QColor(52, 199, 89),
       "Installed"},
      {"error", B::Status{B::Kind::error, "Failed, try again"}, true, false, true,
       QColor(255, 59, 48), "Failed, try again"},
      {"idle", std::nullopt, true, false, false, std::nullopt, "Install"},
  };
  uikittest::withUIDependencies(true, [&] {
    QWidget window;
    auto* button = new B("Install", &window);
    auto* other = new QPushButton("other", &window);
    window.show();
    // One button goes through all the states in turn, so each must also clear what the last one
    // left: success stops the pole that busy started, and idle drops the icon and bezel colour of
    // the error and brings back the constructor's title.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The focus starts elsewhere in each case, so finding it on the button shows that this
      // status moved it. focusWidget() also works when the window is not the active one.
      other->setFocus();
      button->setStatus(c.status);
      EXPECT_EQ(button->isEnabled(), c.enabled);
      EXPECT_EQ(button->barberPoleView()->isAnimating(), c.poleAnimating);
      EXPECT_EQ(!button->icon().isNull(), c.hasIcon);
      EXPECT_EQ(button->bezelColor(), c.bezel);
      EXPECT_EQ(button->text().toStdString(), c.title);
      // Idle and error take the focus; busy leaves it, and a disabled (successful) button
      // cannot hold it.
      EXPECT_EQ(window.focusWidget() == button, c.enabled);
    }
  });
}

TEST(OperationButtonStates, TheWidthFollowsTheTitleOneTurnLater) {
  uikittest::application();
  uikittest::withUIDependencies(true, [&] {
    QuorKitPrivate::OperationButton button("Go");
    const int idle = button.width();
    button.setStatus(QuorKitPrivate::OperationButton::Status{
        QuorKitPrivate::OperationButton::Kind::busy, "Downloading the whole catalogue"});
    EXPECT_EQ(button.width(), idle) << "not before the turn ends";
    // The new width is applied from the event loop, which runs only inside this wait. Going back
    // to idle must restore the exact starting width, not just a smaller one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.width() > idle; }, 1000));
    button.setStatus(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.width() == idle; }, 1000));
  });
}

}  // namespace
