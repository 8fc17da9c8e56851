// The call engine: pipelined calls to one application with their own deadlines, the application's
// own socket where it offers one, and the refinement of D-Bus errors into accessibility errors.

#include "Platform/Accessibility/Internal/Transport.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "Platform/Accessibility/Internal/PeerAddress.h"
#include "Platform/Accessibility/Internal/PeerConnection.h"

namespace platform::ax::detail {

using Waiting = std::unordered_map<dbus_uint32_t, std::size_t>;  // serial to call index

// What a batch of calls needs of the connection it goes out on. Held for the whole batch: an
// error met on the way may drop the application's record and its socket.
class Channel {
 public:
  virtual ~Channel() = default;
  // The call's serial, or nothing when it could not be sent.
  virtual std::optional<dbus_uint32_t> send(DBusMessage* message) = 0;
  // The next answer read so far to a call in `waiting`, or null. Anything else read on the way is
  // handled as it always is on that connection.
  virtual Message nextReply(const Waiting& waiting) = 0;
  // Writes what is queued and waits up to `timeoutMs` for more; false once disconnected.
  virtual bool readWrite(int timeoutMs) = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxInFlight = 256;  // pipelined calls outstanding at once
constexpr int kCancellationPollMs = 100;
// An application's socket no call used for this long is closed: the next read opens it again (a
// millisecond or two), while an open one costs a wake-up for every event the application sends.
constexpr auto kPeerIdleLifetime = std::chrono::seconds(2);
constexpr guint kPeerSweepMs = 1000;
// What the answers of one application may hold, summed over the calls of one read: twice the
// largest message taken (kMaxPeerMessageBytes, which the cache query of a very large
// application needs), far above what a menu read takes (a listing of 50,100 GTK items: about 3 MB),
// and the same over the bus. Answers past it are refused, and the read's calls to that application
// fail as unreadable: an application answering every call with 31 MiB took gigabytes before.
constexpr std::uint64_t kMaxReadAnswerBytes = 2 * static_cast<std::uint64_t>(kMaxPeerMessageBytes);

bool answers(DBusMessage* message, const Waiting& waiting) {
  const int type = dbus_message_get_type(message);
  return (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
         waiting.count(dbus_message_get_reply_serial(message));
}

// The accessibility bus: events and answers to other callers are dispatched to their filters.
class BusChannel final : public Channel {
 public:
  explicit BusChannel(DBusConnection* connection) : connection_(dbus_connection_ref(connection)) {}
  ~BusChannel() override { dbus_connection_unref(connection_); }
  std::optional<dbus_uint32_t> send(DBusMessage* message) override {
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(connection_, message, &serial)) return std::nullopt;
    return serial;
  }
  Message nextReply(const Waiting& waiting) override {
    while (DBusMessage* incoming = dbus_connection_borrow_message(connection_)) {
      if (answers(incoming, waiting)) {
        dbus_connection_steal_borrowed_message(connection_, incoming);
        return Message(incoming);
      }
      dbus_connection_return_message(connection_, incoming);
      dbus_connection_dispatch(connection_);
    }
    return nullptr;
  }
  bool readWrite(int timeoutMs) override {
    return dbus_connection_read_write(connection_, timeoutMs);
  }

 private:
  DBusConnection* connection_;
};

// A connection nobody else reads (an application's own socket, a press lane's): what is not ours
// is dropped.
class PrivateChannel : public Channel {
 public:
  explicit PrivateChannel(DBusConnection* connection) : connection_(connection) {}
  std::optional<dbus_uint32_t> send(DBusMessage* message) override {
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(connection_, message, &serial)) return std::nullopt;
    return serial;
  }
  Message nextReply(const Waiting& waiting) override {
    while (Message incoming{dbus_connection_pop_message(connection_)})
      if (answers(incoming.get(), waiting)) return incoming;
    return nullptr;
  }
  bool readWrite(int timeoutMs) override {
    return dbus_connection_read_write(connection_, timeoutMs);
  }

 private:
  DBusConnection* connection_;
};

// An application's own socket.
class PeerChannel final : public PrivateChannel {
 public:
  PeerChannel(std::shared_ptr<PeerConnection> peer, BackendStatistics& statistics)
      : PrivateChannel(peer->get()), peer_(std::move(peer)), statistics_(statistics) {
    peer_->use();
  }
  ~PeerChannel() override { peer_->use(); }
  std::optional<dbus_uint32_t> send(DBusMessage* message) override {
    const auto serial = PrivateChannel::send(message);
    if (serial) ++statistics_.peerMessagesSent;
    return serial;
  }

 private:
  std::shared_ptr<PeerConnection> peer_;
  BackendStatistics& statistics_;
};

long long millisUntil(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

bool Transport::abandoned() const {
  if (serving_ && serving_->isCancelled()) return true;
  const PressCalls* press = pressCalls(servingLocals_);
  return press && press->over();
}

bool Transport::nameHasOwner(const std::string& bus) {
  requireOutsideDispatch("nameHasOwner");
  if (!bus_) return false;
  ++statistics_.messagesSent;
  // Cannot tell: the original error is kept.
  return detail::nameHasOwner(bus_, bus, kBusDaemonTimeoutMs).value_or(true);
}

AXError Transport::refineError(const std::string& errorName, const std::string& errorMessage,
                               const std::string& bus) {
  // A peer that exits while we wait gives NoReply too; only a live peer is "busy".
  const AXError e = callError(errorName, errorMessage, [&] { return !nameHasOwner(bus); });
  if (e == kAXErrorInvalidUIElement && !bus.empty() && bus.front() == ':' && !nameHasOwner(bus))
    forget(bus);
  return e;
}

void Transport::forget(const std::string& bus) {
  requireBackendThread("forget");
  callee_.erase(bus);
  for (BusWatcher* watcher : watchers_) watcher->left(bus);
}

void Transport::noteUnanswered(const std::string& bus) {
  requireBackendThread("noteUnanswered");
  if (auto app = callee_.find(bus); app != callee_.end()) app->second.unansweredAt = Clock::now();
}

std::optional<Clock::time_point> Transport::unansweredSince(const std::string& bus) const {
  auto it = callee_.find(bus);
  return it == callee_.end() ? std::nullopt : it->second.unansweredAt;
}

std::unique_ptr<Channel> Transport::peerFor(const std::string& bus, int timeoutMs,
                                            bool& unanswered) {
  requireBackendThread("peerFor");
  using Peer = Callee::Peer;
  if (bus.empty() || bus.front() != ':') return nullptr;
  Callee& app = callee_[bus];
  switch (app.peerState) {
    case Peer::asking:  // the call that asks for it takes the bus
    case Peer::none:
      return nullptr;
    case Peer::open:
      if (app.peer->connected()) return std::make_unique<PeerChannel>(app.peer, statistics_);
      // Lost once (it sent more than a message may hold, or hung up): the bus from now on.
      app.peer.reset();
      app.peerState = Peer::none;
      return nullptr;
    case Peer::opening:
      // Never waited for: the bus answers until the socket is ready.
      if (auto peer = app.opening->take(context_)) {
        app.opening.reset();
        app.peer = std::move(peer);
        app.peerState = Peer::open;
        return std::make_unique<PeerChannel>(app.peer, statistics_);
      }
      if (app.opening->state() == PeerOpening::State::failed) {
        app.opening.reset();
        app.peerState = Peer::none;
      }
      return nullptr;
    case Peer::unknown:
      break;
  }
  const auto pid = callees_->pidForBus(bus);
  // The calls above and below may drop the record (the application left meanwhile).
  auto still = callee_.find(bus);
  if (still == callee_.end()) return nullptr;
  if (!pid) {
    still->second.peerState = Peer::none;
    return nullptr;
  }
  still->second.peerState = Peer::asking;
  auto reply =
      call(methodCall(bus, kRootPath, "org.a11y.atspi.Application", "GetApplicationBusAddress"),
           bus, timeoutMs);
  still = callee_.find(bus);
  if (still == callee_.end()) return nullptr;
  Callee& asked = still->second;
  if (reply.error == kAXErrorCannotComplete) {
    // A busy application: its socket is asked for again at its next call, and this batch waits
    // for nothing more (it would wait another timeout for the same application).
    asked.peerState = Peer::unknown;
    unanswered = true;
    return nullptr;
  }
  const auto address = localSocket(readString(reply.message.get()).value_or(""));
  if (!address) {
    asked.peerState = Peer::none;
    return nullptr;
  }
  asked.opening =
      PeerOpening::start(*address, *pid, std::chrono::milliseconds(callees_->timeoutFor(bus)),
                         [this] { post([this] { sweepPeers(); }); });
  asked.peerState = Peer::opening;
  return nullptr;
}

void Transport::sweepPeers() {
  if (peerSweepScheduled_) return;
  peerSweepScheduled_ = closeIdlePeers();
  if (peerSweepScheduled_) repeatOnLoop(kPeerSweepMs, [this] { return closeIdlePeers(); });
}

bool Transport::closeIdlePeers() {
  requireBackendThread("closeIdlePeers");
  const auto now = Clock::now();
  bool open = false;
  for (auto& [bus, app] : callee_) {
    // A socket opened after the last call to it is taken here, so that it is closed as well.
    // (One still opening schedules a sweep once it is done.)
    if (app.peerState == Callee::Peer::opening) {
      if (auto peer = app.opening->take(context_)) {
        app.opening.reset();
        app.peer = std::move(peer);
        app.peerState = Callee::Peer::open;
      } else if (app.opening->state() == PeerOpening::State::failed) {
        app.opening.reset();
        app.peerState = Callee::Peer::none;
      }
    }
    if (!app.peer) continue;
    // A batch under way holds the connection too.
    if (app.peer.use_count() == 1 && now - app.peer->lastUsed() >= kPeerIdleLifetime) {
      app.peer.reset();
      app.peerState = Callee::Peer::unknown;  // the next read asks for the socket again
    } else {
      open = true;
    }
  }
  peerSweepScheduled_ = open;
  return open;
}

std::uint64_t Transport::readAnswerBytes(const std::string& bus) {
  Callee& app = callee_[bus];
  const bool sameRead =
      serving_ ? app.readTask.lock() == serving_ : app.readTask.expired() && app.readRun == runs_;
  if (!sameRead) {
    app.readTask = serving_;
    app.readRun = runs_;
    app.readBytes = 0;
  }
  return app.readBytes;
}

ReadAnswers Transport::readAnswers(const std::string& bus) const {
  auto app = callee_.find(bus);
  if (!serving_ || app == callee_.end() || app->second.readTask.lock() != serving_) return {};
  return {app->second.readBytes, app->second.readBytes > kMaxReadAnswerBytes};
}

std::vector<Reply> Transport::callAll(std::vector<Message> messages, const std::string& bus,
                                      const std::vector<bool>& plainErrors) {
  return callAll(
      messages.size(), [&](std::size_t i) { return std::move(messages[i]); }, bus, plainErrors);
}

std::vector<Reply> Transport::callAll(std::size_t count, const MessageMaker& make,
                                      const std::string& bus,
                                      const std::vector<bool>& plainErrors) {
  std::vector<Reply> replies(count);
  callEach(
      count, make, [&](std::size_t index, Reply& reply) { replies[index] = std::move(reply); }, bus,
      plainErrors);
  return replies;
}

void Transport::callEach(std::size_t count, const MessageMaker& make, const ReplyHandler& handle,
                         const std::string& bus, const std::vector<bool>& plainErrors,
                         std::optional<int> timeoutMs) {
  requireBackendThread("callEach");
  requireOutsideDispatch("callEach");
  if (!bus_ || !dbus_connection_get_is_connected(bus_)) {
    for (std::size_t index = 0; index < count; ++index) {
      Reply disabled;
      disabled.error = kAXErrorAPIDisabled;
      handle(index, disabled);
    }
    return;
  }
  int timeout = std::min(callees_->timeoutFor(bus), timeoutMs.value_or(callees_->timeoutFor(bus)));
  // A press's call waits no longer than the press has left.
  const PressCalls* press = pressCalls(servingLocals_);
  if (press) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(press->deadline - Clock::now())
            .count();
    timeout = static_cast<int>(std::clamp<long long>(left, 1, timeout));
  }
  bool unanswered = false;  // asking for the application's socket went unanswered in time
  std::unique_ptr<Channel> channel = peerFor(bus, timeout, unanswered);
  // On the application's own socket, the calls sent are kept until answered: asked again over
  // the bus when the socket is lost under the batch.
  bool onPeer = channel != nullptr;
  if (!channel) channel = std::make_unique<BusChannel>(bus_);
  std::optional<std::pair<std::string, AXError>> refined;  // one owner check per batch
  bool answered = false;  // some call got an answer (an error answer too)
  bool expired = false;   // some call went unanswered in time
  std::uint64_t readBytes = readAnswerBytes(bus);
  // The read's answers from this application exceeded kMaxReadAnswerBytes: what is left fails
  // as unreadable, and nothing more is waited for.
  bool overBudget = readBytes > kMaxReadAnswerBytes;
  // Applications have unique names; the bus daemon and the registry are called by well-known ones.
  const bool toApplication = bus.rfind(':', 0) == 0;
  // The answer to message `index`, or null when none came in time.
  auto finish = [&](std::size_t index, Message reply) {
    Reply out;
    answered = answered || reply;
    if (reply && toApplication) silentAfterExpiry_.reset();
    if (reply && !overBudget) {
      readBytes += messageBytes(reply.get());
      overBudget = readBytes > kMaxReadAnswerBytes;
    }
    if (overBudget) {
      out.error = kAXErrorFailure;
      out.refused = true;
    } else if (!reply) {
      out.errorName = DBUS_ERROR_NO_REPLY;
      if (!refined || refined->first != out.errorName)
        refined.emplace(out.errorName, refineError(out.errorName, "", bus));
      out.error = refined->second;
    } else if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
      const char* name = dbus_message_get_error_name(reply.get());
      const char* text = nullptr;
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      out.errorName = name ? name : "";
      if (index < plainErrors.size() && plainErrors[index]) {
        out.error = errorFromDBusName(out.errorName);
      } else if (refined && refined->first == out.errorName) {
        out.error = refined->second;
      } else {
        out.error = refineError(out.errorName, text ? text : "", bus);
        refined.emplace(out.errorName, out.error);
      }
    } else {
      out.message = std::move(reply);
    }
    handle(index, out);
  };
  // Replies are matched to their calls by serial here rather than through libdbus pending
  // calls, which cost an allocated timeout, a main-loop timer and a ready-made error reply each.
  struct InFlight {
    std::size_t index;
    dbus_uint32_t serial;
    Clock::time_point deadline;
    Message sentOnPeer;  // the call, while it went on the application's socket
  };
  std::deque<InFlight> sent;  // in sending order; entries already answered are skipped
  Waiting waiting;
  std::size_t next = 0;
  // Once a call went unanswered in time, or the task the batch serves was cancelled, nothing
  // more is sent: an application that is busy (or whose answers nobody waits for any more) must
  // not find thousands of calls queued when it comes back, and work through them for minutes
  // while its own input waits. The window bounds what is already on its way.
  bool givenUp = abandoned() || overBudget || unanswered;
  auto send = [&] {
    // The window is topped up once half of it is answered: calls go out in batches, not one for
    // each answer that comes in.
    if (givenUp || waiting.size() > kMaxInFlight / 2 || abandoned()) return;
    while (next < count && waiting.size() < kMaxInFlight) {
      Message message = make(next);
      const auto serial = message ? channel->send(message.get()) : std::nullopt;
      if (!serial) {
        Reply unsent;
        unsent.error = kAXErrorCannotComplete;
        handle(next, unsent);
      } else {
        waiting.emplace(*serial, next);
        sent.push_back({next, *serial, Clock::now() + std::chrono::milliseconds(timeout),
                        onPeer ? std::move(message) : Message()});
      }
      ++statistics_.messagesSent;
      ++next;
    }
  };
  send();
  while (!waiting.empty()) {
    // Everything read so far.
    while (Message reply = channel->nextReply(waiting)) {
      auto it = waiting.find(dbus_message_get_reply_serial(reply.get()));
      const std::size_t index = it->second;
      waiting.erase(it);
      finish(index, std::move(reply));
    }
    // A press's calls under way wait their timeouts even once its budget is spent (nothing more
    // is sent for it then).
    if ((serving_ && serving_->isCancelled()) || overBudget) {
      // Nobody waits for these answers: what is in flight and what is left go unanswered now.
      givenUp = true;
      for (const InFlight& call : sent)
        if (waiting.erase(call.serial)) finish(call.index, nullptr);
      break;
    }
    send();
    while (!sent.empty() && !waiting.count(sent.front().serial)) sent.pop_front();
    if (sent.empty()) break;
    // The oldest call's deadline: calls to a frozen peer expire in the order they were sent,
    // each a full timeout after it went out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(sent.front().deadline - Clock::now())
            .count();
    const auto oldestSent = sent.front().deadline - std::chrono::milliseconds(timeout);
    if (toApplication) {
      silentSince_.store(silentAfterExpiry_.value_or(oldestSent).time_since_epoch().count(),
                         std::memory_order_relaxed);
    }
    if (left <= 0) {
      const InFlight expiredCall = std::move(sent.front());
      sent.pop_front();
      waiting.erase(expiredCall.serial);
      givenUp = true;
      expired = true;
      if (toApplication && !silentAfterExpiry_) silentAfterExpiry_ = oldestSent;
      finish(expiredCall.index, nullptr);
      continue;
    }
    // A served task's cancellation is looked at every tenth of a second.
    const int wait = serving_ ? std::min<int>(static_cast<int>(left), kCancellationPollMs)
                              : static_cast<int>(left);
    const bool readable = channel->readWrite(wait);
    if (!readable) {
      if (onPeer) {
        // The application's socket was lost under the batch: libdbus closes it on an answer larger
        // than a message may hold, or the application hung up. Neither is a busy application: what
        // the socket left unanswered is asked again over the bus (the next batches take the bus by
        // themselves), which answers it or says the application is gone.
        onPeer = false;
        channel = std::make_unique<BusChannel>(bus_);
        std::deque<InFlight> lost;
        for (InFlight& call : sent)
          if (waiting.erase(call.serial)) lost.push_back(std::move(call));
        sent.clear();
        for (InFlight& call : lost) {
          const Message copy(dbus_message_copy(call.sentOnPeer.get()));
          const auto serial = copy ? channel->send(copy.get()) : std::nullopt;
          ++statistics_.messagesSent;
          if (!serial) {
            finish(call.index, nullptr);
            continue;
          }
          waiting.emplace(*serial, call.index);
          sent.push_back(
              {call.index, *serial, Clock::now() + std::chrono::milliseconds(timeout), Message()});
        }
        continue;
      }
      // Disconnected: nothing more comes; what was sent and what is left go unanswered.
      for (const InFlight& call : sent)
        if (waiting.erase(call.serial)) finish(call.index, nullptr);
      for (; next < count; ++next) finish(next, nullptr);
      break;
    }
  }
  // Calls never sent, after the batch gave up, fail as unanswered.
  for (; next < count; ++next) finish(next, nullptr);
  if (toApplication) {
    silentSince_.store(silentAfterExpiry_ ? silentAfterExpiry_->time_since_epoch().count() : 0,
                       std::memory_order_relaxed);
  }
  // What the application did last: a batch expires only after the answers it got.
  if (expired && toApplication && press) press->unanswered = true;
  if (auto app = callee_.find(bus); app != callee_.end()) {
    app->second.readBytes = readBytes;
    if (expired)
      app->second.unansweredAt = Clock::now();
    else if (answered)
      app->second.unansweredAt.reset();
  }
}

std::optional<Clock::time_point> Transport::applicationsSilentSince() const {
  const Clock::rep since = silentSince_.load(std::memory_order_relaxed);
  if (since == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(since));
}

Reply Transport::call(Message message, const std::string& bus, std::optional<int> timeoutMs) {
  Reply reply;
  callEach(
      1, [&](std::size_t) { return std::move(message); },
      [&](std::size_t, Reply& answer) { reply = std::move(answer); }, bus, {}, timeoutMs);
  return reply;
}

std::optional<bool> nameHasOwner(DBusConnection* connection, const std::string& bus,
                                 int timeoutMs) {
  if (!connection || timeoutMs <= 0) return std::nullopt;
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "NameHasOwner"));
  appendString(m.get(), bus);
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(connection, m.get(), timeoutMs, &error));
  dbus_error_free(&error);
  return reply ? readBool(reply.get()) : std::nullopt;
}

OneCall callOverPrivateConnection(DBusConnection* connection, DBusMessage* message,
                                  Clock::time_point deadline, const std::function<bool()>& stop,
                                  std::chrono::milliseconds poll) {
  PrivateChannel channel(connection);
  const auto serial = channel.send(message);
  if (!serial) return {};
  const Waiting waiting{{*serial, 0}};
  for (;;) {
    if (Message reply = channel.nextReply(waiting))
      return {OneCall::Outcome::answered, std::move(reply)};
    if (stop && stop()) return {OneCall::Outcome::givenUp, nullptr};
    const auto left = millisUntil(deadline);
    if (left <= 0) return {OneCall::Outcome::unanswered, nullptr};
    if (!channel.readWrite(static_cast<int>(std::min<long long>(left, poll.count())))) return {};
  }
}

DBusConnection* openBusConnection(const std::string& address, Clock::time_point deadline,
                                  std::string& failure) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    failure = std::string("connecting: ") +
              (dbus_error_is_set(&error) && error.message ? error.message : "no reason given");
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  const auto drop = [&] {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  };
  // libdbus bounds neither the authentication nor the Hello (dbus_bus_register waits 25 s).
  while (!dbus_connection_get_is_authenticated(connection)) {
    const auto left = millisUntil(deadline);
    if (left <= 0 || !dbus_connection_read_write(connection, static_cast<int>(left))) {
      failure = "it did not authenticate the connection in time";
      return drop();
    }
  }
  Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "Hello"));
  const OneCall answer = callOverPrivateConnection(connection, hello.get(), deadline, nullptr);
  if (answer.outcome != OneCall::Outcome::answered ||
      dbus_message_get_type(answer.reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    failure = answer.outcome == OneCall::Outcome::answered
                  ? std::string("registering: ") + dbus_message_get_error_name(answer.reply.get())
                  : "registering: no answer in time";
    return drop();
  }
  return connection;
}

}  // namespace platform::ax::detail
