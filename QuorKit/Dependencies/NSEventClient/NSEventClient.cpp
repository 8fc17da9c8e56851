#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>
#include <QWindow>
#include <map>
#include <memory>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/Keyboard.h"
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
    auto [stream, continuation] = platform::AsyncStream<NSEventValue>::makeStream();
    if (!app()) return std::move(stream);  // no monitor: yields nothing, removes nothing
    auto* filter =
        new WindowEventFilter(mask, [continuation](QObject*, QEvent*, const NSEventValue& v) {
          continuation.yield(v);
          return false;
        });
    app()->installEventFilter(filter);
    QPointer<WindowEventFilter> guard(filter);
    // The stream may end on any thread; the monitor belongs to the main thread, so its removal
    // is sent there.
    continuation.onTermination([guard](platform::StreamTermination) {
      platform::mainExecutor().post([guard] {
        if (guard) delete guard.data();
      });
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
