#pragma once

// The field reads: the fields of objects (name, role, states, children, ...) asked in one batch of
// pipelined calls, with what the application's own cache answers taken from it, and the menu
// entries an application keeps out of sight left out of their menu. Backend thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/CacheItems.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform::ax::detail {

class Applications;
class Transport;

enum Field : std::uint32_t {
  kFieldName = 1 << 0,
  kFieldRole = 1 << 1,
  kFieldStates = 1 << 2,
  kFieldChildren = 1 << 3,
  kFieldActions = 1 << 4,
  kFieldId = 1 << 5,
  kFieldParent = 1 << 6,
  kFieldDescription = 1 << 7,
  kFieldKeyBinding = 1 << 8,  // asked together with kFieldActions where the toolkit needs it
};
inline constexpr std::uint32_t kMenuFields =
    kFieldName | kFieldRole | kFieldStates | kFieldChildren | kFieldActions | kFieldId;
// A menu snapshot holds these of every object from the start; the identifiers (a message per
// object whatever the toolkit, and most applications set none) only when the read that builds it
// asks for one, else the first read that asks adds them in one batch (addSnapshotIdentifiers).
inline constexpr std::uint32_t kSnapshotFields = kMenuFields & ~kFieldId;

// The message that asks an object for one field.
Message fieldRequest(const ObjectPath& object, Field field);

struct NodeInfo {
  ObjectPath ref;
  std::uint32_t fields = 0;
  AXError error = kAXErrorSuccess;  // the first hard failure (vanished, frozen, disabled)
  std::string name;
  std::string description;
  std::string accessibleId;
  std::uint32_t role = 0;
  std::uint64_t states = 0;
  std::vector<ObjectPath> children;
  std::vector<ActionInfo> actions;
  std::optional<ObjectPath> parent;
  std::optional<std::uint32_t> parentRole;  // known for snapshot nodes and when asked for
  bool hiddenChildrenDropped = false;       // `children` holds only what the menu shows
};

// Takes one field of `node` from the answer to its fieldRequest (the key binding as the first
// action's). False when the answer is unreadable: of the wrong type where a read finds its way by
// the field, or a name longer than any menu shows.
bool takeField(NodeInfo& node, Field field, DBusMessage* answer);

// Whether a menu entry is one the application keeps out of sight. GTK marks such entries not
// visible. Qt marks every entry of a closed menu not visible, but gives a hidden action neither
// the enabled state nor a size (`zeroSized`: its extents are 0 by 0). `siblingVisible`: another
// entry of the same menu is visible, which tells a toolkit that marks entries of closed menus
// visible from one that does not.
bool isHiddenMenuEntry(Toolkit toolkit, std::uint64_t states, bool siblingVisible, bool zeroSized);

class FieldReads final {
 public:
  FieldReads(Transport& transport, Applications& applications)
      : transport_(transport), applications_(applications) {}

  std::vector<NodeInfo> fetch(const std::vector<ObjectPath>& refs, std::uint32_t fields);
  // As fetch, with the name, role, states and child count taken from the application's own
  // cache (org.a11y.atspi.Cache.GetItems) where it has the object.
  std::vector<NodeInfo> fetchMenuNodes(const std::vector<ObjectPath>& refs,
                                       const std::unordered_map<std::string, CacheItem>& cache,
                                       std::uint32_t fields);
  // As fetch, for GTK menu entries without the cache: only menus are asked for their children
  // (a GTK entry has children only when it opens a submenu, and then its role is menu), a message
  // fewer for every other entry.
  std::vector<NodeInfo> fetchGtkMenuNodes(const std::vector<ObjectPath>& refs,
                                          std::uint32_t fields);
  // Leaves the entries the application keeps hidden out of a menu's children (a no-op for other
  // nodes and for nodes that are filtered already).
  void dropHiddenChildren(NodeInfo& menu);
  // The same for every menu of a set of nodes that holds the menus' children too.
  void dropHiddenEntries(std::unordered_map<std::string, NodeInfo>& nodes, const std::string& bus);

 private:
  Transport& transport_;
  Applications& applications_;
};

}  // namespace platform::ax::detail
