/*
 * Keeps a set of event taps by identifier and offers its operations as tasks. Adding a tap runs a
 * chain: create the port, find the run loop, make a source, attach it, and record the result last;
 * a failure on the way records nothing. Removal undoes this in reverse. One mutex covers the map
 * and the client calls, so operations do not interleave. The client's closures share ownership of
 * the manager and pass their arguments by value into small coroutines.
 */
#include "QuorKit/Features/EventTapManager/EventTapManager.h"

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

CGEventMask eventMask(const std::vector<CGEventType>& types) {
  CGEventMask mask = 0;
  for (auto type : types) {
    // Types of 64 and above are left out because shifting a 64-bit value that far is undefined.
    // Types 10 and 11 give 0x400 | 0x800 = 0xC00; a repeated type changes nothing.
    if (type < 64) mask |= CGEventMask{1} << type;
  }
  return mask;
}

EventTapManager::EventTapManager(std::shared_ptr<CGEventClientProtocol> cgEventClient,
                                 std::shared_ptr<CFMachPortClientProtocol> cfMachPortClient,
                                 std::shared_ptr<CFRunLoopClientProtocol> cfRunLoopClient)
    : cgEventClient_(std::move(cgEventClient)),
      cfMachPortClient_(std::move(cfMachPortClient)),
      cfRunLoopClient_(std::move(cfRunLoopClient)) {}

void EventTapManager::add(const std::string& identifier, const std::vector<CGEventType>& types,
                          CGEventTapPlacement placement, EventTapHandler handler) {
  std::lock_guard lock(mutex_);
  // The first tap under an identifier stays: a second add drops its handler without notice. To
  // replace a tap, remove it first.
  if (activeTaps_.contains(identifier)) return;
  auto box = std::make_shared<BoxedEventHandler>();
  // Adapts the tap's callback to EventTapHandler by leaving out the proxy. The handler's answer is
  // returned as it is, so an empty one drops the event.
  box->eventHandler = [handler = std::move(handler)](CGEventTapProxy, CGEventType type,
                                                     CGEventRef event) {
    return handler(type, std::move(event));
  };
  auto tap = cgEventClient_->createEventTap(kCGSessionEventTap, placement, kCGEventTapOptionDefault,
                                            eventMask(types), box);
  if (!tap) return;
  auto runLoop = cfRunLoopClient_->getCurrent();
  if (!runLoop) {
    // The port already exists but is not recorded, so remove could never reach it; it has to be
    // invalidated here.
    cfMachPortClient_->invalidate(tap);
    return;
  }
  auto source = cfMachPortClient_->createRunLoopSource(tap, 0);
  // A port that gives no source cannot deliver: treated like a missing run loop.
  if (!source) {
    cfMachPortClient_->invalidate(tap);
    return;
  }
  cfRunLoopClient_->addSource(*runLoop, source, kCFRunLoopCommonModes);
  // Recording comes after attaching, so contains answers true just for taps that got through the
  // whole chain.
  activeTaps_.emplace(identifier, ActiveTap{std::move(box), std::move(tap), std::move(source)});
}

void EventTapManager::remove(const std::string& identifier) {
  std::unique_lock lock(mutex_);
  auto runLoop = cfRunLoopClient_->getCurrent();
  // Without a run loop nothing is undone: the tap stays recorded and its identifier stays taken.
  if (!runLoop) return;
  auto it = activeTaps_.find(identifier);
  if (it == activeTaps_.end()) return;
  auto entry = std::move(it->second);
  activeTaps_.erase(it);
  // The source is detached before its port is invalidated, the reverse of the order in add.
  cfRunLoopClient_->removeSource(*runLoop, entry.runLoopSource, kCFRunLoopCommonModes);
  cfMachPortClient_->invalidate(entry.machPort);
  // Declared after the lock, the entry would be destroyed while the mutex is still held. Unlocking
  // first lets a handler's destructor call the manager without deadlocking on this non-recursive
  // mutex.
  lock.unlock();
  // The entry's reference goes here; a callback still running holds its own.
}

void EventTapManager::setIsEnabled(const std::string& identifier, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = activeTaps_.find(identifier);
  // An unknown identifier is ignored, which includes one whose add failed.
  if (it == activeTaps_.end()) return;
  cgEventClient_->setEnabled(it->second.machPort, enabled);
}

bool EventTapManager::contains(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return activeTaps_.contains(identifier);
}

namespace {
// Free coroutines, not capturing lambdas: a task may first run after the client that made it is
// gone, so everything it needs is in its own frame.
platform::Task<void> runAdd(std::shared_ptr<EventTapManager> manager, std::string id,
                            std::vector<CGEventType> types, CGEventTapPlacement placement,
                            EventTapHandler handler) {
  manager->add(id, types, placement, std::move(handler));
  co_return;
}
platform::Task<void> runRemove(std::shared_ptr<EventTapManager> manager, std::string id) {
  manager->remove(id);
  co_return;
}
platform::Task<void> runSetIsEnabled(std::shared_ptr<EventTapManager> manager, std::string id,
                                     bool enabled) {
  manager->setIsEnabled(id, enabled);
  co_return;
}
}  // namespace

EventTapManagerClient EventTapManagerClient::over(std::shared_ptr<EventTapManager> manager) {
  EventTapManagerClient c;
  c.add = [manager](std::string id, std::vector<CGEventType> types, CGEventTapPlacement placement,
                    EventTapHandler handler) {
    return runAdd(manager, std::move(id), std::move(types), placement, std::move(handler));
  };
  c.remove = [manager](std::string id) { return runRemove(manager, std::move(id)); };
  c.setIsEnabled = [manager](std::string id, bool enabled) {
    return runSetIsEnabled(manager, std::move(id), enabled);
  };
  return c;
}

EventTapManagerClient EventTapManagerClient::liveValue() {
  // One manager for the whole process, so live clients obtained separately see the same
  // identifiers and can remove each other's taps.
  static const auto manager = std::make_shared<EventTapManager>(
      CGEventClientKey::liveValue(), CFMachPortClientKey::liveValue(),
      std::make_shared<CFRunLoopClientLive::Main>());
  return over(manager);
}

EventTapManagerClient EventTapManagerClient::testValue() {
  using platform::unimplemented;
  EventTapManagerClient c;
  c.add =
      unimplemented<platform::Task<void>(std::string, std::vector<CGEventType>, CGEventTapPlacement,
                                         EventTapHandler)>("EventTapManagerClient.add");
  c.remove = unimplemented<platform::Task<void>(std::string)>("EventTapManagerClient.remove");
  c.setIsEnabled =
      unimplemented<platform::Task<void>(std::string, bool)>("EventTapManagerClient.setIsEnabled");
  return c;
}

}  // namespace QuorKit
