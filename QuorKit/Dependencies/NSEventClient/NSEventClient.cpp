#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QUuid>
#include <QWindow>
#include <atomic>
#include <map>
#include <memory>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/RawPointer.h"
#include "QuorKit/Dependencies/NSEventClient/GlobalPointerEvents.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

namespace {

// X server defaults, for a process without a display.
constexpr unsigned kDefaultRepeatDelayMs = 660;
constexpr unsigned kDefaultRepeatIntervalMs = 40;

std::string newUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Sees the input events that Qt delivers to this process's top-level windows. Events reach the
// QWindow before its widgets, so each event is seen once.
class WindowEventFilter final : public QObject {
 public:
  using Callback = std::function<bool(QObject* receiver, QEvent* event, const NSEventValue&)>;
  WindowEventFilter(NSEventTypeMask mask, Callback callback)
      : mask_(mask), callback_(std::move(callback)) {}

  bool eventFilter(QObject* receiver, QEvent* event) override {
    auto* window = qobject_cast<QWindow*>(receiver);
    if (!window) return false;
    auto value = NSEventValue::init(*event, window);
    if (value.type == 0 || value.type >= 64 || !(mask_ & eventTypeMask(value.type))) return false;
    return callback_(receiver, event, value);
  }

 private:
  NSEventTypeMask mask_;
  Callback callback_;
};

// UUID -> local monitor; main thread only.
std::map<std::string, QPointer<WindowEventFilter>>& localMonitors() {
  static std::map<std::string, QPointer<WindowEventFilter>> table;
  return table;
}

QCoreApplication* app() {
  return QCoreApplication::instance();
}

// The event types a global monitor can deliver: the pointer's.
constexpr NSEventTypeMask kPointerEventsMask =
    eventTypeMask(NSEventType::leftMouseDown) | eventTypeMask(NSEventType::leftMouseUp) |
    eventTypeMask(NSEventType::rightMouseDown) | eventTypeMask(NSEventType::rightMouseUp) |
    eventTypeMask(NSEventType::mouseMoved) | eventTypeMask(NSEventType::leftMouseDragged) |
    eventTypeMask(NSEventType::rightMouseDragged) | eventTypeMask(NSEventType::scrollWheel) |
    eventTypeMask(NSEventType::otherMouseDown) | eventTypeMask(NSEventType::otherMouseUp) |
    eventTypeMask(NSEventType::otherMouseDragged);

// From the root window's pixels to screen coordinates, as mouseLocation gives them. The screens
// are read now, on the calling (main) thread; the converter runs on the monitor's thread.
std::function<CGPoint(int, int)> screenPointConverter() {
  if (qobject_cast<QGuiApplication*>(app()) && QGuiApplication::primaryScreen()) {
    const QRectF primary = primaryScreenGeometry();
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    return [primary, ratio](int x, int y) {
      return toScreenSpace(QPointF(x / ratio, y / ratio), primary);
    };
  }
  // Without a GUI application: the root window stands for the primary screen.
  const int height =
      withRequestConnectionOr<std::pair<int, int>>({0, 0}, [](x11::Connection& conn) {
        return x11::rootSize(conn);
      }).second;
  return [height](int x, int y) { return CGPoint{double(x), double(height - y)}; };
}

}  // namespace

NSEventClient::NSEventClient()
    : keyRepeatDelay(platform::unimplemented<double()>("NSEventClient.keyRepeatDelay", 0.0)),
      keyRepeatInterval(platform::unimplemented<double()>("NSEventClient.keyRepeatInterval", 0.0)),
      mouseLocation(platform::unimplemented<CGPoint()>("NSEventClient.mouseLocation", CGPoint{})),
      globalEvents(platform::unimplemented<platform::AsyncStream<NSEventValue>(NSEventTypeMask)>(
          "NSEventClient.globalEvents")),
      addLocalMonitor(platform::unimplemented<std::string(NSEventTypeMask, LocalEventHandler)>(
          "NSEventClient.addLocalMonitor", [] { return newUUID(); })),
      removeMonitor(platform::unimplemented<void(std::string)>("NSEventClient.removeMonitor")) {}

NSEventClient NSEventClient::liveValue() {
  NSEventClient c;
  c.keyRepeatDelay = [] {
    auto r = withRequestConnectionOr<std::optional<x11::AutoRepeat>>(
        std::nullopt, [](x11::Connection& conn) { return x11::autoRepeat(conn); });
    return (r ? r->delayMs : kDefaultRepeatDelayMs) / 1000.0;
  };
  c.keyRepeatInterval = [] {
    auto r = withRequestConnectionOr<std::optional<x11::AutoRepeat>>(
        std::nullopt, [](x11::Connection& conn) { return x11::autoRepeat(conn); });
    return (r ? r->intervalMs : kDefaultRepeatIntervalMs) / 1000.0;
  };
  c.mouseLocation = [] {
    if (qobject_cast<QGuiApplication*>(app()))
      return toScreenSpace(QPointF(QCursor::pos()), primaryScreenGeometry());
    // Without a GUI application: the root window stands for the primary screen.
    return withRequestConnectionOr<CGPoint>(CGPoint{}, [](x11::Connection& conn) {
      auto p = x11::pointerPosition(conn);
      auto [w, h] = x11::rootSize(conn);
      (void)w;
      return p ? CGPoint{double(p->first), double(h - p->second)} : CGPoint{};
    });
  };
  c.globalEvents = [](NSEventTypeMask mask) {
    auto made = platform::AsyncStream<NSEventValue>::makeStream();
    auto& stream = made.stream;
    auto continuation = made.continuation;  // captured below, so not a structured binding
    // Keys are left out: no monitor of keys typed into other applications is made. Without a
    // monitor the stream yields nothing and removes nothing.
    if (!(mask & kPointerEventsMask)) return std::move(stream);
    const auto masks = withRequestConnectionOr<x11::ModifierMasks>(
        x11::ModifierMasks{}, [](x11::Connection& conn) { return x11::readModifierMasks(conn); });
    const auto toScreen = screenPointConverter();
    auto eventNumber = std::make_shared<std::atomic<std::int64_t>>(0);
    auto monitor = x11::RawPointerMonitor::start(
        [continuation, mask, masks, toScreen, eventNumber](const x11::RawPointerEvent& e) {
          const auto value =
              globalPointerEventValue(e, masks, toScreen(e.rootX, e.rootY), ++*eventNumber);
          if (value && (mask & eventTypeMask(value->type))) continuation.yield(*value);
        });
    if (!monitor) return std::move(stream);
    // The monitor ends off the thread that ends the stream: ending it waits for the pointer
    // thread, and the main thread (the panel hiding) need not. The stream yields nothing once
    // ended, and the pointer connection deselects raw events once its last monitor is gone.
    std::shared_ptr<x11::RawPointerMonitor> owned(std::move(monitor));
    continuation.onTermination([owned](platform::StreamTermination) mutable {
      platform::backgroundExecutor().post([owned = std::move(owned)]() mutable { owned.reset(); });
    });
    return std::move(stream);
  };
  c.addLocalMonitor = [](NSEventTypeMask mask, LocalEventHandler handler) {
    auto id = newUUID();
    if (!app()) return id;
    auto* filter = new WindowEventFilter(
        mask,
        [handler = std::move(handler)](QObject* receiver, QEvent* event, const NSEventValue&) {
          QEvent* result = handler(event);
          if (result == event) return false;
          if (result) QCoreApplication::sendEvent(receiver, result);
          return true;
        });
    app()->installEventFilter(filter);
    localMonitors()[id] = filter;
    return id;
  };
  c.removeMonitor = [](std::string id) {
    auto it = localMonitors().find(id);
    if (it == localMonitors().end()) return;
    QPointer<WindowEventFilter> filter = it->second;
    localMonitors().erase(it);
    delete filter.data();
  };
  return c;
}

}  // namespace QuorKit
