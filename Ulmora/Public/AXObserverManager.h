#pragma once

// Turns accessibility notifications of other processes into asynchronous streams: one observer
// per process, notifications registered on its elements, and a stream that attaches the
// observer's source to the run loop the run-loop client calls current.
// Neither tavrel nor tavrel-cli calls it; it is built and tested as part of the library.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Concurrency/AsyncStream.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/RunLoopClient.h"

namespace Ulmora {

struct AXObserverEvent {
  pid_t pid = 0;
  UIElement element;
  AXNotification notification{};
};

class AXObserverManager final : public std::enable_shared_from_this<AXObserverManager> {
 public:
  using Stream = platform::AsyncThrowingStream<AXObserverEvent>;

  struct Attachment {
    RunLoopHandle runLoop;
    RunLoopSource source;
  };
  struct ObserverData {
    Observer observer;
    std::shared_ptr<Box> box;
    std::uint64_t generation = 0;          // which stream owns the attachment
    std::optional<Attachment> attachment;  // set while a stream is attached
    std::optional<Stream::Continuation> stream;
  };

  static std::shared_ptr<AXObserverManager> make(
      std::shared_ptr<AXClientProtocol> client,
      std::shared_ptr<CFRunLoopClientProtocol> runLoopClient);

  // Throws AXClientError. A new observer for a process replaces the old one: the old source is
  // detached and its stream finished before its box is released.
  void makeObserver(pid_t pid);
  void setNotification(AXNotification notification, pid_t pid, const UIElement& element);
  // Only the newest stream of a process receives its notifications; an older one is finished.
  Stream notifications(pid_t pid);
  std::map<pid_t, ObserverData> observers() const;
  void setObservers(std::map<pid_t, ObserverData> observers);
  // Undoes what the stream of `generation` attached; a newer stream's attachment is left alone.
  void detachObserver(pid_t pid, const RunLoopHandle& runLoop, const RunLoopSource& source,
                      std::optional<std::uint64_t> generation = std::nullopt);

 private:
  AXObserverManager(std::shared_ptr<AXClientProtocol> client,
                    std::shared_ptr<CFRunLoopClientProtocol> runLoopClient)
      : client_(std::move(client)), runLoopClient_(std::move(runLoopClient)) {}
  // Releases a replaced record: detach first, then finish its stream; the box dies last.
  void retire(ObserverData& data);

  std::shared_ptr<AXClientProtocol> client_;
  std::shared_ptr<CFRunLoopClientProtocol> runLoopClient_;
  mutable std::recursive_mutex mutex_;  // one operation at a time
  std::map<pid_t, ObserverData> observers_;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace Ulmora
