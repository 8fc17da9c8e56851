#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using Kind = Permission::Kind;

QApplication& app() {
  return apptest::application();
}

platform::DependencySetup trustedSystem() {
  return [](platform::DependencyValues& v) {
    auto ax = std::make_shared<Ulmora::AXClientMock>();
    ax->_isProcessTrusted = [] { return true; };
    v.set<Ulmora::AXClientKey>(ax);
    QuorKit::CGWindowClient windows;
    windows.preflightScreenCaptureAccess = [] { return false; };
    windows.requestScreenCaptureAccess = [] { return false; };
    v.set<QuorKit::CGWindowClient>(windows);
    v.set<platform::ContinuousClockKey>(std::make_shared<platform::TestClock>());
  };
}

TEST(PermissionsView, ShowsStatusesAsSoonAsItAppearsAndSendsItsRowsActions) {
  app();
  platform::ManualExecutor executor;
  // The store cancels its running polls when it goes; the executor runs those cancellations
  // after it, or the polls' frames (which hold the store) would never be freed.
  struct Drain {
    platform::ManualExecutor& executor;
    ~Drain() { executor.runUntilIdle(); }
  } drain{executor};
  PermissionsStore store(PermissionsFeature::State({{Kind::accessibility, "Menus.", true, {}},
                                                    {Kind::recording, "Windows.", false, {}}}),
                         &PermissionsFeature::reduce, {&executor, trustedSystem()});
  PermissionsView view(store);
  auto headers = view.sectionHeaders();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0]->text(), "Required");
  EXPECT_EQ(headers[1]->text(), "Recommended");
  auto* accessibility = view.row(Kind::accessibility);
  auto* recording = view.row(Kind::recording);
  ASSERT_TRUE(accessibility && recording);
  EXPECT_EQ(accessibility->requestLabel()->text(), "Request Access…");

  view.show();  // the first appearance learns the statuses
  EXPECT_EQ(accessibility->requestLabel()->text(), "Granted");
  EXPECT_FALSE(accessibility->requestButton()->isEnabled());
  EXPECT_FALSE(accessibility->requestProgress()->isSpinning());
  EXPECT_EQ(recording->requestLabel()->text(), "Request Access…");
  EXPECT_TRUE(recording->requestButton()->isEnabled());

  // While the request runs, the indicator turns beside "Requested…" in the disabled button.
  recording->requestButton()->click();
  EXPECT_EQ(recording->requestLabel()->text(), "Requested…");
  EXPECT_FALSE(recording->requestButton()->isEnabled());
  EXPECT_TRUE(recording->requestProgress()->isSpinning());
  EXPECT_TRUE(recording->requestProgress()->isVisibleTo(recording->requestButton()));

  recording->infoButton()->click();
  EXPECT_TRUE(store.state().row(Kind::recording)->isInfoPopoverShown);
  EXPECT_TRUE(recording->reasonPopover()->isVisible());
  EXPECT_EQ(recording->reasonPopover()->text(), "Windows.");
  recording->reasonPopover()->hide();  // dismissed by a click elsewhere
  EXPECT_FALSE(store.state().row(Kind::recording)->isInfoPopoverShown);
  view.hide();
  executor.runUntilIdle();
}

TEST(PermissionsView, TheTileIsAGradientOfTheKindsColour) {
  app();
  PermissionsView view(std::vector<Permission>{{Kind::accessibility, "Menus.", true, {}},
                                               {Kind::recording, "Windows.", false, {}}});
  for (Kind kind : {Kind::accessibility, Kind::recording}) {
    SCOPED_TRACE(permissionTitle(kind));
    QWidget* tile = view.row(kind)->tile();
    ASSERT_EQ(tile->size(), QSize(16, 16));
    const QImage image = tile->grab().toImage();
    // Down the left edge, clear of the rounded corners and of the symbol in the middle.
    const QColor top = image.pixelColor(2, 3);
    const QColor bottom = image.pixelColor(2, 12);
    EXPECT_GT(top.lightness(), bottom.lightness());
    EXPECT_EQ(top.hue() / 10, bottom.hue() / 10) << "one colour, lighter at the top";
  }
}

}  // namespace
}  // namespace QuorKitPrivate
