// Reading the fields of objects in one batch of pipelined calls, from one table of how each field
// is asked, with what the application's own cache answers taken from it.

#include "Platform/Accessibility/Internal/FieldReads.h"

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

namespace {

// How each field is asked: a property of the object, or a method without arguments (the key
// binding's method takes the action's index, always the first action here).
struct FieldAsk {
  Field field;
  const char* iface;
  const char* name;
  bool property;
};
// clang-format off
constexpr FieldAsk kFieldAsks[] = {
  {kFieldName,        kAccessibleIface, "Name",          true},
  {kFieldRole,        kAccessibleIface, "GetRole",       false},
  {kFieldStates,      kAccessibleIface, "GetState",      false},
  {kFieldChildren,    kAccessibleIface, "GetChildren",   false},
  {kFieldActions,     kActionIface,     "GetActions",    false},
  {kFieldId,          kAccessibleIface, "AccessibleId",  true},
  {kFieldParent,      kAccessibleIface, "Parent",        true},
  {kFieldDescription, kAccessibleIface, "Description",   true},
  {kFieldKeyBinding,  kActionIface,     "GetKeyBinding", false},
};
// clang-format on

// Records the failed read of message k on its node: the node's error is its first hard failure
// in asking order, whatever order the replies came in. Returns whether the failure was a soft
// one (the field is unsupported, not the object in trouble).
bool noteFailure(NodeInfo& node, std::size_t& firstFailure, std::size_t k, const Reply& reply) {
  if (!isHardError(reply.error)) return true;
  if (k < firstFailure) {
    firstFailure = k;
    node.error = reply.error;
  }
  return false;
}

// Answers that came but cannot be used (of the wrong type, or refused for what the read's
// answers cost) fail the node as unreadable, unless it failed harder already.
void failUnreadable(NodeInfo& node) {
  if (node.error == kAXErrorSuccess) node.error = kAXErrorFailure;
}

// A name longer than this is not a title any menu shows: the read takes it as unreadable.
constexpr std::size_t kMaxNameBytes = 64 * 1024;

}  // namespace

// The message that asks `r` for one field.
Message fieldRequest(const ObjectPath& r, Field field) {
  for (const FieldAsk& ask : kFieldAsks) {
    if (ask.field != field) continue;
    if (ask.property) return propertyGet(r.bus, r.path, ask.iface, ask.name);
    auto m = methodCall(r.bus, r.path, ask.iface, ask.name);
    if (field == kFieldKeyBinding) appendInt32(m.get(), 0);
    return m;
  }
  return nullptr;
}

bool takeField(NodeInfo& node, Field field, DBusMessage* m) {
  // An answer of the wrong type (a broken or hostile bridge) to what a read finds its way by, or a
  // name no menu holds, is unreadable, rather than passing for an object without a role, children
  // or title.
  switch (field) {
    case kFieldName:
      if (auto name = readString(m); name && name->size() <= kMaxNameBytes) {
        cutTitle(*name);
        node.name = std::move(*name);
        return true;
      }
      return false;
    case kFieldRole:
      if (auto role = readUInt32(m)) {
        node.role = *role;
        return true;
      }
      return false;
    case kFieldStates:
      node.states = readStates(m).value_or(0);
      return true;
    case kFieldChildren:
      if (auto children = readObjectRefs(m)) {
        node.children = std::move(*children);
        return true;
      }
      return false;
    case kFieldActions:
      node.actions = readActions(m).value_or(std::vector<ActionInfo>{});
      return true;
    case kFieldId:
      node.accessibleId = readString(m).value_or("");
      return true;
    case kFieldParent:
      node.parent = readObjectRef(m);
      return true;
    case kFieldDescription:
      node.description = readString(m).value_or("");
      return true;
    case kFieldKeyBinding:
      if (node.actions.empty()) node.actions.emplace_back();
      node.actions.front().keyBinding = readString(m).value_or("");
      return true;
  }
  return true;
}

std::vector<NodeInfo> FieldReads::fetch(const std::vector<ObjectPath>& refs, std::uint32_t fields) {
  transport_.requireBackendThread("fetch");
  std::vector<NodeInfo> nodes(refs.size());
  if (refs.empty()) return nodes;
  const std::string& bus = refs.front().bus;
  const bool askId = (fields & kFieldId) && !applications_.accessibleIdUnsupported(bus);
  // Qt leaves the key binding out of GetActions; only GetKeyBinding gives it.
  const bool askKeyBinding =
      (fields & kFieldActions) && applications_.toolkitOf(bus) == Toolkit::qt;
  // A menu read wants the action list only for the first action's key binding, which Qt leaves
  // out of GetActions: for Qt it asks GetKeyBinding alone, one message fewer per object (Qt has
  // no cache query, so every field of every entry is a message of its own). Qt answers
  // GetKeyBinding with UnknownObject where there is no action.
  const bool keyBindingAlone = askKeyBinding && (fields & kSnapshotFields) == kSnapshotFields;
  struct Asked {
    std::size_t node;
    Field field;
  };
  std::vector<Asked> asked;
  std::vector<bool> plainErrors;  // Qt answers GetKeyBinding with UnknownObject without actions
  for (std::size_t i = 0; i < refs.size(); ++i) {
    nodes[i].ref = refs[i];
    nodes[i].fields = fields;
    auto add = [&](Field f) {
      asked.push_back({i, f});
      plainErrors.push_back(f == kFieldKeyBinding);
    };
    if (fields & kFieldName) add(kFieldName);
    if (fields & kFieldRole) add(kFieldRole);
    if (fields & kFieldStates) add(kFieldStates);
    if (fields & kFieldChildren) add(kFieldChildren);
    if ((fields & kFieldActions) && !keyBindingAlone) add(kFieldActions);
    if (askKeyBinding) add(kFieldKeyBinding);
    if (askId) add(kFieldId);
    if (fields & kFieldParent) add(kFieldParent);
    if (fields & kFieldDescription) add(kFieldDescription);
  }
  std::vector<std::optional<std::string>> keyBindings(refs.size());
  // Replies come in the order of arrival; a node's error is its first failed field in asking
  // order, whatever came first.
  std::vector<std::size_t> errorAt(refs.size(), asked.size());
  auto handle = [&](std::size_t k, Reply& reply) {
    NodeInfo& node = nodes[asked[k].node];
    if (reply.refused) {
      failUnreadable(node);
      return;
    }
    if (!reply.ok()) {
      // Qt answers GetKeyBinding on an object without actions with UnknownObject.
      if (asked[k].field == kFieldKeyBinding) return;
      // Qt 6.4 answers UnknownInterface for AccessibleId: stop asking this application.
      if (noteFailure(node, errorAt[asked[k].node], k, reply) && asked[k].field == kFieldId)
        applications_.noteAccessibleIdUnsupported(bus);
      return;
    }
    if (asked[k].field == kFieldKeyBinding) {
      keyBindings[asked[k].node] = readString(reply.message.get()).value_or("");
      return;
    }
    if (!takeField(node, asked[k].field, reply.message.get())) failUnreadable(node);
  };
  transport_.callEach(
      asked.size(),
      [&](std::size_t k) { return fieldRequest(refs[asked[k].node], asked[k].field); }, handle, bus,
      plainErrors);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!keyBindings[i]) continue;
    if (keyBindingAlone) {
      nodes[i].actions = {ActionInfo{.name = {}, .description = {}, .keyBinding = *keyBindings[i]}};
    } else if (!keyBindings[i]->empty() && !nodes[i].actions.empty()) {
      nodes[i].actions.front().keyBinding = *keyBindings[i];
    }
  }
  return nodes;
}

std::vector<NodeInfo> FieldReads::fetchGtkMenuNodes(const std::vector<ObjectPath>& refs,
                                                    std::uint32_t fields) {
  if (!(fields & kFieldChildren)) return fetch(refs, fields);
  auto nodes = fetch(refs, fields & ~kFieldChildren);
  std::vector<ObjectPath> menus;
  std::vector<std::size_t> menusAt;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].fields = fields;
    if (nodes[i].error == kAXErrorSuccess && isMenuContainerRole(nodes[i].role)) {
      menus.push_back(nodes[i].ref);
      menusAt.push_back(i);
    }
  }
  auto lists = fetch(menus, kFieldChildren);
  for (std::size_t j = 0; j < lists.size(); ++j) {
    NodeInfo& node = nodes[menusAt[j]];
    if (lists[j].error != kAXErrorSuccess)
      node.error = lists[j].error;
    else
      node.children = std::move(lists[j].children);
  }
  return nodes;
}

std::vector<NodeInfo> FieldReads::fetchMenuNodes(
    const std::vector<ObjectPath>& refs, const std::unordered_map<std::string, CacheItem>& cache,
    std::uint32_t fields) {
  std::vector<ObjectPath> uncached;
  std::vector<std::size_t> uncachedAt;
  std::vector<NodeInfo> nodes(refs.size());
  struct Asked {
    std::size_t node;
    Field field;
  };
  std::vector<Asked> asked;
  const std::string& bus = refs.front().bus;
  const bool askId = (fields & kFieldId) && !applications_.accessibleIdUnsupported(bus);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const auto& r = refs[i];
    auto hit = r.bus == bus ? cache.find(r.path) : cache.end();
    if (hit == cache.end()) {
      uncached.push_back(r);
      uncachedAt.push_back(i);
      continue;
    }
    NodeInfo& n = nodes[i];
    n.ref = r;
    n.fields = fields;
    n.name = hit->second.name;
    n.role = hit->second.role;
    n.states = hit->second.states;
    auto add = [&](Field f) { asked.push_back({i, f}); };
    // GTK's cached child count is 0 for submenus it has not realised yet: ask every menu. Plain
    // items (menu item, check, radio) have no children in GTK 3, so a zero count is trusted.
    if (hit->second.childCount > 0 || isMenuContainerRole(n.role)) add(kFieldChildren);
    if (hit->second.hasAction) add(kFieldActions);
    if (askId) add(kFieldId);
  }
  std::vector<std::size_t> errorAt(refs.size(), asked.size());
  auto handle = [&](std::size_t k, Reply& reply) {
    NodeInfo& node = nodes[asked[k].node];
    if (reply.refused) {
      failUnreadable(node);
      return;
    }
    if (!reply.ok()) {
      if (noteFailure(node, errorAt[asked[k].node], k, reply) && asked[k].field == kFieldId)
        applications_.noteAccessibleIdUnsupported(bus);
      return;
    }
    DBusMessage* m = reply.message.get();
    if (asked[k].field == kFieldChildren)
      node.children = readObjectRefs(m).value_or(std::vector<ObjectPath>{});
    if (asked[k].field == kFieldActions)
      node.actions = readActions(m).value_or(std::vector<ActionInfo>{});
    if (asked[k].field == kFieldId) node.accessibleId = readString(m).value_or("");
  };
  transport_.callEach(
      asked.size(),
      [&](std::size_t k) { return fieldRequest(refs[asked[k].node], asked[k].field); }, handle,
      bus);
  if (!uncached.empty()) {
    auto fetched = fetch(uncached, fields);
    for (std::size_t j = 0; j < fetched.size(); ++j) nodes[uncachedAt[j]] = std::move(fetched[j]);
  }
  return nodes;
}

}  // namespace platform::ax::detail
