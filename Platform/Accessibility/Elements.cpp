// Element attributes, actions and lookups of the accessibility interface over AT-SPI.

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/ElementActions.h"
#include "Platform/Accessibility/Internal/Frames.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform::ax {

using detail::Backend;
using detail::framesOf;
using detail::hasStateBit;
using detail::NodeInfo;
using detail::ObjectPath;

namespace {

using View = UIElementObject::View;
using Kind = UIElementObject::Kind;

constexpr std::string_view kCheckMark = "\u2713";
struct Answer {
  AXError error = kAXErrorSuccess;
  CFTypeRef value;
};

Answer fail(AXError e) {
  return {e, nullptr};
}
Answer ok(CFTypeRef v) {
  return {kAXErrorSuccess, std::move(v)};
}

std::uint32_t fieldsFor(std::string_view attribute) {
  using namespace detail;
  if (attribute == "AXRole") return kFieldRole | kFieldStates;
  if (attribute == "AXTitle") return kFieldName;
  if (attribute == "AXDescription") return kFieldDescription;
  if (attribute == "AXEnabled" || attribute == "AXSelected" || attribute == "AXFocused" ||
      attribute == "AXMenuItemMarkChar")
    return kFieldStates;
  if (attribute == "AXChildren") return kFieldRole | kFieldChildren;
  if (attribute == "AXIdentifier") return kFieldId;
  if (attribute.starts_with("AXMenuItemCmd")) return kFieldActions | kFieldName;
  return 0;
}

bool needsParentRole(std::string_view attribute) {
  return attribute == "AXRole" || attribute == "AXChildren";
}

// clang-format off
constexpr std::array<std::string_view, 15> kObjectAttributes = {
  "AXRole", "AXTitle", "AXDescription", "AXEnabled", "AXSelected", "AXFocused", "AXChildren",
  "AXParent", "AXIdentifier", "AXMenuItemMarkChar", "AXMenuItemCmdChar", "AXMenuItemCmdGlyph",
  "AXMenuItemCmdModifiers", "AXValue", "AXPosition",
};
constexpr std::array<std::string_view, 8> kApplicationAttributes = {
  "AXRole", "AXTitle", "AXChildren", "AXWindows", "AXMenuBar", "AXFocusedWindow", "AXMainWindow",
  "AXEnabled",
};
// clang-format on

AXUIElementRef makeElement(pid_t pid, const ObjectPath& ref, View view = View::native) {
  if (ref.path == detail::kRootPath)
    return std::make_shared<const UIElementObject>(Kind::application, pid, "", "", View::native);
  return std::make_shared<const UIElementObject>(Kind::object, pid, ref.bus, ref.path, view);
}

AXUIElementRef makeElement(Backend& backend, const ObjectPath& ref, View view = View::native) {
  return makeElement(backend.pidForBus(ref.bus).value_or(0), ref, view);
}

// What answering from a node needs besides the node: the pid of a bus (for the elements of
// children) and the toolkit (for key bindings).
struct NodeContext {
  std::function<pid_t(const std::string& bus)> pidFor;
  std::function<Toolkit()> toolkit;
};

// The shortcut of the node being answered, parsed at the first of its three attributes that asks.
struct ShortcutOnce {
  bool parsed = false;
  std::optional<MenuShortcut> value;
};

NodeContext backendContext(Backend& backend, const ObjectPath& ref) {
  return {[&backend](const std::string& bus) { return backend.pidForBus(bus).value_or(0); },
          [&backend, bus = ref.bus] { return backend.toolkitOf(bus); }};
}

CFArrayRef elementArray(const NodeContext& c, const std::vector<ObjectPath>& refs) {
  std::vector<CFTypeRef> items;
  items.reserve(refs.size());
  for (const auto& r : refs) items.push_back(makeElement(c.pidFor(r.bus), r));
  return CFArrayCreate(std::move(items));
}

struct Target {
  AXError error = kAXErrorSuccess;
  ObjectPath ref;
  View view = View::native;
  bool application = false;
  pid_t pid = 0;
};

Target failed(AXError e) {
  Target t;
  t.error = e;
  return t;
}

Target resolve(Backend& backend, const AXUIElementRef& element) {
  Target t;
  if (!element) return failed(kAXErrorIllegalArgument);
  if (AXError e = backend.availability(); e != kAXErrorSuccess) return failed(e);
  switch (element->kind()) {
    case Kind::systemWide:
      return failed(kAXErrorIllegalArgument);
    case Kind::application: {
      std::string bus;
      if (AXError e = backend.busForPid(element->pid(), &bus); e != kAXErrorSuccess)
        return failed(e);
      t.ref = {bus, detail::kRootPath};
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

std::optional<std::uint32_t> fetchRole(Backend& backend, const ObjectPath& ref) {
  auto nodes = backend.fetch({ref}, detail::kFieldRole);
  if (nodes.front().error != kAXErrorSuccess) return std::nullopt;
  return nodes.front().role;
}

// The node of an object element: from a fresh menu snapshot, or read now with what is asked.
NodeInfo nodeFor(Backend& backend, const Target& t, std::uint32_t fields, bool wantParentRole) {
  auto cached = backend.snapshotNode(t.ref);
  // A kept menu read without the identifiers gets them all in one batch at the first read that
  // asks, rather than one read of its own per later entry.
  if (cached && (fields & detail::kFieldId) && !(cached->fields & detail::kFieldId) &&
      backend.addSnapshotIdentifiers(t.ref.bus))
    cached = backend.snapshotNode(t.ref);
  if (cached && (cached->fields & fields) == fields) return *cached;
  if (wantParentRole) fields |= detail::kFieldParent | detail::kFieldRole;
  NodeInfo node = backend.fetch({t.ref}, fields).front();
  if (node.error == kAXErrorSuccess && wantParentRole && node.parent &&
      node.parent->path != detail::kNullPath) {
    node.parentRole = fetchRole(backend, *node.parent);
  }
  return node;
}

std::optional<MenuShortcut> shortcutOf(const NodeContext& c, const NodeInfo& n) {
  if (n.actions.empty()) return std::nullopt;
  return parseKeyBinding(n.actions.front().keyBinding, c.toolkit(), n.name);
}

Answer textValue(Backend& backend, const ObjectPath& ref) {
  auto text = detail::methodCall(ref.bus, ref.path, "org.a11y.atspi.Text", "GetText");
  detail::appendInt32(text.get(), 0);
  detail::appendInt32(text.get(), -1);
  auto reply = backend.call(std::move(text), ref.bus);
  if (reply.ok()) return ok(CFStringCreate(detail::readString(reply.message.get()).value_or("")));
  if (reply.error != kAXErrorAttributeUnsupported) return fail(reply.error);
  auto value = backend.call(
      detail::propertyGet(ref.bus, ref.path, "org.a11y.atspi.Value", "CurrentValue"), ref.bus);
  if (value.ok())
    if (auto d = detail::readDouble(value.message.get())) return ok(CFNumberCreateReal(*d));
  return fail(value.ok() || value.error == kAXErrorAttributeUnsupported ? kAXErrorNoValue
                                                                        : value.error);
}

Answer extents(Backend& backend, const ObjectPath& ref, std::string_view attribute) {
  auto m = detail::methodCall(ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents");
  detail::appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
  auto reply = backend.call(std::move(m), ref.bus);
  if (!reply.ok()) return fail(reply.error);
  auto box = detail::readInt32s(reply.message.get(), 4);
  if (!box) return fail(kAXErrorFailure);
  CGRect rect{{double((*box)[0]), double((*box)[1])}, {double((*box)[2]), double((*box)[3])}};
  if (attribute == "AXPosition") return ok(AXValueCreate(kAXValueTypeCGPoint, &rect.origin));
  if (attribute == "AXSize") return ok(AXValueCreate(kAXValueTypeCGSize, &rect.size));
  return ok(AXValueCreate(kAXValueTypeCGRect, &rect));
}

Answer presentedParent(Backend& backend, const Target& t) {
  if (t.view == View::menuOf) return ok(makeElement(backend, t.ref));
  NodeInfo n = backend.fetch({t.ref}, detail::kFieldParent).front();
  if (n.error != kAXErrorSuccess) return fail(n.error);
  if (!n.parent || n.parent->path == detail::kNullPath) return fail(kAXErrorNoValue);
  NodeInfo p = backend.fetch({*n.parent}, detail::kFieldRole | detail::kFieldParent).front();
  if (p.error == kAXErrorSuccess && p.parent && p.parent->path != detail::kNullPath) {
    const auto grandRole = fetchRole(backend, *p.parent);
    if (detail::isMenuOpener(p.role, grandRole))
      return ok(makeElement(backend, *n.parent, View::menuOf));
  }
  return ok(makeElement(backend, *n.parent));
}

Answer objectAttribute(const NodeContext& c, const Target& t, const NodeInfo& n,
                       std::string_view name, ShortcutOnce& shortcutOnce) {
  const bool menuOf = t.view == View::menuOf;
  if (name == "AXRole")
    return ok(CFStringCreate(detail::axRole(n.role, n.parentRole, t.view, n.states)));
  if (name == "AXTitle") return ok(CFStringCreate(menuOf ? "" : n.name));
  if (name == "AXDescription") return ok(CFStringCreate(n.description));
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
    if (!menuOf && detail::isMenuOpener(n.role, n.parentRole))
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

bool isLiveAttribute(std::string_view name) {
  return name == "AXParent" || name == "AXValue" || name == "AXPosition" || name == "AXSize" ||
         name == "AXFrame";
}

Answer liveAttribute(Backend& backend, const Target& t, std::string_view name) {
  if (name == "AXParent") return presentedParent(backend, t);
  if (t.view == View::menuOf) return fail(kAXErrorNoValue);
  if (name == "AXValue") return textValue(backend, t.ref);
  return extents(backend, t.ref, name);
}

Answer applicationAttribute(Backend& backend, const Target& t, const NodeInfo& root,
                            std::string_view name) {
  if (name == "AXRole") return ok(CFStringCreate("AXApplication"));
  if (name == "AXTitle") return ok(CFStringCreate(root.name));
  if (name == "AXEnabled") return ok(kCFBooleanTrue);
  if (name == "AXChildren" || name == "AXWindows")
    return ok(elementArray(backendContext(backend, root.ref), root.children));
  if (name == "AXMenuBar") {
    ObjectPath menuBar;
    if (AXError e = detail::findMenuBar(backend, root, &menuBar); e != kAXErrorSuccess)
      return fail(e);
    return ok(makeElement(backend, menuBar));
  }
  if (name == "AXFocusedWindow" || name == "AXMainWindow") {
    for (const auto& frame : framesOf(backend, root))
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
        backend.fetch({*node.parent}, node.fields & detail::kMenuFields & ~detail::kFieldActions)
            .front();
    if (bar.error == kAXErrorSuccess && bar.role == ATSPI_ROLE_MENU_BAR &&
        std::find(bar.children.begin(), bar.children.end(), node.ref) != bar.children.end()) {
      backend.buildSnapshot(std::move(bar));
      if (backend.snapshotNode(node.ref)) return;
    }
  }
  backend.buildSnapshot(node);
}

// Reads the named attributes of one element; a failure that concerns the element as a whole
// (gone, frozen, accessibility off) is the call's result, others are per attribute.
// Answers a read of an object element from a fresh snapshot on the caller's thread, when the
// snapshot holds everything the read needs; false sends the read to the backend thread.
bool readFromSnapshot(const AXUIElementRef& element, std::span<const std::string_view> names,
                      std::vector<Answer>& answers) {
  if (!element || element->kind() != Kind::object) return false;
  const ObjectPath ref{element->bus(), element->path()};
  auto hit = Backend::shared().freshSnapshotNode(ref);
  if (!hit) return false;
  const NodeInfo& node = *hit->node;
  for (const auto& name : names) {
    const std::uint32_t fields = fieldsFor(name);
    if (isLiveAttribute(name) || !fields || (node.fields & fields) != fields) return false;
    if (needsParentRole(name) && !node.parentRole) return false;
    // A menu the snapshot holds only in part is filtered of its hidden entries on the backend.
    if (name == "AXChildren" && detail::isMenuRole(node.role) && !node.hiddenChildrenDropped)
      return false;
  }
  // Children on another bus (an embedded process) need that bus's pid.
  for (const auto& child : node.children)
    if (child.bus != ref.bus) return false;
  Target t;
  t.ref = ref;
  t.view = element->view();
  t.pid = element->pid();
  const NodeContext context{[pid = hit->pid](const std::string&) { return pid; },
                            [toolkit = hit->toolkit] { return toolkit; }};
  ShortcutOnce shortcut;
  answers.reserve(names.size());
  for (const auto name : names)
    answers.push_back(objectAttribute(context, t, node, name, shortcut));
  return true;
}

AXError readAttributes(const AXUIElementRef& element, std::span<const std::string_view> names,
                       bool mayBuildSnapshot, std::vector<Answer>& answers) {
  if (readFromSnapshot(element, names, answers)) return kAXErrorSuccess;
  answers.clear();
  return Backend::shared().run([&]() -> AXError {
    Backend& backend = Backend::shared();
    if (element && element->kind() == Kind::systemWide) {
      for (const auto& name : names)
        answers.push_back(name == "AXRole" ? ok(CFStringCreate("AXSystemWide"))
                                           : fail(kAXErrorAttributeUnsupported));
      return kAXErrorSuccess;
    }
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application) {
      NodeInfo root = backend.fetch({t.ref}, detail::kFieldName | detail::kFieldChildren).front();
      if (root.error != kAXErrorSuccess) return root.error;
      for (const auto& name : names)
        answers.push_back(applicationAttribute(backend, t, root, name));
      return kAXErrorSuccess;
    }
    std::uint32_t fields = 0;
    bool parentRole = false;
    for (const auto& name : names) {
      fields |= fieldsFor(name);
      parentRole = parentRole || needsParentRole(name);
    }
    if (mayBuildSnapshot) {
      fields |= detail::kSnapshotFields;
      parentRole = true;
    }
    NodeInfo node;
    if (fields) {
      node = nodeFor(backend, t, fields, parentRole);
      if (node.error != kAXErrorSuccess) return node.error;
      const bool menuNode =
          detail::isMenuContainerRole(node.role) || node.role == ATSPI_ROLE_MENU_ITEM;
      if (mayBuildSnapshot && menuNode && !node.children.empty() && !backend.snapshotNode(t.ref))
        buildMenuSnapshot(backend, node);
      if (std::find(names.begin(), names.end(), "AXChildren") != names.end()) {
        if (auto kept = backend.snapshotNode(t.ref); kept && kept->hiddenChildrenDropped)
          node.children = kept->children;
        else
          backend.dropHiddenChildren(node);
      }
    }
    const NodeContext context = backendContext(backend, t.ref);
    ShortcutOnce shortcut;
    for (const auto name : names) {
      Answer a = isLiveAttribute(name) ? liveAttribute(backend, t, name)
                                       : objectAttribute(context, t, node, name, shortcut);
      if (a.error == kAXErrorInvalidUIElement || a.error == kAXErrorCannotComplete ||
          a.error == kAXErrorAPIDisabled)
        return a.error;
      answers.push_back(std::move(a));
    }
    return kAXErrorSuccess;
  });
}

template <class F>
auto onBackend(F work) {
  return Backend::shared().run(std::move(work));
}

}  // namespace

CFTypeID AXUIElementGetTypeID() {
  return kAXUIElementTypeID;
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  return std::make_shared<const UIElementObject>(Kind::application, pid, "", "", View::native);
}

AXUIElementRef AXUIElementCreateSystemWide() {
  return std::make_shared<const UIElementObject>(Kind::systemWide, 0, "", "", View::native);
}

AXError AXUIElementCopyAttributeNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  std::vector<CFTypeRef> list;
  if (element->kind() == Kind::application)
    for (auto n : kApplicationAttributes) list.push_back(CFStringCreate(n));
  else if (element->kind() == Kind::object)
    for (auto n : kObjectAttributes) list.push_back(CFStringCreate(n));
  else
    list.push_back(CFStringCreate("AXRole"));
  *names = CFArrayCreate(std::move(list));
  return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                      CFTypeRef* value) {
  if (!element || !attribute || !value) return kAXErrorIllegalArgument;
  std::vector<Answer> answers;
  const std::string_view name = attribute->value();
  if (AXError e = readAttributes(element, {&name, 1}, false, answers); e != kAXErrorSuccess)
    return e;
  if (answers.front().error != kAXErrorSuccess) return answers.front().error;
  *value = std::move(answers.front().value);
  return kAXErrorSuccess;
}

AXError AXUIElementCopyMultipleAttributeValues(const AXUIElementRef& element,
                                               const CFArrayRef& attributes, std::uint32_t options,
                                               CFArrayRef* values) {
  if (!element || !attributes || !values) return kAXErrorIllegalArgument;
  // Views of the names the array holds: a walk reads every menu entry this way.
  std::vector<std::string_view> names;
  names.reserve(attributes->items().size());
  for (const auto& item : attributes->items()) {
    auto name = cf_cast<StringObject>(item);
    if (!name) return kAXErrorIllegalArgument;
    names.push_back(name->value());
  }
  std::vector<Answer> answers;
  if (AXError e = readAttributes(element, names, element->kind() == Kind::object, answers);
      e != kAXErrorSuccess)
    return e;
  std::vector<CFTypeRef> out;
  out.reserve(answers.size());
  for (auto& a : answers) {
    if (a.error != kAXErrorSuccess) {
      if (options & kAXCopyMultipleAttributeOptionStopOnError) return a.error;
      out.push_back(AXValueCreate(kAXValueTypeAXError, &a.error));
    } else {
      out.push_back(std::move(a.value));
    }
  }
  *values = CFArrayCreate(std::move(out));
  return kAXErrorSuccess;
}

AXError AXUIElementGetAttributeValueCount(const AXUIElementRef& element,
                                          const CFStringRef& attribute, CFIndex* count) {
  if (!count) return kAXErrorIllegalArgument;
  CFTypeRef value;
  if (AXError e = AXUIElementCopyAttributeValue(element, attribute, &value); e != kAXErrorSuccess)
    return e;
  auto array = cf_cast<ArrayObject>(value);
  if (!array) return kAXErrorIllegalArgument;
  *count = static_cast<CFIndex>(array->items().size());
  return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValues(const AXUIElementRef& element, const CFStringRef& attribute,
                                       CFIndex index, CFIndex maxValues, CFArrayRef* values) {
  if (!values || index < 0 || maxValues < 0) return kAXErrorIllegalArgument;
  CFTypeRef value;
  if (AXError e = AXUIElementCopyAttributeValue(element, attribute, &value); e != kAXErrorSuccess)
    return e;
  auto array = cf_cast<ArrayObject>(value);
  if (!array) return kAXErrorIllegalArgument;
  const auto& items = array->items();
  const auto begin = std::min<std::size_t>(static_cast<std::size_t>(index), items.size());
  const auto end = std::min<std::size_t>(begin + static_cast<std::size_t>(maxValues), items.size());
  *values = CFArrayCreate(std::vector<CFTypeRef>(items.begin() + begin, items.begin() + end));
  return kAXErrorSuccess;
}

AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, const CFStringRef& attribute,
                                       bool* settable) {
  if (!element || !attribute || !settable) return kAXErrorIllegalArgument;
  const std::string& name = attribute->value();
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application) {
      *settable = false;
      return kAXErrorSuccess;
    }
    NodeInfo n = backend.fetch({t.ref}, detail::kFieldStates).front();
    if (n.error != kAXErrorSuccess) return n.error;
    if (name == "AXValue")
      *settable = hasStateBit(n.states, ATSPI_STATE_EDITABLE);
    else if (name == "AXSelected")
      *settable = hasStateBit(n.states, ATSPI_STATE_SELECTABLE) || t.view == View::menuOf;
    else if (name == "AXFocused")
      *settable = hasStateBit(n.states, ATSPI_STATE_FOCUSABLE);
    else
      *settable = false;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, const CFStringRef& attribute,
                                     const CFTypeRef& value) {
  if (!element || !attribute || !value) return kAXErrorIllegalArgument;
  const std::string& name = attribute->value();
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application) return kAXErrorAttributeUnsupported;
    backend.invalidate(t.ref.bus);
    detail::Reply reply;
    if (name == "AXValue") {
      auto text = CFStringValue(value);
      if (!text) return kAXErrorIllegalArgument;
      auto m = detail::methodCall(t.ref.bus, t.ref.path, "org.a11y.atspi.EditableText",
                                  "SetTextContents");
      detail::appendString(m.get(), *text);
      reply = backend.call(std::move(m), t.ref.bus);
    } else if (name == "AXSelected") {
      auto flag = cf_cast<BooleanObject>(value);
      if (!flag) return kAXErrorIllegalArgument;
      return detail::selectObject(backend, t.ref, flag->value(), t.view == View::native);
    } else if (name == "AXFocused") {
      reply = backend.call(
          detail::methodCall(t.ref.bus, t.ref.path, "org.a11y.atspi.Component", "GrabFocus"),
          t.ref.bus);
    } else {
      return kAXErrorAttributeUnsupported;
    }
    if (!reply.ok()) return reply.error;
    if (detail::readBool(reply.message.get()) == false) return kAXErrorCannotComplete;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementCopyParameterizedAttributeNames(const AXUIElementRef& element,
                                                   CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  *names = CFArrayCreate({});
  return kAXErrorSuccess;
}

AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element,
                                                   const CFStringRef&, const CFTypeRef&,
                                                   CFTypeRef* result) {
  if (!element || !result) return kAXErrorIllegalArgument;
  return kAXErrorParameterizedAttributeUnsupported;
}

AXError AXUIElementCopyActionNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || !names) return kAXErrorIllegalArgument;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    std::vector<CFTypeRef> list;
    if (!t.application && t.view == View::native) {
      NodeInfo n = backend.fetch({t.ref}, detail::kFieldActions).front();
      if (n.error != kAXErrorSuccess) return n.error;
      if (!n.actions.empty()) list.push_back(CFStringCreate("AXPress"));
    }
    *names = CFArrayCreate(std::move(list));
    return kAXErrorSuccess;
  });
}

AXError AXUIElementCopyActionDescription(const AXUIElementRef& element, const CFStringRef& action,
                                         CFStringRef* description) {
  if (!element || !action || !description) return kAXErrorIllegalArgument;
  if (action->value() != "AXPress") return kAXErrorActionUnsupported;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application || t.view != View::native) return kAXErrorActionUnsupported;
    NodeInfo n = backend.fetch({t.ref}, detail::kFieldActions).front();
    if (n.error != kAXErrorSuccess) return n.error;
    if (n.actions.empty()) return kAXErrorActionUnsupported;
    const auto& a = n.actions.front();
    *description = CFStringCreate(a.description.empty() ? a.name : a.description);
    return kAXErrorSuccess;
  });
}

AXError AXUIElementPerformAction(const AXUIElementRef& element, const CFStringRef& action) {
  if (!element || !action) return kAXErrorIllegalArgument;
  if (action->value() != "AXPress") return kAXErrorActionUnsupported;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    const Target t = resolve(backend, element);
    if (t.error != kAXErrorSuccess) return t.error;
    if (t.application || t.view != View::native) return kAXErrorActionUnsupported;
    backend.invalidate(t.ref.bus);
    return detail::pressObject(backend, t.ref);
  });
}

AXError AXUIElementCopyElementAtPosition(const AXUIElementRef& application, float x, float y,
                                         AXUIElementRef* element) {
  if (!application || !element || std::isnan(x) || std::isnan(y)) return kAXErrorIllegalArgument;
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    std::vector<ObjectPath> roots;
    if (application->kind() == Kind::systemWide) {
      if (AXError e = backend.availability(); e != kAXErrorSuccess) return e;
      auto reply = backend.call(detail::methodCall("org.a11y.atspi.Registry", detail::kRootPath,
                                                   detail::kAccessibleIface, "GetChildren"),
                                "org.a11y.atspi.Registry");
      if (!reply.ok()) return reply.error;
      for (const auto& app :
           detail::readObjectRefs(reply.message.get()).value_or(std::vector<ObjectPath>{}))
        roots.push_back(app);
    } else {
      const Target t = resolve(backend, application);
      if (t.error != kAXErrorSuccess) return t.error;
      roots.push_back(t.ref);
    }
    for (const auto& root : roots) {
      NodeInfo app = backend.fetch({root}, detail::kFieldChildren).front();
      if (app.error != kAXErrorSuccess) continue;
      for (const auto& frame : framesOf(backend, app)) {
        std::optional<ObjectPath> hit;
        ObjectPath at = frame.ref;
        for (int depth = 0; depth < 64; ++depth) {
          auto m = detail::methodCall(at.bus, at.path, "org.a11y.atspi.Component",
                                      "GetAccessibleAtPoint");
          detail::appendInt32(m.get(), static_cast<std::int32_t>(x));
          detail::appendInt32(m.get(), static_cast<std::int32_t>(y));
          detail::appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
          auto reply = backend.call(std::move(m), at.bus);
          auto next = reply.ok() ? detail::readObjectRef(reply.message.get()) : std::nullopt;
          if (!next || next->path == detail::kNullPath || next->path.empty()) break;
          hit = at = *next;
        }
        if (hit) {
          *element = makeElement(backend, *hit);
          return kAXErrorSuccess;
        }
      }
    }
    return kAXErrorNoValue;
  });
}

AXError AXUIElementGetPid(const AXUIElementRef& element, pid_t* pid) {
  if (!element || !pid || element->kind() == Kind::systemWide) return kAXErrorIllegalArgument;
  if (element->kind() == Kind::application || element->pid() != 0) {
    *pid = element->pid();
    return kAXErrorSuccess;
  }
  return onBackend([&]() -> AXError {
    auto p = Backend::shared().pidForBus(element->bus());
    if (!p) return kAXErrorInvalidUIElement;
    *pid = *p;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float timeoutInSeconds) {
  if (!element || std::isnan(timeoutInSeconds)) return kAXErrorIllegalArgument;
  std::optional<int> ms;
  if (timeoutInSeconds > 0)
    ms = std::max(1, static_cast<int>(std::lround(timeoutInSeconds * 1000.0f)));
  return onBackend([&]() -> AXError {
    Backend& backend = Backend::shared();
    if (element->kind() == Kind::systemWide) {
      backend.setTimeout(std::nullopt, ms);
      return kAXErrorSuccess;
    }
    std::string bus = element->bus();
    if (element->kind() == Kind::application) {
      if (AXError e = backend.busForPid(element->pid(), &bus); e != kAXErrorSuccess) return e;
    }
    backend.setTimeout(bus, ms);
    return kAXErrorSuccess;
  });
}

AXError AXUIElementGetWindowNumber(const AXUIElementRef& element, CGWindowID* window) {
  if (!element || !window) return kAXErrorIllegalArgument;
  return element->kind() == Kind::object ? kAXErrorNotImplemented : kAXErrorIllegalArgument;
}

CFDataRef AXUIElementCopyRemoteToken(const AXUIElementRef& element) {
  if (!element || element->kind() != Kind::object) return nullptr;
  std::string token = element->bus() + '\n' + element->path();
  if (element->view() == View::menuOf) token += "\nmenu";
  return CFDataCreate(std::vector<std::uint8_t>(token.begin(), token.end()));
}

AXUIElementRef AXUIElementCreateWithRemoteToken(const CFDataRef& token) {
  if (!token) return nullptr;
  const std::string text(token->bytes().begin(), token->bytes().end());
  const auto first = text.find('\n');
  if (first == std::string::npos || first == 0) return nullptr;
  const auto second = text.find('\n', first + 1);
  const std::string bus = text.substr(0, first);
  const std::string path =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // Tokens are outside input: accept only a bus name and an AT-SPI object path.
  if (!dbus_validate_bus_name(bus.c_str(), nullptr) || !dbus_validate_path(path.c_str(), nullptr) ||
      path.rfind("/org/a11y/atspi/accessible/", 0) != 0)
    return nullptr;
  const View view = second != std::string::npos && text.substr(second + 1) == "menu" ? View::menuOf
                                                                                     : View::native;
  return std::make_shared<const UIElementObject>(Kind::object, 0, bus, path, view);
}

BackendStatistics backendStatistics() {
  return onBackend([] { return Backend::shared().statistics(); });
}

void invalidateCaches() {
  onBackend([] { Backend::shared().invalidateAll(); });
}

void prepareConnection() {
  Backend::shared().prepare();
}

bool AXIsProcessTrusted() {
  return detail::accessibilityEnabled(false);
}

bool AXIsProcessTrustedWithOptions(const CFDictionaryRef& options) {
  bool prompt = false;
  if (options)
    if (auto flag = cf_cast<BooleanObject>(options->lookup(kAXTrustedCheckOptionPrompt)))
      prompt = flag->value();
  return detail::accessibilityEnabled(prompt);
}

}  // namespace platform::ax
