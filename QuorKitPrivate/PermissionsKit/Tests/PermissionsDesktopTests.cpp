/*
 * Runs the permissions feature against the real session bus and a real X display. One test
 * switches desktop accessibility off over D-Bus, drives the store through a request and one poll
 * tick, and reads the switch back. The fixture puts the permissions view in a window-modal sheet
 * over a settings window; its tests click and type through XTest, then compare the popover with
 * the store's state. The clock is a TestClock in both, so a poll moves on only when a test
 * advances it. The bus test changes a session-wide setting and switches it on again as its last
 * step.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <thread>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/WaitUntil.h"

// Last: the key names only.
#include <X11/keysym.h>
#include "Ulmora/Public/AXClient.h"

namespace QuorKitPrivate {
namespace {

using F = PermissionsFeature;
using Status = Permission::Status;

// The session's org.a11y.Status IsEnabled switch, through plain calls: a QDBusInterface would
// introspect the bus first and leave its generated meta-object in the connection's cache.
QDBusMessage statusCall(const char* method) {
  auto message = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                "org.freedesktop.DBus.Properties", method);
  // Get and Set both begin with the interface and property names; Set also needs the new value,
  // which its caller appends.
  message << QString("org.a11y.Status") << QString("IsEnabled");
  return message;
}

std::optional<bool> accessibilityEnabled() {
  const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(statusCall("Get"));
  // An error reply gives nullopt, which equals neither true nor false, so a caller's comparison
  // fails whichever value it expects.
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toBool();
}

bool setAccessibilityEnabled(bool on) {
  QDBusMessage message = statusCall("Set");
  // Properties.Set takes a variant as its third argument, so the bool is wrapped instead of being
  // sent as a plain boolean.
  message << QVariant::fromValue(QDBusVariant(on));
  const QDBusReply<void> reply = QDBusConnection::sessionBus().call(message);
  return reply.isValid();
}

TEST(AccessibilityPermissionOnTheBus, RequestingAccessSwitchesTheBusOnAndThePollSeesIt) {
  ASSERT_EQ(accessibilityEnabled(), true) << "the session starts with accessibility on";
  ASSERT_TRUE(setAccessibilityEnabled(false));
  ASSERT_EQ(accessibilityEnabled(), false);

  auto clock = std::make_shared<platform::TestClock>();
  platform::TestStore<F::State, F::Action> store(
      F::State({{Permission::Kind::accessibility, "Menus.", true, std::nullopt}}), &F::reduce,
      [clock](platform::DependencyValues& v) {
        // The live client makes the request reach the real bus; only the clock is replaced.
        v.set<Ulmora::AXClientKey>(Ulmora::AXClientKey::liveValue());
        v.set<platform::ContinuousClockKey>(clock);
      });
  // The grant tests and the request run on the background pool.
  const auto settle = [&](const std::function<bool()>& done) {
    return testsupport::waitUntil(done, std::chrono::seconds(30),
                                  [&] { store.executor().runUntilIdle(); });
  };
  store.send(F::onAppear{});
  ASSERT_TRUE(settle([&] { return store.effectsInFlight() == 0; }));
  store.receive(F::statusesChecked{{{Permission::Kind::accessibility, Status::denied}}},
                [](F::State& s) { s.permissions[0].permission.status = Status::denied; });
  store.send(F::authorizeButtonClicked{Permission::Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  // One effect left means the request has finished and its poll remains. The sleeper count matters
  // too: time advanced before the poll sleeps would not wake it.
  ASSERT_TRUE(settle([&] { return store.effectsInFlight() == 1 && clock->sleeperCount() == 1; }));
  EXPECT_EQ(accessibilityEnabled(), true) << "the request switches accessibility on";
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(settle([&] { return store.effectsInFlight() == 0; }));
  // The poll's end is received before the statuses it led to; the two receives follow that order.
  store.receive(F::pollingEnded{});
  store.receive(F::statusesChecked{{{Permission::Kind::accessibility, Status::granted}}},
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
  EXPECT_TRUE(setAccessibilityEnabled(true));
}

// The General pane's sheet over its window, with the reason popover driven by the pointer and the
// keyboard through XTest.
class ReasonPopoverDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    input = platform::x11::Connection::open();
    ASSERT_TRUE(input && platform::x11::xtestAvailable(*input));
    settings.resize(500, 400);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    // This store is local to SetUp; the sheet's factory captures its own copy for the view.
    PermissionsStore store(
        F::State({{Permission::Kind::accessibility, "Reads the menus of the application in front.",
                   true, std::nullopt}}),
        &F::reduce, {nullptr, [](platform::DependencyValues& v) {
                       v.set<Ulmora::AXClientKey>(Ulmora::AXClientKey::liveValue());
                       v.set<platform::ContinuousClockKey>(std::make_shared<platform::TestClock>());
                     }});
    sheet = new SimpleSheet([store] { return new PermissionsView(store); }, &settings);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // The cast is unchecked and holds because the factory above returns a PermissionsView; change
    // both together.
    view = static_cast<PermissionsView*>(sheet->content());
    row = view->row(Permission::Kind::accessibility);
    ASSERT_NE(row, nullptr);
  }

  void click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    ASSERT_TRUE(testsupport::clickAt(*input, at.x(), at.y()));
  }
  bool stateShows() const {
    return view->store().state().row(Permission::Kind::accessibility)->isInfoPopoverShown;
  }
  // The popover on screen and the state agree.
  bool popoverIs(bool shown) {
    // Input reaches the widgets through the X server some time after it is sent, so both
    // conditions are retried together for up to five seconds. A widget and a state that disagree
    // count as failure.
    return QTest::qWaitFor(
        [&] { return row->reasonPopover()->isVisible() == shown && stateShows() == shown; }, 5000);
  }

  // QApplication keeps references to argc and argv, so they are static and outlive it. The
  // application is declared before the settings widget because widgets need it at construction and
  // must be destroyed first.
  static inline int argc = 1;
  static inline char name[] = "PermissionsDesktopTests";
  static inline char* argv[] = {name, nullptr};
  QApplication app{argc, argv};
  std::unique_ptr<platform::x11::Connection> input;
  QWidget settings;
  SimpleSheet* sheet = nullptr;
  PermissionsView* view = nullptr;
  PermissionRowView* row = nullptr;
};

TEST_F(ReasonPopoverDesktop, EscapeAndTheInfoButtonDismissItAndTheSheetStays) {
  click(row->infoButton());
  ASSERT_TRUE(popoverIs(true));
  EXPECT_EQ(row->reasonPopover()->text(), "Reads the menus of the application in front.");
  ASSERT_TRUE(platform::x11::typeCombination(*input, XK_Escape, 0));
  EXPECT_TRUE(popoverIs(false));
  EXPECT_TRUE(sheet->isVisible()) << "Escape closed the sheet under the popover";

  click(row->infoButton());
  ASSERT_TRUE(popoverIs(true));
  // The popover is still open when this click lands. It must end closed, not be dismissed by the
  // press and opened again by the button.
  click(row->infoButton());  // the same button closes it again
  EXPECT_TRUE(popoverIs(false));
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(ReasonPopoverDesktop, OneClickOnCloseDismissesThePopoverAndClosesTheSheet) {
  click(row->infoButton());
  ASSERT_TRUE(popoverIs(true));
  // The same click has to dismiss the popover and still reach the button. If the popover swallowed
  // it, the wait for the sheet to hide would time out.
  click(sheet->closeButton());
  EXPECT_TRUE(popoverIs(false));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 5000));
}

}  // namespace
}  // namespace QuorKitPrivate
