/*
 * Declares the service that lists layouts and switches between them, and the pair of closures
 * through which it reads and writes the preferred ID. Passing in the store, the layout client and
 * the notification client keeps the service independent of where each comes from.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/DistributedNotificationCenterClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"
#include "QuorKitPrivate/InputSourceKit/InputSource.h"

namespace QuorKitPrivate {

// Where the preferred layout's ID is kept (the standard defaults in the program).
struct PreferredInputSourceStore {
  std::function<std::optional<std::string>()> get;
  std::function<void(std::optional<std::string>)> set;
  // The shared value over the standard user defaults.
  static PreferredInputSourceStore standard();
};

// Must be owned by a shared_ptr before `start` is called: the listener reaches the service through
// `weak_from_this`, which is empty otherwise, and the listener would end at once.
class InputSourceService final : public std::enable_shared_from_this<InputSourceService> {
 public:
  InputSourceService(std::shared_ptr<QuorKit::TextInputSourcesClientProtocol> client,
                     PreferredInputSourceStore preferred,
                     QuorKit::DistributedNotificationCenterClient notifications);

  platform::AsyncStream<std::vector<InputSource>> start();
  std::optional<InputSource> getPreferredInputSource() const;
  void setPreferredInputSource(std::optional<InputSource> source);
  void activatePreferredSource();
  void restorePreviousSource();

  const std::optional<std::string>& previousInputSourceID() const { return previous_; }
  std::vector<InputSource> sortedList() const;

 private:
  struct Entry {
    // The client's handle for the layout, needed to select it; `value` is the part given to
    // callers.
    QuorKit::InputSourceRef ref;
    InputSource value;
  };
  void makeSourceList();
  std::optional<std::string> stringProperty(const QuorKit::InputSourceRef& source,
                                            const std::string& key) const;

  std::shared_ptr<QuorKit::TextInputSourcesClientProtocol> client_;
  PreferredInputSourceStore preferred_;
  QuorKit::DistributedNotificationCenterClient notifications_;
  // The ID to go back to, set by an activation that switches and empty when there is nothing to
  // restore.
  std::optional<std::string> previous_;
  // Keyed by layout ID and replaced as a whole by `makeSourceList`, so references into it do not
  // survive a change notification.
  std::map<std::string, Entry> list_;
};

}  // namespace QuorKitPrivate
