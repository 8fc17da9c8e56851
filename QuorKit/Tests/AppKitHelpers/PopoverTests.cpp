/*
 * Tests a popover that borrows a content widget the caller owns. The same togglePopover call opens
 * it when the content is not presented and closes it when it is, and presentingWidget tells which
 * state holds. The content must come back without a parent however the popover ends: by a second
 * toggle, by its window closing, or by the presenter's destruction.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <memory>

#include "QuorKit/AppKitHelpers/Popover.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

namespace {

using namespace QuorKit;

// Closed popovers delete themselves later.
void settle() {
  // Deferred deletes wait for an event loop, and these tests run none, so they are delivered by
  // hand; a null receiver means all objects.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TogglePopover, OpensThenClosesAndHandsTheContentBack) {
  apptest::application();
  QWidget presenter;
  presenter.setGeometry(100, 100, 300, 200);
  presenter.show();
  auto content = std::make_unique<QLabel>("Details");
  const QRect anchor(10, 20, 40, 30);

  for (const auto behavior : {PopoverBehavior::transient, PopoverBehavior::applicationDefined}) {
    togglePopover(&presenter, content.get(), anchor, &presenter, RectEdge::maxY, behavior);
    EXPECT_EQ(presentingWidget(content.get()), &presenter);
    EXPECT_TRUE(content->isVisible());
    auto* window = content->window();
    ASSERT_NE(window, &presenter);
    EXPECT_EQ(window->windowType(), behavior == PopoverBehavior::transient ? Qt::Popup : Qt::Tool);
    // Below the rect's bottom edge, centred on it (to the pixel: halves round).
    const QPoint bottom = presenter.mapToGlobal(QPoint(30, 50));
    // The anchor starts at (10, 20) and measures 40 by 30, so its middle is at x = 10 + 20 = 30
    // and its lower edge at y = 20 + 30 = 50.
    const QRect frame = window->frameGeometry();
    EXPECT_EQ(frame.top(), bottom.y());
    EXPECT_NEAR(frame.left() + frame.width() / 2, bottom.x(), 1);

    togglePopover(&presenter, content.get(), anchor, &presenter, RectEdge::maxY, behavior);
    EXPECT_EQ(presentingWidget(content.get()), nullptr);
    EXPECT_EQ(content->parentWidget(), nullptr);
    EXPECT_FALSE(content->isVisible());
    settle();
  }
}

TEST(TogglePopover, ClosedFromOutsideItCanBeShownAgain) {
  apptest::application();
  auto presenter = std::make_unique<QWidget>();
  presenter->show();
  auto content = std::make_unique<QLabel>("Details");
  togglePopover(presenter.get(), content.get(), QRect(0, 0, 10, 10), presenter.get(),
                RectEdge::minX, PopoverBehavior::transient);
  // QPointer turns null when its widget is destroyed, which is how the deletion is seen below.
  QPointer<QWidget> popover = content->window();
  popover->close();  // as a click outside a transient popover does
  settle();
  EXPECT_EQ(popover, nullptr);
  EXPECT_EQ(presentingWidget(content.get()), nullptr);

  togglePopover(presenter.get(), content.get(), QRect(0, 0, 10, 10), presenter.get(),
                RectEdge::minX, PopoverBehavior::transient);
  EXPECT_EQ(presentingWidget(content.get()), presenter.get());
  // The presenter going away closes the popover but leaves the content to its owner.
  presenter.reset();
  // Without a parent the label is not destroyed along with the presenter, so the unique_ptr stays
  // its sole owner.
  EXPECT_EQ(content->parentWidget(), nullptr);
  EXPECT_EQ(content->text(), "Details");
}

}  // namespace
