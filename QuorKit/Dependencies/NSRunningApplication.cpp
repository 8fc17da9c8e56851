/*
 * Represents another running process: it reports the process's state to observers and asks its
 * windows to come forward, minimize or close. Readers and update share state_ under mutex_, while
 * description_ is read without the lock and so must stay unchanged after construction. The window
 * operations look up the process's windows by pid on each call and send X11 requests, and they do
 * not touch state_ themselves.
 */
#include "QuorKit/Dependencies/NSRunningApplication.h"

#include <csignal>

#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Process.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

const char* toString(NSApplicationActivationPolicy policy) {
  switch (policy) {
    case NSApplicationActivationPolicy::regular:
      return "regular";
    case NSApplicationActivationPolicy::accessory:
      return "accessory";
    case NSApplicationActivationPolicy::prohibited:
      return "prohibited";
  }
  return "unknown";
}

NSRunningApplication::NSRunningApplication(Description description, State state)
    : description_(std::move(description)), state_(state) {}

bool NSRunningApplication::isFinishedLaunching() const {
  std::lock_guard lock(mutex_);
  return state_.finishedLaunching;
}
bool NSRunningApplication::isHidden() const {
  std::lock_guard lock(mutex_);
  return state_.hidden;
}
bool NSRunningApplication::isTerminated() const {
  std::lock_guard lock(mutex_);
  return state_.terminated;
}
bool NSRunningApplication::isActive() const {
  std::lock_guard lock(mutex_);
  return state_.active;
}
NSApplicationActivationPolicy NSRunningApplication::activationPolicy() const {
  std::lock_guard lock(mutex_);
  return state_.activationPolicy;
}

// The result holds a bool or, for activationPolicy, the enum, and any_cast must name that exact
// type. An unknown key gives an empty any.
std::any NSRunningApplication::valueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (key == "finishedLaunching") return state_.finishedLaunching;
  if (key == "hidden") return state_.hidden;
  if (key == "terminated") return state_.terminated;
  if (key == "active") return state_.active;
  if (key == "activationPolicy") return state_.activationPolicy;
  return {};
}

void NSRunningApplication::update(const State& next) {
  State current;
  {
    std::lock_guard lock(mutex_);
    current = state_;
  }
  // Unchanged fields are skipped and so cause no changeValue call. The lock is held only while the
  // field is written, not across changeValue, so code that it runs around the write can call the
  // getters.
  auto change = [&](std::string_view key, auto member) {
    if (current.*member == next.*member) return;
    changeValue(key, [&] {
      std::lock_guard lock(mutex_);
      state_.*member = next.*member;
    });
  };
  change("finishedLaunching", &State::finishedLaunching);
  change("activationPolicy", &State::activationPolicy);
  change("hidden", &State::hidden);
  change("active", &State::active);
  // Last, so that an observer that ends on termination has seen every other change.
  change("terminated", &State::terminated);
}

bool NSRunningApplication::activate(NSApplicationActivationOptions options) {
  return withRequestConnection([&](x11::Connection& c) {
    auto windows = windowsOfProcess(c, description_.pid, /*topmostFirst=*/true);
    if (windows.empty()) return false;
    // Without kActivateAllWindows only the topmost window is requested.
    if (!(options & kActivateAllWindows)) return x11::requestActivation(c, windows.front());
    bool ok = true;
    // Activate bottom to top so that the topmost window ends up active.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      ok = x11::requestActivation(c, *it) && ok;
    return ok;
  });
}

bool NSRunningApplication::hide() {
  return withRequestConnection([&](x11::Connection& c) {
    auto windows = windowsOfProcess(c, description_.pid, true);
    bool ok = !windows.empty();
    // The request stands before && so that it is still sent to the remaining windows after one has
    // failed.
    for (Window w : windows) ok = x11::requestMinimize(c, w) && ok;
    return ok;
  });
}

bool NSRunningApplication::unhide() {
  return withRequestConnection([&](x11::Connection& c) {
    auto windows = windowsOfProcess(c, description_.pid, true);
    bool any = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      // Windows whose traits cannot be read, or that are not hidden, are skipped. The result is
      // true once at least one request succeeds.
      auto traits = x11::readWindowTraits(c, *it);
      if (traits && traits->hidden) any = x11::requestActivation(c, *it) || any;
    }
    return any;
  });
}

bool NSRunningApplication::terminate() {
  bool closed = withRequestConnection([&](x11::Connection& c) {
    auto windows = windowsOfProcess(c, description_.pid, true);
    bool ok = !windows.empty();
    for (Window w : windows) ok = x11::requestClose(c, w) && ok;
    return ok;
  });
  // True means that the close requests were sent, not that the process has ended.
  if (closed) return true;
  // Reached when there are no windows or a request failed. The start time goes along because a pid
  // can be reused by a later process.
  return x11::signalProcess(description_.pid, description_.startTime, SIGTERM);
}

// SIGKILL cannot be caught, so the process gets no chance to save, and its windows are not asked
// first.
bool NSRunningApplication::forceTerminate() {
  return x11::signalProcess(description_.pid, description_.startTime, SIGKILL);
}

}  // namespace QuorKit
