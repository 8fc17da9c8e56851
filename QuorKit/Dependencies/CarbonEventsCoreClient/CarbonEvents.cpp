/*
 * Implements hot-key registration and event dispatch on top of X11 key grabs, with one
 * process-wide Manager behind the free functions. Registering a hot key grabs the key and records
 * it by grab id. A press or release is then posted from the grabber to the main executor, looked
 * up by that id and passed to the handlers installed on the hot key's target. One mutex guards the
 * tables and another the start of the grabber; no method takes one while holding the other, and
 * handlers are called with neither held.
 */
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEvents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/HotKeyGrabber.h"
#include "Platform/X11/KeyCodes.h"
#include "QuorKit/Dependencies/NSWorkspace.h"

// Has no state: only its address matters, as the identity that dispatch compares.
struct QuorKit::OpaqueEventTargetRef {};

// Must stay copyable, since dispatch calls handlers through copies. Each copy shares ownership of
// keepAlive, and with it of what userData points to.
struct QuorKit::OpaqueEventHandlerRef {
  EventTargetRef target = nullptr;
  EventHandlerProcPtr proc = nullptr;
  std::vector<EventTypeSpec> types;
  void* userData = nullptr;
  std::shared_ptr<void> keepAlive;
};

struct QuorKit::OpaqueEventHotKeyRef {
  std::uint64_t grabId = 0;
  EventHotKeyID id;
  EventTargetRef target = nullptr;
};

// Lives on the stack of dispatch, so an EventRef is valid only during the handler call and must
// not be stored.
struct QuorKit::OpaqueEventRef {
  std::uint32_t eventClass = 0;
  std::uint32_t kind = 0;
  EventHotKeyID hotKeyID;
};

namespace QuorKit {

namespace x11 = platform::x11;

namespace {

const platform::Logger& logger() {
  static const platform::Logger l(platform::logs::hotKeys);
  return l;
}

class Manager final {
 public:
  static Manager& shared() {
    // Never destroyed: the grabber thread may deliver while static objects are torn down.
    static Manager* m = new Manager();
    return *m;
  }

  EventTargetRef dispatcher() { return &dispatcher_; }

  OSStatus install(EventTargetRef target, EventHandlerProcPtr proc, ItemCount count,
                   const EventTypeSpec* types, void* userData, std::shared_ptr<void> keepAlive,
                   EventHandlerRef* out) {
    if (out) *out = nullptr;
    // A count of 0 with null types is accepted; such a handler is stored but matches no event.
    if (!target || !proc || count < 0 || (count > 0 && !types)) return paramErr;
    auto ref = std::make_unique<OpaqueEventHandlerRef>();
    ref->target = target;
    ref->proc = proc;
    ref->types.assign(types, types + count);
    ref->userData = userData;
    ref->keepAlive = std::move(keepAlive);
    std::lock_guard lock(mutex_);
    // The handle is the address of the heap object, taken before ownership moves into the vector.
    EventHandlerRef raw = ref.get();
    handlers_.push_back(std::move(ref));
    if (out) *out = raw;
    return noErr;
  }

  // The handle is only compared by address, not dereferenced, so null or an unknown pointer gives
  // paramErr. A dispatch that has already copied the entry can still call the handler after this
  // returns.
  OSStatus remove(EventHandlerRef handler) {
    std::unique_ptr<OpaqueEventHandlerRef> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(handlers_.begin(), handlers_.end(),
                             [&](auto& h) { return h.get() == handler; });
      if (it == handlers_.end()) return paramErr;
      removed = std::move(*it);
      handlers_.erase(it);
    }
    return noErr;  // `removed` (and the handler's box) goes here, outside the lock
  }

  OSStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                          EventTargetRef target, EventHotKeyRef* out) {
    if (out) *out = nullptr;
    if (!target) return paramErr;
    // The range check comes before the narrowing cast; without it 0x10004 would be cut to 4 and
    // grab a different key.
    auto keysym = keyCode <= 0xFFFF ? x11::keysymForVirtualKey(static_cast<std::uint16_t>(keyCode))
                                    : std::nullopt;
    if (!keysym) return eventHotKeyInvalidErr;
    x11::HotKeyGrabber* grabber = ensureGrabber();
    if (!grabber) return eventInternalErr;
    // The grab is active before its entry is in hotKeys_. An event delivered in between finds no
    // entry and is dropped.
    auto r = grabber->grab(*keysym, modifiers);
    switch (r.error) {
      case x11::GrabError::none:
        break;
      case x11::GrabError::alreadyGrabbed:
        return eventHotKeyExistsErr;
      case x11::GrabError::noKeycode:
        return eventHotKeyInvalidErr;
      case x11::GrabError::failed:
        logger().error("grabbing key code " + std::to_string(keyCode) + " with modifiers " +
                       std::to_string(modifiers) + " failed");
        return eventInternalErr;
    }
    // Failed grabs have returned by now, so no error path has to undo a table entry.
    auto ref = std::make_unique<OpaqueEventHotKeyRef>();
    ref->grabId = r.id;
    ref->id = id;
    ref->target = target;
    EventHotKeyRef raw = ref.get();
    std::optional<HotKeyHandOff> handOff;
    {
      // The hand-off lookup and the insertion share one lock, so a hand-off set for this id is
      // either found here or finds the new entry in hotKeys_.
      std::lock_guard lock(mutex_);
      if (auto it = handOffs_.find(key(id)); it != handOffs_.end()) handOff = it->second;
      hotKeys_[r.id] = std::move(ref);
    }
    if (handOff) grabber->setHandOff(r.id, *handOff);
    if (out) *out = raw;
    return noErr;
  }

  // The entry goes first and the grab second, so events still on their way find nothing in
  // deliver. The call to the grabber is made after the lock is released.
  OSStatus unregisterHotKey(EventHotKeyRef hotKey) {
    std::uint64_t grabId = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(hotKeys_.begin(), hotKeys_.end(),
                             [&](auto& entry) { return entry.second.get() == hotKey; });
      if (it == hotKeys_.end()) return paramErr;
      grabId = it->first;
      hotKeys_.erase(it);
    }
    if (grabber_) grabber_->ungrab(grabId);
    return noErr;
  }

  OSStatus setHandOff(EventHotKeyID id, HotKeyHandOff handOff) {
    std::vector<std::uint64_t> grabIds;
    {
      std::lock_guard lock(mutex_);
      // Stored even if no hot key has this id yet, and kept after unregistering, so a later
      // registration with the same id picks it up again.
      handOffs_.insert_or_assign(key(id), handOff);
      for (auto& [grabId, hotKey] : hotKeys_)
        if (key(hotKey->id) == key(id)) grabIds.push_back(grabId);
    }
    // A grab id in this list means that a registration has already started the grabber, so
    // grabber_ is not null whenever the loop body runs.
    for (std::uint64_t grabId : grabIds) grabber_->setHandOff(grabId, handOff);
    return noErr;
  }

  // Does not start the grabber; the result is null until ensureGrabber has succeeded.
  x11::HotKeyGrabber* grabber() {
    std::lock_guard lock(grabberMutex_);
    return grabber_.get();
  }

  // Works on a snapshot taken under the lock and calls the handlers after releasing it, so a
  // handler may itself install or remove handlers. Such changes take effect from the next event.
  OSStatus dispatch(EventTargetRef target, std::uint32_t kind, EventHotKeyID id) {
    OpaqueEventRef event{kEventClassKeyboard, kind, id};
    std::vector<OpaqueEventHandlerRef> matching;
    {
      std::lock_guard lock(mutex_);
      for (auto& h : handlers_) {
        if (h->target != target) continue;
        for (auto& t : h->types)
          if (t.eventClass == kEventClassKeyboard && t.eventKind == kind) {
            matching.push_back(*h);  // a copy keeps the box alive through the call
            // One match is enough: a handler that lists the same type twice is still called once.
            break;
          }
      }
    }
    // The most recently installed handler is called first, as an event manager does.
    for (auto it = matching.rbegin(); it != matching.rend(); ++it) {
      OSStatus status = it->proc(nullptr, &event, it->userData);
      // Any status but eventNotHandledErr ends the chain, errors included. With A installed before
      // B, B runs first, and A runs only if B returns -9874.
      if (status != eventNotHandledErr) return status;
    }
    return eventNotHandledErr;
  }

 private:
  static std::pair<std::uint32_t, std::uint32_t> key(EventHotKeyID id) {
    return {id.signature, id.id};
  }

  // If the start yields no grabber, the pointer stays null and the next registration tries again.
  x11::HotKeyGrabber* ensureGrabber() {
    std::lock_guard lock(grabberMutex_);
    if (!grabber_) {
      grabber_ =
          x11::HotKeyGrabber::start([this](std::uint64_t grabId, x11::HotKeyGrabber::Phase phase,
                                           std::optional<pid_t> activeAtPress) {
            const std::uint32_t kind = phase == x11::HotKeyGrabber::Phase::pressed
                                           ? kEventHotKeyPressed
                                           : kEventHotKeyReleased;
            // Captures plain values plus `this`, which stays valid because the manager is never
            // destroyed.
            platform::mainExecutor().post([this, grabId, kind, activeAtPress] {
              // A press right after another application came to the front shows that
              // application's menus, even when the desktop follower has not told of it yet.
              if (kind == kEventHotKeyPressed) NSWorkspace::shared().catchUp(activeAtPress);
              deliver(grabId, kind);
            });
          });
    }
    return grabber_.get();
  }

  // Copies target and id under the lock, since the entry may be unregistered while its handlers
  // run.
  void deliver(std::uint64_t grabId, std::uint32_t kind) {
    EventTargetRef target = nullptr;
    EventHotKeyID id;
    {
      std::lock_guard lock(mutex_);
      auto it = hotKeys_.find(grabId);
      if (it == hotKeys_.end()) return;  // unregistered while the event travelled
      target = it->second->target;
      id = it->second->id;
    }
    dispatch(target, kind, id);
  }

  OpaqueEventTargetRef dispatcher_;
  std::mutex mutex_;
  // In installation order, which dispatch walks backwards. The unique_ptr keeps each handle's
  // address stable when the vector grows.
  std::vector<std::unique_ptr<OpaqueEventHandlerRef>> handlers_;
  std::map<std::uint64_t, std::unique_ptr<OpaqueEventHotKeyRef>> hotKeys_;
  // By hot-key identifier, for its registrations now and later.
  std::map<std::pair<std::uint32_t, std::uint32_t>, HotKeyHandOff> handOffs_;
  std::mutex grabberMutex_;
  std::unique_ptr<x11::HotKeyGrabber> grabber_;
};

}  // namespace

EventTargetRef GetEventDispatcherTarget() {
  return Manager::shared().dispatcher();
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr handler, ItemCount count,
                             const EventTypeSpec* types, void* userData,
                             std::shared_ptr<void> keepAlive, EventHandlerRef* outRef) {
  return Manager::shared().install(target, handler, count, types, userData, std::move(keepAlive),
                                   outRef);
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
  return Manager::shared().remove(handler);
}

// The unnamed options argument is ignored.
OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t, EventHotKeyRef* outRef) {
  return Manager::shared().registerHotKey(keyCode, modifiers, id, target, outRef);
}

OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey) {
  return Manager::shared().unregisterHotKey(hotKey);
}

OSStatus SetEventHotKeyHandOff(EventHotKeyID id, HotKeyHandOff handOff) {
  return Manager::shared().setHandOff(id, handOff);
}

x11::HotKeyGrabber* GetHotKeyGrabber() {
  return Manager::shared().grabber();
}

// Type and size are written before the buffer is checked, so a caller can ask for the size with a
// null outData. With a buffer of 4 bytes the call returns paramErr, but both outputs are already
// set.
OSStatus GetEventParameter(EventRef event, std::uint32_t name, std::uint32_t desiredType,
                           std::uint32_t* outActualType, std::ptrdiff_t bufferSize,
                           std::ptrdiff_t* outActualSize, void* outData) {
  if (!event) return paramErr;
  if (name != kEventParamDirectObject ||
      (desiredType != typeEventHotKeyID && desiredType != typeWildCard))
    return eventParameterNotFoundErr;
  constexpr auto size = static_cast<std::ptrdiff_t>(sizeof(EventHotKeyID));
  if (outActualType) *outActualType = typeEventHotKeyID;
  if (outActualSize) *outActualSize = size;
  if (outData) {
    if (bufferSize < size) return paramErr;
    std::memcpy(outData, &event->hotKeyID, sizeof(EventHotKeyID));
  }
  return noErr;
}

std::uint32_t GetEventKind(EventRef event) {
  // 0 for a null event is neither the pressed kind (5) nor the released kind (6).
  return event ? event->kind : 0;
}

// Runs the handlers at once on the calling thread, without a registered hot key, the main executor
// or the workspace catch-up.
OSStatus dispatchHotKeyEventForTesting(EventTargetRef target, std::uint32_t kind,
                                       EventHotKeyID id) {
  return Manager::shared().dispatch(target, kind, id);
}

}  // namespace QuorKit
