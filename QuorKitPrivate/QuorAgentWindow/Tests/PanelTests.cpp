/*
 * Checks the floating panel as a real Qt window: its flags, its lifetime across closing, and the
 * conversion between Qt's y-down coordinates and the program's y-up ones. Each test calls
 * uikittest::application() before it builds a panel, because Qt widgets need an application
 * object. Expected positions are derived from the primary screen's height at run time, so they
 * hold for any display size.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindow.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"

namespace {

using QuorKitPrivate::QuorAgentWindow;

TEST(AgentPanel, IsAFramelessToolKeptAboveThatAddsToItsSubclassFlags) {
  uikittest::application();
  struct Case {
    const char* what;
    Qt::WindowFlags extra;
  };
  for (const Case& c : {Case{"no extra flags", {}},
                        Case{"a subclass's own flags stay",
                             Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint}}) {
    SCOPED_TRACE(c.what);
    QuorAgentWindow panel(nullptr, c.extra);
    const Qt::WindowFlags f = panel.windowFlags();
    // The window type is a value within the mask, not a separate bit: Qt::Tool shares bits with
    // Qt::Popup and Qt::Dialog, so the masked part is compared whole.
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(f.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(f & c.extra, c.extra);
    EXPECT_TRUE(panel.canBecomeKeyWindow());
    EXPECT_TRUE(panel.canBecomeMainWindow());
    EXPECT_TRUE(panel.isMovableByWindowBackground());
  }
}

TEST(AgentPanel, ClosingHidesAndTheSamePanelShowsAgain) {
  uikittest::application();
  QPointer<QuorAgentWindow> panel = new QuorAgentWindow();
  panel->resize(300, 200);
  panel->orderFront();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->close());
  // A deferred delete would otherwise stay queued, and the QPointer check below would pass even
  // for a panel about to be destroyed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(panel.isNull()) << "closing must not delete the panel";
  EXPECT_FALSE(panel->isVisible());
  panel->orderFront();
  EXPECT_TRUE(panel->isVisible());
  panel->orderOut();
  EXPECT_FALSE(panel->isVisible());
  delete panel.data();
}

TEST(AgentPanel, GeometryInTheProgramsSpaceIsYUpFromThePrimaryScreensBottom) {
  uikittest::application();
  const QRect primary = QGuiApplication::primaryScreen()->geometry();
  QuorAgentWindow panel(QuorKit::CGRect{{100, 50}, {300, 200}});
  // y up: a bottom edge 50 above the primary's bottom is Qt's top at height - 50 - 200.
  EXPECT_EQ(panel.geometry(), QRect(100, primary.height() - 250, 300, 200));
  EXPECT_EQ(panel.frameInScreenSpace(), (QuorKit::CGRect{{100, 50}, {300, 200}}));

  panel.setFrameTopLeftPoint({40, 400});
  EXPECT_EQ(panel.pos(), QPoint(40, primary.height() - 400));
  ASSERT_TRUE(panel.currentScreen().has_value());
}

}  // namespace
