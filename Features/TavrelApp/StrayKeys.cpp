#include "Features/TavrelApp/StrayKeys.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/KeyboardHandOff.h"
#include "QuorKit/Dependencies/EarlierInput.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace Tavrel {

namespace {

namespace handoff = platform::x11::handoff;
using platform::x11::TypedKey;

// Qt reads a whole batch of X events before it hands any to a widget, so the keys typed right
// after Return are seen here before the panel has handled the Return. They are kept aside until
// the panel has handled it, however long that takes on a busy machine (up to
// kReturnSettleLimit): a panel the Return hid gives them to the press, a panel that still shows
// gets them back, in order.
class StrayKeyFilter final : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit StrayKeyFilter(std::function<bool()> panelStays) : panelStays_(std::move(panelStays)) {
    QuorKit::withRequestConnection([this](platform::x11::Connection& c) {
      returns_ = platform::x11::keycodesOf(c, {XK_Return, XK_KP_Enter});
      return true;
    });
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = generic->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    const bool sent = (generic->response_type & 0x80) != 0;
    if (!sent && window_ != 0 && key->event == window_) {
      kept_.push_back(typed(*key, type));
      return true;
    }
    if (hidden(key->event) || (!sent && stillGoing(key->event))) {
      toPress({typed(*key, type)});
      return true;
    }
    // Only a Return in the panel can start a press: not one in a menu of Tavrel's own (a popup
    // over the panel), nor in another window while the panel is away.
    if (!sent && window_ == 0 && type == XCB_KEY_PRESS && returns_.contains(key->detail) &&
        panelStays_() && isPanelCandidate(key->event)) {
      window_ = key->event;
      kept_.clear();
      // A hot key read after it waits for the panel to act on it.
      beingHandled_.emplace();
      // Settles once the panel has handled this Return (eventFilter), or at the limit.
      const unsigned generation = ++generation_;
      QCoreApplication::instance()->installEventFilter(this);
      QTimer::singleShot(handoff::kReturnSettleLimit, this, [this, generation] {
        if (generation == generation_) settle();
      });
    }
    return false;
  }

  // Sees the Return on its way to the panel's window: the panel acts on it (chooses to hide,
  // starts the press) before control comes back to the event loop, and only then does it settle.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (window_ == 0 || event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    // A widget's turn, not the window's: an input method may take the key at the window and
    // hand it back later.
    const QWidget* widget = static_cast<QWidget*>(watched)->window();
    const auto key = static_cast<QKeyEvent*>(event)->key();
    if (widget->windowHandle() == nullptr || widget->windowHandle()->winId() != window_ ||
        (key != Qt::Key_Return && key != Qt::Key_Enter))
      return false;
    QCoreApplication::instance()->removeEventFilter(this);
    const unsigned generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
      if (generation == generation_) settle();
    });
    return false;
  }

 private:
  static TypedKey typed(const xcb_key_press_event_t& key, std::uint8_t type) {
    return {key.detail, type == XCB_KEY_PRESS, key.state, key.time, false};
  }
  static void toPress(std::vector<TypedKey> keys) {
    if (keys.empty()) return;
    platform::dependency<QuorKit::KeyboardHandOffClient>().strayKeys(std::move(keys));
  }

  void settle() {
    ++generation_;
    QCoreApplication::instance()->removeEventFilter(this);
    const xcb_window_t window = std::exchange(window_, 0);
    beingHandled_.reset();
    going_ = window;
    settledAt_ = std::chrono::steady_clock::now();
    std::vector<TypedKey> kept = std::exchange(kept_, {});
    // The panel may still be on screen as it goes: what it chose counts.
    if (hidden(window) || !panelStays_()) {
      toPress(std::move(kept));
      return;
    }
    // The panel still shows: what was typed after Return is its own.
    if (!kept.empty())
      platform::dependency<QuorKit::KeyboardHandOffClient>().sendToWindow(window, std::move(kept));
  }

  // Keys Qt reads just after the Return settled, for a panel that goes but still shows a moment:
  // they were typed after the Return, for what the press opens.
  bool stillGoing(xcb_window_t window) const {
    return window == going_ &&
           std::chrono::steady_clock::now() - settledAt_ < handoff::kStrayKeyWindow &&
           !panelStays_();
  }

  static QWindow* windowOf(xcb_window_t window) {
    for (QWindow* w : QGuiApplication::allWindows())
      if (w->handle() != nullptr && w->winId() == window) return w;
    return nullptr;
  }
  static bool isPanelCandidate(xcb_window_t window) {
    const QWindow* w = windowOf(window);
    return w != nullptr && w->type() != Qt::Popup && w->type() != Qt::ToolTip;
  }
  // A window of this process that is no longer shown; windows of other processes are not ours
  // to judge.
  static bool hidden(xcb_window_t window) {
    QWindow* w = windowOf(window);
    return w != nullptr && !w->isVisible();
  }

  std::function<bool()> panelStays_;
  std::set<KeyCode> returns_;
  xcb_window_t window_ = 0;     // the window Return was typed in, until it settles
  std::vector<TypedKey> kept_;  // what Qt read for it meanwhile
  xcb_window_t going_ = 0;      // that window once settled, for kStrayKeyWindow
  std::chrono::steady_clock::time_point settledAt_;
  unsigned generation_ = 0;  // of the Return being settled; an older timer does nothing
  std::optional<QuorKit::InputBeingHandled> beingHandled_;  // while a Return settles
};

}  // namespace

void catchStrayKeys(std::function<bool()> panelStays) {
  static StrayKeyFilter* filter = nullptr;
  if (filter != nullptr || QGuiApplication::platformName() != "xcb") return;
  filter = new StrayKeyFilter(std::move(panelStays));
  QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace Tavrel
