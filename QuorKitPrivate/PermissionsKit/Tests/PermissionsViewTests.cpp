#include <gtest/gtest.h>

#include <QApplication>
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
  EXPECT_EQ(accessibility->requestButton()->text(), "Request Access…");

  view.show();  // the first appearance learns the statuses
  EXPECT_EQ(accessibility->requestButton()->text(), "✓ Granted");
  EXPECT_FALSE(accessibility->requestButton()->isEnabled());
  EXPECT_EQ(recording->requestButton()->text(), "Request Access…");
  EXPECT_TRUE(recording->requestButton()->isEnabled());

  recording->requestButton()->click();
  EXPECT_EQ(recording->requestButton()->text(), "Requested…");
  EXPECT_FALSE(recording->requestButton()->isEnabled());

  recording->infoButton()->click();
  EXPECT_TRUE(store.state().row(Kind::recording)->isInfoPopoverShown);
  EXPECT_TRUE(recording->reasonPopover()->isVisible());
  EXPECT_EQ(recording->reasonPopover()->text(), "Windows.");
  recording->reasonPopover()->hide();  // dismissed by a click elsewhere
  EXPECT_FALSE(store.state().row(Kind::recording)->isInfoPopoverShown);
  view.hide();
  executor.runUntilIdle();
}

}  // namespace
}  // namespace QuorKitPrivate
