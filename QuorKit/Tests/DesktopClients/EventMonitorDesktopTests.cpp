#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/Front.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/ProcessThreads.h"

// Last: Xlib's macros (None, Bool, Status) break Qt and GoogleTest headers.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>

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

bool has(const std::vector<NSEventValue>& events,
         const std::function<bool(const NSEventValue&)>& test) {
  return std::any_of(events.begin(), events.end(), test);
}

const NSEventValue::MouseEvent* mouse(const NSEventValue& e) {
  return std::get_if<NSEventValue::MouseEvent>(&e.eventType);
}

// The X clients connected now.
int xClients(x11::Connection& c) {
  int eventBase = 0, errorBase = 0;
  if (!XResQueryExtension(c.display(), &eventBase, &errorBase)) return -1;
  int count = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(c.display(), &count, &clients)) return -1;  // non-zero on success
  XFree(clients);
  return count;
}

TEST(EventMonitorDesktop, GlobalEventsFollowThePointerOverEveryApplicationButNeverKeys) {
  int argc = 1;
  char name[] = "EventMonitorDesktopTests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  auto mousepad = testsupport::startMousepad();
  // A window of this process: a text field, and below it a plain area to click in (one without a
  // context menu that would take the keyboard).
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* pad = new QWidget(&window);
  pad->setMinimumSize(300, 120);
  layout->addWidget(field);
  layout->addWidget(pad);
  window.show();

  auto client = NSEventClient::liveValue();
  auto pointer = std::make_unique<desktoptest::Collector<NSEventValue>>(client.globalEvents(~0ull));
  desktoptest::Collector<NSEventValue> keys(
      client.globalEvents(eventTypeMask(NSEventType::keyDown) | eventTypeMask(NSEventType::keyUp) |
                          eventTypeMask(NSEventType::flagsChanged)));
  const auto seen = [&](const std::function<bool(const NSEventValue&)>& test) {
    return pump([&] { return has(pointer->items(), test); });
  };

  // Mousepad in front; the pointer goes over its window. This process's own window answers the
  // window manager only while its events are dispatched.
  const testsupport::FrontOptions dispatching{
      .between = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }};
  ASSERT_TRUE(testsupport::bringToFront(mousepad.pid(), dispatching));
  auto input = x11::Connection::open();
  ASSERT_TRUE(input);
  const auto frame = x11::windowGeometry(*input, *x11::activeWindow(*input));
  ASSERT_TRUE(frame);
  const QPoint over(frame->x + int(frame->width) / 2, frame->y + int(frame->height) / 2);
  const CGPoint there = toScreenSpace(QPointF(over), primaryScreenGeometry());
  ASSERT_TRUE(testsupport::fakeMotion(*input, over.x(), over.y()));
  EXPECT_TRUE(seen([&](const NSEventValue& e) {
    return e.type == NSEventType::mouseMoved && e.locationInWindow == there && e.windowNumber == 0;
  })) << "no move over another application's window";

  // A press, a drag and a release of each button: the left one over mousepad's text, the others
  // (which open menus there) over this process's own window.
  const auto activate = [&](QWidget* own) {
    return testsupport::bringToFront(*input, own->winId(), dispatching);
  };
  const struct {
    const char* name;
    unsigned button;
    std::uint64_t down, up, dragged;
    std::int64_t number;
  } buttons[] = {
      {"left", 1, NSEventType::leftMouseDown, NSEventType::leftMouseUp,
       NSEventType::leftMouseDragged, 0},
      {"right", 3, NSEventType::rightMouseDown, NSEventType::rightMouseUp,
       NSEventType::rightMouseDragged, 1},
      {"middle", 2, NSEventType::otherMouseDown, NSEventType::otherMouseUp,
       NSEventType::otherMouseDragged, 2},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.name);
    QPoint at = over;
    if (b.button != 1) {
      ASSERT_TRUE(activate(&window));
      at = pad->mapToGlobal(pad->rect().center());
    }
    ASSERT_TRUE(testsupport::fakeMotion(*input, at.x(), at.y()));
    ASSERT_TRUE(testsupport::fakeButton(*input, b.button, true));
    ASSERT_TRUE(testsupport::fakeMotion(*input, at.x() + 5, at.y()));
    ASSERT_TRUE(testsupport::fakeButton(*input, b.button, false));
    for (const auto& want :
         {std::pair{b.down, true}, std::pair{b.dragged, true}, std::pair{b.up, false}}) {
      const auto type = want.first;
      const bool pressed = want.second;
      EXPECT_TRUE(seen([&](const NSEventValue& e) {
        return e.type == type && mouse(e) && mouse(e)->buttonNumber == b.number &&
               (mouse(e)->pressure > 0) == pressed;
      })) << "no event of type "
          << type;
    }
  }

  // A wheel step down and one up: one scroll each, no press or release of buttons 4 and 5.
  for (unsigned step : {5u, 4u}) {
    ASSERT_TRUE(testsupport::fakeButton(*input, step, true));
    ASSERT_TRUE(testsupport::fakeButton(*input, step, false));
  }
  EXPECT_TRUE(seen([](const NSEventValue& e) {
    const auto* s = std::get_if<NSEventValue::ScrollWheelEvent>(&e.eventType);
    return e.type == NSEventType::scrollWheel && s && s->deltaY == -1;
  }));
  EXPECT_TRUE(seen([](const NSEventValue& e) {
    const auto* s = std::get_if<NSEventValue::ScrollWheelEvent>(&e.eventType);
    return e.type == NSEventType::scrollWheel && s && s->deltaY == 1;
  }));
  EXPECT_FALSE(has(pointer->items(), [](const NSEventValue& e) {
    return mouse(e) && mouse(e)->buttonNumber > 2;
  })) << "a wheel step came as a button";

  // Keys typed into another application and into this process's own window: none arrives, and
  // the click after them shows that everything before it has been delivered.
  ASSERT_TRUE(testsupport::bringToFront(mousepad.pid(), dispatching));
  x11::typeCombination(*input, 'b', 0);
  ASSERT_TRUE(activate(&window));
  field->setFocus();
  x11::typeCombination(*input, 'a', 0);
  ASSERT_TRUE(pump([&] { return field->text() == "a"; })) << field->text().toStdString();
  const QPoint onField = field->mapToGlobal(field->rect().center());
  ASSERT_TRUE(testsupport::clickAt(*input, onField.x(), onField.y()));
  EXPECT_TRUE(seen([](const NSEventValue& e) { return e.type == NSEventType::leftMouseUp; }));
  EXPECT_TRUE(keys.items().empty()) << keys.items().size() << " key events";
  EXPECT_FALSE(has(pointer->items(), [](const NSEventValue& e) { return e.keyEvent(); }));

  // Ending the stream ends its monitor but keeps the pointer connection and its thread: the next
  // stream (the panel's next showing) opens no connection and starts no thread, and still sees
  // the pointer from its start.
  const int withMonitor = xClients(*input);
  const auto pointerThreads = testsupport::threadsNamed(getpid(), "raw-pointer");
  ASSERT_EQ(pointerThreads.size(), 1u);
  pointer.reset();
  pointer = std::make_unique<desktoptest::Collector<NSEventValue>>(
      client.globalEvents(eventTypeMask(NSEventType::leftMouseUp)));
  ASSERT_TRUE(testsupport::clickAt(*input, onField.x(), onField.y()));
  EXPECT_TRUE(seen([](const NSEventValue& e) { return e.type == NSEventType::leftMouseUp; }))
      << "the next stream saw no click";
  EXPECT_EQ(testsupport::threadsNamed(getpid(), "raw-pointer"), pointerThreads)
      << "the next stream started a pointer thread of its own";
  EXPECT_EQ(xClients(*input), withMonitor);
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
