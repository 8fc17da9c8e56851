#pragma once

// An application's frames and the menu bar found in them.

#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/FieldReads.h"

namespace platform::ax::detail {

// The frames of the application (`root` read with its children), the active one first.
std::vector<NodeInfo> framesOf(FieldReads& reads, const NodeInfo& root);

// The application's menu bar: searched level by level under each frame, the active one first,
// past content that holds none (text, tables, lists, menus). kAXErrorNoValue when there is none
// within the search's bounds.
AXError findMenuBar(FieldReads& reads, const NodeInfo& root, ObjectPath* menuBar);

}  // namespace platform::ax::detail
