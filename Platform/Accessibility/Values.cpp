/*
 * Compares and hashes accessibility elements and stores plain values by type tag. Elements compare
 * by kind first, then by the fields that kind uses, and the hash draws on those same fields so
 * that equal elements hash alike. A stored value's size follows from its tag: creation copies that
 * many bytes in, reading copies them out, and a tag without a size is refused both ways.
 */
#include <cstring>
#include <functional>

#include "Platform/Accessibility/Accessibility.h"

namespace platform::ax {

// The cast is unchecked, so `other` must already be known to be an element.
bool UIElementObject::equals(const Object& other) const {
  const auto& o = static_cast<const UIElementObject&>(other);
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::systemWide:
      return true;
    case Kind::application:
      return pid_ == o.pid_;
    case Kind::object:
      return view_ == o.view_ && path_ == o.path_ && bus_ == o.bus_;
  }
  return false;
}

std::size_t UIElementObject::hash() const {
  switch (kind_) {
    case Kind::systemWide:
      return 0x5157;
    case Kind::application:
      return std::hash<pid_t>{}(pid_);
    case Kind::object:
      // The shift keeps equal path and bus strings from cancelling to zero under the XOR.
      return std::hash<std::string>{}(path_) ^ (std::hash<std::string>{}(bus_) << 1) ^
             static_cast<std::size_t>(view_);
  }
  return 0;
}

namespace {
// Zero marks a type that cannot be stored; callers test for it before copying.
std::size_t rawSize(AXValueType type) {
  switch (type) {
    case kAXValueTypeCGPoint:
      return sizeof(CGPoint);
    case kAXValueTypeCGSize:
      return sizeof(CGSize);
    case kAXValueTypeCGRect:
      return sizeof(CGRect);
    case kAXValueTypeCFRange:
      return sizeof(CFRange);
    case kAXValueTypeAXError:
      return sizeof(AXError);
    default:
      return 0;
  }
}
}  // namespace

ValueObject::ValueObject(AXValueType type, const void* raw) : type_(type) {
  if (const std::size_t n = rawSize(type); n && raw) std::memcpy(&storage_, raw, n);
}

bool ValueObject::equals(const Object& other) const {
  const auto& o = static_cast<const ValueObject&>(other);
  if (type_ != o.type_) return false;
  switch (type_) {
    case kAXValueTypeCGPoint:
      return storage_.point == o.storage_.point;
    case kAXValueTypeCGSize:
      return storage_.size == o.storage_.size;
    case kAXValueTypeCGRect:
      return storage_.rect == o.storage_.rect;
    case kAXValueTypeCFRange:
      return storage_.range == o.storage_.range;
    case kAXValueTypeAXError:
      return storage_.error == o.storage_.error;
    default:
      return true;
  }
}

// `type` must match the stored one exactly, and `out` needs room for it; on false nothing is
// written there.
bool ValueObject::copyTo(AXValueType type, void* out) const {
  if (type != type_ || !out) return false;
  const std::size_t n = rawSize(type);
  if (!n) return false;
  std::memcpy(out, &storage_, n);
  return true;
}

CFTypeID AXValueGetTypeID() {
  return kAXValueTypeID;
}

AXValueRef AXValueCreate(AXValueType type, const void* value) {
  if (!rawSize(type) || !value) return nullptr;
  return std::make_shared<const ValueObject>(type, value);
}

AXValueType AXValueGetType(const AXValueRef& value) {
  return value ? value->type() : kAXValueTypeIllegal;
}

bool AXValueGetValue(const AXValueRef& value, AXValueType type, void* out) {
  return value && value->copyTo(type, out);
}

}  // namespace platform::ax
