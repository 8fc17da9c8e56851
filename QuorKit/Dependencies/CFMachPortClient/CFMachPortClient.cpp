/*
 * Implements the port client twice: the live one has no ports to serve, so it does nothing and
 * returns a null source, while the mock returns a usable one.
 */
#include "QuorKit/Dependencies/CFMachPortClient/CFMachPortClient.h"

namespace QuorKit {

void CFMachPortClientLive::invalidate(const MachPortRef&) {}

RunLoopSourceRef CFMachPortClientLive::createRunLoopSource(const MachPortRef&, CFIndex) {
  // No live port exists on X11 (see CGEventClientLive::createEventTap), so there is no source.
  return nullptr;
}

CFMachPortClientMock::CFMachPortClientMock()
    : invalidate_([](const MachPortRef&) {}),
      createRunLoopSource_([](const MachPortRef&, CFIndex) -> RunLoopSourceRef {
        // Each call makes a new object, but equal ids make all of them compare equal through
        // equals().
        return std::make_shared<RunLoopSourceMock>("mock");
      }) {}

std::shared_ptr<CFMachPortClientProtocol> CFMachPortClientKey::liveValue() {
  static auto value = std::make_shared<CFMachPortClientLive>();
  return value;
}

std::shared_ptr<CFMachPortClientProtocol> CFMachPortClientKey::testValue() {
  static auto mock = std::make_shared<CFMachPortClientMock>();
  return mock;
}

}  // namespace QuorKit
