// The menu entries an application keeps out of sight are no children of their menu.

#include "Platform/Accessibility/Internal/FieldReads.h"

#include <atspi/atspi.h>

#include <algorithm>

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

// Qt is judged by enabled state and size alone, every other toolkit by visibility alone. In a GTK
// menu with entries visible, visible, not visible, the third is hidden; with all three not
// visible, siblingVisible is false and none is.
bool isHiddenMenuEntry(Toolkit toolkit, std::uint64_t states, bool siblingVisible, bool zeroSized) {
  if (toolkit == Toolkit::qt) return !hasStateBit(states, ATSPI_STATE_ENABLED) && zeroSized;
  return siblingVisible && !hasStateBit(states, ATSPI_STATE_VISIBLE);
}

void FieldReads::dropHiddenEntries(std::unordered_map<std::string, NodeInfo>& nodes,
                                   const std::string& bus) {
  const Toolkit toolkit = applications_.toolkitOf(bus);
  // Gives null for an entry on another bus, absent from the set or read with an error. The callers
  // below treat null as unknown, so such an entry stays in its menu.
  auto entry = [&](const ObjectPath& ref) -> const NodeInfo* {
    if (ref.bus != bus) return nullptr;
    auto it = nodes.find(ref.path);
    return it == nodes.end() || it->second.error != kAXErrorSuccess ? nullptr : &it->second;
  };
  // Qt: only entries without the enabled state can be hidden ones; their size tells.
  std::unordered_map<std::string, bool> zeroSized;
  if (toolkit == Toolkit::qt) {
    std::vector<ObjectPath> candidates;
    for (const auto& [path, node] : nodes)
      if (isMenuRole(node.role))
        for (const auto& child : node.children)
          if (const NodeInfo* c = entry(child); c && !hasStateBit(c->states, ATSPI_STATE_ENABLED))
            candidates.push_back(child);
    // The sizes are asked in one batch before any menu is filtered, because the filtering loop
    // makes no calls of its own.
    transport_.callEach(
        candidates.size(),
        [&](std::size_t i) {
          auto m = methodCall(bus, candidates[i].path, "org.a11y.atspi.Component", "GetExtents");
          appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
          return m;
        },
        [&](std::size_t i, Reply& reply) {
          auto box = readInt32s(reply.message.get(), 4);
          // The answer is x, y, width, height: (10, 20, 0, 0) counts as zero-sized, (0, 0, 80, 0)
          // does not. An unreadable answer gives false, which keeps the entry.
          zeroSized[candidates[i].path] = box && (*box)[2] == 0 && (*box)[3] == 0;
        },
        bus);
  }
  for (auto& [path, node] : nodes) {
    if (!isMenuRole(node.role) || node.hiddenChildrenDropped) continue;
    // A menu read only in part (a snapshot cut at its cap) is filtered when it is read itself.
    if (std::any_of(node.children.begin(), node.children.end(), [&](const ObjectPath& child) {
          return child.bus == bus && !nodes.count(child.path);
        }))
      continue;
    // Set even when nothing is removed, so that a second pass over the same node leaves it alone.
    node.hiddenChildrenDropped = true;
    // Worked out before anything is erased, so each entry is judged against the full list of its
    // siblings.
    const bool anyVisible =
        std::any_of(node.children.begin(), node.children.end(), [&](const ObjectPath& child) {
          const NodeInfo* c = entry(child);
          return c && hasStateBit(c->states, ATSPI_STATE_VISIBLE);
        });
    std::erase_if(node.children, [&](const ObjectPath& child) {
      const NodeInfo* c = entry(child);
      // For an entry that was never measured, the lookup adds false, meaning not zero-sized.
      return c && isHiddenMenuEntry(toolkit, c->states, anyVisible, zeroSized[child.path]);
    });
  }
}

// Builds a small set from the menu and its direct children, so that the filter for whole snapshots
// can serve a single menu. The children's roles and states are fetched here; the menu must already
// have its role and children.
void FieldReads::dropHiddenChildren(NodeInfo& menu) {
  transport_.requireBackendThread("dropHiddenChildren");
  if (menu.hiddenChildrenDropped || menu.error != kAXErrorSuccess || !isMenuRole(menu.role) ||
      menu.children.empty())
    return;
  std::unordered_map<std::string, NodeInfo> nodes;
  for (auto& child : fetch(menu.children, kFieldRole | kFieldStates))
    if (child.ref.bus == menu.ref.bus) {
      // Copied first, because moving the child into the map takes its ref along.
      const std::string path = child.ref.path;
      nodes.emplace(path, std::move(child));
    }
  const std::string path = menu.ref.path;
  // The menu lives in the map during the filtering and is moved back afterwards; in between,
  // `menu` is a moved-from object and must not be read.
  nodes[path] = std::move(menu);
  dropHiddenEntries(nodes, nodes[path].ref.bus);
  menu = std::move(nodes[path]);
}

}  // namespace platform::ax::detail
