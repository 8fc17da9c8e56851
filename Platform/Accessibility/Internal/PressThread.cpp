#include "Platform/Accessibility/Internal/PressThread.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/ElementActions.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long asking the bus daemon whether a name has an owner may take, and how often a wait for
// an answer looks whether its caller gave up: as on the backend's connection.
constexpr int kBusDaemonTimeoutMs = 1000;
constexpr int kCancellationPollMs = 100;

long long millisOf(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// PressThread::waitingSince as a count of the steady clock, 0 for none.
std::atomic<Clock::rep> waitingSinceCount{0};

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::accessibility);
  return log;
}

// A press's calls over the press thread's connection, each waiting for its answer, counted against
// the press's budget for waits: once it is spent nothing more is sent. A call the application
// leaves unanswered in time, or one whose
// caller gave up, stops the session, and the backend is told, as its own calls would have told
// it. A lost connection fails the call as the bus's (kAXErrorAPIDisabled), not as the
// application's silence.
class PressConnectionSession final : public CallingSession {
 public:
  PressConnectionSession(PressThread& thread, Backend& backend, int timeoutMs,
                         std::shared_ptr<platform::TaskState> caller,
                         std::shared_ptr<const PressCallBudget> budget = nullptr)
      : thread_(thread),
        backend_(backend),
        timeoutMs_(timeoutMs),
        caller_(std::move(caller)),
        budget_(std::move(budget)) {}

 private:
  Reply call(Message message, const std::string& bus, std::optional<int> timeoutMs) override {
    return callFor(std::move(message), bus, std::min(timeoutMs_, timeoutMs.value_or(timeoutMs_)),
                   true);
  }
  Reply callAnswerOptional(Message message, const std::string& bus, int timeoutMs) override {
    return callFor(std::move(message), bus, std::min(timeoutMs_, timeoutMs), false);
  }

  // `silenceCounts`: a missing answer means the application stopped answering.
  Reply callFor(Message message, const std::string& bus, int timeoutMs, bool silenceCounts) {
    Reply out;
    if (budget_ && budget_->spent()) {
      // The press has waited its time on this application: nothing more is sent.
      out.error = kAXErrorCannotComplete;
      stopUnanswered(bus);
      return out;
    }
    const auto sent = Clock::now();
    auto answer = thread_.call(message.get(), timeoutMs, caller_.get());
    if (budget_) budget_->spend(Clock::now() - sent);
    switch (answer.outcome) {
      case PressThread::Outcome::answered:
        break;
      case PressThread::Outcome::unanswered:
        out.errorName = DBUS_ERROR_NO_REPLY;
        out.error = callError(out.errorName, "", [&] { return !nameHasOwner(bus); });
        if (out.error == kAXErrorCannotComplete && silenceCounts) {
          silentForATimeout_ = silentForATimeout_ || timeoutMs >= timeoutMs_;
          stopUnanswered(bus);
        }
        return out;
      case PressThread::Outcome::cancelled:
        // Nobody waits for the press any more: nothing more is asked.
        unanswered_ = true;
        out.errorName = DBUS_ERROR_NO_REPLY;
        out.error = kAXErrorCannotComplete;
        return out;
      case PressThread::Outcome::lost:
        out.errorName = DBUS_ERROR_DISCONNECTED;
        out.error = kAXErrorAPIDisabled;
        return out;
    }
    if (dbus_message_get_type(answer.reply.get()) != DBUS_MESSAGE_TYPE_ERROR) {
      out.message = std::move(answer.reply);
      return out;
    }
    const char* name = dbus_message_get_error_name(answer.reply.get());
    const char* text = nullptr;
    dbus_message_get_args(answer.reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    out.errorName = name ? name : "";
    out.error = callError(out.errorName, text ? text : "", [&] { return !nameHasOwner(bus); });
    return out;
  }

  bool wentUnanswered(const std::string& /*bus*/) override { return unanswered_; }
  bool wentSilentForATimeout() const override { return silentForATimeout_; }

  void stopUnanswered(const std::string& bus) {
    unanswered_ = true;
    Backend& backend = backend_;
    backend_.transport.post([&backend, bus] { backend.transport.noteUnanswered(bus); });
  }

  // Whether `bus` still has an owner; true when the bus daemon cannot tell.
  bool nameHasOwner(const std::string& bus) {
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                           "NameHasOwner"));
    appendString(m.get(), bus);
    const auto answer = thread_.call(m.get(), kBusDaemonTimeoutMs, nullptr);
    if (answer.outcome != PressThread::Outcome::answered) return true;
    return readBool(answer.reply.get()).value_or(true);
  }

  PressThread& thread_;
  Backend& backend_;
  const int timeoutMs_;
  const std::shared_ptr<platform::TaskState> caller_;
  const std::shared_ptr<const PressCallBudget> budget_;
  bool unanswered_ = false;
  bool silentForATimeout_ = false;
};

}  // namespace

PressThread& PressThread::shared() {
  static auto* thread = new PressThread(true);
  return *thread;
}

PressThread::Closing PressThread::closeLater(
    Backend& backend, const PressRequest& press,
    std::function<void(PressThread&, MenuSession&, const ClosingProgress& progress)> work) {
  static auto* closing = new PressThread(false);
  struct Signal {
    std::promise<void> promise;
    std::once_flag once;
    void set() {
      std::call_once(once, [this] { promise.set_value(); });
    }
  };
  auto answered = std::make_shared<Signal>();
  auto settled = std::make_shared<Signal>();
  Closing futures{answered->promise.get_future(), settled->promise.get_future()};
  closing->post([&backend, address = press.busAddress, timeoutMs = press.timeoutMs,
                 work = std::move(work), answered, settled] {
    if (closing->connectTo(address)) {
      PressConnectionSession session(*closing, backend, timeoutMs, nullptr);
      work(*closing, session,
           ClosingProgress{[answered] { answered->set(); }, [settled] { settled->set(); }});
    }
    answered->set();
    settled->set();
  });
  return futures;
}

PressThread::PressThread(bool reportsWaiting) : reportsWaiting_(reportsWaiting) {
  std::thread thread([this] { threadMain(); });
  // Read by the thread only from work posted after this, under the queue's lock.
  threadId_ = thread.get_id();
  thread.detach();
}

void PressThread::threadMain() {
  nameThisThread(reportsWaiting_ ? "menu press" : "menu closing");
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

AXError PressThread::press(Backend& backend, const PressRequest& press,
                           platform::PressSession& hold) {
  std::packaged_task<AXError()> task(
      [this, &backend, &press, &hold, caller = platform::currentTask()] {
        if (!connectTo(press.busAddress)) return kAXErrorAPIDisabled;
        PressConnectionSession session(*this, backend, press.timeoutMs, caller, press.budget);
        const AXError result = pressOverSession(backend, session, press, hold);
        waitingSinceCount.store(0, std::memory_order_relaxed);
        if (press.budget)
          logger().debug("a press's calls waited " +
                         std::to_string(millisOf(press.budget->waited())) + " ms in all, " +
                         std::to_string(millisOf(press.budget->late())) + " ms of it late");
        return result;
      });
  auto result = task.get_future();
  post([&task] { task(); });
  return result.get();
}

void PressThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

std::optional<Clock::time_point> PressThread::waitingSince() {
  const Clock::rep since = waitingSinceCount.load(std::memory_order_relaxed);
  if (since == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(since));
}

PressThread::Answer PressThread::call(DBusMessage* message, int timeoutMs,
                                      const platform::TaskState* caller) {
  requirePressThread("call");
  dbus_uint32_t serial = 0;
  if (!connection_ || !dbus_connection_send(connection_, message, &serial)) return {};
  const auto sent = Clock::now();
  const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
  // The press's calls to an application (unique names; the bus daemon is called by its well-known
  // one) are told by waitingSince, not the closing thread's.
  const char* destination = dbus_message_get_destination(message);
  const bool reported = reportsWaiting_ && destination && destination[0] == ':';
  if (reported) waitingSinceCount.store(sent.time_since_epoch().count(), std::memory_order_relaxed);
  for (;;) {
    // Nothing else is asked for on this connection: whatever else comes is dropped.
    while (Message incoming{dbus_connection_pop_message(connection_)}) {
      const int type = dbus_message_get_type(incoming.get());
      if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
          dbus_message_get_reply_serial(incoming.get()) == serial) {
        if (reported) waitingSinceCount.store(0, std::memory_order_relaxed);
        return {Outcome::answered, std::move(incoming)};
      }
    }
    if (caller && caller->isCancelled()) return {Outcome::cancelled, nullptr};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {Outcome::unanswered, nullptr};
    const int wait = caller ? std::min<int>(static_cast<int>(left), kCancellationPollMs)
                            : static_cast<int>(left);
    if (!dbus_connection_read_write(connection_, wait)) return {Outcome::lost, nullptr};
  }
}

bool PressThread::connectTo(const std::string& address) {
  requirePressThread("connectTo");
  if (connection_ && address == address_ && dbus_connection_get_is_connected(connection_))
    return true;
  if (connection_) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }
  if (address.empty()) return false;
  DBusError error;
  dbus_error_init(&error);
  connection_ = dbus_connection_open_private(address.c_str(), &error);
  if (connection_ && !dbus_bus_register(connection_, &error)) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }
  if (!connection_) {
    logger().error("the press cannot connect to the accessibility bus at " + address + ": " +
                   (error.message ? error.message : "no reason given"));
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  address_ = address;
  return true;
}

void PressThread::requirePressThread(const char* what) const {
  requireThread(threadId_, what, "press");
}

}  // namespace platform::ax::detail
