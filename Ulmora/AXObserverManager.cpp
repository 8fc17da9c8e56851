/*
 * Keeps one accessibility observer per process and turns its notifications into an event stream.
 * makeObserver() has to come first: without an entry for the pid, setNotification() throws and
 * notifications() returns a stream that has already failed. notifications() adds the observer's
 * run loop source to the current run loop and points the box callback at the stream; when the
 * stream ends, its termination handler has source and entry removed again. mutex_ guards the map
 * and the generation counter.
 */
#include "Ulmora/Public/AXObserverManager.h"

#include "Platform/Concurrency/Executor.h"

namespace Ulmora {

namespace ax = platform::ax;

// Ownership by shared_ptr is required: notifications() calls weak_from_this(), which gives an
// empty pointer for an object that no shared_ptr owns, and ended streams would then never be
// detached.
std::shared_ptr<AXObserverManager> AXObserverManager::make(
    std::shared_ptr<AXClientProtocol> client,
    std::shared_ptr<CFRunLoopClientProtocol> runLoopClient) {
  return std::shared_ptr<AXObserverManager>(
      new AXObserverManager(std::move(client), std::move(runLoopClient)));
}

// Call with mutex_ held. The stream is moved out and cleared before finish(), so data no longer
// holds it while its termination handler runs.
void AXObserverManager::retire(ObserverData& data) {
  if (data.attachment) {
    runLoopClient_->removeSource(data.attachment->runLoop, data.attachment->source,
                                 ax::kCFRunLoopCommonModes);
    data.attachment.reset();
  }
  if (data.stream) {
    auto stream = std::move(*data.stream);
    data.stream.reset();
    stream.finish();
  }
}

void AXObserverManager::makeObserver(pid_t pid) {
  Observer observer;
  // Creation comes before the lock and the map change, so if it fails, an existing observer and
  // its stream stay in place.
  detail::check(client_->observerCreate(pid, &observer));
  if (!observer) throw AXClientError(AXClientError::unknown);
  std::lock_guard lock(mutex_);
  if (auto old = observers_.find(pid); old != observers_.end()) retire(old->second);
  observers_[pid] = ObserverData{observer, std::make_shared<Box>(), 0, std::nullopt, std::nullopt};
}

void AXObserverManager::setNotification(AXNotification notification, pid_t pid,
                                        const UIElement& element) {
  std::lock_guard lock(mutex_);
  auto it = observers_.find(pid);
  if (it == observers_.end()) throw AXClientError(AXClientError::unknown);
  detail::check(client_->observerAddNotification(it->second.observer, element,
                                                 ax::CFStringCreate(rawValue(notification)),
                                                 it->second.box.get()));
}

AXObserverManager::Stream AXObserverManager::notifications(pid_t pid) {
  auto made = Stream::makeStream();
  auto& stream = made.stream;
  auto continuation = made.continuation;  // captured below, so not a structured binding
  auto failUnknown = [&] {
    continuation.finish(std::make_exception_ptr(AXClientError(AXClientError::unknown)));
  };
  std::lock_guard lock(mutex_);
  auto it = observers_.find(pid);
  if (it == observers_.end()) {
    failUnknown();
    return std::move(stream);
  }
  ObserverData& data = it->second;
  data.box->callback = [pid, continuation](Observer, UIElement element, CFStringRef name) {
    if (!name) return;
    if (auto notification = fromRawValue<AXNotification>(name->value()))
      continuation.yield(AXObserverEvent{pid, std::move(element), *notification});
  };
  const RunLoopSource source = client_->observerGetRunLoopSource(data.observer);
  const auto runLoop = runLoopClient_->getCurrent();
  if (!runLoop) {
    failUnknown();
    return std::move(stream);
  }
  // The previous stream of this process no longer receives anything: end it instead of
  // leaving its consumer waiting forever.
  if (data.stream) {
    auto orphan = std::move(*data.stream);
    data.stream.reset();
    orphan.finish();
  }
  const std::uint64_t generation = nextGeneration_++;
  data.generation = generation;
  data.stream = continuation;
  data.attachment = Attachment{*runLoop, source};
  std::weak_ptr<AXObserverManager> weak = weak_from_this();
  // finish() is called above and in retire() with mutex_ held, and detachObserver() locks it too,
  // so the detaching is posted to the background executor instead of running inside the handler.
  // The weak pointer keeps a stream from holding the manager alive.
  continuation.onTermination(
      [weak, pid, loop = *runLoop, source, generation](platform::StreamTermination) {
        platform::backgroundExecutor().post([weak, pid, loop, source, generation] {
          if (auto manager = weak.lock()) manager->detachObserver(pid, loop, source, generation);
        });
      });
  runLoopClient_->addSource(*runLoop, source, ax::kCFRunLoopCommonModes);
  return std::move(stream);
}

std::map<pid_t, AXObserverManager::ObserverData> AXObserverManager::observers() const {
  std::lock_guard lock(mutex_);
  return observers_;
}

void AXObserverManager::setObservers(std::map<pid_t, ObserverData> observers) {
  std::lock_guard lock(mutex_);
  observers_ = std::move(observers);
}

void AXObserverManager::detachObserver(pid_t pid, const RunLoopHandle& runLoop,
                                       const RunLoopSource& source,
                                       std::optional<std::uint64_t> generation) {
  std::lock_guard lock(mutex_);
  auto it = observers_.find(pid);
  // A detach posted by stream 5 may run after stream 6 took over the same pid; the generations
  // differ, so the newer stream stays attached. Without a generation the detach is unconditional.
  if (generation && (it == observers_.end() || it->second.generation != *generation)) return;
  runLoopClient_->removeSource(runLoop, source, ax::kCFRunLoopCommonModes);
  if (it != observers_.end()) {
    it->second.attachment.reset();
    it->second.stream.reset();
    observers_.erase(it);
  }
}

}  // namespace Ulmora
