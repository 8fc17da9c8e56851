/*
 * Carries out the steps that menu presses and highlights are built from: reading objects,
 * selecting entries, running actions, typing keys and waiting for states. CallingSession turns
 * each step into bus calls made through virtual hooks, and BackendSession supplies those hooks
 * over the backend's transport. Failed calls go through note(), which may stop the session; from
 * then on each step returns at once without a call. The ancestry walk and the polling helpers use
 * only the MenuSession interface, so they work with any session.
 */
#include "Platform/Accessibility/Internal/MenuDriver.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Looks like a read that was tried and timed out, so callers handle a stopped session in the same
// way as a silent application.
NodeInfo unansweredNode(const ObjectPath& ref, std::uint32_t fields) {
  NodeInfo n;
  n.ref = ref;
  n.fields = fields;
  n.error = kAXErrorCannotComplete;
  return n;
}

// Over the backend's connection: its reads are batched (FieldReads::fetch), and the transport
// tells when the application last left a call unanswered.
class BackendSession final : public CallingSession {
 public:
  // The start time is kept so that wentUnanswered can ignore calls that went unanswered before
  // this session.
  explicit BackendSession(Backend& backend) : backend_(backend), start_(Clock::now()) {}

  NodeInfo read(const ObjectPath& ref, std::uint32_t fields) override {
    if (!answering()) return unansweredNode(ref, fields);
    NodeInfo n = backend_.reads.fetch({ref}, fields).front();
    // Without this a timeout inside a batched read would not stop the session, as the fetch
    // bypasses call().
    note(ref.bus, n.error);
    return n;
  }

 private:
  Reply call(Message message, const std::string& bus, std::optional<int> timeoutMs) override {
    return backend_.transport.call(std::move(message), bus, timeoutMs);
  }
  Reply callAnswerOptional(Message message, const std::string& bus, int timeoutMs) override {
    return backend_.transport.call(std::move(message), bus, timeoutMs);
  }
  bool wentUnanswered(const std::string& bus) override {
    const auto since = backend_.transport.unansweredSince(bus);
    return since && *since >= start_;
  }

  Backend& backend_;
  const Clock::time_point start_;
};

}  // namespace

// Stops at the first hard failure and returns what was read so far along with the error. An
// unreadable answer only marks the node as failed, and the remaining fields are still asked.
NodeInfo CallingSession::read(const ObjectPath& ref, std::uint32_t fields) {
  // In the order FieldReads::fetch asks them: the key binding after the actions it belongs to.
  static constexpr Field kAskingOrder[] = {
      kFieldName,       kFieldRole, kFieldStates, kFieldChildren,    kFieldActions,
      kFieldKeyBinding, kFieldId,   kFieldParent, kFieldDescription,
  };
  if (stopped_) return unansweredNode(ref, fields);
  NodeInfo n;
  n.ref = ref;
  n.fields = fields;
  for (const Field field : kAskingOrder) {
    if (!(fields & field)) continue;
    Reply reply = call(fieldRequest(ref, field), ref.bus, std::nullopt);
    if (!reply.ok()) {
      // A field the object does not have (Qt answers GetKeyBinding without an action with
      // UnknownObject) leaves it empty; a hard failure is the object's.
      if (field == kFieldKeyBinding || !isHardError(reply.error)) continue;
      n.error = note(ref.bus, reply.error);
      return n;
    }
    if (!takeField(n, field, reply.message.get()) && n.error == kAXErrorSuccess)
      n.error = kAXErrorFailure;
  }
  return n;
}

// An answer that came but holds no readable states counts as a success with no state bits set.
StatesRead CallingSession::states(const ObjectPath& ref, std::optional<int> timeoutMs) {
  if (stopped_) return {kAXErrorCannotComplete, 0};
  auto reply = call(fieldRequest(ref, kFieldStates), ref.bus, timeoutMs);
  if (!reply.ok()) return {note(ref.bus, reply.error), 0};
  return {kAXErrorSuccess, readStates(reply.message.get()).value_or(0)};
}

AXError CallingSession::selectInParent(const ObjectPath& item, bool select) {
  if (stopped_) return kAXErrorCannotComplete;
  const NodeInfo n = read(item, kFieldParent);
  if (n.error != kAXErrorSuccess) return n.error;
  if (!n.parent) return kAXErrorAttributeUnsupported;
  auto index = call(methodCall(item.bus, item.path, kAccessibleIface, "GetIndexInParent"), item.bus,
                    std::nullopt);
  if (!index.ok()) return note(item.bus, index.error);
  // The index passed here is always engaged, -1 if unreadable. selectChild comes back to this
  // method only for an empty index, so the two cannot call each other endlessly.
  return selectChild(*n.parent, item, readInt32(index.message.get()).value_or(-1), select);
}

std::optional<int> CallingSession::indexInParent(const ObjectPath& ref) {
  if (stopped_) return std::nullopt;
  auto index = call(methodCall(ref.bus, ref.path, kAccessibleIface, "GetIndexInParent"), ref.bus,
                    std::nullopt);
  if (!index.ok()) {
    note(ref.bus, index.error);
    return std::nullopt;
  }
  const auto at = readInt32(index.message.get());
  // A negative place is reported as none, which sends selectChild down the selectInParent path.
  if (!at || *at < 0) return std::nullopt;
  return *at;
}

AXError CallingSession::selectChild(const ObjectPath& parent, const ObjectPath& item,
                                    std::optional<int> index, bool select) {
  if (!index) return selectInParent(item, select);
  if (stopped_) return kAXErrorCannotComplete;
  auto m = methodCall(parent.bus, parent.path, "org.a11y.atspi.Selection",
                      select ? "SelectChild" : "DeselectChild");
  appendInt32(m.get(), *index);
  auto reply = call(std::move(m), item.bus, std::nullopt);
  if (!reply.ok()) return note(item.bus, reply.error);
  // Only an explicit false fails. An empty optional does not equal false, so an answer without a
  // readable boolean passes as success.
  return readBool(reply.message.get()) == false ? kAXErrorCannotComplete : kAXErrorSuccess;
}

void CallingSession::clearSelection(const ObjectPath& container, std::optional<int> timeoutMs) {
  if (stopped_) return;
  auto reply =
      call(methodCall(container.bus, container.path, "org.a11y.atspi.Selection", "ClearSelection"),
           container.bus, timeoutMs);
  // The caller gets no result, but the error is still noted so that a silent application stops the
  // session.
  if (!reply.ok()) note(container.bus, reply.error);
}

AXError CallingSession::doFirstAction(const ObjectPath& ref) {
  if (stopped_) return kAXErrorCannotComplete;
  auto m = methodCall(ref.bus, ref.path, kActionIface, "DoAction");
  appendInt32(m.get(), 0);
  auto reply = call(std::move(m), ref.bus, std::nullopt);
  if (!reply.ok()) return note(ref.bus, reply.error);
  return readBool(reply.message.get()).value_or(true) ? kAXErrorSuccess : kAXErrorCannotComplete;
}

AXError CallingSession::deliverFirstAction(const ObjectPath& ref, int waitMs) {
  // Tells a lost bus from a silent application, which the other steps do not distinguish once
  // stopped.
  if (stopped_) return lost_ ? kAXErrorAPIDisabled : kAXErrorCannotComplete;
  auto m = methodCall(ref.bus, ref.path, kActionIface, "DoAction");
  appendInt32(m.get(), 0);
  const auto reply = callAnswerOptional(std::move(m), ref.bus, waitMs);
  if (reply.error == kAXErrorAttributeUnsupported || reply.error == kAXErrorIllegalArgument)
    return kAXErrorActionUnsupported;
  // Sent and not answered in time: the handler runs. Never sent: nothing runs.
  if (reply.sent && reply.error == kAXErrorCannotComplete && reply.errorName == DBUS_ERROR_NO_REPLY)
    return kAXErrorSuccess;
  if (!reply.ok()) return note(ref.bus, reply.error);
  return readBool(reply.message.get()).value_or(true) ? kAXErrorSuccess : kAXErrorCannotComplete;
}

bool CallingSession::typeKey(KeySym keysym) {
  if (stopped_) return false;
  // Held for both events, so that press and release go through one use of the shared connection.
  const auto c = pressXConnection();
  return c && x11::fakeKey(*c, keysym, true) && x11::fakeKey(*c, keysym, false);
}

// The one place where a session stops, and nothing starts it again. kAXErrorCannotComplete alone
// is not enough, as an application may also answer with a failure; wentUnanswered decides. A lost
// bus sets both flags.
AXError CallingSession::note(const std::string& bus, AXError error) {
  if (error == kAXErrorCannotComplete && wentUnanswered(bus)) stopped_ = true;
  if (error == kAXErrorAPIDisabled) stopped_ = lost_ = true;
  return error;
}

x11::KeptConnectionUse pressXConnection() {
  return x11::keptConnection();
}

std::unique_ptr<MenuSession> MenuSession::over(Backend& backend) {
  return std::make_unique<BackendSession>(backend);
}

// The chain leaves out the item itself. An item in a File menu under a menu bar gives chain {File}
// and end the bar; with menuStep 2 the chain is {menu, its opener}. On an error the chain is
// returned empty, never partial.
MenuAncestry menuAncestry(MenuSession& session, const ObjectPath& item,
                          const std::function<bool(std::uint32_t role)>& isMenu,
                          std::size_t menuStep) {
  MenuAncestry walk;
  NodeInfo at = session.read(item, kFieldParent);
  for (std::size_t menus = 0;; ++menus) {
    if (at.error != kAXErrorSuccess) return {at.error, {}, {}};
    if (!at.parent || at.parent->path == kNullPath) return {kAXErrorCannotComplete, {}, {}};
    // Role and parent are read together, so the next round can climb from this node without
    // reading it again.
    NodeInfo parent = session.read(*at.parent, kFieldRole | kFieldParent);
    if (parent.error != kAXErrorSuccess) return {parent.error, {}, {}};
    if (!isMenu(parent.role)) {
      walk.end = std::move(parent);
      return walk;
    }
    // Tested once another menu has been found, so exactly kAXMenuPressDepthLimit levels still
    // pass. It also ends the walk if parents form a loop.
    if (menus == kAXMenuPressDepthLimit) return {kAXErrorIllegalArgument, {}, {}};
    walk.chain.push_back(parent.ref);
    at = std::move(parent);
    // Qt's shape: the item that opens the menu, between it and the next menu up.
    for (std::size_t step = 1; step < menuStep; ++step) {
      if (!at.parent || at.parent->path == kNullPath) return {kAXErrorCannotComplete, {}, {}};
      at = session.read(*at.parent, kFieldParent);
      if (at.error != kAXErrorSuccess) return {at.error, {}, {}};
      walk.chain.push_back(at.ref);
    }
  }
}

// With a limit of 500 ms and 120 ms left this gives 120 ms; with the deadline 30 ms past, the
// negative rest is clamped to zero.
std::chrono::milliseconds MenuSession::within(std::chrono::milliseconds limit) const {
  const auto end = until();
  if (end == PressClock::time_point::max()) return limit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), limit);
}

// The condition is checked before the clock, so even a zero limit gets one look. A slow `done` can
// overrun the limit, as it is not interrupted.
bool pollUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kMenuPollInterval);
  }
}

std::optional<StatesRead> pollStates(MenuSession& session, const ObjectPath& ref,
                                     std::chrono::milliseconds limit,
                                     const std::function<bool(const StatesRead&)>& done,
                                     std::optional<int> timeoutMs) {
  StatesRead read;
  // The limit is cut to the session's deadline once, at the start; a zero rest still allows one
  // read.
  if (!pollUntil(session.within(limit), [&] {
        read = session.states(ref, timeoutMs);
        return done(read);
      }))
    return std::nullopt;
  return read;
}

StateWait waitForStates(MenuSession& session, const ObjectPath& ref,
                        std::chrono::milliseconds limit,
                        const std::function<bool(std::uint64_t states)>& ready) {
  // Returning true for a failed read ends the polling; the error kept in that read then tells
  // failed from ready. A timeout while the session still answers returns false and is polled
  // again.
  auto read = pollStates(session, ref, limit, [&](const StatesRead& r) {
    if (r.error == kAXErrorSuccess) return ready(r.states);
    return r.error != kAXErrorCannotComplete || !session.answering();
  });
  if (!read) return StateWait::timedOut;
  return read->error == kAXErrorSuccess ? StateWait::ready : StateWait::failed;
}

bool keyboardHeldByAnotherClient() {
  const auto c = pressXConnection();
  // Also false when there is no X connection, so false does not prove that the keyboard is free.
  return c && x11::keyboardHeldByAnotherClient(*c);
}

AXError selectInParent(Backend& backend, const ObjectPath& item, bool select) {
  // A fresh session for each call, so silence before it does not make it fail unasked.
  return BackendSession(backend).selectInParent(item, select);
}

}  // namespace platform::ax::detail
