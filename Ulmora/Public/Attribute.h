#pragma once

// Handle types of the accessibility client and the typed attribute name.

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Accessibility/Accessibility.h"
#include "Ulmora/Public/MenuItemModifiers.h"
#include "Ulmora/Public/Vocabulary.h"

namespace Ulmora {

using platform::ax::AXError;
using platform::ax::AXValueType;
using platform::ax::CFArrayRef;
using platform::ax::CFDataRef;
using platform::ax::CFDictionaryRef;
using platform::ax::CFIndex;
using platform::ax::CFRange;
using platform::ax::CFStringRef;
using platform::ax::CFTypeID;
using platform::ax::CFTypeRef;
using platform::ax::CGPoint;
using platform::ax::CGRect;
using platform::ax::CGSize;
using platform::ax::CGWindowID;

// A client handle: one object of the client (a live Core-Foundation-like object or a mock),
// equal and hashed as the object says (CFEqual / CFHash).
template <class Tag>
struct Handle {
  CFTypeRef ref;
  explicit operator bool() const { return static_cast<bool>(ref); }
  friend bool operator==(const Handle& a, const Handle& b) {
    return platform::ax::CFEqual(a.ref, b.ref);
  }
};

using UIElement = Handle<struct UIElementTag>;
using UIElementValue = Handle<struct UIElementValueTag>;
using Observer = Handle<struct ObserverTag>;
using RunLoopSource = Handle<struct RunLoopSourceTag>;

// An attribute name and the type T its value is read and written as. Equal by name.
template <class T>
struct Attribute {
  using ValueType = T;
  std::string name;
  Attribute(AttributeName n) : name(rawValue(n)) {}  // NOLINT: an AttributeName is an attribute
  explicit Attribute(std::string text) : name(std::move(text)) {}
  friend bool operator==(const Attribute& a, const Attribute& b) { return a.name == b.name; }
};

}  // namespace Ulmora

template <class Tag>
struct std::hash<Ulmora::Handle<Tag>> {
  std::size_t operator()(const Ulmora::Handle<Tag>& h) const { return platform::ax::CFHash(h.ref); }
};
