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

constexpr int kBusDaemonTimeoutMs = 1000;
constexpr std::size_t kMaxInFlight = 256;  // pipelined calls outstanding at once
constexpr int kCancellationPollMs = 100;
// An application's socket no call used for this long is closed: the next read opens it again (a
// millisecond or two), while an open one costs a wake-up for every event the application sends.
constexpr auto kPeerIdleLifetime = std::chrono::seconds(2);
constexpr guint kPeerSweepMs = 1000;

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

// An application's own socket: nobody else listens on it, so what is not ours is dropped.
class PeerChannel final : public Channel {
 public:
  explicit PeerChannel(std::shared_ptr<PeerConnection> peer) : peer_(std::move(peer)) {
    peer_->use();
  }
  ~PeerChannel() override { peer_->use(); }
  std::optional<dbus_uint32_t> send(DBusMessage* message) override {
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(peer_->get(), message, &serial)) return std::nullopt;
    return serial;
  }
  Message nextReply(const Waiting& waiting) override {
    while (Message incoming{dbus_connection_pop_message(peer_->get())})
      if (answers(incoming.get(), waiting)) return incoming;
    return nullptr;
  }
  bool readWrite(int timeoutMs) override {
    return dbus_connection_read_write(peer_->get(), timeoutMs);
  }

 private:
  std::shared_ptr<PeerConnection> peer_;
};

}  // namespace

bool Transport::nameHasOwner(const std::string& bus) {
  requireOutsideDispatch("nameHasOwner");
  if (!bus_) return false;
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "NameHasOwner"));
  appendString(m.get(), bus);
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus_, m.get(), kBusDaemonTimeoutMs, &error));
  ++statistics_.messagesSent;
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return true;  // cannot tell: keep the original error
  }
  return readBool(reply.get()).value_or(true);
}

AXError Transport::refineError(const std::string& errorName, const std::string& errorMessage,
                               const std::string& bus) {
  AXError e = errorFromDBusName(errorName);
  if (e == kAXErrorCannotComplete && errorName == DBUS_ERROR_NO_REPLY) {
    // A peer that exits while we wait gives NoReply too; only a live peer is "busy".
    if (errorMessage.find("disconnected") != std::string::npos || !nameHasOwner(bus)) {
      e = kAXErrorInvalidUIElement;
    }
  }
  if (e == kAXErrorInvalidUIElement && !bus.empty() && bus.front() == ':' && !nameHasOwner(bus))
    forget(bus);
  return e;
}

void Transport::forget(const std::string& bus) {
  requireBackendThread("forget");
  callee_.erase(bus);
  for (BusWatcher* watcher : watchers_) watcher->left(bus);
}

std::optional<Clock::time_point> Transport::unansweredSince(const std::string& bus) const {
  auto it = callee_.find(bus);
  return it == callee_.end() ? std::nullopt : it->second.unansweredAt;
}

std::unique_ptr<Channel> Transport::peerFor(const std::string& bus) {
  requireBackendThread("peerFor");
  if (bus.empty() || bus.front() != ':') return nullptr;
  Callee& app = callee_[bus];
  if (app.peerAsked) {
    if (app.peer && app.peer->connected()) return std::make_unique<PeerChannel>(app.peer);
    // Gone once: the bus from now on.
    app.peer.reset();
    return nullptr;
  }
  app.peerAsked = true;  // also answers the call below through the bus
  const auto pid = callees_->pidForBus(bus);
  if (!pid) return nullptr;
  auto reply = call(
      methodCall(bus, kRootPath, "org.a11y.atspi.Application", "GetApplicationBusAddress"), bus);
  const auto address = localSocket(readString(reply.message.get()).value_or(""));
  if (!address) return nullptr;
  const auto timeout = std::chrono::milliseconds(callees_->timeoutFor(bus));
  auto peer = PeerConnection::open(*address, *pid, timeout, context_);
  // The calls above may have dropped the record (the application left meanwhile).
  auto still = callee_.find(bus);
  if (!peer || still == callee_.end() || still->second.peer) return nullptr;
  still->second.peer = peer;
  still->second.peerAsked = true;
  if (!peerSweepScheduled_) {
    peerSweepScheduled_ = true;
    repeatOnLoop(kPeerSweepMs, [this] { return closeIdlePeers(); });
  }
  return std::make_unique<PeerChannel>(std::move(peer));
}

bool Transport::closeIdlePeers() {
  requireBackendThread("closeIdlePeers");
  const auto now = Clock::now();
  bool open = false;
  for (auto& [bus, app] : callee_) {
    if (!app.peer) continue;
    // A batch under way holds the connection too.
    if (app.peer.use_count() == 1 && now - app.peer->lastUsed() >= kPeerIdleLifetime) {
      app.peer.reset();
      app.peerAsked = false;  // the next read asks for the socket again
    } else {
      open = true;
    }
  }
  peerSweepScheduled_ = open;
  return open;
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
  const int timeout =
      std::min(callees_->timeoutFor(bus), timeoutMs.value_or(callees_->timeoutFor(bus)));
  std::unique_ptr<Channel> channel = peerFor(bus);
  if (!channel) channel = std::make_unique<BusChannel>(bus_);
  std::optional<std::pair<std::string, AXError>> refined;  // one owner check per batch
  bool answered = false;  // some call got an answer (an error answer too)
  bool expired = false;   // some call went unanswered in time
  // Applications have unique names; the bus daemon and the registry are called by well-known ones.
  const bool toApplication = bus.rfind(':', 0) == 0;
  // The answer to message `index`, or null when none came in time.
  auto finish = [&](std::size_t index, Message reply) {
    Reply out;
    answered = answered || reply;
    if (reply && toApplication) silentAfterExpiry_.reset();
    if (!reply) {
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
  };
  std::deque<InFlight> sent;  // in sending order; entries already answered are skipped
  Waiting waiting;
  std::size_t next = 0;
  // Once a call went unanswered in time, or the task the batch serves was cancelled, nothing
  // more is sent: an application that is busy (or whose answers nobody waits for any more) must
  // not find thousands of calls queued when it comes back, and work through them for minutes
  // while its own input waits. The window bounds what is already on its way.
  bool givenUp = abandoned();
  auto send = [&] {
    // The window is topped up once half of it is answered: calls go out in batches, not one for
    // each answer that comes in.
    if (givenUp || waiting.size() > kMaxInFlight / 2) return;
    while (next < count && waiting.size() < kMaxInFlight) {
      const Message message = make(next);
      const auto serial = message ? channel->send(message.get()) : std::nullopt;
      if (!serial) {
        Reply unsent;
        unsent.error = kAXErrorCannotComplete;
        handle(next, unsent);
      } else {
        waiting.emplace(*serial, next);
        sent.push_back({next, *serial, Clock::now() + std::chrono::milliseconds(timeout)});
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
    if (abandoned()) {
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
      const InFlight expiredCall = sent.front();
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
    if (!channel->readWrite(wait)) {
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
  if (auto app = callee_.find(bus); app != callee_.end()) {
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

}  // namespace platform::ax::detail
