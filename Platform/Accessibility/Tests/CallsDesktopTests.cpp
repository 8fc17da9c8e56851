// The call engine against a real application on the accessibility bus.

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/StalledBus.h"
#include "TestSupport/WaitUntil.h"

namespace {

namespace ax = platform::ax;
namespace detail = platform::ax::detail;
using namespace std::chrono_literals;

// A bus daemon of the test's own, killed at the end of its scope at the latest.
class PrivateBus final {
 public:
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out))
      address_ = std::string(line).substr(0, std::strlen(line) - 1);
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() { kill(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  bool running() const { return !address_.empty() && pid_ > 0; }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
  }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// An application on `bus` that never answers: its connection is never read. Empty name when it
// could not connect.
class SilentApplication final {
 public:
  explicit SilentApplication(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      name_ = dbus_bus_get_unique_name(connection_);
    }
    dbus_error_free(&error);
  }
  ~SilentApplication() { leave(); }
  SilentApplication(const SilentApplication&) = delete;
  SilentApplication& operator=(const SilentApplication&) = delete;
  const std::string& name() const { return name_; }
  // Its connection, for a test that reads it after all; null when it could not connect.
  DBusConnection* connection() const { return connection_; }
  // Closes its connection now.
  void leave() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(std::exchange(connection_, nullptr));
  }

 private:
  DBusConnection* connection_ = nullptr;
  std::string name_;
};

// A frozen application must not find the whole batch queued when it comes back: the batch stops
// sending at its first unanswered call, and what it never sent fails as unanswered at once.
TEST(Calls, ABatchToAFrozenApplicationStopsSendingAtItsFirstUnansweredCall) {
  constexpr std::size_t kCalls = 2000;
  auto app = testsupport::startSampleApp();
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateApplication(app.pid()), 0.5f),
            ax::kAXErrorSuccess);
  detail::Backend& backend = detail::Backend::shared();
  std::string bus;
  ASSERT_EQ(backend.transport.run([&] { return backend.applications.busForPid(app.pid(), &bus); }),
            ax::kAXErrorSuccess);
  ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
  const auto before = ax::backendStatistics().messagesSent;
  const auto replies = backend.transport.run([&] {
    return backend.transport.callAll(
        kCalls,
        [&](std::size_t) {
          return detail::propertyGet(bus, detail::kRootPath, "org.a11y.atspi.Accessible", "Name");
        },
        bus);
  });
  const auto sent = ax::backendStatistics().messagesSent - before;
  ::kill(app.pid(), SIGCONT);
  ASSERT_EQ(replies.size(), kCalls);
  const auto other = std::find_if(replies.begin(), replies.end(), [](const auto& reply) {
    return reply.error != ax::kAXErrorCannotComplete;
  });
  EXPECT_EQ(other, replies.end()) << "call " << (other - replies.begin()) << " of " << bus
                                  << " failed with " << other->error << " (" << other->errorName
                                  << ")";
  EXPECT_LE(sent, 300u) << "the window of 256 calls and an owner check, not the whole batch";
}

// An application that hung before Tavrel first reached it: setting its timeout only stores it,
// and once its first read is over, each read waits one timeout, not another one for the toolkit's
// name first.
TEST(Calls, AnApplicationHungBeforeItWasFirstReachedCostsOneTimeoutPerRead) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr auto kTimeout = 1500ms;
  auto app = testsupport::startSampleApp();
  ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{app.pid()};
  const auto element = ax::AXUIElementCreateApplication(app.pid());
  auto start = Clock::now();
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(element, 1.5f), ax::kAXErrorSuccess);
  EXPECT_LT(Clock::now() - start, kTimeout / 2) << "setting a timeout waited for the application";
  const auto children = ax::CFStringCreate("AXChildren");
  ax::CFTypeRef value;
  EXPECT_EQ(ax::AXUIElementCopyAttributeValue(element, children, &value),
            ax::kAXErrorCannotComplete);
  for (int read = 0; read < 2; ++read) {
    start = Clock::now();
    EXPECT_EQ(ax::AXUIElementCopyAttributeValue(element, children, &value),
              ax::kAXErrorCannotComplete);
    EXPECT_LT(Clock::now() - start, kTimeout * 5 / 3) << "read " << read;
  }
  // A sample ended meanwhile from outside (no read ends one) fails every read as invalid at once
  // and never answers again: its end is named here, not taken for the reads' failure.
  ASSERT_TRUE(app.running()) << app.name() << " ended meanwhile, status " << app.stop();
  // Resumed, it is read in full again.
  ::kill(app.pid(), SIGCONT);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        return ax::AXUIElementCopyAttributeValue(element, children, &value) == ax::kAXErrorSuccess;
      },
      30s));
}

}  // namespace

namespace {

// The accessibility bus going away in the middle of a press is said to be the bus's doing, not
// an application that stopped answering (which the desktop would then blame on whoever holds the
// keyboard), and the next press connects again to the bus that took its place.
TEST(Calls, ABusLostMidPressIsTheBussFailureAndTheNextPressConnectsAgain) {
  PrivateBus lost;
  ASSERT_TRUE(lost.running()) << "no dbus-daemon";
  SilentApplication silent(lost.address());
  const std::string name = silent.name();
  ASSERT_FALSE(name.empty());

  auto& backend = detail::Backend::shared();
  const auto pressOn = [&](const std::string& bus, const std::string& address) {
    return std::async(std::launch::async, [&backend, bus, address] {
      const detail::PressRequest request{.item = {bus, "/org/a11y/atspi/accessible/1"},
                                         .toolkit = ax::Toolkit::gtk,
                                         .timeoutMs = 60000,
                                         .busAddress = address};
      return detail::pressOnLane(backend, request, platform::PressSession::none()).error;
    });
  };
  auto pressed = pressOn(name, lost.address());
  ASSERT_TRUE(testsupport::waitUntil([] { return detail::lanesWaitingSince().has_value(); }, 30s))
      << "the press asked nothing";
  lost.kill();
  ASSERT_EQ(pressed.wait_for(30s), std::future_status::ready) << "the press still waits";
  EXPECT_EQ(pressed.get(), ax::kAXErrorAPIDisabled);
  silent.leave();

  // The bus that took its place: the press reaches it, and its daemon answers that nobody has
  // the name.
  PrivateBus next;
  ASSERT_TRUE(next.running());
  auto again = pressOn(":1.999", next.address());
  ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(again.get(), ax::kAXErrorInvalidUIElement);
}

// Each application's presses run on a lane of their own: a press that waits on an application that
// never answers (stopped, or its pending close) holds up no press into another application, which
// ends as soon as its own application (here: the bus daemon, for a name nobody has) answers. The
// waiting press ends by its deadline.
TEST(Calls, APressWaitingOnOneApplicationHoldsUpNoPressIntoAnother) {
  using Clock = std::chrono::steady_clock;
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "no dbus-daemon";
  SilentApplication silent(bus.address());
  const std::string name = silent.name();
  ASSERT_FALSE(name.empty());

  auto& backend = detail::Backend::shared();
  const auto pressOn = [&](const std::string& busName, std::chrono::milliseconds within) {
    return std::async(std::launch::async, [&backend, busName, within, address = bus.address()] {
      const detail::PressRequest request{.item = {busName, "/org/a11y/atspi/accessible/1"},
                                         .toolkit = ax::Toolkit::gtk,
                                         .timeoutMs = 60000,
                                         .busAddress = address};
      const auto hold = platform::SharedPressSession::unheld(Clock::now() + within);
      return detail::pressOnLane(backend, request, *hold).error;
    });
  };
  // Past its close's time from the start: its last step can no longer come, so it ends then.
  auto waiting = pressOn(name, platform::kPressCloseTime + 4s);
  ASSERT_TRUE(testsupport::waitUntil([] { return detail::lanesWaitingSince().has_value(); }, 30s))
      << "the press asked nothing";
  const auto start = Clock::now();
  auto other = pressOn(":1.999", 60s);
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready) << "the second press waits";
  EXPECT_EQ(other.get(), ax::kAXErrorInvalidUIElement);
  EXPECT_LT(Clock::now() - start, 3s) << "the second press waited for the first";
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the first press ended early";
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the first press waits on";
  EXPECT_EQ(waiting.get(), ax::kAXErrorCannotComplete);
}

// A bus that takes the press's connection and never answers it: the press ends by the time its
// last step was due, as one the bus refused, not at its deadline (libdbus's own registration waits
// 25 s).
TEST(Calls, APressIntoABusThatNeverAnswersEndsByItsLastStep) {
  using Clock = std::chrono::steady_clock;
  testsupport::StalledBus stalled;
  constexpr auto kForSteps = 2s;
  const auto start = Clock::now();
  const detail::PressRequest request{.item = {":1.5", "/org/a11y/atspi/accessible/1"},
                                     .toolkit = ax::Toolkit::gtk,
                                     .timeoutMs = 60000,
                                     .busAddress = stalled.address()};
  const auto hold =
      platform::SharedPressSession::unheld(start + platform::kPressCloseTime + kForSteps);
  auto& backend = detail::Backend::shared();
  const auto error = detail::pressOnLane(backend, request, *hold).error;
  const auto took = Clock::now() - start;
  EXPECT_EQ(error, ax::kAXErrorAPIDisabled);
  EXPECT_GE(took, kForSteps - 100ms);
  EXPECT_LT(took, kForSteps + 2s) << "the press waited past its last step";
}

// The caller's key-hold session, which records when it is used and can keep the lane inside one
// use (a grabber that answers late).
class WatchedHold final : public platform::PressSession {
 public:
  explicit WatchedHold(platform::PressClock::time_point deadline) : deadline_(deadline) {}
  bool holdsKeys() const override { return use(false); }
  platform::PressClock::time_point deadline() const override { return deadline_; }
  bool type(const std::vector<platform::Keystroke>&) override { return use(false); }
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(use(true)); }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(use(true)); }
  bool personMovedOn() const override { return use(false); }
  std::size_t end(platform::PressOutcome) override { return use(std::size_t{0}); }

  // The first use waits until let go.
  void holdFirstUse() { holding_ = true; }
  void letGo() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
  }
  // The caller stops waiting: from now on every use is counted.
  void callerLeft() {
    std::lock_guard lock(mutex_);
    callerLeft_ = true;
    usedWhenCallerLeft_ = inUse_;
  }
  bool usedWhenCallerLeft() const {
    std::lock_guard lock(mutex_);
    return usedWhenCallerLeft_;
  }
  int usesAfterCallerLeft() const {
    std::lock_guard lock(mutex_);
    return usesAfterCallerLeft_;
  }

 private:
  template <class T>
  T use(T answer) const {
    std::unique_lock lock(mutex_);
    if (callerLeft_) ++usesAfterCallerLeft_;
    inUse_ = true;
    changed_.wait(lock, [&] { return !holding_; });
    inUse_ = false;
    return answer;
  }

  const platform::PressClock::time_point deadline_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool holding_ = false;
  mutable bool inUse_ = false;
  bool callerLeft_ = false;
  bool usedWhenCallerLeft_ = false;
  mutable int usesAfterCallerLeft_ = 0;
};

// A lane that outlives its caller (the press's deadline came while the lane was inside a use of the
// caller's session, here a look at whether the person moved on) never touches that session again:
// the caller's wait ends once that use has, and the caller may let the session go then.
TEST(Calls, ALaneThatOutlivesItsCallerLeavesTheCallersSessionAlone) {
  using Clock = std::chrono::steady_clock;
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "no dbus-daemon";
  SilentApplication silent(bus.address());
  ASSERT_FALSE(silent.name().empty());

  const auto deadline = Clock::now() + platform::kPressCloseTime + 1s;
  auto hold = std::make_shared<WatchedHold>(deadline);
  hold->holdFirstUse();
  auto& backend = detail::Backend::shared();
  const detail::PressRequest request{.item = {silent.name(), "/org/a11y/atspi/accessible/1"},
                                     .toolkit = ax::Toolkit::gtk,
                                     .timeoutMs = 60000,
                                     .busAddress = bus.address()};
  auto pressed = std::async(std::launch::async, [&backend, request, hold] {
    const auto result = detail::pressOnLane(backend, request, *hold);
    hold->callerLeft();
    return result.error;
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return hold->inUse(); }, 30s)) << "never used";
  // Past the deadline, the lane still inside that use.
  EXPECT_EQ(pressed.wait_until(deadline + 1s), std::future_status::timeout)
      << "the caller stopped waiting while the lane used its session";
  hold->letGo();
  ASSERT_EQ(pressed.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pressed.get(), ax::kAXErrorCannotComplete);
  EXPECT_FALSE(hold->usedWhenCallerLeft());
  // The lane goes on to its end.
  EXPECT_TRUE(testsupport::holdsFor([&] { return hold->usesAfterCallerLeft() == 0; }, 2s))
      << hold->usesAfterCallerLeft() << " uses after the caller left";
}

// An application on `bus` that answers every item enabled and counts the DoAction calls it gets.
class CountingApplication final {
 public:
  explicit CountingApplication(const std::string& address) : application_(address) {
    if (application_.connection()) serving_ = std::thread([this] { serve(); });
  }
  ~CountingApplication() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
  }
  CountingApplication(const CountingApplication&) = delete;
  CountingApplication& operator=(const CountingApplication&) = delete;
  const std::string& name() const { return application_.name(); }
  int actions() const { return actions_; }

 private:
  void serve() {
    DBusConnection* connection = application_.connection();
    while (!stop_ && dbus_connection_read_write(connection, 20)) {
      while (DBusMessage* call = dbus_connection_pop_message(connection)) {
        answer(call);
        dbus_message_unref(call);
      }
    }
  }
  void answer(DBusMessage* call) {
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(call, "org.a11y.atspi.Accessible", "GetState")) {
      reply = dbus_message_new_method_return(call);
      const dbus_uint32_t words[2] = {(1u << ATSPI_STATE_ENABLED) | (1u << ATSPI_STATE_SENSITIVE),
                                      0};
      const dbus_uint32_t* data = words;
      DBusMessageIter args, array;
      dbus_message_iter_init_append(reply, &args);
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "u", &array);
      dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_UINT32, &data, 2);
      dbus_message_iter_close_container(&args, &array);
    } else if (dbus_message_is_method_call(call, "org.a11y.atspi.Action", "DoAction")) {
      ++actions_;
      reply = dbus_message_new_method_return(call);
      const dbus_bool_t done = TRUE;
      dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
    } else {
      reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not here");
    }
    dbus_connection_send(application_.connection(), reply, nullptr);
    dbus_message_unref(reply);
  }

  SilentApplication application_;  // answered by serve()
  std::thread serving_;
  std::atomic<bool> stop_{false};
  std::atomic<int> actions_{0};
};

// A hold whose person moves on the moment the press was let take its last step (a hot key the
// grabber hears after it, the press's owner going away): the last step is not taken then.
class MovesOnAtTheLastStep final : public platform::PressSession {
 public:
  bool holdsKeys() const override { return false; }
  bool type(const std::vector<platform::Keystroke>&) override { return false; }
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
  bool personMovedOn() const override { return movedOn_; }
  bool takeLastStep() override {
    movedOn_ = true;
    return true;
  }
  std::size_t end(platform::PressOutcome) override { return 0; }

 private:
  std::atomic<bool> movedOn_{false};
};

// A press given up as it was about to send its action sends nothing, and so does not say that the
// item ran: an action never sent is not one delivered and still running.
TEST(Calls, AnActionNeverSentIsNotAPress) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "no dbus-daemon";
  CountingApplication application(bus.address());
  ASSERT_FALSE(application.name().empty());
  MovesOnAtTheLastStep hold;
  const detail::PressRequest request{.item = {application.name(), "/org/a11y/atspi/accessible/1"},
                                     .toolkit = ax::Toolkit::qt,
                                     .timeoutMs = 60000,
                                     .busAddress = bus.address()};
  const auto result = detail::pressOnLane(detail::Backend::shared(), request, hold);
  EXPECT_NE(result.error, ax::kAXErrorSuccess) << "told as pressed";
  EXPECT_EQ(result.refusal, ax::AXPressRefusal::movedOn);
  EXPECT_EQ(application.actions(), 0);
}

}  // namespace
