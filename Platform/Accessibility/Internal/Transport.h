#pragma once

// The backend's transport and call engine: one thread owns the accessibility-bus connection, its
// GMainContext, every D-Bus call and every event handler. Nothing of it is attached to the default
// main context, which the Qt main loop iterates. Callers on other threads hand work over with run()
// and wait; work already on the backend thread runs inline, so observer callbacks that read
// attributes cannot deadlock. libatspi's own connection and event machinery are never started:
// its application objects attach their peer connections to the default main context, where
// another thread would dispatch them (see docs/accessibility.md).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Concurrency/WorkQueue.h"
#include "Platform/Foundation/PressSession.h"

typedef struct _GMainContext GMainContext;

namespace platform::ax::detail {

class Channel;
class PeerConnection;
class PeerOpening;

// What the call engine asks of the applications it calls; the registry knows them.
class Callees {
 public:
  // How long a call to `bus` waits for its answer.
  virtual int timeoutFor(const std::string& bus) const = 0;
  // The process behind `bus`, which its own socket must belong to.
  virtual std::optional<pid_t> pidForBus(const std::string& bus) = 0;

 protected:
  ~Callees() = default;
};

// Told on the backend thread of what happens on the accessibility bus.
class BusWatcher {
 public:
  virtual void connected() {}
  // The bus is lost, and with it every name on it.
  virtual void disconnected() {}
  // An application left the bus (its unique name has no owner): a unique name never comes back.
  virtual void left(const std::string& /*bus*/) {}
  // A signal other than the bus daemon's, from the connection's filter: inside a dispatch.
  virtual void signal(DBusMessage* /*message*/) {}
  // dispatchPending() has run the loop: what the signals queued may be handled now.
  virtual void dispatched() {}

 protected:
  ~BusWatcher() = default;
};

class Transport final {
 public:
  // Starts the backend thread. Never destroyed: the thread may still be inside libatspi while
  // statics are torn down at exit.
  Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Both before any work is posted only. Watchers are told in the order they were added.
  void askOf(Callees& callees) { callees_ = &callees; }
  void watch(BusWatcher& watcher) { watchers_.push_back(&watcher); }

  // The work runs for the caller's task: once that task is cancelled (the panel closed, the read
  // was abandoned), batches under way send nothing more and stop waiting (abandoned()).
  template <class F>
  std::invoke_result_t<F> run(F work) {
    if (onBackendThread()) return work();
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    posted_.post(
        [this, &task, caller = platform::currentTask(), locals = platform::currentTaskLocals()] {
          serving_ = caller;
          servingLocals_ = locals;
          ++runs_;
          task();
          serving_.reset();
          servingLocals_.reset();
        });
    return result.get();
  }
  // Any thread: queues `work` for the backend thread and returns at once.
  void post(std::function<void()> work) { posted_.post(std::move(work)); }
  // Whether the task the current work runs for was cancelled meanwhile, or the press it runs for
  // is over (PressCalls): nothing more is sent for it.
  bool abandoned() const;
  // The task locals of the caller the current work runs for; null outside run().
  const platform::TaskLocalsPtr& servingLocals() const { return servingLocals_; }
  bool onBackendThread() const { return std::this_thread::get_id() == threadId_; }

  // Ends the process when called off the backend thread, in builds with thread checks (debug
  // and sanitizer builds); free otherwise.
  void requireBackendThread(const char* what) const;

  // The same for a call that waits for an answer: the connection's filter runs inside a dispatch,
  // where a wait on the same connection would dispatch again under it.
  void requireOutsideDispatch(const char* what) const;
  // Marks a filter's run for requireOutsideDispatch.
  class InsideDispatch final {
   public:
    explicit InsideDispatch(Transport& transport) : transport_(transport) {
      ++transport_.dispatchDepth_;
    }
    ~InsideDispatch() { --transport_.dispatchDepth_; }
    InsideDispatch(const InsideDispatch&) = delete;
    InsideDispatch& operator=(const InsideDispatch&) = delete;

   private:
    Transport& transport_;
  };

  // Everything below runs on the backend thread only.
  AXError availability();
  bool isConnected() const { return bus_ != nullptr; }
  // Runs what the loop has ready: incoming signals (application exits, change events) only reach
  // us when the context runs.
  void dispatchPending();
  // Runs `step` on the backend loop every `intervalMs` until it returns false.
  void repeatOnLoop(unsigned intervalMs, std::function<bool()> step);
  // Runs `work` once from the backend loop when it is idle.
  void whenIdle(std::function<void()> work);

  // `timeoutMs` shortens the wait for this one call below the application's messaging timeout.
  Reply call(Message message, const std::string& bus, std::optional<int> timeoutMs = {});
  // `plainErrors[i]` set: an error answer to message i is expected and only mapped, without the
  // owner check that tells a vanished peer apart (a synchronous round trip to the bus daemon).
  std::vector<Reply> callAll(std::vector<Message> messages, const std::string& bus,
                             const std::vector<bool>& plainErrors = {});
  // The same for `count` messages made one by one as they are sent: the peer starts answering
  // the first while later ones are still being made, and each is freed once sent.
  using MessageMaker = std::function<Message(std::size_t)>;
  std::vector<Reply> callAll(std::size_t count, const MessageMaker& make, const std::string& bus,
                             const std::vector<bool>& plainErrors = {});
  // The same with each reply handed to `handle` as it comes (in the order of arrival, not of
  // sending) and freed right after, so that a large batch never holds all its replies at once.
  using ReplyHandler = std::function<void(std::size_t, Reply&)>;
  void callEach(std::size_t count, const MessageMaker& make, const ReplyHandler& handle,
                const std::string& bus, const std::vector<bool>& plainErrors = {},
                std::optional<int> timeoutMs = {});
  // A message that wants no answer, and the match rules that bring signals to us.
  void send(const Message& message);
  void addMatch(const std::string& rule);
  void removeMatch(const std::string& rule);

  // When a call to `bus` last went unanswered in time; any answer clears it.
  std::optional<std::chrono::steady_clock::time_point> unansweredSince(
      const std::string& bus) const;
  // The application left the bus: what is known of it goes, here and with every watcher.
  void forget(const std::string& bus);
  // A call to `bus` over another connection (a press lane's) went unanswered in time: the
  // backend's own calls and checks treat it as they treat their own (unansweredSince).
  void noteUnanswered(const std::string& bus);
  // The address of the accessibility bus the connection was opened to; empty before.
  const std::string& busAddress() const { return busAddress_; }

  // The answers `bus` gave the read of the caller's task, and whether some were refused for what
  // they cost (kMaxReadAnswerBytes).
  ReadAnswers readAnswers(const std::string& bus) const;

  BackendStatistics& statistics() { return statistics_; }
  // Any thread: platform::ax::applicationsSilentSince.
  std::optional<std::chrono::steady_clock::time_point> applicationsSilentSince() const;

 private:
  void threadMain(std::promise<void>& ready);
  bool connect();
  void disconnect();
  AXError refineError(const std::string& errorName, const std::string& errorMessage,
                      const std::string& bus);
  bool nameHasOwner(const std::string& bus);
  // The application's own peer-to-peer socket where it offers one (GTK does): calls skip the
  // bus daemon. Null where calls take the accessibility bus: it offers none, the socket cannot
  // be verified or was lost, or it is still being opened (never waited for here). `unanswered`
  // is set when asking for the socket went unanswered within `timeoutMs`: the batch it was asked
  // for then waits for nothing more (one timeout, not two).
  std::unique_ptr<Channel> peerFor(const std::string& bus, int timeoutMs, bool& unanswered);
  // The answer bytes `bus` gave the read the current work belongs to so far, counted against
  // kMaxReadAnswerBytes: a read is the caller's task, or one hand-over without a task.
  std::uint64_t readAnswerBytes(const std::string& bus);
  // From a timer while peers are open: closes the sockets no call used for a while (an
  // application may flood its socket with events nobody asked for). False once none is left.
  bool closeIdlePeers();
  // Takes the sockets opened meanwhile, and closes them once idle from a timer (running while
  // any is open).
  void sweepPeers();
  static DBusHandlerResult onBusSignal(DBusConnection*, DBusMessage* message, void* data);

  // How the calls to one application went, by its unique bus name. Dropped when it leaves the bus
  // and when the bus is lost.
  struct Callee {
    // Its own socket: not asked for yet (or closed for being idle: asked again), being asked
    // for, being opened, open, or none that we use (calls take the bus).
    enum class Peer { unknown, asking, opening, open, none };
    Peer peerState = Peer::unknown;
    std::shared_ptr<PeerOpening> opening;  // while opening
    std::shared_ptr<PeerConnection> peer;  // while open
    // The answer bytes of the read under way (a read: the task, or the hand-over without one).
    std::weak_ptr<platform::TaskState> readTask;
    std::uint64_t readRun = 0;
    std::uint64_t readBytes = 0;
    // A hung application's toolkit name is not asked meanwhile (each ask would wait a full
    // timeout before the read's own calls wait theirs).
    std::optional<std::chrono::steady_clock::time_point> unansweredAt;
  };

  Callees* callees_ = nullptr;
  std::vector<BusWatcher*> watchers_;
  std::thread thread_;
  std::thread::id threadId_;
  GMainContext* context_ = nullptr;
  DBusConnection* bus_ = nullptr;
  std::string busAddress_;
  bool connectAttempted_ = false;
  std::map<std::string, Callee> callee_;
  int dispatchDepth_ = 0;                         // filters running (InsideDispatch)
  std::shared_ptr<platform::TaskState> serving_;  // the caller's task of the work running now
  std::uint64_t runs_ = 0;                        // hand-overs served (run()), the current one's
  platform::TaskLocalsPtr servingLocals_;         // and its locals
  WorkQueue posted_;
  bool peerSweepScheduled_ = false;
  BackendStatistics statistics_;
  // applicationsSilentSince as a count of the steady clock, 0 for none: written on the backend
  // thread, read on any. `silentAfterExpiry_` carries the silence past calls that ran out of time.
  std::atomic<std::chrono::steady_clock::rep> silentSince_{0};
  std::optional<std::chrono::steady_clock::time_point> silentAfterExpiry_;
  std::chrono::steady_clock::time_point availabilityCheckedAt_{};
  AXError availability_ = kAXErrorAPIDisabled;
};

// The calls of one press on the backend (platform::ax::pressCallLocals): they wait no longer than
// the time left until its deadline, and none is sent once it has passed, or once one of them went
// unanswered in time (a press is never retried: it ends as busy with its first unanswered call).
struct PressCalls {
  PressClock::time_point deadline;
  mutable std::atomic<bool> unanswered{false};
  bool over() const { return unanswered || PressClock::now() >= deadline; }
};
// Those of the press whose calls run under `locals`; null for calls that are no press's.
const PressCalls* pressCalls(const platform::TaskLocalsPtr& locals);

// Ends the process when called off the `owner` thread (named `thread` in the message), in builds
// with thread checks; free otherwise.
void requireThread(std::thread::id owner, const char* what, const char* thread);

// Every send on the backend's connections happens on the backend thread, which owns their loop:
// the wake-up the main-loop integration makes on each send is cleared.
void dropMainLoopWakeups(DBusConnection* connection);

// How long asking the bus daemon whether a name has an owner may take.
inline constexpr int kBusDaemonTimeoutMs = 1000;
// Whether `bus` has an owner, asked of the bus daemon over `connection` within `timeoutMs`;
// nothing when it did not tell.
std::optional<bool> nameHasOwner(DBusConnection* connection, const std::string& bus, int timeoutMs);

// One call over a connection that nobody else reads (a press lane's): what else comes is dropped.
// Waited for until `deadline`, or until `stop` holds, looked at every `poll`.
struct OneCall {
  enum class Outcome { answered, unanswered, givenUp, lost };
  Outcome outcome = Outcome::lost;
  Message reply;  // when answered: the method return or the error
};
OneCall callOverPrivateConnection(DBusConnection* connection, DBusMessage* message,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& stop,
                                  std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// A private connection to the bus at `address`, authenticated and registered (Hello) by
// `deadline`; null, with `failure` saying which step failed, otherwise.
DBusConnection* openBusConnection(const std::string& address,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::string& failure);

// Trust of this process: the accessibility bus is up and org.a11y.Status.IsEnabled.
bool accessibilityEnabled(bool switchOn);

}  // namespace platform::ax::detail
