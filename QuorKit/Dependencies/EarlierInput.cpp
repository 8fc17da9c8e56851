/*
 * Holds back a callback until the input that the X server queued before the request has been read
 * and acted on. A request stores its callback under a rising number and sends a client message
 * with that number to a private window. When the message comes back through Qt's native event
 * filter, the callback goes to the main executor, or to a second list while an InputBeingHandled
 * object is alive. The last such object to go empties that list. The counter and both queues have
 * no lock, which is why everything must stay on the main thread.
 */
#include "QuorKit/Dependencies/EarlierInput.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Executor.h"

namespace QuorKit {

namespace {

constexpr char kMarkName[] = "_TAVREL_INPUT_MARK";

// Input read and not acted on yet (InputBeingHandled), and what waits for it.
int beingHandled = 0;
// Callbacks whose mark is already back but which arrived while beingHandled was above zero. The
// destructor of the last InputBeingHandled hands them on.
std::vector<std::function<void()>>& waitingForInput() {
  static std::vector<std::function<void()>> waiting;
  return waiting;
}

// After the input being handled now, or on the next turn of the event loop.
void whenNothingBeingHandled(std::function<void()> then) {
  if (beingHandled > 0) {
    waitingForInput().push_back(std::move(then));
  } else {
    platform::mainExecutor().post(std::move(then));
  }
}

// An unmapped window on Qt's connection: a client message sent to it with no event mask comes back
// to Qt's connection, after every event the server queued for it before.
class InputMarks final : public QAbstractNativeEventFilter {
 public:
  // None off X11 (or before Qt's connection exists).
  static InputMarks* shared() {
    // The lambda runs once and its answer is kept, a null one included, so the first call has to
    // come after Qt has connected. The object is not deleted, because the filter stays installed.
    static InputMarks* marks = [] {
      auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
      xcb_connection_t* c = x11 ? x11->connection() : nullptr;
      if (c == nullptr || xcb_connection_has_error(c) != 0)
        return static_cast<InputMarks*>(nullptr);
      auto* made = new InputMarks(c);
      QCoreApplication::instance()->installNativeEventFilter(made);
      return made;
    }();
    return marks;
  }

  void send(std::function<void()> then) {
    // Stored before the message is sent. Numbers only go up here, so the front of waiting_ holds
    // the oldest one, which nativeEventFilter relies on.
    waiting_.emplace_back(++sent_, std::move(then));
    xcb_client_message_event_t mark{};
    mark.response_type = XCB_CLIENT_MESSAGE;
    mark.format = 32;
    mark.window = window_;
    mark.type = type_;
    mark.data.data32[0] = sent_;
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
    // xcb buffers requests; without the flush the mark could stay in the output buffer and `then`
    // would keep waiting.
    xcb_flush(c_);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    // The server sets the top bit of the type on events made by a send request, as marks are, so
    // it is masked off before comparing.
    if ((generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* mark = static_cast<const xcb_client_message_event_t*>(message);
    if (mark->window != window_ || mark->type != type_) return false;
    const std::uint32_t number = mark->data.data32[0];
    // Releases everything up to the number that came back: with 4, 5 and 6 waiting, mark 5 lets 4
    // and 5 go and leaves 6.
    while (!waiting_.empty() && waiting_.front().first <= number) {
      whenNothingBeingHandled(std::move(waiting_.front().second));
      waiting_.pop_front();
    }
    return true;
  }

 private:
  explicit InputMarks(xcb_connection_t* c) : c_(c), window_(xcb_generate_id(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto cookie = xcb_intern_atom(c, 0, sizeof kMarkName - 1, kMarkName);
    if (auto* reply = xcb_intern_atom_reply(c, cookie, nullptr)) {
      type_ = reply->atom;
      std::free(reply);
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t type_ = XCB_ATOM_NONE;
  std::uint32_t sent_ = 0;
  std::deque<std::pair<std::uint32_t, std::function<void()>>> waiting_;
};

}  // namespace

void whenEarlierInputHandled(std::function<void()> then) {
  if (InputMarks* marks = InputMarks::shared()) {
    marks->send(std::move(then));
    return;
  }
  whenNothingBeingHandled(std::move(then));
}

InputBeingHandled::InputBeingHandled() {
  ++beingHandled;
}

InputBeingHandled::~InputBeingHandled() {
  // Objects may overlap: with two alive, the first to go takes the count from 2 to 1 and releases
  // nothing.
  if (--beingHandled > 0) return;
  for (auto& then : std::exchange(waitingForInput(), {}))
    platform::mainExecutor().post(std::move(then));
}

}  // namespace QuorKit
