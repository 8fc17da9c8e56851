#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"
#include "TestSupport/AppProcess.h"

namespace {

using namespace QuorKit;
namespace x11 = platform::x11;

bool pump(const std::function<bool()>& done,
          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return desktoptest::pumpUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      timeout);
}

bool activeWindowIsOf(pid_t pid) {
  auto c = x11::Connection::open();
  auto w = c ? x11::activeWindow(*c) : std::nullopt;
  return w && x11::windowPid(*c, *w) == pid;
}

std::vector<std::string> typedCharacters(const std::vector<NSEventValue>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.type == NSEventType::keyDown && e.keyEvent() && e.keyEvent()->characters)
      out.push_back(*e.keyEvent()->characters);
  return out;
}

TEST(EventMonitorDesktop, GlobalEventsSeeOnlyWhatReachesThisProcesssWindows) {
  int argc = 1;
  char name[] = "EventMonitorDesktopTests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  auto mousepad = testsupport::startMousepad();

  QLineEdit field;
  field.resize(300, 40);
  field.show();
  auto events = NSEventClient::liveValue();
  desktoptest::Collector<NSEventValue> seen(
      events.globalEvents(eventTypeMask(NSEventType::keyDown)));

  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist);
  // Our window first: its keystrokes are ours to see.
  field.activateWindow();
  field.windowHandle()->requestActivate();
  ASSERT_TRUE(pump([&] { return activeWindowIsOf(getpid()); }));
  x11::typeCombination(*typist, 'a', 0);
  ASSERT_TRUE(pump([&] { return field.text() == "a"; }));
  ASSERT_TRUE(pump([&] { return !typedCharacters(seen.items()).empty(); }));
  EXPECT_EQ(typedCharacters(seen.items()), std::vector<std::string>{"a"});

  // Keystrokes typed into another application never reach the stream.
  auto running = NSRunningApplicationClient::liveValue();
  ASSERT_TRUE(running.activate(running.initWithPID(mousepad.pid()), 0));
  ASSERT_TRUE(pump([&] { return activeWindowIsOf(mousepad.pid()); }));
  x11::typeCombination(*typist, 'b', 0);
  x11::typeCombination(*typist, 'c', 0);
  pump([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(typedCharacters(seen.items()), std::vector<std::string>{"a"});
  EXPECT_EQ(field.text(), "a");
}

TEST(ScreenDesktop, TheXvfbScreenConvertsBothWays) {
  int argc = 1;
  char name[] = "EventMonitorDesktopTests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  auto screens = NSScreenClient::liveValue().screens();
  ASSERT_FALSE(screens.empty());
  auto* qt = QGuiApplication::primaryScreen();
  EXPECT_EQ(screens[0].frame,
            (CGRect{{0, 0}, {double(qt->geometry().width()), double(qt->geometry().height())}}));
  // A window placed 100 px below the top edge stands 100 px below the primary's top in our space.
  QRectF placed(10, 100, 200, 50);
  auto converted = toScreenSpace(placed, primaryScreenGeometry());
  EXPECT_EQ(converted.origin.y, qt->geometry().height() - 150);
  EXPECT_EQ(fromScreenSpace(converted, primaryScreenGeometry()), placed);
  // The pointer, moved by the server, reads the same through Qt and through X.
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  auto location = NSEventClient::liveValue().mouseLocation();
  auto pointer = x11::pointerPosition(*c);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(location,
            (CGPoint{double(pointer->first), double(qt->geometry().height() - pointer->second)}));
}

}  // namespace
