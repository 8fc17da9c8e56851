#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <chrono>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using Kind = Permission::Kind;

QApplication& app() {
  return apptest::application();
}

// Trusted, or (`answers` false) a system whose trust check cannot be made.
platform::DependencySetup trustedSystem(bool answers = true) {
  return [answers](platform::DependencyValues& v) {
    auto ax = std::make_shared<Ulmora::AXClientMock>();
    ax->_isProcessTrusted = [answers] {
      if (!answers) throw Ulmora::AXClientError(Ulmora::AXClientError::cannotComplete);
      return true;
    };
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
    ~Drain() {
      platform::waitForBackgroundWork();  // grant tests on their way back are run, not dropped
      executor.runUntilIdle();
      platform::setMainExecutor(nullptr);
    }
  } drain{executor};
  // The grant tests answer from the background pool on the main executor, which this is.
  platform::setMainExecutor(&executor);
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

  view.show();  // the first appearance learns the statuses, from the background pool
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return accessibility->requestLabel()->text() == "Granted"; },
                             std::chrono::seconds(30), [&] { executor.runUntilIdle(); }));
  EXPECT_FALSE(accessibility->checkFailedLabel()->isVisibleTo(&view));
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

// A trust check that could not be made is shown as such, not as refused access; the request stays
// offered, as it asks again.
TEST(PermissionsView, ACheckThatCouldNotBeMadeSaysSo) {
  app();
  platform::ManualExecutor executor;
  struct Drain {
    platform::ManualExecutor& executor;
    ~Drain() {
      platform::waitForBackgroundWork();  // grant tests on their way back are run, not dropped
      executor.runUntilIdle();
      platform::setMainExecutor(nullptr);
    }
  } drain{executor};
  // The grant tests answer from the background pool on the main executor, which this is.
  platform::setMainExecutor(&executor);
  PermissionsStore store(PermissionsFeature::State({{Kind::accessibility, "Menus.", true, {}}}),
                         &PermissionsFeature::reduce, {&executor, trustedSystem(false)});
  PermissionsView view(store);
  auto* row = view.row(Kind::accessibility);
  ASSERT_TRUE(row);
  view.show();
  ASSERT_TRUE(testsupport::waitUntil([&] { return row->checkFailedLabel()->isVisibleTo(&view); },
                                     std::chrono::seconds(30), [&] { executor.runUntilIdle(); }));
  EXPECT_EQ(row->checkFailedLabel()->text(), "Could not be checked");
  EXPECT_EQ(row->requestLabel()->text(), "Request Access…");
  EXPECT_TRUE(row->requestButton()->isEnabled());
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
