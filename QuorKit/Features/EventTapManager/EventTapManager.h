#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/CFMachPortClient/CFMachPortClient.h"
#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoopClient.h"
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"

namespace QuorKit {

// Answers the event to pass on (the one given, changed or not, or another), or none to drop it.
using EventTapHandler = std::function<CGEventRef(CGEventType, CGEventRef)>;

inline constexpr CGEventTapLocation kCGSessionEventTap = 1;
inline constexpr CGEventTapOptions kCGEventTapOptionDefault = 0;

// 1 << type for every type below 64.
CGEventMask eventMask(const std::vector<CGEventType>& types);

// Event taps by identifier. Operations run one at a time. On X11 the live event client makes no
// taps (there is no unprivileged way to intercept other clients' input), so live adds record
// nothing; the manager is complete over the mock clients.
// Neither tavrel nor tavrel-cli calls it; it is built and tested as part of the library.
class EventTapManager final {
 public:
  struct ActiveTap {
    // Shared with the tap: a callback that is running while the tap is removed keeps the box
    // alive until it returns.
    std::shared_ptr<BoxedEventHandler> box;
    MachPortRef machPort;
    RunLoopSourceRef runLoopSource;
  };

  EventTapManager(std::shared_ptr<CGEventClientProtocol> cgEventClient,
                  std::shared_ptr<CFMachPortClientProtocol> cfMachPortClient,
                  std::shared_ptr<CFRunLoopClientProtocol> cfRunLoopClient);

  void add(const std::string& identifier, const std::vector<CGEventType>& types,
           CGEventTapPlacement placement, EventTapHandler handler);
  void remove(const std::string& identifier);
  void setIsEnabled(const std::string& identifier, bool enabled);
  bool contains(const std::string& identifier) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ActiveTap> activeTaps_;
  std::shared_ptr<CGEventClientProtocol> cgEventClient_;
  std::shared_ptr<CFMachPortClientProtocol> cfMachPortClient_;
  std::shared_ptr<CFRunLoopClientProtocol> cfRunLoopClient_;
};

struct EventTapManagerClient {
  std::function<platform::Task<void>(std::string, std::vector<CGEventType>, CGEventTapPlacement,
                                     EventTapHandler)>
      add;
  std::function<platform::Task<void>(std::string)> remove;
  std::function<platform::Task<void>(std::string, bool)> setIsEnabled;

  static EventTapManagerClient liveValue();
  static EventTapManagerClient testValue();
  static EventTapManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "eventTapManagerClient";

  static EventTapManagerClient over(std::shared_ptr<EventTapManager> manager);
};

}  // namespace QuorKit
