#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

class QEvent;

namespace QuorKit {

// Event-type masks: one bit per event type (1 << type).
using NSEventTypeMask = std::uint64_t;
constexpr NSEventTypeMask eventTypeMask(std::uint64_t type) {
  return NSEventTypeMask{1} << type;
}

// A local monitor's handler: gets each matching event delivered to this process's windows and
// answers the event to dispatch, or nullptr to drop it.
using LocalEventHandler = std::function<QEvent*(QEvent*)>;

// Input-event services. Every operation runs on the main thread.
//
// `globalEvents` carries the pointer events of the whole session (moves, drags, button presses and
// releases, wheel steps), whichever application's window they reach, read from XInput 2 raw
// events. Keys are never delivered: a monitor that is not trusted gets no keys typed into other
// applications, and this one asks for none. The agent panel reads its presses while it shows.
struct NSEventClient {
  std::function<double()> keyRepeatDelay;
  std::function<double()> keyRepeatInterval;
  std::function<CGPoint()> mouseLocation;
  std::function<platform::AsyncStream<NSEventValue>(NSEventTypeMask)> globalEvents;
  std::function<std::string(NSEventTypeMask, LocalEventHandler)> addLocalMonitor;
  std::function<void(std::string)> removeMonitor;

  NSEventClient();  // the unimplemented value
  static NSEventClient liveValue();
  static NSEventClient testValue() { return NSEventClient{}; }
  static NSEventClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsEventClient";
};

}  // namespace QuorKit
