#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEvents.h"

namespace QuorKit {

// The handler of an installation: the main-thread callback that every event reaching the
// installed handler is given. Its owner replaces `callback`; the next event uses the new one.
class BoxedHotKeyHandler final : public std::enable_shared_from_this<BoxedHotKeyHandler> {
 public:
  std::function<OSStatus(EventRef)> callback = [](EventRef) { return eventNotHandledErr; };
};

// The one handler procedure of every installation: forwards to the box in `userData`.
OSStatus boxedHotKeyHandlerProc(EventHandlerCallRef, EventRef event, void* userData);

struct CarbonEventsCoreClient {
  using HandlerResult = std::pair<EventHandlerRef, OSStatus>;
  using HotKeyResult = std::pair<EventHotKeyRef, OSStatus>;

  // `count` is the number of types to read from `types`; one above its size is refused with
  // paramErr. The installation holds the box until removeEventHandler.
  std::function<HandlerResult(EventTargetRef, ItemCount, std::vector<EventTypeSpec>,
                              std::shared_ptr<BoxedHotKeyHandler>)>
      installEventHandler;
  std::function<OSStatus(EventHandlerRef)> removeEventHandler;
  std::function<EventTargetRef()> getEventDispatcherTarget;
  std::function<HotKeyResult(std::uint32_t, std::uint32_t, EventHotKeyID, EventTargetRef,
                             std::uint32_t)>
      registerEventHotKey;
  std::function<OSStatus(EventHotKeyRef)> unregisterEventHotKey;
  std::function<OSStatus(EventRef, std::uint32_t, std::uint32_t, std::uint32_t*, std::ptrdiff_t,
                         std::ptrdiff_t*, void*)>
      getEventParameter;
  std::function<std::uint32_t(EventRef)> getEventKind;

  CarbonEventsCoreClient();  // the unimplemented value
  static CarbonEventsCoreClient liveValue();
  static CarbonEventsCoreClient testValue() { return CarbonEventsCoreClient{}; }
  static CarbonEventsCoreClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "carbonEventsCoreClient";
};

}  // namespace QuorKit
