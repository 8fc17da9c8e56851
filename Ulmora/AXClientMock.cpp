/*
 * Answers accessibility client operations from function members, which the constructor fills with
 * default handlers, so the handlers decide what the client says. A call first takes the mock
 * object out of its UIElement, Observer or UIElementValue handle, then runs the matching handler,
 * and a mock object that comes back is wrapped into the public handle type again. Most defaults
 * report an issue before they answer, so an operation that a test did not prepare shows up instead
 * of passing unnoticed.
 */
#include "Ulmora/Public/AXClientMock.h"

#include "Platform/Dependencies/IssueReporting.h"

namespace Ulmora {

namespace ax = platform::ax;

namespace {

// The default for location is evaluated where report() is called, so an issue points at the
// handler that was reached, which tells operations apart when there is no description. With
// "_isProcessTrusted" the message reads "Unimplemented: 'AXClientMock' — _isProcessTrusted";
// otherwise it ends after the class name.
void report(std::string_view description = {},
            platform::SourceLocation location = platform::SourceLocation::current()) {
  std::string message = "Unimplemented: 'AXClientMock'";
  if (!description.empty()) message += " \u2014 " + std::string(description);
  platform::reportIssue(std::move(message), location);
}

// cf_cast gives a null ref when the handle holds another kind of object, so a handler has to be
// ready for null. The observer and value overloads below behave the same way.
UIElementMockRef mock(const UIElement& e) {
  return ax::cf_cast<UIElementMock>(e.ref);
}
ObserverMockRef mock(const Observer& o) {
  return ax::cf_cast<ObserverMock>(o.ref);
}
UIElementValueMockRef mock(const UIElementValue& v) {
  return ax::cf_cast<UIElementValueMock>(v.ref);
}

// Returned by the defaults that act as a failed call. They leave the out parameter unwritten, so a
// caller must look at the code first; the typed operations do so through detail::check, which
// throws.
constexpr AXError kDisabled = ax::kAXErrorAPIDisabled;

}  // namespace

AXClientMock::AXClientMock()
    : _isProcessTrustedWithOptions([](CFDictionaryRef) {
        report();
        return false;
      }),
      _isProcessTrusted([] {
        // Reports, yet answers true where the handler with options above answers false, so code
        // that asks both ways gets different answers until one handler is replaced.
        report("_isProcessTrusted");
        return true;
      }),
      _getTypeID([] { return ax::CFStringGetTypeID(); }),
      _attributeNames([](UIElementMockRef, CFArrayRef*) {
        report();
        return kDisabled;
      }),
      _attributeValue([](UIElementMockRef, CFStringRef, CFTypeRef*) {
        report();
        return kDisabled;
      }),
      _getAttributeValueCount([](UIElementMockRef, CFStringRef, CFIndex*) {
        report();
        return kDisabled;
      }),
      _attributeValues([](UIElementMockRef, CFStringRef, CFIndex, CFIndex, CFArrayRef*) {
        report();
        return kDisabled;
      }),
      _isAttributeSettable([](UIElementMockRef, CFStringRef, bool*) {
        report();
        return kDisabled;
      }),
      _setAttributeValue([](UIElementMockRef, CFStringRef, CFTypeRef) {
        report();
        return kDisabled;
      }),
      _attributeValueMultiple(
          [](UIElementMockRef, CFArrayRef, std::uint32_t, CFArrayRef*) { return kDisabled; }),
      _parameterizedAttributeNames([](UIElementMockRef, CFArrayRef*) {
        // Reports nothing and answers unsupported instead of disabled, so a test need not prepare
        // this operation. The typed parameterized value read still throws, as it does for any code
        // but success.
        return ax::kAXErrorParameterizedAttributeUnsupported;
      }),
      _parameterizedAttributeValue([](UIElementMockRef, CFStringRef, CFTypeRef, CFTypeRef*) {
        return ax::kAXErrorParameterizedAttributeUnsupported;
      }),
      _actionNames([](UIElementMockRef, CFArrayRef*) {
        report();
        return kDisabled;
      }),
      _actionDescription([](UIElementMockRef, CFStringRef, CFStringRef*) {
        report();
        return kDisabled;
      }),
      _performAction([](UIElementMockRef, CFStringRef) {
        report();
        return kDisabled;
      }),
      _elementAtPosition([](UIElementMockRef, float, float, UIElementMockRef*) {
        report();
        return kDisabled;
      }),
      _application([](pid_t) {
        report();
        // application() returns an element and no error code, so the default has to supply an
        // object rather than fail. The systemWide() and observerGetRunLoopSource() defaults do the
        // same.
        return std::make_shared<const UIElementMock>("");
      }),
      _systemWide([] {
        report();
        return std::make_shared<const UIElementMock>("");
      }),
      _getPid([](UIElementMockRef, pid_t*) {
        report();
        return kDisabled;
      }),
      _setMessagingTimeout([](UIElementMockRef, float) {
        report();
        return kDisabled;
      }),
      _observerGetTypeID([] {
        report();
        // The same type ID as the _getTypeID default, so with the defaults an element and an
        // observer cannot be told apart by type ID. isUIElement() goes by cf_cast and is not
        // affected.
        return ax::CFStringGetTypeID();
      }),
      _observerCreate([](pid_t, Callback, ObserverMockRef*) {
        report();
        return kDisabled;
      }),
      _observerCreateWithInfoCallback([](pid_t, CallbackWithInfo, ObserverMockRef*) {
        report();
        return kDisabled;
      }),
      _observerAddNotification([](ObserverMockRef, UIElementMockRef, CFStringRef) {
        report();
        return kDisabled;
      }),
      _observerRemoveNotification([](ObserverMockRef, UIElementMockRef, CFStringRef) {
        report();
        return kDisabled;
      }),
      _observerGetRunLoopSource([](ObserverMockRef) {
        report();
        return std::make_shared<const RunLoopSourceMock>("");
      }),
      _getAXValueTypeID([] {
        report();
        return ax::AXValueGetTypeID();
      }),
      _createAXValue([](AXValueType, const void*) -> std::optional<UIElementValueMockRef> {
        report();
        // Without a box, encodeAttributeValue yields a null ref for points, sizes, rects and
        // ranges, so a test that sends geometry needs its own handler here.
        return std::nullopt;
      }),
      _getAXValueType([](UIElementValueMockRef) {
        report();
        return ax::kAXValueTypeCGPoint;
      }),
      _getAXValueValue([](UIElementValueMockRef, AXValueType, void*) {
        report();
        return false;
      }),
      _getWindow([](UIElementMockRef, CGWindowID*) {
        report();
        return kDisabled;
      }),
      _createElementWithRemoteToken(
          [](CFDataRef) -> std::optional<UIElementMockRef> { return std::nullopt; }),
      _invalidateCaches([](pid_t) {}) {}

bool AXClientMock::isProcessTrustedWithOptions(const CFDictionaryRef& options) {
  return _isProcessTrustedWithOptions(options);
}
bool AXClientMock::isProcessTrusted() {
  return _isProcessTrusted();
}
CFTypeID AXClientMock::getTypeID() {
  return _getTypeID();
}
AXError AXClientMock::attributeNames(const UIElement& e, CFArrayRef* names) {
  return _attributeNames(mock(e), names);
}
AXError AXClientMock::attributeValue(const UIElement& e, const CFStringRef& a, CFTypeRef* value) {
  return _attributeValue(mock(e), a, value);
}
AXError AXClientMock::getAttributeValueCount(const UIElement& e, const CFStringRef& a,
                                             CFIndex* count) {
  return _getAttributeValueCount(mock(e), a, count);
}
AXError AXClientMock::attributeValues(const UIElement& e, const CFStringRef& a, CFIndex index,
                                      CFIndex maxValues, CFArrayRef* values) {
  return _attributeValues(mock(e), a, index, maxValues, values);
}
AXError AXClientMock::isAttributeSettable(const UIElement& e, const CFStringRef& a,
                                          bool* settable) {
  return _isAttributeSettable(mock(e), a, settable);
}
AXError AXClientMock::setAttributeValue(const UIElement& e, const CFStringRef& a,
                                        const CFTypeRef& value) {
  return _setAttributeValue(mock(e), a, value);
}
AXError AXClientMock::attributeValueMultiple(const UIElement& e, const CFArrayRef& attributes,
                                             std::uint32_t options, CFArrayRef* values) {
  return _attributeValueMultiple(mock(e), attributes, options, values);
}
AXError AXClientMock::parameterizedAttributeNames(const UIElement& e, CFArrayRef* names) {
  return _parameterizedAttributeNames(mock(e), names);
}
AXError AXClientMock::parameterizedAttributeValue(const UIElement& e, const CFStringRef& a,
                                                  const CFTypeRef& parameter, CFTypeRef* result) {
  return _parameterizedAttributeValue(mock(e), a, parameter, result);
}
AXError AXClientMock::actionNames(const UIElement& e, CFArrayRef* names) {
  return _actionNames(mock(e), names);
}
AXError AXClientMock::actionDescription(const UIElement& e, const CFStringRef& action,
                                        CFStringRef* description) {
  return _actionDescription(mock(e), action, description);
}
AXError AXClientMock::performAction(const UIElement& e, const CFStringRef& action) {
  return _performAction(mock(e), action);
}
AXError AXClientMock::performPress(const UIElement& e, platform::PressSession& session,
                                   const PressCheck& check, platform::ax::AXPressRefusal* refusal) {
  // A hook beside the press, not a replacement: it sees the element and the check, and then the
  // base version carries out the press. It is tested first because the constructor above gives it
  // no handler, and calling an empty std::function would throw.
  if (_pressChecked) _pressChecked(mock(e), check);
  return AXClientProtocol::performPress(e, session, check, refusal);
}
AXError AXClientMock::elementAtPosition(const UIElement& e, float x, float y, UIElement* result) {
  UIElementMockRef found;
  const AXError code = _elementAtPosition(mock(e), x, y, &found);
  // Written only when the handler supplied an element and the caller gave a place for it; the code
  // is returned either way. After success without an element *result is as before, so a caller
  // should pass an empty UIElement to notice that.
  if (result && found) *result = UIElement{found};
  return code;
}
UIElement AXClientMock::application(pid_t pid) {
  return UIElement{_application(pid)};
}
UIElement AXClientMock::systemWide() {
  return UIElement{_systemWide()};
}
AXError AXClientMock::getPid(const UIElement& e, pid_t* pid) {
  return _getPid(mock(e), pid);
}
AXError AXClientMock::setMessagingTimeout(const UIElement& e, float t) {
  return _setMessagingTimeout(mock(e), t);
}
CFTypeID AXClientMock::observerGetTypeID() {
  return _observerGetTypeID();
}
AXError AXClientMock::observerCreate(pid_t pid, Observer* observer) {
  ObserverMockRef created;
  // The protocol's observerCreate has no callback parameter, so the handler gets one that does
  // nothing. Events reach a stream through the Box callback that AXObserverManager sets, not
  // through this one.
  const AXError code = _observerCreate(
      pid, [](ObserverMockRef, UIElementMockRef, CFStringRef) {}, &created);
  if (observer && created) *observer = Observer{created};
  return code;
}
AXError AXClientMock::observerCreateWithInfoCallback(pid_t pid, Observer* observer) {
  ObserverMockRef created;
  const AXError code = _observerCreateWithInfoCallback(
      pid, [](ObserverMockRef, UIElementMockRef, CFStringRef, CFDictionaryRef) {}, &created);
  if (observer && created) *observer = Observer{created};
  return code;
}
// The context pointer is dropped: the handler gets only observer, element and name, and cannot
// reach the Box whose address AXObserverManager passes as context.
AXError AXClientMock::observerAddNotification(const Observer& o, const UIElement& e,
                                              const CFStringRef& n, void*) {
  return _observerAddNotification(mock(o), mock(e), n);
}
AXError AXClientMock::observerRemoveNotification(const Observer& o, const UIElement& e,
                                                 const CFStringRef& n) {
  return _observerRemoveNotification(mock(o), mock(e), n);
}
RunLoopSource AXClientMock::observerGetRunLoopSource(const Observer& o) {
  return RunLoopSource{_observerGetRunLoopSource(mock(o))};
}
CFTypeID AXClientMock::getAXValueTypeID() {
  return _getAXValueTypeID();
}
std::optional<UIElementValue> AXClientMock::createAXValue(AXValueType type, const void* value) {
  auto created = _createAXValue(type, value);
  // An absent optional and a present but null ref both become nullopt, so a returned
  // UIElementValue always wraps an object. createElementWithRemoteToken() keeps the same rule for
  // elements.
  if (!created || !*created) return std::nullopt;
  return UIElementValue{*created};
}
AXValueType AXClientMock::getAXValueType(const UIElementValue& v) {
  return _getAXValueType(mock(v));
}
bool AXClientMock::getAXValueValue(const UIElementValue& v, AXValueType type, void* out) {
  return _getAXValueValue(mock(v), type, out);
}
AXError AXClientMock::getWindow(const UIElement& e, CGWindowID* window) {
  return _getWindow(mock(e), window);
}
std::optional<UIElement> AXClientMock::createElementWithRemoteToken(const CFDataRef& token) {
  auto created = _createElementWithRemoteToken(token);
  if (!created || !*created) return std::nullopt;
  return UIElement{*created};
}
void AXClientMock::invalidateCaches(pid_t pid) {
  _invalidateCaches(pid);
}
bool AXClientMock::isUIElement(const CFTypeRef& object) const {
  // Goes by the class of the object inside, not by _getTypeID. castPlain asks this before it hands
  // out a UIElement, so an object of another class reads as absent.
  return static_cast<bool>(ax::cf_cast<UIElementMock>(object));
}
bool AXClientMock::isUIElementValue(const CFTypeRef& object) const {
  return static_cast<bool>(ax::cf_cast<UIElementValueMock>(object));
}

}  // namespace Ulmora
