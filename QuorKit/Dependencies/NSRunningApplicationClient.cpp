/*
 * Fills a table of callables with one of two sets of bodies: the constructor installs placeholders
 * from `unimplemented`, and liveValue() replaces them with real forwarders. Lookups go to the
 * shared workspace, and requests go to the application object passed in. The two change streams
 * first make the workspace follow the desktop and then observe one key of the object.
 */
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/NSWorkspace.h"

namespace QuorKit {

using platform::KeyValueObservingOptions;
using platform::unimplemented;

NSRunningApplicationClient::NSRunningApplicationClient()
    : initWithPID(
          unimplemented<NSRunningApplicationPtr(pid_t)>("NSRunningApplicationClient.initWithPID")),
      runningApplications(unimplemented<std::vector<NSRunningApplicationPtr>(std::string)>(
          "NSRunningApplicationClient.runningApplications")),
      current(unimplemented<NSRunningApplicationPtr()>(
          "NSRunningApplicationClient.current",
          [] {
            // The default description has pid 0 and no names, so this stand-by object is non-null
            // but describes no process.
            return std::make_shared<NSRunningApplication>(NSRunningApplication::Description{},
                                                          NSRunningApplication::State{});
          })),
      activate(unimplemented<bool(NSRunningApplicationPtr, NSApplicationActivationOptions)>(
          "NSRunningApplicationClient.activate", false)),
      activateFromApplication(unimplemented<bool(NSRunningApplicationPtr, NSRunningApplicationPtr,
                                                 NSApplicationActivationOptions)>(
          "NSRunningApplicationClient.activateFromApplication", false)),
      hide(unimplemented<std::function<bool()>(NSRunningApplicationPtr)>(
          "NSRunningApplicationClient.hide",
          [] { return std::function<bool()>([] { return false; }); })),
      unhide(
          unimplemented<bool(NSRunningApplicationPtr)>("NSRunningApplicationClient.unhide", false)),
      boolChanges(
          unimplemented<BoolChanges(NSRunningApplicationPtr, RunningApplicationKeyPath<bool>,
                                    KeyValueObservingOptions)>(
              "NSRunningApplicationClient.boolChanges")),
      activationPolicyChanges(
          unimplemented<PolicyChanges(
              NSRunningApplicationPtr, RunningApplicationKeyPath<NSApplicationActivationPolicy>,
              KeyValueObservingOptions)>("NSRunningApplicationClient.activationPolicyChanges")),
      forceTerminate(unimplemented<bool(NSRunningApplicationPtr)>(
          "NSRunningApplicationClient.forceTerminate", false)),
      terminate(unimplemented<bool(NSRunningApplicationPtr)>("NSRunningApplicationClient.terminate",
                                                             false)) {}

// Starts from the placeholders and overwrites all eleven members. A member added to the struct
// later stays a placeholder here until it gets a body too.
NSRunningApplicationClient NSRunningApplicationClient::liveValue() {
  NSRunningApplicationClient c;
  // While the workspace follows the desktop this finds the object it keeps for the pid. Otherwise
  // each call for another process builds a new object, so two lookups of one pid compare unequal.
  c.initWithPID = [](pid_t pid) {
    return NSWorkspace::shared().applicationWithProcessIdentifier(pid);
  };
  c.runningApplications = [](std::string identifier) {
    return NSWorkspace::shared().applicationsWithBundleIdentifier(identifier);
  };
  c.current = [] { return NSWorkspace::shared().currentApplication(); };
  c.activate = [](NSRunningApplicationPtr app, NSApplicationActivationOptions options) {
    // A null application answers false instead of being dereferenced; the other requests below
    // keep the same rule.
    return app && app->activate(options);
  };
  // X has no hand-over of activation between applications: the window manager decides.
  c.activateFromApplication = [](NSRunningApplicationPtr app, NSRunningApplicationPtr,
                                 NSApplicationActivationOptions options) {
    // The second application is ignored, so this makes the same request as `activate`.
    return app && app->activate(options);
  };
  c.hide = [](NSRunningApplicationPtr app) {
    // The action captures the shared pointer and so keeps the object alive as long as the action
    // exists. For a null application it can still be called and answers false.
    return std::function<bool()>([app] { return app && app->hide(); });
  };
  c.unhide = [](NSRunningApplicationPtr app) { return app && app->unhide(); };
  c.boolChanges = [](NSRunningApplicationPtr app, RunningApplicationKeyPath<bool> keyPath,
                     KeyValueObservingOptions options) {
    // The object's flags change only while the workspace follows the desktop.
    NSWorkspace::shared().follow();
    // A null application gives a stream that has already ended, so a loop over it finishes instead
    // of waiting.
    if (!app) return BoolChanges::finished();
    return observeAsStream<bool>(*app, std::string(keyPath.key), options);
  };
  c.activationPolicyChanges = [](NSRunningApplicationPtr app,
                                 RunningApplicationKeyPath<NSApplicationActivationPolicy> keyPath,
                                 KeyValueObservingOptions options) {
    NSWorkspace::shared().follow();
    if (!app) return PolicyChanges::finished();
    // The typed key path ties the key to its value type, so the template argument here fits the
    // value stored under that key.
    return observeAsStream<NSApplicationActivationPolicy>(*app, std::string(keyPath.key), options);
  };
  c.forceTerminate = [](NSRunningApplicationPtr app) { return app && app->forceTerminate(); };
  c.terminate = [](NSRunningApplicationPtr app) { return app && app->terminate(); };
  return c;
}

}  // namespace QuorKit
