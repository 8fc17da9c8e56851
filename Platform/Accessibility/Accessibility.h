#pragma once

// The C-shaped accessibility interface: elements, attributes, actions, observers and boxed values,
// with the same operations and AXError codes as the platform API it stands in for. The live backend
// speaks AT-SPI (see docs/accessibility.md for the mapping). Every function is safe to call from
// any thread: AT-SPI traffic is confined to one backend thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Accessibility/CoreFoundation.h"
#include "Platform/Accessibility/RunLoop.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/PressSession.h"

namespace platform::ax {

enum AXError : std::int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorInvalidUIElementObserver = -25203,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorActionUnsupported = -25206,
  kAXErrorNotificationUnsupported = -25207,
  kAXErrorNotImplemented = -25208,
  kAXErrorNotificationAlreadyRegistered = -25209,
  kAXErrorNotificationNotRegistered = -25210,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
  kAXErrorParameterizedAttributeUnsupported = -25213,
  kAXErrorNotEnoughPrecision = -25214,
};

enum AXValueType : std::uint32_t {
  kAXValueTypeIllegal = 0,
  kAXValueTypeCGPoint = 1,
  kAXValueTypeCGSize = 2,
  kAXValueTypeCGRect = 3,
  kAXValueTypeCFRange = 4,
  kAXValueTypeAXError = 5,
};

using CGPoint = ::platform::CGPoint;
using CGSize = ::platform::CGSize;
using CGRect = ::platform::CGRect;
struct CFRange {
  CFIndex location = 0, length = 0;
  friend bool operator==(const CFRange&, const CFRange&) = default;
};

using CGWindowID = std::uint32_t;

inline constexpr std::uint32_t kAXCopyMultipleAttributeOptionStopOnError = 1;
// The most submenus an "AXPress" opens on its way to a menu item (the menu-bar entry's menu
// counted): as deep as the menu-bar walk lists items (MenuBarServiceParameters::maxDepth less the
// menu bar and its entry). A deeper item is refused with kAXErrorIllegalArgument.
inline constexpr std::size_t kAXMenuPressDepthLimit = 62;
inline constexpr std::string_view kAXTrustedCheckOptionPrompt = "AXTrustedCheckOptionPrompt";

// An element of some process. Identity is the AT-SPI object plus how it is presented: a GTK
// submenu-opening item also stands for the menu element under it (see docs/accessibility.md).
class UIElementObject final : public Object {
 public:
  enum class Kind : std::uint8_t { systemWide, application, object };
  enum class View : std::uint8_t { native, menuOf };
  UIElementObject(Kind kind, pid_t pid, std::string bus, std::string path, View view)
      : kind_(kind), pid_(pid), bus_(std::move(bus)), path_(std::move(path)), view_(view) {}
  CFTypeID typeID() const override { return kAXUIElementTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  Kind kind() const { return kind_; }
  pid_t pid() const { return pid_; }
  const std::string& bus() const { return bus_; }
  const std::string& path() const { return path_; }
  View view() const { return view_; }

 private:
  Kind kind_;
  pid_t pid_;
  std::string bus_;
  std::string path_;
  View view_;
};

class ValueObject final : public Object {
 public:
  ValueObject(AXValueType type, const void* raw);
  CFTypeID typeID() const override { return kAXValueTypeID; }
  bool equals(const Object& other) const override;
  std::size_t hash() const override { return type_; }
  AXValueType type() const { return type_; }
  bool copyTo(AXValueType type, void* out) const;

 private:
  AXValueType type_;
  union {
    CGPoint point;
    CGSize size;
    CGRect rect;
    CFRange range;
    AXError error;
  } storage_{};
};

// Observers and their run-loop sources; the backend defines what is behind them. Neither tavrel
// nor tavrel-cli creates an observer; they are built and tested as part of the interface.
class ObserverObject : public Object {
 public:
  CFTypeID typeID() const override { return kAXObserverTypeID; }
  bool equals(const Object& other) const override { return this == &other; }
  std::size_t hash() const override { return std::hash<const void*>{}(this); }
};
class RunLoopSourceObject : public Object {
 public:
  CFTypeID typeID() const override { return kCFRunLoopSourceTypeID; }
  bool equals(const Object& other) const override { return this == &other; }
  std::size_t hash() const override { return std::hash<const void*>{}(this); }
};

using AXUIElementRef = std::shared_ptr<const UIElementObject>;
using AXValueRef = std::shared_ptr<const ValueObject>;
using AXObserverRef = std::shared_ptr<ObserverObject>;
using CFRunLoopSourceRef = std::shared_ptr<RunLoopSourceObject>;

using AXObserverCallback = void (*)(AXObserverRef observer, AXUIElementRef element,
                                    CFStringRef notification, void* refcon);
using AXObserverCallbackWithInfo = void (*)(AXObserverRef observer, AXUIElementRef element,
                                            CFStringRef notification, CFDictionaryRef info,
                                            void* refcon);

// Trust: the accessibility bus is reachable and org.a11y.Status.IsEnabled is true. With
// {kAXTrustedCheckOptionPrompt: true} the status is switched on; the answer is the trust as it
// was before, as with the platform prompt.
bool AXIsProcessTrustedWithOptions(const CFDictionaryRef& options);
bool AXIsProcessTrusted();

CFTypeID AXUIElementGetTypeID();
AXError AXUIElementCopyAttributeNames(const AXUIElementRef& element, CFArrayRef* names);
AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                      CFTypeRef* value);
AXError AXUIElementGetAttributeValueCount(const AXUIElementRef& element,
                                          const CFStringRef& attribute, CFIndex* count);
AXError AXUIElementCopyAttributeValues(const AXUIElementRef& element, const CFStringRef& attribute,
                                       CFIndex index, CFIndex maxValues, CFArrayRef* values);
AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, const CFStringRef& attribute,
                                       bool* settable);
AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                     const CFTypeRef& value);
// One answer per asked attribute: the value, or a boxed AXError (kAXValueTypeAXError) where that
// attribute failed. With kAXCopyMultipleAttributeOptionStopOnError the first failure is returned.
AXError AXUIElementCopyMultipleAttributeValues(const AXUIElementRef& element,
                                               const CFArrayRef& attributes, std::uint32_t options,
                                               CFArrayRef* values);
AXError AXUIElementCopyParameterizedAttributeNames(const AXUIElementRef& element,
                                                   CFArrayRef* names);
AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element,
                                                   const CFStringRef& attribute,
                                                   const CFTypeRef& parameter, CFTypeRef* result);
AXError AXUIElementCopyActionNames(const AXUIElementRef& element, CFArrayRef* names);
AXError AXUIElementCopyActionDescription(const AXUIElementRef& element, const CFStringRef& action,
                                         CFStringRef* description);
// "AXPress" is a press without keys held for it (AXUIElementPress), with a press's deadline from
// now (pressDeadline, no submenu).
AXError AXUIElementPerformAction(const AXUIElementRef& element, const CFStringRef& action);
// What a press checks at its first step and again at its last (just before the Return typed into
// the open menus, the item's shortcut or DoAction): that the item still shows what was chosen.
struct AXPressCheck {
  // The menu-bar entry first, the item last; empty: nothing to check.
  std::vector<AXUIElementRef> levels;
  // Whether the titles the levels show now (their AXTitle, in that order) still name the item.
  // Called on the press's own thread.
  std::function<bool(const std::vector<std::string>& titles)> stillNamed;
  // The press follows the panel, which had the keyboard: the application's window is brought back
  // when another window took the keyboard meanwhile, and an item that reads disabled may be greyed
  // only until its application has taken the keyboard back, and is read again until then.
  bool disabledMayCatchUp = false;
};
// Why a press that failed pressed nothing, where its error alone does not say.
enum class AXPressRefusal {
  none,
  disabled,      // the item reads disabled (kAXErrorCannotComplete)
  keyboardHeld,  // another client held the keyboard, so no menu could open (kAXErrorCannotComplete)
  // The person pressed a hot key again or clicked meanwhile (PressSession::personMovedOn).
  movedOn,
  // The hold of the person's keys reached its limit before the last step, the application
  // answering all along (PressSession::holdRanOut): given up, its menus closed.
  outOfTime,
};
// "AXPress" for the press `session` (PressSession::none() where no keys are held for it): a menu
// item pressed by typing its shortcut types it through the session, ahead of the keys it holds.
// The press runs on its application's own lane (its thread and connection) against the session's
// deadline, after `check`: kAXErrorInvalidUIElement when the item is gone or no longer shows its
// titles (at the first step or the last: nothing pressed, what it opened closed again),
// kAXErrorCannotComplete when the application did not answer in time or the deadline came before
// the last step (`refusal` says when it was for another reason), kAXErrorAPIDisabled when the bus
// was lost. Success once the last step was taken.
AXError AXUIElementPress(const AXUIElementRef& element, PressSession& session,
                         const AXPressCheck& check = {}, AXPressRefusal* refusal = nullptr);
AXError AXUIElementCopyElementAtPosition(const AXUIElementRef& application, float x, float y,
                                         AXUIElementRef* element);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXUIElementRef AXUIElementCreateSystemWide();
AXError AXUIElementGetPid(const AXUIElementRef& element, pid_t* pid);
// On the system-wide element the timeout applies to every application without one of its own;
// zero or less restores the default.
AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float timeoutInSeconds);

CFTypeID AXObserverGetTypeID();
AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* observer);
AXError AXObserverCreateWithInfoCallback(pid_t application, AXObserverCallbackWithInfo callback,
                                         AXObserverRef* observer);
AXError AXObserverAddNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                  const CFStringRef& notification, void* refcon);
AXError AXObserverRemoveNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                     const CFStringRef& notification);
CFRunLoopSourceRef AXObserverGetRunLoopSource(const AXObserverRef& observer);

CFTypeID AXValueGetTypeID();
AXValueRef AXValueCreate(AXValueType type, const void* value);
AXValueType AXValueGetType(const AXValueRef& value);
bool AXValueGetValue(const AXValueRef& value, AXValueType type, void* out);

// X11 has no window-server number that AT-SPI exposes: answers kAXErrorNotImplemented for
// windows, kAXErrorIllegalArgument for anything else.
AXError AXUIElementGetWindowNumber(const AXUIElementRef& element, CGWindowID* window);
// The token is what AXUIElementCopyRemoteToken gives: the element's bus name and object path.
AXUIElementRef AXUIElementCreateWithRemoteToken(const CFDataRef& token);
CFDataRef AXUIElementCopyRemoteToken(const AXUIElementRef& element);

// Observer sources are attached to run loops (RunLoop.h); callbacks run on the run loop's thread.
void CFRunLoopAddSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source,
                        std::string_view mode);
void CFRunLoopRemoveSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source,
                           std::string_view mode);
inline constexpr std::string_view kCFRunLoopCommonModes = "kCFRunLoopCommonModes";

// Test and diagnostic hooks of the AT-SPI backend.
struct BackendStatistics {
  std::uint64_t messagesSent = 0;      // D-Bus method calls made by this process's backend
  std::uint64_t peerMessagesSent = 0;  // those of them sent on an application's own socket
  std::uint64_t snapshotsBuilt = 0;    // menu subtrees read in one go
};
BackendStatistics backendStatistics();
// Drops every cached menu subtree, so that the next read goes to the application.
void invalidateCaches();
// Drops the cached menu subtrees of one process: its next reads are answered by the application,
// which may have renamed or replaced menu entries without an event.
void invalidateCaches(pid_t pid);

// What the calling task's read of the process `pid` took in answers so far: their bytes, and
// whether some were refused for what they cost (a read takes at most 64 MiB of answers from one
// application): what it got is then a part of the application's menus, not all of them.
struct ReadAnswers {
  std::uint64_t bytes = 0;
  bool refused = false;
};
ReadAnswers readAnswers(pid_t pid);

// A menu read that listens to no change events, for as long as the object lives. While anyone
// listens, every accessible application of the desktop sends them (and GTK's bridge trips over
// some of its own changes then); an open panel pays that so that one read of a menu serves the
// reads after it. Reads run under locals() register nothing with the registry, and a menu
// snapshot they build serves them alone and goes with this object: no change would drop it.
class UnwatchedRead final {
 public:
  UnwatchedRead();
  ~UnwatchedRead();
  UnwatchedRead(const UnwatchedRead&) = delete;
  UnwatchedRead& operator=(const UnwatchedRead&) = delete;
  // The current task's locals with this read added: the read's tasks run under them.
  platform::TaskLocalsPtr locals() const;

 private:
  std::uint64_t id_;
};
// The current task's locals with a press's deadline: run under them (platform::
// detail::withScopeLocals), the reads a press makes before it is handed to its application's lane
// (tavrel-cli's walk down the indices, the search for an item whose menus changed) wait no longer
// than the time left, and send nothing once it has passed.
platform::TaskLocalsPtr pressCallLocals(PressClock::time_point deadline);
// Waits until the menus that presses left open in applications that did not answer in time are
// closed (they are, once each answers), for at most `limit`; an application whose process is
// stopped is not waited for. False when one is still open. A program whose presses end with it
// (tavrel-cli) waits before it exits: a close the application ran only after would leave its menu
// bar active, holding the person's keyboard and pointer.
bool waitForPressesToClose(std::chrono::milliseconds limit);
// As the program ends (tavrel-cli): the closes still waiting for their applications, each in words
// for a process that outlives the program and carries it out (keepPressClose); this process
// touches them no more. A close under way is waited for, for at most `limit`.
std::vector<std::string> handOffPressCloses(std::chrono::milliseconds limit);
// In that process: carries out the close `words` name once its application answers, for at most
// two minutes. True once its menus are closed.
bool keepPressClose(const std::string& words);
// The change events a read listens to stop only once nothing needed them for a while and `mayStop`
// holds (checked on the backend thread): whoever routes the keyboard says when stopping would get
// in the way of keys. Without one, nothing is in the way.
void setChangeEventsMayStop(std::function<bool()> mayStop);
// Starts connecting to the accessibility bus on the backend thread and returns at once, so that
// a short-lived process can overlap the connection with its own start-up work; the first read
// waits for it as usual. Failures are not reported here: the first read reports them.
void prepareConnection();

}  // namespace platform::ax
