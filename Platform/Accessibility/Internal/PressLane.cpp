#include "Platform/Accessibility/Internal/PressLane.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/MenuPress.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/PopupWindows.h"
#include "Platform/X11/PressTurn.h"
#include "Platform/X11/Process.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a press waits for the answer to DoAction. Error answers (the item is gone, has no
// action) come at once; a missing answer means the handler is still running: Qt runs it inside
// its answer, a modal dialog's whole life with it.
constexpr int kPressAnswerWaitMs = 1000;
// An item that reads disabled just after the panel, which had the keyboard, is read again for this
// long: applications grey items while another window has the focus, and some let them be only a
// moment after their window is active again (an editor that checks its selection first). The
// press began once the keyboard was back with the application (PressSession::whenKeyboardBack).
constexpr milliseconds kFocusCatchUp{300};

const Logger& logger() {
  static const Logger log(logs::accessibility);
  return log;
}

long long millisOf(Clock::duration d) {
  return std::chrono::duration_cast<milliseconds>(d).count();
}

class Lane;

// A close left pending on a lane.
struct PendingClose {
  pid_t pid = 0;           // its application's process
  std::string words;       // what another process needs to carry it on (handOffPendingCloses)
  bool closing = false;    // its application answered and the lane has the turn: it closes now
  bool handedOff = false;  // another process carries it on: the lane touches nothing
};

// Every lane of the process, and what the program's end waits for.
struct Lanes {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Lane>> byBus;
  int running = 0;                        // presses running their steps or their close
  std::map<Lane*, PendingClose> pending;  // lanes with a pending close
  // The program is ending: presses take no further step and close what they opened at once.
  std::atomic<bool> ending{false};
};
Lanes& lanes() {
  // Never destroyed: a lane's thread may still run while statics are torn down at exit.
  static auto* all = new Lanes();
  return *all;
}

// One application's lane: a thread that runs its work in order and a private connection to the
// accessibility bus (the bus daemon carries every call, never the application's own socket).
class Lane final : public std::enable_shared_from_this<Lane> {
 public:
  explicit Lane(std::string bus) : bus_(std::move(bus)) {}

  // Any thread: queues `work` on the lane of `bus`, made (with its thread) when there is none.
  static void post(const std::string& bus, std::function<void(Lane&)> work) {
    Lanes& all = lanes();
    std::lock_guard registry(all.mutex);
    std::shared_ptr<Lane>& lane = all.byBus[bus];
    if (!lane) lane = std::make_shared<Lane>(bus);
    std::lock_guard lock(lane->mutex_);
    lane->queue_.push_back(std::move(work));
    if (lane->running_) {
      lane->wake_.notify_one();
      return;
    }
    lane->running_ = true;
    std::thread([self = lane] { self->run(); }).detach();
  }

  // On the lane: one call, waited for up to `timeoutMs`, or until `stop` holds (looked at every
  // kMenuPollInterval).
  OneCall call(DBusMessage* message, int timeoutMs, const std::function<bool()>& stop) {
    if (!connection_) return {};
    const auto sent = Clock::now();
    // Calls to the application (unique names; the bus daemon is called by its well-known one) are
    // told by lanesWaitingSince.
    const char* destination = dbus_message_get_destination(message);
    const bool reported = destination && destination[0] == ':';
    if (reported) waitingSince.store(sent.time_since_epoch().count(), std::memory_order_relaxed);
    OneCall answer = callOverPrivateConnection(connection_, message, sent + milliseconds(timeoutMs),
                                               stop, kMenuPollInterval);
    if (reported) waitingSince.store(0, std::memory_order_relaxed);
    return answer;
  }

  // On the lane: opens the connection to `address` (again when it was lost or the bus moved),
  // registered on the bus by `until`; false when the bus refuses it or does not answer in time.
  bool connectTo(const std::string& address, Clock::time_point until) {
    if (connection_ && address == address_ && dbus_connection_get_is_connected(connection_))
      return true;
    disconnect();
    if (address.empty()) return false;
    std::string failure;
    connection_ = openBusConnection(address, until, failure);
    if (!connection_) {
      logger().error("a press cannot connect to the accessibility bus at " + address + ": " +
                     failure);
      return false;
    }
    address_ = address;
    return true;
  }

  // The lane's connection, on the lane.
  DBusConnection* connection() const { return connection_; }

  const std::string& bus() const { return bus_; }
  // Since when a call waits for the application (a count of the steady clock, 0 for none).
  std::atomic<Clock::rep> waitingSince{0};

 private:
  void run() {
    nameThisThread("press lane");
    for (;;) {
      std::function<void(Lane&)> work;
      {
        Lanes& all = lanes();
        std::unique_lock registry(all.mutex);
        std::unique_lock lock(mutex_);
        if (queue_.empty()) {
          // Idle: the lane goes, and the next press into the application makes a new one.
          running_ = false;
          all.byBus.erase(bus_);
          lock.unlock();
          registry.unlock();
          disconnect();
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work(*this);
    }
  }

  void disconnect() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }

  const std::string bus_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Lane&)>> queue_;  // under mutex_
  bool running_ = false;                          // under lanes().mutex and mutex_
  // The lane's thread only.
  DBusConnection* connection_ = nullptr;
  std::string address_;
};

// A press's calls over its lane's connection. A call waits no longer than the session's until()
// (the press's time for its steps, or its deadline for its close); one the application leaves
// unanswered stops the session, and the backend is told, as its own calls would have told it. A
// session that stops on the press being given up sends nothing more then. A lost connection fails
// the call as the bus's (kAXErrorAPIDisabled), not as the application's silence.
class LaneSession final : public CallingSession {
 public:
  LaneSession(Lane& lane, Backend& backend, int timeoutMs, PressClock::time_point until,
              std::function<bool()> givenUp)
      : lane_(lane),
        backend_(backend),
        timeoutMs_(timeoutMs),
        until_(until),
        givenUp_(std::move(givenUp)) {}

  PressClock::time_point until() const override { return until_; }
  bool wentSilentForATimeout() const override { return silentForATimeout_; }
  // Every session hears the program's end, a close's too.
  bool givenUp() const override { return lanes().ending || (givenUp_ && givenUp_()); }
  // The calls sent to the application so far (the press's cost, logged with its time).
  int callsSent() const { return sent_; }

 private:
  // A call given its own wait (a pending close's) waits that long; every other its timeout.
  Reply call(Message message, const std::string& bus, std::optional<int> timeoutMs) override {
    return callFor(std::move(message), bus, timeoutMs.value_or(timeoutMs_), true);
  }
  Reply callAnswerOptional(Message message, const std::string& bus, int timeoutMs) override {
    return callFor(std::move(message), bus, std::min(timeoutMs_, timeoutMs), false);
  }

  // `silenceCounts`: a missing answer means the application stopped answering.
  Reply callFor(Message message, const std::string& bus, int timeoutMs, bool silenceCounts) {
    Reply out;
    out.errorName = DBUS_ERROR_NO_REPLY;
    out.error = kAXErrorCannotComplete;
    const auto left = until_ == PressClock::time_point::max() ? static_cast<long long>(timeoutMs)
                                                              : millisOf(until_ - Clock::now());
    if (givenUp() || left <= 0) {
      // Given up, or out of time: nothing more is sent.
      unanswered_ = true;
      out.sent = false;
      return out;
    }
    const int wait = static_cast<int>(std::min<long long>(timeoutMs, left));
    ++sent_;
    auto answer = lane_.call(message.get(), wait, [this] { return givenUp(); });
    switch (answer.outcome) {
      case OneCall::Outcome::answered:
        break;
      case OneCall::Outcome::unanswered:
        out.error = callError(out.errorName, "", [&] { return !nameHasOwner(bus); });
        if (out.error == kAXErrorCannotComplete && silenceCounts) {
          silentForATimeout_ = silentForATimeout_ || wait >= timeoutMs_;
          unanswered_ = true;
          Backend& backend = backend_;
          backend_.transport.post([&backend, bus] { backend.transport.noteUnanswered(bus); });
        }
        return out;
      case OneCall::Outcome::givenUp:
        unanswered_ = true;
        return out;
      case OneCall::Outcome::lost:
        out.errorName = DBUS_ERROR_DISCONNECTED;
        out.error = kAXErrorAPIDisabled;
        return out;
    }
    if (dbus_message_get_type(answer.reply.get()) != DBUS_MESSAGE_TYPE_ERROR) {
      out.errorName.clear();
      out.error = kAXErrorSuccess;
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

  // Whether `bus` still has an owner; true when the bus daemon cannot tell in time.
  bool nameHasOwner(const std::string& bus) {
    const long long left =
        until_ == PressClock::time_point::max()
            ? kBusDaemonTimeoutMs
            : std::min<long long>(kBusDaemonTimeoutMs, millisOf(until_ - Clock::now()));
    return detail::nameHasOwner(lane_.connection(), bus, static_cast<int>(left)).value_or(true);
  }

  Lane& lane_;
  Backend& backend_;
  const int timeoutMs_;
  const PressClock::time_point until_;
  const std::function<bool()> givenUp_;
  bool unanswered_ = false;
  bool silentForATimeout_ = false;
  int sent_ = 0;
};

// The caller's key-hold session as its lane uses it: the caller's own until the caller stops
// waiting (at the press's deadline), one that holds nothing from then on, so that a lane that
// outlives its caller never touches a session the caller may have let go. A call through it under
// way then ends first.
class LaneHold final : public PressSession {
 public:
  explicit LaneHold(PressSession& caller) : caller_(&caller), deadline_(caller.deadline()) {}

  // The caller no longer waits.
  void detach() {
    std::lock_guard lock(mutex_);
    caller_ = nullptr;
  }

  bool holdsKeys() const override {
    return with(false, [](PressSession& s) { return s.holdsKeys(); });
  }
  PressClock::time_point deadline() const override { return deadline_; }
  void whenTurn(std::function<void(bool)> answer) override {
    if (!with(false, [&](PressSession& s) { return s.whenTurn(answer), true; })) answer(false);
  }
  bool type(const std::vector<Keystroke>& combinations) override {
    return with(false, [&](PressSession& s) { return s.type(combinations); });
  }
  void whenKeyboardBack(std::function<void(bool)> answer) override {
    if (!with(false, [&](PressSession& s) { return s.whenKeyboardBack(answer), true; }))
      answer(false);
  }
  void whenKeysUp(std::function<void(bool)> answer) override {
    if (!with(false, [&](PressSession& s) { return s.whenKeysUp(answer), true; })) answer(false);
  }
  bool personMovedOn() const override {
    return with(false, [](PressSession& s) { return s.personMovedOn(); });
  }
  bool takeLastStep() override {
    return with(false, [](PressSession& s) { return s.takeLastStep(); });
  }
  // A caller that no longer waits holds no key: the keyboard is the person's.
  bool keysLetGo() const override {
    return with(true, [](PressSession& s) { return s.keysLetGo(); });
  }
  bool holdRanOut() const override {
    return with(false, [](PressSession& s) { return s.holdRanOut(); });
  }
  std::size_t end(PressOutcome outcome) override {
    return with(std::size_t{0}, [&](PressSession& s) { return s.end(outcome); });
  }
  void whenKeysGone(std::function<void(std::size_t)> answer) override {
    if (!with(false, [&](PressSession& s) { return s.whenKeysGone(answer), true; })) answer(0);
  }

 private:
  template <class R, class F>
  R with(R detached, F use) const {
    std::lock_guard lock(mutex_);
    return caller_ ? use(*caller_) : detached;
  }

  mutable std::mutex mutex_;
  PressSession* caller_;  // under mutex_; null once detached
  const PressClock::time_point deadline_;
};

// What the caller of a press and its lane share: the caller waits for `done`, and no longer than
// the press's deadline; the lane takes no step the caller no longer waits for.
struct PressShared {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool callerGone = false;
  PressResult result;
  std::atomic<bool> ran{false};
};

// Once the program is ending, no result goes to the caller: the termination thread ends the
// process as the signal would once the presses closed what they opened, and a caller told of a
// press given up would race it to an exit of its own (as busy, with status 1).
void report(PressShared& shared, PressResult result) {
  if (lanes().ending) return;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.done) return;
    shared.done = true;
    shared.result = result;
  }
  shared.answered.notify_all();
}

bool callerGone(PressShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.callerGone;
}

// The error of a check that could not be made: the bus gone, the application not answering in
// time, or the object gone.
AXError failureOf(const MenuSession& session) {
  if (session.busLost()) return kAXErrorAPIDisabled;
  return session.answering() ? kAXErrorInvalidUIElement : kAXErrorCannotComplete;
}

// Whether the levels show titles that still name the item: the outermost as `read` while their
// menus opened (the item's never among them), the others read now.
bool namedNow(MenuSession& session, const PressRequest& press,
              const std::vector<std::string>& read) {
  if (!press.stillNamed || press.levels.empty()) return true;
  std::vector<std::string> titles(
      read.begin(),
      read.begin() + static_cast<std::ptrdiff_t>(std::min(read.size(), press.levels.size() - 1)));
  for (std::size_t i = titles.size(); i < press.levels.size(); ++i) {
    const NodeInfo n = session.read(press.levels[i], kFieldName);
    if (n.error != kAXErrorSuccess) return false;
    titles.push_back(n.name);
  }
  return press.stillNamed(titles);
}

// The item's enabled state as its toolkit runs it; nothing when it could not be read.
std::optional<bool> enabledNow(MenuSession& session, const ObjectPath& item) {
  const NodeInfo n = session.read(item, kFieldStates);
  if (n.error != kAXErrorSuccess) return std::nullopt;
  return hasStateBit(n.states, ATSPI_STATE_ENABLED) && hasStateBit(n.states, ATSPI_STATE_SENSITIVE);
}

// After the panel (`disabledMayCatchUp`): the press goes on in the application the panel was
// opened over. A window of another application that mapped while the panel was up can have taken
// the keyboard as the panel hid, or take it again once it was back: the application's window is
// asked for, and the press waits until it has the keyboard, for at most kFocusReturnLimit. False
// when it did not come back (the press goes on; a refusal says where the keyboard went).
bool keyboardBroughtBack(MenuSession& session, const PressRequest& press) {
  if (!press.disabledMayCatchUp || !press.pid) return true;
  const auto back = [&press] {
    const auto c = pressXConnection();
    return c && x11::keyboardIsWith(*c, *press.pid);
  };
  if (back()) return true;
  {
    const auto c = pressXConnection();  // one use at a time: let go before the looks below
    if (!c || !x11::bringKeyboardBackTo(*c, *press.pid)) return false;
  }
  logger().debug("the keyboard went elsewhere after the panel: the application's window is back");
  return pollUntil(session.within(x11::handoff::kFocusReturnLimit), back);
}

// Whether the item reads enabled; after the panel (`disabledMayCatchUp`) read again for
// kFocusCatchUp while it reads disabled, once its window has the keyboard again.
AXError checkEnabled(MenuSession& session, const PressRequest& press, PressSteps& steps) {
  std::optional<bool> enabled = enabledNow(session, press.item);
  if (enabled == false && press.disabledMayCatchUp) {
    keyboardBroughtBack(session, press);
    pollUntil(session.within(kFocusCatchUp), [&] {
      enabled = enabledNow(session, press.item);
      return enabled != false;
    });
  }
  if (!enabled) return failureOf(session);
  if (!*enabled) {
    steps.refusal = AXPressRefusal::disabled;
    return kAXErrorCannotComplete;
  }
  return kAXErrorSuccess;
}

// The press's own steps, over `session`: the checks, then the press the way its toolkit runs it
// without harm to the application (docs/accessibility.md, "Pressing").
AXError runSteps(MenuSession& session, const PressRequest& press, PressSession& hold,
                 PressSteps& steps) {
  keyboardBroughtBack(session, press);
  // The titles are checked at the last step, where a relabel would make it press another item.
  if (AXError e = checkEnabled(session, press, steps); e != kAXErrorSuccess) return e;
  // Only Qt's bridge runs an action from its own event loop; the ATK bridge runs it inside the
  // D-Bus dispatch, where an item that opens a modal dialog can deadlock the application.
  if (press.toolkit != Toolkit::qt) {
    const NodeInfo n = session.read(press.item, kFieldRole);
    if (n.error != kAXErrorSuccess) return n.error;
    if (isMenuEntryRole(n.role)) return pressMenuItemWithKeyboard(session, press, hold, steps);
  }
  if (!steps.mayTakeLastStep()) return kAXErrorCannotComplete;
  if (!steps.stillNamed(session)) return failureOf(session);
  const AXError e = session.deliverFirstAction(press.item, kPressAnswerWaitMs);
  if (e == kAXErrorSuccess) steps.ran();
  return e;
}

// A pending close in words: the bus's address, the application's name on it, its process, its
// messaging timeout, the menu bar's path, the entries' count and paths, and the pop-ups' windows.
// Bus addresses, names and object paths have no spaces.
std::string wordsOf(const PressRequest& press, const MenuPath& path) {
  std::ostringstream out;
  out << press.busAddress << ' ' << path.menuBar.bus << ' ' << press.pid.value_or(0) << ' '
      << press.timeoutMs << ' ' << path.menuBar.path << ' ' << path.entries.size();
  for (const ObjectPath& entry : path.entries) out << ' ' << entry.path;
  for (const Window popup : path.popups) out << ' ' << popup;
  return out.str();
}

std::optional<std::pair<PressRequest, MenuPath>> fromWords(const std::string& words) {
  std::istringstream in(words);
  PressRequest press;
  MenuPath path;
  pid_t pid = 0;
  std::size_t entries = 0;
  if (!(in >> press.busAddress >> path.menuBar.bus >> pid >> press.timeoutMs >> path.menuBar.path >>
        entries) ||
      pid <= 0 || press.timeoutMs <= 0)
    return std::nullopt;
  press.pid = pid;
  for (std::size_t i = 0; i < entries; ++i) {
    ObjectPath entry{path.menuBar.bus, {}};
    if (!(in >> entry.path)) return std::nullopt;
    path.entries.push_back(std::move(entry));
  }
  for (Window popup = 0; in >> popup;) path.popups.insert(popup);
  if (!in.eof()) return std::nullopt;
  return std::pair{std::move(press), std::move(path)};
}

// Lanes with a pending close are counted from the moment their press stops running, in one step:
// the program's end never finds neither (closeWhatPressesOpened).
void endRunning(Lane& lane, const PressRequest& press, const std::optional<MenuPath>& pending) {
  Lanes& all = lanes();
  {
    std::lock_guard lock(all.mutex);
    --all.running;
    if (pending) all.pending[&lane] = {press.pid.value_or(0), wordsOf(press, *pending)};
  }
  all.changed.notify_all();
}

// Whether another process carries on the pending close of `lane`.
bool handedOff(Lane& lane) {
  Lanes& all = lanes();
  std::lock_guard lock(all.mutex);
  const auto at = all.pending.find(&lane);
  return at != all.pending.end() && at->second.handedOff;
}

// The pending close of `lane` is carried out here from now on, unless it was handed off.
bool claim(Lane& lane) {
  Lanes& all = lanes();
  std::lock_guard lock(all.mutex);
  const auto at = all.pending.find(&lane);
  if (at == all.pending.end()) return true;
  if (at->second.handedOff) return false;
  at->second.closing = true;
  return true;
}

// On the lane, after the press has ended (endRunning counted it): the close of what it left open
// in an application that did not answer in time, once it answers, by `until`; it waits for the
// display's turn as long. A program that is ending closes over X at once. One handed off to
// another process (handOffPendingCloses) is left to it. True once closed.
bool closePending(Lane& lane, Backend& backend, const PressRequest& press, const MenuPath& path,
                  Clock::time_point until) {
  Lanes& all = lanes();
  const auto ending = [&all] { return all.ending.load(); };
  // Watched from now on: the press has ended, and what opens its menus again now is the
  // application or the person.
  x11::PopupWatch watch(path.popups);
  LaneSession session(lane, backend, press.timeoutMs, until, [&lane] { return handedOff(lane); });
  x11::KeptPressTurn turn;
  const bool closed = closeOnceAnswering(session, path, watch, [&] {
    return turn.take(until, [&] { return ending() || handedOff(lane); }) && claim(lane);
  });
  if (handedOff(lane)) {
    logger().debug("a pending close is carried on by another process");
  } else if (!closed && ending()) {
    closeOverX(path.popups, kPressCloseTime, [&] { return watch.reopenedByThePerson(); });
  } else if (!closed && !session.answering()) {
    logger().notice("an application did not answer again: the menus a press opened stay open");
  }
  {
    std::lock_guard lock(all.mutex);
    all.pending.erase(&lane);
  }
  all.changed.notify_all();
  return closed;
}

// On the lane: the whole press, and its close.
void runPress(Lane& lane, Backend& backend, const PressRequest& press, PressSession& hold,
              PressShared& shared, const std::shared_ptr<platform::TaskState>& caller) {
  Lanes& all = lanes();
  const PressClock::time_point deadline = hold.deadline();
  const bool bounded = deadline != PressClock::time_point::max();
  const PressClock::time_point lastStepBy =
      bounded ? deadline - kPressCloseTime : PressClock::time_point::max();
  if (callerGone(shared) || Clock::now() >= lastStepBy || all.ending) {
    report(shared, {kAXErrorCannotComplete, AXPressRefusal::none});
    return;
  }
  if (!lane.connectTo(press.busAddress, lastStepBy)) {
    report(shared, {kAXErrorAPIDisabled, AXPressRefusal::none});
    return;
  }
  {
    std::lock_guard lock(all.mutex);
    ++all.running;
  }
  // Given up: the program is ending, the owner went away, or the person pressed the hot key
  // again: they moved on. Or the hold of their keys reached its limit before the last step: the
  // press closes what it opened as it would after a failure, while their keys are still held.
  const auto movedOn = [&all, &hold, caller] {
    return all.ending.load() || (caller && caller->isCancelled()) || hold.personMovedOn();
  };
  const auto givenUp = [&] { return movedOn() || hold.holdRanOut(); };
  const auto started = Clock::now();
  std::optional<Clock::time_point> lastStepAt;
  PressSteps steps{
      .mayTakeLastStep =
          [&] { return Clock::now() < lastStepBy && !givenUp() && hold.takeLastStep(); },
      .stillNamed = [&](MenuSession& over) { return namedNow(over, press, steps.titlesRead); },
      .ran =
          [&] {
            shared.ran = true;
            lastStepAt = Clock::now();
          },
  };
  LaneSession session(lane, backend, press.timeoutMs, lastStepBy, givenUp);
  PressResult result{runSteps(session, press, hold, steps), steps.refusal};
  if (result.error != kAXErrorSuccess && hold.personMovedOn()) {
    result.refusal = AXPressRefusal::movedOn;
  } else if (result.error != kAXErrorSuccess && hold.holdRanOut() && !session.busLost() &&
             !session.wentSilentForATimeout() &&
             !(press.pid && x11::processIsStopped(*press.pid))) {
    // An application that answered, too slowly for the hold: not a busy one. A stopped one is.
    result.refusal = AXPressRefusal::outOfTime;
  }
  if (result.error != kAXErrorSuccess && givenUp())
    logger().debug(std::string("a press given up: ") +
                   (all.ending             ? "the program is ending"
                    : hold.personMovedOn() ? "the person pressed the hot key again"
                    : !movedOn()           ? "the hold of the keys reached its limit first"
                                           : "its owner went away"));
  // The close: over the bus while the application answers, by the deadline (the hold keeps the
  // person's keys meanwhile); over X when the program is ending, and first when the person moved
  // on; an application that stopped answering (and one left by a press the person moved on from)
  // gets its close over the bus once it answers.
  std::optional<MenuPath> pending;
  if (steps.leftOpen && all.ending) {
    closeOverX(steps.leftOpen->popups, kPressCloseTime);
  } else if (steps.leftOpen) {
    // An application that left a call unanswered for a whole timeout, or whose process is stopped,
    // answers nothing now either, nor closes a menu.
    const bool stopped = !session.busLost() && (session.wentSilentForATimeout() ||
                                                (press.pid && x11::processIsStopped(*press.pid)));
    if (stopped) {
      pending = steps.leftOpen;
    } else if (movedOn()) {
      // The person moved on: the press ends once its menus are down,
      // which X tells at once. What an application answering late still has queued from the press
      // (a menu asked to open) is closed once it answers again.
      closeOverX(steps.leftOpen->popups,
                 std::min(kPressCloseTime, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - Clock::now())));
      pending = steps.leftOpen;
    } else {
      LaneSession closer(lane, backend, press.timeoutMs, deadline, nullptr);
      if (closeMenus(closer, *steps.leftOpen) == MenuClose::pending) pending = steps.leftOpen;
    }
  }
  logger().debug(
      "a press into " + lane.bus() + " took " + std::to_string(millisOf(Clock::now() - started)) +
      " ms" +
      (lastStepAt ? " (its last step at " + std::to_string(millisOf(*lastStepAt - started)) + " ms)"
                  : "") +
      ", " + std::to_string(session.callsSent()) + " calls outside its close, " +
      std::to_string(press.levels.empty() ? 0 : press.levels.size() - 1) + " menus" +
      (pending ? ", its menus to be closed once the application answers" : ""));
  // Counted as pending before the caller learns the outcome: tavrel-cli waits for it then.
  endRunning(lane, press, pending);
  report(shared, result);
  if (pending)
    closePending(lane, backend, press, *pending, Clock::now() + x11::handoff::kStoppedAppWatch);
}

}  // namespace

PressResult pressOnLane(Backend& backend, const PressRequest& press, PressSession& hold) {
  auto shared = std::make_shared<PressShared>();
  auto laneHold = std::make_shared<LaneHold>(hold);
  Lane::post(press.item.bus,
             [&backend, press, laneHold, shared, caller = platform::currentTask()](Lane& lane) {
               runPress(lane, backend, press, *laneHold, *shared, caller);
             });
  const PressClock::time_point deadline = laneHold->deadline();
  std::unique_lock lock(shared->mutex);
  if (deadline == PressClock::time_point::max()) {
    shared->answered.wait(lock, [&] { return shared->done; });
  } else {
    shared->answered.wait_until(lock, deadline, [&] { return shared->done; });
  }
  if (shared->done) return shared->result;
  // The deadline came first: an application that has not answered by then. The lane takes no
  // step the caller no longer waits for, and the caller's session is the caller's again.
  shared->callerGone = true;
  lock.unlock();
  laneHold->detach();
  return {shared->ran ? kAXErrorSuccess : kAXErrorCannotComplete, AXPressRefusal::none};
}

std::optional<PressClock::time_point> lanesWaitingSince() {
  Lanes& all = lanes();
  std::lock_guard lock(all.mutex);
  std::optional<PressClock::time_point> since;
  for (const auto& [bus, lane] : all.byBus) {
    const Clock::rep count = lane->waitingSince.load(std::memory_order_relaxed);
    if (count == 0) continue;
    const Clock::time_point at{Clock::duration(count)};
    if (!since || at < *since) since = at;
  }
  return since;
}

std::size_t closeWhatPressesOpened(std::chrono::milliseconds limit) {
  Lanes& all = lanes();
  std::unique_lock lock(all.mutex);
  const std::size_t underWay = static_cast<std::size_t>(all.running) + all.pending.size();
  all.ending = true;
  all.changed.wait_for(lock, limit, [&] { return all.running == 0 && all.pending.empty(); });
  return underWay;
}

bool waitForPendingCloses(std::chrono::milliseconds limit) {
  Lanes& all = lanes();
  const auto until = Clock::now() + limit;
  std::unique_lock lock(all.mutex);
  const auto waitedFor = [&] {
    for (const auto& [lane, close] : all.pending)
      if (close.pid > 0 && !close.handedOff && !x11::processIsStopped(close.pid)) return true;
    return false;
  };
  while (waitedFor()) {
    if (Clock::now() >= until) return false;
    // A process can be stopped meanwhile: looked at again now and then.
    all.changed.wait_for(lock, milliseconds(500));
  }
  return true;
}

std::vector<std::string> handOffPendingCloses(std::chrono::milliseconds limit) {
  Lanes& all = lanes();
  std::unique_lock lock(all.mutex);
  // A close under way finishes here: one handed off now would be done twice.
  all.changed.wait_for(lock, limit, [&] {
    return std::none_of(all.pending.begin(), all.pending.end(),
                        [](const auto& close) { return close.second.closing; });
  });
  std::vector<std::string> words;
  for (auto& [lane, close] : all.pending) {
    if (close.closing || close.handedOff) continue;
    close.handedOff = true;
    words.push_back(close.words);
  }
  return words;
}

bool carryOutPendingClose(const std::string& words, Backend& backend) {
  auto close = fromWords(words);
  if (!close) {
    logger().error("a pending close that cannot be read: " + words);
    return false;
  }
  // Named copies rather than a structured binding: the lambda below captures them.
  const PressRequest press = close->first;
  const MenuPath path = close->second;
  const auto until = Clock::now() + x11::handoff::kStoppedAppWatch;
  logger().notice("the menus a press opened in process " + std::to_string(*press.pid) +
                  " are closed once it answers again, for up to " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                     x11::handoff::kStoppedAppWatch)
                                     .count()) +
                  " seconds");
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> closed = done->get_future();
  Lane::post(path.menuBar.bus, [&backend, words, press, path, until, done](Lane& lane) {
    if (!lane.connectTo(press.busAddress, until)) {
      done->set_value(false);
      return;
    }
    {
      Lanes& all = lanes();
      std::lock_guard lock(all.mutex);
      all.pending[&lane] = {*press.pid, words};
    }
    done->set_value(closePending(lane, backend, press, path, until));
  });
  const bool ok = closed.get();
  logger().notice(ok ? "the menus a press opened in process " + std::to_string(*press.pid) +
                           " are closed"
                     : "the menus a press opened in process " + std::to_string(*press.pid) +
                           " were not closed");
  return ok;
}

}  // namespace platform::ax::detail
