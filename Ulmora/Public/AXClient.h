/*
 * Holds the conversions between accessibility objects and C++ types, and the client interface they
 * run on. A typed read makes one raw virtual call, turns a code other than success into an
 * exception, unboxes the returned object into a Decoded and casts that to the asked type; a write
 * runs encodeAttributeValue first and then the raw call. The casts ask the interface's own virtual
 * functions to box values and recognise handles, so they work for the live client and the mock
 * alike. withRetryingOnAXTimeout adds repeated attempts around such an operation, and AXClientKey
 * offers the client as a dependency.
 */
#pragma once

// The replaceable accessibility client: one operation per accessibility C function, with the
// same arguments and AXError results, and the typed, throwing operations written once on top.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Foundation/PressSession.h"
#include "Ulmora/Public/AXClientError.h"
#include "Ulmora/Public/Attribute.h"

namespace Ulmora {

// The callbacks an observer's notifications are delivered to. Whoever registers notifications
// keeps the box alive while the observer may fire: the observer holds only its address.
class Box final : public std::enable_shared_from_this<Box> {
 public:
  // AXObserverManager::notifications() puts its callback here, and a later call for the same
  // process overwrites it, so one box feeds one stream at a time. The manager keeps the box in a
  // shared_ptr, which fixes its address even when the map entry around it is copied or moved.
  std::function<void(Observer, UIElement, CFStringRef)> callback;
  std::function<void(Observer, UIElement, CFStringRef, CFDictionaryRef)> callbackWithInfo;
};

// What a press checks at its first step and again at its last (platform::ax::AXPressCheck): the
// menu-bar entry first, the item last, and whether the titles they show (AXTitle) still name it.
struct PressCheck {
  std::vector<UIElement> levels;
  // press() defaults to an empty PressCheck, so there may be no function here. Test it before the
  // call, because calling an empty std::function throws std::bad_function_call.
  std::function<bool(const std::vector<std::string>& titles)> stillNamed;
  // After the panel: an item that reads disabled may be greyed until its application has the
  // keyboard back.
  bool disabledMayCatchUp = false;
};

// Thrown by press() when nothing was pressed for a reason the error codes do not tell.
struct PressRefusedError final : std::exception {
  // Not an AXClientError, so a handler for that type does not catch it. withRetryingOnAXTimeout
  // therefore lets a refused press through at once instead of trying it again.
  explicit PressRefusedError(platform::ax::AXPressRefusal reason) : reason(reason) {}
  const char* what() const noexcept override { return "PressRefusedError"; }
  platform::ax::AXPressRefusal reason;
};

// The operations that return an AXError write results through pointer arguments, which are
// meaningful only after success. The typed operations are not virtual, so their conversions and
// exceptions are the same for every client. performPress is the one raw operation with a body of
// its own, which a client may inherit.
class AXClientProtocol {
 public:
  virtual ~AXClientProtocol() = default;

  // 1 ... 32, in the API's order.
  virtual bool isProcessTrustedWithOptions(const CFDictionaryRef& options) = 0;
  virtual bool isProcessTrusted() = 0;
  virtual CFTypeID getTypeID() = 0;
  virtual AXError attributeNames(const UIElement& element, CFArrayRef* names) = 0;
  virtual AXError attributeValue(const UIElement& element, const CFStringRef& attribute,
                                 CFTypeRef* value) = 0;
  virtual AXError getAttributeValueCount(const UIElement& element, const CFStringRef& attribute,
                                         CFIndex* count) = 0;
  virtual AXError attributeValues(const UIElement& element, const CFStringRef& attribute,
                                  CFIndex index, CFIndex maxValues, CFArrayRef* values) = 0;
  virtual AXError isAttributeSettable(const UIElement& element, const CFStringRef& attribute,
                                      bool* settable) = 0;
  virtual AXError setAttributeValue(const UIElement& element, const CFStringRef& attribute,
                                    const CFTypeRef& value) = 0;
  virtual AXError attributeValueMultiple(const UIElement& element, const CFArrayRef& attributes,
                                         std::uint32_t options, CFArrayRef* values) = 0;
  virtual AXError parameterizedAttributeNames(const UIElement& element, CFArrayRef* names) = 0;
  virtual AXError parameterizedAttributeValue(const UIElement& element,
                                              const CFStringRef& attribute,
                                              const CFTypeRef& parameter, CFTypeRef* result) = 0;
  virtual AXError actionNames(const UIElement& element, CFArrayRef* names) = 0;
  virtual AXError actionDescription(const UIElement& element, const CFStringRef& action,
                                    CFStringRef* description) = 0;
  virtual AXError performAction(const UIElement& element, const CFStringRef& action) = 0;
  // "AXPress" for the press `session` (the person's keys held for it and its deadline,
  // platform::PressSession) after `check` (AXUIElementPress). This one, for clients that hold no
  // keys, checks the titles and the enabled state once through the attribute operations and then
  // presses as performAction does.
  virtual AXError performPress(const UIElement& element, platform::PressSession& session,
                               const PressCheck& check, platform::ax::AXPressRefusal* refusal);
  virtual AXError elementAtPosition(const UIElement& element, float x, float y,
                                    UIElement* result) = 0;
  virtual UIElement application(pid_t pid) = 0;
  virtual UIElement systemWide() = 0;
  virtual AXError getPid(const UIElement& element, pid_t* pid) = 0;
  virtual AXError setMessagingTimeout(const UIElement& element, float timeoutInSeconds) = 0;
  virtual CFTypeID observerGetTypeID() = 0;
  virtual AXError observerCreate(pid_t pid, Observer* observer) = 0;
  virtual AXError observerCreateWithInfoCallback(pid_t pid, Observer* observer) = 0;
  virtual AXError observerAddNotification(const Observer& observer, const UIElement& element,
                                          const CFStringRef& notification, void* context) = 0;
  virtual AXError observerRemoveNotification(const Observer& observer, const UIElement& element,
                                             const CFStringRef& notification) = 0;
  virtual RunLoopSource observerGetRunLoopSource(const Observer& observer) = 0;
  virtual CFTypeID getAXValueTypeID() = 0;
  virtual std::optional<UIElementValue> createAXValue(AXValueType type, const void* value) = 0;
  virtual AXValueType getAXValueType(const UIElementValue& value) = 0;
  virtual bool getAXValueValue(const UIElementValue& value, AXValueType type, void* out) = 0;
  virtual AXError getWindow(const UIElement& element, CGWindowID* window) = 0;
  virtual std::optional<UIElement> createElementWithRemoteToken(const CFDataRef& token) = 0;
  // Drops the menu reads kept for the process: the next reads of its elements are answered by the
  // application as it is now.
  virtual void invalidateCaches(pid_t pid) = 0;

  // Whether an object is this client's element or boxed-value handle.
  virtual bool isUIElement(const CFTypeRef& object) const = 0;
  virtual bool isUIElementValue(const CFTypeRef& object) const = 0;

  // ---- typed operations ----
  bool isProcessTrusted(bool prompt);
  std::vector<std::string> typedAttributeNames(const UIElement& element);
  template <class T>
  T typedAttributeValue(const UIElement& element, const Attribute<T>& attribute);
  CFIndex typedAttributeValueCount(const UIElement& element, std::string_view attribute);
  std::optional<std::vector<CFTypeRef>> typedAttributeValueRange(const UIElement& element,
                                                                 std::string_view attribute,
                                                                 CFIndex index, CFIndex maxCount);
  std::vector<std::string> typedParameterizedAttributeNames(const UIElement& element);
  template <class T, class P>
  T typedParameterizedAttributeValue(const UIElement& element, const Attribute<T>& attribute,
                                     const P& parameter);
  bool isTypedAttributeSettable(const UIElement& element, std::string_view attribute);
  template <class T>
  void setTypedAttributeValue(const UIElement& element, const Attribute<T>& attribute,
                              const T& value);
  // One API call for all attributes; each result is absent where that attribute had no value of
  // its type.
  template <class... Ts>
  std::tuple<std::optional<Ts>...> typedAttributeValues(const UIElement& element, bool stopOnError,
                                                        const Attribute<Ts>&... attributes);
  std::vector<std::string> typedActionNames(const UIElement& element);
  std::optional<std::string> typedActionDescription(const UIElement& element, Action action);
  void perform(const UIElement& element, Action action);
  // Throws AXClientError, or PressRefusedError for a press refused as AXPressRefusal says.
  void press(const UIElement& element, platform::PressSession& session,
             const PressCheck& check = {});
  std::optional<UIElement> typedElementAtPosition(const UIElement& element, float x, float y);
  pid_t typedPid(const UIElement& element);
  CGWindowID typedWindow(const UIElement& element);

  // A returned object with boxed geometry or error codes unboxed.
  struct Decoded {
    // Only the field that kind names may be read as the value. The casts test kind as well as the
    // field, because a zero point or a success code looks the same as one that was never set.
    enum class Kind { object, point, size, rect, range, error };
    Kind kind = Kind::object;
    CFTypeRef ref;
    CGPoint point{};
    CGSize size{};
    CGRect rect{};
    CFRange range{};
    AXError error = platform::ax::kAXErrorSuccess;
  };
  Decoded decodeAttributeValue(const CFTypeRef& object);
  template <class T>
  std::optional<T> castAttributeValue(const Decoded& value);
  template <class T>
  CFTypeRef encodeAttributeValue(const T& value);

 private:
  template <class T>
  std::optional<T> castPlain(const Decoded& value);
};

// ---- typed operations: templates ----

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Element = T;
};
// Call this right after a raw operation and before reading its out parameter: on a code other than
// success the caller is left by an exception, so a result that was never written is not decoded.
inline void check(AXError code) {
  if (code != platform::ax::kAXErrorSuccess) throw AXClientError::fromAXError(code);
}
}  // namespace detail

// Picks one branch at compile time by type, and answers nullopt when the object turns out to be of
// another kind. The order matters: bool has to come before the integral branch, since
// std::is_integral_v<bool> is true and a bool would otherwise accept other whole numbers too. The
// static_assert at the end depends on T, so it fires only when an unsupported type reaches it.
template <class T>
std::optional<T> AXClientProtocol::castPlain(const Decoded& d) {
  using platform::ax::cf_cast;
  if constexpr (std::is_same_v<T, CFTypeRef>) {
    return d.kind == Decoded::Kind::object ? std::optional<T>(d.ref) : std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto s = cf_cast<platform::ax::StringObject>(d.ref); d.kind == Decoded::Kind::object && s)
      return s->value();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Takes a boolean object, or a whole number that is exactly 0 or 1. Integer 1 gives true,
    // while integer 2 and the real number 1.0 give an absent value.
    if (d.kind != Decoded::Kind::object) return std::nullopt;
    if (auto b = cf_cast<platform::ax::BooleanObject>(d.ref)) return b->value();
    if (auto n = cf_cast<platform::ax::NumberObject>(d.ref);
        n && !n->isReal() && (n->integer() == 0 || n->integer() == 1))
      return n->integer() == 1;
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    if (d.kind != Decoded::Kind::object) return std::nullopt;
    if (auto n = cf_cast<platform::ax::NumberObject>(d.ref)) {
      // A real number fits an integral T only when it has no fraction: 3.0 equals its integer 3
      // and gives 3, while 3.5 differs from its integer and gives nullopt. Floating types take the
      // number without this test.
      if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(n->real());
      else if (!n->isReal() || n->real() == static_cast<double>(n->integer()))
        return static_cast<T>(n->integer());
      return std::nullopt;
    }
    if (auto b = cf_cast<platform::ax::BooleanObject>(d.ref))
      return static_cast<T>(b->value() ? 1 : 0);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, UIElement>) {
    // Which class counts as an element handle is up to the client, so the virtual isUIElement is
    // asked here and not a fixed type; that lets mock elements pass through the same cast.
    if (d.kind == Decoded::Kind::object && isUIElement(d.ref)) return UIElement{d.ref};
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, UIElementValue>) {
    if (d.kind == Decoded::Kind::object && isUIElementValue(d.ref)) return UIElementValue{d.ref};
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, CGPoint>) {
    return d.kind == Decoded::Kind::point ? std::optional<T>(d.point) : std::nullopt;
  } else if constexpr (std::is_same_v<T, CGSize>) {
    return d.kind == Decoded::Kind::size ? std::optional<T>(d.size) : std::nullopt;
  } else if constexpr (std::is_same_v<T, CGRect>) {
    return d.kind == Decoded::Kind::rect ? std::optional<T>(d.rect) : std::nullopt;
  } else if constexpr (std::is_same_v<T, CFRange>) {
    return d.kind == Decoded::Kind::range ? std::optional<T>(d.range) : std::nullopt;
  } else if constexpr (std::is_same_v<T, AXError>) {
    // The only branch that accepts the error kind. Where a call for several attributes returns an
    // error code in one attribute's place, other types read it as absent.
    return d.kind == Decoded::Kind::error ? std::optional<T>(d.error) : std::nullopt;
  } else if constexpr (detail::IsVector<T>::value) {
    auto array = cf_cast<platform::ax::ArrayObject>(d.ref);
    if (d.kind != Decoded::Kind::object || !array) return std::nullopt;
    T out;
    out.reserve(array->items().size());
    // Items go through decodeAttributeValue and castAttributeValue again, so vectors of elements,
    // points or vectors work. One item that does not fit drops the whole vector: the string "a"
    // followed by the number 3, read as std::vector<std::string>, gives nullopt and not a list of
    // one. An empty array gives an empty vector.
    for (const auto& item : array->items()) {
      auto element =
          castAttributeValue<typename detail::IsVector<T>::Element>(decodeAttributeValue(item));
      if (!element) return std::nullopt;
      out.push_back(std::move(*element));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no bridging to this type");
  }
}

// Removes the layers castPlain does not know, then calls it. For T = std::optional<X> the result
// has two levels: an absent outer value means the object did not fit X, while an outer value
// holding an empty optional means there was no object.
template <class T>
std::optional<T> AXClientProtocol::castAttributeValue(const Decoded& d) {
  if constexpr (std::is_same_v<T, MenuItemModifiers>) {
    auto n = platform::ax::cf_cast<platform::ax::NumberObject>(d.ref);
    if (d.kind != Decoded::Kind::object || !n) return std::nullopt;
    return MenuItemModifiers(static_cast<std::uint32_t>(n->integer()));
  } else if constexpr (detail::IsOptional<T>::value) {
    // T{} becomes a present result that holds an empty optional. Returning std::nullopt instead
    // would make typedAttributeValue throw for an attribute that is merely empty.
    if (d.kind == Decoded::Kind::object && !d.ref) return T{};
    auto inner = castAttributeValue<typename detail::IsOptional<T>::Element>(d);
    if (!inner) return std::nullopt;
    return T{std::move(*inner)};
  } else {
    return castPlain<T>(d);
  }
}

// The reverse of castAttributeValue, with bool again ahead of the integral branch, so that true is
// sent as a boolean object and not as the number 1. An empty optional becomes a null ref. Handle
// types such as UIElement need no branch by name, since a type with a ref member passes that on.
template <class T>
CFTypeRef AXClientProtocol::encodeAttributeValue(const T& value) {
  using namespace platform::ax;
  // createAXValue gets an untyped pointer to the value, so the type constant must match T exactly;
  // the branches below pair them. When the client returns no box, the result is a null ref.
  auto box = [&](AXValueType type) -> CFTypeRef {
    auto boxed = createAXValue(type, &value);
    return boxed ? boxed->ref : nullptr;
  };
  if constexpr (std::is_same_v<T, CFRange>)
    return box(kAXValueTypeCFRange);
  else if constexpr (std::is_same_v<T, CGPoint>)
    return box(kAXValueTypeCGPoint);
  else if constexpr (std::is_same_v<T, CGRect>)
    return box(kAXValueTypeCGRect);
  else if constexpr (std::is_same_v<T, CGSize>)
    return box(kAXValueTypeCGSize);
  else if constexpr (std::is_same_v<T, std::string>)
    return CFStringCreate(value);
  else if constexpr (std::is_same_v<T, bool>)
    return CFBooleanCreate(value);
  else if constexpr (std::is_integral_v<T>)
    return CFNumberCreate(static_cast<std::int64_t>(value));
  else if constexpr (std::is_floating_point_v<T>)
    return CFNumberCreateReal(static_cast<double>(value));
  else if constexpr (std::is_same_v<T, MenuItemModifiers>)
    return CFNumberCreate(value.rawValue());
  else if constexpr (std::is_same_v<T, CFTypeRef>)
    return value;
  else if constexpr (requires { value.ref; })
    return value.ref;
  else if constexpr (detail::IsOptional<T>::value)
    return value ? encodeAttributeValue(*value) : nullptr;
  else if constexpr (detail::IsVector<T>::value) {
    std::vector<CFTypeRef> items;
    for (const auto& item : value) items.push_back(encodeAttributeValue(item));
    return CFArrayCreate(std::move(items));
  } else {
    static_assert(sizeof(T) == 0, "no bridging from this type");
  }
}

// Two kinds of failure come out of this: detail::check throws the error made from the client's
// code, and an object that arrived but does not fit T throws attributeUnsupported. For an
// attribute that may be empty use Attribute<std::optional<X>>, since castAttributeValue then takes
// a null object as a valid answer.
template <class T>
T AXClientProtocol::typedAttributeValue(const UIElement& element, const Attribute<T>& attribute) {
  CFTypeRef value;
  detail::check(attributeValue(element, platform::ax::CFStringCreate(attribute.name), &value));
  auto cast = castAttributeValue<T>(decodeAttributeValue(value));
  if (!cast) throw AXClientError(AXClientError::attributeUnsupported);
  return std::move(*cast);
}

// The parameter is encoded by its own type P, whatever the result type T is: a CFRange goes out
// boxed through createAXValue while the result may be read as a std::string.
template <class T, class P>
T AXClientProtocol::typedParameterizedAttributeValue(const UIElement& element,
                                                     const Attribute<T>& attribute,
                                                     const P& parameter) {
  CFTypeRef result;
  detail::check(parameterizedAttributeValue(element, platform::ax::CFStringCreate(attribute.name),
                                            encodeAttributeValue(parameter), &result));
  auto cast = castAttributeValue<T>(decodeAttributeValue(result));
  if (!cast) throw AXClientError(AXClientError::attributeUnsupported);
  return std::move(*cast);
}

// The returned code alone decides success. The value is not read back, so a caller that must know
// what the application made of it has to read the attribute again.
template <class T>
void AXClientProtocol::setTypedAttributeValue(const UIElement& element,
                                              const Attribute<T>& attribute, const T& value) {
  detail::check(setAttributeValue(element, platform::ax::CFStringCreate(attribute.name),
                                  encodeAttributeValue(value)));
}

template <class... Ts>
std::tuple<std::optional<Ts>...> AXClientProtocol::typedAttributeValues(
    const UIElement& element, bool stopOnError, const Attribute<Ts>&... attributes) {
  using namespace platform::ax;
  auto names = CFArrayCreate({CFStringCreate(attributes.name)...});
  CFArrayRef values;
  detail::check(attributeValueMultiple(
      element, names, stopOnError ? kAXCopyMultipleAttributeOptionStopOnError : 0, &values));
  std::tuple<std::optional<Ts>...> results;
  // An error of the whole call has thrown above; success without an array leaves every result
  // absent.
  if (!values) return results;
  const auto& items = values->items();
  std::size_t i = 0;
  // The comma fold runs from left to right and i goes up after each slot, so item i always meets
  // attribute i. With three attributes and two returned items, the third slot gets nullopt. An
  // item that does not fit its type makes only its own slot absent.
  std::apply(
      [&](auto&... slot) {
        ((slot = i < items.size()
                     ? castAttributeValue<typename std::decay_t<decltype(slot)>::value_type>(
                           decodeAttributeValue(items[i]))
                     : std::nullopt,
          ++i),
         ...);
      },
      results);
  return results;
}

// Runs `operation` again every `interval` while it throws cannotComplete, until `timeout` of
// the continuous clock's time has passed; then throws cannotComplete. Other errors and the
// task's cancellation end it at once.
// g++ 12 destroys a closure temporary twice when this call is written inside a co_await
// expression (the operation's captures are released once too often): make the task first, then
// await it.
template <class F>
auto withRetryingOnAXTimeout(std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout,
                             F operation) -> decltype(operation()) {
  // The clock comes from the dependencies, so a test that supplies its own controls both the
  // deadline and the waiting. The operation is called anew for each attempt and must be
  // repeatable; as a by-value parameter it lives in the coroutine's frame across the waits.
  auto clock = platform::dependency<platform::ContinuousClockKey>();
  const auto start = clock->now();
  // Elapsed time is checked only between attempts: with an interval of 100 ms, a timeout of 250 ms
  // and attempts that fail at once, the operation runs at 0, 100 and 200 ms, and the check at 300
  // ms ends the loop. This loop does not cut a running attempt short, and with a timeout of zero
  // the operation does not run at all.
  while (clock->now() - start < timeout) {
    platform::checkCancellation();
    try {
      co_return co_await operation();
    } catch (const AXClientError& error) {
      if (error.value != AXClientError::cannotComplete) throw;
    }
    // Placed after the handler because C++ does not allow co_await inside a catch block. By then
    // the error is known to be cannotComplete, since any other has been thrown on.
    co_await clock->sleep(interval);
  }
  throw AXClientError(AXClientError::cannotComplete);
}

// The live client: every operation is one call of the accessibility interface.
class AXClientLive final : public AXClientProtocol {
 public:
  bool isProcessTrustedWithOptions(const CFDictionaryRef& options) override;
  using AXClientProtocol::isProcessTrusted;
  // An override with this name hides the base's isProcessTrusted(bool prompt); the using
  // declaration above brings it back, so both forms can be called on an AXClientLive.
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
  // The base already has a body for this operation, so without this override the class would still
  // compile and press in the way meant for clients that hold no keys.
  AXError performPress(const UIElement& element, platform::PressSession& session,
                       const PressCheck& check, platform::ax::AXPressRefusal* refusal) override;
  AXError elementAtPosition(const UIElement& element, float x, float y, UIElement* result) override;
  UIElement application(pid_t pid) override;
  UIElement systemWide() override;
  AXError getPid(const UIElement& element, pid_t* pid) override;
  AXError setMessagingTimeout(const UIElement& element, float timeoutInSeconds) override;
  CFTypeID observerGetTypeID() override;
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
  bool isUIElement(const CFTypeRef& object) const override;
  bool isUIElementValue(const CFTypeRef& object) const override;
};

// The registry entry "axClient": the client with its handle types hidden.
struct AXClientKey {
  static std::shared_ptr<AXClientProtocol> liveValue();
  static std::shared_ptr<AXClientProtocol> testValue();
  static constexpr std::string_view registryKey = "axClient";
};

}  // namespace Ulmora
