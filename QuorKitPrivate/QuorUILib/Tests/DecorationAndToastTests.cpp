/*
 * Checks the border image, confetti, toast and shimmer widgets without comparing screenshots: pure
 * functions are given numbers, and live widgets are rendered, stepped or waited on. Each test
 * obtains the shared application before it creates a widget, and most then run inside
 * withUIDependencies, whose first argument turns reduced motion on or off. The toast tests share a
 * fixture with a visible host and watch each toast they show through a QPointer, because such a
 * toast deletes itself. Confetti is moved on by explicit steps, while toasts run on real timers
 * and are awaited with an upper limit.
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorUILib/DecorativeViews.h"
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"
#include "QuorKitPrivate/QuorUILib/Shimmer.h"
#include "QuorKitPrivate/QuorUILib/ToastView.h"
#include "TestSupport/QtWait.h"

namespace {

using QuorKitPrivate::BorderedImageView;
using QuorKitPrivate::ConfettiView;
using QuorKitPrivate::ToastView;

TEST(BorderedImage, OutlinesTheSilhouette) {
  uikittest::application();
  // The mask grows by the border width on every side: the origin moves from 0 to -3 and the size
  // from 40 to 40 + 2 * 3 = 46. The image keeps its own frame, so the border never shrinks it.
  EXPECT_EQ(BorderedImageView::maskFrame(QRectF(0, 0, 40, 40), 3), QRectF(-3, -3, 46, 46));
  EXPECT_EQ(BorderedImageView::imageFrame(QRectF(0, 0, 40, 40)), QRectF(0, 0, 40, 40));

  // A red square in the middle of a transparent image.
  QImage source(40, 40, QImage::Format_ARGB32_Premultiplied);
  source.fill(Qt::transparent);
  // The temporary painter ends with this statement, so the image is complete before anyone reads
  // it. The square covers pixels 10 to 29; a border of 3 reaches from 7 to 32, so x = 9 is border
  // and (2, 2) lies outside.
  QPainter(&source).fillRect(10, 10, 20, 20, Qt::red);
  BorderedImageView view;
  view.resize(40, 40);
  view.setBorerColor(Qt::blue);
  view.setBorderWidth(3);
  QImage out(40, 40, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background, which would otherwise cover the
  // transparent pixels the test looks for.
  view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(out.pixel(2, 2), qRgba(0, 0, 0, 0)) << "no image: nothing drawn";
  view.setImage(source);
  out.fill(Qt::transparent);
  view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(out.pixel(20, 20), qRgb(255, 0, 0));
  EXPECT_EQ(out.pixel(9, 20), qRgb(0, 0, 255)) << "the border around the silhouette";
  EXPECT_EQ(qAlpha(out.pixel(2, 2)), 0) << "outside the grown silhouette";
}

TEST(Confetti, BirthRateCurveAndCells) {
  struct Case {
    double t;
    double expected;
  };
  // The multiplier falls from 2 to 0 over the duration, but not in a straight line: at 0.707 of it
  // a line would still give about 0.59, the curve gives 0.5. Times after the end or before the
  // start give 0.
  for (Case c : {Case{0, 2}, Case{2 * std::sqrt(0.5), 0.5}, Case{2, 0}, Case{3, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(ConfettiView::birthRateMultiplier(c.t, 2), c.expected, 1e-9);
  }
  // A duration of zero must give 0, not the result of a division by zero.
  EXPECT_EQ(ConfettiView::birthRateMultiplier(0, 0), 0);
  const auto cell = ConfettiView::cellFor(Qt::red);
  EXPECT_EQ(cell.birthRate, 50);
  EXPECT_EQ(cell.lifetime, 10);
  EXPECT_EQ(cell.velocity, -500);
  EXPECT_EQ(cell.velocityRange, -250);
  EXPECT_FLOAT_EQ(cell.scale, 0.75f);
}

TEST(Confetti, EveryShowerIsFreedOnceItsLastPieceHasFallen) {
  uikittest::application();
  uikittest::withUIDependencies(false, [&] {
    ConfettiView view;
    view.resize(300, 200);
    EXPECT_EQ(view.colors().size(), 9u);
    view.emitConfetti(1);
    view.emitConfetti(1);
    EXPECT_EQ(view.emitterCount(), 2u);
    view.advance(0.5);
    EXPECT_GT(view.particleCount(), 0u);
    // These 120 steps of 0.1 add 12 to the clock, more than the 1 passed to emitConfetti plus a
    // piece's lifetime of 10, so both emitters must have run dry.
    for (int i = 0; i < 12 * 10; ++i) view.advance(0.1);
    EXPECT_EQ(view.particleCount(), 0u);
    EXPECT_EQ(view.emitterCount(), 0u) << "finished emitters are removed";
  });
  uikittest::withUIDependencies(true, [&] {
    ConfettiView view;
    view.emitConfetti(1);
    EXPECT_EQ(view.emitterCount(), 0u) << "no confetti while motion is reduced";
  });
}

class Toast : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(400, 300);
    host.show();
  }
  // The application comes first: the host widget needs it.
  QApplication& application = uikittest::application();
  QWidget host;
};

TEST_F(Toast, ComesInAtTheTopTrailingCornerCountsDownAndEndsOnce) {
  for (bool reduce : {true, false}) {
    SCOPED_TRACE(reduce);
    uikittest::withUIDependencies(reduce, [&] {
      QPointer<ToastView> toast = new ToastView();
      int dismissed = 0;
      // The starting values of -1 and &host differ from the expected ones, so the checks below
      // pass only if the callback really wrote them.
      double barAtTheEnd = -1;
      QWidget* parentAtTheEnd = &host;
      // The bar and the parent are read inside the callback because the toast is freed soon after.
      // The captured copy is a QPointer too, so it does not keep the toast alive.
      toast->onDismiss = [&, toast] {
        ++dismissed;
        barAtTheEnd = toast->progressIndicator()->doubleValue();
        parentAtTheEnd = toast->parentWidget();
      };
      toast->notificationLifetime = 0.2;
      toast->transitionDuration = 0.05;
      toast->textField()->setText("Saved");
      toast->show(&host);
      EXPECT_EQ(toast->parentWidget(), &host);
      EXPECT_TRUE(QTest::qWaitFor([&] { return toast->isCountingDown(); }, 1000));
      EXPECT_LE(toast->geometry().right(), host.width());
      EXPECT_GT(toast->geometry().left(), host.width() / 2) << "at the trailing side";
      EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed > 0; }, 3000));
      EXPECT_EQ(barAtTheEnd, 0);
      EXPECT_EQ(parentAtTheEnd, nullptr) << "removed from its superview";
      EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, 1000)) << "never freed";
      // Counted only after the toast is gone, when no further call can come from it.
      EXPECT_EQ(dismissed, 1);
    });
  }
}

TEST_F(Toast, CloseButtonAndCountdownRacingStillDismissOnce) {
  uikittest::withUIDependencies(false, [&] {
    QPointer<ToastView> toast = new ToastView();
    int dismissed = 0;
    toast->onDismiss = [&] { ++dismissed; };
    toast->notificationLifetime = 0.05;
    toast->transitionDuration = 0.1;
    toast->show(&host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isCountingDown(); }, 1000));
    // The countdown is about to end while the user clicks close, twice.
    toast->closeButton()->click();
    // The exit transition of 0.1 outlasts the lifetime of 0.05. A countdown left running would
    // therefore end during the exit and dismiss a second time, so the first dismissal has to stop
    // it at once.
    toast->dismiss();
    EXPECT_FALSE(toast->isCountingDown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, 3000)) << "never freed";
    EXPECT_EQ(dismissed, 1);
  });
}

TEST_F(Toast, OptionsNeverShownAndWidth) {
  uikittest::withUIDependencies(true, [&] {
    // This toast lives on the stack, so dismissing it must not schedule its deletion: the waits
    // below run the event loop while it still exists.
    ToastView never;
    int dismissed = 0;
    never.onDismiss = [&] { ++dismissed; };
    never.dismiss();
    EXPECT_EQ(dismissed, 0) << "a toast never shown has nothing to end";

    QPointer<ToastView> toast = new ToastView();
    toast->hideProgressIndicator = true;
    toast->hideCloseButton = true;
    toast->notificationLifetime = 0.1;
    // The run of 300 letters offers no place to break, so it would push the toast beyond its limit
    // of 200 if the width followed the text.
    toast->textField()->setText(QString(300, QLatin1Char('x')) + " a long text that wraps");
    toast->onDismiss = [&] { ++dismissed; };
    toast->show(&host);
    EXPECT_LE(toast->width(), 200);
    EXPECT_TRUE(toast->progressIndicator()->isHidden());
    EXPECT_TRUE(toast->closeButton()->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed == 1; }, 3000))
        << "the hidden bar still ends the toast";
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, 1000)) << "never freed";
  });
}

TEST(ShimmerEffects, OneBandAtATimeAndRemovalIsSafe) {
  uikittest::application();
  uikittest::withUIDependencies(false, [&] {
    QWidget view;
    view.resize(120, 30);
    QuorKitPrivate::ShimmerEffect::remove(&view);  // never had one: nothing happens
    QuorKitPrivate::ShimmerEffect::apply(&view, Qt::white, 1.5);
    // The second call is deliberate: applying the effect again must not stack another band on the
    // first.
    QuorKitPrivate::ShimmerEffect::apply(&view, Qt::white, 1.5);
    const auto bands = view.findChildren<QWidget*>(QuorKitPrivate::ShimmerEffect::kLayerName);
    ASSERT_EQ(bands.size(), 1);
    EXPECT_EQ(bands[0]->size(), QSize(120, 30));
    auto* animation =
        bands[0]->findChild<QAbstractAnimation*>(QuorKitPrivate::ShimmerEffect::kAnimationName);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    view.resize(300, 30);  // a later resize keeps the band's size
    EXPECT_EQ(bands[0]->size(), QSize(120, 30));
    QuorKitPrivate::ShimmerEffect::remove(&view);
    // No event loop runs between removal and this search, so a band merely marked for later
    // deletion would still be found as a child.
    EXPECT_TRUE(view.findChildren<QWidget*>(QuorKitPrivate::ShimmerEffect::kLayerName).isEmpty());

    QWidget window;
    auto* field = new QuorKitPrivate::ShimmerTextField(&window);
    field->resize(150, 24);
    field->setText("Loading");
    EXPECT_FALSE(field->isShimmering());
    window.show();
    EXPECT_TRUE(field->isShimmering());
    EXPECT_EQ(field->maskSize(), QSize(150, 24));
    field->resize(200, 24);
    // The mask keeps the size the field had when the shimmer started, as the band above does.
    EXPECT_EQ(field->maskSize(), QSize(150, 24));
    const auto l = field->locations();
    // The stops move with the animation, so the test checks the limits of their travel and not
    // exact positions.
    EXPECT_GE(l[0], -0.6);
    EXPECT_LE(l[2], 1.6);
  });
}

}  // namespace
