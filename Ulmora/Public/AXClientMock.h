/*
 * Stands in for the accessibility API by bridging two views of a handle. Callers use the
 * AXClientProtocol overrides, which take the type-erased UIElement, UIElementValue and Observer
 * handles; the stored functions take typed pointers to the mock objects, so handles passed in have
 * to hold this mock's own objects. Results travel back through the return value or an out pointer.
 * An element that one script returns can be given to a later call and recognised by its id. The
 * class holds no lock, so set the functions before another thread uses the client.
 */
#pragma once

// The scriptable accessibility client: every operation calls a replaceable stored function, so
// a test can say exactly what the accessibility API answers. Handles are small shared objects
// identified by text.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/RunLoopClient.h"

namespace Ulmora {

// The three ids differ so that an object's kind can be told from typeID() alone. The equals
// methods below rely on that, because they cast without checking.
inline constexpr CFTypeID kUIElementMockTypeID = 200;
inline constexpr CFTypeID kUIElementValueMockTypeID = 201;
inline constexpr CFTypeID kObserverMockTypeID = 202;

// Two elements with the same id are equal even when they are separate objects with different
// attributes, so a test can build a second element with a known id just to compare with the first.
class UIElementMock final : public platform::ax::Object {
 public:
  UIElementMock(std::string id, std::map<std::string, CFTypeRef> attributes = {})
      : id(std::move(id)), attributes(std::move(attributes)) {}
  CFTypeID typeID() const override { return kUIElementMockTypeID; }
  bool equals(const Object& other) const override {
    // The cast is unchecked: other has to be a UIElementMock, which the caller must have settled
    // by comparing typeID() first.
    return id == static_cast<const UIElementMock&>(other).id;
  }
  // Uses id alone, as equals does, so equal elements hash alike. Mixing in attributes would break
  // that for two copies that differ only there.
  std::size_t hash() const override { return std::hash<std::string>{}(id); }
  std::string id;
  // Mutable because UIElementMockRef points to a const element: a scripted setter can still change
  // the map, and holders of that same object see the change. A separate object with an equal id
  // keeps its own map.
  mutable std::map<std::string, CFTypeRef> attributes;  // a null value stands for "no value"
};

// Holds a type tag and an id, not the wrapped bytes. A script that must give data back has to keep
// it elsewhere, for example in a map from id to value.
class UIElementValueMock final : public platform::ax::Object {
 public:
  UIElementValueMock(AXValueType type, std::string id) : type(type), id(std::move(id)) {}
  CFTypeID typeID() const override { return kUIElementValueMockTypeID; }
  bool equals(const Object& other) const override {
    // The type takes no part: a point and a size built with the same id compare equal, so distinct
    // values need distinct ids.
    return id == static_cast<const UIElementValueMock&>(other).id;
  }
  std::size_t hash() const override { return std::hash<std::string>{}(id); }
  AXValueType type;
  std::string id;
};

// Keeps no callback. The callback arrives as an argument of _observerCreate, and a script that
// wants to deliver a notification later has to store it.
class ObserverMock final : public platform::ax::Object {
 public:
  explicit ObserverMock(std::string id) : id(std::move(id)) {}
  CFTypeID typeID() const override { return kObserverMockTypeID; }
  bool equals(const Object& other) const override {
    return id == static_cast<const ObserverMock&>(other).id;
  }
  std::size_t hash() const override { return std::hash<std::string>{}(id); }
  std::string id;
};

using UIElementMockRef = std::shared_ptr<const UIElementMock>;
using UIElementValueMockRef = std::shared_ptr<const UIElementValueMock>;
using ObserverMockRef = std::shared_ptr<const ObserverMock>;

class AXClientMock final : public AXClientProtocol {
 public:
  using Callback = std::function<void(ObserverMockRef, UIElementMockRef, CFStringRef)>;
  using CallbackWithInfo =
      std::function<void(ObserverMockRef, UIElementMockRef, CFStringRef, CFDictionaryRef)>;

  AXClientMock();

  // A replacement must be callable: calling an empty std::function throws std::bad_function_call
  // instead of returning an AXError.
  std::function<bool(CFDictionaryRef)> _isProcessTrustedWithOptions;
  std::function<bool()> _isProcessTrusted;
  std::function<CFTypeID()> _getTypeID;
  // Functions of this shape answer twice, with the AXError and through the out pointer. A script
  // that reports success should write the pointer first, or the caller is told of a result it did
  // not get.
  std::function<AXError(UIElementMockRef, CFArrayRef*)> _attributeNames;
  std::function<AXError(UIElementMockRef, CFStringRef, CFTypeRef*)> _attributeValue;
  std::function<AXError(UIElementMockRef, CFStringRef, CFIndex*)> _getAttributeValueCount;
  // The two CFIndex arguments are a start and a maximum count, not a start and an end: 2 and 3 ask
  // for at most the items 2, 3 and 4.
  std::function<AXError(UIElementMockRef, CFStringRef, CFIndex, CFIndex, CFArrayRef*)>
      _attributeValues;
  std::function<AXError(UIElementMockRef, CFStringRef, bool*)> _isAttributeSettable;
  std::function<AXError(UIElementMockRef, CFStringRef, CFTypeRef)> _setAttributeValue;
  std::function<AXError(UIElementMockRef, CFArrayRef, std::uint32_t, CFArrayRef*)>
      _attributeValueMultiple;
  std::function<AXError(UIElementMockRef, CFArrayRef*)> _parameterizedAttributeNames;
  std::function<AXError(UIElementMockRef, CFStringRef, CFTypeRef, CFTypeRef*)>
      _parameterizedAttributeValue;
  std::function<AXError(UIElementMockRef, CFArrayRef*)> _actionNames;
  std::function<AXError(UIElementMockRef, CFStringRef, CFStringRef*)> _actionDescription;
  std::function<AXError(UIElementMockRef, CFStringRef)> _performAction;
  // Told of each press's check before the press runs as AXClientProtocol's own does.
  std::function<void(UIElementMockRef, const PressCheck&)> _pressChecked;
  std::function<AXError(UIElementMockRef, float, float, UIElementMockRef*)> _elementAtPosition;
  std::function<UIElementMockRef(pid_t)> _application;
  std::function<UIElementMockRef()> _systemWide;
  std::function<AXError(UIElementMockRef, pid_t*)> _getPid;
  std::function<AXError(UIElementMockRef, float)> _setMessagingTimeout;
  std::function<CFTypeID()> _observerGetTypeID;
  std::function<AXError(pid_t, Callback, ObserverMockRef*)> _observerCreate;
  std::function<AXError(pid_t, CallbackWithInfo, ObserverMockRef*)> _observerCreateWithInfoCallback;
  // Takes no context, unlike observerAddNotification, so a script cannot see the pointer its
  // caller supplied.
  std::function<AXError(ObserverMockRef, UIElementMockRef, CFStringRef)> _observerAddNotification;
  std::function<AXError(ObserverMockRef, UIElementMockRef, CFStringRef)>
      _observerRemoveNotification;
  std::function<RunLoopSourceMockRef(ObserverMockRef)> _observerGetRunLoopSource;
  std::function<CFTypeID()> _getAXValueTypeID;
  // Return nullopt for a value that could not be created; an optional holding a null pointer is a
  // different answer, since it tests as present.
  std::function<std::optional<UIElementValueMockRef>(AXValueType, const void*)> _createAXValue;
  std::function<AXValueType(UIElementValueMockRef)> _getAXValueType;
  // The void pointer carries no size, so the script must write exactly the structure that the
  // AXValueType names, such as a CGPoint for a point.
  std::function<bool(UIElementValueMockRef, AXValueType, void*)> _getAXValueValue;
  std::function<AXError(UIElementMockRef, CGWindowID*)> _getWindow;
  std::function<std::optional<UIElementMockRef>(CFDataRef)> _createElementWithRemoteToken;
  std::function<void(pid_t)> _invalidateCaches;  // keeps nothing: nothing to drop

  bool isProcessTrustedWithOptions(const CFDictionaryRef& options) override;
  using AXClientProtocol::isProcessTrusted;
  // The using-declaration above keeps the base class's other isProcessTrusted overloads visible,
  // which this override would otherwise hide.
  bool isProcessTrusted() override;
  CFTypeID getTypeID() override;
  AXError attributeNames(const UIElement& element, CFArrayRef* names) override;
  AXError attributeValue(const UIElement& element, const CFStringRef& attribute,
                         CFTypeRef* value) override;
  AXError getAttributeValueCount(const UIElement& element, const CFStringRef& attribute,
                                 CFIndex* count) override;
  AXError attributeValues(const UIElement& element, const CFStringRef& attribute, CFIndex index,
                          CFIndex maxValues, CFArrayRef* values) override;
  AXError isAttributeSettable(const UIElement& element, const CFStringRef& attribute,
                              bool* settable) override;
  AXError setAttributeValue(const UIElement& element, const CFStringRef& attribute,
                            const CFTypeRef& value) override;
  AXError attributeValueMultiple(const UIElement& element, const CFArrayRef& attributes,
                                 std::uint32_t options, CFArrayRef* values) override;
  AXError parameterizedAttributeNames(const UIElement& element, CFArrayRef* names) override;
  AXError parameterizedAttributeValue(const UIElement& element, const CFStringRef& attribute,
                                      const CFTypeRef& parameter, CFTypeRef* result) override;
  AXError actionNames(const UIElement& element, CFArrayRef* names) override;
  AXError actionDescription(const UIElement& element, const CFStringRef& action,
                            CFStringRef* description) override;
  AXError performAction(const UIElement& element, const CFStringRef& action) override;
  AXError performPress(const UIElement& element, platform::PressSession& session,
                       const PressCheck& check, platform::ax::AXPressRefusal* refusal) override;
  AXError elementAtPosition(const UIElement& element, float x, float y, UIElement* result) override;
  UIElement application(pid_t pid) override;
  UIElement systemWide() override;
  AXError getPid(const UIElement& element, pid_t* pid) override;
  AXError setMessagingTimeout(const UIElement& element, float timeoutInSeconds) override;
  CFTypeID observerGetTypeID() override;
  // Has no callback parameter although _observerCreate takes one, so the callback a script
  // receives is not the caller's own.
  AXError observerCreate(pid_t pid, Observer* observer) override;
  AXError observerCreateWithInfoCallback(pid_t pid, Observer* observer) override;
  AXError observerAddNotification(const Observer& observer, const UIElement& element,
                                  const CFStringRef& notification, void* context) override;
  AXError observerRemoveNotification(const Observer& observer, const UIElement& element,
                                     const CFStringRef& notification) override;
  RunLoopSource observerGetRunLoopSource(const Observer& observer) override;
  CFTypeID getAXValueTypeID() override;
  std::optional<UIElementValue> createAXValue(AXValueType type, const void* value) override;
  AXValueType getAXValueType(const UIElementValue& value) override;
  bool getAXValueValue(const UIElementValue& value, AXValueType type, void* out) override;
  AXError getWindow(const UIElement& element, CGWindowID* window) override;
  std::optional<UIElement> createElementWithRemoteToken(const CFDataRef& token) override;
  void invalidateCaches(pid_t pid) override;
  // Neither this check nor the next has a stored function, so a test cannot script their answers.
  bool isUIElement(const CFTypeRef& object) const override;
  bool isUIElementValue(const CFTypeRef& object) const override;
};

}  // namespace Ulmora
