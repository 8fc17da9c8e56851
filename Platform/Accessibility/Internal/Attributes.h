#pragma once

// Reading an element's attributes over AT-SPI: from a fresh menu snapshot on the caller's thread
// where it holds what is asked, else on the backend thread.

#include <sys/types.h>

#include <span>
#include <string_view>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

// One attribute's value, or why there is none.
struct Answer {
  AXError error = kAXErrorSuccess;
  CFTypeRef value;
};

// The AT-SPI object an element stands for, and how it is presented.
struct Target {
  AXError error = kAXErrorSuccess;
  ObjectPath ref;
  UIElementObject::View view = UIElementObject::View::native;
  bool application = false;
  pid_t pid = 0;
};
// Backend thread only, like the rest below.
Target resolve(Backend& backend, const AXUIElementRef& element);

AXUIElementRef makeElement(Backend& backend, const ObjectPath& ref,
                           UIElementObject::View view = UIElementObject::View::native);

// Reads the named attributes of one element (any thread); a failure that concerns the element as
// a whole (gone, frozen, accessibility off) is the call's result, others are per attribute.
// `mayBuildSnapshot`: a menu read this way is kept for the next reads.
AXError readAttributes(const AXUIElementRef& element, std::span<const std::string_view> names,
                       bool mayBuildSnapshot, std::vector<Answer>& answers);

}  // namespace platform::ax::detail
