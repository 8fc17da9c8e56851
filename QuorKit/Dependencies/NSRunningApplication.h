#pragma once

#include <sys/types.h>

#include <QUrl>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Observable.h"

namespace QuorKit {

// Raw values as the application client and the watcher use them.
enum class NSApplicationActivationPolicy : std::int64_t {
  regular = 0,
  accessory = 1,
  prohibited = 2
};
const char* toString(NSApplicationActivationPolicy policy);

// Bits of the activation options.
using NSApplicationActivationOptions = unsigned;
inline constexpr NSApplicationActivationOptions kActivateAllWindows = 1u << 0;
inline constexpr NSApplicationActivationOptions kActivateIgnoringOtherApps = 1u << 1;

// A running application: one process that owns client windows (or this process). The workspace
// keeps one object per process while it follows the desktop, so objects compare by identity, as
// the watcher expects. Observable keys: "finishedLaunching", "hidden", "terminated", "active"
// (Booleans) and "activationPolicy" (NSApplicationActivationPolicy).
class NSRunningApplication final : public platform::ObservableObject {
 public:
  struct Description {
    pid_t pid = 0;
    std::uint64_t startTime = 0;  // tells a reused pid apart
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundlePath;      // the desktop entry
    std::optional<std::string> executablePath;  // /proc/<pid>/exe
    bool operator==(const Description&) const = default;
  };
  struct State {
    bool finishedLaunching = true;
    bool hidden = false;
    bool terminated = false;
    bool active = false;
    NSApplicationActivationPolicy activationPolicy = NSApplicationActivationPolicy::regular;
    bool operator==(const State&) const = default;
  };

  NSRunningApplication(Description description, State state);

  pid_t processIdentifier() const { return description_.pid; }
  std::uint64_t startTime() const { return description_.startTime; }
  const std::optional<std::string>& bundleIdentifier() const {
    return description_.bundleIdentifier;
  }
  const std::optional<std::string>& localizedName() const { return description_.localizedName; }
  // The locations are kept as paths and made URLs on request, inline: a program that reads only
  // identifiers and names (the command-line tool) does not load Qt for them.
  std::optional<QUrl> bundleURL() const { return fileURL(description_.bundlePath); }
  std::optional<QUrl> executableURL() const { return fileURL(description_.executablePath); }

  bool isFinishedLaunching() const;
  bool isHidden() const;
  bool isTerminated() const;
  bool isActive() const;
  NSApplicationActivationPolicy activationPolicy() const;

  // Requests to the window manager and the process. Each answers whether the request could be
  // made; the effect shows later through the observable keys.
  bool activate(NSApplicationActivationOptions options);
  bool hide();
  bool unhide();
  bool terminate();       // asks every window to close; a process without windows gets SIGTERM
  bool forceTerminate();  // SIGKILL, through a pidfd checked against the start time

  std::any valueForKey(std::string_view key) const override;

  // The workspace's side: changes notify observers of the changed keys.
  void update(const State& state);

 private:
  static std::optional<QUrl> fileURL(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return QUrl::fromLocalFile(QString::fromStdString(*path));
  }

  const Description description_;
  mutable std::mutex mutex_;
  State state_;
};

using NSRunningApplicationPtr = std::shared_ptr<NSRunningApplication>;

// A typed key of an observable property of a running application.
template <class Value>
struct RunningApplicationKeyPath {
  std::string_view key;
};
inline constexpr RunningApplicationKeyPath<bool> kFinishedLaunchingKeyPath{"finishedLaunching"};
inline constexpr RunningApplicationKeyPath<bool> kHiddenKeyPath{"hidden"};
inline constexpr RunningApplicationKeyPath<bool> kTerminatedKeyPath{"terminated"};
inline constexpr RunningApplicationKeyPath<bool> kActiveKeyPath{"active"};
inline constexpr RunningApplicationKeyPath<NSApplicationActivationPolicy> kActivationPolicyKeyPath{
    "activationPolicy"};

}  // namespace QuorKit
