/*
 * Declares the lookups and requests on running applications as replaceable std::function members,
 * so that code taking the client can run against the real desktop or against placeholders. A
 * default-constructed value, also given by testValue(), holds the placeholders, while liveValue()
 * and previewValue() use the shared workspace. Replacing a member in one copy leaves other copies
 * as they were.
 */
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Foundation/Observable.h"
#include "QuorKit/Dependencies/KeyValueObservation.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"

namespace QuorKit {

struct NSRunningApplicationClient {
  using BoolChanges = platform::AsyncStream<KeyValueObservedChange<bool>>;
  using PolicyChanges =
      platform::AsyncStream<KeyValueObservedChange<NSApplicationActivationPolicy>>;

  // The live value gives null when the pid is not positive or no application is found for it.
  std::function<NSRunningApplicationPtr(pid_t)> initWithPID;
  // Matches the whole identifier; several processes may share one, and no match gives an empty
  // list.
  std::function<std::vector<NSRunningApplicationPtr>(std::string)> runningApplications;
  std::function<NSRunningApplicationPtr()> current;
  std::function<bool(NSRunningApplicationPtr, NSApplicationActivationOptions)> activate;
  // The live value uses only the first application and the options.
  std::function<bool(NSRunningApplicationPtr, NSRunningApplicationPtr,
                     NSApplicationActivationOptions)>
      activateFromApplication;
  // Makes an action that hides the application each time it runs; making it hides nothing.
  std::function<std::function<bool()>(NSRunningApplicationPtr)> hide;
  std::function<bool(NSRunningApplicationPtr)> unhide;
  std::function<BoolChanges(NSRunningApplicationPtr, RunningApplicationKeyPath<bool>,
                            platform::KeyValueObservingOptions)>
      boolChanges;
  std::function<PolicyChanges(NSRunningApplicationPtr,
                              RunningApplicationKeyPath<NSApplicationActivationPolicy>,
                              platform::KeyValueObservingOptions)>
      activationPolicyChanges;
  std::function<bool(NSRunningApplicationPtr)> forceTerminate;
  std::function<bool(NSRunningApplicationPtr)> terminate;

  NSRunningApplicationClient();  // the unimplemented value
  static NSRunningApplicationClient liveValue();
  static NSRunningApplicationClient testValue() { return NSRunningApplicationClient{}; }
  static NSRunningApplicationClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsRunningApplicationClient";
};

}  // namespace QuorKit
