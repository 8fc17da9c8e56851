#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace Ulmora {

// Thrown by every typed accessibility operation. No message text of its own: callers that show
// an error write their own.
struct AXClientError final : std::exception {
  enum Case : std::uint8_t {
    failure,
    illegalArgument,
    invalidUIElement,
    invalidUIElementObserver,
    cannotComplete,
    attributeUnsupported,
    actionUnsupported,
    notificationUnsupported,
    notImplemented,
    notificationAlreadyRegistered,
    notificationNotRegistered,
    apiDisabled,
    noValue,
    parameterizedAttributeUnsupported,
    notEnoughPrecision,
    unknown,
  };

  AXClientError(Case value) : value(value) {}  // NOLINT: cases convert implicitly
  // -25200 ... -25214 in the API's order; anything else, success included, is unknown.
  static AXClientError fromAXError(std::int32_t code);

  const char* what() const noexcept override { return "AXClientError"; }
  friend bool operator==(const AXClientError& a, const AXClientError& b) {
    return a.value == b.value;
  }

  Case value;
};

}  // namespace Ulmora

template <>
struct std::hash<Ulmora::AXClientError> {
  std::size_t operator()(const Ulmora::AXClientError& e) const { return e.value; }
};
