#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoopClient.h"
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"

namespace QuorKit {

using CFIndex = std::int64_t;

// Turns a tap's port into a run-loop source and invalidates ports. A port that cannot give a
// source (an invalidated one, or one this client does not know) gives nullptr: callers check.
class CFMachPortClientProtocol {
 public:
  virtual ~CFMachPortClientProtocol() = default;
  virtual void invalidate(const MachPortRef& port) = 0;
  virtual RunLoopSourceRef createRunLoopSource(const MachPortRef& port, CFIndex order) = 0;
};

// The live ports: taps of the live event client, of which X11 makes none.
class CFMachPortClientLive final : public CFMachPortClientProtocol {
 public:
  void invalidate(const MachPortRef& port) override;
  RunLoopSourceRef createRunLoopSource(const MachPortRef& port, CFIndex order) override;
};

class CFMachPortClientMock final : public CFMachPortClientProtocol {
 public:
  CFMachPortClientMock();
  std::function<void(const MachPortRef&)> invalidate_;
  std::function<RunLoopSourceRef(const MachPortRef&, CFIndex)> createRunLoopSource_;

  void invalidate(const MachPortRef& p) override { invalidate_(p); }
  RunLoopSourceRef createRunLoopSource(const MachPortRef& p, CFIndex o) override {
    return createRunLoopSource_(p, o);
  }
};

struct CFMachPortClientKey {
  static std::shared_ptr<CFMachPortClientProtocol> liveValue();
  static std::shared_ptr<CFMachPortClientProtocol> testValue();  // one shared mock
  static std::shared_ptr<CFMachPortClientProtocol> previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "cfMachPortClient";
};

}  // namespace QuorKit
