#include "Features/TavrelApp/StrayKeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include "Platform/X11/TypeAheadHold.h"

namespace Tavrel {

namespace {

class StrayKeyFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    // Sent events (the hot key's hand-off sends the panel its held keys) are the program's own.
    const std::uint8_t type = generic->response_type;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (!hidden(key->event)) return false;
    platform::x11::TypeAheadHold::adoptStrayKey(
        {key->detail, type == XCB_KEY_PRESS, key->state, key->time, false});
    return true;
  }

 private:
  // A window of this process that is no longer shown; windows of other processes are not ours
  // to judge.
  static bool hidden(xcb_window_t window) {
    for (QWindow* w : QGuiApplication::allWindows())
      if (w->handle() != nullptr && w->winId() == window) return !w->isVisible();
    return false;
  }
};

}  // namespace

void catchStrayKeys() {
  static StrayKeyFilter* filter = nullptr;
  if (filter != nullptr || QGuiApplication::platformName() != "xcb") return;
  filter = new StrayKeyFilter;
  QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace Tavrel
