/*
 * Turns an accessibility interface of error codes and out parameters into one of return values and
 * exceptions, and binds it to platform::ax. The AXClientProtocol methods call the raw virtual
 * methods, pass the code through detail::check and unpack the result, so they work over whichever
 * client implements those. AXClientLive implements the raw side by unwrapping the handles,
 * forwarding the call and wrapping what comes back. Observer events travel the other way, from two
 * plain functions into the Box passed as context. The two keys at the end each hand out one shared
 * client.
 */
#include "Ulmora/Public/AXClient.h"

#include "Platform/Accessibility/Trust.h"
#include "Ulmora/Public/AXClientMock.h"
#include "Ulmora/Public/Attributes.h"

namespace Ulmora {

namespace ax = platform::ax;

// Error codes run downwards from -25200, so the distance from there is the case number: -25204
// becomes case 4. Anything outside -25200 to -25214 becomes unknown, and that includes success,
// which is 0.
AXClientError AXClientError::fromAXError(std::int32_t code) {
  // clang-format off
  constexpr std::int32_t kFirstCode = -25200;
  constexpr std::int32_t kLastCode  = -25214;
  // clang-format on
  if (code > kFirstCode || code < kLastCode) return AXClientError(unknown);
  return AXClientError(static_cast<Case>(kFirstCode - code));
}

namespace {

// A single item that is not a string empties the whole result instead of being skipped. A missing
// array gives an empty list too, so callers that must tell these apart need allStrings first.
std::vector<std::string> stringsOf(const CFArrayRef& array) {
  std::vector<std::string> out;
  if (!array) return out;
  for (const auto& item : array->items()) {
    auto s = ax::CFStringValue(item);
    if (!s) return {};
    out.push_back(*s);
  }
  return out;
}

// A missing array fails the test, while an empty one passes it.
bool allStrings(const CFArrayRef& array) {
  if (!array) return false;
  for (const auto& item : array->items())
    if (!ax::cf_cast<ax::StringObject>(item)) return false;
  return true;
}

}  // namespace

bool AXClientProtocol::isProcessTrusted(bool prompt) {
  const bool trusted = isProcessTrusted();
  // The options call is made only when the process is untrusted and a prompt is wanted. With the
  // live client the first check can throw, and then no prompt is reached.
  if (trusted || !prompt) return trusted;
  return isProcessTrustedWithOptions(ax::CFDictionaryCreate(
      {{ax::CFStringCreate(ax::kAXTrustedCheckOptionPrompt), ax::kCFBooleanTrue}}));
}

std::vector<std::string> AXClientProtocol::typedAttributeNames(const UIElement& element) {
  CFArrayRef names;
  detail::check(attributeNames(element, &names));
  return stringsOf(names);
}

CFIndex AXClientProtocol::typedAttributeValueCount(const UIElement& element,
                                                   std::string_view attribute) {
  CFIndex count = 0;
  detail::check(getAttributeValueCount(element, ax::CFStringCreate(attribute), &count));
  return count;
}

std::optional<std::vector<CFTypeRef>> AXClientProtocol::typedAttributeValueRange(
    const UIElement& element, std::string_view attribute, CFIndex index, CFIndex maxCount) {
  CFArrayRef values;
  detail::check(attributeValues(element, ax::CFStringCreate(attribute), index, maxCount, &values));
  // Success without an array gives nullopt, whereas an empty array gives an empty vector.
  if (!values) return std::nullopt;
  return values->items();
}

std::vector<std::string> AXClientProtocol::typedParameterizedAttributeNames(
    const UIElement& element) {
  CFArrayRef names;
  detail::check(parameterizedAttributeNames(element, &names));
  return stringsOf(names);
}

bool AXClientProtocol::isTypedAttributeSettable(const UIElement& element,
                                                std::string_view attribute) {
  bool settable = false;
  detail::check(isAttributeSettable(element, ax::CFStringCreate(attribute), &settable));
  return settable;
}

std::vector<std::string> AXClientProtocol::typedActionNames(const UIElement& element) {
  CFArrayRef names;
  const AXError code = actionNames(element, &names);
  // Stricter than the other name lists: a missing array or an item that is not a string throws
  // even when the call succeeded. The success code lies outside fromAXError's range, so that case
  // surfaces as unknown.
  if (code != ax::kAXErrorSuccess || !allStrings(names)) throw AXClientError::fromAXError(code);
  return stringsOf(names);
}

std::optional<std::string> AXClientProtocol::typedActionDescription(const UIElement& element,
                                                                    Action action) {
  CFStringRef description;
  detail::check(actionDescription(element, ax::CFStringCreate(rawValue(action)), &description));
  // A call that succeeds without giving a description is not an error; the caller sees nullopt.
  if (!description) return std::nullopt;
  return description->value();
}

void AXClientProtocol::perform(const UIElement& element, Action action) {
  detail::check(performAction(element, ax::CFStringCreate(rawValue(action))));
}

// Default press built from the typed getters: it compares the titles, then the enabled state, and
// only then performs the action, so a failed check leaves the element unpressed. AXClientLive
// overrides it and hands session and checks to the platform instead.
AXError AXClientProtocol::performPress(const UIElement& element, platform::PressSession&,
                                       const PressCheck& check,
                                       platform::ax::AXPressRefusal* refusal) {
  // The typed getters throw, but this method reports through its return value, so AXClientError is
  // caught around the checks and turned back into a code. Other exceptions, such as one from
  // stillNamed, pass through.
  try {
    // Without levels the callback is not asked at all, and the press goes on to the enabled check.
    if (check.stillNamed && !check.levels.empty()) {
      std::vector<std::string> titles;
      for (const UIElement& level : check.levels) {
        try {
          titles.push_back(typedAttributeValue(level, Attributes::title));
        } catch (const AXClientError& error) {
          if (error.value != AXClientError::noValue &&
              error.value != AXClientError::attributeUnsupported)
            throw;
          // A level without a title still takes a place, so that titles[i] belongs to
          // check.levels[i]. Two levels where the first has no title give an empty string followed
          // by the second title.
          titles.emplace_back();
        }
      }
      // The titles no longer fit what the caller meant to press, so the element is reported as
      // invalid and nothing is performed.
      if (!check.stillNamed(titles)) return ax::kAXErrorInvalidUIElement;
    }
    bool enabled = true;
    try {
      enabled = typedAttributeValue(element, Attributes::enabled);
    } catch (const AXClientError& error) {
      // No enabled state at all counts as enabled, as the walk lists such an item.
      if (error.value != AXClientError::noValue &&
          error.value != AXClientError::attributeUnsupported)
        throw;
    }
    if (!enabled) {
      // The returned code alone can also mean an ordinary failure; the refusal is what marks a
      // disabled element. The pointer may be null, and then only the code is reported.
      if (refusal) *refusal = platform::ax::AXPressRefusal::disabled;
      return ax::kAXErrorCannotComplete;
    }
  } catch (const AXClientError& error) {
    // Reverses the subtraction in fromAXError: with kAXErrorFailure at -25200, case 4 becomes
    // -25204 again.
    return static_cast<AXError>(ax::kAXErrorFailure - static_cast<std::int32_t>(error.value));
  }
  // Outside the try block, so the code of the action itself is returned unchanged.
  return performAction(element, ax::CFStringCreate(rawValue(Action::press)));
}

void AXClientProtocol::press(const UIElement& element, platform::PressSession& session,
                             const PressCheck& check) {
  auto refusal = platform::ax::AXPressRefusal::none;
  const AXError code = performPress(element, session, check, &refusal);
  // The refusal has to be looked at before the code: a disabled element also returns
  // kAXErrorCannotComplete, and checking that first would hide the reason behind a general error.
  if (refusal != platform::ax::AXPressRefusal::none) throw PressRefusedError(refusal);
  detail::check(code);
}

std::optional<UIElement> AXClientProtocol::typedElementAtPosition(const UIElement& element, float x,
                                                                  float y) {
  UIElement result;
  detail::check(elementAtPosition(element, x, y, &result));
  // A successful call may still find nothing at the point; that empty handle becomes nullopt.
  if (!result) return std::nullopt;
  return result;
}

pid_t AXClientProtocol::typedPid(const UIElement& element) {
  pid_t pid = 0;
  detail::check(getPid(element, &pid));
  return pid;
}

CGWindowID AXClientProtocol::typedWindow(const UIElement& element) {
  CGWindowID window = 0;
  detail::check(getWindow(element, &window));
  return window;
}

// Unpacks a wrapped point, size, rect, range or error into the matching field and sets kind to say
// which field counts. The original object stays in ref in every case, so a value of another type
// is still available to the caller.
AXClientProtocol::Decoded AXClientProtocol::decodeAttributeValue(const CFTypeRef& object) {
  Decoded d;
  d.ref = object;
  // Both tests must pass before the object is treated as a value, because getAXValueType and
  // getAXValueValue work on its cast form.
  if (ax::CFGetTypeID(object) != getAXValueTypeID() || !isUIElementValue(object)) return d;
  const UIElementValue value{object};
  switch (getAXValueType(value)) {
    case ax::kAXValueTypeCGPoint:
      d.kind = Decoded::Kind::point;
      getAXValueValue(value, ax::kAXValueTypeCGPoint, &d.point);
      break;
    case ax::kAXValueTypeCGSize:
      d.kind = Decoded::Kind::size;
      getAXValueValue(value, ax::kAXValueTypeCGSize, &d.size);
      break;
    case ax::kAXValueTypeCGRect:
      d.kind = Decoded::Kind::rect;
      getAXValueValue(value, ax::kAXValueTypeCGRect, &d.rect);
      break;
    case ax::kAXValueTypeCFRange:
      d.kind = Decoded::Kind::range;
      getAXValueValue(value, ax::kAXValueTypeCFRange, &d.range);
      break;
    // An error can arrive as a value in its own right. It is kept as data in d.error and not
    // thrown, so the caller has to look at kind.
    case ax::kAXValueTypeAXError:
      d.kind = Decoded::Kind::error;
      getAXValueValue(value, ax::kAXValueTypeAXError, &d.error);
      break;
    default:
      break;
  }
  return d;
}

// ---- live client ----

namespace {

// The cast gives an empty handle when the reference holds some other kind of object, which is also
// how isUIElement tells them apart.
ax::AXUIElementRef element(const UIElement& e) {
  return ax::cf_cast<ax::UIElementObject>(e.ref);
}
// The cast yields a pointer to const, while the observer calls take a mutable one. The result
// shares ownership with the Observer passed in.
ax::AXObserverRef observerOf(const Observer& o) {
  return std::const_pointer_cast<ax::ObserverObject>(ax::cf_cast<ax::ObserverObject>(o.ref));
}

// The context must be the Box pointer given to observerAddNotification, as the cast back from void
// is unchecked. The Box must also be owned by a shared_ptr: otherwise lock() gives null and the
// event is dropped.
void plainObserverCallback(ax::AXObserverRef observer, ax::AXUIElementRef element, CFStringRef name,
                           void* context) {
  if (!context) return;
  // Keep the box alive for the duration of the call.
  auto box = static_cast<Box*>(context)->weak_from_this().lock();
  if (!box || !box->callback) return;
  box->callback(Observer{observer}, UIElement{element}, name);
}

void infoObserverCallback(ax::AXObserverRef observer, ax::AXUIElementRef element, CFStringRef name,
                          CFDictionaryRef info, void* context) {
  if (!context) return;
  auto box = static_cast<Box*>(context)->weak_from_this().lock();
  // Only callbackWithInfo is consulted here, and only callback in the plain version. A Box must
  // therefore fill the member that matches how its observer was created, or its events are
  // ignored.
  if (!box || !box->callbackWithInfo) return;
  box->callbackWithInfo(Observer{observer}, UIElement{element}, name, info);
}

}  // namespace

bool AXClientLive::isProcessTrustedWithOptions(const CFDictionaryRef& options) {
  return ax::AXIsProcessTrustedWithOptions(options);
}
// A check that could not be made (a bus that does not answer) is no answer at all: it throws
// cannotComplete, and the reason is in the accessibility log.
bool AXClientLive::isProcessTrusted() {
  const auto check = ax::checkProcessTrust(false);
  if (!check.trusted) throw AXClientError(AXClientError::cannotComplete);
  return *check.trusted;
}
CFTypeID AXClientLive::getTypeID() {
  return ax::AXUIElementGetTypeID();
}
AXError AXClientLive::attributeNames(const UIElement& e, CFArrayRef* names) {
  return ax::AXUIElementCopyAttributeNames(element(e), names);
}
AXError AXClientLive::attributeValue(const UIElement& e, const CFStringRef& attribute,
                                     CFTypeRef* value) {
  return ax::AXUIElementCopyAttributeValue(element(e), attribute, value);
}
AXError AXClientLive::getAttributeValueCount(const UIElement& e, const CFStringRef& attribute,
                                             CFIndex* count) {
  return ax::AXUIElementGetAttributeValueCount(element(e), attribute, count);
}
AXError AXClientLive::attributeValues(const UIElement& e, const CFStringRef& attribute,
                                      CFIndex index, CFIndex maxValues, CFArrayRef* values) {
  return ax::AXUIElementCopyAttributeValues(element(e), attribute, index, maxValues, values);
}
AXError AXClientLive::isAttributeSettable(const UIElement& e, const CFStringRef& attribute,
                                          bool* settable) {
  return ax::AXUIElementIsAttributeSettable(element(e), attribute, settable);
}
AXError AXClientLive::setAttributeValue(const UIElement& e, const CFStringRef& attribute,
                                        const CFTypeRef& value) {
  return ax::AXUIElementSetAttributeValue(element(e), attribute, value);
}
AXError AXClientLive::attributeValueMultiple(const UIElement& e, const CFArrayRef& attributes,
                                             std::uint32_t options, CFArrayRef* values) {
  return ax::AXUIElementCopyMultipleAttributeValues(element(e), attributes, options, values);
}
AXError AXClientLive::parameterizedAttributeNames(const UIElement& e, CFArrayRef* names) {
  return ax::AXUIElementCopyParameterizedAttributeNames(element(e), names);
}
AXError AXClientLive::parameterizedAttributeValue(const UIElement& e, const CFStringRef& attribute,
                                                  const CFTypeRef& parameter, CFTypeRef* result) {
  return ax::AXUIElementCopyParameterizedAttributeValue(element(e), attribute, parameter, result);
}
AXError AXClientLive::actionNames(const UIElement& e, CFArrayRef* names) {
  return ax::AXUIElementCopyActionNames(element(e), names);
}
AXError AXClientLive::actionDescription(const UIElement& e, const CFStringRef& action,
                                        CFStringRef* description) {
  return ax::AXUIElementCopyActionDescription(element(e), action, description);
}
AXError AXClientLive::performAction(const UIElement& e, const CFStringRef& action) {
  return ax::AXUIElementPerformAction(element(e), action);
}
AXError AXClientLive::performPress(const UIElement& e, platform::PressSession& session,
                                   const PressCheck& check, platform::ax::AXPressRefusal* refusal) {
  ax::AXPressCheck checked{.stillNamed = check.stillNamed,
                           .disabledMayCatchUp = check.disabledMayCatchUp};
  // The order of the levels is kept, since stillNamed judges the titles by position.
  for (const UIElement& level : check.levels) checked.levels.push_back(element(level));
  return ax::AXUIElementPress(element(e), session, checked, refusal);
}
AXError AXClientLive::elementAtPosition(const UIElement& e, float x, float y, UIElement* result) {
  ax::AXUIElementRef found;
  const AXError code = ax::AXUIElementCopyElementAtPosition(element(e), x, y, &found);
  // The caller's result is written on success alone, so after a failure it still holds what it
  // held before.
  if (code == ax::kAXErrorSuccess && result) *result = UIElement{found};
  return code;
}
UIElement AXClientLive::application(pid_t pid) {
  return UIElement{ax::AXUIElementCreateApplication(pid)};
}
UIElement AXClientLive::systemWide() {
  return UIElement{ax::AXUIElementCreateSystemWide()};
}
AXError AXClientLive::getPid(const UIElement& e, pid_t* pid) {
  return ax::AXUIElementGetPid(element(e), pid);
}
AXError AXClientLive::setMessagingTimeout(const UIElement& e, float timeoutInSeconds) {
  return ax::AXUIElementSetMessagingTimeout(element(e), timeoutInSeconds);
}
CFTypeID AXClientLive::observerGetTypeID() {
  return ax::AXObserverGetTypeID();
}
// The kind of callback is fixed at creation: this observer reports without the info dictionary,
// the one below with it. The output is set only on success, and a null observer pointer is
// tolerated.
AXError AXClientLive::observerCreate(pid_t pid, Observer* observer) {
  ax::AXObserverRef created;
  const AXError code = ax::AXObserverCreate(pid, plainObserverCallback, &created);
  if (code == ax::kAXErrorSuccess && observer) *observer = Observer{created};
  return code;
}
AXError AXClientLive::observerCreateWithInfoCallback(pid_t pid, Observer* observer) {
  ax::AXObserverRef created;
  const AXError code = ax::AXObserverCreateWithInfoCallback(pid, infoObserverCallback, &created);
  if (code == ax::kAXErrorSuccess && observer) *observer = Observer{created};
  return code;
}
// The context travels as a bare pointer that carries no ownership, so the caller has to keep the
// Box alive while notifications can still arrive.
AXError AXClientLive::observerAddNotification(const Observer& observer, const UIElement& e,
                                              const CFStringRef& notification, void* context) {
  return ax::AXObserverAddNotification(observerOf(observer), element(e), notification, context);
}
AXError AXClientLive::observerRemoveNotification(const Observer& observer, const UIElement& e,
                                                 const CFStringRef& notification) {
  return ax::AXObserverRemoveNotification(observerOf(observer), element(e), notification);
}
RunLoopSource AXClientLive::observerGetRunLoopSource(const Observer& observer) {
  return RunLoopSource{ax::AXObserverGetRunLoopSource(observerOf(observer))};
}
CFTypeID AXClientLive::getAXValueTypeID() {
  return ax::AXValueGetTypeID();
}
// The type must describe what the untyped pointer refers to, since the compiler cannot check it. A
// value that could not be created becomes nullopt.
std::optional<UIElementValue> AXClientLive::createAXValue(AXValueType type, const void* value) {
  auto created = ax::AXValueCreate(type, value);
  if (!created) return std::nullopt;
  return UIElementValue{created};
}
AXValueType AXClientLive::getAXValueType(const UIElementValue& value) {
  return ax::AXValueGetType(ax::cf_cast<ax::ValueObject>(value.ref));
}
// The out pointer must refer to storage of the kind named by type, as decodeAttributeValue does by
// pairing each type with its own field.
bool AXClientLive::getAXValueValue(const UIElementValue& value, AXValueType type, void* out) {
  return ax::AXValueGetValue(ax::cf_cast<ax::ValueObject>(value.ref), type, out);
}
AXError AXClientLive::getWindow(const UIElement& e, CGWindowID* window) {
  return ax::AXUIElementGetWindowNumber(element(e), window);
}
std::optional<UIElement> AXClientLive::createElementWithRemoteToken(const CFDataRef& token) {
  auto created = ax::AXUIElementCreateWithRemoteToken(token);
  if (!created) return std::nullopt;
  return UIElement{created};
}
void AXClientLive::invalidateCaches(pid_t pid) {
  ax::invalidateCaches(pid);
}
bool AXClientLive::isUIElement(const CFTypeRef& object) const {
  return static_cast<bool>(ax::cf_cast<ax::UIElementObject>(object));
}
bool AXClientLive::isUIElementValue(const CFTypeRef& object) const {
  return static_cast<bool>(ax::cf_cast<ax::ValueObject>(object));
}

std::shared_ptr<AXClientProtocol> AXClientKey::liveValue() {
  // Built on the first call and kept until the program ends; initialization of a local static is
  // thread-safe, and later calls return the same client.
  static const auto client = std::make_shared<AXClientLive>();
  return client;
}

std::shared_ptr<AXClientProtocol> AXClientKey::testValue() {
  // One mock serves all callers in the process, so state changed on it through one pointer is seen
  // through the others.
  static const auto client = std::make_shared<AXClientMock>();
  return client;
}

}  // namespace Ulmora
