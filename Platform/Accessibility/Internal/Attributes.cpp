/*
 * Turns named AX attributes of one element into answers built from AT-SPI data. A read first tries
 * a fresh menu snapshot, all or nothing, and otherwise moves to the backend thread, where the
 * element is resolved to a bus name and path, the node fields behind all names are fetched
 * together, and each name is answered in order. Names that no node field covers make their own
 * calls. An object that opens a menu is presented as two elements with one path: the native one,
 * and its menuOf view, which holds the real children. The child and parent answers have to agree
 * on that split.
 */
#include "Platform/Accessibility/Internal/Attributes.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Frames.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/Snapshots.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform::ax::detail {

using Kind = UIElementObject::Kind;
using View = UIElementObject::View;

namespace {

// The one mark a checked entry reports; an unchecked entry has no value rather than an empty
// string.
constexpr std::string_view kCheckMark = "\u2713";

Answer fail(AXError e) {
  return {e, nullptr};
}
Answer ok(CFTypeRef v) {
  return {kAXErrorSuccess, std::move(v)};
}

// Maps an attribute to the node fields its answer is computed from. Zero means that no node field
// answers it, so the name is either live or unsupported. A name added to objectAttribute needs its
// fields here too, or it would be answered from a node that never read them.
std::uint32_t fieldsFor(std::string_view attribute) {
  if (attribute == "AXRole") return kFieldRole | kFieldStates;
  if (attribute == "AXTitle") return kFieldName;
  if (attribute == "AXDescription") return kFieldDescription;
  if (attribute == "AXEnabled" || attribute == "AXSelected" || attribute == "AXFocused" ||
      attribute == "AXMenuItemMarkChar")
    return kFieldStates;
  if (attribute == "AXChildren") return kFieldRole | kFieldChildren;
  if (attribute == "AXIdentifier") return kFieldId;
  // The name goes with the actions because the key binding parser takes both.
  if (attribute.starts_with("AXMenuItemCmd")) return kFieldActions | kFieldName;
  return 0;
}

// Both answers depend on whether the node opens a menu, which is decided from its own role
// together with its parent's.
bool needsParentRole(std::string_view attribute) {
  return attribute == "AXRole" || attribute == "AXChildren";
}

// The root path becomes an application element known by its pid alone: bus and path stay empty,
// and the view asked for is dropped. resolve() finds the bus again from the pid.
AXUIElementRef makeElement(pid_t pid, const ObjectPath& ref, View view = View::native) {
  if (ref.path == kRootPath)
    return std::make_shared<const UIElementObject>(Kind::application, pid, "", "", View::native);
  return std::make_shared<const UIElementObject>(Kind::object, pid, ref.bus, ref.path, view);
}

// What answering from a node needs besides the node: the pid of a bus (for the elements of
// children) and the toolkit (for key bindings).
struct NodeContext {
  // Asked once for each child, as children may sit on different buses.
  std::function<pid_t(const std::string& bus)> pidFor;
  std::function<Toolkit()> toolkit;
};

// The shortcut of the node being answered, parsed at the first of its three attributes that asks.
struct ShortcutOnce {
  // Kept apart from the value, so that a node found to have no shortcut is not parsed again.
  bool parsed = false;
  std::optional<MenuShortcut> value;
};

// Both functions look into the application registry, so they may run only on the backend thread.
// The toolkit is a function rather than a value because learning it can cost a call to the
// application, which only a key binding justifies. A bus whose process cannot be found gives pid
// 0.
NodeContext backendContext(Backend& backend, const ObjectPath& ref) {
  return {[&backend](const std::string& bus) {
            return backend.applications.pidForBus(bus).value_or(0);
          },
          [&backend, bus = ref.bus] { return backend.applications.toolkitOf(bus); }};
}

CFArrayRef elementArray(const NodeContext& c, const std::vector<ObjectPath>& refs) {
  std::vector<CFTypeRef> items;
  items.reserve(refs.size());
  for (const auto& r : refs) items.push_back(makeElement(c.pidFor(r.bus), r));
  return CFArrayCreate(std::move(items));
}

Target failed(AXError e) {
  Target t;
  t.error = e;
  return t;
}

// A role that could not be read comes back empty, so callers go on as if it were unknown instead
// of failing the whole read.
std::optional<std::uint32_t> fetchRole(Backend& backend, const ObjectPath& ref) {
  auto nodes = backend.reads.fetch({ref}, kFieldRole);
  if (nodes.front().error != kAXErrorSuccess) return std::nullopt;
  return nodes.front().role;
}

// The node of an object element: from a fresh menu snapshot, or read now with what is asked.
NodeInfo nodeFor(Backend& backend, const Target& t, std::uint32_t fields, bool wantParentRole) {
  auto cached = backend.snapshots.snapshotNode(t.ref);
  // A kept menu read without the identifiers gets them all in one batch at the first read that
  // asks, rather than one read of its own per later entry.
  if (cached && (fields & kFieldId) && !(cached->fields & kFieldId) &&
      backend.snapshots.addSnapshotIdentifiers(t.ref.bus))
    cached = backend.snapshots.snapshotNode(t.ref);
  // A snapshot node serves only if it holds every field asked; with one missing, the node is read
  // anew with all of them.
  if (cached && (cached->fields & fields) == fields) return *cached;
  if (wantParentRole) fields |= kFieldParent | kFieldRole;
  NodeInfo node = backend.reads.fetch({t.ref}, fields).front();
  if (node.error == kAXErrorSuccess && wantParentRole && node.parent &&
      node.parent->path != kNullPath) {
    // The parent's role takes a second read, because the parent's path is known only after the
    // first. It stays unset for a node without a parent or when this read fails.
    node.parentRole = fetchRole(backend, *node.parent);
  }
  return node;
}

// Only the first action's key binding counts. A node without actions has no shortcut, and the
// toolkit is then not asked for.
std::optional<MenuShortcut> shortcutOf(const NodeContext& c, const NodeInfo& n) {
  if (n.actions.empty()) return std::nullopt;
  return parseKeyBinding(n.actions.front().keyBinding, c.toolkit(), n.name);
}

// Text comes first, and only an object that does not support it is asked for its numeric value.
// Another error, such as a timeout, ends the read at once, so a stuck application is not called a
// second time.
Answer textValue(Backend& backend, const ObjectPath& ref) {
  auto text = methodCall(ref.bus, ref.path, "org.a11y.atspi.Text", "GetText");
  appendInt32(text.get(), 0);
  // An end offset of -1 stands for the end of the text, so the whole text is returned.
  appendInt32(text.get(), -1);
  auto reply = backend.transport.call(std::move(text), ref.bus);
  if (reply.ok()) return ok(CFStringCreate(readString(reply.message.get()).value_or("")));
  if (reply.error != kAXErrorAttributeUnsupported) return fail(reply.error);
  auto value = backend.transport.call(
      propertyGet(ref.bus, ref.path, "org.a11y.atspi.Value", "CurrentValue"), ref.bus);
  if (value.ok())
    if (auto d = readDouble(value.message.get())) return ok(CFNumberCreateReal(*d));
  // Supporting neither interface, or giving a number that cannot be read, means no value; other
  // errors pass through unchanged.
  return fail(value.ok() || value.error == kAXErrorAttributeUnsupported ? kAXErrorNoValue
                                                                        : value.error);
}

Answer extents(Backend& backend, const ObjectPath& ref, std::string_view attribute) {
  auto m = methodCall(ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents");
  appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
  auto reply = backend.transport.call(std::move(m), ref.bus);
  if (!reply.ok()) return fail(reply.error);
  auto box = readInt32s(reply.message.get(), 4);
  if (!box) return fail(kAXErrorFailure);
  // The four integers are x, y, width and height. A reply of 10, 20, 300, 40 gives the position
  // (10, 20), the size (300, 40), and both together for AXFrame.
  CGRect rect{{double((*box)[0]), double((*box)[1])}, {double((*box)[2]), double((*box)[3])}};
  if (attribute == "AXPosition") return ok(AXValueCreate(kAXValueTypeCGPoint, &rect.origin));
  if (attribute == "AXSize") return ok(AXValueCreate(kAXValueTypeCGSize, &rect.size));
  return ok(AXValueCreate(kAXValueTypeCGRect, &rect));
}

// The inverse of the AXChildren answer. For an opener M with an entry E, the parent of E is M in
// its menuOf view, the parent of that view is the native M, and the parent of the native M is its
// real parent. Changing one side alone would break walks up and down the tree.
Answer presentedParent(Backend& backend, const Target& t) {
  if (t.view == View::menuOf) return ok(makeElement(backend, t.ref));
  NodeInfo n = backend.reads.fetch({t.ref}, kFieldParent).front();
  if (n.error != kAXErrorSuccess) return fail(n.error);
  if (!n.parent || n.parent->path == kNullPath) return fail(kAXErrorNoValue);
  // The parent's own parent is read as well, since the opener test needs the role above it. If
  // either cannot be read, the parent is presented natively or judged without that role.
  NodeInfo p = backend.reads.fetch({*n.parent}, kFieldRole | kFieldParent).front();
  if (p.error == kAXErrorSuccess && p.parent && p.parent->path != kNullPath) {
    const auto grandRole = fetchRole(backend, *p.parent);
    if (isMenuOpener(p.role, grandRole)) return ok(makeElement(backend, *n.parent, View::menuOf));
  }
  return ok(makeElement(backend, *n.parent));
}

// Makes no check that the fields behind a name were read: the caller must have fetched what
// fieldsFor() lists. The menuOf view shares the opener's node, so title, selection, focus, mark,
// identifier and shortcut are blanked for it; otherwise one object would report them twice.
Answer objectAttribute(const NodeContext& c, const Target& t, const NodeInfo& n,
                       std::string_view name, ShortcutOnce& shortcutOnce) {
  const bool menuOf = t.view == View::menuOf;
  if (name == "AXRole") return ok(CFStringCreate(axRole(n.role, n.parentRole, t.view, n.states)));
  if (name == "AXTitle") return ok(CFStringCreate(menuOf ? "" : n.name));
  if (name == "AXDescription") return ok(CFStringCreate(n.description));
  // Both states are required: an object that is enabled but not sensitive reports false.
  if (name == "AXEnabled")
    return ok(CFBooleanCreate(hasStateBit(n.states, ATSPI_STATE_ENABLED) &&
                              hasStateBit(n.states, ATSPI_STATE_SENSITIVE)));
  if (name == "AXSelected")
    return ok(CFBooleanCreate(!menuOf && hasStateBit(n.states, ATSPI_STATE_SELECTED)));
  if (name == "AXFocused")
    return ok(CFBooleanCreate(!menuOf && hasStateBit(n.states, ATSPI_STATE_FOCUSED)));
  if (name == "AXMenuItemMarkChar") {
    if (menuOf || !hasStateBit(n.states, ATSPI_STATE_CHECKED)) return fail(kAXErrorNoValue);
    return ok(CFStringCreate(kCheckMark));
  }
  if (name == "AXChildren") {
    // An opener has exactly one child, itself in the menuOf view; asking that view for its
    // children then gives the real ones.
    if (!menuOf && isMenuOpener(n.role, n.parentRole))
      return ok(CFArrayCreate({makeElement(c.pidFor(t.ref.bus), t.ref, View::menuOf)}));
    return ok(elementArray(c, n.children));
  }
  if (name == "AXIdentifier") {
    if (menuOf || n.accessibleId.empty()) return fail(kAXErrorNoValue);
    return ok(CFStringCreate(n.accessibleId));
  }
  if (name.starts_with("AXMenuItemCmd")) {
    if (!shortcutOnce.parsed) {
      shortcutOnce.value = menuOf ? std::nullopt : shortcutOf(c, n);
      shortcutOnce.parsed = true;
    }
    const auto& shortcut = shortcutOnce.value;
    if (!shortcut) return fail(kAXErrorNoValue);
    if (name == "AXMenuItemCmdChar")
      return shortcut->character ? ok(CFStringCreate(*shortcut->character)) : fail(kAXErrorNoValue);
    if (name == "AXMenuItemCmdGlyph")
      return shortcut->glyph ? ok(CFNumberCreate(*shortcut->glyph)) : fail(kAXErrorNoValue);
    if (name == "AXMenuItemCmdModifiers") return ok(CFNumberCreate(shortcut->modifiers));
  }
  return fail(kAXErrorAttributeUnsupported);
}

// These are read by calls of their own at each request and are never served from a snapshot, so
// they also force a read onto the backend thread.
bool isLiveAttribute(std::string_view name) {
  return name == "AXParent" || name == "AXValue" || name == "AXPosition" || name == "AXSize" ||
         name == "AXFrame";
}

Answer liveAttribute(Backend& backend, const Target& t, std::string_view name) {
  if (name == "AXParent") return presentedParent(backend, t);
  // The menuOf view has a parent but no value or geometry of its own.
  if (t.view == View::menuOf) return fail(kAXErrorNoValue);
  if (name == "AXValue") return textValue(backend, t.ref);
  return extents(backend, t.ref, name);
}

// Expects a root read with its name and children. AXChildren and AXWindows give the same list.
Answer applicationAttribute(Backend& backend, const Target& t, const NodeInfo& root,
                            std::string_view name) {
  if (name == "AXRole") return ok(CFStringCreate("AXApplication"));
  if (name == "AXTitle") return ok(CFStringCreate(root.name));
  if (name == "AXEnabled") return ok(kCFBooleanTrue);
  if (name == "AXChildren" || name == "AXWindows")
    return ok(elementArray(backendContext(backend, root.ref), root.children));
  if (name == "AXMenuBar") {
    ObjectPath menuBar;
    if (AXError e = findMenuBar(backend.reads, root, &menuBar); e != kAXErrorSuccess)
      return fail(e);
    return ok(makeElement(backend, menuBar));
  }
  if (name == "AXFocusedWindow" || name == "AXMainWindow") {
    // The first active frame answers both names. Frames that could not be read are passed over, so
    // one broken window does not hide the active one.
    for (const auto& frame : framesOf(backend.reads, root))
      if (frame.error == kAXErrorSuccess && hasStateBit(frame.states, ATSPI_STATE_ACTIVE))
        return ok(makeElement(backend, frame.ref));
    return fail(kAXErrorNoValue);
  }
  (void)t;
  return fail(kAXErrorAttributeUnsupported);
}

// A walk reads every entry of a menu bar in turn: reading the whole bar when its first entry is
// read costs one cache query and one batch per level instead of one of each per entry.
void buildMenuSnapshot(Backend& backend, const NodeInfo& node) {
  if (node.parent && node.parentRole == ATSPI_ROLE_MENU_BAR) {
    // Not the bar's actions: a bar has none, and GTK's bridge logs a critical warning in the
    // application for every object asked for actions it does not have.
    NodeInfo bar =
        backend.reads.fetch({*node.parent}, node.fields & kMenuFields & ~kFieldActions).front();
    // The bar is used only if it is still a menu bar that lists this entry, as the tree may have
    // changed between the two reads.
    if (bar.error == kAXErrorSuccess && bar.role == ATSPI_ROLE_MENU_BAR &&
        std::find(bar.children.begin(), bar.children.end(), node.ref) != bar.children.end()) {
      backend.snapshots.buildSnapshot(std::move(bar));
      // If the bar's snapshot did not take in this entry, the entry's own menu is read below
      // instead.
      if (backend.snapshots.snapshotNode(node.ref)) return;
    }
  }
  backend.snapshots.buildSnapshot(node);
}

// Answers a read of an object element from a fresh snapshot on the caller's thread, when the
// snapshot holds everything the read needs; false sends the read to the backend thread.
bool readFromSnapshot(const AXUIElementRef& element, std::span<const std::string_view> names,
                      std::vector<Answer>& answers) {
  if (!element || element->kind() != Kind::object) return false;
  const ObjectPath ref{element->bus(), element->path()};
  auto hit = Backend::shared().snapshots.freshSnapshotNode(ref);
  if (!hit) return false;
  const NodeInfo& node = *hit->node;
  // Everything is checked before the first answer is added: one name the snapshot cannot serve
  // sends the whole read to the backend, so answers from the two sources never mix.
  for (const auto& name : names) {
    const std::uint32_t fields = fieldsFor(name);
    if (isLiveAttribute(name) || !fields || (node.fields & fields) != fields) return false;
    if (needsParentRole(name) && !node.parentRole) return false;
    // A menu the snapshot holds only in part is filtered of its hidden entries on the backend.
    if (name == "AXChildren" && isMenuRole(node.role) && !node.hiddenChildrenDropped) return false;
  }
  // Children on another bus (an embedded process) need that bus's pid.
  for (const auto& child : node.children)
    if (child.bus != ref.bus) return false;
  Target t;
  t.ref = ref;
  t.view = element->view();
  t.pid = element->pid();
  // The pid and toolkit come with the snapshot hit, because the application registry must not be
  // touched from the caller's thread.
  const NodeContext context{[pid = hit->pid](const std::string&) { return pid; },
                            [toolkit = hit->toolkit] { return toolkit; }};
  ShortcutOnce shortcut;
  answers.reserve(names.size());
  for (const auto name : names)
    answers.push_back(objectAttribute(context, t, node, name, shortcut));
  return true;
}

}  // namespace

AXUIElementRef makeElement(Backend& backend, const ObjectPath& ref, View view) {
  return makeElement(backend.applications.pidForBus(ref.bus).value_or(0), ref, view);
}

// An application element is looked up by pid, which may query the bus. An object element is taken
// at its word, so an object that is gone shows up only as an error of the read that follows.
Target resolve(Backend& backend, const AXUIElementRef& element) {
  Target t;
  if (!element) return failed(kAXErrorIllegalArgument);
  if (AXError e = backend.transport.availability(); e != kAXErrorSuccess) return failed(e);
  switch (element->kind()) {
    case Kind::systemWide:
      return failed(kAXErrorIllegalArgument);
    case Kind::application: {
      std::string bus;
      if (AXError e = backend.applications.busForPid(element->pid(), &bus); e != kAXErrorSuccess)
        return failed(e);
      t.ref = {bus, kRootPath};
      t.application = true;
      t.pid = element->pid();
      return t;
    }
    case Kind::object:
      t.ref = {element->bus(), element->path()};
      t.view = element->view();
      t.pid = element->pid();
      return t;
  }
  return failed(kAXErrorIllegalArgument);
}

AXError readAttributes(const AXUIElementRef& element, std::span<const std::string_view> names,
                       bool mayBuildSnapshot, std::vector<Answer>& answers) {
  if (readFromSnapshot(element, names, answers)) return kAXErrorSuccess;
  // Drops whatever the caller's vector held, so that answers line up with names by index.
  answers.clear();
  Backend& backend = Backend::shared();
  return backend.transport.run([&]() -> AXError {
    if (element && element->kind() == Kind::systemWide) {
      for (const auto& name : names)
        answers.push_back(name == "AXRole" ? ok(CFStringCreate("AXSystemWide"))
                                           : fail(kAXErrorAttributeUnsupported));
      return kAXErrorSuccess;
    }
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application) {
      NodeInfo root = backend.reads.fetch({t.ref}, kFieldName | kFieldChildren).front();
      if (root.error != kAXErrorSuccess) return root.error;
      for (const auto& name : names)
        answers.push_back(applicationAttribute(backend, t, root, name));
      return kAXErrorSuccess;
    }
    // The union of all fields allows one fetch: AXTitle with AXEnabled reads the name and the
    // states together.
    std::uint32_t fields = 0;
    bool parentRole = false;
    for (const auto& name : names) {
      fields |= fieldsFor(name);
      parentRole = parentRole || needsParentRole(name);
    }
    if (mayBuildSnapshot) {
      // Widened before the node is read, so that the same node can start a snapshot without being
      // fetched again.
      fields |= kSnapshotFields;
      parentRole = true;
    }
    NodeInfo node;
    // With only live or unsupported names there is nothing to fetch, and the empty node below is
    // never looked into.
    if (fields) {
      node = nodeFor(backend, t, fields, parentRole);
      if (node.error != kAXErrorSuccess) return node.error;
      const bool menuNode = isMenuContainerRole(node.role) || node.role == ATSPI_ROLE_MENU_ITEM;
      // A menu that changed since the snapshot was read is read live, entry by entry: reading
      // the menu bar again for it would be overtaken the same way by a menu made anew all the
      // time.
      if (mayBuildSnapshot && menuNode && !node.children.empty() &&
          !backend.snapshots.snapshotNode(t.ref) && !backend.snapshots.staleInSnapshot(t.ref))
        buildMenuSnapshot(backend, node);
      if (std::find(names.begin(), names.end(), "AXChildren") != names.end()) {
        // A kept menu whose hidden entries are already dropped supplies its children directly,
        // which saves checking them again.
        if (auto kept = backend.snapshots.snapshotNode(t.ref); kept && kept->hiddenChildrenDropped)
          node.children = kept->children;
        else
          backend.reads.dropHiddenChildren(node);
      }
    }
    const NodeContext context = backendContext(backend, t.ref);
    ShortcutOnce shortcut;
    for (const auto name : names) {
      Answer a = isLiveAttribute(name) ? liveAttribute(backend, t, name)
                                       : objectAttribute(context, t, node, name, shortcut);
      // These errors concern the whole element, so the call stops instead of running into the same
      // failure for each remaining name. Answers already added stay in the vector, so the result
      // must be checked before they are used.
      if (a.error == kAXErrorInvalidUIElement || a.error == kAXErrorCannotComplete ||
          a.error == kAXErrorAPIDisabled)
        return a.error;
      answers.push_back(std::move(a));
    }
    return kAXErrorSuccess;
  });
}

}  // namespace platform::ax::detail
