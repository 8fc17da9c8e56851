// Change events: registered with the registry, noted as they arrive, handed to the handler from the
// backend loop.

#include "Platform/Accessibility/Internal/Backend.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>

#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kInvalidatingEvents[] = {
    "object:children-changed",
    "object:state-changed",
    "object:property-change:accessible-name",
};

// While anyone listens, every accessible application of the desktop sends these events, and GTK's
// bridge hands every key event to the registry and waits before the application handles it. So
// they are listened to only while a snapshot can need dropping: from a read's start until no
// snapshot has been fresh and no read under way for this long (the next read of an open panel
// or a command's walk comes well within it).
constexpr auto kListeningLinger = std::chrono::milliseconds(1000);
constexpr guint kListeningCheckMs = 250;
// Qt's bridge holds each key while it asks the registry about it (up to 100 ms), and once nobody
// listens it lets the next keys straight through: a key it still held then reaches its window
// after the ones typed behind it. The registry's word reaches each application some time after
// the events stop, so the events stay while the keyboard is in a window of this process (its
// bridge is Qt's), and otherwise stop in a pause of the user's input of at least this long.
constexpr auto kQuietBeforeStopping = std::chrono::milliseconds(400);

// Whether stopping now could reorder keys typed into a Qt application. Without a display nothing
// is in the way; without the server's idle time only the focus tells.
bool keysInTheWay() {
  const auto c = backendXConnection();
  if (!c) return false;
  // The idle time first: one request, where the focus takes several.
  if (const auto idle = x11::timeSinceLastInput(*c); idle && *idle < kQuietBeforeStopping)
    return true;
  return x11::keyboardFocusPid(*c) == getpid();
}

// The task-locals key of an UnwatchedRead's id.
const void* unwatchedReadKey() {
  static const char key = 0;
  return &key;
}

std::atomic<std::uint64_t> lastUnwatchedRead{0};

}  // namespace

std::uint64_t Backend::callerUnwatchedRead() {
  const auto locals = currentTaskLocals();
  if (!locals) return 0;
  const auto id = locals->get(unwatchedReadKey());
  return id ? *static_cast<const std::uint64_t*>(id.get()) : 0;
}

void Backend::endUnwatchedRead(std::uint64_t id) {
  posted_.post([this, id] {
    std::lock_guard lock(snapshotsMutex_);
    for (auto& [bus, app] : applications_)
      if (app.unwatchedSnapshot.unwatchedRead == id) app.unwatchedSnapshot = {};
  });
}

void Backend::listenForInvalidation() {
  invalidationNeededAt_ = Clock::now();
  if (invalidationListening_) return;
  invalidationListening_ = true;
  for (const char* type : kInvalidatingEvents) retainEventType(type);
  // Opened with the first read rather than by the first check that asks it: a panel shown again
  // opens no connection.
  backendXConnection();
  // The toolkits hear of the registration from a signal the registry sends before it answers
  // what is asked after it: once it has answered, a change during the read that follows is sent.
  // Not counted in the statistics, which compare what reads ask whether or not they start this.
  if (bus_) {
    const auto sent = statistics_.messagesSent;
    call(methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                    "org.a11y.atspi.Registry", "GetRegisteredEvents"),
         "org.a11y.atspi.Registry", static_cast<int>(kListeningLinger.count()));
    statistics_.messagesSent = sent;
  }
  repeatOnLoop(kListeningCheckMs, &Backend::stopListeningWhenIdle);
}

bool Backend::stopListeningWhenIdle() {
  requireBackendThread("stopListeningWhenIdle");
  const auto now = Clock::now();
  {
    std::lock_guard lock(snapshotsMutex_);
    for (const auto& [bus, app] : applications_)
      if (app.reads > 0 || isFresh(app.snapshot, now)) invalidationNeededAt_ = now;
  }
  if (now - invalidationNeededAt_ < kListeningLinger || keysInTheWay()) return true;
  {
    // Readers on other threads use only fresh snapshots, and every snapshot is dropped here
    // before the events stop. Snapshots are made on this thread only, so none became fresh since.
    std::lock_guard lock(snapshotsMutex_);
    for (auto& [bus, app] : applications_) app.snapshot = {};
  }
  invalidationListening_ = false;
  for (const char* type : kInvalidatingEvents) releaseEventType(type);
  return false;
}

void Backend::registerEventType(const std::string& type, bool listen) {
  const auto rule = matchRuleForEventType(type);
  if (!bus_ || !rule) return;
  // The registry tells the toolkits which events anyone listens to; they send only those.
  auto m = methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                      "org.a11y.atspi.Registry", listen ? "RegisterEvent" : "DeregisterEvent");
  appendString(m.get(), type);
  dbus_connection_send(bus_, m.get(), nullptr);
  if (listen)
    dbus_bus_add_match(bus_, rule->c_str(), nullptr);
  else
    dbus_bus_remove_match(bus_, rule->c_str(), nullptr);
}

void Backend::retainEventType(const std::string& type) {
  requireBackendThread("retainEventType");
  if (eventTypes_[type]++ == 0) registerEventType(type, true);
}

void Backend::releaseEventType(const std::string& type) {
  requireBackendThread("releaseEventType");
  auto it = eventTypes_.find(type);
  if (it == eventTypes_.end() || --it->second > 0) return;
  eventTypes_.erase(it);
  registerEventType(type, false);
}

void Backend::noteEvent(Event event) {
  requireBackendThread("noteEvent");
  for (const char* invalidating : kInvalidatingEvents)
    if (event.type.rfind(invalidating, 0) == 0) {
      noteChange(event.source);
      break;
    }
  if (!eventHandler_) return;
  pendingEvents_.push_back(std::move(event));
  if (eventDeliveryScheduled_) return;
  eventDeliveryScheduled_ = true;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer backend) -> gboolean {
        static_cast<Backend*>(backend)->deliverEvents();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
}

void Backend::deliverEvents() {
  requireBackendThread("deliverEvents");
  eventDeliveryScheduled_ = false;
  // The handler may call applications, whose replies dispatch more events into the queue.
  while (!pendingEvents_.empty()) {
    const Event event = std::move(pendingEvents_.front());
    pendingEvents_.pop_front();
    if (eventHandler_) eventHandler_(event.type, event.source, event.detail1);
  }
}

}  // namespace platform::ax::detail

namespace platform::ax {

UnwatchedRead::UnwatchedRead() : id_(detail::lastUnwatchedRead.fetch_add(1) + 1) {}

UnwatchedRead::~UnwatchedRead() {
  detail::Backend::shared().endUnwatchedRead(id_);
}

platform::TaskLocalsPtr UnwatchedRead::locals() const {
  auto base = currentTaskLocals();
  if (!base) base = std::make_shared<const TaskLocals>();
  return base->with(detail::unwatchedReadKey(), std::make_shared<const std::uint64_t>(id_));
}

}  // namespace platform::ax
