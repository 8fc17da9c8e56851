// The first-run window on an X server, driven by the pointer and the keyboard through XTest: its
// refusal popover must never hold the input, and a newcomer who meets it can still grant access
// and go on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "Platform/Concurrency/Executor.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKitPrivate/OnboardingKit/Internal/OnboardingView.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingController.h"
#include "QuorKitPrivate/OnboardingKit/Tests/OnboardingLaunch.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/QtApp.h"
#include "TestSupport/WaitUntil.h"

// Last: the key names only.
#include <X11/keysym.h>

namespace QuorKitPrivate {
namespace {

using namespace std::chrono_literals;

class OnboardingOnTheDesktop : public ::testing::Test {
 protected:
  OnboardingOnTheDesktop() {
    testsupport::qtApplication("OnboardingDesktopTests", true);
    platform::setMainExecutor(&executor_);
    input_ = platform::x11::Connection::open();
  }
  ~OnboardingOnTheDesktop() override {
    platform::waitForBackgroundWork();
    executor_.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }

  // Runs the window's events and the store's effects between two looks.
  void pump() {
    QApplication::processEvents();
    executor_.runUntilIdle();
  }
  bool waitFor(const std::function<bool()>& condition) {
    return testsupport::waitUntil(condition, 10s, [this] { pump(); });
  }
  void click(QWidget* widget, QPoint at = {-1, -1}) {
    if (at.x() < 0) at = widget->rect().center();
    const QPoint global = widget->mapToGlobal(at);
    ASSERT_TRUE(testsupport::clickAt(*input_, global.x(), global.y()));
  }
  // Nobody holds the pointer or the keyboard: another program could take them now.
  testing::AssertionResult inputIsFree() {
    const std::string held = testsupport::waitUntilInputIsFree(*input_, 3s, [this] { pump(); });
    if (held.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the " << held << " is held";
  }

  OnboardingResult show(Launch& launch) {
    return platform::withDependencies(launch.dependencies(), [] {
      return OnboardingController::show({{Permission::Kind::accessibility, "Menus.", true, {}}},
                                        nullptr, "app-id", nullptr, 480, 700);
    });
  }

  platform::ManualExecutor executor_;
  std::unique_ptr<platform::x11::Connection> input_;
};

TEST_F(OnboardingOnTheDesktop, TheRefusalPopoverHoldsNoInputAndAClickEscapeOrTheRequestEndIt) {
  ASSERT_TRUE(input_ && platform::x11::xtestAvailable(*input_));
  Launch launch;
  launch.whileShown = [&](QWidget* window) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* view = window->findChild<OnboardingView*>();
    ASSERT_TRUE(view);
    QPushButton* request = nullptr;
    ASSERT_TRUE(waitFor([&] {
      for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->accessibleName() == "Request Access…") request = button;
      }
      return request != nullptr;
    })) << "the missing permission offers its request";
    QLabel* popover = view->popover();
    const auto popoverIs = [&](bool shown) {
      return waitFor([&] { return popover->isVisible() == shown; });
    };
    const auto refuse = [&] {
      click(view->doneButton());
      ASSERT_TRUE(popoverIs(true)) << "Start refused without its popover";
      EXPECT_EQ(popover->text(), "All required permissions must be granted.");
      EXPECT_TRUE(inputIsFree()) << "the popover holds the input of the whole desktop";
    };

    // A click elsewhere in the window ends it.
    refuse();
    click(window, QPoint(window->width() / 2, 4));
    EXPECT_TRUE(popoverIs(false)) << "a click outside the popover left it open";
    EXPECT_TRUE(inputIsFree());

    // So does Escape, which leaves the window.
    refuse();
    ASSERT_TRUE(platform::x11::typeCombination(*input_, XK_Escape, 0));
    EXPECT_TRUE(popoverIs(false)) << "Escape left the popover open";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(inputIsFree());

    // A click on the request both ends the popover and asks for access.
    refuse();
    click(request);
    EXPECT_TRUE(popoverIs(false));
    ASSERT_TRUE(waitFor([&] { return launch.clock->sleeperCount() == 1; }))
        << "the click on Request Access did not reach the button: "
        << request->accessibleName().toStdString();
    launch.trusted = true;
    launch.clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(waitFor([&] { return request->accessibleName() == "Granted"; }));
    click(view->doneButton());
    EXPECT_TRUE(waitFor([&] { return launch.stops == 1; })) << "Start did not lead on once granted";
    EXPECT_FALSE(popover->isVisible());
    EXPECT_TRUE(inputIsFree());
  };
  EXPECT_EQ(show(launch), OnboardingResult::didCompleteInitialOnboarding);
  EXPECT_TRUE(launch.onboarded);
}

}  // namespace
}  // namespace QuorKitPrivate
