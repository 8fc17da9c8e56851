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
// `globalEvents` never observes other clients: X would let any client read the whole session's
// input, and nothing in the program needs that. Its stream carries the matching events that reach
// this process's own windows, so no keystroke typed into another application is ever seen.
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
