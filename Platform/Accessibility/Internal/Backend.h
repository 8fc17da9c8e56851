#pragma once

// The AT-SPI backend: one thread owns the accessibility-bus connection, its GMainContext, every
// D-Bus call and every event handler. Nothing of it is attached to the default main context, which
// the Qt main loop iterates. Callers on other threads hand work over with run() and wait; work
// already on the backend thread runs inline, so observer callbacks that read attributes cannot
// deadlock. libatspi's own connection and event machinery are never started: its application
// objects attach their peer connections to the default main context, where another thread would
// dispatch them (see docs/accessibility.md).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/CacheItems.h"
#include "Platform/Accessibility/Internal/Events.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Concurrency/WorkQueue.h"

typedef struct _GMainContext GMainContext;

namespace platform::x11 {
class Connection;
}

namespace platform::ax::detail {

class Channel;
class PeerConnection;

enum Field : std::uint32_t {
  kFieldName = 1 << 0,
  kFieldRole = 1 << 1,
  kFieldStates = 1 << 2,
  kFieldChildren = 1 << 3,
  kFieldActions = 1 << 4,
  kFieldId = 1 << 5,
  kFieldParent = 1 << 6,
  kFieldDescription = 1 << 7,
  kFieldKeyBinding = 1 << 8,  // asked together with kFieldActions where the toolkit needs it
};
inline constexpr std::uint32_t kMenuFields =
    kFieldName | kFieldRole | kFieldStates | kFieldChildren | kFieldActions | kFieldId;
// A menu snapshot holds these of every object from the start; the identifiers (a message per
// object whatever the toolkit, and most applications set none) only when the read that builds it
// asks for one, else the first read that asks adds them in one batch (addSnapshotIdentifiers).
inline constexpr std::uint32_t kSnapshotFields = kMenuFields & ~kFieldId;

// The message that asks an object for one field.
Message fieldRequest(const ObjectPath& object, Field field);

struct NodeInfo {
  ObjectPath ref;
  std::uint32_t fields = 0;
  AXError error = kAXErrorSuccess;  // the first hard failure (vanished, frozen, disabled)
  std::string name;
  std::string description;
  std::string accessibleId;
  std::uint32_t role = 0;
  std::uint64_t states = 0;
  std::vector<ObjectPath> children;
  std::vector<ActionInfo> actions;
  std::optional<ObjectPath> parent;
  std::optional<std::uint32_t> parentRole;  // known for snapshot nodes and when asked for
  bool hiddenChildrenDropped = false;       // `children` holds only what the menu shows
};

// Whether a menu entry is one the application keeps out of sight. GTK marks such entries not
// visible. Qt marks every entry of a closed menu not visible, but gives a hidden action neither
// the enabled state nor a size (`zeroSized`: its extents are 0 by 0). `siblingVisible`: another
// entry of the same menu is visible, which tells a toolkit that marks entries of closed menus
// visible from one that does not.
bool isHiddenMenuEntry(Toolkit toolkit, std::uint64_t states, bool siblingVisible, bool zeroSized);

class Backend final {
 public:
  static Backend& shared();

  // The work runs for the caller's task: once that task is cancelled (the panel closed, the read
  // was abandoned), batches under way send nothing more and stop waiting (abandoned()).
  template <class F>
  std::invoke_result_t<F> run(F work) {
    if (std::this_thread::get_id() == threadId_) return work();
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    posted_.post(
        [this, &task, caller = platform::currentTask(), unwatched = callerUnwatchedRead()] {
          serving_ = caller;
          servingUnwatched_ = unwatched;
          task();
          serving_.reset();
          servingUnwatched_ = 0;
        });
    return result.get();
  }
  // Whether the task the current work runs for was cancelled meanwhile.
  bool abandoned() const { return serving_ && serving_->isCancelled(); }

  // Any thread: queues an availability check (which connects) and returns at once.
  void prepare();
  // Any thread: queues the drop of the snapshots an UnwatchedRead built.
  void endUnwatchedRead(std::uint64_t id);

  // Ends the process when called off the backend thread, in builds with thread checks (debug
  // and sanitizer builds); free otherwise.
  void requireBackendThread(const char* what) const;

  // The same for a call that waits for an answer: the connection's filter runs inside a dispatch,
  // where a wait on the same connection would dispatch again under it.
  void requireOutsideDispatch(const char* what) const;
  // Marks a filter's run for requireOutsideDispatch.
  class InsideDispatch final {
   public:
    explicit InsideDispatch(Backend& backend) : backend_(backend) { ++backend_.dispatchDepth_; }
    ~InsideDispatch() { --backend_.dispatchDepth_; }
    InsideDispatch(const InsideDispatch&) = delete;
    InsideDispatch& operator=(const InsideDispatch&) = delete;

   private:
    Backend& backend_;
  };

  // Everything below runs on the backend thread only.
  AXError availability();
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
  AXError busForPid(pid_t pid, std::string* bus);
  std::optional<pid_t> pidForBus(const std::string& bus);
  Toolkit toolkitOf(const std::string& bus);
  std::vector<NodeInfo> fetch(const std::vector<ObjectPath>& refs, std::uint32_t fields);
  // As fetch, with the name, role, states and child count taken from the application's own
  // cache (org.a11y.atspi.Cache.GetItems) where it has the object.
  std::vector<NodeInfo> fetchMenuNodes(const std::vector<ObjectPath>& refs,
                                       const std::unordered_map<std::string, CacheItem>& cache,
                                       std::uint32_t fields);
  // As fetch, for GTK menu entries without the cache: only menus are asked for their children
  // (a GTK entry has children only when it opens a submenu, and then its role is menu), a message
  // fewer for every other entry.
  std::vector<NodeInfo> fetchGtkMenuNodes(const std::vector<ObjectPath>& refs,
                                          std::uint32_t fields);
  // A node of a fresh menu snapshot, or null. Backend thread: runs pending events first.
  std::shared_ptr<const NodeInfo> snapshotNode(const ObjectPath& ref);
  struct SnapshotHit {
    std::shared_ptr<const NodeInfo> node;
    pid_t pid = 0;
    Toolkit toolkit = Toolkit::other;
  };
  // The same from any thread, without posting to the backend thread: events are handled
  // whenever the backend thread is idle, so a snapshot they drop is gone before the next read.
  // An unwatched read's own snapshot serves only the reads of that UnwatchedRead.
  std::optional<SnapshotHit> freshSnapshotNode(const ObjectPath& ref);
  // Reads the menu subtree under `root` (already fetched with kSnapshotFields, and kFieldId when
  // the identifiers are wanted too) in breadth-first batches and keeps it for the next reads
  // (those of the same UnwatchedRead only, for a read run under one).
  void buildSnapshot(NodeInfo root);
  // Gives every object of the application's fresh snapshot (the one this read may use) its
  // identifier, in one batch; false
  // when there is no fresh snapshot or the batch met a failure or a change.
  bool addSnapshotIdentifiers(const std::string& bus);
  // Leaves the entries the application keeps hidden out of a menu's children (a no-op for other
  // nodes and for nodes that are filtered already).
  void dropHiddenChildren(NodeInfo& menu);
  // What an invalidation drops: the application's menu snapshot, and a snapshot whose reading it
  // overtook is not kept. Everything else known of the application stays (its process, toolkit,
  // socket, timeout): it is the same process.
  void invalidate(const std::string& bus);
  void invalidateProcess(pid_t pid);  // each bus of the process
  void invalidateAll();
  // A change event about `object`: drops the snapshot that holds it, and tells the reads under
  // way.
  void noteChange(const ObjectPath& object);
  // The application left the bus (its unique name has no owner): its whole record goes.
  void forget(const std::string& bus);
  void setTimeout(const std::optional<std::string>& bus, std::optional<int> milliseconds);
  // The same for every bus of a process. Only stored: the process's bus is looked up at its next
  // call, so that setting a timeout never waits for an application that does not answer.
  void setProcessTimeout(pid_t pid, std::optional<int> milliseconds);
  int timeoutFor(const std::string& bus) const;
  BackendStatistics statistics() const { return statistics_; }

  using EventHandler =
      std::function<void(const std::string& type, const ObjectPath& source, int detail1)>;
  // Registers interest in an AT-SPI event type ("object:state-changed:focused"); the handler
  // sees every event of every registered type. Reference-counted per type.
  void retainEventType(const std::string& type);
  void releaseEventType(const std::string& type);
  void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
  // From the connection's filter: drops what the event makes stale at once and queues it for the
  // handler, which runs from the backend loop, never inside a dispatch of the connection (the
  // handler may call the application, and a call waits on the connection being dispatched).
  void noteEvent(Event event);

 private:
  Backend();
  void threadMain(std::promise<void>& ready);
  bool connect();
  void disconnect();
  void registerEventType(const std::string& type, bool listen);
  void deliverEvents();
  void dispatchPending();
  AXError refineError(const std::string& errorName, const std::string& errorMessage,
                      const std::string& bus);
  bool nameHasOwner(const std::string& bus);
  // The applications on the accessibility desktop (the registry's children), with the process of
  // each learnt into its record.
  AXError readApplications(std::vector<ObjectPath>* apps);
  // Snapshots are dropped on the change events from here on, until none is fresh and no read is
  // under way (stopListeningWhenIdle).
  void listenForInvalidation();
  // From a timer while listening: lets the change events go once nothing needed them for a
  // while, dropping what snapshots are left (nothing would drop them any more). False then.
  bool stopListeningWhenIdle();
  // The application's own peer-to-peer socket where it offers one (GTK does): calls skip the
  // bus daemon. Null where calls take the accessibility bus: it offers none, or the socket cannot
  // be verified or was lost.
  std::unique_ptr<Channel> peerFor(const std::string& bus);
  // From a timer while peers are open: closes the sockets no call used for a while (an
  // application may flood its socket with events nobody asked for). False once none is left.
  bool closeIdlePeers();
  // Runs `step` on the backend loop every `intervalMs` until it returns false.
  void repeatOnLoop(unsigned intervalMs, bool (Backend::*step)());
  // The same for every menu of a set of nodes that holds the menus' children too.
  void dropHiddenEntries(std::unordered_map<std::string, NodeInfo>& nodes, const std::string& bus);

  // Nodes are never changed once published: readers on other threads hold them by pointer.
  struct Snapshot {
    std::shared_ptr<const std::unordered_map<std::string, NodeInfo>> nodes;  // by object path
    std::chrono::steady_clock::time_point built;
    std::chrono::steady_clock::time_point lastUsed;
    std::chrono::steady_clock::duration maxAge{};
    std::chrono::steady_clock::duration idleLifetime{};
    pid_t pid = 0;
    Toolkit toolkit = Toolkit::other;
    std::uint64_t unwatchedRead = 0;  // the UnwatchedRead it serves alone; 0: every read
  };
  static bool isFresh(const Snapshot& snapshot, std::chrono::steady_clock::time_point now);
  // The UnwatchedRead of the calling thread's task, 0 outside one.
  static std::uint64_t callerUnwatchedRead();

  // What the backend knows of one application, by its unique bus name. An invalidation drops the
  // snapshot and moves `changes` on; the application leaving the bus drops the record; a lost
  // accessibility bus drops every record (their names belong to that bus).
  struct Application {
    std::shared_ptr<PeerConnection> peer;  // its own socket, once one was verified
    bool peerAsked = false;                // with no peer: it has none we use, calls take the bus
    std::optional<pid_t> pid;
    std::optional<Toolkit> toolkit;
    std::optional<int> timeoutMs;  // AXUIElementSetMessagingTimeout on its element
    // When a call to it last went unanswered in time; any answer clears it. A hung application's
    // toolkit name is not asked meanwhile (each ask would wait a full timeout before the read's
    // own calls wait theirs), for up to kToolkitRetry.
    std::optional<std::chrono::steady_clock::time_point> unansweredAt;
    bool accessibleIdUnsupported = false;
    // Set from changeCount_ when the record is made and at every invalidation, so that a subtree
    // whose read an invalidation overtook is not kept, also across a new record.
    std::uint64_t changes = 0;
    std::uint64_t born = 0;  // `changes` when the record was made
    // The objects change events named while subtree reads were under way (`reads` of them): a
    // subtree that holds one of them is not kept. Events about other objects (the window losing
    // the focus when the panel shows) leave menus alone.
    int reads = 0;
    std::vector<std::string> changed;
    Snapshot snapshot;  // written under snapshotsMutex_: read there from any thread
    // An unwatched read's, apart: a watched read of the same application does not take it away
    // halfway through that read, nor the other way round.
    Snapshot unwatchedSnapshot;
  };
  // The fresh snapshot of `app` the reads of `unwatched` (0: watched reads) may use, or null.
  // Under snapshotsMutex_.
  Snapshot* usableSnapshot(Application& app, std::uint64_t unwatched,
                           std::chrono::steady_clock::time_point now);
  // The record of `bus`, made when there is none. Records are made and dropped under
  // snapshotsMutex_, on the backend thread only: other threads look up snapshots under the lock.
  Application& application(const std::string& bus);
  Application* findApplication(const std::string& bus);

  std::thread thread_;
  std::thread::id threadId_;
  GMainContext* context_ = nullptr;
  DBusConnection* bus_ = nullptr;
  bool connectAttempted_ = false;
  std::optional<int> defaultTimeoutMs_;
  std::map<pid_t, int> processTimeoutsMs_;  // AXUIElementSetMessagingTimeout on an application
  std::mutex snapshotsMutex_;  // the map and the snapshots are written on the backend thread only
  std::map<std::string, Application> applications_;
  std::uint64_t changeCount_ = 0;
  std::map<std::string, int> eventTypes_;
  bool invalidationListening_ = false;
  std::chrono::steady_clock::time_point invalidationNeededAt_{};
  int dispatchDepth_ = 0;                                        // filters running (InsideDispatch)
  std::optional<std::vector<ObjectPath>> preparedApplications_;  // read by prepare(), used once
  EventHandler eventHandler_;
  std::shared_ptr<platform::TaskState> serving_;  // the caller's task of the work running now
  std::uint64_t servingUnwatched_ = 0;            // the caller's UnwatchedRead, 0 outside one
  WorkQueue posted_;
  std::deque<Event> pendingEvents_;
  bool eventDeliveryScheduled_ = false;
  bool peerSweepScheduled_ = false;
  BackendStatistics statistics_;
  std::chrono::steady_clock::time_point availabilityCheckedAt_{};
  AXError availability_ = kAXErrorAPIDisabled;
};

// Every send on the backend's connections happens on the backend thread, which owns their loop:
// the wake-up the main-loop integration makes on each send is cleared.
void dropMainLoopWakeups(DBusConnection* connection);

// The backend thread's X connection, opened at its first use and kept; empty without a display
// and once the process has begun to exit. A menu press types its keys through it, and the change
// events stop only after a pause in the user's input, read on it. Xlib frees its own lock in a
// destructor at exit, while this thread, never joined, may still run: exit waits for a use in
// progress, which lasts as long as this value.
class BackendXConnection {
 public:
  BackendXConnection(std::unique_lock<std::mutex> lock, x11::Connection* connection)
      : lock_(std::move(lock)), connection_(connection) {}
  explicit operator bool() const { return connection_ != nullptr; }
  x11::Connection& operator*() const { return *connection_; }

 private:
  std::unique_lock<std::mutex> lock_;
  x11::Connection* connection_;
};
BackendXConnection backendXConnection();

// Trust of this process: the accessibility bus is up and org.a11y.Status.IsEnabled.
bool accessibilityEnabled(bool switchOn);

}  // namespace platform::ax::detail
