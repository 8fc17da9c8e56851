/*
 * Puts the Carbon event-handler and hot-key calls behind replaceable std::function members. The
 * constructor fills them with unimplemented answers, and liveValue overwrites them with forwards
 * to the real calls. Events come back through boxedHotKeyHandlerProc, which recovers the box from
 * the user data given at installation and runs its current callback. The installation shares
 * ownership of that box, because the user data is only a raw pointer.
 */
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEventsCoreClient.h"

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

using platform::unimplemented;

OSStatus boxedHotKeyHandlerProc(EventHandlerCallRef, EventRef event, void* userData) {
  if (!userData) return eventNotHandledErr;
  auto* box = static_cast<BoxedHotKeyHandler*>(userData);
  // Held for the call, so that a callback that drops the last other reference cannot destroy
  // the box under itself. A box not owned by a shared_ptr cannot be held: it is refused.
  auto keep = box->weak_from_this().lock();
  if (!keep) return eventNotHandledErr;
  // Copied before the call: a callback that assigns a new one to the box would otherwise destroy
  // the function that is still running.
  auto callback = keep->callback;
  // Calling an empty std::function would throw std::bad_function_call, so an emptied callback
  // declines the event instead.
  return callback ? callback(event) : eventNotHandledErr;
}

CarbonEventsCoreClient::CarbonEventsCoreClient()
    // Registration that did not happen is not reported as success: unimpErr, no reference.
    : installEventHandler(
          unimplemented<HandlerResult(EventTargetRef, ItemCount, std::vector<EventTypeSpec>,
                                      std::shared_ptr<BoxedHotKeyHandler>)>(
              "CarbonEventsCoreClient.installEventHandler", HandlerResult{nullptr, unimpErr})),
      removeEventHandler(unimplemented<OSStatus(EventHandlerRef)>(
          "CarbonEventsCoreClient.removeEventHandler", noErr)),
      getEventDispatcherTarget(unimplemented<EventTargetRef()>(
          "CarbonEventsCoreClient.getEventDispatcherTarget", EventTargetRef{nullptr})),
      registerEventHotKey(unimplemented<HotKeyResult(std::uint32_t, std::uint32_t, EventHotKeyID,
                                                     EventTargetRef, std::uint32_t)>(
          "CarbonEventsCoreClient.registerEventHotKey", HotKeyResult{nullptr, unimpErr})),
      unregisterEventHotKey(unimplemented<OSStatus(EventHotKeyRef)>(
          "CarbonEventsCoreClient.unregisterEventHotKey", noErr)),
      getEventParameter(
          unimplemented<OSStatus(EventRef, std::uint32_t, std::uint32_t, std::uint32_t*,
                                 std::ptrdiff_t, std::ptrdiff_t*, void*)>(
              "CarbonEventsCoreClient.getEventParameter", noErr)),
      getEventKind(unimplemented<std::uint32_t(EventRef)>("CarbonEventsCoreClient.getEventKind",
                                                          std::uint32_t{0})) {}

CarbonEventsCoreClient CarbonEventsCoreClient::liveValue() {
  // Starts from the unimplemented members and replaces all seven below; a member added to the
  // struct later stays unimplemented here until it is set too.
  CarbonEventsCoreClient c;
  c.installEventHandler = [](EventTargetRef target, ItemCount count,
                             std::vector<EventTypeSpec> types,
                             std::shared_ptr<BoxedHotKeyHandler> box) -> HandlerResult {
    // InstallEventHandler gets only a bare pointer to the types, so the count has to be checked
    // here. With two types, a count of 2 passes and 3 gives paramErr; 0 is passed on. A null box
    // is refused because the handler procedure would decline every event without one.
    if (count < 0 || static_cast<std::size_t>(count) > types.size() || !box)
      return {nullptr, paramErr};
    EventHandlerRef ref = nullptr;
    // Read before the call that moves the box: argument evaluation order is unspecified, so
    // box.get() inside that call could see an already emptied pointer.
    void* userData = box.get();
    OSStatus status = InstallEventHandler(target, &boxedHotKeyHandlerProc, count, types.data(),
                                          userData, std::move(box), &ref);
    return {ref, status};
  };
  c.removeEventHandler = [](EventHandlerRef ref) { return RemoveEventHandler(ref); };
  c.getEventDispatcherTarget = [] { return GetEventDispatcherTarget(); };
  c.registerEventHotKey = [](std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t options) -> HotKeyResult {
    // Starts null, so a failed call that leaves it unwritten still returns a defined reference
    // beside its status.
    EventHotKeyRef ref = nullptr;
    OSStatus status = RegisterEventHotKey(keyCode, modifiers, id, target, options, &ref);
    return {ref, status};
  };
  c.unregisterEventHotKey = [](EventHotKeyRef ref) { return UnregisterEventHotKey(ref); };
  c.getEventParameter = [](EventRef event, std::uint32_t name, std::uint32_t type,
                           std::uint32_t* actualType, std::ptrdiff_t size,
                           std::ptrdiff_t* actualSize, void* data) {
    // The caller owns the buffer: `data` must have room for `size` bytes.
    return GetEventParameter(event, name, type, actualType, size, actualSize, data);
  };
  c.getEventKind = [](EventRef event) { return GetEventKind(event); };
  return c;
}

}  // namespace QuorKit
