#include "Platform/Accessibility/Internal/MenuDriver.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <memory>
#include <thread>
#include <utility>

#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A menu that stays open is closed without waiting long on an application that may be busy.
constexpr int kClearSelectionTimeoutMs = 500;

class BackendSession final : public MenuSession {
 public:
  explicit BackendSession(Backend& backend) : backend_(backend), start_(Clock::now()) {}

  NodeInfo read(const ObjectPath& ref, std::uint32_t fields) override {
    if (stopped_) return unanswered(ref);
    NodeInfo n = backend_.reads.fetch({ref}, fields).front();
    note(ref.bus, n.error);
    return n;
  }

  StatesRead states(const ObjectPath& ref, std::optional<int> timeoutMs) override {
    if (stopped_) return {kAXErrorCannotComplete, 0};
    auto reply = backend_.transport.call(
        methodCall(ref.bus, ref.path, kAccessibleIface, "GetState"), ref.bus, timeoutMs);
    if (!reply.ok()) return {note(ref.bus, reply.error), 0};
    return {kAXErrorSuccess, readStates(reply.message.get()).value_or(0)};
  }

  AXError selectInParent(const ObjectPath& item, bool select) override {
    if (stopped_) return kAXErrorCannotComplete;
    return note(item.bus, detail::selectInParent(backend_, item, select));
  }

  void clearSelection(const ObjectPath& container) override {
    if (stopped_) return;
    backend_.transport.call(
        methodCall(container.bus, container.path, "org.a11y.atspi.Selection", "ClearSelection"),
        container.bus, kClearSelectionTimeoutMs);
  }

  AXError doFirstAction(const ObjectPath& ref) override {
    if (stopped_) return kAXErrorCannotComplete;
    auto m = methodCall(ref.bus, ref.path, kActionIface, "DoAction");
    appendInt32(m.get(), 0);
    auto reply = backend_.transport.call(std::move(m), ref.bus);
    if (!reply.ok()) return note(ref.bus, reply.error);
    return readBool(reply.message.get()).value_or(true) ? kAXErrorSuccess : kAXErrorCannotComplete;
  }

  bool typeKey(KeySym keysym) override {
    if (stopped_) return false;
    const auto c = pressXConnection();
    return c && x11::fakeKey(*c, keysym, true) && x11::fakeKey(*c, keysym, false);
  }

  bool answering() const override { return !stopped_; }

 private:
  // A call that went unanswered in time since the session began stops it.
  AXError note(const std::string& bus, AXError error) {
    if (error != kAXErrorCannotComplete) return error;
    if (const auto since = backend_.transport.unansweredSince(bus); since && *since >= start_)
      stopped_ = true;
    return error;
  }
  static NodeInfo unanswered(const ObjectPath& ref) {
    NodeInfo n;
    n.ref = ref;
    n.error = kAXErrorCannotComplete;
    return n;
  }

  Backend& backend_;
  const Clock::time_point start_;
  bool stopped_ = false;
};

}  // namespace

x11::KeptConnectionUse pressXConnection() {
  Backend::shared().transport.requireBackendThread("pressXConnection");
  return x11::keptConnection();
}

std::unique_ptr<MenuSession> MenuSession::over(Backend& backend) {
  return std::make_unique<BackendSession>(backend);
}

MenuAncestry menuAncestry(MenuSession& session, const ObjectPath& item,
                          const std::function<bool(std::uint32_t role)>& isMenu,
                          std::size_t menuStep) {
  MenuAncestry walk;
  NodeInfo at = session.read(item, kFieldParent);
  for (std::size_t menus = 0;; ++menus) {
    if (at.error != kAXErrorSuccess) return {at.error, {}, {}};
    if (!at.parent || at.parent->path == kNullPath) return {kAXErrorCannotComplete, {}, {}};
    NodeInfo parent = session.read(*at.parent, kFieldRole | kFieldParent);
    if (parent.error != kAXErrorSuccess) return {parent.error, {}, {}};
    if (!isMenu(parent.role)) {
      walk.end = std::move(parent);
      return walk;
    }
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
  if (!pollUntil(limit, [&] {
        read = session.states(ref, timeoutMs);
        return done(read);
      }))
    return std::nullopt;
  return read;
}

StateWait waitForStates(MenuSession& session, const ObjectPath& ref,
                        std::chrono::milliseconds limit,
                        const std::function<bool(std::uint64_t states)>& ready) {
  auto read = pollStates(session, ref, limit, [&](const StatesRead& r) {
    if (r.error == kAXErrorSuccess) return ready(r.states);
    return r.error != kAXErrorCannotComplete || !session.answering();
  });
  if (!read) return StateWait::timedOut;
  return read->error == kAXErrorSuccess ? StateWait::ready : StateWait::failed;
}

bool returnOrModifierDown() {
  static const std::vector<KeySym> kKeys = {
      XK_Return, XK_KP_Enter, XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R,        XK_Alt_L,
      XK_Alt_R,  XK_Super_L,  XK_Super_R, XK_Meta_L,  XK_Meta_R,    XK_ISO_Level3_Shift,
  };
  const auto c = pressXConnection();
  return c && x11::anyKeyDown(*c, kKeys);
}

bool keyboardHeldByAnotherClient() {
  const auto c = pressXConnection();
  return c && x11::keyboardHeldByAnotherClient(*c);
}

AXError selectInParent(Backend& backend, const ObjectPath& item, bool select) {
  NodeInfo n = backend.reads.fetch({item}, kFieldParent).front();
  if (n.error != kAXErrorSuccess) return n.error;
  if (!n.parent) return kAXErrorAttributeUnsupported;
  auto index = backend.transport.call(
      methodCall(item.bus, item.path, kAccessibleIface, "GetIndexInParent"), item.bus);
  if (!index.ok()) return index.error;
  auto m = methodCall(n.parent->bus, n.parent->path, "org.a11y.atspi.Selection",
                      select ? "SelectChild" : "DeselectChild");
  appendInt32(m.get(), readInt32(index.message.get()).value_or(-1));
  auto reply = backend.transport.call(std::move(m), item.bus);
  if (!reply.ok()) return reply.error;
  return readBool(reply.message.get()) == false ? kAXErrorCannotComplete : kAXErrorSuccess;
}

}  // namespace platform::ax::detail
