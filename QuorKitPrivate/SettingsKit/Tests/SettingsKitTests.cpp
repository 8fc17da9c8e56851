/*
 * Drives the settings window through its controller and checks tabs, titles, height, the stored
 * tab index, floating and the keyboard, then checks the view that shows or hides a tray icon. The
 * window tests share a fixture that resets two stored settings and runs each body inside
 * dependency overrides, so controllers are made within that body. The settings live outside the
 * controller, which lets a test write a value through its own handle and watch the window or the
 * menu item react. Some effects arrive only through the event loop, hence the waits and the
 * processEvents calls.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/SettingsKit/MenuBarExtraSettingView.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"

namespace {

using QuorKitPrivate::Pane;
using QuorKitPrivate::SettingsWindowController;

// A page whose fitting height is `height`.
QWidget* page(int height) {
  // Made without a parent, so the page belongs to nobody until a controller takes it in. The fixed
  // height pins minimum and maximum alike, which lets a test predict the window's height exactly.
  auto* w = new QWidget();
  w->setFixedHeight(height);
  w->setMinimumWidth(300);
  return w;
}

// Each call makes a new handle on the same key, so a value set here is the one the controller
// reads. The 0 stands in while nothing is stored.
platform::Shared<std::int64_t> storedTab() {
  return platform::Shared<std::int64_t>(platform::AppStorageKey<std::int64_t>{
      std::string(QuorKitPrivate::kSettingsSelectedTabKey), 0});
}
platform::Shared<bool> floating() {
  return platform::Shared<bool>(platform::AppStorageKey<bool>{
      std::string(QuorKitPrivate::kSettingsWindowFloatingKey), false});
}

class SettingsKit : public ::testing::Test {
 protected:
  // Stored values can outlive a test, so both are reset first: a tab left at 1 would open the next
  // test's window on its second pane.
  void SetUp() override {
    uikittest::application();
    storedTab().set(0);
    floating().set(false);
  }
  // Runs with motion as given and the live user defaults of the test's config folder.
  void run(bool reduceMotion, const std::function<void()>& body) {
    // Two layers: the outer one puts the live defaults client in place, the inner one adds the UI
    // overrides, and the body runs inside both.
    platform::withDependencies(
        [](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(QuorKit::UserDefaultsClient::liveValue());
        },
        [&] { uikittest::withUIDependencies(reduceMotion, body); });
  }
  // Numbers the panes from 1: {120, 300} gives "Pane 1" with identifier "pane1", 120 high, and
  // "Pane 2" with "pane2", 300 high. The pane at index i is therefore titled i + 1.
  std::vector<Pane> panes(std::initializer_list<int> heights) {
    std::vector<Pane> out;
    int i = 0;
    for (int h : heights) {
      ++i;
      out.push_back(
          Pane{"Pane " + std::to_string(i), "pane" + std::to_string(i), "gearshape", page(h)});
    }
    return out;
  }
};

TEST_F(SettingsKit, OnePaneHasNoTabsAndTheApplicationsTitle) {
  run(true, [&] {
    SettingsWindowController controller;
    controller.setPanes(panes({120}));
    QWidget* window = controller.window();
    EXPECT_FALSE(controller.showsTabBar());
    EXPECT_EQ(window->windowTitle().toStdString(), QuorKit::mainBundleName() + " Settings");
    EXPECT_EQ(controller.selectedTabIndex(), 0);
    // 7 is an index a single pane cannot have, so a write of 0 by selectTab would show.
    storedTab().set(7);
    controller.selectTab("pane1");
    EXPECT_EQ(storedTab().get(), 7) << "a single tab leaves the stored index alone";
  });
}

TEST_F(SettingsKit, TabsNameTheWindowRememberTheTabAndFitTheHeightUnderAFixedTop) {
  // Both motion settings must end in the same state; only the time the height takes may differ.
  for (bool reduceMotion : {true, false}) {
    SCOPED_TRACE(reduceMotion ? "motion reduced" : "animated");
    // SetUp runs once per test, not once per pass, so the starting tab is set again here.
    storedTab().set(0);
    run(reduceMotion, [&] {
      SettingsWindowController controller;
      controller.setPanes(panes({120, 300}));
      QWidget* window = controller.window();
      window->move(50, 60);
      controller.showWindow();
      ASSERT_TRUE(controller.showsTabBar());
      EXPECT_EQ(controller.tabBar()->actions().size(), 2);
      EXPECT_EQ(window->windowTitle(), "Pane 1");
      // The window is exactly the bar plus the selected page: bar + 120 at first, bar + 300 on the
      // second tab.
      const int barHeight = controller.tabBar()->sizeHint().height();
      EXPECT_EQ(window->height(), barHeight + 120);
      const int top = window->geometry().top();
      const int width = window->width();

      controller.tabBar()->actions()[1]->trigger();  // the user clicks the second tab
      EXPECT_EQ(window->windowTitle(), "Pane 2");
      EXPECT_EQ(storedTab().get(), 1);
      // An animated height arrives over several turns of the event loop, so it is waited for, up
      // to two seconds. The title and the stored index above must already be right when trigger()
      // returns.
      EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == barHeight + 300; }, 2000));
      EXPECT_EQ(window->geometry().top(), top);
      EXPECT_EQ(window->width(), width);
      EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable by the user";

      controller.selectTab("pane1");
      EXPECT_EQ(controller.selectedTabIndex(), 0);
      EXPECT_EQ(storedTab().get(), 0);
      controller.selectTab("no such pane");
      EXPECT_EQ(controller.selectedTabIndex(), 0);
    });
  }
}

TEST_F(SettingsKit, ReopensOnTheStoredTabWhileItExists) {
  struct Case {
    std::int64_t stored;
    int expected;
  };
  // With two panes the valid indexes are 0 and 1. The stored 1 is reopened, while 2, just past the
  // end, and -3, below zero, both fall back to 0.
  for (Case c : {Case{1, 1}, Case{2, 0}, Case{-3, 0}}) {
    SCOPED_TRACE(c.stored);
    storedTab().set(c.stored);
    run(true, [&] {
      SettingsWindowController controller;
      controller.setPanes(panes({100, 100}));  // before the window: applied when it loads
      // Called for its effect: the selected index means nothing here until the window is loaded.
      controller.window();
      EXPECT_EQ(controller.selectedTabIndex(), c.expected);
    });
  }
}

TEST_F(SettingsKit, NewPanesReplaceTheOldOnesAndFreeTheDroppedPages) {
  run(true, [&] {
    SettingsWindowController controller;
    auto first = panes({100, 100, 100});
    // A QPointer turns null when its widget is deleted, so the checks below can tell a freed page
    // from a kept one without touching freed memory.
    QPointer<QWidget> dropped = first[2].viewController;
    QPointer<QWidget> kept = first[0].viewController;
    controller.setPanes(first);
    controller.window();
    // Selects a pane that is about to be dropped, so the replacement also has to move the
    // selection, from 2 back to 0.
    controller.selectTab("pane3");
    ASSERT_EQ(controller.selectedTabIndex(), 2);
    // The same page widget is handed over a second time. It must survive the change although the
    // old list that held it is replaced.
    controller.setPanes({first[0]});
    // A page released with deleteLater goes only when its DeferredDelete event is delivered, and
    // no event loop is running here to do that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller.selectedTabIndex(), 0);
    EXPECT_EQ(controller.pages()->count(), 1);
    EXPECT_FALSE(controller.showsTabBar());
    EXPECT_TRUE(dropped.isNull());
    EXPECT_FALSE(kept.isNull());
  });
}

TEST_F(SettingsKit, FloatsWhileTheSettingIsOnAndTheMenuItemFlipsIt) {
  // Set before the controller exists: the window has to take the flag when it is made, not just
  // when the setting changes.
  floating().set(true);
  run(true, [&] {
    SettingsWindowController controller;
    controller.setPanes(panes({100}));
    QWidget* window = controller.window();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "floating at once";

    QuorKitPrivate::ToggleSettingsWindowFloats item;
    EXPECT_EQ(item.text(), "Float Settings Window on Top");
    EXPECT_TRUE(item.validateMenuItem());
    EXPECT_TRUE(item.isChecked());

    item.trigger();
    // Lets a change that travels through the event loop reach both the item and the window before
    // they are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(floating().get());
    EXPECT_FALSE(item.isChecked());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    item.trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(floating().get());
    EXPECT_TRUE(item.isChecked());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  });
}

TEST_F(SettingsKit, ThePaneFollowsItsTabHoweverItIsChecked) {
  run(true, [&] {
    SettingsWindowController controller;
    controller.setPanes(panes({100, 100, 100}));
    controller.showWindow();
    QWidget* window = controller.window();
    const auto tabs = controller.tabBar()->actions();
    ASSERT_EQ(tabs.size(), 3);
    // The action is the tab, but the button the tool bar makes for it is what takes the focus and
    // what accessibility tools see.
    const auto button = [&](int i) {
      return qobject_cast<QToolButton*>(controller.tabBar()->widgetForAction(tabs[i]));
    };
    const auto toggle = [&](int i) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button(i));
      // A failed ASSERT returns from this lambda alone, not from the test, and needs it to return
      // void.
      ASSERT_TRUE(accessible && accessible->actionInterface());
      ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(
          QAccessibleActionInterface::toggleAction()));
      accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      QCoreApplication::processEvents();
    };
    // A screen reader's Toggle, a programmatic check, then Space, keypad Enter and Return on a
    // focused tab.
    struct Case {
      const char* how;
      int index;
      std::function<void()> check;
    };
    // The order matters: the selection runs 0, 2, 1, 0, 1, 2, so each case has to change the tab
    // and none can pass by doing nothing.
    const Case cases[] = {
        {"Toggle", 2, [&] { toggle(2); }},
        {"setChecked", 1, [&] { tabs[1]->setChecked(true); }},
        {"Space", 0,
         [&] {
           button(0)->setFocus();
           QTest::keyClick(button(0), Qt::Key_Space);
         }},
        {"keypad Enter", 1,
         [&] {
           button(1)->setFocus();
           QTest::keyClick(button(1), Qt::Key_Enter, Qt::KeypadModifier);
         }},
        {"Return", 2,
         [&] {
           button(2)->setFocus();
           QTest::keyClick(button(2), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.how);
      c.check();
      EXPECT_EQ(controller.selectedTabIndex(), c.index);
      EXPECT_EQ(window->windowTitle().toStdString(), "Pane " + std::to_string(c.index + 1));
      EXPECT_EQ(storedTab().get(), c.index);
      // The previous tab must be released as well: exactly one of the three buttons stays checked.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(button(i)->isChecked(), i == c.index) << i;
    }
    // Toggle on the shown tab cannot leave the window without one.
    toggle(2);
    // The toggle may uncheck the button before it is checked again, so the final state is waited
    // for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button(2)->isChecked(); }, 1000));
    EXPECT_EQ(controller.selectedTabIndex(), 2);
    EXPECT_TRUE(tabs[2]->isChecked());
    EXPECT_EQ(window->windowTitle(), "Pane 3");
    // The tabs are in the focus chain.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(button(i)->focusPolicy() & Qt::TabFocus) << i;
  });
}

TEST_F(SettingsKit, ItOpensOnTheSelectedTabAndCtrlTabAndCtrlPageKeysStepThroughThePanes) {
  run(true, [&] {
    // Starting on the middle tab tells focus on the selected tab apart from focus that merely
    // lands on the first one.
    storedTab().set(1);
    SettingsWindowController controller;
    controller.setPanes(panes({100, 100, 100}));
    controller.showWindow();
    QWidget* window = controller.window();
    window->activateWindow();
    // QApplication::focusWidget() is null until a window of the program is active, so the focus
    // checks cannot go on without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto tab = [&](int i) {
      return controller.tabBar()->widgetForAction(controller.tabBar()->actions()[i]);
    };
    // The keyboard is on the selected tab, its focus frame drawn (Qt draws the frames of a window
    // once this is set; a Tab sets it).
    EXPECT_EQ(QApplication::focusWidget(), tab(1));
    EXPECT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int expected;
    };
    // Each case starts where the last one ended: 1, 2, 0, 1, 0, 2, 1, 0. With three panes, a step
    // on from 2 gives 0 and a step back from 0 gives 2. Qt reports Shift+Tab as Key_Backtab, hence
    // that key in the fourth case.
    const Case cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 0},  // wraps
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 2},  // wraps
        {Qt::Key_PageUp, Qt::ControlModifier, 1},
        {Qt::Key_PageUp, Qt::ControlModifier, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
      // Keys go to the widget that holds the keyboard, as real ones would, or to the window itself
      // when nothing in it has the focus.
      QWidget* target = window->focusWidget() ? window->focusWidget() : window;
      QTest::keyClick(target, c.key, c.modifiers);
      EXPECT_EQ(controller.selectedTabIndex(), c.expected);
      EXPECT_EQ(window->windowTitle().toStdString(), "Pane " + std::to_string(c.expected + 1));
      EXPECT_TRUE(controller.tabBar()->actions()[c.expected]->isChecked());
      // From a tab the keyboard goes to the shown pane's tab.
      EXPECT_EQ(window->focusWidget(), tab(c.expected));
    }
  });
}

TEST_F(SettingsKit, EscapeClosesTheWindowOtherKeysPassOn) {
  run(true, [&] {
    SettingsWindowController controller;
    controller.setPanes(panes({100, 100}));
    controller.showWindow();
    QWidget* window = controller.window();
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // The pointer was fetched before the close, so using it again relies on closing to hide the
    // window rather than delete it.
    controller.showWindow();
    EXPECT_TRUE(window->isVisible()) << "the window is kept and shows again";
  });
}

TEST(MenuBarExtraSetting, TheToggleDrivesTheStatusItemNeverTheReverse) {
  uikittest::application();
  QSystemTrayIcon item;
  // Hidden before the view is made, because the toggle takes its starting value from the item at
  // that moment.
  item.setVisible(false);
  QuorKitPrivate::MenuBarExtraSettingView view(&item);
  EXPECT_EQ(view.toggle()->text(), "Show tray icon");
  EXPECT_FALSE(view.toggle()->isChecked()) << "made while the item is hidden";

  view.toggle()->click();
  EXPECT_TRUE(item.isVisible());
  view.toggle()->click();
  EXPECT_FALSE(item.isVisible());

  // Setting the value it already has still sets the item, and tells nobody.
  QSignalSpy changes(view.viewModel(),
                     &QuorKitPrivate::MenuBarExtraSettingViewModel::isVisibleChanged);
  // The model still holds false from the last click, so the item is now out of step with it and
  // the next call has something to correct.
  item.setVisible(true);
  view.viewModel()->setVisible(false);
  EXPECT_FALSE(item.isVisible());
  EXPECT_EQ(changes.count(), 0);

  item.setVisible(true);  // changed elsewhere: the toggle keeps its own value
  EXPECT_FALSE(view.toggle()->isChecked());
}

}  // namespace
