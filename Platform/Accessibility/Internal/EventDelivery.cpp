// Change events: registered with the registry, noted as they arrive, handed to the handler from the
// backend loop.

#include "Platform/Accessibility/Internal/Snapshots.h"

#include "Platform/Accessibility/Internal/Backend.h"

#include <glib.h>

#include <atomic>
#include <mutex>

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

// Whether the change events may stop now; installed by the keyboard side, which knows when
// stopping would get in the way of keys. Without it nothing is in the way.
std::mutex& mayStopMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::function<bool()>& mayStop() {
  static auto* predicate = new std::function<bool()>();
  return *predicate;
}

bool changeEventsMayStop() {
  std::function<bool()> predicate;
  {
    std::lock_guard lock(mayStopMutex());
    predicate = mayStop();
  }
  return !predicate || predicate();
}

// The task-locals key of an UnwatchedRead's id.
const void* unwatchedReadKey() {
  static const char key = 0;
  return &key;
}

std::atomic<std::uint64_t> lastUnwatchedRead{0};

std::uint64_t unwatchedReadOf(const TaskLocalsPtr& locals) {
  if (!locals) return 0;
  const auto id = locals->get(unwatchedReadKey());
  return id ? *static_cast<const std::uint64_t*>(id.get()) : 0;
}

}  // namespace

std::uint64_t Snapshots::callerUnwatchedRead() {
  return unwatchedReadOf(currentTaskLocals());
}

std::uint64_t Snapshots::servingUnwatchedRead() const {
  return unwatchedReadOf(transport_.servingLocals());
}

void Snapshots::endUnwatchedRead(std::uint64_t id) {
  transport_.post([this, id] {
    std::lock_guard lock(mutex_);
    for (auto& [bus, app] : records_)
      if (app.unwatchedSnapshot.unwatchedRead == id) app.unwatchedSnapshot = {};
  });
}

void Snapshots::listenForInvalidation() {
  invalidationNeededAt_ = Clock::now();
  if (invalidationListening_) return;
  invalidationListening_ = true;
  for (const char* type : kInvalidatingEvents) retainEventType(type);
  // The toolkits hear of the registration from a signal the registry sends before it answers
  // what is asked after it: once it has answered, a change during the read that follows is sent.
  // Not counted in the statistics, which compare what reads ask whether or not they start this.
  if (transport_.isConnected()) {
    const auto sent = transport_.statistics().messagesSent;
    transport_.call(methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                               "org.a11y.atspi.Registry", "GetRegisteredEvents"),
                    "org.a11y.atspi.Registry", static_cast<int>(kListeningLinger.count()));
    transport_.statistics().messagesSent = sent;
  }
  transport_.repeatOnLoop(kListeningCheckMs, [this] { return stopListeningWhenIdle(); });
}

bool Snapshots::stopListeningWhenIdle() {
  transport_.requireBackendThread("stopListeningWhenIdle");
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [bus, app] : records_)
      if (app.reads > 0 || isFresh(app.snapshot, now)) invalidationNeededAt_ = now;
  }
  if (now - invalidationNeededAt_ < kListeningLinger || !changeEventsMayStop()) return true;
  {
    // Readers on other threads use only fresh snapshots, and every snapshot is dropped here
    // before the events stop. Snapshots are made on this thread only, so none became fresh since.
    std::lock_guard lock(mutex_);
    for (auto& [bus, app] : records_) app.snapshot = {};
  }
  invalidationListening_ = false;
  for (const char* type : kInvalidatingEvents) releaseEventType(type);
  return false;
}

void Snapshots::registerEventType(const std::string& type, bool listen) {
  const auto rule = matchRuleForEventType(type);
  if (!transport_.isConnected() || !rule) return;
  // The registry tells the toolkits which events anyone listens to; they send only those.
  auto m = methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                      "org.a11y.atspi.Registry", listen ? "RegisterEvent" : "DeregisterEvent");
  appendString(m.get(), type);
  transport_.send(m);
  if (listen)
    transport_.addMatch(*rule);
  else
    transport_.removeMatch(*rule);
}

void Snapshots::retainEventType(const std::string& type) {
  transport_.requireBackendThread("retainEventType");
  if (eventTypes_[type]++ == 0) registerEventType(type, true);
}

void Snapshots::releaseEventType(const std::string& type) {
  transport_.requireBackendThread("releaseEventType");
  auto it = eventTypes_.find(type);
  if (it == eventTypes_.end() || --it->second > 0) return;
  eventTypes_.erase(it);
  registerEventType(type, false);
}

void Snapshots::noteEvent(Event event) {
  transport_.requireBackendThread("noteEvent");
  for (const char* invalidating : kInvalidatingEvents)
    if (event.type.rfind(invalidating, 0) == 0) {
      noteChange(event.source);
      break;
    }
  if (!eventHandler_) return;
  pendingEvents_.push_back(std::move(event));
  if (eventDeliveryScheduled_) return;
  eventDeliveryScheduled_ = true;
  transport_.whenIdle([this] { deliverEvents(); });
}

void Snapshots::connected() {
  for (const auto& [type, count] : eventTypes_) registerEventType(type, true);
}

void Snapshots::signal(DBusMessage* message) {
  if (auto event = eventFromSignal(message)) noteEvent(std::move(*event));
}

void Snapshots::deliverEvents() {
  transport_.requireBackendThread("deliverEvents");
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
  detail::Backend::shared().snapshots.endUnwatchedRead(id_);
}

void setChangeEventsMayStop(std::function<bool()> mayStop) {
  std::lock_guard lock(detail::mayStopMutex());
  detail::mayStop() = std::move(mayStop);
}

platform::TaskLocalsPtr UnwatchedRead::locals() const {
  auto base = currentTaskLocals();
  if (!base) base = std::make_shared<const TaskLocals>();
  return base->with(detail::unwatchedReadKey(), std::make_shared<const std::uint64_t>(id_));
}

}  // namespace platform::ax
