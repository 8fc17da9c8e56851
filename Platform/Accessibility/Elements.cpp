// The accessibility interface's functions over AT-SPI: each checks its arguments and does its
// work on the backend thread; reading attributes and pressing live in Internal/.

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string_view>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Answering.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Attributes.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/ElementActions.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Frames.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Accessibility/Internal/Snapshots.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax {

using detail::Answer;
using detail::Backend;
using detail::framesOf;
using detail::hasStateBit;
using detail::makeElement;
using detail::NodeInfo;
using detail::ObjectPath;
using detail::readAttributes;
using detail::resolve;
using detail::Target;

namespace {

using View = UIElementObject::View;
using Kind = UIElementObject::Kind;

// clang-format off
constexpr std::array<std::string_view, 15> kObjectAttributes = {
  "AXRole", "AXTitle", "AXDescription", "AXEnabled", "AXSelected", "AXFocused", "AXChildren",
  "AXParent", "AXIdentifier", "AXMenuItemMarkChar", "AXMenuItemCmdChar", "AXMenuItemCmdGlyph",
  "AXMenuItemCmdModifiers", "AXValue", "AXPosition",
};
// The lists serve only AXUIElementCopyAttributeNames; a value is read without consulting them, so
// a newly supported attribute has to be added here as well. The array size must match too: a
// surplus name does not compile, while a missing one leaves an empty name in the list.
constexpr std::array<std::string_view, 8> kApplicationAttributes = {
  "AXRole", "AXTitle", "AXChildren", "AXWindows", "AXMenuBar", "AXFocusedWindow", "AXMainWindow",
  "AXEnabled",
};
// clang-format on

// Work for the caller's backend (Backend::current), whose thread runs it; inside, that backend is
// Backend::shared() again.
template <class F>
auto onBackend(F work) {
  // The work's own result comes back, so the caller waits until it has finished. That is what lets
  // the lambdas below capture arguments and locals by reference.
  return Backend::shared().transport.run(std::move(work));
}

}  // namespace

CFTypeID AXUIElementGetTypeID() {
  return kAXUIElementTypeID;
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  // Creates just the handle, without asking the backend. Whether the pid leads to an application
  // comes out when a later call resolves it.
  return std::make_shared<const UIElementObject>(Kind::application, pid, "", "", View::native);
}

AXUIElementRef AXUIElementCreateSystemWide() {
  return std::make_shared<const UIElementObject>(Kind::systemWide, 0, "", "", View::native);
}

AXError AXUIElementCopyAttributeNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  std::vector<CFTypeRef> list;
  // The names follow from the kind of element alone, so a listed attribute may still have no value
  // on a particular element.
  if (element->kind() == Kind::application)
    for (auto n : kApplicationAttributes) list.push_back(CFStringCreate(n));
  else if (element->kind() == Kind::object)
    for (auto n : kObjectAttributes) list.push_back(CFStringCreate(n));
  else
    list.push_back(CFStringCreate("AXRole"));
  *names = CFArrayCreate(std::move(list));
  return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                      CFTypeRef* value) {
  if (!element || !attribute || !value) return kAXErrorIllegalArgument;
  std::vector<Answer> answers;
  // A view into the attribute's own string, which the caller's reference keeps alive during the
  // read.
  const std::string_view name = attribute->value();
  // Errors come on two levels: this one concerns the request as a whole, the one in the answer
  // concerns the attribute. Either way the caller's value stays untouched.
  if (AXError e = readAttributes(element, {&name, 1}, false, answers); e != kAXErrorSuccess)
    return e;
  if (answers.front().error != kAXErrorSuccess) return answers.front().error;
  *value = std::move(answers.front().value);
  return kAXErrorSuccess;
}

AXError AXUIElementCopyMultipleAttributeValues(const AXUIElementRef& element,
                                               const CFArrayRef& attributes, std::uint32_t options,
                                               CFArrayRef* values) {
  if (!element || !attributes || !values) return kAXErrorIllegalArgument;
  // Views of the names the array holds: a walk reads every menu entry this way.
  std::vector<std::string_view> names;
  names.reserve(attributes->items().size());
  for (const auto& item : attributes->items()) {
    // This reference ends with the loop pass, but the view taken from it stays valid because the
    // attributes array still owns the string.
    auto name = cf_cast<StringObject>(item);
    // One item that is not a string refuses the whole request before anything is read.
    if (!name) return kAXErrorIllegalArgument;
    names.push_back(name->value());
  }
  std::vector<Answer> answers;
  if (AXError e = readAttributes(element, names, element->kind() == Kind::object, answers);
      e != kAXErrorSuccess)
    return e;
  std::vector<CFTypeRef> out;
  out.reserve(answers.size());
  // Results keep the order of the names, so a failed attribute must still fill its place. If the
  // second of three fails, the caller gets value, error value, value; with the stop option it gets
  // that error alone and no array.
  for (auto& a : answers) {
    if (a.error != kAXErrorSuccess) {
      if (options & kAXCopyMultipleAttributeOptionStopOnError) return a.error;
      out.push_back(AXValueCreate(kAXValueTypeAXError, &a.error));
    } else {
      out.push_back(std::move(a.value));
    }
  }
  *values = CFArrayCreate(std::move(out));
  return kAXErrorSuccess;
}

AXError AXUIElementGetAttributeValueCount(const AXUIElementRef& element,
                                          const CFStringRef& attribute, CFIndex* count) {
  // Only the output pointer is checked here, as the read below checks the element and the
  // attribute.
  if (!count) return kAXErrorIllegalArgument;
  CFTypeRef value;
  // The count has no shortcut of its own: the complete value is read and then measured.
  if (AXError e = AXUIElementCopyAttributeValue(element, attribute, &value); e != kAXErrorSuccess)
    return e;
  auto array = cf_cast<ArrayObject>(value);
  // Covers a null value as well as one of another type.
  if (!array) return kAXErrorIllegalArgument;
  *count = static_cast<CFIndex>(array->items().size());
  return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValues(const AXUIElementRef& element, const CFStringRef& attribute,
                                       CFIndex index, CFIndex maxValues, CFArrayRef* values) {
  if (!values || index < 0 || maxValues < 0) return kAXErrorIllegalArgument;
  CFTypeRef value;
  if (AXError e = AXUIElementCopyAttributeValue(element, attribute, &value); e != kAXErrorSuccess)
    return e;
  auto array = cf_cast<ArrayObject>(value);
  if (!array) return kAXErrorIllegalArgument;
  const auto& items = array->items();
  // Clamping makes a range past the end a short or empty result, not an error. With 5 items, index
  // 3 and maxValues 10 give begin 3 and end 5, so two items; index 9 gives begin 5 and end 5, so
  // none.
  const auto begin = std::min<std::size_t>(static_cast<std::size_t>(index), items.size());
  const auto end = std::min<std::size_t>(begin + static_cast<std::size_t>(maxValues), items.size());
  *values = CFArrayCreate(std::vector<CFTypeRef>(items.begin() + begin, items.begin() + end));
  return kAXErrorSuccess;
}

AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, const CFStringRef& attribute,
                                       bool* settable) {
  if (!element || !attribute || !settable) return kAXErrorIllegalArgument;
  const std::string& name = attribute->value();
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    // Agrees with AXUIElementSetAttributeValue, which refuses every attribute of an application.
    if (t.application) {
      *settable = false;
      return kAXErrorSuccess;
    }
    // One fetch of the states serves whichever name was asked. AXSelected is also settable on a
    // menuOf view without the selectable state, since the setter passes both views on to
    // selectObject.
    NodeInfo n = backend.reads.fetch({t.ref}, detail::kFieldStates).front();
    if (n.error != kAXErrorSuccess) return n.error;
    if (name == "AXValue")
      *settable = hasStateBit(n.states, ATSPI_STATE_EDITABLE);
    else if (name == "AXSelected")
      *settable = hasStateBit(n.states, ATSPI_STATE_SELECTABLE) || t.view == View::menuOf;
    else if (name == "AXFocused")
      *settable = hasStateBit(n.states, ATSPI_STATE_FOCUSABLE);
    else
      *settable = false;
    // An attribute name not known here is reported as not settable, with success.
    return kAXErrorSuccess;
  });
}

AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                     const CFTypeRef& value) {
  if (!element || !attribute || !value) return kAXErrorIllegalArgument;
  const std::string& name = attribute->value();
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application) return kAXErrorAttributeUnsupported;
    // Dropped before the write goes out, since a change may outdate what is cached for this
    // application. A write refused further down costs no more than a fresh read.
    backend.snapshots.invalidate(t.ref.bus);
    detail::Reply reply;
    if (name == "AXValue") {
      // The value's type is checked before a message is built, so a number or boolean for AXValue
      // never reaches the application.
      auto text = CFStringValue(value);
      if (!text) return kAXErrorIllegalArgument;
      auto m = detail::methodCall(t.ref.bus, t.ref.path, "org.a11y.atspi.EditableText",
                                  "SetTextContents");
      detail::appendString(m.get(), *text);
      reply = backend.transport.call(std::move(m), t.ref.bus);
    } else if (name == "AXSelected") {
      auto flag = cf_cast<BooleanObject>(value);
      if (!flag) return kAXErrorIllegalArgument;
      // Returns directly because selectObject gives a finished error code, leaving no reply for
      // the checks at the end.
      return detail::selectObject(backend, t.ref, flag->value(), t.view == View::native);
    } else if (name == "AXFocused") {
      reply = backend.transport.call(
          detail::methodCall(t.ref.bus, t.ref.path, "org.a11y.atspi.Component", "GrabFocus"),
          t.ref.bus);
    } else {
      return kAXErrorAttributeUnsupported;
    }
    if (!reply.ok()) return reply.error;
    // A reply can arrive intact and still carry the application's refusal: the method's own false
    // becomes kAXErrorCannotComplete.
    if (detail::readBool(reply.message.get()) == false) return kAXErrorCannotComplete;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementCopyParameterizedAttributeNames(const AXUIElementRef& element,
                                                   CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  *names = CFArrayCreate({});
  return kAXErrorSuccess;
}

AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element,
                                                   const CFStringRef&, const CFTypeRef&,
                                                   CFTypeRef* result) {
  if (!element || !result) return kAXErrorIllegalArgument;
  // Matches the empty name list above: no parameterized attribute is offered, so the name and the
  // parameter are not looked at.
  return kAXErrorParameterizedAttributeUnsupported;
}

AXError AXUIElementCopyActionNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    std::vector<CFTypeRef> list;
    // Applications and menuOf views get an empty list with success, while asking them to describe
    // or press gives kAXErrorActionUnsupported.
    if (!t.application && t.view == View::native) {
      NodeInfo n = backend.reads.fetch({t.ref}, detail::kFieldActions).front();
      if (n.error != kAXErrorSuccess) return n.error;
      // However many actions the object offers, they appear as the single name AXPress; an object
      // with three actions still lists one.
      if (!n.actions.empty()) list.push_back(CFStringCreate("AXPress"));
    }
    *names = CFArrayCreate(std::move(list));
    return kAXErrorSuccess;
  });
}

AXError AXUIElementCopyActionDescription(const AXUIElementRef& element, const CFStringRef& action,
                                         CFStringRef* description) {
  if (!element || !action || !description) return kAXErrorIllegalArgument;
  // Decided before going to the backend thread, as no other action name exists in this interface.
  if (action->value() != "AXPress") return kAXErrorActionUnsupported;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application || t.view != View::native) return kAXErrorActionUnsupported;
    NodeInfo n = backend.reads.fetch({t.ref}, detail::kFieldActions).front();
    if (n.error != kAXErrorSuccess) return n.error;
    if (n.actions.empty()) return kAXErrorActionUnsupported;
    // The check above guarantees a first action. Its name stands in when the application gives no
    // description.
    const auto& a = n.actions.front();
    *description = CFStringCreate(a.description.empty() ? a.name : a.description);
    return kAXErrorSuccess;
  });
}

AXError AXUIElementPerformAction(const AXUIElementRef& element, const CFStringRef& action) {
  if (!element || !action) return kAXErrorIllegalArgument;
  if (action->value() != "AXPress") return kAXErrorActionUnsupported;
  // A press like any other: it ends by a press's deadline (a reveal's, the Help search's).
  platform::detail::NoPressSession session(pressDeadline(PressClock::now(), 0));
  // The session lasts for this call alone and the refusal is not asked for. A caller who wants its
  // menu levels checked, or the reason for a refusal, uses AXUIElementPress itself.
  return AXUIElementPress(element, session);
}

// Works in three steps: the backend thread resolves the elements and fills a request, the lane
// carries out the press with that request, and the backend thread then drops the cached menus once
// more. The request holds copies of what was looked up, so the lane can work without resolving
// elements again.
AXError AXUIElementPress(const AXUIElementRef& element, PressSession& session,
                         const AXPressCheck& check, AXPressRefusal* refusal) {
  if (!element) return kAXErrorIllegalArgument;
  Backend& backend = Backend::shared();
  // What is cached is decided on the backend thread; every call to the application is its lane's.
  detail::PressRequest request;
  const AXError resolved = onBackend([&]() -> AXError {
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application || t.view != View::native) return kAXErrorActionUnsupported;
    // A level that no longer resolves ends the press here, before anything has been sent to the
    // item.
    for (const auto& level : check.levels) {
      const Target l = resolve(backend, level);
      if (l.error != kAXErrorSuccess) return l.error;
      request.levels.push_back(l.ref);
    }
    // Comes after the last check that can fail, so a press that is refused here leaves the cache
    // as it was.
    backend.snapshots.invalidate(t.ref.bus);
    request.item = t.ref;
    request.toolkit = backend.applications.toolkitOf(t.ref.bus);
    request.pid = backend.applications.pidForBus(t.ref.bus);
    request.timeoutMs = backend.applications.timeoutFor(t.ref.bus);
    request.busAddress = backend.transport.busAddress();
    return kAXErrorSuccess;
  });
  if (resolved != kAXErrorSuccess) return resolved;
  request.stillNamed = check.stillNamed;
  request.disabledMayCatchUp = check.disabledMayCatchUp;
  const detail::PressResult pressed = detail::pressOnLane(backend, request, session);
  // Filled in on success as well as on failure, but not when resolving failed above; the caller's
  // variable then keeps its old content.
  if (refusal) *refusal = pressed.refusal;
  // A read while the press ran may have taken the menus as they were.
  backend.transport.post([&backend, bus = request.item.bus] { backend.snapshots.invalidate(bus); });
  // The posted work holds its own copy of the bus name, because the request ends with this
  // function and the work may run later.
  return pressed.error;
}

AXError AXUIElementCopyElementAtPosition(const AXUIElementRef& application, float x, float y,
                                         AXUIElementRef* element) {
  // NaN is refused because the coordinates are cast to integers below, and that cast has no
  // defined result for it.
  if (!application || !element || std::isnan(x) || std::isnan(y)) return kAXErrorIllegalArgument;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    std::vector<ObjectPath> roots;
    // The system-wide element searches the applications the registry lists, in its order; an
    // application element searches itself alone.
    if (application->kind() == Kind::systemWide) {
      if (AXError e = backend.transport.availability(); e != kAXErrorSuccess) return e;
      auto reply =
          backend.transport.call(detail::methodCall("org.a11y.atspi.Registry", detail::kRootPath,
                                                    detail::kAccessibleIface, "GetChildren"),
                                 "org.a11y.atspi.Registry");
      if (!reply.ok()) return reply.error;
      for (const auto& app :
           detail::readObjectRefs(reply.message.get()).value_or(std::vector<ObjectPath>{}))
        roots.push_back(app);
    } else {
      const Target t = resolve(backend, application);
      if (t.error != kAXErrorSuccess) return t.error;
      roots.push_back(t.ref);
    }
    for (const auto& root : roots) {
      NodeInfo app = backend.reads.fetch({root}, detail::kFieldChildren).front();
      // An application that cannot be read is passed over so that it does not end the search for
      // the others. If it was the only root, the result is kAXErrorNoValue.
      if (app.error != kAXErrorSuccess) continue;
      for (const auto& frame : framesOf(backend.reads, app)) {
        // Kept apart from the current position, which starts at the frame: when the frame names
        // nothing at the point, the search moves on to the next frame and does not return the
        // frame itself.
        std::optional<ObjectPath> hit;
        ObjectPath at = frame.ref;
        // Each answer is asked again for something deeper at the same point, since an object may
        // name just its direct child. The bound ends the descent if an application keeps
        // answering, for instance with the same object; the last hit then counts.
        for (int depth = 0; depth < 64; ++depth) {
          auto m = detail::methodCall(at.bus, at.path, "org.a11y.atspi.Component",
                                      "GetAccessibleAtPoint");
          // The cast drops the fraction, so 10.9 is asked as 10.
          detail::appendInt32(m.get(), static_cast<std::int32_t>(x));
          detail::appendInt32(m.get(), static_cast<std::int32_t>(y));
          detail::appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
          auto reply = backend.transport.call(std::move(m), at.bus);
          auto next = reply.ok() ? detail::readObjectRef(reply.message.get()) : std::nullopt;
          // A failed call ends the descent just like a null object, and the deepest hit so far is
          // kept.
          if (!next || next->path == detail::kNullPath || next->path.empty()) break;
          hit = at = *next;
        }
        if (hit) {
          *element = makeElement(backend, *hit);
          return kAXErrorSuccess;
        }
      }
    }
    return kAXErrorNoValue;
  });
}

AXError AXUIElementGetPid(const AXUIElementRef& element, pid_t* pid) {
  if (!element || !pid || element->kind() == Kind::systemWide) return kAXErrorIllegalArgument;
  // An object element may carry pid 0, as one made from a remote token does; its process is then
  // looked up by bus name below.
  if (element->kind() == Kind::application || element->pid() != 0) {
    *pid = element->pid();
    return kAXErrorSuccess;
  }
  return onBackend([&]() -> AXError {
    auto p = Backend::shared().applications.pidForBus(element->bus());
    if (!p) return kAXErrorInvalidUIElement;
    *pid = *p;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float timeoutInSeconds) {
  if (!element || std::isnan(timeoutInSeconds)) return kAXErrorIllegalArgument;
  // Stays empty for zero or a negative timeout. A positive one becomes at least a millisecond:
  // 0.25 gives 250, and 0.0001 rounds to 0 and is raised to 1.
  std::optional<int> ms;
  if (timeoutInSeconds > 0)
    ms = std::max(1, static_cast<int>(std::lround(timeoutInSeconds * 1000.0f)));
  Backend& backend = Backend::shared();
  backend.transport.run([&] {
    // The kind of element sets the scope: no bus at all for the system-wide element, the process
    // for an application, and the whole bus for an object, so other objects on that bus are
    // affected too.
    if (element->kind() == Kind::systemWide)
      backend.applications.setTimeout(std::nullopt, ms);
    else if (element->kind() == Kind::application)
      backend.applications.setProcessTimeout(element->pid(), ms);
    else
      backend.applications.setTimeout(element->bus(), ms);
  });
  return kAXErrorSuccess;
}

AXError AXUIElementGetWindowNumber(const AXUIElementRef& element, CGWindowID* window) {
  if (!element || !window) return kAXErrorIllegalArgument;
  // An object is a valid argument whose window number is not provided; other kinds are wrong
  // arguments.
  return element->kind() == Kind::object ? kAXErrorNotImplemented : kAXErrorIllegalArgument;
}

CFDataRef AXUIElementCopyRemoteToken(const AXUIElementRef& element) {
  if (!element || element->kind() != Kind::object) return nullptr;
  // A line break can separate the parts because D-Bus allows it neither in a bus name nor in an
  // object path. AXUIElementCreateWithRemoteToken reads this same layout, so the two must change
  // together.
  std::string token = element->bus() + '\n' + element->path();
  if (element->view() == View::menuOf) token += "\nmenu";
  return CFDataCreate(std::vector<std::uint8_t>(token.begin(), token.end()));
}

AXUIElementRef AXUIElementCreateWithRemoteToken(const CFDataRef& token) {
  if (!token) return nullptr;
  const std::string text(token->bytes().begin(), token->bytes().end());
  const auto first = text.find('\n');
  if (first == std::string::npos || first == 0) return nullptr;
  // For ":1.42", "/org/a11y/atspi/accessible/7" and "menu" joined by line breaks, first is 5 and
  // second is 34, so the path has 34 - 5 - 1 = 28 characters. Without a third part the path runs
  // to the end.
  const auto second = text.find('\n', first + 1);
  const std::string bus = text.substr(0, first);
  const std::string path =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // Tokens are outside input: accept only a bus name and an AT-SPI object path.
  if (!dbus_validate_bus_name(bus.c_str(), nullptr) || !dbus_validate_path(path.c_str(), nullptr) ||
      path.rfind("/org/a11y/atspi/accessible/", 0) != 0)
    return nullptr;
  // Anything in the third part other than exactly "menu" gives the native view.
  const View view = second != std::string::npos && text.substr(second + 1) == "menu" ? View::menuOf
                                                                                     : View::native;
  // The pid is not part of a token, so it is 0 here and AXUIElementGetPid asks the backend for it.
  return std::make_shared<const UIElementObject>(Kind::object, 0, bus, path, view);
}

BackendStatistics backendStatistics() {
  Backend& backend = Backend::shared();
  // Read on the backend thread and returned by value, so the caller holds a copy that no longer
  // changes.
  return backend.transport.run([&] { return backend.transport.statistics(); });
}

std::optional<std::chrono::steady_clock::time_point> applicationsSilentSince() {
  // Asked on the caller's own thread, unlike the statistics above, so the answer does not queue
  // behind work that may itself be waiting for a silent application.
  std::optional<std::chrono::steady_clock::time_point> since = detail::lanesWaitingSince();
  const auto shared = Backend::shared().transport.applicationsSilentSince();
  // The earlier time wins, as it marks the longer silence; if one side has none, the other is
  // taken.
  if (shared && (!since || *shared < *since)) since = shared;
  return since;
}

void invalidateCaches() {
  onBackend([] { Backend::shared().snapshots.invalidateAll(); });
}

void invalidateCaches(pid_t pid) {
  onBackend([pid] { Backend::shared().snapshots.invalidateProcess(pid); });
}

ReadAnswers readAnswers(pid_t pid) {
  return onBackend([pid] {
    Backend& backend = Backend::shared();
    ReadAnswers answers;
    // One process may have several bus connections: bytes are added up and a refusal on one marks
    // the whole answer, so 300 and 200 bytes give 500. A pid without a bus gives the default
    // answer.
    for (const std::string& bus : backend.applications.busesOf(pid)) {
      const ReadAnswers of = backend.transport.readAnswers(bus);
      answers.bytes += of.bytes;
      answers.refused = answers.refused || of.refused;
    }
    return answers;
  });
}

bool waitForPressesToClose(std::chrono::milliseconds limit) {
  return detail::waitForPendingCloses(limit);
}

std::vector<std::string> handOffPressCloses(std::chrono::milliseconds limit) {
  return detail::handOffPendingCloses(limit);
}

bool keepPressClose(const std::string& words) {
  return detail::carryOutPendingClose(words, Backend::shared());
}

void prepareConnection() {
  Backend::shared().prepare();
}

bool AXIsProcessTrusted() {
  return detail::accessibilityEnabled(false);
}

bool AXIsProcessTrustedWithOptions(const CFDictionaryRef& options) {
  // Stays false for null options, a missing key or a value that is not a boolean, so a prompt
  // needs an explicit true.
  bool prompt = false;
  if (options)
    if (auto flag = cf_cast<BooleanObject>(options->lookup(kAXTrustedCheckOptionPrompt)))
      prompt = flag->value();
  return detail::accessibilityEnabled(prompt);
}

}  // namespace platform::ax
